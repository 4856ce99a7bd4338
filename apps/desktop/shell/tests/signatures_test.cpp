// The signature set over an in-memory store: the take-over of the older single signature, numbering,
// names, the cap of 20, defaults, picture widths and texts, the choice of the signature a body carries,
// its inline picture, forgetting, and sets stored in a form that cannot be read.
#include <gtest/gtest.h>

#include "mail_core/base64.hpp"
#include "signatures/commands.hpp"
#include "signatures/signatures.hpp"
#include "support.hpp"

namespace signatures_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace tovik_mail_desktop_lib::signatures;
namespace sig = mail_core::signature;

// Compared whole with the error a call returns, so kind and text must both match. Saving, choosing
// defaults and both picture calls give it for an unknown id; deleting an unknown id is no error.
const AppError GONE(error::Kind::not_found, std::string(SIGNATURE_GONE));

// The shown width starts at the natural width, but at 480 at most: picture(800) is shown at 480
// and keeps 800 as its natural width, picture(30) is shown at 30.
sig::SignatureImage picture(std::uint32_t natural_width, std::string data = "R0lGODlhAQABAAAAACw=") {
    return {"image/gif", std::move(data), std::min<std::uint32_t>(natural_width, 480), natural_width, 20};
}

// Each test gets its own harness, and SetUp puts one account into its store before the body runs.
// The helpers below work on that account through `id`, so a test that needs a different one has to
// pass the id itself.
class Signatures : public testing::Test {
protected:
    void SetUp() override { id = add_account("Ann Example"); }

    std::string add_account(std::string display_name) {
        mail_store::accounts::NewAccount a;
        a.email = "ann@example.test";
        a.display_name = std::move(display_name);
        a.color = "#2450C8";
        a.imap = {"imap.example.test", 993, mail_store::accounts::Security::tls};
        a.smtp = {"smtp.example.test", 465, mail_store::accounts::Security::tls};
        auto row = h.state->store->insert_account(a);
        EXPECT_TRUE(row) << row.error();
        return row->id;
    }

    // Reads the raw setting past load_set, which turns unreadable text into an empty set. Here
    // std::nullopt means the key is absent, while "{}" and "null" are texts that were really
    // stored.
    std::optional<std::string> stored(const std::string& key) {
        return h.state->store->get_setting(key).value();
    }
    void store(const std::string& key, const std::string& value) {
        ASSERT_TRUE(h.state->store->set_setting(key, value));
    }

    // No id is passed, so the call adds an item rather than changing one. A refusal fails the test
    // and gives back an empty set, which lets the caller's own size checks report the rest.
    SignatureSet create(std::string name = "", std::string html = "") {
        auto r = save_signature(h.state, id, std::nullopt, std::move(name), std::move(html));
        EXPECT_TRUE(r) << r.error();
        return r.value_or(SignatureSet{});
    }

    // A picture put on an item straight in the store, as the picture command leaves it.
    void give_picture(const std::string& item_id, sig::SignatureImage image) {
        // Loads, changes and saves the whole set, so `item_id` must already be in it. The picture
        // text is worked out from the account as it is now, and a width chosen earlier is lost
        // with the old picture.
        auto set = load_set(h.state, id).value();
        set_image(**set.get_mut(item_id), std::move(image), picture_text(h.state, id).value());
        ASSERT_TRUE(save_set(h.state, id, set));
    }

    tovik_test::Harness h;
    std::string id;
};

TEST_F(Signatures, OlderSettingIsTakenOverWithoutWriting) {
    store(older_key(id), R"({"html":"<p>Ann</p>","text":"Ann"})");
    auto set = list_signatures(h.state, id);
    ASSERT_TRUE(set) << set.error();
    ASSERT_EQ(set->items.size(), 1u);
    EXPECT_EQ(set->items[0], (NamedSignature{"main", "Signature", "<p>Ann</p>", "Ann", std::nullopt}));
    EXPECT_EQ(set->default_new, "main");
    EXPECT_EQ(set->default_reply, "main");
    // Reading builds the set in memory only. With the new key still absent, the older setting is
    // what the next read starts from too.
    EXPECT_EQ(stored(set_key(id)), std::nullopt);
    // The whole text is compared: an item without a picture has no image member at all, not a null
    // one, and the defaults are written in camel case.
    EXPECT_EQ(mail_core::json::write(to_json_value(*set)),
              R"({"items":[{"id":"main","name":"Signature","html":"<p>Ann</p>","text":"Ann"}],)"
              R"("defaultNew":"main","defaultReply":"main"})");

    // Any stored set, even one that cannot be read, wins over the older setting.
    struct Case {
        const char* stored;
    };
    // The older setting is still in the store during this loop, so an empty result shows that the
    // presence of the new key alone shuts it out. The texts cover broken JSON, a missing list, an
    // item with fields missing, a repeated key and an array in place of the object.
    for (const Case c : {Case{"not json"}, Case{"{}"}, Case{R"({"items":[{"id":"a"}]})"},
                         Case{R"({"items":[],"items":[]})"}, Case{"[]"}}) {
        store(set_key(id), c.stored);
        EXPECT_EQ(load_set(h.state, id).value(), SignatureSet{}) << c.stored;
    }
}

TEST_F(Signatures, UnreadableStoredSetIsBackedUpBeforeTheFirstSave) {
    // The item is well formed and only the default has the wrong type, yet the set counts as
    // unreadable as a whole. Its text is worth a copy because the next save would otherwise
    // overwrite the item.
    const std::string broken =
        R"({"items":[{"id":"s1","name":"Work","html":"<p>W</p>","text":"W"}],"defaultNew":7})";
    store(set_key(id), broken);
    EXPECT_EQ(list_signatures(h.state, id).value(), SignatureSet{});
    auto set = create("Home");
    ASSERT_EQ(set.items.size(), 1u);
    EXPECT_EQ(stored(backup_key(id)), broken);
    EXPECT_EQ(load_set(h.state, id).value(), set);
    // A readable set is replaced without a copy.
    create("Other");
    // By now the stored set is the readable one with "Home". Had the second save made a copy as
    // well, that set would have replaced the broken text here.
    EXPECT_EQ(stored(backup_key(id)), broken);
    // The copy goes with the account, and another account's copy stays.
    store(backup_key("other"), broken);
    ASSERT_TRUE(remove(h.state, id));
    EXPECT_EQ(stored(backup_key(id)), std::nullopt);
    EXPECT_EQ(stored(backup_key("other")), broken);
}

TEST_F(Signatures, NewSignaturesAreNumberedAndTheFirstIsTheDefault) {
    auto one = create();
    auto two = create("", "<p>Second</p>");
    ASSERT_EQ(two.items.size(), 2u);
    EXPECT_EQ(two.items[0].name, "Signature 1");
    EXPECT_EQ(two.items[1].name, "Signature 2");
    EXPECT_EQ(two.items[1].text, "Second");
    // The first item became both defaults when it was added, and adding a second one leaves them
    // where they are.
    EXPECT_EQ(two.default_new, one.items[0].id);
    EXPECT_EQ(two.default_reply, one.items[0].id);
    EXPECT_NE(two.items[0].id, two.items[1].id);
    EXPECT_TRUE(two.items[0].id.starts_with("s"));

    // After the first of three is deleted, two items are left, so the next number is 2 + 1 = 3.
    // Numbers come from the count and not from the names in use, so a name can occur twice; only
    // the id tells items apart.
    auto three = create();
    ASSERT_TRUE(delete_signature(h.state, id, three.items[0].id));
    auto four = create();
    ASSERT_EQ(four.items.size(), 3u);
    EXPECT_EQ(four.items[2].name, "Signature 3");
    // The deleted item was the default. The new item does not take its place, since the set was
    // not empty when it was added.
    EXPECT_EQ(four.default_new, std::nullopt);

    // Renaming keeps the name when the new one is blank.
    auto renamed = save_signature(h.state, id, four.items[0].id, "   ", "<p>Bye</p>");
    ASSERT_TRUE(renamed) << renamed.error();
    // Saving under an existing id changes the item where it stands. The item in first place is the
    // former second one, hence its name, and its text is worked out again from the new HTML.
    EXPECT_EQ(renamed->items[0].name, "Signature 2");
    EXPECT_EQ(renamed->items[0].text, "Bye");
}

TEST_F(Signatures, NamesAreCleaned) {
    struct Case {
        std::string given, saved;
    };
    // Once each run of white space is one space, the words take 17 characters, so the cut at 60
    // leaves room for 43 of the 70 x's. Cutting before the folding would keep fewer.
    const std::string eighty = "Alpha   Beta\t\tGamma\n" + std::string(70, 'x');
    // The limit counts characters, not bytes: 59 letters and one é are 60 characters in 61 bytes,
    // and only the second é goes. The last row folds a wide Unicode space. Its literal is split
    // because the B of "Bar" would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"  Work   mail \t x ", "Work mail x"},
        {eighty, ("Alpha Beta Gamma " + std::string(70, 'x')).substr(0, 60)},
        {std::string(59, 'a') + "\xc3\xa9\xc3\xa9", std::string(59, 'a') + "\xc3\xa9"},
        {"Caf\xc3\xa9\xe2\x80\x83"
         "Bar",
         "Caf\xc3\xa9 Bar"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_name(c.given), c.saved) << c.given;
    auto set = create(eighty);
    EXPECT_EQ(set.items[0].name, cases[1].saved);
}

TEST_F(Signatures, RefusalsChangeNothing) {
    for (int i = 0; i < 20; ++i) create();
    // The raw text is kept so that the last check of this test can show that none of the refused
    // calls in between wrote to the set.
    const auto before = stored(set_key(id));
    struct Case {
        std::optional<std::string> signature;
        std::string html;
        AppError error;
    };
    // The account is already full here. The third row is still refused for its size, 262,145 bytes
    // being one over 256 KiB, so the submitted size is checked before the number of signatures.
    const Case cases[] = {
        {std::nullopt, "<p>x</p>", AppError::invalid("An account can have up to 20 signatures.")},
        {"nope", "<p>x</p>", GONE},
        {std::nullopt, std::string(262'145, 'a'), AppError::invalid(std::string(HTML_TOO_LARGE))},
    };
    for (const auto& c : cases) {
        auto r = save_signature(h.state, id, c.signature, "Name", c.html);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // Under the submitted cap but over the cleaned one.
    auto big = save_signature(h.state, id, std::nullopt, "", "<p>" + std::string(70'000, 'a') + "</p>");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind(), error::Kind::invalid);
    // The account is full here too, so the cleaned size is also checked before the count. The
    // message goes on with figures, which is why only its start is compared.
    EXPECT_TRUE(big.error().message().starts_with("This signature is too large (")) << big.error();

    auto missing = save_signature(h.state, "no-such-account", std::nullopt, "", "");
    EXPECT_EQ(missing.error(), AppError(error::Kind::not_found, "That account no longer exists."));
    EXPECT_EQ(list_signatures(h.state, "no-such-account").error().kind(), error::Kind::not_found);

    const auto first = load_set(h.state, id)->items[0].id;
    // One good id and one unknown id: the call is refused as a whole, and the good half is not
    // stored either.
    EXPECT_EQ(set_signature_defaults(h.state, id, first, "nope").error(), GONE);
    EXPECT_EQ(remove_signature_image(h.state, id, "nope").error(), GONE);
    EXPECT_EQ(set_signature_image_width(h.state, id, "nope", 100).error(), GONE);
    EXPECT_EQ(stored(set_key(id)), before);
}

TEST_F(Signatures, DefaultsFollowDeletionAndChoice) {
    create("A", "<p>A</p>");
    auto set = create("B", "<p>B</p>");
    const auto a = set.items[0].id, b = set.items[1].id;
    auto chosen = set_signature_defaults(h.state, id, a, b);
    ASSERT_TRUE(chosen) << chosen.error();
    // The last argument picks the default: true asks for the one for replies, and leaving it out
    // asks for the one for new mail.
    EXPECT_EQ(get_signature(h.state, id, true).value()->text, "B");
    EXPECT_EQ(get_signature(h.state, id, std::nullopt).value()->text, "A");

    auto deleted = delete_signature(h.state, id, b);
    ASSERT_TRUE(deleted);
    // Only the default that named the deleted item is cleared. It does not move to the remaining
    // signature, and asking for the reply signature gives none instead of falling back to the one
    // for new mail.
    EXPECT_EQ(deleted->default_reply, std::nullopt);
    EXPECT_EQ(deleted->default_new, a);
    EXPECT_EQ(get_signature(h.state, id, true).value(), std::nullopt);
    // Deleting what is not there saves the set unchanged.
    EXPECT_EQ(delete_signature(h.state, id, "nope").value(), *deleted);

    auto cleared = set_signature_defaults(h.state, id, std::nullopt, std::nullopt);
    // An absent id clears a default; it does not mean "leave as it is". A caller that changes one
    // default has to pass the other one again.
    EXPECT_EQ(cleared->default_new, std::nullopt);
    // A default that names no item reads as none.
    store(set_key(id), R"({"items":[],"defaultNew":"gone","defaultReply":null})");
    EXPECT_EQ(get_signature(h.state, id, false).value(), std::nullopt);
}

TEST_F(Signatures, PictureWidthsAndTexts) {
    auto set = create("Logo");
    const auto item = set.items[0].id;
    give_picture(item, picture(800));
    // The item has no HTML, so its text stands in for the picture and is the account's display
    // name.
    EXPECT_EQ(load_set(h.state, id)->items[0].text, "Ann Example");

    struct Case {
        std::uint32_t natural, requested, shown;
    };
    // Widths are held between 40 and 600, then to the natural width: 10 becomes 40, 700 becomes
    // 600 and 333 stays. For a picture 30 wide the natural width wins even over the lower bound,
    // so 100 becomes 30.
    for (const auto& c : {Case{800, 10, 40}, Case{800, 700, 600}, Case{800, 333, 333}, Case{30, 100, 30}}) {
        give_picture(item, picture(c.natural));
        auto r = set_signature_image_width(h.state, id, item, c.requested);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->items[0].image->width, c.shown) << c.natural << " " << c.requested;
    }

    // Empty content keeps the picture and shows the name as text; a blank name gives the address.
    auto emptied = save_signature(h.state, id, item, "", "<p> </p>");
    ASSERT_TRUE(emptied) << emptied.error();
    EXPECT_TRUE(emptied->items[0].image);
    EXPECT_EQ(emptied->items[0].html, "");
    EXPECT_EQ(emptied->items[0].text, "Ann Example");
    ASSERT_TRUE(h.state->store->update_account_display_name(id, "  \t "));
    EXPECT_EQ(save_signature(h.state, id, item, "", "")->items[0].text, "ann@example.test");
    // Control characters are dropped, here U+0001 and U+0085, while the spaces stay, the last one
    // included. The literal is split because the "a" of "ample" would be read as a hex digit of
    // the escape before it.
    ASSERT_TRUE(h.state->store->update_account_display_name(id, "Ann\x01 Ex\xc2\x85"
                                                                "ample "));
    EXPECT_EQ(picture_text(h.state, id).value(), "Ann Example ");

    auto removed = remove_signature_image(h.state, id, item);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->items[0].image, std::nullopt);
    EXPECT_EQ(removed->items[0].text, "");
    // Without a picture the width request is stored as a no-op.
    EXPECT_TRUE(set_signature_image_width(h.state, id, item, 200));

    // An item with HTML keeps its text when a picture comes or goes.
    NamedSignature with_html{"x", "X", "<p>Hi</p>", "Hi", std::nullopt};
    // The text handed to set_image counts only for an item without HTML, so "Ann" is ignored here,
    // and so is the empty text when the picture goes.
    set_image(with_html, picture(100), "Ann");
    EXPECT_EQ(with_html.text, "Hi");
    set_image(with_html, std::nullopt, "");
    EXPECT_EQ(with_html.text, "Hi");
}

TEST_F(Signatures, TheSignatureABodyCarries) {
    create("Short", "<p>Ann</p>");
    create("Long", "<p>Ann Example, Head of Things</p>");
    struct Case {
        std::string body;
        std::optional<std::string> text;
    };
    // A signature starts after a line of two hyphens and a space, with either kind of line ending.
    // "--" without the space does not count, nor does signature text without that line. What
    // follows must match a whole text apart from the final line break, so the long text is not
    // taken for "Ann".
    const Case cases[] = {
        {"Hello,\r\nsee you.\r\n\r\n-- \r\nAnn", "Ann"},
        {"Hello\n\n-- \nAnn Example, Head of Things\n", "Ann Example, Head of Things"},
        {"Hello\n\nAnn Example, Head of Things", std::nullopt},
        {"Hello\n--\nAnn", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = in_body(h.state, id, c.body);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r ? std::optional<std::string>((*r)->text) : std::nullopt, c.text) << c.body;
    }
    // Two with the same text: the later one.
    auto set = create("Again", "<p><b>Ann</b></p>");
    auto r = in_body(h.state, id, "x\n-- \nAnn");
    ASSERT_TRUE(r && *r);
    // Both candidates have the text "Ann", so only the HTML, with or without the bold tag, shows
    // which of them was chosen.
    EXPECT_EQ((*r)->html, set.items[2].html);

    store(set_key(id), "{}");
    EXPECT_EQ(in_body(h.state, id, "x\n-- \nAnn").value(), std::nullopt);
}

TEST_F(Signatures, InlinePictureAndForgetting) {
    const std::string gif = "GIF89a\x01\x00\x01\x00";
    sig::Signature s{"", "Ann", picture(1, mail_core::base64::encode(gif))};
    auto part = inline_image(s);
    ASSERT_TRUE(part);
    // The stored base64 comes back as raw bytes, under the fixed content id. Data that does not
    // decode gives no picture at all rather than an error.
    EXPECT_EQ(*part,
              (mail_sync::outgoing::InlineImage{std::string(sig::IMAGE_CONTENT_ID), "image/gif", gif}));
    s.image->data = "not base64!";
    EXPECT_EQ(inline_image(s), std::nullopt);
    s.image.reset();
    EXPECT_EQ(inline_image(s), std::nullopt);

    create("A", "<p>A</p>");
    store(older_key(id), R"({"html":"<p>Old</p>","text":"Old"})");
    ASSERT_TRUE(remove(h.state, id));
    // The key is overwritten, not deleted. A key that is present shuts out the older setting, so
    // the old signature cannot come back; the older setting is blanked as well.
    EXPECT_EQ(stored(set_key(id)), "{}");
    EXPECT_EQ(stored(older_key(id)), "null");
    EXPECT_EQ(load_set(h.state, id).value(), SignatureSet{});
}

} // namespace

} // namespace signatures_test

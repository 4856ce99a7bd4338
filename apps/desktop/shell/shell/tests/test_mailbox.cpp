// Test-only tool: a new profile's database holding one password account whose Inbox holds the given
// mail, each message's source cached as a synchronisation leaves it, so that the web view's tests read
// it through the program's own list_messages and get_message (the real reader, sanitizer and picture
// blocking). The account's servers never resolve: its synchronisation fails and changes nothing.
//
//   test_mailbox <mail.db> vectors <h5sc-vectors.txt>   each XSS vector (from a `<div id="` line on)
//                                                       as the HTML of "Vector {n}", n from 0, each a
//                                                       minute older than the one before
//   test_mailbox <mail.db> mail <file.eml>...           each file as it is
// Prints the number stored; a file that cannot be read or stored ends with status 2.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "mail_core/base64.hpp"
#include "mail_core/message.hpp"
#include "mail_store/store.hpp"

namespace {

constexpr std::time_t NEWEST = 1800000000;

std::string date_of(std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
}

// Base64 carries every byte of the vector as it is, whatever line endings or controls it holds.
std::string message_of(std::size_t n, std::string_view vector) {
    std::string body = mail_core::base64::encode(vector);
    for (std::size_t at = 76; at < body.size(); at += 78) body.insert(at, "\r\n");
    return fmt::format("From: Hostile sender <sender@hostile.example>\r\nTo: reader@corpus.example\r\n"
                       "Subject: Vector {0}\r\nDate: {1}\r\nMessage-ID: <vector-{0}@corpus.example>\r\n"
                       "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n"
                       "Content-Transfer-Encoding: base64\r\n\r\n{2}\r\n",
                       n, date_of(NEWEST - static_cast<std::time_t>(n) * 60), body);
}

int fail(std::string_view what) {
    fmt::print(stderr, "test_mailbox: {}\n", what);
    return 2;
}

std::optional<std::string> read_file(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> vectors_of(const std::string& all) {
    constexpr std::string_view mark = "<div id=\"";
    std::vector<std::string> out;
    for (auto at = all.find(mark); at != std::string::npos;) {
        const auto next = all.find(mark, at + 1);
        const auto vector =
            std::string_view(all).substr(at, next == std::string::npos ? std::string::npos : next - at);
        out.push_back(message_of(out.size(), vector));
        at = next;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view kind = argc > 2 ? argv[2] : "";
    if (argc < 4 || (kind != "vectors" && kind != "mail") || (kind == "vectors" && argc != 4)) {
        std::fputs(
            "usage: test_mailbox <mail.db> vectors <h5sc-vectors.txt> | <mail.db> mail <file.eml>...\n",
            stderr);
        return 2;
    }
    std::vector<std::string> messages;
    for (int i = 3; i < argc; ++i) {
        auto text = read_file(argv[i]);
        if (!text) return fail(fmt::format("cannot read {}", argv[i]));
        if (kind == "vectors")
            messages = vectors_of(*text);
        else
            messages.push_back(std::move(*text));
    }

    auto store = mail_store::Store::open(argv[1]);
    if (!store) return fail(store.error().message());
    mail_store::accounts::NewAccount account;
    account.email = "reader@corpus.example";
    account.display_name = "Corpus reader";
    account.color = "#2450C8";
    account.imap = {"imap.corpus.invalid", 993, mail_store::accounts::Security::tls};
    account.smtp = {"smtp.corpus.invalid", 465, mail_store::accounts::Security::tls};
    auto added = store->insert_account(account);
    if (!added) return fail(added.error().message());
    auto inbox =
        store->upsert_folder(added->id, {"INBOX", "Inbox", "/", mail_core::folders::FolderRole::inbox});
    if (!inbox) return fail(inbox.error().message());

    for (std::size_t n = 0; n < messages.size(); ++n) {
        const auto& raw = messages[n];
        auto summary = mail_core::message::parse_summary(raw);
        if (!summary) return fail(fmt::format("message {}: {}", n, summary.error().message()));
        auto id = store->upsert_message(*inbox, static_cast<std::uint32_t>(n + 1), *summary, true, false,
                                        false, raw.size());
        if (!id) return fail(id.error().message());
        if (auto cached = store->set_raw(*id, raw, std::nullopt); !cached)
            return fail(cached.error().message());
    }
    fmt::print("{}\n", messages.size());
    return 0;
}

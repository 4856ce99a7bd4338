// Fuzzes the search expression with whatever the user may type: fts_query must give quoted prefix
// phrases only (no quote or control character inside one, at most MAX_SEARCH_WORDS of them), and the
// message list and the conversation list must answer every such search without an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"
#include "mail_store/search.hpp"
#include "mail_store/store.hpp"

namespace {

// Each fuzz input takes two paths: fts_query turns it into an expression that well_formed parses,
// and the same raw text goes as a search to one in-memory store. The outcome of fts_query then
// bounds the totals the store may report. The store is built on the first call and shared by all
// later inputs, which only list from it, so the five messages put in here remain the fixed
// reference. A broken expectation aborts, which the fuzzer records as a crash.
mail_store::Store& sample_store() {
    static mail_store::Store store = [] {
        auto s = mail_store::Store::open_in_memory();
        if (!s) std::abort();
        mail_store::accounts::NewAccount account{
            "ann@example.com",
            "Ann",
            mail_store::accounts::AuthKind::password,
            "#000",
            {"imap.example.com", 993, mail_store::accounts::Security::tls},
            {"smtp.example.com", 465, mail_store::accounts::Security::tls},
            std::nullopt,
            1};
        auto a = s->insert_account(account);
        if (!a) std::abort();
        auto inbox = s->upsert_folder(a->id, {"INBOX", "INBOX", "/", mail_core::folders::FolderRole::inbox});
        if (!inbox) std::abort();
        const char* subjects[] = {"Café au lait", "NEAR misses AND OR NOT", "subject: quarterly \"report\"",
                                  "日本語のメール", "naïve résumé 42"};
        // Pre-incremented below, so the five subjects get UIDs 1 to 5 and each upsert names a
        // different message of the inbox.
        std::uint32_t uid = 0;
        for (const char* subject : subjects) {
            mail_core::message::MessageSummary m;
            m.subject = subject;
            m.from = mail_core::message::Mailbox{"Zoë", "zoe@example.org"};
            m.preview = subject;
            if (!s->upsert_message(*inbox, ++uid, m, false, false, false, 100)) std::abort();
        }
        return std::move(*s);
    }();
    return store;
}

// `"word"*` joined by single spaces; no quote or control character inside a word.
bool well_formed(std::string_view e) {
    // Consumes the view from the front. For `"caf"* "au"*` the closing quote is at 4, so six
    // characters go and ` "au"*` remains; the next round demands the blank first. A trailing blank
    // fails, since nothing follows it.
    std::size_t phrases = 0;
    while (!e.empty()) {
        if (phrases > 0) {
            if (e.front() != ' ') return false;
            e.remove_prefix(1);
        }
        if (e.size() < 3 || e.front() != '"') return false;
        const auto end = e.find('"', 1);
        if (end == std::string_view::npos || end + 1 >= e.size() || e[end + 1] != '*' || end == 1)
            return false;
        const auto word = e.substr(1, end - 1);
        for (std::size_t i = 0; i < word.size();) {
            const auto d = mail_core::utf8::decode_at(word, i);
            // Bytes that do not decode are passed over, not rejected; only a decoded control or
            // white-space character fails the word.
            if (d.valid &&
                (mail_core::text::is_control(d.scalar) || mail_core::text::is_white_space(d.scalar)))
                return false;
            i += d.length;
        }
        e.remove_prefix(end + 2);
        ++phrases;
    }
    // An empty expression ends here with zero phrases and is refused, so a match must carry at
    // least one.
    return phrases >= 1 && phrases <= mail_store::search::MAX_SEARCH_WORDS;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace search = mail_store::search;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto q = search::fts_query(text);
    if (q.outcome == search::FtsOutcome::match && !well_formed(q.expression)) std::abort();
    if (q.outcome != search::FtsOutcome::match && !q.expression.empty()) std::abort();

    mail_store::messages::ListQuery list;
    list.search = std::string(text);
    list.limit = 10;
    const auto messages = sample_store().list_messages(list);
    const auto threads = sample_store().list_threads(list);
    if (!messages || !threads) std::abort();
    if (q.outcome == search::FtsOutcome::no_match && (messages->total != 0 || threads->total != 0))
        std::abort();
    // Input without a condition must count every stored message, one for each subject in
    // sample_store; changing that list means changing this 5.
    if (q.outcome == search::FtsOutcome::no_condition && messages->total != 5) std::abort();
    return 0;
}

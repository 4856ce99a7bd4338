// A store on a real file with two accounts and their usual folders, and short ways to make message
// summaries and store them: what the message tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail_core/message.hpp"
#include "mail_store/messages.hpp"
#include "store_support.hpp"

namespace store_testing {

using mail_core::folders::FolderRole;
using mail_core::message::Mailbox;
using mail_core::message::MessageSummary;
using mail_store::messages::ListFilter;
using mail_store::messages::ListQuery;
using mail_store::messages::MessageListItem;

inline Mailbox person(std::string address, std::optional<std::string> name = std::nullopt) {
    return Mailbox{std::move(name), std::move(address)};
}

// A summary with the fields most tests care about; the rest stay empty.
inline MessageSummary mail(std::optional<std::string> message_id, std::string subject,
                           std::optional<Mailbox> from = person("carol@example.org", "Carol"),
                           std::optional<std::int64_t> date = 1700000000) {
    // The preview is built from `s.subject` because `subject` has already been moved from by then.
    // A subject of "Hi" gives "preview of Hi", so the preview differs per subject and can be
    // predicted in a test.
    MessageSummary s;
    s.message_id = std::move(message_id);
    s.subject = std::move(subject);
    s.from = std::move(from);
    s.date = date;
    s.preview = "preview of " + s.subject;
    return s;
}

// Works on its own copy of `s`, so a parent summary passed as an lvalue stays unchanged. Both
// threading fields are overwritten: leaving out `in_reply_to` clears any value `s` already had.
inline MessageSummary reply(MessageSummary s, std::vector<std::string> references,
                            std::optional<std::string> in_reply_to = std::nullopt) {
    s.references = std::move(references);
    s.in_reply_to = std::move(in_reply_to);
    return s;
}

class MessageStore : public ::testing::Test {
protected:
    // Members are initialised in declaration order, whatever the order written here: the
    // directory, the path in it, the store, then a second handle on the same file. Keep the fields
    // in that order, since each needs the ones before it.
    MessageStore() : path_(dir_.file("mail.db")), store_(open_store(path_)), db_(path_) {
        // Accounts come before folders, because `folder` falls back on `account_` when no account
        // is given.
        account_ = must(store_.insert_account(sample_account("ann@example.com"))).id;
        other_account_ = must(store_.insert_account(sample_account("bob@example.com"))).id;
        inbox_ = folder("INBOX", FolderRole::inbox);
        sent_ = folder("Sent", FolderRole::sent);
        trash_ = folder("Trash", FolderRole::trash);
        archive_ = folder("Archive", FolderRole::archive);
        // Same path and role as `inbox_` but under the second account, so tests can check that the
        // two are kept apart.
        other_inbox_ = folder("INBOX", FolderRole::inbox, other_account_);
    }

    std::string folder(const std::string& path, FolderRole role, std::optional<std::string> account = {}) {
        return must(store_.upsert_folder(account.value_or(account_),
                                         mail_store::folders::NewFolder{path, path, "/", role}));
    }

    // Stores `s` under a fresh UID of `folder` (or the given one).
    std::string put(const std::string& folder, const MessageSummary& s, bool seen = false,
                    bool flagged = false, std::optional<std::uint32_t> uid = std::nullopt) {
        // The argument to `value_or` is evaluated even when `uid` is set, so each call advances
        // the counter. After two plain calls, one with UID 40 stores 40 and the next plain call
        // uses 4.
        return must(store_.upsert_message(folder, uid.value_or(++next_uid_), s, seen, flagged, false, 1000));
    }

    std::int64_t seq_of(const std::string& id) {
        // A missing id gives -1, so two missing ids compare as equal.
        return db_.integer("SELECT seq FROM messages WHERE id = ?1", {id}).value_or(-1);
    }

    static ListQuery query(ListFilter filter = ListFilter::all, std::uint32_t limit = 50) {
        ListQuery q;
        q.filter = filter;
        q.limit = limit;
        return q;
    }

    // Keeps the order and any duplicates of `items`, so tests can compare sorting as well as
    // content.
    static std::vector<std::string> ids(const std::vector<MessageListItem>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.id);
        return out;
    }
    std::vector<std::string> listed(const ListQuery& q) { return ids(must(store_.list_messages(q)).items); }

    TempDir dir_;
    fs::path path_;
    mail_store::Store store_;
    RawDb db_;
    std::string account_;
    std::string other_account_;
    std::string inbox_;
    std::string sent_;
    std::string trash_;
    std::string archive_;
    std::string other_inbox_;
    // Shared by all folders and incremented before use, so the first UID is 1.
    std::uint32_t next_uid_ = 0;
};

} // namespace store_testing

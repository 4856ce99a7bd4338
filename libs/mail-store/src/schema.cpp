// The schema batches and the migration. Tables, keys, indexes, the contentless full-text table and
// every trigger live here and nowhere else; other modules name tables and columns only.
#include "mail_store/schema.hpp"

#include "detail/sqlite.hpp"

namespace mail_store::schema {

namespace {

// Fragments that several triggers share, spliced into the batch texts at compile time.

// The full-text row of the message `new`: only the To list is indexed as recipients, each entry as
// its name and address.
#define INDEX_NEW_ROW                                                                                        \
    "    INSERT INTO messages_fts (rowid, subject, sender, recipients, preview, body)\n"                     \
    "    VALUES (\n"                                                                                         \
    "        new.seq,\n"                                                                                     \
    "        new.subject,\n"                                                                                 \
    "        coalesce(new.from_name, '') || ' ' || coalesce(new.from_address, ''),\n"                        \
    "        (SELECT coalesce(group_concat(coalesce(json_extract(r.value, '$.name'), '') || ' ' ||\n"        \
    "                                      coalesce(json_extract(r.value, '$.address'), ''), ' '), '')\n"    \
    "         FROM json_each(new.to_json) AS r),\n"                                                          \
    "        new.preview,\n"                                                                                 \
    "        coalesce(new.body_text, '')\n"                                                                  \
    "    );\n"

// The conversation key of a row whose columns are named with `row` ("" or "new."): the first of the
// first References entry, In-Reply-To, Message-ID and the row id that is not empty, without
// surrounding angle brackets and spaces, ASCII lower-cased.
#define THREAD_KEY(row)                                                                                      \
    "lower(trim(coalesce(nullif(json_extract(" row "references_json, '$[0]'), ''), nullif(" row              \
    "in_reply_to, ''), nullif(" row "message_id_header, ''), " row "id), '<> '))"

// Batch 1: accounts, folders, messages with their indexes and full-text index, the pending server
// operations, the outbox and the settings.
constexpr const char* BATCH_1 = R"sql(
CREATE TABLE accounts (
    id TEXT PRIMARY KEY NOT NULL,
    email TEXT NOT NULL,
    display_name TEXT NOT NULL,
    auth TEXT NOT NULL CHECK (auth IN ('password', 'google', 'microsoft')),
    color TEXT NOT NULL,
    imap_host TEXT NOT NULL,
    imap_port INTEGER NOT NULL,
    imap_security TEXT NOT NULL CHECK (imap_security IN ('tls', 'starttls')),
    smtp_host TEXT NOT NULL,
    smtp_port INTEGER NOT NULL,
    smtp_security TEXT NOT NULL CHECK (smtp_security IN ('tls', 'starttls')),
    size_limit_bytes INTEGER,
    created_at INTEGER NOT NULL
);

CREATE TABLE folders (
    id TEXT PRIMARY KEY NOT NULL,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    name TEXT NOT NULL,
    role TEXT NOT NULL,
    delimiter TEXT,
    uidvalidity INTEGER,
    highest_uid INTEGER,
    UNIQUE (account_id, path)
);

-- seq is an explicit INTEGER PRIMARY KEY so that it survives VACUUM: the full-text index refers to
-- messages by it.
CREATE TABLE messages (
    seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    folder_id TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
    uid INTEGER,
    message_id_header TEXT,
    subject TEXT NOT NULL DEFAULT '',
    from_name TEXT,
    from_address TEXT,
    to_json TEXT NOT NULL DEFAULT '[]',
    cc_json TEXT NOT NULL DEFAULT '[]',
    reply_to_json TEXT NOT NULL DEFAULT '[]',
    references_json TEXT NOT NULL DEFAULT '[]',
    attachments_json TEXT NOT NULL DEFAULT '[]',
    in_reply_to TEXT,
    date INTEGER,
    preview TEXT NOT NULL DEFAULT '',
    has_attachments INTEGER NOT NULL DEFAULT 0,
    seen INTEGER NOT NULL DEFAULT 0,
    flagged INTEGER NOT NULL DEFAULT 0,
    answered INTEGER NOT NULL DEFAULT 0,
    size INTEGER NOT NULL DEFAULT 0,
    raw BLOB,
    body_text TEXT,
    UNIQUE (folder_id, uid)
);

CREATE INDEX messages_folder_date ON messages (folder_id, date DESC);
CREATE INDEX messages_account_date ON messages (account_id, date DESC);
CREATE INDEX messages_date ON messages (date DESC);
CREATE INDEX messages_message_id ON messages (account_id, message_id_header);

-- Contentless: the text lives once, in messages; rows are deleted by rowid (= messages.seq).
CREATE VIRTUAL TABLE messages_fts USING fts5 (
    subject, sender, recipients, preview, body,
    content = '',
    contentless_delete = 1,
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER messages_fts_insert AFTER INSERT ON messages BEGIN
)sql" INDEX_NEW_ROW R"sql(
END;

CREATE TRIGGER messages_fts_delete AFTER DELETE ON messages BEGIN
    DELETE FROM messages_fts WHERE rowid = old.seq;
END;

CREATE TRIGGER messages_fts_update
AFTER UPDATE OF subject, from_name, from_address, to_json, preview, body_text ON messages
WHEN old.subject IS NOT new.subject
    OR old.from_name IS NOT new.from_name
    OR old.from_address IS NOT new.from_address
    OR old.to_json IS NOT new.to_json
    OR old.preview IS NOT new.preview
    OR old.body_text IS NOT new.body_text
BEGIN
    DELETE FROM messages_fts WHERE rowid = old.seq;
)sql" INDEX_NEW_ROW R"sql(
END;

CREATE TABLE pending_ops (
    seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('set_flags', 'move', 'delete')),
    payload TEXT NOT NULL
);

CREATE INDEX pending_ops_account ON pending_ops (account_id, created_at, seq);

CREATE TABLE outbox (
    seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    to_json TEXT NOT NULL,
    subject TEXT NOT NULL,
    preview TEXT NOT NULL,
    raw BLOB NOT NULL,
    recipients_json TEXT NOT NULL DEFAULT '[]',
    message_id_header TEXT,
    reply_to_message_id TEXT,
    sent_folder_hint TEXT,
    item TEXT NOT NULL
);

CREATE INDEX outbox_account ON outbox (account_id);

CREATE TABLE settings (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);
)sql";

// Batch 2: how often the server refused a pending operation.
constexpr const char* BATCH_2 = R"sql(
ALTER TABLE pending_ops ADD COLUMN refusals INTEGER NOT NULL DEFAULT 0;
)sql";

// Batch 3: contacts, local (account_id NULL) or of an account's address book.
constexpr const char* BATCH_3 = R"sql(
CREATE TABLE contacts (
    id TEXT PRIMARY KEY NOT NULL,
    account_id TEXT REFERENCES accounts(id) ON DELETE CASCADE,
    href TEXT,
    etag TEXT,
    vcard TEXT,
    card TEXT NOT NULL,
    state TEXT NOT NULL CHECK (state IN ('synced', 'changed', 'deleted')),
    sort_name TEXT NOT NULL,
    search TEXT NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE UNIQUE INDEX contacts_href ON contacts (account_id, href) WHERE href IS NOT NULL;
CREATE INDEX contacts_sort ON contacts (sort_name COLLATE NOCASE);
)sql";

// Batch 4: the conversation key (THREAD_KEY), filled in for the rows already there. Rows are inserted bare
// and get their headers by an update, so the update trigger gives a synced message its final key.
constexpr const char* BATCH_4 = R"sql(
ALTER TABLE messages ADD COLUMN thread_key TEXT;

UPDATE messages SET thread_key = )sql" THREAD_KEY("") R"sql(;

CREATE INDEX messages_thread ON messages (account_id, thread_key);

CREATE TRIGGER messages_thread_key_insert AFTER INSERT ON messages BEGIN
    UPDATE messages SET thread_key = )sql" THREAD_KEY("new.") R"sql(
    WHERE seq = new.seq;
END;

CREATE TRIGGER messages_thread_key_update
AFTER UPDATE OF references_json, in_reply_to, message_id_header ON messages BEGIN
    UPDATE messages SET thread_key = )sql" THREAD_KEY("new.") R"sql(
    WHERE seq = new.seq;
END;
)sql";

// Batch 5: bulk mail marks and the Focused/Other rules.
constexpr const char* BATCH_5 = R"sql(
ALTER TABLE messages ADD COLUMN bulk INTEGER NOT NULL DEFAULT 0;

CREATE TABLE focus_rules (
    sender TEXT PRIMARY KEY NOT NULL,
    focus TEXT NOT NULL CHECK (focus IN ('focused', 'other'))
);
)sql";

// Batch 6: calendars and their events.
constexpr const char* BATCH_6 = R"sql(
CREATE TABLE calendars (
    id TEXT PRIMARY KEY NOT NULL,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    url TEXT NOT NULL,
    name TEXT NOT NULL,
    color TEXT,
    UNIQUE (account_id, url)
);

CREATE TABLE calendar_events (
    id TEXT PRIMARY KEY NOT NULL,
    calendar_id TEXT NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,
    href TEXT NOT NULL,
    etag TEXT,
    ics TEXT NOT NULL,
    starts_at INTEGER,
    ends_at INTEGER,
    UNIQUE (calendar_id, href)
);

CREATE INDEX calendar_events_time ON calendar_events (starts_at, ends_at);
)sql";

// The pragma takes no bound parameter; the text is built from this constant only.
constexpr const char* SET_CURRENT_VERSION = "PRAGMA user_version = 6";
static_assert(SCHEMA_VERSION == 6, "SET_CURRENT_VERSION names the current version");

#undef INDEX_NEW_ROW
#undef THREAD_KEY

} // namespace

const std::array<const char*, SCHEMA_VERSION> BATCHES{BATCH_1, BATCH_2, BATCH_3, BATCH_4, BATCH_5, BATCH_6};

Result<void> migrate(detail::Connection& conn) {
    auto tx = detail::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());

    auto version = conn.query_row("PRAGMA user_version", [](const detail::Row& r) { return r.integer(0); });
    if (!version) return std::unexpected(version.error());
    if (!*version) return std::unexpected(detail::layer_error("PRAGMA user_version returned no row"));
    const std::int64_t found = **version;

    if (found > SCHEMA_VERSION) return std::unexpected(error::SchemaTooNew{found, SCHEMA_VERSION});
    if (found < 0) return std::unexpected(error::Corrupt{"user_version"});
    if (found < SCHEMA_VERSION) {
        for (std::int64_t k = found + 1; k <= SCHEMA_VERSION; ++k) {
            if (auto r = conn.execute_script(BATCHES[static_cast<std::size_t>(k - 1)]); !r) return r;
        }
        if (auto r = conn.execute(SET_CURRENT_VERSION); !r) return std::unexpected(r.error());
    }
    return tx->commit();
}

} // namespace mail_store::schema

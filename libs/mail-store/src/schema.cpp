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

// The full-text row of the message row `m` with the given body text (batch 7 keeps the body in
// message_sources).
#define INDEX_ROW(m, body)                                                                                   \
    "    INSERT INTO messages_fts (rowid, subject, sender, recipients, preview, body)\n"                     \
    "    VALUES (\n"                                                                                         \
    "        " m "seq,\n"                                                                                    \
    "        " m "subject,\n"                                                                                \
    "        coalesce(" m "from_name, '') || ' ' || coalesce(" m "from_address, ''),\n"                      \
    "        (SELECT coalesce(group_concat(coalesce(json_extract(r.value, '$.name'), '') || ' ' ||\n"        \
    "                                      coalesce(json_extract(r.value, '$.address'), ''), ' '), '')\n"    \
    "         FROM json_each(" m "to_json) AS r),\n"                                                         \
    "        " m "preview,\n"                                                                                \
    "        coalesce(" body ", '')\n"                                                                       \
    "    );\n"

// The conversation summaries of one conversation key: the row of folder `folder` and the row of the
// whole account, recomputed from the member rows (a summary row exists only while it has members).
// Members are found through messages_thread, as the conversation view finds them (the unary plus
// keeps SQLite from walking the whole folder instead).
#define MEMBERS(account, key)                                                                                \
    "seq IN (SELECT seq FROM messages WHERE account_id = " account " AND thread_key = " key                  \
    " UNION ALL SELECT seq FROM messages WHERE id = " key " AND account_id = " account                       \
    " AND thread_key IS NULL)"

#define REFRESH_CONVERSATION(folder, account, key)                                                           \
    "    DELETE FROM folder_threads WHERE folder_id = " folder " AND tk = " key ";\n"                        \
    "    INSERT INTO folder_threads (folder_id, tk, account_id, n, unread, newest_seq, newest_date)\n"       \
    "    SELECT " folder ", " key ", " account ", c.n, c.unread, s.seq, s.date\n"                            \
    "    FROM (SELECT count(*) AS n, sum(seen = 0) AS unread FROM messages WHERE " MEMBERS(                  \
        account,                                                                                             \
        key) "          AND +folder_id = " folder ") AS c,\n"                                                \
             "         (SELECT seq, date FROM messages WHERE " MEMBERS(                                      \
                 account,                                                                                    \
                 key) " AND +folder_id = " folder "          ORDER BY date DESC, seq DESC LIMIT 1) AS s;\n"  \
                      "    DELETE FROM threads WHERE account_id = " account " AND tk = " key ";\n"           \
                      "    INSERT INTO threads (account_id, tk, n, unread, newest_seq, newest_date)\n"       \
                      "    SELECT " account ", " key ", c.n, c.unread, s.seq, s.date\n"                      \
                      "    FROM (SELECT count(*) AS n, sum(seen = 0) AS unread FROM messages "               \
                      "WHERE " MEMBERS(                                                                      \
                          account, key) "         ) AS c,\n"                                                 \
                                        "         (SELECT seq, date FROM messages WHERE " MEMBERS(           \
                                            account,                                                         \
                                            key) "          ORDER BY date DESC, seq DESC LIMIT 1) AS s;\n"

// The per-folder counts and the per-folder sender counts of the message row `m`, added (sign "+")
// or taken away (sign "-"); rows that reach zero messages go.
#define COUNT_MESSAGE(m, sign)                                                                               \
    "    INSERT INTO folder_counts (folder_id, total, unread, flagged)\n"                                    \
    "    VALUES (" m "folder_id, " sign "1, " sign "(" m "seen = 0), " sign "(" m "flagged = 1))\n"          \
    "    ON CONFLICT (folder_id) DO UPDATE SET total = total + excluded.total,\n"                            \
    "        unread = unread + excluded.unread, flagged = flagged + excluded.flagged;\n"                     \
    "    DELETE FROM folder_counts WHERE folder_id = " m "folder_id AND total = 0;\n"                        \
    "    INSERT INTO folder_senders (folder_id, sender, has_from, bulk, total, unread, flagged)\n"           \
    "    VALUES (" m "folder_id, coalesce(lower(" m "from_address), ''), " m "from_address IS NOT NULL, " m  \
    "bulk, " sign "1, " sign "(" m "seen = 0), " sign "(" m "flagged = 1))\n"                                \
    "    ON CONFLICT (folder_id, sender, has_from, bulk) DO UPDATE SET total = total + excluded.total,\n"    \
    "        unread = unread + excluded.unread, flagged = flagged + excluded.flagged;\n"                     \
    "    DELETE FROM folder_senders WHERE folder_id = " m "folder_id AND sender = "                          \
    "coalesce(lower(" m "from_address), '') AND has_from = (" m "from_address IS NOT NULL) AND bulk = " m    \
    "bulk AND total = 0;\n"

// The people of the message row `m` for recipient suggestions and the Focused/Other split: its
// sender when its folder is none of Sent, Drafts, Junk (kind 0); the To (kind 1) and Cc (kind 2)
// recipients when its folder is a Sent folder. `from` is the FROM clause that binds `m` and its
// folder `f`.
#define PEOPLE_OF(m, tables, cond)                                                                           \
    "    INSERT INTO correspondent_mail (seq, kind, key, address, name, date)\n"                             \
    "    SELECT " m "seq, 0, lower(" m "from_address), " m "from_address, coalesce(" m "from_name, ''), " m  \
    "date FROM " tables " WHERE " cond " AND " m "from_address IS NOT NULL\n"                                \
    "        AND f.role NOT IN ('sent', 'drafts', 'junk')\n"                                                 \
    "    UNION ALL\n"                                                                                        \
    "    SELECT " m                                                                                          \
    "seq, 1, lower(json_extract(t.value, '$.address')), json_extract(t.value, '$.address'), "                \
    "coalesce(json_extract(t.value, '$.name'), ''), " m "date FROM " tables ", json_each(" m "to_json) AS t" \
    " WHERE " cond " AND f.role = 'sent' AND json_extract(t.value, '$.address') IS NOT NULL\n"               \
    "    UNION ALL\n"                                                                                        \
    "    SELECT " m                                                                                          \
    "seq, 2, lower(json_extract(t.value, '$.address')), json_extract(t.value, '$.address'), "                \
    "coalesce(json_extract(t.value, '$.name'), ''), " m "date FROM " tables ", json_each(" m "cc_json) AS t" \
    " WHERE " cond " AND f.role = 'sent' AND json_extract(t.value, '$.address') IS NOT NULL;\n"

// Batch 7: the connection reads tens of rows, not tens of thousands, for a page, a count or a
// suggestion. The cached source and body text move out of the message rows into message_sources
// (a row then fits a few to a page, so every scan and look-up touches far fewer pages); summary
// tables kept current by triggers in the same transaction as every write: counts per folder and per
// folder and sender, conversations per folder and per account with their newest member, and the
// people of the mail with their weights and newest date; partial indexes of the unseen messages.
// Inserts with every header at once skip the bare row's index entry and thread-key update.
constexpr const char* BATCH_7 = R"sql(
CREATE TABLE message_sources (
    seq INTEGER PRIMARY KEY,
    raw BLOB,
    body_text TEXT
);
INSERT INTO message_sources (seq, raw, body_text)
SELECT seq, raw, body_text FROM messages WHERE raw IS NOT NULL OR body_text IS NOT NULL;

DROP TRIGGER messages_fts_insert;
DROP TRIGGER messages_fts_update;
DROP TRIGGER messages_thread_key_insert;
ALTER TABLE messages DROP COLUMN raw;
ALTER TABLE messages DROP COLUMN body_text;

CREATE TRIGGER messages_fts_insert AFTER INSERT ON messages BEGIN
)sql" INDEX_ROW("new.", "(SELECT body_text FROM message_sources WHERE seq = new.seq)") R"sql(
END;

CREATE TRIGGER messages_fts_update
AFTER UPDATE OF subject, from_name, from_address, to_json, preview ON messages
WHEN old.subject IS NOT new.subject
    OR old.from_name IS NOT new.from_name
    OR old.from_address IS NOT new.from_address
    OR old.to_json IS NOT new.to_json
    OR old.preview IS NOT new.preview
BEGIN
    DELETE FROM messages_fts WHERE rowid = old.seq;
)sql" INDEX_ROW("new.", "(SELECT body_text FROM message_sources WHERE seq = new.seq)") R"sql(
END;

-- A row inserted with its thread key already computed keeps it.
CREATE TRIGGER messages_thread_key_insert AFTER INSERT ON messages WHEN new.thread_key IS NULL BEGIN
    UPDATE messages SET thread_key = )sql" THREAD_KEY(
    "new.") R"sql(
    WHERE seq = new.seq;
END;

CREATE TRIGGER messages_sources_delete AFTER DELETE ON messages BEGIN
    DELETE FROM message_sources WHERE seq = old.seq;
END;

CREATE TRIGGER message_sources_fts_insert AFTER INSERT ON message_sources
WHEN new.body_text IS NOT NULL
BEGIN
    DELETE FROM messages_fts WHERE rowid = new.seq;
    INSERT INTO messages_fts (rowid, subject, sender, recipients, preview, body)
    SELECT m.seq, m.subject, coalesce(m.from_name, '') || ' ' || coalesce(m.from_address, ''),
        (SELECT coalesce(group_concat(coalesce(json_extract(r.value, '$.name'), '') || ' ' ||
                                      coalesce(json_extract(r.value, '$.address'), ''), ' '), '')
         FROM json_each(m.to_json) AS r),
        m.preview, new.body_text
    FROM messages m WHERE m.seq = new.seq;
END;

CREATE TRIGGER message_sources_fts_update AFTER UPDATE OF body_text ON message_sources
WHEN old.body_text IS NOT new.body_text
BEGIN
    DELETE FROM messages_fts WHERE rowid = new.seq;
    INSERT INTO messages_fts (rowid, subject, sender, recipients, preview, body)
    SELECT m.seq, m.subject, coalesce(m.from_name, '') || ' ' || coalesce(m.from_address, ''),
        (SELECT coalesce(group_concat(coalesce(json_extract(r.value, '$.name'), '') || ' ' ||
                                      coalesce(json_extract(r.value, '$.address'), ''), ' '), '')
         FROM json_each(m.to_json) AS r),
        m.preview, coalesce(new.body_text, '')
    FROM messages m WHERE m.seq = new.seq;
END;

-- Unread pages walk only the unseen messages, newest first, in one folder or in all.
CREATE INDEX messages_folder_unread ON messages (folder_id, date DESC) WHERE seen = 0;
CREATE INDEX messages_unread ON messages (date DESC, folder_id) WHERE seen = 0;

CREATE TABLE folder_counts (
    folder_id TEXT PRIMARY KEY NOT NULL,
    total INTEGER NOT NULL,
    unread INTEGER NOT NULL,
    flagged INTEGER NOT NULL
) WITHOUT ROWID;

CREATE TABLE folder_senders (
    folder_id TEXT NOT NULL,
    sender TEXT NOT NULL,
    has_from INTEGER NOT NULL,
    bulk,
    total INTEGER NOT NULL,
    unread INTEGER NOT NULL,
    flagged INTEGER NOT NULL,
    PRIMARY KEY (folder_id, sender, has_from, bulk)
) WITHOUT ROWID;

CREATE TABLE folder_threads (
    folder_id TEXT NOT NULL,
    tk TEXT NOT NULL,
    account_id TEXT NOT NULL,
    n INTEGER NOT NULL,
    unread INTEGER NOT NULL,
    newest_seq INTEGER NOT NULL,
    newest_date INTEGER,
    UNIQUE (folder_id, tk)
);
CREATE INDEX folder_threads_newest ON folder_threads (folder_id, newest_date DESC, newest_seq DESC);

CREATE TABLE threads (
    account_id TEXT NOT NULL,
    tk TEXT NOT NULL,
    n INTEGER NOT NULL,
    unread INTEGER NOT NULL,
    newest_seq INTEGER NOT NULL,
    newest_date INTEGER,
    UNIQUE (account_id, tk)
);
CREATE INDEX threads_newest ON threads (newest_date DESC, newest_seq DESC);
CREATE INDEX threads_account_newest ON threads (account_id, newest_date DESC, newest_seq DESC);

CREATE TABLE correspondent_mail (
    seq INTEGER NOT NULL,
    kind INTEGER NOT NULL,
    key TEXT,
    address TEXT NOT NULL,
    name NOT NULL,
    date INTEGER
);
CREATE INDEX correspondent_mail_message ON correspondent_mail (seq);
CREATE INDEX correspondent_mail_person ON correspondent_mail (key, address, name, date);

CREATE TABLE correspondents (
    key TEXT,
    address TEXT NOT NULL,
    name NOT NULL,
    n INTEGER NOT NULL,
    score INTEGER NOT NULL,
    written INTEGER NOT NULL,
    last INTEGER,
    PRIMARY KEY (key, address, name)
) WITHOUT ROWID;

CREATE TRIGGER correspondent_mail_insert AFTER INSERT ON correspondent_mail BEGIN
    INSERT INTO correspondents (key, address, name, n, score, written, last)
    VALUES (new.key, new.address, new.name, 1, CASE new.kind WHEN 0 THEN 1 ELSE 3 END, new.kind = 1,
            new.date)
    ON CONFLICT (key, address, name) DO UPDATE SET n = n + 1, score = score + excluded.score,
        written = written + excluded.written,
        last = CASE WHEN last IS NULL THEN excluded.last WHEN excluded.last IS NULL THEN last
                    ELSE max(last, excluded.last) END;
END;

CREATE TRIGGER correspondent_mail_delete AFTER DELETE ON correspondent_mail BEGIN
    UPDATE correspondents SET n = n - 1, score = score - CASE old.kind WHEN 0 THEN 1 ELSE 3 END,
        written = written - (old.kind = 1),
        last = (SELECT max(date) FROM correspondent_mail c
                WHERE c.key IS old.key AND c.address = old.address AND c.name = old.name)
    WHERE key IS old.key AND address = old.address AND name = old.name;
    DELETE FROM correspondents WHERE key IS old.key AND address = old.address AND name = old.name AND n = 0;
END;

INSERT INTO folder_counts (folder_id, total, unread, flagged)
SELECT folder_id, count(*), sum(seen = 0), sum(flagged = 1) FROM messages GROUP BY folder_id;
INSERT INTO folder_senders (folder_id, sender, has_from, bulk, total, unread, flagged)
SELECT folder_id, coalesce(lower(from_address), ''), from_address IS NOT NULL, bulk, count(*),
       sum(seen = 0), sum(flagged = 1)
FROM messages GROUP BY 1, 2, 3, 4;
INSERT INTO folder_threads (folder_id, tk, account_id, n, unread, newest_seq, newest_date)
SELECT folder_id, tk, account_id, n, unread, seq, date FROM (
    SELECT folder_id, coalesce(thread_key, id) AS tk, account_id, seq, date,
           row_number() OVER newest AS rn, count(*) OVER whole AS n, sum(seen = 0) OVER whole AS unread
    FROM messages
    WINDOW whole AS (PARTITION BY folder_id, coalesce(thread_key, id)),
           newest AS (whole ORDER BY date DESC, seq DESC))
WHERE rn = 1;
INSERT INTO threads (account_id, tk, n, unread, newest_seq, newest_date)
SELECT account_id, tk, n, unread, seq, date FROM (
    SELECT account_id, coalesce(thread_key, id) AS tk, seq, date,
           row_number() OVER newest AS rn, count(*) OVER whole AS n, sum(seen = 0) OVER whole AS unread
    FROM messages
    WINDOW whole AS (PARTITION BY account_id, coalesce(thread_key, id)),
           newest AS (whole ORDER BY date DESC, seq DESC))
WHERE rn = 1;
)sql"
            R"sql(
CREATE TRIGGER messages_summary_insert AFTER INSERT ON messages BEGIN
)sql" COUNT_MESSAGE("new.", "+")
                REFRESH_CONVERSATION("new.folder_id", "new.account_id", "coalesce(new.thread_key, new.id)")
                    PEOPLE_OF("new.", "folders f", "f.id = new.folder_id") R"sql(
END;

CREATE TRIGGER messages_summary_delete AFTER DELETE ON messages BEGIN
)sql" COUNT_MESSAGE("old.", "-") REFRESH_CONVERSATION("old.folder_id", "old.account_id",
                                                      "coalesce(old.thread_key, old.id)") R"sql(
    DELETE FROM correspondent_mail WHERE seq = old.seq;
END;

CREATE TRIGGER messages_summary_counts AFTER UPDATE OF folder_id, seen, flagged, from_address, bulk ON messages
WHEN old.folder_id IS NOT new.folder_id OR old.seen IS NOT new.seen OR old.flagged IS NOT new.flagged
    OR old.from_address IS NOT new.from_address OR old.bulk IS NOT new.bulk
BEGIN
)sql" COUNT_MESSAGE("old.", "-") COUNT_MESSAGE("new.", "+") R"sql(
END;

CREATE TRIGGER messages_summary_conversations
AFTER UPDATE OF folder_id, seen, date, thread_key, id, account_id ON messages
WHEN old.folder_id IS NOT new.folder_id OR old.seen IS NOT new.seen OR old.date IS NOT new.date
    OR old.thread_key IS NOT new.thread_key OR old.id IS NOT new.id OR old.account_id IS NOT new.account_id
BEGIN
)sql" REFRESH_CONVERSATION("old.folder_id", "old.account_id", "coalesce(old.thread_key, old.id)")
                        REFRESH_CONVERSATION("new.folder_id", "new.account_id",
                                             "coalesce(new.thread_key, new.id)") R"sql(
END;

CREATE TRIGGER messages_summary_people
AFTER UPDATE OF folder_id, from_name, from_address, to_json, cc_json, date ON messages
WHEN old.folder_id IS NOT new.folder_id OR old.from_name IS NOT new.from_name
    OR old.from_address IS NOT new.from_address OR old.to_json IS NOT new.to_json
    OR old.cc_json IS NOT new.cc_json OR old.date IS NOT new.date
BEGIN
    DELETE FROM correspondent_mail WHERE seq = old.seq;
)sql" PEOPLE_OF("new.", "folders f", "f.id = new.folder_id") R"sql(
END;

-- A folder that changes its role changes which of its messages' people count.
CREATE TRIGGER folders_summary_role AFTER UPDATE OF role ON folders WHEN old.role IS NOT new.role BEGIN
    DELETE FROM correspondent_mail WHERE seq IN (SELECT seq FROM messages WHERE folder_id = new.id);
)sql" PEOPLE_OF("m.", "messages m JOIN folders f ON f.id = m.folder_id", "m.folder_id = new.id")
                            R"sql(
END;
)sql"
                            R"sql(
-- The people of the messages already stored.
)sql" PEOPLE_OF("m.", "messages m JOIN folders f ON f.id = m.folder_id", "1");

// The conversation summary row of `table` keyed by `key` (folder or account, then the conversation
// key) with the new member `m` counted in: one more member, one more unread when it is unseen, and it
// becomes the newest when it sorts before the newest so far (date descending with undated last, then
// seq descending).
#define ADD_TO_CONVERSATION(table, key_columns, key_values, m)                                               \
    "    INSERT INTO " table " (" key_columns ", n, unread, newest_seq, newest_date)\n"                      \
    "    SELECT " key_values ", 1, " m "seen = 0, " m "seq, " m "date WHERE " m "thread_key IS NOT NULL\n"   \
    "    ON CONFLICT DO UPDATE SET n = n + 1, unread = unread + excluded.unread,\n"                          \
    "        newest_seq = CASE WHEN " NEWER " THEN excluded.newest_seq ELSE newest_seq END,\n"               \
    "        newest_date = CASE WHEN " NEWER " THEN excluded.newest_date ELSE newest_date END;\n"
#define NEWER                                                                                                \
    "(excluded.newest_date > newest_date OR (excluded.newest_date IS NOT NULL AND newest_date IS NULL) "     \
    "OR (excluded.newest_date IS newest_date AND excluded.newest_seq > newest_seq))"

// Batch 8: the Focused/Other half of an Inbox is found through its senders. An index of each folder's
// messages by sender group (as folder_senders groups them) with their conversation, so that the
// conversations of a few sender groups are read from the index alone; a partial index of the rows
// without a thread key (none once a row is complete), so that a count of conversations does not walk
// every row to find them. A new row that comes with its thread key (as every synchronised message
// does) is counted into its conversation summaries instead of recomputing them from every member; a
// bare row still recomputes them, as its thread-key update does.
constexpr const char* BATCH_8 = R"sql(
CREATE INDEX messages_folder_sender
    ON messages (folder_id, lower(from_address), bulk, account_id, coalesce(thread_key, id));
CREATE INDEX messages_unthreaded ON messages (account_id, id) WHERE thread_key IS NULL;

DROP TRIGGER messages_summary_insert;
CREATE TRIGGER messages_summary_insert AFTER INSERT ON messages BEGIN
)sql" COUNT_MESSAGE("new.", "+") ADD_TO_CONVERSATION("folder_threads", "folder_id, tk, account_id",
                                                     "new.folder_id, new.thread_key, new.account_id", "new.")
    ADD_TO_CONVERSATION("threads", "account_id, tk", "new.account_id, new.thread_key", "new.")
        PEOPLE_OF("new.", "folders f", "f.id = new.folder_id") R"sql(
END;

CREATE TRIGGER messages_summary_insert_bare AFTER INSERT ON messages WHEN new.thread_key IS NULL BEGIN
)sql" REFRESH_CONVERSATION("new.folder_id", "new.account_id", "new.id") R"sql(
END;
)sql";

// Batch 9: a contact whose upload the server refused for good (its reason, NULL while it is to be sent;
// an edit clears it), the texts of a contact's uploads whose answer never came (a JSON array, NULL for
// none), and when each stored calendar object first reached the store (NULL for the objects stored
// before: they count as long known).
constexpr const char* BATCH_9 = R"sql(
ALTER TABLE contacts ADD COLUMN refused TEXT;
ALTER TABLE contacts ADD COLUMN unanswered TEXT;
ALTER TABLE calendar_events ADD COLUMN arrived_at INTEGER;
)sql";

// Batch 10: how often a pending operation failed for a passing reason, so that one such failure
// after another is given up in the end instead of holding back the queue for ever.
constexpr const char* BATCH_10 = R"sql(
ALTER TABLE pending_ops ADD COLUMN temporary_failures INTEGER NOT NULL DEFAULT 0;
)sql";

// Batch 11: the HIGHESTMODSEQ each folder's last complete synchronisation started from, so that a
// later one asks the server only for what changed since (NULL: never recorded, or no longer to be
// trusted). A change queued for the server clears the account's values: until it is replayed, or
// given up, the local copy may differ from the server's without the server's value moving.
constexpr const char* BATCH_11 = R"sql(
ALTER TABLE folders ADD COLUMN highest_modseq INTEGER;

CREATE TRIGGER pending_ops_forget_modseq AFTER INSERT ON pending_ops BEGIN
    UPDATE folders SET highest_modseq = NULL
    WHERE account_id = new.account_id AND highest_modseq IS NOT NULL;
END;
)sql";

// Batch 12: the messages whose source is stored, by their seq, so that finding the ones still to be
// downloaded reads this index instead of a page of every stored source.
constexpr const char* BATCH_12 = R"sql(
CREATE INDEX message_sources_stored ON message_sources (seq) WHERE raw IS NOT NULL;
)sql";

// The pragma takes no bound parameter; the text is built from this constant only.
constexpr const char* SET_CURRENT_VERSION = "PRAGMA user_version = 12";
static_assert(SCHEMA_VERSION == 12, "SET_CURRENT_VERSION names the current version");

#undef INDEX_NEW_ROW
#undef INDEX_ROW
#undef THREAD_KEY
#undef MEMBERS
#undef REFRESH_CONVERSATION
#undef COUNT_MESSAGE
#undef PEOPLE_OF
#undef ADD_TO_CONVERSATION
#undef NEWER

} // namespace

const std::array<const char*, SCHEMA_VERSION> BATCHES{BATCH_1, BATCH_2,  BATCH_3,  BATCH_4,
                                                      BATCH_5, BATCH_6,  BATCH_7,  BATCH_8,
                                                      BATCH_9, BATCH_10, BATCH_11, BATCH_12};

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

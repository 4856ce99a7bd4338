// The accounts table: one account read, listed, added, renamed or removed, and the account JSON.
// Removing relies on the schema's cascades for everything that belongs to the account.
#include "mail_store/accounts.hpp"

#include "detail/store_state.hpp"
#include "detail/words.hpp"
#include "mail_store/ids.hpp"
#include "mail_store/store.hpp"

namespace mail_store::accounts {

namespace {

// Turns rows of the accounts table into checked Account values and back, and builds their JSON.
// Both reads take the same path: a SELECT of thirteen columns, then AccountRow::read for the
// column types, then into_account for the values. Writes bind the words from security_name and
// auth_kind_name, which use the same name tables that the reads match against, so a stored word is
// found again. The Store methods at the end each take the connection for their own scope, and
// insert_account takes it twice, once to write and once to read back.
constexpr const char* GET_ACCOUNT =
    "SELECT id, email, display_name, auth, color, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
    "smtp_security, size_limit_bytes, created_at FROM accounts WHERE id = ?1";
// The column list must stay in the order AccountRow::read counts in, as in GET_ACCOUNT. Accounts
// with the same created_at fall back to rowid, so their order doesn't change between calls.
constexpr const char* LIST_ACCOUNTS =
    "SELECT id, email, display_name, auth, color, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
    "smtp_security, size_limit_bytes, created_at FROM accounts ORDER BY created_at, rowid";
// The thirteen placeholders are bound by position in insert_account: a column added here needs its
// value at the same place in that call.
constexpr const char* INSERT_ACCOUNT =
    "INSERT INTO accounts (id, email, display_name, auth, color, imap_host, imap_port, imap_security, "
    "smtp_host, smtp_port, smtp_security, size_limit_bytes, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
constexpr const char* RENAME_ACCOUNT = "UPDATE accounts SET display_name = ?2 WHERE id = ?1";
constexpr const char* DELETE_ACCOUNT = "DELETE FROM accounts WHERE id = ?1";

using detail::exact_word;

} // namespace

// The thirteen columns of one accounts row as read, before their values are judged.
struct AccountRow {
    std::string id;
    std::string email;
    std::string display_name;
    std::string auth;
    std::string color;
    std::string imap_host;
    std::uint16_t imap_port = 0;
    std::string imap_security;
    std::string smtp_host;
    std::uint16_t smtp_port = 0;
    std::string smtp_security;
    // NULL in the column means no limit. It is kept apart from 0, which into_account passes on as
    // a limit of zero.
    std::optional<std::int64_t> size_limit_bytes;
    std::int64_t created_at = 0;

    // Reads all thirteen columns first and asks the reader for its status once, so no value may be
    // used before that check. The indexes follow the SELECT lists: 0 is id, 6 and 9 are the ports,
    // 12 is created_at. The ports are read as 16-bit numbers because the fields can't hold more.
    static Result<AccountRow> read(const detail::Row& row) {
        detail::RowReader r(row);
        AccountRow a{r.text(0),
                     r.text(1),
                     r.text(2),
                     r.text(3),
                     r.text(4),
                     r.text(5),
                     r.integer_in<std::uint16_t>(6),
                     r.text(7),
                     r.text(8),
                     r.integer_in<std::uint16_t>(9),
                     r.text(10),
                     r.optional_integer(11),
                     r.integer(12)};
        if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
        return a;
    }

    // Judges the words and signs that the column types can't rule out, and names the failing part
    // in a Corrupt error. It may be called just once on a row, as the strings are moved out; the
    // && makes the caller say so with std::move. Nothing is moved until the checks have passed.
    Result<Account> into_account() && {
        const auto auth_kind = exact_word(auth, AUTH_KIND_NAMES);
        if (!auth_kind) return std::unexpected(error::Corrupt{"account auth"});
        // Both servers report the same "server security" text, so the error doesn't tell which of
        // the two columns was bad.
        const auto imap_sec = exact_word(imap_security, SECURITY_NAMES);
        if (!imap_sec) return std::unexpected(error::Corrupt{"server security"});
        const auto smtp_sec = exact_word(smtp_security, SECURITY_NAMES);
        if (!smtp_sec) return std::unexpected(error::Corrupt{"server security"});
        std::optional<std::uint64_t> limit;
        if (size_limit_bytes) {
            // SQLite integers are signed while Account holds an unsigned limit. Without this check
            // a stored -1 would turn into 18446744073709551615 in the cast below.
            if (*size_limit_bytes < 0) return std::unexpected(error::Corrupt{"size limit"});
            limit = static_cast<std::uint64_t>(*size_limit_bytes);
        }
        if (created_at < 0) return std::unexpected(error::Corrupt{"account created_at"});
        return Account{std::move(id),
                       std::move(email),
                       std::move(display_name),
                       *auth_kind,
                       std::move(color),
                       ServerConfig{std::move(imap_host), imap_port, *imap_sec},
                       ServerConfig{std::move(smtp_host), smtp_port, *smtp_sec},
                       limit,
                       static_cast<std::uint64_t>(created_at)};
    }
};

namespace {

// The row mapper shared by get_account and list_accounts, so a single account and a listed one
// pass the same checks.
Result<Account> read_account(const detail::Row& row) {
    auto r = AccountRow::read(row);
    if (!r) return std::unexpected(r.error());
    return std::move(*r).into_account();
}

} // namespace

// The word serves both the database column and the JSON. Changing an entry of SECURITY_NAMES
// therefore also changes which stored rows into_account accepts.
std::string_view security_name(Security s) {
    return json::enum_name(s, SECURITY_NAMES);
}

// As with security_name, the word is stored by insert_account and matched exactly when the row is
// read.
std::string_view auth_kind_name(AuthKind a) {
    return json::enum_name(a, AUTH_KIND_NAMES);
}

json::Value to_json_value(Security s) {
    return json::value(security_name(s));
}

json::Value to_json_value(AuthKind a) {
    return json::value(auth_kind_name(a));
}

json::Value to_json_value(const ServerConfig& c) {
    json::Value v = json::Value::object();
    v["host"] = c.host;
    v["port"] = c.port;
    v["security"] = to_json_value(c.security);
    return v;
}

// The two servers become nested objects under imap and smtp, each built by the ServerConfig
// overload above.
json::Value to_json_value(const Account& a) {
    json::Value v = json::Value::object();
    v["id"] = a.id;
    v["email"] = a.email;
    v["displayName"] = a.display_name;
    v["auth"] = to_json_value(a.auth);
    v["color"] = a.color;
    v["imap"] = to_json_value(a.imap);
    v["smtp"] = to_json_value(a.smtp);
    v["sizeLimitBytes"] = json::value(a.size_limit_bytes);
    v["createdAt"] = a.created_at;
    return v;
}

} // namespace mail_store::accounts

namespace mail_store {

using accounts::Account;

// The result type has no room for "no such row", so found turns a missing account into an error
// that carries the word given here.
Result<Account> Store::get_account(std::string_view id) const {
    auto c = conn();
    return detail::found(c->query_row(accounts::GET_ACCOUNT, accounts::read_account, id), "account");
}

Result<std::vector<Account>> Store::list_accounts() const {
    auto c = conn();
    return c->query_rows(detail::cached(accounts::LIST_ACCOUNTS), accounts::read_account);
}

// The id is made here and returned inside the Account; the caller has no say in it. The numbers
// are converted before the connection is taken, so a value that doesn't fit ends the call with
// nothing written.
Result<Account> Store::insert_account(const accounts::NewAccount& account) {
    auto id = ids::new_id();
    if (!id) return std::unexpected(id.error());
    // Stays empty when the account has no limit, and is then bound as NULL, which into_account
    // reads back as no limit.
    std::optional<std::int64_t> size_limit;
    if (account.size_limit_bytes) {
        auto v = detail::to_i64(*account.size_limit_bytes, "size limit");
        if (!v) return std::unexpected(v.error());
        size_limit = *v;
    }
    auto created_at = detail::to_i64(account.created_at, "created_at");
    if (!created_at) return std::unexpected(created_at.error());
    {
        // The inner block ends this hold before get_account below takes its own.
        auto c = conn();
        auto r = c->execute(accounts::INSERT_ACCOUNT, *id, account.email, account.display_name,
                            accounts::auth_kind_name(account.auth), account.color, account.imap.host,
                            account.imap.port, accounts::security_name(account.imap.security),
                            account.smtp.host, account.smtp.port,
                            accounts::security_name(account.smtp.security), size_limit, *created_at);
        if (!r) return std::unexpected(r.error());
    }
    // A separate hold of the lock: another thread may remove the account in between.
    return get_account(*id);
}

// The id is bound as ?1 and the new name as ?2, matching RENAME_ACCOUNT. The outcome goes through
// changed_a_row, so the row count matters here and not just whether the statement ran.
Result<void> Store::update_account_display_name(std::string_view id, std::string_view display_name) {
    auto c = conn();
    return detail::changed_a_row(c->execute(accounts::RENAME_ACCOUNT, id, display_name), "account");
}

Result<void> Store::delete_account(std::string_view id) {
    auto c = conn();
    return detail::changed_a_row(c->execute(accounts::DELETE_ACCOUNT, id), "account");
}

} // namespace mail_store

// The IMAP client: ImapConnection, one logged-in IMAP4rev1 session over TLS, with the folder,
// fetch, change, search and IDLE operations; the records made of the server's answers (RemoteFolder,
// RemoteMessage, Flags); and the time limits and UID-set helpers every IMAP step uses. Built on the
// wire protocol of imap_protocol.hpp and the connections, TLS and time limits of mail_sync::net.
//
// Every operation is an Asio coroutine. A connection has one owner and carries one command at a
// time; its operations must run on one strand (or a one-thread io_context), as the time limits race
// each step against a timer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "mail_core/message.hpp"
#include "mail_sync/config.hpp"
#include "mail_sync/error.hpp"
#include "mail_sync/imap_protocol.hpp"
#include "mail_sync/net.hpp"
#include "mail_sync/wire.hpp"

namespace mail_sync::imap {

namespace detail {
class Session;
struct Testing;
} // namespace detail

template <class T>
using Result = std::expected<T, error::SyncError>;

// One untagged FETCH record as the server sent it.
using Fetched = protocol::FetchItem;
// What the caller of fetch_each does with one answer (its set's index and records); false stops it.
using OnAnswer = std::function<bool(std::size_t, std::vector<Fetched>&)>;

// Each IMAP step, and the silence after which IDLE ends.
inline constexpr std::chrono::seconds STEP_LIMIT{45};
inline constexpr std::chrono::seconds IDLE_SILENCE{240};
// All responses of one command together (a FETCH answer is collected whole): a hostile server that
// streams without end is cut off here instead of filling memory.
inline constexpr std::size_t MAX_ANSWER = 256 * 1024 * 1024;

// What a connection is allowed. The defaults are the product's; tests shorten them.
struct Limits {
    net::TimeLimits time;
    wire::Limits wire;
    std::size_t max_answer = MAX_ANSWER;
};

// 45 s plus one second for every whole 65,536 bytes of `size`.
std::chrono::seconds transfer_timeout(std::uint64_t size);

// Runs one IMAP step under STEP_LIMIT (or `limit`): the step's own result, or SyncError::Timeout
// with `host` when it is late, in which case the step is given up and its connection closed.
template <class T>
asio::awaitable<Result<T>> within_for(std::string host, net::Duration limit,
                                      asio::awaitable<Result<T>> step) {
    return net::within<T>(std::move(host), limit, std::move(step));
}
template <class T>
asio::awaitable<Result<T>> within(std::string host, asio::awaitable<Result<T>> step) {
    return within_for<T>(std::move(host), STEP_LIMIT, std::move(step));
}

// TCP keep-alive: the first probe after 60 s of silence, then every 10 s. Failures are ignored.
void keep_alive(asio::ip::tcp::socket& socket);

// The five system flags this client keeps.
struct Flags {
    bool seen = false;
    bool flagged = false;
    bool answered = false;
    bool draft = false;
    bool deleted = false;

    // From the item's FLAGS, names compared exactly; all false when the item has none.
    static Flags from_fetch(const Fetched& item);
    bool operator==(const Flags&) const = default;
};

struct RemoteFolder {
    std::string name; // as listed; modified UTF-7 stays encoded
    std::vector<std::string> attributes;
    std::optional<std::string> delimiter;
    bool selectable = true;
    bool operator==(const RemoteFolder&) const = default;
};

struct RemoteMessage {
    mail_core::message::MessageSummary summary;
    std::uint32_t uid = 0;
    std::uint32_t size = 0;
    Flags flags;
    // The summary is unreadable_summary's: the item had no header section, or one that can't be read.
    bool placeholder = false;
    bool operator==(const RemoteMessage&) const = default;
};

// What a SELECT reported.
struct Selected {
    std::uint32_t uidvalidity = 0;
    std::optional<std::uint32_t> uid_next;
    std::uint32_t exists = 0;
    // HIGHESTMODSEQ, when the folder was selected with its changes asked for and the server keeps
    // mod-sequences for it (none after NOMODSEQ).
    std::optional<std::uint64_t> highest_modseq;
    bool operator==(const Selected&) const = default;
};

// The flags store_flags sets or clears.
enum class StoredFlag { seen, flagged, answered };

// The UID set of `uids` (sorted, without repeats, consecutive runs as first:last); none when empty.
std::optional<std::string> uid_set(std::vector<std::uint32_t> uids);
// "7" or "3:5".
std::string range(std::uint32_t first, std::uint32_t last);
// A LIST attribute in its usual spelling when it is one of the eleven known ones ("\Noselect",
// "\Sent", ...), whatever the server's letter case; any other attribute unchanged.
std::string name_attribute(std::string_view attribute);
// The placeholder for a message whose headers could not be read.
mail_core::message::MessageSummary unreadable_summary(std::optional<std::int64_t> date);
// The items with a UID, in order, as RemoteMessage (summary from the header section, or the
// placeholder; the date rule between the Date header and INTERNALDATE).
std::vector<RemoteMessage> collect_remote_messages(const std::vector<Fetched>& items);
// The (UID, flags) of the items with a UID, in order.
std::vector<std::pair<std::uint32_t, Flags>> collect_fetched_flags(const std::vector<Fetched>& items);
// `text` as an IMAP quoted string; SyncError::Invalid for a text with CR or LF.
Result<std::string> quote_search(std::string_view text);
// A Message-ID without the white space and angle brackets around it, as the message reader keeps it:
// " <a@b> " and "a@b" are the same message. Empty for a blank one.
std::string_view bare_message_id(std::string_view id);

// The SASL XOAUTH2 exchange: the first continuation request is answered with the initial client
// response, every later one (an error challenge) with an empty response after one line on stderr.
class XOAuth2 {
public:
    XOAuth2(std::string username, std::string access_token);
    // The answer (raw bytes, before base64) to one decoded challenge.
    std::string respond(std::string_view challenge);

private:
    std::string username_;
    std::string access_token_;
    bool answered_ = false;
};

class ImapConnection {
public:
    // Checks the settings, connects (TLS from the first byte, or STARTTLS), logs in (LOGIN, or
    // AUTHENTICATE XOAUTH2 for an access token) and reads the capabilities; each step within 45 s.
    static asio::awaitable<Result<ImapConnection>> connect(config::ServerConfig server,
                                                           config::Credentials login);
    // The same with other limits (tests).
    static asio::awaitable<Result<ImapConnection>> connect(config::ServerConfig server,
                                                           config::Credentials login, Limits limits);
    // Sends LOGOUT (within 45 s) and closes the connection, whatever the server does.
    static asio::awaitable<void> logout(ImapConnection connection);

    ImapConnection(ImapConnection&&) noexcept;
    ImapConnection& operator=(ImapConnection&&) noexcept;
    ~ImapConnection();

    // True when a capability text of the server (upper-cased) contains `capability`, case-sensitively.
    bool has(std::string_view capability) const;
    bool supports_idle() const { return has("IDLE"); }
    bool supports_condstore() const { return has("CONDSTORE"); }
    const std::string& host() const { return host_; }
    const std::optional<std::string>& selected() const { return selected_; }
    // The UIDVALIDITY the selected folder was selected with; none while no folder is selected.
    std::optional<std::uint32_t> selected_uidvalidity() const {
        return selected_ ? selected_uidvalidity_ : std::nullopt;
    }
    // How many changes the server reported in passing since the selected folder's SELECT: an EXISTS
    // with another count, an EXPUNGE, and a FETCH that answers nothing we asked (another UID, no UID,
    // or FLAGS we did not ask for). What a later IDLE will not report again; a SELECT starts from 0.
    std::uint32_t reported_changes() const { return reported_; }

    // SELECT; fails when the answer holds no UIDVALIDITY (the folder counts as selected then). With
    // `changes` and a server that offers CONDSTORE, "SELECT folder (CONDSTORE)": the answer then
    // carries HIGHESTMODSEQ, and for the rest of the connection FETCH answers carry MODSEQ and FETCH
    // takes CHANGEDSINCE.
    asio::awaitable<Result<Selected>> select(std::string folder, bool changes = false);
    // SELECT unless `folder` is the selected folder (byte for byte).
    asio::awaitable<Result<void>> ensure_selected(std::string folder);
    // LIST "" *, in the server's order.
    asio::awaitable<Result<std::vector<RemoteFolder>>> list_folders();
    // UID FETCH `set` `items` in `folder`, collected whole within 45 s (or `limit`).
    asio::awaitable<Result<std::vector<Fetched>>> fetch(std::string folder, std::string set,
                                                        std::string items);
    asio::awaitable<Result<std::vector<Fetched>>> fetch_within(std::string folder, std::string set,
                                                               std::string items, net::Duration limit);
    // UID FETCH `items` of each of `sets` in `folder`, in order, each answer collected whole within
    // 45 s and handed to `on_answer` with its set's index before the next is read. The command for
    // the next set is sent before the answer to the one before is read, so the server prepares it
    // while the caller handles that answer. A record that comes early, with a UID of the next set
    // only, goes with the next answer. `on_answer` returning false stops it (with success: the caller
    // knows why), and a failed command ends it with its error; either way the command still on its
    // way is read to its end first, so the connection stays usable.
    asio::awaitable<Result<void>> fetch_each(std::string folder, std::vector<std::string> sets,
                                             std::string items, const OnAnswer& on_answer);
    // The whole message `uid` (BODY.PEEK[]) within transfer_timeout(size).
    asio::awaitable<Result<std::vector<Fetched>>> fetch_raw(std::string folder, std::uint32_t uid,
                                                            std::uint64_t size);
    // UID SEARCH ALL: every UID of the folder, ascending, without repeats.
    asio::awaitable<Result<std::vector<std::uint32_t>>> all_uids(std::string folder);
    // UID SEARCH UNDELETED: the same without the messages marked \Deleted.
    asio::awaitable<Result<std::vector<std::uint32_t>>> undeleted_uids(std::string folder);
    // UID STORE +FLAGS.SILENT or -FLAGS.SILENT of one flag; nothing is sent for no UIDs.
    asio::awaitable<Result<void>> store_flags(std::string folder, std::vector<std::uint32_t> uids,
                                              StoredFlag flag, bool value);

    // APPEND of `bytes` with the flag list `flags` ("(\Seen)"), within transfer_timeout of the size;
    // afterwards no folder counts as selected.
    asio::awaitable<Result<void>> append(std::string folder, std::string bytes, std::string flags);
    // UID SEARCH HEADER Message-ID: the matching UIDs, ascending. The server matches any part of the
    // field, so "a@b" also finds "<xa@b.org>".
    asio::awaitable<Result<std::vector<std::uint32_t>>> uids_with_message_id(std::string folder,
                                                                             std::string message_id);
    // The UIDs, ascending, of the messages in `folder` whose own Message-ID is `message_id` (compared
    // as bare_message_id gives them): the search above, then the headers of its candidates, when there
    // are any. A blank Message-ID, which would match every message, is SyncError::Invalid and nothing
    // is sent.
    asio::awaitable<Result<std::vector<std::uint32_t>>> uids_with_exact_message_id(std::string folder,
                                                                                   std::string message_id);
    // UID MOVE, or UID COPY + UID STORE \Deleted + expunge_uids without MOVE; nothing for no UIDs.
    asio::awaitable<Result<void>> move_messages(std::string from, std::vector<std::uint32_t> uids,
                                                std::string to);
    // UID STORE \Deleted + expunge_uids; nothing for no UIDs.
    asio::awaitable<Result<void>> delete_forever(std::string folder, std::vector<std::uint32_t> uids);
    // UID EXPUNGE `set` with UIDPLUS. Else EXPUNGE, which removes every \Deleted message, and so only
    // when UID SEARCH DELETED in the selected folder finds none outside `set`; otherwise nothing is
    // expunged and the flags stay for a later expunge.
    asio::awaitable<Result<void>> expunge_uids(std::string set);
    asio::awaitable<Result<void>> create_folder(std::string name);
    asio::awaitable<Result<void>> rename_folder(std::string from, std::string to);
    asio::awaitable<Result<void>> delete_folder(std::string name);

    // Selects `folder` and waits in IDLE until the server reports something, 240 s pass in silence,
    // or the server's stream ends; then DONE, and the connection comes back. On failure the
    // connection is gone. Dropping the wait closes the connection without another word to the server.
    static asio::awaitable<Result<ImapConnection>> idle(ImapConnection connection, std::string folder);

    friend std::ostream& operator<<(std::ostream& out, const ImapConnection& c);

private:
    friend struct detail::Testing;

    ImapConnection(std::unique_ptr<detail::Session> session, std::string host,
                   std::set<std::string> capabilities, Limits limits);

    // One command whose untagged answers are not used; `args` must outlive it.
    asio::awaitable<Result<void>> simple(std::string_view name, const std::vector<protocol::Arg>& args,
                                         net::Duration limit);
    asio::awaitable<Result<void>> store(std::string set, std::string change);
    // UID SEARCH `keys` in `folder`: the matching UIDs, ascending, without repeats. The views in `keys`
    // must outlive it.
    asio::awaitable<Result<std::vector<std::uint32_t>>> uid_search(std::string folder,
                                                                   std::vector<protocol::Arg> keys);
    // Counts `r` into reported_changes when it is news; a FETCH that `answers` one of ours is not.
    void note(const protocol::Response& r, bool answers = false);

    std::unique_ptr<detail::Session> session_;
    std::string host_;
    std::optional<std::string> selected_;
    std::optional<std::uint32_t> selected_uidvalidity_;
    std::uint32_t exists_ = 0;   // the message count of the selected folder, as last reported
    std::uint32_t reported_ = 0; // see reported_changes
    std::set<std::string> capabilities_;
    Limits limits_;
};

} // namespace mail_sync::imap

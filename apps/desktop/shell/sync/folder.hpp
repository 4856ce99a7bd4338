// One folder's synchronisation over the session's connection: a new UIDVALIDITY, new headers (and the
// recent ones missing locally), vanished messages, changed flags, and the early download of recent
// message sources. Of a server that counts its changes (CONDSTORE), a folder whose HIGHESTMODSEQ has
// not moved since the last complete run is asked for nothing more, and otherwise only the flags that
// changed since are.
#pragma once

#include <cstdint>
#include <expected>

#include <asio/awaitable.hpp>

#include "error/app_error.hpp"
#include "mail_store/accounts.hpp"
#include "mail_store/folders.hpp"
#include "mail_sync/imap.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::sync {

// Headers per UID FETCH, flags per UID FETCH, and the size above which no source is fetched early.
inline constexpr std::size_t HEADER_CHUNK = 100;
inline constexpr std::size_t FLAG_CHUNK = 500;
inline constexpr std::uint64_t PREFETCH_LARGEST = 2 * 1024 * 1024;
inline constexpr std::uint32_t PREFETCH_INBOX = 200;
inline constexpr std::uint32_t PREFETCH_OTHER = 40;
// Sources per UID FETCH of the early download. Beyond its first message a batch holds no more than
// PREFETCH_LARGEST in all (by the sizes the server gave), so one batch in memory is never more than
// the largest single source.
inline constexpr std::size_t PREFETCH_BATCH = 20;

// New-mail counts add without wrapping.
inline std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) {
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

struct FolderOutcome {
    bool changed = false;
    // New unseen messages of an Inbox (never on its first synchronisation); saturating.
    std::uint32_t new_mail = 0;
    bool operator==(const FolderOutcome&) const = default;
};

// A folder the server refuses to SELECT is skipped with one line on standard error (no error).
// Messages marked \Deleted on the server count as gone: they are neither downloaded nor kept.
asio::awaitable<std::expected<FolderOutcome, AppError>>
sync_folder(state::AppState& state, const mail_store::accounts::Account& account,
            mail_sync::imap::ImapConnection& connection, const mail_store::folders::Folder& folder);
// The same, with `done` holding what the run changed so far also when a later step fails: mail stored
// before the failure is counted there, and only there (its highest UID is stored with it).
asio::awaitable<std::expected<FolderOutcome, AppError>>
sync_folder(state::AppState& state, const mail_store::accounts::Account& account,
            mail_sync::imap::ImapConnection& connection, const mail_store::folders::Folder& folder,
            FolderOutcome& done);

// Downloads and stores the newest sources the folder lacks (200 for an Inbox, 40 elsewhere, none
// above 2 MiB), several to a command; whether one was stored. A message the server refuses to send is
// skipped with one line on standard error; it can still be fetched when it is opened. A batch the
// server refuses is asked for again one message at a time, so that only the refused ones are skipped.
asio::awaitable<std::expected<bool, AppError>> prefetch_bodies(state::AppState& state,
                                                               mail_sync::imap::ImapConnection& connection,
                                                               const mail_store::folders::Folder& folder);

} // namespace tovik_mail_desktop_lib::sync

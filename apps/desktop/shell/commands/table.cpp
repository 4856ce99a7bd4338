// The command table: the 66 commands of the interface, each bound to its handler with its argument
// keys and whether it runs inline or as a task. A list only: the logic lives in the modules.
#include <array>

#include "accounts/add.hpp"
#include "accounts/manage.hpp"
#include "accounts/sign_in.hpp"
#include "accounts/suggest.hpp"
#include "attachments/attachments.hpp"
#include "calendar/calendar.hpp"
#include "calendar/commands.hpp"
#include "calendar/event_reads.hpp"
#include "commands/dispatch.hpp"
#include "contacts/commands.hpp"
#include "contacts/sync.hpp"
#include "folders/commands.hpp"
#include "invitations/answer.hpp"
#include "invitations/replies.hpp"
#include "mail/changes.hpp"
#include "mail/message_view.hpp"
#include "mail/reading.hpp"
#include "mailto/mailto.hpp"
#include "message_tools/message_tools.hpp"
#include "out_of_office/out_of_office.hpp"
#include "outbox/commands.hpp"
#include "outbox/draft_copies.hpp"
#include "outbox/draft_edit.hpp"
#include "outbox/draft_server.hpp"
#include "outbox/queue.hpp"
#include "settings/settings.hpp"
#include "signatures/commands.hpp"
#include "signatures/picture.hpp"
#include "updates/check.hpp"
#include "updates/install.hpp"

namespace tovik_mail_desktop_lib::commands {

namespace {

// Builds the command list at compile time and lends it out through table() as a read-only view. A
// row ties the name a request carries to a handler, to the keys its arguments are read from and to
// how it runs. Prefetch::run asks the dispatcher for a command by name, but first looks through
// this view to learn whether that command is inline. Nothing here changes at run time, so pool
// threads can read the list without a lock. These two short names only keep the rows below
// readable.
constexpr Runs in_line = Runs::in_line;
// The choice between the two matters outside this list too. Prefetch::run collects an inline
// command's answer in a local variable, which works because that answer arrives before dispatch
// returns. It therefore skips a command marked as spawned: changing list_accounts or list_messages
// to spawned would leave their early asks without an answer, and the page's own requests would run
// as usual.
constexpr Runs spawned = Runs::spawned;

// The keys stand in the order of the handler's parameters, without the app handle and the state:
// save_contact takes an AppHandle, a StatePtr and a ContactInput, so its row has the single key
// "contact". C++ can't see parameter names, so the compiler won't notice two swapped keys whose
// parameters share a type. The keys are also what the page sends: first_screen() asks for
// list_messages with "query" and "threads", so a key renamed here must be renamed there and in the
// interface. The element type and the length are deduced from the rows, so every command<> call
// must give the same type.
constexpr std::array TABLE{
    // accounts
    command<&accounts::list_accounts>("list_accounts", in_line),
    command<&accounts::add_account>("add_account", spawned, "input"),
    command<&accounts::add_oauth_account>("add_oauth_account", spawned, "input"),
    command<&accounts::update_account>("update_account", spawned, "id", "patch"),
    command<&accounts::remove_account>("remove_account", in_line, "id"),
    command<&accounts::suggest_servers>("suggest_servers", spawned, "email"),
    // folders and the mailbox
    command<&mail::list_folders>("list_folders", in_line, "accountId"),
    command<&folders::create_folder>("create_folder", spawned, "accountId", "name", "parentId"),
    command<&folders::rename_folder>("rename_folder", spawned, "folderId", "name"),
    command<&folders::delete_folder>("delete_folder", spawned, "folderId"),
    command<&mail::list_messages>("list_messages", in_line, "query", "threads"),
    command<&mail::get_thread>("get_thread", in_line, "id"),
    command<&mail::set_focus_rule>("set_focus_rule", in_line, "sender", "focus", "wholeDomain"),
    command<&mail::preview_body>("preview_body", in_line, "body"),
    command<&mail::get_message>("get_message", spawned, "id", "allowRemote"),
    command<&mail::set_flags>("set_flags", in_line, "ids", "seen", "flagged"),
    command<&mail::move_messages>("move_messages", in_line, "ids", "target"),
    command<&mail::suggest_recipients>("suggest_recipients", in_line, "query"),
    command<&mail::delete_forever>("delete_forever", in_line, "ids"),
    command<&mail::sync_now>("sync_now", in_line, "accountId"),
    command<&mail::open_external>("open_external", in_line, "url"),
    // launch links
    command<&mailto::take_mailto>("take_mailto", in_line),
    command<&mailto::parse_mailto>("parse_mailto", in_line, "url"),
    // attachments and message tools
    command<&attachments::save_attachment>("save_attachment", spawned, "messageId", "index"),
    command<&attachments::pick_attachments>("pick_attachments", spawned),
    command<&attachments::preview_attachment>("preview_attachment", spawned, "messageId", "index"),
    command<&attachments::open_attachment>("open_attachment", spawned, "messageId", "index"),
    command<&message_tools::save_message>("save_message", spawned, "messageId"),
    command<&message_tools::message_source>("message_source", spawned, "messageId"),
    command<&message_tools::print_html>("print_html", spawned, "html", "title"),
    // composing and the outbox
    command<&outbox::check_draft>("check_draft", spawned, "draft"),
    command<&outbox::send_message>("send_message", spawned, "draft"),
    command<&outbox::save_draft>("save_draft", spawned, "draft"),
    command<&outbox::attachments_for_draft>("attachments_for_draft", spawned, "messageId"),
    command<&outbox::list_outbox>("list_outbox", in_line),
    command<&outbox::outbox_send_now>("outbox_send_now", in_line, "id"),
    command<&outbox::outbox_cancel>("outbox_cancel", in_line, "id"),
    command<&outbox::outbox_edit>("outbox_edit", spawned, "id"),
    // settings
    command<&settings::get_settings>("get_settings", in_line),
    command<&settings::set_settings>("set_settings", in_line, "settings"),
    // contacts
    command<&contacts::list_contacts>("list_contacts", in_line, "query"),
    command<&contacts::get_contact>("get_contact", in_line, "id"),
    command<&contacts::save_contact>("save_contact", in_line, "contact"),
    command<&contacts::delete_contact>("delete_contact", in_line, "id"),
    command<&contacts::sync_contacts>("sync_contacts", spawned),
    // calendar and invitations
    command<&calendar::list_calendars>("list_calendars", in_line),
    command<&calendar::list_events>("list_events", in_line, "from", "to"),
    command<&calendar::get_event>("get_event", in_line, "id"),
    command<&calendar::save_event>("save_event", spawned, "event"),
    command<&calendar::delete_event>("delete_event", spawned, "id", "occurrence"),
    command<&calendar::sync_calendars>("sync_calendars", spawned),
    command<&invitations::answer_invitation>("answer_invitation", spawned, "id", "answer", "notify"),
    command<&invitations::remove_cancelled_event>("remove_cancelled_event", spawned, "id"),
    command<&invitations::apply_invitation_reply>("apply_invitation_reply", spawned, "id"),
    // automatic replies
    command<&out_of_office::get_out_of_office>("get_out_of_office", spawned, "accountId"),
    command<&out_of_office::set_out_of_office>("set_out_of_office", spawned, "accountId", "settings"),
    // signatures
    command<&signatures::get_signature>("get_signature", in_line, "accountId", "reply"),
    command<&signatures::list_signatures>("list_signatures", in_line, "accountId"),
    command<&signatures::save_signature>("save_signature", in_line, "accountId", "id", "name", "html"),
    command<&signatures::delete_signature>("delete_signature", in_line, "accountId", "id"),
    command<&signatures::set_signature_defaults>("set_signature_defaults", in_line, "accountId", "defaultNew",
                                                 "defaultReply"),
    command<&signatures::set_signature_image>("set_signature_image", spawned, "accountId", "id"),
    command<&signatures::set_signature_image_width>("set_signature_image_width", in_line, "accountId", "id",
                                                    "width"),
    command<&signatures::remove_signature_image>("remove_signature_image", in_line, "accountId", "id"),
    // updates
    command<&updates::check_for_update>("check_for_update", spawned),
    command<&updates::install_update>("install_update", spawned),
};

// The array takes its length from its rows, so a row lost in an edit would otherwise still
// compile. Adding or removing a command means changing this number as well. It counts rows, not
// distinct names: a name listed twice while another is missing still makes 66, and a search by
// name such as runs_inline stops at the first match.
static_assert(TABLE.size() == 66);

} // namespace

// The span points into TABLE, which lives as long as the program, so callers may keep it or the
// rows they find in it. Rows come in the order written above, which is by subject and not sorted,
// so a lookup has to walk them one by one.
std::span<const Command> table() {
    return TABLE;
}

} // namespace tovik_mail_desktop_lib::commands

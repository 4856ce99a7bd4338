#include "shell/run.hpp"

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "accounts/sign_in.hpp"
#include "app.hpp"
#include "attachments/attachments.hpp"
#include "calendar/calendar.hpp"
#include "commands/prefetch.hpp"
#include "contacts/sync.hpp"
#include "dialogs/main_thread.hpp"
#include "dialogs/native.hpp"
#include "mail/reading.hpp"
#include "mail_store/store.hpp"
#include "mail_sync/secrets.hpp"
#include "mailto/mailto.hpp"
#include "outbox/sender.hpp"
#include "reminders/reminders.hpp"
#include "settings/start_at_login.hpp"
#include "shell/bridge.hpp"
#include "shell/opener.hpp"
#ifdef TOVIK_SHELL_TEST_BUILD
#include "shell/test_hooks.hpp"
#endif
#include "shell/tray.hpp"
#include "shell/window.hpp"
#include "state/app_state.hpp"
#include "state/idle.hpp"
#include "state/profile.hpp"
#include "state/runtime.hpp"
#include "sync/supervisor.hpp"

namespace tovik_mail_desktop_lib {

namespace {

namespace fs = std::filesystem;

// How long the program's end may wait for background work before leaving it behind.
constexpr std::chrono::seconds QUIT_GRACE{5};

// The background tasks leave the first screen the processor: they start this long after the page has
// taken its first answers, or this long after set-up at the latest (a page that asked for something
// else, a window that stays hidden).
constexpr guint AFTER_FIRST_SCREEN_MS = 1000;
constexpr guint FIRST_SCREEN_AT_MOST_MS = 5000;

// Everything the running program owns; lives for the whole of `run`.
struct Program {
    state::Runtime runtime;
    std::shared_ptr<Bridge> bridge = std::make_shared<Bridge>();
    std::shared_ptr<App> app;
    std::shared_ptr<dialogs::MainThread> main_thread = std::make_shared<dialogs::MainThread>();
    tray::Tray tray;
    bool set_up = false;
    bool background_started = false; // main thread only
};

std::vector<std::string> arguments_of(GApplicationCommandLine* line) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    return args;
}

bool has_argument(std::span<const std::string> args, std::string_view word) {
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == word) return true;
    return false;
}

// The mail synchronisation of every stored account, then the contacts, calendar and reminders tasks,
// then the outbox sender; once. The accounts are listed again: one may have been added (its task runs
// already) or removed since set-up.
void start_background(Program& program) {
    if (program.background_started) return;
    program.background_started = true;
    auto shared = program.app->state();
    if (!shared) return;
    if (auto accounts = shared->store->list_accounts(); !accounts) {
        fmt::print(stderr, "mail sync: {}\n", accounts.error().message());
    } else {
        for (const auto& account : *accounts)
            if (!state::lock(shared->engines)->contains(account.id))
                sync::start(program.app, shared, account.id);
    }
    contacts::start(program.app, shared);
    calendar::start(program.app, shared);
    reminders::start(program.app, shared);
    state::spawn(program.runtime.executor(), outbox::run(program.app, shared));
}

gboolean start_background_now(gpointer data) {
    start_background(*static_cast<Program*>(data));
    return G_SOURCE_REMOVE;
}

std::expected<void, std::string> setup(GtkApplication* application, Program& program,
                                       std::span<const std::string> args) {
#ifdef TOVIK_SHELL_TEST_BUILD
    test_hooks::apply(args);
#endif
    const WindowOptions options{.hidden = tray::start_hidden(args),
                                .automation = has_argument(args, "--automation"),
                                .release_rendering = has_argument(args, "--release-rendering")};
    auto window = create_window(application, *program.bridge, program.app, options);
    if (!window) return std::unexpected(window.error());
    tray::on_window_event(*window, program.tray);

    const fs::path config_dir = fs::path(g_get_user_config_dir()) / APP_ID;
    const fs::path data_dir = fs::path(g_get_user_data_dir()) / APP_ID;
    // The mail is the user's alone, also where homes are readable by every local user.
    if (auto r = state::make_private_dir(config_dir); !r) return r;
    if (auto r = state::make_private_dir(data_dir); !r) return r;
    // Copies of attachments opened with another program live only until the next start.
    attachments::clear_opened(data_dir);

    const fs::path db = config_dir / "mail.db";
    if (auto r = state::make_private_database(db); !r) return r;
    auto store = mail_store::Store::open(db);
    if (!store) return std::unexpected(store.error().message());
    auto recovered = store->recover_outbox_after_restart(state::now());
    if (!recovered) return std::unexpected(recovered.error().message());
    if (*recovered > 0)
        fmt::print(stderr,
                   "{} message(s) were mid-send when the app stopped; checking Sent before retrying\n",
                   *recovered);

    auto secrets = std::make_shared<mail_sync::secrets::KeyringStore>();
    auto shared = state::AppState::create(std::move(*store), secrets, data_dir, program.runtime.executor());
    program.app->manage(shared);
    // The first screen's reads start now, beside WebKit's start, and before any background task can
    // write; the page is given them when it asks.
    auto prefetch =
        std::make_shared<commands::Prefetch>([store = shared->store] { return store->change_count(); });
    program.bridge->use_prefetch(prefetch);
    prefetch->start(program.runtime.blocking_executor(), program.app, commands::first_screen());

    tray::build(program.tray);
    // A store that cannot list its accounts ends the start here, before any background task.
    if (auto accounts = shared->store->list_accounts(); !accounts)
        return std::unexpected(accounts.error().message());
    // Both timers run on the main thread, which `program` outlives.
    prefetch->when_taken(
        [&program] { g_timeout_add(AFTER_FIRST_SCREEN_MS, start_background_now, &program); });
    g_timeout_add(FIRST_SCREEN_AT_MOST_MS, start_background_now, &program);
    // Opening the store and the first screen's reads leave freed memory behind.
    shared->idle.settled();
    return {};
}

int on_command_line(GApplication* gapp, GApplicationCommandLine* line, gpointer data) {
    auto& program = *static_cast<Program*>(data);
    auto* application = GTK_APPLICATION(gapp);
    const auto args = arguments_of(line);
    if (program.set_up) {
#ifdef TOVIK_SHELL_TEST_BUILD
        if (auto label = test_hooks::tray_item(args))
            return test_hooks::activate_tray_item(program.tray, *label) ? 0 : 1;
#endif
        // A later launch: show the window and pass on its mailto: link.
        mailto::hand_over(
            args, [application] { tray::show(application); }, *program.bridge);
        return 0;
    }
    program.set_up = true;
    program.tray.application = application;
    program.tray.app = program.app;
    if (auto r = setup(application, program, args); !r) {
        fmt::print(stderr, "Tovik Mail could not start: {}\n", r.error());
        g_application_quit(gapp);
        return 1;
    }
    return 0;
}

} // namespace

int run(int argc, char** argv) {
    // Before any thread starts: both change what the process does as a whole.
    state::use_few_heap_arenas();
    const std::vector<std::string> launch(argv, argv + argc);
    prepare_drawing({.automation = has_argument(launch, "--automation"),
                     .release_rendering = has_argument(launch, "--release-rendering")});
    mailto::remember_launch_link();
    Program program;
    program.app = std::make_shared<App>(
        program.runtime, program.bridge,
        std::make_shared<settings::XdgAutostart>(settings::XdgAutostart::for_this_user(APP_ID)));
    accounts::use_opener(main_thread_opener(program.main_thread));
    mail::use_link_opener(open_with_default); // open_external runs inline, on the main thread
    dialogs::use_dialogs(std::make_shared<dialogs::NativeDialogs>(program.main_thread));
    attachments::use_file_opener(attachments::main_thread_file_opener(program.main_thread));
    GtkApplication* application = gtk_application_new(APP_ID, G_APPLICATION_HANDLES_COMMAND_LINE);
    program.app->set_window_presenter([application] { tray::show(application); });
    g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), &program);
    const int status = g_application_run(G_APPLICATION(application), argc, argv);
    // A start that had not yet begun its background tasks leaves no timer pointing at `program`.
    while (g_source_remove_by_user_data(&program)) {}
    // Quitting must end the process within seconds, whatever is still running in the background.
    state::end_process_after(QUIT_GRACE, status);
    // Commands still waiting for a dialog or the opener end now, before the runtime is joined.
    program.main_thread->close();
    g_object_unref(application);
    return status;
}

} // namespace tovik_mail_desktop_lib

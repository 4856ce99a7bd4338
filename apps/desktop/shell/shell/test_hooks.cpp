// The test build's hooks for the end-to-end tests (see test_hooks.hpp): the CA trust, the file
// dialogs answered from a folder, the tray item activated by a later launch, the record of opened
// links, and the bridge's test surface.
#include "shell/test_hooks.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "calendar/calendar.hpp"
#include "contacts/sync.hpp"
#include "dav_testing.hpp"
#include "dialogs/dialogs.hpp"
#include "out_of_office/out_of_office.hpp"
#include "shell/tray_menu.hpp"
#include "support.hpp"

namespace tovik_mail_desktop_lib::test_hooks {

namespace {

namespace fs = std::filesystem;

// An empty optional means its option was not given: prepare_web_context then does nothing and
// record_opened answers false.
std::optional<std::string> web_cert;      // set once by apply, before the window
std::optional<std::string> opened_record; // the same
bool bridge_surface = false;              // the same

// The script expects invoke, listen, deliver and a variable named intercept in the scope where it
// is placed. Inside the method, `intercept = answer` assigns that outer variable, because a
// shorthand method does not bind its own name. The property is not writable and its value is
// frozen, so page code cannot swap the functions.
constexpr std::string_view BRIDGE_SURFACE = R"JS(
  Object.defineProperty(window, '__TOVIK_TEST__', {
    value: Object.freeze({ invoke, listen, deliver, intercept(answer) { intercept = answer } }),
  })
)JS";

// The search starts at 1 to skip the program's name and stops before the last argument, so args[i
// + 1] always exists. An option standing last therefore counts as not given, and of duplicates the
// first wins. The next word is taken whatever it looks like, even if it is another option.
std::optional<std::string> value_of(std::span<const std::string> args, std::string_view option) {
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == option) return args[i + 1];
    return std::nullopt;
}

// A malformed port is reported on stderr and then treated like a missing one, so the hook stays
// off.
std::optional<std::uint16_t> port_of(std::span<const std::string> args, std::string_view option) {
    const auto text = value_of(args, option);
    if (!text) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be a number from 1 to 65535: "8443" passes, "80x" stops before its end,
    // and "70000" fits the unsigned but not the range, which is checked before the cast could cut
    // it down.
    if (ec != std::errc() || end != text->data() + text->size() || value == 0 || value > 65535) {
        fmt::print(stderr, "test build: {} wants a port, not \"{}\"\n", option, *text);
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

dialogs::Chosen chosen(const fs::path& path) {
    return {.uri = "file://" + path.string(), .path = path};
}

// Stands in for the desktop's dialogs: the test puts the files to choose in pick/ before it clicks.
class FolderDialogs final : public dialogs::FileDialogs {
public:
    explicit FolderDialogs(fs::path dir) : dir_(std::move(dir)) {}

    // Passes an error on, and turns an empty pick/ into a successful result without a choice,
    // which is how a cancelled dialog is told from a failed one.
    dialogs::Picked open_file(const std::vector<dialogs::Filter>& filters) override {
        auto all = open_files(filters);
        if (!all) return std::unexpected(all.error());
        if (all->empty()) return std::optional<dialogs::Chosen>{};
        return std::optional<dialogs::Chosen>{all->front()};
    }

    // The filters are ignored, and the folder is read afresh at each call, so a test can change
    // its contents between dialogs.
    dialogs::PickedMany open_files(const std::vector<dialogs::Filter>&) override {
        std::vector<dialogs::Chosen> files;
        std::error_code ec;
        // With the error code given, a missing folder yields an empty range instead of an
        // exception, and so no files.
        for (const auto& entry : fs::directory_iterator(dir_ / "pick", ec))
            if (entry.is_regular_file()) files.push_back(chosen(entry.path()));
        // Directory order is unspecified. All URIs share the folder's prefix, so this sorts by
        // name, byte by byte: "B.txt" comes before "a.txt".
        std::ranges::sort(files, {}, &dialogs::Chosen::uri);
        return files;
    }

    dialogs::Picked save_file(const std::string& suggested_name) override {
        std::error_code ec;
        fs::create_directories(dir_ / "saved", ec);
        // Only the last component of the suggestion is kept, so "a/b.pdf" becomes "b.pdf" and "a/"
        // leaves nothing, which is answered as no choice. The file itself is not created here.
        const fs::path name = fs::path(suggested_name).filename();
        if (ec || name.empty()) return std::optional<dialogs::Chosen>{};
        return std::optional<dialogs::Chosen>{chosen(dir_ / "saved" / name)};
    }

private:
    fs::path dir_;
};

} // namespace

void apply(std::span<const std::string> args) {
    if (auto ca = value_of(args, "--test-ca")) {
        // Lives for the whole process: the trust is in force while the object exists.
        static std::optional<mail_sync_testing::TrustTestCa> trust;
        trust.emplace(*ca);
    }
    web_cert = value_of(args, "--test-web-cert");
    opened_record = value_of(args, "--test-opened");
    bridge_surface = std::ranges::find(args, std::string_view("--test-bridge")) != args.end();
    if (auto dir = value_of(args, "--test-dialogs"))
        dialogs::use_dialogs(std::make_shared<FolderDialogs>(fs::path(*dir)));
    if (auto port = port_of(args, "--test-dav-port")) {
        // The calendar and the address book look for their server at https://<IMAP host>/ (an empty
        // host matches any).
        const auto to_loopback = [port = *port](mail_sync::dav::DavClient& client) {
            mail_sync_testing::connect_to(client, "", 443, port);
        };
        // The lambda holds the port by value, so both hooks can run after apply has returned.
        calendar::detail::set_client_hook(to_loopback);
        contacts::detail::set_client_hook(to_loopback);
    }
    if (auto port = port_of(args, "--test-sieve-port")) {
        // Only the port is changed; the other options keep their defaults.
        out_of_office::Options options;
        options.port = *port;
        out_of_office::detail::set_product_options(options);
    }
}

// The file is opened in append mode and closed for each link, so earlier lines stay and a test can
// read a link as soon as this returns.
bool record_opened(std::string_view link) {
    if (!opened_record) return false;
    std::FILE* file = std::fopen(opened_record->c_str(), "a");
    // Still true when the file cannot be opened: the link counts as dealt with and does not reach
    // the desktop during a test.
    if (file == nullptr) return true;
    fmt::print(file, "{}\n", link);
    std::fclose(file);
    return true;
}

std::string_view bridge_test_surface() {
    return bridge_surface ? BRIDGE_SURFACE : std::string_view();
}

void prepare_web_context(WebKitWebContext* context) {
    if (!web_cert) return;
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(web_cert->c_str(), &error);
    if (cert == nullptr) {
        // GLib sets the error whenever it returns null, so the message can be read here. The web
        // view then goes on without the exception for localhost.
        fmt::print(stderr, "test build: {}: {}\n", *web_cert, error->message);
        g_error_free(error);
        return;
    }
    webkit_web_context_allow_tls_certificate_for_host(context, cert, "localhost");
    // Drops this function's own reference; the context keeps what it needs.
    g_object_unref(cert);
}

// Reads the arguments directly and not what apply stored, so a launch can ask this without calling
// apply.
std::optional<std::string> tray_item(std::span<const std::string> args) {
    return value_of(args, "--test-tray");
}

bool activate_tray_item(const tray::Tray& tray, const std::string& label) {
    // The null check comes first, so a tray without a menu is reported as having no such item.
    const bool found = tray.menu != nullptr && tray.menu->activate(label);
    if (!found) fmt::print(stderr, "test build: no tray item \"{}\"\n", label);
    return found;
}

} // namespace tovik_mail_desktop_lib::test_hooks

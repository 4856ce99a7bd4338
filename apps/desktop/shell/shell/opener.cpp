// Links go to GTK's URI launcher (the desktop portal where there is one, GIO's default handler
// otherwise), never to a shell.
#include "shell/opener.hpp"

#include <gtk/gtk.h>

#include "shell/urls.hpp"

namespace tovik_mail_desktop_lib {

std::expected<void, std::string> open_with_default(std::string_view link) {
    const auto url = outside_link(link);
    if (!url) return std::unexpected(std::string("not a web or mail link"));
    GError* error = nullptr;
    if (gtk_show_uri_on_window(nullptr, url->text.c_str(), GDK_CURRENT_TIME, &error) == FALSE) {
        std::string text = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        return std::unexpected(std::move(text));
    }
    return {};
}

accounts::Opener main_thread_opener(std::shared_ptr<dialogs::MainThread> main) {
    return [main = std::move(main)](const std::string& link) -> std::expected<void, std::string> {
        using Opened = std::expected<void, std::string>;
        auto opened = main->call<Opened>(
            [link](std::function<void(Opened)> answer) { answer(open_with_default(link)); });
        if (!opened) return std::unexpected(opened.error());
        return *opened;
    };
}

} // namespace tovik_mail_desktop_lib

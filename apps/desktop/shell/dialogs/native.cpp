// GtkFileChooserNative on the main thread. The dialog is shown without a parent and answered through
// its "response" signal, so the main loop keeps running (and can end) while it is open.
#include "dialogs/native.hpp"

#include <cctype>

#include <gtk/gtk.h>

namespace tovik_mail_desktop_lib::dialogs {

namespace {

// What one dialog needs, filled on the worker thread and read on the main thread. The suggested
// name counts only when saving.
struct Request {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    bool multiple = false;
    std::vector<Filter> filters;
    std::string suggested_name;
};

using Answer = std::function<void(std::vector<Chosen>)>;

// GTK 3's patterns match letter case exactly; "*.[pP][nN][gG]" shows "LOGO.PNG" too.
std::string any_case_pattern(const std::string& extension) {
    // Built byte by byte: "mp3" gives "*.[mM][pP]3", since only letters get a bracket pair.
    std::string pattern = "*.";
    for (const char c : extension) {
        // The character functions are undefined for negative values, which a plain char can hold
        // for non-ASCII bytes.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u) != 0) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // A character with a meaning in patterns is replaced by one that matches any single
            // character, so it can't open a set or match a longer run.
            pattern += '?';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

std::vector<Chosen> chosen_of(GtkFileChooser* chooser) {
    std::vector<Chosen> out;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* f = files; f != nullptr; f = f->next) {
        auto* file = G_FILE(f->data);
        Chosen c;
        if (gchar* uri = g_file_get_uri(file)) {
            c.uri = uri;
            g_free(uri);
        }
        // Null for a file without a local path, such as some remote ones; the entry is then kept
        // with its URI alone.
        if (gchar* path = g_file_get_path(file)) {
            c.path = std::filesystem::path(path);
            g_free(path);
        }
        out.push_back(std::move(c));
    }
    // The list and the file references in it belong to the caller, so both are released here.
    g_slist_free_full(files, g_object_unref);
    return out;
}

// Every response but accept answers with an empty list, which the callers read as closed without a
// choice. The answer must run before the disconnect, which lets go of the data it refers to.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto& answer = *static_cast<Answer*>(data);
    std::vector<Chosen> chosen;
    if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_of(GTK_FILE_CHOOSER(dialog));
    answer(std::move(chosen));
    // Once only: the handler and its answer go, then the reference taken at creation (the signal
    // emission holds its own until it returns).
    g_signal_handlers_disconnect_by_data(dialog, data);
    g_object_unref(dialog);
}

// Returns as soon as the dialog is shown; the answer comes later from on_response. The reference
// made here is kept until then, because GTK doesn't own a native dialog as it does a top-level
// window.
void show(const Request& r, Answer answer) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, nullptr, r.action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, r.multiple ? TRUE : FALSE);
    for (const auto& filter : r.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(f, any_case_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, f); // takes the filter
    }
    if (r.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        // Makes the chooser ask before an existing file is picked as the target.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!r.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, r.suggested_name.c_str());
    }
    // The answer outlives this call, so it moves to the heap, and the closure's destroy function
    // deletes it once the handler is gone.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), new Answer(std::move(answer)),
        [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Blocks the calling worker until the answer arrives or the service closes. The request lives in
// the job, and show reads it only during its own call.
PickedMany pick(MainThread& main, Request request) {
    return main.call<std::vector<Chosen>>(
        [request = std::move(request)](Answer answer) { show(request, std::move(answer)); });
}

// Turns the list into a single choice: an error passes through, an empty list becomes a successful
// result with no value, and otherwise the first entry is taken.
Picked first_of(PickedMany many) {
    if (!many) return std::unexpected(many.error());
    if (many->empty()) return std::optional<Chosen>();
    return std::optional<Chosen>(std::move(many->front()));
}

} // namespace

Picked NativeDialogs::open_file(const std::vector<Filter>& filters) {
    return first_of(pick(*main_, {GTK_FILE_CHOOSER_ACTION_OPEN, false, filters, {}}));
}

PickedMany NativeDialogs::open_files(const std::vector<Filter>& filters) {
    return pick(*main_, {GTK_FILE_CHOOSER_ACTION_OPEN, true, filters, {}});
}

Picked NativeDialogs::save_file(const std::string& suggested_name) {
    return first_of(pick(*main_, {GTK_FILE_CHOOSER_ACTION_SAVE, false, {}, suggested_name}));
}

} // namespace tovik_mail_desktop_lib::dialogs

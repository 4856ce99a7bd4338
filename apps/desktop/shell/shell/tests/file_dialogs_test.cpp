// The native file dialogs under a virtual display, asked from a worker thread as a command asks them:
// the dialog is built on the main thread without a title or owner and with the caller's filters, and
// the worker gets the chosen files, or none when the dialog is cancelled. The test plays the user by
// answering GTK's own chooser dialog (no desktop portal runs here).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <unistd.h>

#include <gtk/gtk.h>

#include "dialogs/main_thread.hpp"
#include "dialogs/native.hpp"

namespace {

using namespace tovik_mail_desktop_lib::dialogs;
namespace fs = std::filesystem;

GtkWindow* open_chooser() {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_WINDOW(w->data);
    g_list_free(windows);
    return found;
}

class FileDialogs : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("GTK_USE_PORTAL", "0", 1);
        // Local files only: no GVfs daemons to wait for on the test's private bus.
        ::setenv("GIO_USE_VFS", "local", 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run under xvfb-run)";
    }
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tovik-dialogs-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        for (const char* name : {"logo.png", "PHOTO.JPG", "notes.txt"}) std::ofstream(dir / name) << "x";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the main loop until `ask_on_worker` has its answer, with `play` acting as the user.
    template <class T>
    T ask(std::function<T()> ask_on_worker, std::function<bool(GtkWindow*)> play) {
        auto worker = std::async(std::launch::async, std::move(ask_on_worker));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (worker.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "no answer in time";
                if (GtkWindow* left = open_chooser())
                    gtk_dialog_response(GTK_DIALOG(left), GTK_RESPONSE_CANCEL);
                main->close();
                break;
            }
            g_main_context_iteration(nullptr, FALSE);
            // Until the worker has its answer, each poll plays on the chooser on screen.
            if (GtkWindow* chooser = open_chooser()) play(chooser);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return worker.get();
    }

    std::shared_ptr<MainThread> main = std::make_shared<MainThread>();
    NativeDialogs dialogs{main};
    fs::path dir;
};

std::vector<std::string> filter_names(GtkWindow* chooser) {
    std::vector<std::string> names;
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
    for (GSList* f = filters; f != nullptr; f = f->next)
        names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
    g_slist_free(filters);
    return names;
}

std::size_t selected_count(GtkFileChooser* fc) {
    GSList* picked = gtk_file_chooser_get_filenames(fc);
    const auto count = g_slist_length(picked);
    g_slist_free_full(picked, g_free);
    return count;
}

// True once `fc` shows `dir`; until then asks it to.
bool in_folder(GtkFileChooser* fc, const fs::path& dir) {
    gchar* folder = gtk_file_chooser_get_current_folder(fc);
    const bool there = folder != nullptr && fs::path(folder) == dir;
    g_free(folder);
    if (!there) gtk_file_chooser_set_current_folder(fc, dir.c_str());
    return there;
}

// Selects `names` in `dir` and accepts once the chooser shows them as selected. The chooser loads a
// folder on its own time and may drop a selection asked for meanwhile, so it is asked again now and
// then (not at every poll: each request starts the chooser's own search afresh).
std::function<bool(GtkWindow*)> choose(const fs::path& dir, std::vector<std::string> names) {
    return [dir, names, polls = 0](GtkWindow* chooser) mutable {
        auto* fc = GTK_FILE_CHOOSER(chooser);
        if (!in_folder(fc, dir)) return false;
        if (selected_count(fc) != names.size()) {
            if (polls++ % 100 == 0)
                for (const auto& n : names) gtk_file_chooser_select_filename(fc, (dir / n).c_str());
            return false;
        }
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        return true;
    };
}

TEST_F(FileDialogs, OpenOneFileWithTheCallersFilterFromAWorker) {
    std::string title = "unset";
    bool owned = true;
    std::vector<std::string> filters;
    auto play = choose(dir, {"PHOTO.JPG"});
    auto picked = ask<Picked>(
        [this] {
            return dialogs.open_file({{"Pictures", {"png", "jpg", "jpeg", "gif"}}});
        },
        [&](GtkWindow* chooser) {
            title = gtk_window_get_title(chooser) != nullptr ? gtk_window_get_title(chooser) : "";
            owned = gtk_window_get_transient_for(chooser) != nullptr;
            filters = filter_names(chooser);
            return play(chooser);
        });
    ASSERT_TRUE(picked) << picked.error();
    ASSERT_TRUE(picked->has_value());
    EXPECT_EQ((*picked)->path, dir / "PHOTO.JPG");
    EXPECT_EQ((*picked)->uri.rfind("file:///", 0), 0U) << (*picked)->uri;
    EXPECT_EQ(title, "");
    EXPECT_FALSE(owned);
    EXPECT_EQ(filters, std::vector<std::string>{"Pictures"});
}

TEST_F(FileDialogs, CancelledOrClosedGivesNoChoice) {
    for (const auto response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT}) {
        auto picked = ask<Picked>([this] { return dialogs.open_file({}); },
                                  [response](GtkWindow* chooser) {
                                      gtk_dialog_response(GTK_DIALOG(chooser), response);
                                      return true;
                                  });
        ASSERT_TRUE(picked) << picked.error();
        EXPECT_FALSE(picked->has_value());
    }
    auto many = ask<PickedMany>([this] { return dialogs.open_files({}); },
                                [](GtkWindow* chooser) {
                                    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
                                    return true;
                                });
    ASSERT_TRUE(many) << many.error();
    EXPECT_TRUE(many->empty());
}

TEST_F(FileDialogs, OpenSeveralFiles) {
    // Every file of the folder, selected as a user does with Ctrl+A once the folder has loaded.
    auto many = ask<PickedMany>([this] { return dialogs.open_files({}); },
                                [this](GtkWindow* chooser) {
                                    auto* fc = GTK_FILE_CHOOSER(chooser);
                                    if (!in_folder(fc, dir)) return false;
                                    if (selected_count(fc) != 3) {
                                        gtk_file_chooser_select_all(fc);
                                        return false;
                                    }
                                    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
                                    return true;
                                });
    ASSERT_TRUE(many) << many.error();
    std::set<fs::path> paths;
    for (const auto& c : *many) paths.insert(c.path.value_or(""));
    EXPECT_EQ(paths, (std::set<fs::path>{dir / "logo.png", dir / "PHOTO.JPG", dir / "notes.txt"}));
}

TEST_F(FileDialogs, SaveStartsWithTheSuggestedName) {
    std::string shown;
    auto saved = ask<Picked>([this] { return dialogs.save_file("Report 2026.pdf"); },
                             [&](GtkWindow* chooser) {
                                 auto* fc = GTK_FILE_CHOOSER(chooser);
                                 if (shown.empty()) {
                                     gchar* name = gtk_file_chooser_get_current_name(fc);
                                     shown = name != nullptr ? name : "-";
                                     g_free(name);
                                 }
                                 if (!in_folder(fc, dir)) return false;
                                 gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
                                 return true;
                             });
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(saved->has_value());
    EXPECT_EQ(shown, "Report 2026.pdf");
    EXPECT_EQ((*saved)->path, dir / "Report 2026.pdf");
}

} // namespace

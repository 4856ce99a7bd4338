// The program's start: the GTK application with its single-instance guard, the one-time set-up
// (window, directories, store, outbox recovery, shared state, background tasks), and the hand-over
// of a later launch's arguments to the running instance.
#pragma once

#include <expected>
#include <string>

#include <gtk/gtk.h>

namespace tovik_mail_desktop_lib {

// The application identifier: the per-user folders and the desktop's single-instance name use it.
inline constexpr const char* APP_ID = "org.tovik.Mail";

// Runs the program; returns the process's exit status.
int run(int argc, char** argv);

} // namespace tovik_mail_desktop_lib

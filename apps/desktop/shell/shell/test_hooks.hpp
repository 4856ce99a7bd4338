// What only the test build of the program (tovik-mail-test) adds for the end-to-end tests, set by its
// own command-line options: trust of the test servers' throwaway CA, the ports of the test CalDAV/
// CardDAV and ManageSieve servers, file dialogs answered from a folder, a later launch that
// activates one item of the first instance's tray menu (no panel on a virtual display draws the menu
// to click), the links handed to the desktop written to a file, and the bridge reachable by
// WebDriver's scripts. The shipped program compiles none of this.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/tray.hpp"

namespace tovik_mail_desktop_lib::test_hooks {

// Applies "--test-ca FILE" (also trusted for TLS), "--test-web-cert FILE" (the web view accepts that
// server certificate for localhost) and "--test-dialogs DIR" (open dialogs choose the files of
// DIR/pick in name order, the first alone for one file; a save dialog writes DIR/saved/<suggested
// name>), "--test-dav-port PORT" (the calendar's and address book's connections to port 443 go
// to 127.0.0.1:PORT) and "--test-sieve-port PORT" (automatic replies use that ManageSieve port). Call
// once, before the window.
void apply(std::span<const std::string> args);

// With "--test-opened FILE" (given to apply): `link` is written to FILE, one a line, in place of being
// handed to the desktop; true then.
bool record_opened(std::string_view link);

// With "--test-bridge" (given to apply): script text that gives WebDriver's scripts in the page the
// bridge's test surface `window.__TOVIK_TEST__` ({invoke, listen, deliver, intercept(answer)}, where
// answer(command, args) gives the value to answer with, or undefined to send the command on); empty
// without it, as in the program, where the bridge is given once, to the interface.
std::string_view bridge_test_surface();

// What "--test-web-cert" asks of the web view's context; the window calls it as it makes the context.
void prepare_web_context(WebKitWebContext* context);

// The label given with "--test-tray LABEL", if any.
std::optional<std::string> tray_item(std::span<const std::string> args);

// Activates the tray menu's item with that label as a click would; false when there is none.
bool activate_tray_item(const tray::Tray& tray, const std::string& label);

} // namespace tovik_mail_desktop_lib::test_hooks

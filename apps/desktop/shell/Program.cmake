# The desktop program and its tests (included by this folder's CMakeLists.txt).
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 libsoup-3.0 dbusmenu-glib-0.4)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
# gmodule's flags export every symbol of the program, for GtkBuilder to find signal handlers by name;
# the program has none. Exported, its thousands of names are a table the dynamic linker searches first
# for every symbol of every library, and a link that leaves out unused code can leave out nothing.
get_target_property(tovik_webkit_link_options PkgConfig::WEBKIT INTERFACE_LINK_OPTIONS)
if(tovik_webkit_link_options)
  list(REMOVE_ITEM tovik_webkit_link_options "-Wl,--export-dynamic")
  set_target_properties(PkgConfig::WEBKIT PROPERTIES INTERFACE_LINK_OPTIONS "${tovik_webkit_link_options}")
endif()
find_program(NPM npm REQUIRED)

set(tovik_interface ${CMAKE_SOURCE_DIR}/apps/desktop)
set(tovik_dist ${CMAKE_CURRENT_BINARY_DIR}/dist)
file(GLOB_RECURSE tovik_interface_sources CONFIGURE_DEPENDS ${tovik_interface}/src/*)
add_custom_command(
  OUTPUT ${tovik_dist}/index.html
  COMMAND ${NPM} run --silent build -- --outDir ${tovik_dist} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${tovik_interface}
  DEPENDS ${tovik_interface_sources} ${tovik_interface}/index.html ${tovik_interface}/vite.config.ts
          ${tovik_interface}/package.json
  COMMENT "Building the interface"
  VERBATIM)

# A host tool: packs dist/ into a Brotli blob and its table.
add_executable(embed_assets tools/embed_assets.cpp)
tovik_cxx_target(embed_assets)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto fmt::fmt nlohmann_json::nlohmann_json)
set(tovik_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/assets_table.cpp)
add_custom_command(
  OUTPUT ${tovik_assets_cpp} ${CMAKE_CURRENT_BINARY_DIR}/assets.bin
  COMMAND embed_assets ${tovik_dist} ${tovik_interface}/csp.json ${CMAKE_CURRENT_BINARY_DIR}/assets.bin
          ${tovik_assets_cpp}
  DEPENDS embed_assets ${tovik_dist}/index.html ${tovik_interface}/csp.json
  COMMENT "Embedding the interface"
  VERBATIM)
set_source_files_properties(${tovik_assets_cpp} PROPERTIES OBJECT_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/assets.bin)

# The embedded interface and its serving, without GTK.
add_library(tovik_mail_assets STATIC shell/assets.cpp ${tovik_assets_cpp})
tovik_cxx_target(tovik_mail_assets)
target_include_directories(tovik_mail_assets PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tovik_mail_assets PUBLIC fmt::fmt PRIVATE PkgConfig::BROTLI)

# The GTK side of the shell but the window (which the test build of the program compiles its own way):
# the bridge, the tray (its icon and menu on the session bus), the link rules and the main-thread
# services (the opener, the native file dialogs). The program and the tests under a virtual display
# link it.
add_library(tovik_mail_shell STATIC dialogs/native.cpp shell/bridge.cpp shell/frame_keys.cpp shell/opener.cpp shell/status_item.cpp
  shell/tray.cpp shell/tray_menu.cpp shell/urls.cpp)
tovik_cxx_target(tovik_mail_shell)
# The tests link a part of it each (the dialogs, the tray); one batch would pull in the window too.
set_target_properties(tovik_mail_shell PROPERTIES UNITY_BUILD OFF)
target_link_libraries(tovik_mail_shell PUBLIC tovik_mail_desktop_lib PkgConfig::WEBKIT)
set(tovik_shell_sources main.cpp shell/run.cpp shell/window.cpp)
# tovik-mail is the program; tovik-mail-test is the same program with developer tools and browser
# automation, for the end-to-end test only.
set(tovik_programs tovik-mail)
if(BUILD_TESTING)
  list(APPEND tovik_programs tovik-mail-test)
endif()
foreach(target ${tovik_programs})
  add_executable(${target} ${tovik_shell_sources})
  tovik_cxx_target(${target})
  target_link_libraries(${target} PRIVATE tovik_mail_shell tovik_mail_assets)
endforeach()
if(BUILD_TESTING)
  target_compile_definitions(tovik-mail-test PRIVATE TOVIK_SHELL_TEST_BUILD=1)
  # The end-to-end tests' hooks (the test servers' CA, file dialogs answered from a folder, the tray).
  target_sources(tovik-mail-test PRIVATE shell/test_hooks.cpp)
  target_link_libraries(tovik-mail-test PRIVATE mail_sync_test_support)
  # The web view's JavaScript engine releases its own shared pointers through the libstdc++ helpers
  # the program exports; checked for their type there, the engine's uninstrumented control blocks read
  # as a wrong type and end the program. The program's own sources (which come first at link time, so
  # their copies are the ones exported) are built without that one check.
  if(TOVIK_FUZZ)
    target_compile_options(tovik-mail-test PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-sanitize=vptr>)
  endif()
endif()

if(BUILD_TESTING)
  add_executable(assets_test shell/tests/assets_test.cpp)
  tovik_cxx_target(assets_test)
  target_link_libraries(assets_test PRIVATE tovik_mail_assets GTest::gtest_main)
  target_compile_definitions(assets_test PRIVATE TOVIK_DIST_DIR="${tovik_dist}")
  add_test(NAME assets_test COMMAND assets_test)

  add_executable(urls_test shell/tests/urls_test.cpp shell/urls.cpp)
  tovik_cxx_target(urls_test)
  target_include_directories(urls_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(urls_test PRIVATE PkgConfig::WEBKIT fmt::fmt GTest::gtest_main)
  add_test(NAME urls_test COMMAND urls_test)
endif()

# End to end under a virtual display and a private session bus, driven by WebKitWebDriver.
find_program(XVFB_RUN xvfb-run)
find_program(DBUS_RUN_SESSION dbus-run-session)
find_program(WEBKIT_WEBDRIVER WebKitWebDriver)
find_program(NODE node)
if(BUILD_TESTING AND XVFB_RUN AND DBUS_RUN_SESSION AND WEBKIT_WEBDRIVER AND NODE)
  # The tests that start GTK leave its process-lifetime caches behind; the leak check skips those.
  set(tovik_gtk_test_env
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/shell/tests/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  add_executable(file_dialogs_test shell/tests/file_dialogs_test.cpp)
  tovik_cxx_target(file_dialogs_test)
  target_link_libraries(file_dialogs_test PRIVATE tovik_mail_shell GTest::gtest_main)
  add_test(NAME file_dialogs_test COMMAND ${XVFB_RUN} -a ${DBUS_RUN_SESSION} -- $<TARGET_FILE:file_dialogs_test>)
  set_tests_properties(file_dialogs_test PROPERTIES TIMEOUT 120 ENVIRONMENT "${tovik_gtk_test_env}")

  add_executable(tray_test shell/tests/tray_test.cpp shell/window.cpp)
  tovik_cxx_target(tray_test)
  target_link_libraries(tray_test PRIVATE tovik_mail_shell tovik_mail_assets GTest::gtest_main)
  # A panel's StatusNotifierWatcher on the test's private session bus (python3-dbusmock).
  target_compile_definitions(tray_test PRIVATE
    TOVIK_WATCHER_TEMPLATE="${CMAKE_SOURCE_DIR}/tests/support/status_notifier_watcher.py")
  add_test(NAME tray_test COMMAND ${XVFB_RUN} -a ${DBUS_RUN_SESSION} -- $<TARGET_FILE:tray_test>)
  set_tests_properties(tray_test PROPERTIES TIMEOUT 120 ENVIRONMENT "${tovik_gtk_test_env}")

  # Signing in through the shell's opener needs the test servers (the authorization server, the
  # keyring) and a display.
  add_executable(sign_in_peers_test shell/tests/sign_in_peers_test.cpp)
  tovik_cxx_target(sign_in_peers_test)
  target_link_libraries(sign_in_peers_test PRIVATE tovik_mail_shell mail_sync_test_support GTest::gtest_main)
  add_test(NAME sign_in_peers_test COMMAND ${XVFB_RUN} -a $<TARGET_FILE:sign_in_peers_test>)
  set_tests_properties(sign_in_peers_test PROPERTIES TIMEOUT 120 LABELS peers FIXTURES_REQUIRED peers
    RESOURCE_LOCK peers ENVIRONMENT "${tovik_gtk_test_env}")

  add_test(NAME shell_browser_test
    COMMAND ${XVFB_RUN} -a ${DBUS_RUN_SESSION} -- ${NODE} ${CMAKE_CURRENT_SOURCE_DIR}/shell/tests/shell_browser_test.mjs
            $<TARGET_FILE:tovik-mail-test> ${CMAKE_CURRENT_BINARY_DIR}/shell_browser_test.png)
  set_tests_properties(shell_browser_test PROPERTIES LABELS browser TIMEOUT 60
    ENVIRONMENT "${tovik_gtk_test_env}")

  # A script placed in a message's frame (scripts enabled there for this test alone) cannot reach the bridge.
  add_test(NAME bridge_wall_browser_test
    COMMAND ${XVFB_RUN} -a ${DBUS_RUN_SESSION} -- ${NODE} ${CMAKE_CURRENT_SOURCE_DIR}/shell/tests/bridge_wall_browser_test.mjs
            $<TARGET_FILE:tovik-mail-test>)
  set_tests_properties(bridge_wall_browser_test PROPERTIES LABELS browser TIMEOUT 90
    ENVIRONMENT "${tovik_gtk_test_env}")

  # The XSS collection through the reading pane of the real web view: raw in the mail frame alone, and
  # as stored mail read through the program's own commands (test_mailbox writes the profile).
  add_executable(test_mailbox shell/tests/test_mailbox.cpp)
  tovik_cxx_target(test_mailbox)
  target_link_libraries(test_mailbox PRIVATE mail_store mail_core fmt::fmt)
  add_test(NAME reader_corpus_browser_test
    COMMAND ${XVFB_RUN} -a ${DBUS_RUN_SESSION} -- ${NODE} ${CMAKE_CURRENT_SOURCE_DIR}/shell/tests/reader_corpus_browser_test.mjs
            $<TARGET_FILE:tovik-mail-test> $<TARGET_FILE:test_mailbox> ${TOVIK_SHARED_DIR}/corpora/xss/h5sc-vectors.txt)
  set_tests_properties(reader_corpus_browser_test PROPERTIES LABELS browser TIMEOUT 300
    ENVIRONMENT "${tovik_gtk_test_env}")

  # Stored mail in the real web view: shortcut keys typed inside a message's frame (real key presses
  # from the display, through xdotool), replies to names holding "," or ";" through the real back
  # end, and printing through the platform's print dialog. Screenshots go to reader_window/.
  find_program(XDOTOOL xdotool REQUIRED)
  add_test(NAME reader_window_browser_test
    COMMAND ${XVFB_RUN} -a ${DBUS_RUN_SESSION} -- ${NODE} ${CMAKE_CURRENT_SOURCE_DIR}/shell/tests/reader_window_browser_test.mjs
            $<TARGET_FILE:tovik-mail-test> $<TARGET_FILE:test_mailbox> ${XDOTOOL} ${CMAKE_CURRENT_BINARY_DIR}/reader_window)
  set_tests_properties(reader_window_browser_test PROPERTIES LABELS browser TIMEOUT 300
    ENVIRONMENT "${tovik_gtk_test_env}")
endif()

install(TARGETS tovik-mail RUNTIME DESTINATION bin)
# Menu entry, and the handler of mailto: links (a launch with a link hands it to the running program).
install(FILES org.tovik.Mail.desktop DESTINATION share/applications)
install(FILES org.tovik.Mail.svg DESTINATION share/icons/hicolor/scalable/apps)

include(${CMAKE_CURRENT_SOURCE_DIR}/Package.cmake)

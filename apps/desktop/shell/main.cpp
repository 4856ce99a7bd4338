/*
 * Starts the desktop shell and returns its result as exit status.
 */
#include "shell/run.hpp"

int main(int argc, char** argv) {
    return tovik_mail_desktop_lib::run(argc, argv);
}

// What the two update commands run against: where the notice comes from and who signs it, how this
// copy is installed, its version, and how it restarts after an install. The program uses `built_in`
// (the build's values, this copy's install kind, re-executing itself); tests build their own with a
// local server, its CA, a chosen kind and a recorded restart. Nothing is read from the environment.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/manifest.hpp"

namespace tovik_mail_desktop_lib::updates {

struct Source {
    std::string manifest_url;
    std::vector<std::string> trusted_keys;
    std::string ca_file; // trusted in place of the system store when not empty
};

struct Setup {
    Source source;
    InstallKind kind = InstallKind::Manual;
    std::string running_version;
    // Ends this program and starts the installed one; returns only when that failed.
    std::function<std::expected<void, std::string>()> restart;

    static Setup built_in();
};

} // namespace tovik_mail_desktop_lib::updates

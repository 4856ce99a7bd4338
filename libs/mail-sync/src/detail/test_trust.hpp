// The one extra trust anchor that the test support library can add for the throwaway CA of the test
// servers. Nothing in the program sets it; it is not read from the environment or any file of ours.
#pragma once

#include <optional>
#include <string>

namespace mail_sync::tls::detail {

void set_test_ca_file(std::optional<std::string> path);
std::optional<std::string> test_ca_file();

} // namespace mail_sync::tls::detail

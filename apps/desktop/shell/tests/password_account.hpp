// Test support shared by the calendar and invitation command tests: a password account stored
// straight into the harness's store, with its password in the harness's secret store.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "credentials/credentials.hpp"
#include "support.hpp"

namespace tovik_test {

// A password account whose mail server (and so its calendar discovery) is on a port nobody answers:
// a run started by a command ends at once with an error status and leaves the store alone. Its id.
inline std::string add_account(Harness& h, const std::string& email, const std::string& password = "secret") {
    auto account = h.state->store->insert_account(
        mail_store::accounts::NewAccount{email,
                                         "",
                                         mail_store::accounts::AuthKind::password,
                                         "#2450C8",
                                         {"127.0.0.1", 9, {}},
                                         {"127.0.0.1", 9, {}},
                                         std::nullopt,
                                         0});
    EXPECT_TRUE(account);
    EXPECT_TRUE(h.state->secrets->set(credentials::password_key(account->id), password));
    return account->id;
}

} // namespace tovik_test

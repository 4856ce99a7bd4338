// Test support shared by the calendar and invitation command tests: the password account of
// password_account.hpp in a harness's state, a failure to store it failing the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "password_account.hpp"
#include "support.hpp"

namespace tovik_test {

// Its id (empty when it could not be stored).
inline std::string add_account(Harness& h, const std::string& email, const std::string& password = "secret") {
    auto account = store_password_account(*h.state, email, password);
    EXPECT_TRUE(account) << account.error();
    return account ? account->id : std::string();
}

} // namespace tovik_test

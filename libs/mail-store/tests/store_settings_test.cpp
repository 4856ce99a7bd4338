// Settings and focus rules: absent keys, overwrites, empty values, rule order, removal, and rows the
// program cannot have written.
#include "mail_store/settings.hpp"

#include <gtest/gtest.h>

#include "store_support.hpp"

namespace store_settings_test {

namespace {

using namespace store_testing;
using mail_core::focus::Focus;
using mail_store::Store;
using mail_store::settings::FocusRule;

// Each test starts with a new directory and database file opened twice, by the store under test
// and by a raw connection that reads or alters the rows directly.
class Settings : public ::testing::Test {
protected:
    Settings() : path_(dir_.file("mail.db")), store_(open_store(path_)), db_(path_) {}

    // Members are built in this order and destroyed in reverse: the path needs the directory, both
    // connections need the path, and both close before the directory is removed.
    TempDir dir_;
    fs::path path_;
    Store store_;
    RawDb db_;
};

TEST_F(Settings, ValuesAreKeptAsGivenAndTheLaterWriteWins) {
    EXPECT_EQ(must(store_.get_setting("ui")), std::nullopt);
    must(store_.set_setting("ui", R"({"theme":"dark"})"));
    must(store_.set_setting("ui", R"({"theme":"light"})"));
    EXPECT_EQ(must(store_.get_setting("ui")), R"({"theme":"light"})");
    must(store_.set_setting("empty", ""));
    EXPECT_EQ(must(store_.get_setting("empty")), "");
    // Keys are exact: no folding, no trimming.
    EXPECT_EQ(must(store_.get_setting("UI")), std::nullopt);
    EXPECT_EQ(must(store_.get_setting("ui ")), std::nullopt);
    // The rows are "ui" and "empty". The second write replaced the first, the empty value kept its
    // row, and the failed lookups added none.
    EXPECT_EQ(db_.count("settings"), 2);
}

TEST_F(Settings, FocusRulesAreListedByKeyWithDomainRulesFirst) {
    must(store_.set_focus_rule("news@example.com", Focus::other));
    must(store_.set_focus_rule("ann@example.com", Focus::other));
    must(store_.set_focus_rule("ann@example.com", Focus::focused));
    // Set last but listed first, so the order follows the key and not the time of writing; '@'
    // comes before the letters in byte order.
    must(store_.set_focus_rule("@example.com", Focus::other));
    EXPECT_EQ(must(store_.focus_rules()), (std::vector<FocusRule>{{"@example.com", Focus::other},
                                                                  {"ann@example.com", Focus::focused},
                                                                  {"news@example.com", Focus::other}}));
    EXPECT_EQ(db_.text("SELECT focus FROM focus_rules WHERE sender = 'ann@example.com'"), "focused");

    must(store_.set_focus_rule("news@example.com", std::nullopt));
    // Removing a rule that is already gone succeeds too.
    must(store_.set_focus_rule("news@example.com", std::nullopt));
    EXPECT_EQ(must(store_.focus_rules()).size(), 2U);
}

TEST_F(Settings, ARuleWithAnUnknownFocusIsSkipped) {
    must(store_.set_focus_rule("a@example.com", Focus::focused));
    must(store_.set_focus_rule("b@example.com", Focus::other));
    // The table's check constraint refuses the capitalised word, so an ordinary write cannot
    // produce the row needed here.
    EXPECT_FALSE(db_.exec("UPDATE focus_rules SET focus = 'Focused'"));
    db_.must("PRAGMA ignore_check_constraints = 1; UPDATE focus_rules SET focus = 'Focused' WHERE sender = "
             "'a@example.com'; PRAGMA ignore_check_constraints = 0");
    // The damaged row is left out without failing the whole list.
    EXPECT_EQ(must(store_.focus_rules()), (std::vector<FocusRule>{{"b@example.com", Focus::other}}));
}

} // namespace

} // namespace store_settings_test

// The SQLite access layer under the store: the transaction guard on every way out, the statement
// cache, parameter binding and typed column reads.
#include "../src/detail/sqlite.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace store_sqlite_test {

namespace {

using namespace mail_store::detail;
namespace error = mail_store::error;

// Every call gives a separate, empty database that lives as long as its connection. Without a
// working one no test can go on, so a failure aborts the program.
Connection memory_db(const char* setup) {
    auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!c) std::abort();
    if (!c->execute_script(setup)) std::abort();
    return std::move(*c);
}

// The first value() unwraps the result of the query and the second the optional row. A count(*)
// query yields one row even for an empty table.
std::int64_t count_rows(Connection& c) {
    return c.query_row("SELECT count(*) FROM t", [](const Row& r) { return r.integer(0); }).value().value();
}

TEST(Transaction, CommitKeepsTheWrites) {
    auto c = memory_db("CREATE TABLE t (v INTEGER)");
    // The guard is declared after the connection and so is destroyed before it; a rollback needs
    // the connection still open.
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES (?1)", 1).has_value());
    ASSERT_TRUE(tx->commit().has_value());
    // Checked while the guard is still in scope, so it is commit() that ended the transaction and
    // not the destructor.
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(count_rows(c), 1);
}

TEST(Transaction, EveryOtherWayOutRollsBack) {
    auto c = memory_db("CREATE TABLE t (v INTEGER)");
    // Left by an early return.
    {
        auto tx = Transaction::begin(c);
        // The insert itself succeeds, so the zero counted below can only come from the rollback.
        ASSERT_TRUE(c.execute("INSERT INTO t VALUES (1)").has_value());
    }
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(count_rows(c), 0);
    // Left by an exception.
    try {
        auto tx = Transaction::begin(c);
        ASSERT_TRUE(c.execute("INSERT INTO t VALUES (2)").has_value());
        // Unwinding destroys the guard before the handler body runs, so the transaction is already
        // closed when the checks below are reached.
        throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {}
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(count_rows(c), 0);
    // A moved guard rolls back once, from where it ended up.
    {
        auto tx = Transaction::begin(c);
        ASSERT_TRUE(c.execute("INSERT INTO t VALUES (3)").has_value());
        // The new guard is declared last and destroyed first, so it does the rollback. The emptied
        // one is destroyed after it and must then do nothing.
        auto moved = std::move(*tx);
    }
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(count_rows(c), 0);
}

TEST(Transaction, AFailedCommitRollsBackAndReportsTheCommitError) {
    // The deferred foreign key is checked at COMMIT and not at the insert. The row 7 has no parent
    // in p, so the insert passes and the commit fails.
    auto c = memory_db("PRAGMA foreign_keys = 1;"
                       "CREATE TABLE p (id INTEGER PRIMARY KEY);"
                       "CREATE TABLE t (v INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);");
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES (7)").has_value());
    auto r = tx->commit();
    ASSERT_FALSE(r.has_value());
    // The caller must see why the commit failed, not the outcome of the rollback that followed it.
    EXPECT_EQ(r.error().get<error::Sqlite>()->code, SQLITE_CONSTRAINT_FOREIGNKEY) << r.error();
    // SQLite leaves the transaction open when a deferred constraint fails at COMMIT. The guard is
    // still alive here, so commit() itself must have rolled back.
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(count_rows(c), 0);
}

// Walks SQLite's own list of statements that are prepared and not yet finalized, so it sees what
// the cache holds without asking the cache.
int live_statements(Connection& c) {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(c.raw(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(c.raw(), s))
        ++n;
    return n;
}

TEST(StatementCache, KeepsAtMostSixteenAndServesOneTextTwiceAtOnce) {
    auto c = memory_db("CREATE TABLE t (v INTEGER)");
    std::vector<std::string> texts;
    // Twenty different texts are more than the cache may keep. The count after them must equal the
    // capacity, which means the surplus statements were finalized and not leaked.
    for (int i = 0; i < 20; ++i) texts.push_back("SELECT v + " + std::to_string(i) + " FROM t");
    for (const auto& t : texts) ASSERT_TRUE(c.execute(cached(t)).has_value());
    EXPECT_EQ(live_statements(c), static_cast<int>(STATEMENT_CACHE_CAPACITY));
    // Uncached statements are finalized when dropped.
    ASSERT_TRUE(c.execute("SELECT 1").has_value());
    EXPECT_EQ(live_statements(c), static_cast<int>(STATEMENT_CACHE_CAPACITY));

    ASSERT_TRUE(c.execute("INSERT INTO t VALUES (1), (2)").has_value());
    const char* text = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
    // This statement stays in use, standing on row 1, while the same text is asked for again. If
    // both users shared one statement, binding 2 for the inner query would disturb the outer one.
    auto outer = c.prepare(cached(text));
    ASSERT_TRUE(outer->bind(1).has_value());
    ASSERT_TRUE(outer->step().value());
    auto inner = c.query_rows(
        cached(text), [](const Row& r) { return r.integer(0); }, 2);
    EXPECT_EQ(inner.value(), std::vector<std::int64_t>{2});
    // The outer statement still shows its own row 1 and then moves on to 2, untouched by the inner
    // query.
    EXPECT_EQ(outer->row().integer(0).value(), 1);
    ASSERT_TRUE(outer->step().value());
    EXPECT_EQ(outer->row().integer(0).value(), 2);
}

TEST(Statement, ParametersAndStatementTextAreChecked) {
    auto c = memory_db("CREATE TABLE t (a TEXT, b BLOB, n INTEGER)");
    struct Case {
        const char* sql;
        const char* text;
    } cases[] = {
        {"INSERT INTO t VALUES (?1, ?2, ?3); DELETE FROM t", "the SQL text holds more than one statement"},
        {"  ", "the SQL text holds no statement"},
    };
    for (const auto& k : cases) {
        // SQLite compiles just the first statement of a text, and a blank text gives no statement
        // and no error. Both cases therefore have to be detected by the wrapper, which reports
        // them with code 0.
        auto r = c.execute(k.sql, "x", Blob{"y"}, 1);
        ASSERT_FALSE(r.has_value()) << k.sql;
        EXPECT_EQ(r.error(), (mail_store::StoreError{error::Sqlite{0, k.text}}));
    }
    // SQLite would treat the two unbound parameters as NULL and insert the row, so the counts are
    // compared first.
    auto few = c.execute("INSERT INTO t VALUES (?1, ?2, ?3)", "x");
    ASSERT_FALSE(few.has_value());
    EXPECT_EQ(few.error().message(),
              "database error: wrong number of parameters: the statement takes 3, 1 given");

    // Text that looks like SQL stays a value.
    const std::string hostile = "x'); DROP TABLE t; --";
    // The blob is built with an explicit length of 2 so that its leading zero byte survives, and
    // the empty optional is stored as NULL. The returned 1 is the number of rows inserted.
    ASSERT_EQ(c.execute("INSERT INTO t VALUES (?1, ?2, ?3)", hostile, Blob{std::string_view("\0b", 2)},
                        std::optional<int>{})
                  .value(),
              1U);
    auto row = c.query_row("SELECT a, b, n FROM t", [](const Row& r) -> mail_store::Result<std::string> {
        RowReader rr(r);
        auto a = rr.text(0);
        auto b = rr.blob(1);
        auto n = rr.optional_integer(2);
        // The reads above hand back plain values even when one fails, so the status must be
        // checked before they are used.
        if (auto ok = rr.status(); !ok) return std::unexpected(ok.error());
        return a + "|" + b + "|" + (n ? "n" : "null");
    });
    EXPECT_EQ(row.value().value(), hostile + "|" + std::string("\0b", 2) + "|null");
}

TEST(Row, ReadsCheckTheStorageClassAndRange) {
    // Columns declared without a type have no affinity, so each value keeps the storage class it
    // was written with: text, integer, null and real.
    auto c = memory_db("CREATE TABLE t (a, b, c, d);"
                       "INSERT INTO t VALUES ('text', 70000, NULL, 1.5);");
    auto st = c.prepare("SELECT a, b, c, d FROM t");
    ASSERT_TRUE(st->step().value());
    const Row r = st->row();
    EXPECT_EQ(r.text(0).value(), "text");
    // 70000 fits 32 bits but is above 65535, the largest 16-bit value, so the same column is
    // refused further down.
    EXPECT_EQ(r.integer_in<std::uint32_t>(1).value(), 70000U);
    EXPECT_EQ(r.optional_text(2).value(), std::nullopt);
    // Left to itself SQLite would convert the text to 0. Here a wrong storage class is an error
    // that names the column and both types.
    EXPECT_EQ(r.integer(0).error().message(), "database error: column 0 (a) holds text, expected integer");
    EXPECT_EQ(r.integer_in<std::uint16_t>(1).error().message(),
              "database error: column 1 (b) holds 70000, which is out of range");
    EXPECT_EQ(r.text(2).error().message(), "database error: column 2 (c) holds null, expected text");
    // The real 1.5 is refused instead of being cut to 1.
    EXPECT_EQ(r.integer(3).error().message(), "database error: column 3 (d) holds real, expected integer");
    EXPECT_EQ(r.blob(0).error().message(), "database error: column 0 (a) holds text, expected blob");
    EXPECT_EQ(r.text(9).error().message(), "database error: no column 9 in the result");
}

TEST(ToI64, RefusesWhatSqliteCannotHold) {
    // This is 2^63 - 1, the largest signed 64-bit value. One more would turn negative in a plain
    // cast, so it is refused, and the error carries the label given by the caller.
    EXPECT_EQ(to_i64(9223372036854775807ULL, "size limit").value(), 9223372036854775807LL);
    EXPECT_EQ(to_i64(9223372036854775808ULL, "size limit").error(),
              mail_store::StoreError{error::Invalid{"size limit"}});
}

} // namespace

} // namespace store_sqlite_test

// Auto-increment columns in answers: the value of such a column is the
// record ID (it has no null flag of its own), and every way a SELECT hands a
// row on (result records, filters, grouping, duplicate removal, ordering,
// joins, aggregates, INSERT ... SELECT, saving an answer as a table) must
// give the ID itself. The IDs chosen have low bytes 1, 255, 0, 1 and 0, so a
// copy that takes the first ID byte for a null flag shows at once. Also the
// clauses of an INSERT that may follow its SELECT's last table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dml_test_support.h"

namespace tarn::sql_testing {
namespace {

using Rows = std::vector<TextRow>;

class AutoIncAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Query("CREATE TABLE d (id AUTOINC, n CHAR(5))");
    // IDs 1 and 256 and 257 are given by the table; 255 and 65536 are kept
    // from the statement (NOAUTOINC), which also moves the table's counter.
    db_.Query("INSERT INTO d (n) VALUES ('a')");
    db_.Query("INSERT INTO d (id, n) VALUES (255, 'b') NOAUTOINC");
    db_.Query("INSERT INTO d (n) VALUES ('c')");
    db_.Query("INSERT INTO d (n) VALUES ('d')");
    db_.Query("INSERT INTO d (id, n) VALUES (65536, 'e') NOAUTOINC");
    db_.Query("CREATE TABLE k (id INTEGER, label CHAR(8))");
    db_.Query("INSERT INTO k VALUES (256, 'x256')");
    db_.Query("INSERT INTO k VALUES (65536, 'x65536')");
  }

  Rows Table(const std::string& name) { return DumpTable(db_.Directory(), name); }

  SqlDatabase db_;
};

const Rows kAll = {{"1", "a"}, {"255", "b"}, {"256", "c"}, {"257", "d"}, {"65536", "e"}};

TEST_F(AutoIncAnswerTest, TheStoredIdsAreTheOnesTheRowsWereGiven) {
  EXPECT_EQ(Table("d"), kAll);
}

TEST_F(AutoIncAnswerTest, EveryKindOfAnswerGivesTheIdItself) {
  struct Case {
    std::string Sql;
    Rows Expected;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM d", kAll},
      {"SELECT id, n FROM d", kAll},
      {"SELECT n, id FROM d WHERE id = 256", {{"c", "256"}}},
      {"SELECT id FROM d WHERE id > 255", {{"256"}, {"257"}, {"65536"}}},
      {"SELECT id FROM d WHERE id IN (255, 65536)", {{"255"}, {"65536"}}},
      {"SELECT id, COUNT(*) FROM d GROUP BY id", {{"1", "1"}, {"255", "1"}, {"256", "1"}, {"257", "1"}, {"65536", "1"}}},
      {"SELECT DISTINCT id FROM d", {{"1"}, {"255"}, {"256"}, {"257"}, {"65536"}}},
      {"SELECT id FROM d ORDER BY id DESC", {{"65536"}, {"257"}, {"256"}, {"255"}, {"1"}}},
      {"SELECT id, n FROM d ORDER BY n DESC TOP 2", {{"65536", "e"}, {"257", "d"}}},
      {"SELECT MIN(id), MAX(id), COUNT(id) FROM d", {{"1", "65536", "5"}}},
      {"SELECT SUM(id) FROM d", {{std::to_string(1 + 255 + 256 + 257 + 65536)}}},
      {"SELECT d.id, k.label FROM d, k WHERE d.id = k.id", {{"256", "x256"}, {"65536", "x65536"}}},
      {"SELECT d.id, k.label FROM d LEFT OUTER JOIN k ON d.id = k.id WHERE d.id > 255",
       {{"256", "x256"}, {"257", "NULL"}, {"65536", "x65536"}}},
      {"SELECT id FROM d WHERE id = 1 UNION SELECT id FROM d WHERE id = 65536", {{"1"}, {"65536"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db_.Query(c.Sql), c.Expected) << c.Sql;
  }
}

TEST_F(AutoIncAnswerTest, InsertSelectStoresTheIds) {
  struct Case {
    std::string Create;  // the target table
    std::string Insert;
    Rows Expected;
  };
  const std::vector<Case> cases = {
      // A plain integer column takes the IDs as values.
      {"CREATE TABLE c1 (id INTEGER, n CHAR(5))", "INSERT INTO c1 SELECT id, n FROM d", kAll},
      {"CREATE TABLE c2 (id INTEGER, n CHAR(5))", "INSERT INTO c2 SELECT id, n FROM d WHERE id >= 256 ORDER BY id",
       {{"256", "c"}, {"257", "d"}, {"65536", "e"}}},
      // An auto-increment target keeps them with NOAUTOINC, given right
      // after the SELECT's table ...
      {"CREATE TABLE c3 (id AUTOINC, n CHAR(5))", "INSERT INTO c3 SELECT id, n FROM d NOAUTOINC", kAll},
      // ... and after a correlation name, a WHERE clause or a join.
      {"CREATE TABLE c4 (id AUTOINC, n CHAR(5))", "INSERT INTO c4 SELECT s.id, s.n FROM d s NOAUTOINC", kAll},
      {"CREATE TABLE c5 (id AUTOINC, n CHAR(5))", "INSERT INTO c5 SELECT id, n FROM d WHERE id > 256 NOAUTOINC",
       {{"257", "d"}, {"65536", "e"}}},
      // Without it the target numbers the rows itself.
      {"CREATE TABLE c6 (id AUTOINC, n CHAR(5))", "INSERT INTO c6 SELECT id, n FROM d",
       {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}, {"5", "e"}}},
  };
  for (const Case& c : cases) {
    db_.Query(c.Create);
    db_.Query(c.Insert);
    EXPECT_EQ(db_.LastRowsAffected(), static_cast<std::int64_t>(c.Expected.size())) << c.Insert;
    EXPECT_EQ(Table(c.Create.substr(13, 2)), c.Expected) << c.Insert;
  }
}

TEST_F(AutoIncAnswerTest, ACommitClauseMayFollowTheSelectsTable) {
  struct Case {
    std::string Insert;
    std::int32_t Interval;  // -1: no COMMIT INTERVAL
    bool Flush;
    bool SuppressAutoInc;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO t SELECT id, n FROM d COMMIT INTERVAL 1", 1, false, false},
      {"INSERT INTO t SELECT id, n FROM d COMMIT INTERVAL 2 FLUSH", 2, true, false},
      {"INSERT INTO t SELECT id, n FROM d COMMIT FLUSH", -1, true, false},
      {"INSERT INTO t SELECT id, n FROM d NOAUTOINC COMMIT INTERVAL 3", 3, false, true},
      {"INSERT INTO t SELECT id, n FROM d WHERE id > 1 UNION SELECT id, n FROM d WHERE id = 1 NOAUTOINC", -1, false,
       true},
  };
  db_.Query("CREATE TABLE t (id AUTOINC, n CHAR(5))");
  for (const Case& c : cases) {
    TQueryStatement statement(db_.Directory());
    statement.ParseStatement(c.Insert);
    const TInsertSyntax& insert = statement.MasterQuery().InsertSyntax();
    EXPECT_EQ(insert.Commit.IntervalGiven ? insert.Commit.Interval : -1, c.Interval) << c.Insert;
    EXPECT_EQ(insert.Commit.Flush, c.Flush) << c.Insert;
    EXPECT_EQ(insert.SuppressAutoInc, c.SuppressAutoInc) << c.Insert;
    // The SELECT's table keeps its own name as correlation name.
    EXPECT_EQ(statement.Queries()[1]->SelectSyntax().Sources.front().CorrelationName, "d") << c.Insert;
  }
  // Committed after every row, and every row is there.
  db_.Query("INSERT INTO t SELECT id, n FROM d COMMIT INTERVAL 1");
  EXPECT_EQ(db_.LastRowsAffected(), 5);
  EXPECT_EQ(Table("t"), (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}, {"5", "e"}}));
  db_.Query("DELETE FROM t");
  db_.Query("INSERT INTO t SELECT id, n FROM d NOAUTOINC COMMIT INTERVAL 2 FLUSH");
  EXPECT_EQ(db_.LastRowsAffected(), 5);
  EXPECT_EQ(Table("t"), kAll);
  // Elsewhere in a SELECT the words still name the table they follow.
  EXPECT_EQ(db_.Query("SELECT NOAUTOINC.id FROM d NOAUTOINC WHERE NOAUTOINC.id = 255"), (Rows{{"255"}}));
}

// A canned answer holds the IDs as plain integers; a live one is the table
// itself, read through the answer's columns. Either way the answer and the
// table it is saved as show the IDs.
TEST_F(AutoIncAnswerTest, LiveAndCannedAnswersAndTheirSavedCopiesShowTheIds) {
  struct Case {
    std::string Sql;
    bool Live;
    std::string Table;
    Rows Expected;
  };
  const Rows upper = {{"256", "c"}, {"257", "d"}, {"65536", "e"}};
  const std::vector<Case> cases = {
      {"SELECT * FROM d", false, "canned", kAll},
      {"SELECT * FROM d", true, "live", kAll},
      {"SELECT id, n FROM d WHERE id > 255", false, "cannedsome", upper},
      {"SELECT id, n FROM d WHERE id > 255", true, "livesome", upper},
      {"SELECT n, id FROM d WHERE id = 65536", true, "liveswapped", {{"e", "65536"}}},
  };
  for (const Case& c : cases) {
    TQueryStatement statement(db_.Directory());
    statement.RequestLive = c.Live;
    statement.PrepareStatement(c.Sql);
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(statement.LiveGranted(), c.Live) << c.Table;
    EXPECT_EQ(SqlDatabase::ReadRows(*result), c.Expected) << c.Table;
    statement.SaveResultToTable(db_.Directory(), c.Table, false);
    EXPECT_EQ(Table(c.Table), c.Expected) << c.Table;
  }
}

}  // namespace
}  // namespace tarn::sql_testing

// Shared tables kept open between statements: what the next statement reads
// after another process (or another session of this one) changed, replaced,
// dropped or took the table for itself meanwhile.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "engine/table_pool.h"
#include "dml_test_support.h"

namespace tarn::sql_testing {
namespace {

// Runs work in a child process with a session of its own; answers its exit
// code (0 when work returned, 1 when it raised).
int InChild(const SqlDatabase& db, const std::function<void(OtherSession&)>& work) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    int code = 0;
    try {
      OtherSession other(db);
      work(other);
    } catch (...) {
      code = 1;
    }
    _exit(code);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KeptTables : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.CreateTable("t", {{"ID", dtInteger}, {"NAME", dtString, 20}}, {{"", {1}}});
    db_.Insert("t", {{std::int64_t{1}, std::string("one")}, {std::int64_t{2}, std::string("two")}});
    // Read once: the table is kept open by the session afterwards.
    ASSERT_EQ(db_.Query("SELECT * FROM t").size(), 2u);
    ASSERT_EQ(db_.Session().TablePool().Size(), 1u);
  }

  SqlDatabase db_;
};

TEST_F(KeptTables, AChangeByAnotherProcessIsSeenByTheNextStatement) {
  ASSERT_EQ(InChild(db_,
                    [](OtherSession& other) {
                      other.Query("UPDATE t SET NAME = 'uno' WHERE ID = 1");
                      other.Query("INSERT INTO t VALUES (3, 'three')");
                    }),
            0);
  EXPECT_EQ(db_.Query("SELECT * FROM t ORDER BY ID"),
            (std::vector<TextRow>{{"1", "uno"}, {"2", "two"}, {"3", "three"}}));
  // The statement used the kept table, and keeps it again.
  EXPECT_EQ(db_.Session().TablePool().Size(), 1u);
}

TEST_F(KeptTables, AnotherProcessOpensTheTableExclusivelyWhileItIsKept) {
  ASSERT_EQ(InChild(db_,
                    [](OtherSession& other) {
                      TDataCursor cursor(other.Directory());
                      cursor.SetTableName("t");
                      cursor.SetExclusive(true);
                      cursor.OpenCursor();
                      cursor.CloseCursor();
                      other.Query("DELETE FROM t WHERE ID = 2");
                    }),
            0);
  EXPECT_EQ(db_.Query("SELECT * FROM t"), (std::vector<TextRow>{{"1", "one"}}));
}

TEST_F(KeptTables, ATableDroppedAndMadeAgainByAnotherProcessIsReadFresh) {
  ASSERT_EQ(InChild(db_,
                    [](OtherSession& other) {
                      other.Query("DROP TABLE t");
                      other.Query("CREATE TABLE t (X INTEGER, Y CHAR(5), Z INTEGER)");
                      other.Query("INSERT INTO t VALUES (7, 'new', 9)");
                    }),
            0);
  std::vector<std::string> columns;
  EXPECT_EQ(db_.Query("SELECT * FROM t", &columns), (std::vector<TextRow>{{"7", "new", "9"}}));
  EXPECT_EQ(columns, (std::vector<std::string>{"X", "Y", "Z"}));
}

TEST_F(KeptTables, ATableDeletedByAnotherProcessIsMissingAtTheNextStatement) {
  ASSERT_EQ(InChild(db_, [](OtherSession& other) { other.Query("DROP TABLE t"); }), 0);
  EXPECT_THROW(db_.Query("SELECT * FROM t"), ETarnEngineError);
  EXPECT_EQ(db_.Session().TablePool().Size(), 0u);
}

// Within the process, a table kept by one session never stands in the way of
// another session that needs it to itself.
TEST_F(KeptTables, AnotherSessionOfTheProcessDropsRenamesAndOpensExclusively) {
  OtherSession other(db_);
  {
    TDataCursor cursor(other.Directory());
    cursor.SetTableName("t");
    cursor.SetExclusive(true);
    EXPECT_NO_THROW(cursor.OpenCursor());
    cursor.CloseCursor();
  }
  EXPECT_EQ(db_.Session().TablePool().Size(), 0u);
  EXPECT_EQ(db_.Query("SELECT * FROM t").size(), 2u);
  ASSERT_EQ(db_.Session().TablePool().Size(), 1u);
  {
    TDataCursor cursor(other.Directory());
    cursor.SetTableName("t");
    EXPECT_NO_THROW(cursor.RenameTable("u"));
  }
  EXPECT_THROW(db_.Query("SELECT * FROM t"), ETarnEngineError);
  EXPECT_EQ(db_.Query("SELECT * FROM u").size(), 2u);
  EXPECT_NO_THROW(other.Query("DROP TABLE u"));
  other.Query("CREATE TABLE u (A CHAR(3))");
  other.Query("INSERT INTO u VALUES ('abc')");
  EXPECT_EQ(db_.Query("SELECT * FROM u"), (std::vector<TextRow>{{"abc"}}));
}

TEST_F(KeptTables, ASessionThatStopsKeepingTablesClosesThem) {
  db_.Session().SetKeepTablesOpen(false);
  EXPECT_EQ(db_.Session().TablePool().Size(), 0u);
  EXPECT_EQ(db_.Query("SELECT * FROM t").size(), 2u);
  EXPECT_EQ(db_.Session().TablePool().Size(), 0u);
  // Nothing of this process holds the files now: another process deletes them.
  EXPECT_EQ(InChild(db_, [](OtherSession& other) { other.Query("DROP TABLE t"); }), 0);
}

}  // namespace
}  // namespace tarn::sql_testing

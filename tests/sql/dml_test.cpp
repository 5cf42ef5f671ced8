// INSERT, UPDATE and DELETE end to end: their messages, VALUES converted into
// every column type, SET semantics, joins in UPDATE and DELETE (each target
// record changed once, RIGHT JOIN refused), NOAUTOINC, BLOB and memo values,
// INSERT ... SELECT, values that do not fit, and the batch commits (at the
// interval, after a failure, in a caller's transaction).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dml_test_support.h"

namespace tarn::sql_testing {
namespace {

// Fixture shared by every test here; gtest builds a fresh instance per test, so each test starts
// from the same three tables and the rows added in SetUp.
class DmlTest : public ::testing::Test {
 protected:
  // Builds t with an index on its first column, u with no index, and an empty v. Later tests rely
  // on the exact rows added here, such as N being 10, 20 and 30 and u holding two rows for K = 2.
  void SetUp() override {
    // t: K (primary), NAME, N, D (date)
    db_.CreateTable("t", {{"K", dtInteger}, {"NAME", dtString, 20}, {"N", dtInteger}, {"D", dtDate}}, {{"", {1}}});
    // The D cells are empty, so every dump of t shows NULL in its fourth column until a test sets
    // D.
    db_.Insert("t", {{std::int64_t{1}, std::string("one"), std::int64_t{10}, Cell{}},
                     {std::int64_t{2}, std::string("two"), std::int64_t{20}, Cell{}},
                     {std::int64_t{3}, std::string("three"), std::int64_t{30}, Cell{}}});
    // u: K, X (not unique: two rows for K = 2)
    db_.CreateTable("u", {{"K", dtInteger}, {"X", dtInteger}});
    // The duplicate K = 2 lets the join tests check that a target row matched twice is still
    // changed once.
    db_.Insert("u", {{std::int64_t{2}, std::int64_t{200}},
                     {std::int64_t{2}, std::int64_t{201}},
                     {std::int64_t{3}, std::int64_t{300}}});
    // v is never filled; it appears only in the FULL JOIN statements that must be refused before
    // any row is read.
    db_.CreateTable("v", {{"K", dtInteger}});
  }

  // Runs sql against db_ through MessageOf and returns the text it yields, which the tests compare
  // word for word with the expected error.
  std::string Message(const std::string& sql) { return MessageOf(db_, sql); }
  // Returns every row of table as text cells, in the form the assertions below compare, with NULL
  // written as "NULL".
  std::vector<TextRow> Rows(const std::string& table) { return DumpTable(db_.Directory(), table); }

  SqlDatabase db_;
};

// --- messages ---------------------------------------------------------------------------------

TEST_F(DmlTest, EveryMessageOfTheGrammarAndTheChecks) {
  // One statement paired with the exact error text it must produce.
  struct Case {
    const char* Sql;
    const char* Message;
  };
  // The cases move from grammar errors through column and value checks. 3000000000 is above
  // 2147483647 and so is refused like 0, while -5 already fails at the '-' token. "SET X" without
  // a qualifier is reported as u.X, so the name resolves to the joined table before it is refused.
  const Case cases[] = {
      // INSERT grammar
      {"INSERT t VALUES (1)", "INTO keyword expected, instead found 't'"},
      {"INSERT INTO (1)", "Table name expected after INTO clause, instead found '('"},
      {"INSERT INTO MEMORY (1)", "Table name expected after INTO keyword, instead found '('"},
      {"INSERT INTO t (K, NAME VALUES (1, 'a')",
       "Right parentheses expected after list of table columns, instead found 'VALUES'"},
      {"INSERT INTO t (K, ) VALUES (1)", "Table column name is empty"},
      {"INSERT INTO t VALUES 1", "Left parentheses expected after VALUES keyword, instead found '1'"},
      {"INSERT INTO t VALUES (1, 2", "Right parentheses expected after list of values, instead found ''"},
      {"INSERT INTO t VALUES (1, )", "Value expression is empty"},
      {"INSERT INTO t x y", "VALUES or SELECT  keyword expected, instead found 'y'"},
      {"INSERT INTO t VALUES (1, 'a', 2, NULL) COMMIT INTERVAL x",
       "Integer value expected after INTERVAL keyword, instead found 'x'"},
      {"INSERT INTO t VALUES (1, 'a', 2, NULL) COMMIT NOW",
       "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found 'NOW'"},
      {"INSERT INTO t VALUES (1, 'a', 2, NULL) NOW", "End of INSERT statement expected, instead found 'NOW'"},
      {"INSERT INTO t SELECT * INTO r FROM u", "The INTO clause can only be used with the master query"},
      // UPDATE grammar
      {"UPDATE (t) SET N = 1", "Table name expected, instead found '('"},
      {"UPDATE MEMORY ;", "Table name expected, instead found ';'"},
      {"UPDATE t AS , SET N = 1", "Symbol or string expected after AS keyword, instead found ','"},
      {"UPDATE t N = 1", "SET keyword expected, instead found '='"},
      {"UPDATE t SET N 1", "Assignment (=) operator expected after column name, instead found '1'"},
      {"UPDATE t SET = 1", "Table column name is empty"},
      {"UPDATE t SET N = ", "Value expression is empty"},
      {"UPDATE t SET N = 1 FROM u",
       "The first source table specified in FROM clause must match the table being updated in the UPDATE statement"},
      {"UPDATE t x SET N = 1 FROM t y",
       "The first source table specified in FROM clause must match the table being updated in the UPDATE statement"},
      {"UPDATE t SET N = 1 FROM t JOIN u ON t.K = u.K FULL JOIN v ON u.K = v.K",
       "Full outer joins are currently not supported in Tarn SQL UPDATE statements"},
      {"UPDATE t SET N = 1 WHERE K = 1 NOW", "End of UPDATE statement expected, instead found 'NOW'"},
      // DELETE grammar
      {"DELETE t", "FROM keyword expected, instead found 't'"},
      {"DELETE FROM (t)", "Table name expected after FROM keyword, instead found '('"},
      {"DELETE FROM t JOIN u ON t.K = u.K FULL JOIN v ON u.K = v.K",
       "Full outer joins are currently not supported in Tarn SQL DELETE statements"},
      {"DELETE FROM t NOAUTOINC", "End of DELETE statement expected, instead found 'NOAUTOINC'"},
      {"DELETE FROM t COMMIT", "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found ''"},
      // The commit interval is a positive number of rows.
      {"DELETE FROM t COMMIT INTERVAL 0", "Commit interval must be a positive integer, instead found '0'"},
      {"DELETE FROM t COMMIT INTERVAL 3000000000",
       "Commit interval must be a positive integer, instead found '3000000000'"},
      {"DELETE FROM t COMMIT INTERVAL -5", "Integer value expected after INTERVAL keyword, instead found '-'"},
      // A right outer join would make the joined table the one that changes.
      {"DELETE FROM t RIGHT JOIN u ON t.K = u.K",
       "Right outer joins are currently not supported in Tarn SQL DELETE statements"},
      {"UPDATE t SET N = 1 FROM t RIGHT OUTER JOIN u ON t.K = u.K",
       "Right outer joins are currently not supported in Tarn SQL UPDATE statements"},
      // column checks
      {"INSERT INTO t VALUES (1, 'a')", "The number of values must match the number of table columns"},
      {"INSERT INTO t (K, NAME) VALUES (1)", "The number of values must match the number of table columns"},
      {"INSERT INTO t (Nope) VALUES (1)",
       "Invalid column name 'Nope' or table correlation name '' specified in table columns"},
      {"INSERT INTO t (z.K) VALUES (1)",
       "Invalid column name 'K' or table correlation name 'z' specified in table columns"},
      {"UPDATE t SET * = 1", "Invalid column name '*' or table correlation name '' specified in table columns"},
      {"UPDATE t SET Nope = 1", "Invalid column name 'Nope' or table correlation name '' specified in table columns"},
      {"INSERT INTO t SELECT K, X FROM u", "The number of values must match the number of table columns"},
      // A SET item names a column of the updated table only.
      {"UPDATE t SET u.X = 1 FROM t, u WHERE t.K = u.K",
       "Column 'u.X' cannot be assigned: only columns of table 't' can be changed"},
      {"UPDATE t SET X = 1 FROM t, u WHERE t.K = u.K",
       "Column 'u.X' cannot be assigned: only columns of table 't' can be changed"},
      // value checks
      {"INSERT INTO t (NAME) VALUES (NAME)",
       "Invalid column name 'NAME' or table correlation name '' specified in update values"},
      {"INSERT INTO t (D) VALUES ('2001-02-30')",
       "Date, time, or timestamp expression expected, instead found '2001-02-30' in update values"},
      {"INSERT INTO t (N) VALUES ('abc')", "Type mismatch between column 'N' and constant 'abc' in update values"},
      {"INSERT INTO t (NAME) VALUES (12)", "Type mismatch between column 'NAME' and constant '12' in update values"},
      {"UPDATE t SET N = 'abc'", "Type mismatch between column 'N' and constant 'abc' in update values"},
      {"UPDATE t SET N = Nope", "Invalid column name 'Nope' or table correlation name '' specified in update values"},
  };
  // Streaming c.Sql into the assertion makes a failed case name its statement, and the loop still
  // runs through the remaining cases.
  for (const Case& c : cases) {
    EXPECT_EQ(Message(c.Sql), c.Message) << c.Sql;
  }
  // Nothing was changed by any of them.
  EXPECT_EQ(Rows("t").size(), 3u);
}

// Parses statements without executing them, so only the syntax objects are checked. The same
// statement object is reused, and MasterQuery reflects the most recent parse.
TEST_F(DmlTest, StatementKindsAndTheirClauses) {
  TQueryStatement statement(db_.Directory());
  // Uses lower-case keywords and every optional clause at once: alias, FROM, WHERE, NOAUTOINC,
  // COMMIT INTERVAL with FLUSH, and NOJOINOPTIMIZE.
  statement.ParseStatement(
      "update t as a set N = 1 from t a where K = 1 noautoinc commit interval 5 flush "
      "nojoinoptimize;");
  EXPECT_EQ(statement.MasterQuery().StatementKind(), skUpdate);
  const TUpdateSyntax& update = statement.MasterQuery().UpdateSyntax();
  EXPECT_TRUE(update.SuppressAutoInc);
  EXPECT_EQ(update.Commit.Interval, 5);
  EXPECT_TRUE(update.Commit.IntervalGiven);
  EXPECT_TRUE(update.Commit.Flush);
  EXPECT_TRUE(update.NoJoinOptimize);
  // "FROM t a" names only the target under its own alias, so exactly one source is recorded.
  EXPECT_EQ(update.Sources.size(), 1u);
  // FLUSH alone sets Flush, while IntervalGiven stays false because no INTERVAL was written.
  statement.ParseStatement("DELETE FROM t COMMIT FLUSH");
  EXPECT_EQ(statement.MasterQuery().StatementKind(), skDelete);
  EXPECT_TRUE(statement.MasterQuery().DeleteSyntax().Commit.Flush);
  EXPECT_FALSE(statement.MasterQuery().DeleteSyntax().Commit.IntervalGiven);
  // z is the correlation name written after the target table and is kept on the first source.
  statement.ParseStatement("INSERT INTO t z SELECT * FROM u NOAUTOINC");
  EXPECT_EQ(statement.MasterQuery().StatementKind(), skInsert);
  const TInsertSyntax& insert = statement.MasterQuery().InsertSyntax();
  EXPECT_NE(insert.Select, nullptr);
  EXPECT_TRUE(insert.SuppressAutoInc);
  EXPECT_EQ(insert.Sources.front().CorrelationName, "z");
  // An INSERT ... SELECT yields two queries. The SELECT is the second one, and insert.Select
  // points at that same object.
  EXPECT_EQ(statement.Queries().size(), 2u);
  EXPECT_EQ(insert.Select, statement.Queries()[1].get());
}

// --- INSERT with VALUES ---------------------------------------------------------------------------

TEST_F(DmlTest, InsertStoresTheListedColumnsAndDefaultsTheRest) {
  // A quoted column name 'Name' matches NAME. Columns left out of the list are stored as NULL, as
  // rows[3] shows.
  db_.Query("INSERT INTO t (K, 'Name') VALUES (4, 'four')");
  EXPECT_EQ(db_.LastRowsAffected(), 1);
  // A trailing semicolon is accepted, and the date text is converted into the D column.
  db_.Query("INSERT INTO t VALUES (5, 'five', 50, '2001-02-28');");
  db_.Query("insert into t (K, N, D) values (6, NULL, NULL)");
  const auto rows = Rows("t");
  ASSERT_EQ(rows.size(), 6u);
  // The three rows from SetUp come first, so the new rows sit at indexes 3 to 5.
  EXPECT_EQ(rows[3], (TextRow{"4", "four", "NULL", "NULL"}));
  EXPECT_EQ(rows[4], (TextRow{"5", "five", "50", "2001-02-28"}));
  EXPECT_EQ(rows[5], (TextRow{"6", "NULL", "NULL", "NULL"}));
}

// Each failing statement must raise and leave t with exactly its three SetUp rows.
TEST_F(DmlTest, AFailedInsertAddsNoRow) {
  // A key violation on append, and a value that does not fit.
  EXPECT_NE(test_support::RaisedCode([&] { db_.Query("INSERT INTO t (K) VALUES (1)"); }), 0);
  // 99999999999 is above 2147483647, the range of the integer column N, so it raises even though K
  // = 9 is free.
  EXPECT_NE(test_support::RaisedCode([&] { db_.Query("INSERT INTO t (K, N) VALUES (9, 99999999999)"); }), 0);
  EXPECT_EQ(Rows("t").size(), 3u);
}

// Each case inserts one value into one column of the table "all" and checks either the stored text
// or that the statement raised.
TEST_F(DmlTest, ValuesAreConvertedIntoEveryColumnType) {
  // One column per data type. The third element is the size used for S, and the fourth gives BC
  // its subtype.
  db_.CreateTable("all", {{"S", dtString, 10},
                          {"SI", dtSmallInt},
                          {"W", dtWord},
                          {"I", dtInteger},
                          {"L", dtLargeInt},
                          {"F", dtFloat},
                          {"B", dtBoolean},
                          {"D", dtDate},
                          {"T", dtTime},
                          {"TS", dtTimeStamp},
                          {"BC", dtBCD, 0, dstNone}});
  struct Case {
    const char* Column;
    const char* Value;
    const char* Stored;  // nullptr: the statement fails
  };
  // Worked numbers: "12 * 3" is computed to 36, "2.9" is stored as 2, and 32768 is one past the
  // SmallInt maximum of 32767, so that case must raise.
  const Case cases[] = {
      {"S", "'abc'", "abc"},
      {"S", "'abcdefghijklmno'", "abcdefghij"},  // cut to the column
      {"S", "NULL", "NULL"},
      {"SI", "-32768", "-32768"},
      {"SI", "32767", "32767"},
      {"SI", "32768", nullptr},  // does not fit: an error, never a wrapped value
      {"SI", "70000", nullptr},
      {"W", "65535", "65535"},
      {"W", "-1", nullptr},
      {"I", "2147483647", "2147483647"},
      {"I", "12 * 3", "36"},
      {"I", "2.9", "2"},
      {"L", "9000000000", "9000000000"},
      {"L", "7", "7"},
      {"F", "2.5", "2.5"},
      {"F", "3", "3"},
      {"B", "TRUE", "True"},
      {"B", "1 = 2", "False"},
      {"D", "'2001-02-28'", "2001-02-28"},
      {"D", "'2000-02-29'", "2000-02-29"},
      {"T", "'13:14:15'", "01:14:15 PM"},
      {"TS", "'2001-02-28 13:14:15'", "2001-02-28 01:14:15 PM"},
      {"BC", "12", "12"},
      {"BC", "12.75", "13"},  // rounded to the column's scale of 0 decimals
  };
  for (const Case& c : cases) {
    // Clearing the table first makes each case see an empty table. That is why a failed case can
    // assert Rows("all").empty().
    db_.Query("DELETE FROM all");
    const std::string sql = std::string("INSERT INTO all (") + c.Column + ") VALUES (" + c.Value + ")";
    // Failing cases must raise and add no row, and the loop then moves to the next case.
    if (c.Stored == nullptr) {
      EXPECT_NE(test_support::RaisedCode([&] { db_.Query(sql); }), 0) << sql;
      EXPECT_TRUE(Rows("all").empty()) << sql;
      continue;
    }
    // Catching ETarnEngineError turns an unexpected error into a failure that names the statement,
    // so one bad case does not stop the loop.
    try {
      db_.Query(sql);
    } catch (const ETarnEngineError& e) {
      ADD_FAILURE() << sql << ": " << e.ErrorText();
      continue;
    }
    // Only the column under test is dumped, so the NULLs in the other columns do not take part in
    // the comparison.
    const auto rows = DumpTable(db_.Directory(), "all", {c.Column});
    ASSERT_EQ(rows.size(), 1u) << sql;
    EXPECT_EQ(rows[0][0], c.Stored) << sql;
  }
}

// Checks that a value given through a placeholder is converted when the statement runs, not when
// it is prepared.
TEST_F(DmlTest, PlaceholderValuesAreConvertedAtExecution) {
  TQueryStatement statement(db_.Directory());
  statement.PrepareStatement("INSERT INTO t (K, NAME) VALUES (?, ?)");
  // Both integers: the second becomes the text 12.
  const TQueryParameter values[] = {TQueryParameter::Integer(7), TQueryParameter::Integer(12)};
  // The two parameters fill the placeholders in order: 7 goes to K and 12 goes to NAME.
  statement.SetStatementParameters(values);
  // result starts as null and is handed to ExecuteStatement. The test reads only RowsAffected and
  // the table afterwards.
  TDataCursor* result = nullptr;
  statement.ExecuteStatement(result);
  EXPECT_EQ(statement.RowsAffected(), 1);
  // NAME holds the text 12 converted from the integer, and the unlisted N and D are NULL.
  EXPECT_EQ(Rows("t").back(), (TextRow{"7", "12", "NULL", "NULL"}));
}

// Checks that NOAUTOINC lets a given value into the auto-increment column, on both INSERT and
// UPDATE.
TEST_F(DmlTest, NoAutoIncKeepsTheGivenValueOfTheAutoIncrementColumn) {
  db_.CreateTable("ai", {{"ID", dtInteger, 0, dstAutoInc}, {"A", dtInteger}});
  db_.Query("INSERT INTO ai (A) VALUES (1)");
  // Without NOAUTOINC the 100 is replaced by the next generated number, 2, as rows[1] shows.
  db_.Query("INSERT INTO ai (ID, A) VALUES (100, 2)");
  db_.Query("INSERT INTO ai (ID, A) VALUES (50, 3) NOAUTOINC");
  const auto rows = Rows("ai");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (TextRow{"1", "1"}));
  EXPECT_EQ(rows[1], (TextRow{"2", "2"}));  // the given value is not stored
  EXPECT_EQ(rows[2], (TextRow{"50", "3"}));
  // Without NOAUTOINC the new value 70 is not applied to ID, so after[0] still reads 1.
  db_.Query("UPDATE ai SET ID = 70 WHERE A = 1");
  // With NOAUTOINC the 80 is stored, as after[1] shows.
  db_.Query("UPDATE ai SET ID = 80 WHERE A = 2 NOAUTOINC");
  const auto after = Rows("ai");
  EXPECT_EQ(after[0], (TextRow{"1", "1"}));
  EXPECT_EQ(after[1], (TextRow{"80", "2"}));
}

// Covers memo and binary BLOB columns through INSERT, UPDATE, a concatenation read from the
// column, and INSERT ... SELECT.
TEST_F(DmlTest, BlobAndMemoValuesAreWrittenWithoutTheFinalZero) {
  db_.CreateTable("docs", {{"K", dtInteger}, {"M", dtBlob, 0, dstMemo}, {"B", dtBlob, 0, dstBinary}});
  // Text is no value for a binary BLOB.
  EXPECT_EQ(Message("INSERT INTO docs VALUES (1, 'hello memo', 'bytes')"),
            "Type mismatch between column 'B' and constant 'bytes' in update values");
  // NULL is accepted for the binary column where the text 'bytes' was refused just above.
  db_.Query("INSERT INTO docs VALUES (1, 'hello memo', NULL)");
  db_.Query("INSERT INTO docs (K) VALUES (2)");
  auto rows = Rows("docs");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (TextRow{"1", "hello memo", "NULL"}));
  EXPECT_EQ(rows[1], (TextRow{"2", "NULL", "NULL"}));
  // UPDATE replaces the old contents, also with a shorter text.
  db_.Query("UPDATE docs SET M = 'hi' WHERE K = 1");
  // Setting B to NULL in the same SET list leaves B reading NULL.
  db_.Query("UPDATE docs SET M = 'new', B = NULL WHERE K = 2");
  rows = Rows("docs");
  EXPECT_EQ(rows[0], (TextRow{"1", "hi", "NULL"}));
  EXPECT_EQ(rows[1], (TextRow{"2", "new", "NULL"}));
  // A memo read from a column is stored without its zero byte too.
  db_.Query("UPDATE docs SET M = M || '!' WHERE K = 2");
  // "new" followed by '!' reads "new!". No byte shows up between them, so the stored memo has no
  // trailing zero.
  EXPECT_EQ(Rows("docs")[1], (TextRow{"2", "new!", "NULL"}));
  db_.CreateTable("copy", {{"K", dtInteger}, {"M", dtBlob, 0, dstMemo}, {"B", dtBlob, 0, dstBinary}});
  // The copy must dump exactly like docs, memo and NULL BLOB values included.
  db_.Query("INSERT INTO copy SELECT * FROM docs");
  EXPECT_EQ(Rows("copy"), Rows("docs"));
}

// --- INSERT with SELECT ---------------------------------------------------------------------------

TEST_F(DmlTest, InsertSelectCopiesEveryRowAndCountsThem) {
  db_.CreateTable("w", {{"K", dtInteger}, {"X", dtInteger}, {"Z", dtString, 5}});
  // Only (2, 201) and (3, 300) pass X > 200, so 2 rows are added and Z, which is not listed, is
  // NULL.
  db_.Query("INSERT INTO w (K, X) SELECT K, X FROM u WHERE X > 200");
  EXPECT_EQ(db_.LastRowsAffected(), 2);
  EXPECT_EQ(Rows("w"), (std::vector<TextRow>{{"2", "201", "NULL"}, {"3", "300", "NULL"}}));
  // Computed columns convert into the target's types.
  db_.Query("INSERT INTO w SELECT X, K * 2, 'k' || NAME FROM t, u WHERE t.K = u.K AND X = 300");
  // The join keeps only K = 3 with X = 300. K * 2 gives 6, and 'k' joined with 'three' is
  // "kthree", cut to "kthre" by Z's size of 5.
  EXPECT_EQ(Rows("w").back(), (TextRow{"300", "6", "kthre"}));
}

TEST_F(DmlTest, InsertSelectTakesTheVisibleResultColumnsOnly) {
  // AVG keeps a hidden count column in its result: it is no value.
  db_.CreateTable("avg", {{"K", dtInteger}, {"A", dtFloat}});
  // u has two distinct K values, 2 and 3, so GROUP BY yields 2 rows.
  db_.Query("INSERT INTO avg SELECT K, AVG(X) FROM u GROUP BY K");
  EXPECT_EQ(db_.LastRowsAffected(), 2);
  // The values are the SELECT's own (an average of integers is an integer).
  EXPECT_EQ(Rows("avg"), db_.Query("SELECT K, AVG(X) FROM u GROUP BY K"));
  EXPECT_EQ(Rows("avg")[1], (TextRow{"3", "300"}));
}

TEST_F(DmlTest, InsertSelectFromItsOwnTableNeverReadsTheRowsItAppends) {
  // The count equals the 3 rows present before the statement, not more. The appended rows were not
  // read back.
  db_.Query("INSERT INTO u SELECT * FROM u");
  EXPECT_EQ(db_.LastRowsAffected(), 3);
  EXPECT_EQ(Rows("u").size(), 6u);
  // The same rule applies to the 6 rows now present: 6 are added, giving 12.
  db_.Query("INSERT INTO u SELECT K, X + 1 FROM u");
  EXPECT_EQ(db_.LastRowsAffected(), 6);
  EXPECT_EQ(Rows("u").size(), 12u);
}

// --- UPDATE ----------------------------------------------------------------------------------------

TEST_F(DmlTest, ASetValueReadsTheColumnsAssignedBeforeIt) {
  db_.CreateTable("ab", {{"A", dtInteger}, {"B", dtInteger}});
  db_.Insert("ab", {{std::int64_t{1}, std::int64_t{2}}});
  // Worked example: starting from A = 1, B = 2, A takes B's 2, then B reads the new A, so both are
  // 2.
  db_.Query("UPDATE ab SET A = B, B = A");
  EXPECT_EQ(db_.LastRowsAffected(), 1);
  EXPECT_EQ(Rows("ab"), (std::vector<TextRow>{{"2", "2"}}));
}

TEST_F(DmlTest, UpdateChangesTheRowsTheWhereClauseSelects) {
  // Only K = 2 and K = 3 match: N goes 20 to 21 and 30 to 31, and their names get a '+'.
  db_.Query("UPDATE t SET N = N + 1, NAME = NAME || '+' WHERE K >= 2");
  EXPECT_EQ(db_.LastRowsAffected(), 2);
  EXPECT_EQ(Rows("t"), (std::vector<TextRow>{
                           {"1", "one", "10", "NULL"}, {"2", "two+", "21", "NULL"}, {"3", "three+", "31", "NULL"}}));
  db_.Query("UPDATE t SET D = '2020-01-31' WHERE NAME = 'one'");
  EXPECT_EQ(Rows("t")[0][3], "2020-01-31");
  // A changed key is not met again by the walk, with or without a filter on it.
  db_.Query("UPDATE t SET K = K + 10 WHERE K >= 2");
  // Only K = 2 and K = 3 move, to 12 and 13, and each is counted once.
  EXPECT_EQ(db_.LastRowsAffected(), 2);
  EXPECT_EQ(DumpTable(db_.Directory(), "t", {"K"}), (std::vector<TextRow>{{"1"}, {"12"}, {"13"}}));
  db_.Query("UPDATE t x SET x.K = K + 100");
  // All three rows move once each: 1, 12 and 13 become 101, 112 and 113.
  EXPECT_EQ(db_.LastRowsAffected(), 3);
  EXPECT_EQ(DumpTable(db_.Directory(), "t", {"K"}), (std::vector<TextRow>{{"101"}, {"112"}, {"113"}}));
  // A SELECT in the WHERE clause runs before the rows change.
  db_.Query("UPDATE t SET N = 0 WHERE K IN (SELECT K + 110 FROM u)");
  // The subquery over u gives 112, 112 and 113, which match the rows with K = 112 and K = 113, so
  // exactly 2 rows change.
  EXPECT_EQ(db_.LastRowsAffected(), 2);
  EXPECT_EQ(DumpTable(db_.Directory(), "t", {"N"}), (std::vector<TextRow>{{"10"}, {"0"}, {"0"}}));
}

TEST_F(DmlTest, UpdateTakesValuesFromTheMatchingRowOfAnotherTable) {
  // Excluding 201 leaves one u row per key. K = 2 takes 200, K = 3 takes 300, and K = 1 has no
  // match and keeps 10.
  db_.Query("UPDATE t SET N = u.X FROM t, u WHERE t.K = u.K AND u.X <> 201");
  EXPECT_EQ(db_.LastRowsAffected(), 2);
  EXPECT_EQ(DumpTable(db_.Directory(), "t", {"N"}), (std::vector<TextRow>{{"10"}, {"200"}, {"300"}}));
  // Aliases on both the target and FROM are accepted. Only b.X = 300 matches, so K = 3 gets N = 0.
  db_.Query("UPDATE t a SET N = 0 FROM t a JOIN u b ON a.K = b.K WHERE b.X = 300");
  EXPECT_EQ(DumpTable(db_.Directory(), "t", {"N"}), (std::vector<TextRow>{{"10"}, {"200"}, {"0"}}));
}

TEST_F(DmlTest, EachTargetRecordChangesOnceHoweverManyJoinedRowsMatchIt) {
  // K = 2 has two rows in u.
  db_.Query("UPDATE t SET N = N + 1 FROM t JOIN u ON t.K = u.K");
  // K = 2 matches two u rows, yet N rises once from 20 to 21, and the count is 2, not 3.
  EXPECT_EQ(db_.LastRowsAffected(), 2);
  EXPECT_EQ(DumpTable(db_.Directory(), "t", {"N"}), (std::vector<TextRow>{{"10"}, {"21"}, {"31"}}));
  // The same rule holds when NOJOINOPTIMIZE is set.
  db_.Query("UPDATE t SET N = N + 1 FROM t, u WHERE t.K = u.K NOJOINOPTIMIZE");
  EXPECT_EQ(db_.LastRowsAffected(), 2);
  // Only t, the first table, loses rows: K = 2 and K = 3 go, and u keeps all 3 of its rows.
  db_.Query("DELETE FROM t, u WHERE t.K = u.K");
  EXPECT_EQ(db_.LastRowsAffected(), 2);
  EXPECT_EQ(Rows("t"), (std::vector<TextRow>{{"1", "one", "10", "NULL"}}));
  EXPECT_EQ(Rows("u").size(), 3u);
}

TEST_F(DmlTest, AValueThatDoesNotFitItsColumnRaises) {
  db_.CreateTable("small", {{"S", dtSmallInt}, {"W", dtWord}});
  db_.Insert("small", {{std::int64_t{32000}, std::int64_t{65000}}});
  // 32000 + 1000 = 33000, which is above the SmallInt maximum of 32767.
  EXPECT_EQ(Message("UPDATE small SET S = S + 1000"), "Value S + 1000 does not fit column S in UPDATE statement");
  // 65000 - 65001 = -1, which is below the Word minimum of 0.
  EXPECT_EQ(Message("UPDATE small SET W = W - 65001"), "Value W - 65001 does not fit column W in UPDATE statement");
  EXPECT_EQ(Message("INSERT INTO small (S) VALUES (40000)"), "Value 40000 does not fit column S in INSERT statement");
  // Neither failed UPDATE changed the stored row.
  EXPECT_EQ(Rows("small"), (std::vector<TextRow>{{"32000", "65000"}}));
}

TEST_F(DmlTest, AValueThatCannotBeConvertedAtExecutionRaises) {
  // Values that are not constants are converted only when they are stored.
  EXPECT_EQ(Message("UPDATE t SET N = NAME WHERE K = 2"),
            "Type mismatch between column N and constant value NAME in UPDATE statement");
  // The failing INSERT ... SELECT must leave nums empty, and t's N column must keep its values.
  db_.CreateTable("nums", {{"N", dtInteger}});
  EXPECT_EQ(Message("INSERT INTO nums SELECT NAME FROM t"),
            "Type mismatch between column N and constant value NAME in INSERT statement");
  EXPECT_TRUE(Rows("nums").empty());
  EXPECT_EQ(DumpTable(db_.Directory(), "t", {"N"}), (std::vector<TextRow>{{"10"}, {"20"}, {"30"}}));
  // Text that reads as a number converts.
  db_.Query("UPDATE t SET NAME = '42' WHERE K = 2");
  // After NAME holds the text '42', the same assignment that failed above now succeeds and stores
  // 42.
  db_.Query("UPDATE t SET N = NAME WHERE K = 2");
  EXPECT_EQ(DumpTable(db_.Directory(), "t", {"N"}), (std::vector<TextRow>{{"10"}, {"42"}, {"30"}}));
}

// --- DELETE ----------------------------------------------------------------------------------------

TEST_F(DmlTest, DeleteRemovesTheSelectedRows) {
  // Only K = 2 passes both tests (N = 20 and name 'two'), since K = 1 has N = 10 and K = 3 is
  // 'three'.
  db_.Query("DELETE FROM t WHERE N > 15 AND NAME <> 'three'");
  EXPECT_EQ(db_.LastRowsAffected(), 1);
  EXPECT_EQ(DumpTable(db_.Directory(), "t", {"K"}), (std::vector<TextRow>{{"1"}, {"3"}}));
  // K = 1 has no u row, so it is the only row where u.K is NULL. K = 3 matches u and stays.
  db_.Query("DELETE FROM t x LEFT JOIN u ON x.K = u.K WHERE u.K IS NULL");
  EXPECT_EQ(db_.LastRowsAffected(), 1);
  EXPECT_EQ(DumpTable(db_.Directory(), "t", {"K"}), (std::vector<TextRow>{{"3"}}));
  db_.Query("DELETE FROM t");
  EXPECT_EQ(db_.LastRowsAffected(), 1);
  EXPECT_TRUE(Rows("t").empty());
  // Deleting from an empty table succeeds and reports 0 rows.
  db_.Query("DELETE FROM t");
  EXPECT_EQ(db_.LastRowsAffected(), 0);
}

}  // namespace
}  // namespace tarn::sql_testing

// CREATE TABLE, CREATE INDEX, DROP TABLE and DROP INDEX run as SQL: every
// message of their grammar and of their name checks, the tables and indexes
// they make (read back through cursors), the files they remove, the column
// and key-field limits refused before anything exists, and SELECT over a table
// that CREATE TABLE made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "platform/code_page.h"
#include "sql_fixture.h"
#include "storage/formats/index_definition.h"
#include "storage/tables/data_table.h"

namespace tarn::sql_testing {
namespace {

// The result of one statement run through TryQuery. When no engine error is raised, Raised stays
// false, Code stays 0 and Message stays empty, so a test can tell "ran" from "failed" and still
// compare the exact code and text.
struct Outcome {
  bool Raised = false;
  TarnErrorCode Code = 0;
  std::string Message;
};

// Runs the text through db.Query and turns an ETarnEngineError into an Outcome instead of a throw.
// Table-driven tests can then go through all their cases rather than stopping at the first
// failure. Any other exception is not caught here and still fails the test.
Outcome TryQuery(SqlDatabase& db, const std::string& text) {
  Outcome outcome;
  try {
    db.Query(text);
  } catch (const ETarnEngineError& error) {
    outcome.Raised = true;
    outcome.Code = error.ErrorCode();
    outcome.Message = error.ErrorText();
  }
  return outcome;
}

// Files of the database directory whose name (before the extension) is
// name, without regard to case.
std::vector<std::string> TableFiles(const SqlDatabase& db, const std::string& name) {
  std::vector<std::string> files;
  // Lists only the top level of the database directory. The stem comparison ignores case, so
  // "T.DAT" and "t.idx" both count for "t". Each match is pushed with its extension, and an empty
  // vector serves as proof that a statement left no file of that table behind.
  for (const auto& entry : std::filesystem::directory_iterator(db.Path())) {
    // stem() drops only the last extension, so a file named "n.x.DAT" has stem "n.x" and is not
    // counted as a file of table "n".
    if (AnsiSameText(entry.path().stem().string(), name)) files.push_back(entry.path().filename().string());
  }
  return files;
}

// Whether the table has a file with that extension (".DAT", ".IDX", ".BLB").
bool HasTableFile(const SqlDatabase& db, const std::string& name, const std::string& extension) {
  // Walks the table's files from TableFiles and compares each extension, with its leading dot,
  // without regard to case. ".blb" therefore matches ".BLB".
  for (const std::string& file : TableFiles(db, name)) {
    if (AnsiSameText(std::filesystem::path(file).extension().string(), extension)) return true;
  }
  return false;
}

// An open cursor on a table, with access to its stored index definitions.
class OpenTable {
 public:
  // The cursor is opened in the constructor and closed in the destructor, so the table stays open,
  // and in use, for exactly the object's scope. Tests put an OpenTable in its own block when a
  // later statement must change or drop that table, and DropTableOfATableInUseFails relies on the
  // table being open.
  OpenTable(SqlDatabase& db, const std::string& name) : cursor_(db.Directory()) {
    cursor_.SetTableName(name);
    cursor_.OpenCursor();
  }
  ~OpenTable() { cursor_.CloseCursor(); }
  TDataCursor& Cursor() { return cursor_; }
  // Physical field numbers start at 1: the tests read fields 1 through the field count.
  TFieldDefinition Field(std::uint16_t n) const {
    TFieldDefinition def;
    cursor_.GetPhysicalFieldDefinition(n, def);
    return def;
  }
  // Reads the definition straight from the table's index file by slot. In these tests slot 0 holds
  // the primary index, secondary indexes follow from slot 1 in creation order, and kTextIndex
  // holds the text index.
  TIndexDefinition Index(std::size_t slot) {
    TIndexDefinition def;
    cursor_.Table()->IndexFile().GetIndexDefinition(slot, def);
    return def;
  }
  // KeyFields is a fixed-size array, so only its first KeyFieldCount entries are real. The entries
  // are 1-based field numbers; a key over (b, a) gives {2, 1}.
  std::vector<std::uint16_t> KeyFields(std::size_t slot) {
    const TIndexDefinition def = Index(slot);
    return {def.KeyFields.begin(), def.KeyFields.begin() + def.KeyFieldCount};
  }

 private:
  TDataCursor cursor_;
};

// Each test starts from table t, with a INTEGER and b CHAR(10), holding the rows (1, "x") and (2,
// "y") and having no index. Several checks depend on exactly this state: two records, two physical
// fields and an index count of 0.
class DdlStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.CreateTable("t", {{"a", dtInteger}, {"b", dtString, 10}});
    db_.Insert("t", {{std::int64_t{1}, std::string("x")}, {std::int64_t{2}, std::string("y")}});
  }
  SqlDatabase db_;
};

// One statement that must fail, paired with the exact message text it must raise.
struct MessageCase {
  std::string Text;
  std::string Message;
};

// The CREATE TABLE cases all name table n, so the test can afterwards show that no file of n
// exists. The CREATE INDEX cases name t, which exists, so each failure comes from the statement's
// own text and not from a missing table. A found value of '' means the text ended where a word was
// expected. Some CREATE INDEX messages speak of KEY and PRIMARY KEY because that clause's parser
// is shared.
const MessageCase kMessageCases[] = {
    // CREATE TABLE: head and column list.
    {"CREATE TABLE IF x n (a INTEGER)", "NOT keyword expected after IF keyword, instead found 'x'"},
    {"CREATE TABLE IF NOT x n (a INTEGER)", "EXISTS keyword expected after NOT keyword, instead found 'x'"},
    {"CREATE TABLE (a INTEGER)", "Table name expected after CREATE TABLE keywords, instead found '('"},
    {"CREATE TABLE MEMORY (a INTEGER)", "Table name expected, instead found '('"},
    {"CREATE TABLE n a INTEGER", "Left parentheses expected before list of table columns, instead found 'a'"},
    {"CREATE TABLE n (a INTEGER,, b INTEGER)", "Table column name is empty"},
    {"CREATE TABLE n (a)", "SQL data type keyword expected, instead found ')' in table column"},
    {"CREATE TABLE n (a STRING)", "SQL data type keyword expected, instead found 'STRING' in table column"},
    {"CREATE TABLE n (a CHAR(300))",
     "Length argument must be an integer greater than 0 and less than or equal to 250 in table column"},
    {"CREATE TABLE n (a INTEGER NOT 5)", "NULL keyword expected after NOT keyword, instead found '5'"},
    {"CREATE TABLE n (a CHAR(5) CHARCASE MIXED)",
     "UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found 'MIXED'"},
    // A value is one token: "-" is the default and "1" is left over.
    {"CREATE TABLE n (a INTEGER DEFAULT -1)",
     "Right parentheses expected after CREATE TABLE statement, instead found '1'"},
    // Options come in their order only.
    {"CREATE TABLE n (a INTEGER DEFAULT '1' NOT NULL)",
     "Right parentheses expected after CREATE TABLE statement, instead found 'NOT'"},
    // PRIMARY KEY clause.
    {"CREATE TABLE n (a INTEGER, PRIMARY (a))", "KEY keyword expected after PRIMARY keyword, instead found '('"},
    {"CREATE TABLE n (a INTEGER, UNIQUE KEY (a))", "PRIMARY keyword expected, instead found 'KEY'"},
    {"CREATE TABLE n (a INTEGER, PRIMARY KEY a)", "Left parentheses expected after KEY keyword, instead found 'a'"},
    {"CREATE TABLE n (a INTEGER, PRIMARY KEY (a b))",
     "Right parentheses expected after PRIMARY KEY clause, instead found 'b'"},
    {"CREATE TABLE n (a INTEGER, PRIMARY KEY ())", "Index column name is empty"},
    {"CREATE TABLE n (a INTEGER, PRIMARY KEY (a) COMPRESS ALL)",
     "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found 'ALL'"},
    {"CREATE TABLE n (a CHAR(5), PRIMARY KEY (a), TEXT INDEX (a))",
     "Right parentheses expected after CREATE TABLE statement, instead found ','"},
    // Table options.
    {"CREATE TABLE n (a CHAR(9) TEXT (a))", "INDEX keyword expected after TEXT keyword, instead found '('"},
    {"CREATE TABLE n (a CHAR(9) TEXT INDEX a)", "Left parentheses expected after TEXTINDEX keyword, instead found 'a'"},
    {"CREATE TABLE n (a CHAR(9) TEXT INDEX (a b))",
     "Right parentheses expected after TEXT INDEX clause, instead found 'b'"},
    {"CREATE TABLE n (a CHAR(9) TEXT INDEX (a) STOP x)",
     "WORDS keyword expected after STOP keyword, instead found 'x'"},
    {"CREATE TABLE n (a CHAR(9) TEXT INDEX (a) SPACE x)",
     "CHARS keyword expected after SPACE keyword, instead found 'x'"},
    {"CREATE TABLE n (a CHAR(9) TEXT INDEX (a) INCLUDE x)",
     "CHARS keyword expected after INCLUDE keyword, instead found 'x'"},
    {"CREATE TABLE n (a CHAR(9) TEXT INDEX (a) SPACE CHARS)", "Character set is empty"},
    {"CREATE TABLE n (a CHAR(9) TEXT INDEX (a) SPACE CHARS 5)", "Character set must be a string expression"},
    {"CREATE TABLE n (a INTEGER BLOB SIZE 512)", "BLOCK keyword expected after BLOB keyword, instead found 'SIZE'"},
    {"CREATE TABLE n (a INTEGER BLOB BLOCK 512)", "SIZE keyword expected after BLOCK keyword, instead found '512'"},
    {"CREATE TABLE n (a INTEGER BLOB BLOCK SIZE big)",
     "Integer value expected after SIZE keyword, instead found 'big'"},
    {"CREATE TABLE n (a INTEGER BLOB BLOCK SIZE 70000)",
     "Integer value expected after SIZE keyword, instead found '70000'"},
    {"CREATE TABLE n (a INTEGER LANGUAGE Klingon)",
     "Invalid language constant 'Klingon' specified after LANGUAGE keyword"},
    {"CREATE TABLE n (a INTEGER LANGUAGE 'German (Standard)' SORT Phone)",
     "Invalid sort constant 'Phone' specified after SORT keyword"},
    {"CREATE TABLE n (a INTEGER ENCRYPTED 'pw')", "WITH keyword expected after ENCRYPTED keyword, instead found 'pw'"},
    {"CREATE TABLE n (a INTEGER USER VERSION 1)", "MAJOR keyword expected after USER keyword, instead found 'VERSION'"},
    {"CREATE TABLE n (a INTEGER USER MAJOR 1)", "VERSION keyword expected after MAJOR keyword, instead found '1'"},
    {"CREATE TABLE n (a INTEGER USER MAJOR VERSION x)",
     "Integer value expected after VERSION keyword, instead found 'x'"},
    {"CREATE TABLE n (a INTEGER USER MAJOR VERSION 1 USER MAJOR VERSION 2)",
     "MINOR keyword expected after USER keyword, instead found 'MAJOR'"},
    {"CREATE TABLE n (a INTEGER USER MINOR 2)", "VERSION keyword expected after MINOR keyword, instead found '2'"},
    {"CREATE TABLE n (a INTEGER USER MINOR VERSION '2')",
     "Integer value expected after VERSION keyword, instead found '2'"},
    {"CREATE TABLE n (a INTEGER LAST 5)", "AUTOINC keyword expected after LAST keyword, instead found '5'"},
    {"CREATE TABLE n (a INTEGER LAST AUTOINC)", "Next auto-increment number is empty"},
    {"CREATE TABLE n (a INTEGER) x", "End of CREATE TABLE statement expected, instead found 'x'"},
    // Names checked when the statement runs.
    {"CREATE TABLE n (a INTEGER, PRIMARY KEY (x))", "Invalid field name 'x' specified for index ''"},
    {"CREATE TABLE n (a CHAR(5) TEXT INDEX (a, x))", "Invalid field name 'x' specified for text index"},
    // CREATE INDEX.
    {"CREATE IF EXISTS INDEX ix ON t (a)", "NOT keyword expected after IF keyword, instead found 'EXISTS'"},
    {"CREATE IF NOT INDEX ix ON t (a)", "EXISTS keyword expected after NOT keyword, instead found 'INDEX'"},
    {"CREATE UNIQUE ix ON t (a)", "INDEX keyword expected, instead found 'ix'"},
    {"CREATE INDEX (a)", "Index name expected after INDEX keyword, instead found '('"},
    {"CREATE INDEX ix t (a)", "ON keyword expected after index name, instead found 't'"},
    {"CREATE INDEX ix ON (a)", "Table name expected after ON keyword, instead found '('"},
    {"CREATE INDEX ix ON MEMORY (a)", "Table name expected, instead found '('"},
    {"CREATE INDEX ix ON t a", "Left parentheses expected after KEY keyword, instead found 'a'"},
    {"CREATE INDEX ix ON t (a", "Right parentheses expected after PRIMARY KEY clause, instead found ''"},
    {"CREATE INDEX ix ON t (a) COMPRESS",
     "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, "
     "instead found ''"},
    {"CREATE INDEX ix ON t (a) DESC", "End of CREATE INDEX statement expected, instead found 'DESC'"},
    {"CREATE INDEX ix ON t (zz)", "Invalid field name 'zz' specified for index 'ix'"},
    // DROP TABLE.
    {"DROP TABLE IF t", "EXISTS keyword expected after IF keyword, instead found 't'"},
    {"DROP TABLE", "Table name expected after TABLE keyword, instead found ''"},
    {"DROP TABLE MEMORY 5", "Table name expected, instead found '5'"},
    {"DROP TABLE t u", "End of DROP TABLE statement expected, instead found 'u'"},
    // DROP INDEX.
    {"DROP INDEX IF t.ix", "EXISTS keyword expected after IF keyword, instead found 't'"},
    {"DROP INDEX 5", "Table name expected after INDEX keyword, instead found '5'"},
    {"DROP INDEX MEMORY (t.ix)", "Table name expected, instead found '('"},
    {"DROP INDEX ix", "Table name expected before index name in DROP INDEX statement"},
    {"DROP INDEX 'ix'", "Table name expected before index name in DROP INDEX statement"},
    {"DROP INDEX t.ix x", "End of DROP INDEX statement expected, instead found 'x'"},
};

// ParseStatement builds the statement's query without running it, so the statement kind comes from
// the leading words alone. Lowercase text, a trailing semicolon and words between CREATE and INDEX
// (UNIQUE, NOCASE, ASC, DESC, IF NOT EXISTS) all still give the right kind.
TEST_F(DdlStatements, DispatchChoosesTheKind) {
  struct KindCase {
    std::string Text;
    TStatementKind Kind;
  };
  const KindCase cases[] = {
      {"CREATE TABLE n (a INTEGER)", skCreateTable},
      {"create table n (a integer);", skCreateTable},
      {"CREATE INDEX i ON t (a)", skCreateIndex},
      {"CREATE UNIQUE INDEX i ON t (a)", skCreateIndex},
      {"CREATE NOCASE INDEX i ON t (a)", skCreateIndex},
      {"CREATE IF NOT EXISTS INDEX i ON t (a)", skCreateIndex},
      {"CREATE ASC INDEX i ON t (a)", skCreateIndex},
      {"CREATE ASCENDING INDEX i ON t (a)", skCreateIndex},
      {"CREATE DESC INDEX i ON t (a)", skCreateIndex},
      {"CREATE DESCENDING INDEX i ON t (a)", skCreateIndex},
      {"ALTER TABLE t ADD b INTEGER", skAlterTable},
      {"alter table t drop b;", skAlterTable},
      {"DROP TABLE t", skDropTable},
      {"Drop Index t.i", skDropIndex},
  };
  // A fresh statement for each case, so no case sees what an earlier one parsed.
  for (const KindCase& c : cases) {
    TQueryStatement statement(db_.Directory());
    EXPECT_NO_THROW(statement.ParseStatement(c.Text)) << c.Text;
    EXPECT_EQ(statement.MasterQuery().StatementKind(), c.Kind) << c.Text;
  }
}

// Every case has to fail with TARN_SQLPARSE and its exact text. After all of them the fixture's
// state is checked, to show that no failed statement made a table or index on the way.
TEST_F(DdlStatements, EveryMessageIsExact) {
  for (const MessageCase& c : kMessageCases) {
    const Outcome outcome = TryQuery(db_, c.Text);
    EXPECT_TRUE(outcome.Raised) << c.Text;
    EXPECT_EQ(outcome.Code, TARN_SQLPARSE) << c.Text;
    EXPECT_EQ(outcome.Message, c.Message) << c.Text;
  }
  // None of them made a table.
  EXPECT_TRUE(TableFiles(db_, "n").empty());
  // t is opened only after all the statements have run. Its index count of 0 proves that no
  // refused CREATE INDEX left an index behind, and its two records prove it was not touched.
  OpenTable t(db_, "t");
  EXPECT_EQ(t.Cursor().GetIndexCount(), 0);
  EXPECT_EQ(t.Cursor().GetRecordCount(), 2);
}

// Syntax is refused while the statement is prepared, before anything runs;
// a name that matches no column is found when it runs.
TEST_F(DdlStatements, SyntaxFailsInPreparationNamesInExecution) {
  {
    // The block ends this statement before the second one is made.
    TQueryStatement statement(db_.Directory());
    // "-1" splits into the tokens "-" and "1" (see the message table), so PrepareStatement already
    // throws and nothing is executed.
    EXPECT_THROW(statement.PrepareStatement("CREATE TABLE n (a INTEGER DEFAULT -1)"), ETarnEngineError);
  }
  TQueryStatement statement(db_.Directory());
  // The text is well formed, so preparation succeeds; the unknown column x is only looked up
  // during execution.
  statement.PrepareStatement("CREATE TABLE n (a INTEGER, PRIMARY KEY (x))");
  TDataCursor* result = nullptr;
  EXPECT_THROW(statement.ExecuteStatement(result), ETarnEngineError);
  // The name check comes before any file is made, so the failed execution leaves no file of n.
  EXPECT_TRUE(TableFiles(db_, "n").empty());
}

// Size is 0 for types of fixed size and holds the length for CHAR and BYTES. Decimals is kept only
// for DECIMAL.
struct TypeCase {
  std::string Sql;
  std::uint8_t Type;
  std::uint8_t SubType;
  std::uint8_t Size;
  std::uint8_t Decimals;
};

TEST_F(DdlStatements, CreateTableOfEveryColumnType) {
  // From these cases: BYTES without a length stores size 10, NUMERIC(8, 3) becomes a float with no
  // decimals, and AUTOINC and MONEY are integer and float with their own subtypes. The second BLOB
  // argument picks the subtype: 1 memo, 2 binary, 3 formatted memo, 5 graphic, 7 typed binary.
  const TypeCase cases[] = {
      {"SMALLINT", dtSmallInt, dstNone, 0, 0},
      {"WORD", dtWord, dstNone, 0, 0},
      {"INTEGER", dtInteger, dstNone, 0, 0},
      {"INT", dtInteger, dstNone, 0, 0},
      {"LARGEINT", dtLargeInt, dstNone, 0, 0},
      {"AUTOINC", dtInteger, dstAutoInc, 0, 0},
      {"DECIMAL(10, 2)", dtBCD, dstNone, 0, 2},
      {"DECIMAL", dtBCD, dstNone, 0, 0},
      {"NUMERIC(8, 3)", dtFloat, dstNone, 0, 0},
      {"FLOAT", dtFloat, dstNone, 0, 0},
      {"MONEY", dtFloat, dstMoney, 0, 0},
      {"CHARACTER(5)", dtString, dstNone, 5, 0},
      {"CHAR(250)", dtString, dstNone, 250, 0},
      {"VARCHAR(9)", dtString, dstNone, 9, 0},
      {"DATE", dtDate, dstNone, 0, 0},
      {"TIME", dtTime, dstNone, 0, 0},
      {"TIMESTAMP", dtTimeStamp, dstNone, 0, 0},
      {"BOOLEAN", dtBoolean, dstNone, 0, 0},
      {"BYTES(12)", dtBytes, dstNone, 12, 0},
      {"BYTES", dtBytes, dstNone, 10, 0},
      {"BLOB(0, 1)", dtBlob, dstMemo, 0, 0},
      {"BLOB(0, 2)", dtBlob, dstBinary, 0, 0},
      {"BLOB(0, 3)", dtBlob, dstFormattedMemo, 0, 0},
      {"BLOB(0, 5)", dtBlob, dstGraphic, 0, 0},
      {"BLOB(0, 7)", dtBlob, dstTypedBinary, 0, 0},
  };
  // Builds one statement with columns named c1, c2 and so on in case order, such as "CREATE TABLE
  // every (c1 SMALLINT, c2 WORD, ...)". Physical field i + 1 then corresponds to cases[i].
  std::string sql = "CREATE TABLE every (";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (i > 0) sql += ", ";
    sql += "c" + std::to_string(i + 1) + " " + cases[i].Sql;
  }
  sql += ")";
  db_.Query(sql);
  // A definition statement touches no rows, so the count of affected rows is 0.
  EXPECT_EQ(db_.LastRowsAffected(), 0);

  OpenTable table(db_, "every");
  // std::size(cases) is 25: one physical field per case, none added or dropped.
  ASSERT_EQ(table.Cursor().GetPhysicalFieldCount(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const TFieldDefinition def = table.Field(static_cast<std::uint16_t>(i + 1));
    SCOPED_TRACE(cases[i].Sql);
    EXPECT_EQ(def.FieldNumber, i + 1);
    EXPECT_EQ(def.Name.Str(), "c" + std::to_string(i + 1));
    EXPECT_EQ(def.DataType, cases[i].Type);
    EXPECT_EQ(def.SubType, cases[i].SubType);
    EXPECT_EQ(def.Size, cases[i].Size);
    EXPECT_EQ(def.Decimals, cases[i].Decimals);
    // No column carries NOT NULL, so none is required.
    EXPECT_EQ(def.Required, 0);
  }
  // No primary key clause: no primary index, no secondary indexes, no text index.
  EXPECT_FALSE(table.Cursor().Table()->HasPrimaryIndex());
  EXPECT_EQ(table.Cursor().GetIndexCount(), 0);
  // The text index slot can be read even when nothing was defined; a KeyFieldCount of 0 means
  // there is no text index.
  EXPECT_EQ(table.Index(kTextIndex).KeyFieldCount, 0);
  // A table with BLOB columns has its BLOB file.
  EXPECT_TRUE(HasTableFile(db_, "every", ".DAT"));
  EXPECT_TRUE(HasTableFile(db_, "every", ".IDX"));
  EXPECT_TRUE(HasTableFile(db_, "every", ".BLB"));
}

TEST_F(DdlStatements, ColumnOptionsAndTableOptionsAreStored) {
  // One statement covers a quoted table name, a quoted column name with a space, every column
  // option in the one order the parser accepts, MINIMUM and MAXIMUM as other spellings of MIN and
  // MAX, a qualified column name, table options after the last column with no comma before them,
  // and a trailing semicolon.
  db_.Query(
      "CREATE TABLE \"Opt\" (\"first name\" CHAR(20) DESCRIPTION 'Given name' NOT NULL DEFAULT 'anon' "
      "MIN 'a' MAX 'zzz' CHARCASE UPPER, n.qty INTEGER NOT NULL MINIMUM '0' MAXIMUM '99', "
      "low CHAR(5) CHARCASE LOWER, plain SMALLINT "
      // The first DESCRIPTION after the last column is the column's own.
      "DESCRIPTION 'last column' DESCRIPTION 'Options' BLOB BLOCK SIZE 1024 USER MAJOR VERSION 3 USER MINOR VERSION 7 "
      "LAST AUTOINC -5);");
  // The quoted name "Opt" opens the table created above.
  OpenTable table(db_, "Opt");
  const TFieldDefinition name = table.Field(1);
  EXPECT_EQ(name.Name.Str(), "first name");
  EXPECT_EQ(name.Description.Str(), "Given name");
  EXPECT_EQ(name.Required, 1);
  EXPECT_EQ(name.DefaultValue.Str(), "anon");
  EXPECT_EQ(name.MinValue.Str(), "a");
  EXPECT_EQ(name.MaxValue.Str(), "zzz");
  EXPECT_EQ(name.CharCase, fcUpperCase);
  // A qualified name names the column by its last part.
  const TFieldDefinition qty = table.Field(2);
  EXPECT_EQ(qty.Name.Str(), "qty");
  EXPECT_EQ(qty.Required, 1);
  EXPECT_EQ(qty.MinValue.Str(), "0");
  EXPECT_EQ(qty.MaxValue.Str(), "99");
  EXPECT_EQ(table.Field(3).CharCase, fcLowerCase);
  EXPECT_EQ(table.Field(4).DataType, dtSmallInt);
  EXPECT_EQ(table.Field(4).Description.Str(), "last column");
  EXPECT_EQ(table.Cursor().GetDescription(), "Options");

  // The default (upper-cased by CHARCASE) takes effect on new records.
  std::vector<std::uint8_t> record(table.Cursor().GetRecordBufferSize());
  table.Cursor().InitRecord(record.data());
  // The buffer starts zeroed and has 64 bytes, more than the CHAR(20) value needs, so the text
  // read back ends in a zero byte.
  std::vector<std::uint8_t> value(64, 0);
  // Starts as true so that a false afterwards shows GetField set it.
  bool isNull = true;
  table.Cursor().GetField(1, record.data(), value.data(), isNull);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.data())), "ANON");
}

TEST_F(DdlStatements, OptionsAreParsedIntoTheQuery) {
  TQueryStatement statement(db_.Directory());
  // Parsed only, so MEMORY table m never has to exist. It shows the key modifiers UNIQUE DESC
  // NOCASE before PRIMARY KEY with no comma after the last column, SPACE CHARS given as a string
  // expression joined with + (where #9 is the tab character, as the test below confirms), a bare
  // word d as a description, and a sign written apart in "- 12".
  statement.ParseStatement(
      "CREATE TABLE IF NOT EXISTS MEMORY m (a CHAR(9), b INTEGER "
      "UNIQUE DESC NOCASE PRIMARY KEY (b, a) COMPRESS DUPBYTE "
      "TEXT INDEX (a) STOP WORDS 'the  a an' SPACE CHARS ' ' + #9 + ',' INCLUDE CHARS '-' "
      "DESCRIPTION d BLOB BLOCK SIZE 2048 LANGUAGE 'German (Standard)' SORT 'SRT_GERMAN_PHONE_BOOK' "
      "ENCRYPTED WITH 'secret' USER MINOR VERSION 4 LAST AUTOINC - 12)");
  EXPECT_EQ(statement.MasterQuery().StatementKind(), skCreateTable);
  // std::get throws if the parse result holds another kind, so this line also checks that the
  // definition is a CREATE TABLE.
  const auto& q = std::get<TCreateTableSyntax>(statement.MasterQuery().Definition());
  EXPECT_TRUE(q.IfNotExists);
  EXPECT_TRUE(q.Table.InMemory);
  EXPECT_EQ(q.Table.Name, "m");
  ASSERT_EQ(q.Columns.size(), 2u);
  // ColumnText keeps each column's text as written, without the comma that separated it from the
  // next column.
  EXPECT_EQ(q.Columns[0].ColumnText, "a CHAR(9)");
  ASSERT_TRUE(q.PrimaryKey.has_value());
  const TIndexSyntax& key = *q.PrimaryKey;
  EXPECT_TRUE(key.Unique);
  EXPECT_TRUE(key.Descending);
  EXPECT_TRUE(key.CaseInsensitive);
  EXPECT_EQ(key.Compression, icDuplicateByte);
  EXPECT_EQ(key.Columns, (std::vector<std::string>{"b", "a"}));
  const TTableOptionsSyntax& o = q.Options;
  ASSERT_TRUE(o.TextIndex.has_value());
  EXPECT_EQ(o.TextIndex->Columns, std::vector<std::string>{"a"});
  ASSERT_TRUE(o.StopWords.has_value());
  // Stop words split at spaces; the double space in "the  a an" yields no empty word.
  EXPECT_EQ(*o.StopWords, (std::vector<std::string>{"the", "a", "an"}));
  // ' ' + #9 + ',' gives exactly three characters: space, tab and comma.
  EXPECT_EQ(o.SpaceChars.count(), 3u);
  EXPECT_TRUE(o.SpaceChars.test(' ') && o.SpaceChars.test('\t') && o.SpaceChars.test(','));
  EXPECT_EQ(o.IncludeChars.count(), 1u);
  EXPECT_TRUE(o.IncludeChars.test('-'));
  EXPECT_EQ(o.Description, "d");
  EXPECT_EQ(o.BlobBlockSize, 2048);
  EXPECT_EQ(o.LanguageID, 0x0407);
  // Only a nonzero SortID is required here; no particular value is checked.
  EXPECT_NE(o.SortID, 0);
  EXPECT_TRUE(o.Encrypted);
  EXPECT_EQ(o.Password, "secret");
  // Only USER MINOR VERSION was given, so the major version keeps its value of 1, the same value
  // the plain statement below gets.
  EXPECT_EQ(o.UserMajorVersion, 1);
  EXPECT_EQ(o.UserMinorVersion, 4);
  // In LAST AUTOINC the sign may stand apart from the number: "- 12" gives -12. After DEFAULT, by
  // contrast, "-1" is refused.
  EXPECT_EQ(o.LastAutoIncValue, -12);

  // Defaults when nothing is given; an empty password means no encryption.
  TQueryStatement plain(db_.Directory());
  // ENCRYPTED WITH '' leaves Encrypted false, and LAST AUTOINC followed by a name instead of an
  // integer leaves the value 0. Nothing here is executed.
  plain.ParseStatement("CREATE TABLE p (a INTEGER ENCRYPTED WITH '' LAST AUTOINC a)");
  const auto& p = std::get<TCreateTableSyntax>(plain.MasterQuery().Definition());
  EXPECT_FALSE(p.IfNotExists);
  EXPECT_FALSE(p.Options.Encrypted);
  // 512 is the BLOB block size when none is given.
  EXPECT_EQ(p.Options.BlobBlockSize, 512);
  EXPECT_EQ(p.Options.UserMajorVersion, 1);
  EXPECT_EQ(p.Options.LastAutoIncValue, 0);  // not an integer constant
  EXPECT_FALSE(p.PrimaryKey.has_value());
  EXPECT_FALSE(p.Options.TextIndex.has_value());

  // Each definition kind has its own parse result, holding what was written.
  TQueryStatement index(db_.Directory());
  // The table may be a quoted path with its extension; the name keeps the text as written,
  // "sub/t.dat". Because the statement is only parsed, that file does not have to exist.
  index.ParseStatement("CREATE IF NOT EXISTS UNIQUE INDEX ByA ON 'sub/t.dat' (a, b)");
  const auto& i = std::get<TCreateIndexSyntax>(index.MasterQuery().Definition());
  EXPECT_TRUE(i.IfNotExists);
  EXPECT_EQ(i.Table.Name, "sub/t.dat");
  EXPECT_EQ(i.Index.Name, "ByA");
  EXPECT_TRUE(i.Index.Unique);
  EXPECT_EQ(i.Index.Columns, (std::vector<std::string>{"a", "b"}));
  TQueryStatement dropTable(db_.Directory());
  dropTable.ParseStatement("DROP TABLE IF EXISTS MEMORY x");
  const auto& dt = std::get<TDropTableSyntax>(dropTable.MasterQuery().Definition());
  EXPECT_TRUE(dt.IfExists);
  EXPECT_TRUE(dt.Table.InMemory);
  EXPECT_EQ(dt.Table.Name, "x");
  TQueryStatement dropIndex(db_.Directory());
  // Parsed only: t has no primary index, yet the statement is accepted and keeps "Primary" as
  // written.
  dropIndex.ParseStatement("DROP INDEX t.Primary");
  const auto& di = std::get<TDropIndexSyntax>(dropIndex.MasterQuery().Definition());
  EXPECT_FALSE(di.IfExists);
  EXPECT_EQ(di.Table.Name, "t");
  EXPECT_EQ(di.IndexName, "Primary");
  // Other statements carry none.
  TQueryStatement select(db_.Directory());
  select.ParseStatement("SELECT * FROM t");
  // Statements other than the four definition kinds leave the definition empty (std::monostate).
  EXPECT_TRUE(std::holds_alternative<std::monostate>(select.MasterQuery().Definition()));
}

// Three ways to write the key: after a comma (k1), straight after the last column with no comma
// (k2), and with a CONSTRAINT name and modifiers before PRIMARY KEY (k3).
TEST_F(DdlStatements, PrimaryKeyWithOrWithoutTheCommaBeforeIt) {
  db_.Query("CREATE TABLE k1 (a INTEGER, b CHAR(10) NOT NULL DEFAULT 'x', PRIMARY KEY (a))");
  db_.Query("CREATE TABLE k2 (a INTEGER, b CHAR(10) PRIMARY KEY (B, A))");
  db_.Query("CREATE TABLE k3 (a INTEGER, b CHAR(10), CONSTRAINT pk DESC NOCASE PRIMARY KEY (b) COMPRESS FULL)");
  {
    OpenTable k1(db_, "k1");
    EXPECT_TRUE(k1.Cursor().Table()->HasPrimaryIndex());
    // The primary index sits in slot 0. It is unique even though UNIQUE was not written, and it
    // has an empty name; this is why the name-check message reads "for index ''".
    EXPECT_EQ(k1.KeyFields(0), std::vector<std::uint16_t>{1});
    EXPECT_EQ(k1.Index(0).Unique, 1);
    EXPECT_EQ(k1.Index(0).Name.Str(), "");
  }
  {
    // Index columns resolve without regard to case, in the order written.
    OpenTable k2(db_, "k2");
    // B and A resolve to fields 2 and 1 in that order.
    EXPECT_EQ(k2.KeyFields(0), (std::vector<std::uint16_t>{2, 1}));
  }
  OpenTable k3(db_, "k3");
  const TIndexDefinition key = k3.Index(0);
  EXPECT_EQ(key.Descending, 1);
  EXPECT_EQ(key.CaseInsensitive, 1);
  EXPECT_EQ(key.Compression, icFull);
  // DESC marks the index as a whole; the first key field's own descending flag stays 0.
  EXPECT_EQ(key.KeyFieldDescending[0], 0);

  // The primary key refuses a duplicate record.
  db_.Insert("k1", {{std::int64_t{1}, std::string("p")}});
  // The first insert of a = 1 succeeds; the second record with the same key is refused by the
  // engine.
  EXPECT_THROW(db_.Insert("k1", {{std::int64_t{1}, std::string("q")}}), ETarnEngineError);
}

TEST_F(DdlStatements, TextIndexIsCreated) {
  // The text index spans a memo BLOB and a CHAR column, in the order given, so its key fields are
  // 3 and then 2.
  db_.Query(
      "CREATE TABLE doc (id INTEGER, body CHAR(100), notes BLOB(0, 1) TEXT INDEX (notes, body) "
      "STOP WORDS 'and or' SPACE CHARS ' ' + ';')");
  OpenTable doc(db_, "doc");
  const TIndexDefinition text = doc.Index(kTextIndex);
  // The text index gets the name "Sys Text" and full compression, and it is neither unique,
  // descending nor case-insensitive, whatever was written.
  EXPECT_EQ(text.Name.Str(), "Sys Text");
  EXPECT_EQ(text.Compression, icFull);
  EXPECT_EQ(text.Unique, 0);
  EXPECT_EQ(text.Descending, 0);
  EXPECT_EQ(text.CaseInsensitive, 0);
  EXPECT_EQ(doc.KeyFields(kTextIndex), (std::vector<std::uint16_t>{3, 2}));
  // The text index is not counted among the table's indexes.
  EXPECT_EQ(doc.Cursor().GetIndexCount(), 0);
}

TEST_F(DdlStatements, TextIndexOverANumberIsRefusedByTheEngine) {
  // The parser accepts a text index over an INTEGER; the engine refuses it with TARN_SEARCHCOLREQD
  // before any file of doc remains.
  const Outcome outcome = TryQuery(db_, "CREATE TABLE doc (id INTEGER TEXT INDEX (id))");
  EXPECT_TRUE(outcome.Raised);
  EXPECT_EQ(outcome.Code, TARN_SEARCHCOLREQD);
  EXPECT_TRUE(TableFiles(db_, "doc").empty());
}

TEST_F(DdlStatements, IfNotExistsLeavesAnExistingTableAlone) {
  // t exists, so nothing is made and no error is raised: t keeps its two fields a and b, gets no
  // primary key on z and keeps its two rows.
  db_.Query("CREATE TABLE IF NOT EXISTS t (z FLOAT, PRIMARY KEY (z))");
  {
    OpenTable t(db_, "t");
    EXPECT_EQ(t.Cursor().GetPhysicalFieldCount(), 2);
    EXPECT_EQ(t.Field(1).Name.Str(), "a");
    EXPECT_FALSE(t.Cursor().Table()->HasPrimaryIndex());
    EXPECT_EQ(t.Cursor().GetRecordCount(), 2);
  }
  // Without IF NOT EXISTS the same name raises TARN_TABLEEXISTS.
  const Outcome again = TryQuery(db_, "CREATE TABLE t (z FLOAT)");
  EXPECT_TRUE(again.Raised);
  EXPECT_EQ(again.Code, TARN_TABLEEXISTS);
  // A new table is made with IF NOT EXISTS all the same.
  db_.Query("CREATE TABLE IF NOT EXISTS fresh (z FLOAT)");
  EXPECT_FALSE(TableFiles(db_, "fresh").empty());
}

// Each statement parses and is then refused by the engine's structure checks with its own code,
// never TARN_SQLPARSE. The cases are column names that differ only in case, a BLOB block size of
// 32, an overlong password, a key over a memo BLOB, a default that is not an integer and a number
// used as a column name.
TEST_F(DdlStatements, EngineChecksOfTheStructureApply) {
  struct Case {
    std::string Sql;
    TarnErrorCode Code;
  };
  const Case cases[] = {
      {"CREATE TABLE n (a INTEGER, A CHAR(3))", TARN_INVALIDFIELDNAME},
      {"CREATE TABLE n (a INTEGER, b INTEGER BLOB BLOCK SIZE 32)", TARN_BLOBLIMIT},
      {"CREATE TABLE n (a INTEGER ENCRYPTED WITH 'muchtoolongapassword')", TARN_INVALIDPASSWORD},
      {"CREATE TABLE n (m BLOB(0, 1), PRIMARY KEY (m))", TARN_SEARCHCOLREQD},
      {"CREATE TABLE n (a INTEGER DEFAULT 'abc')", TARN_INVALIDVCHKSTRUCT},
      // A number names no column.
      {"CREATE TABLE n (5 INTEGER)", TARN_INVALIDFIELDNAME},
  };
  // After each refusal no file of n may remain, so every check runs before anything is written.
  for (const Case& c : cases) {
    const Outcome outcome = TryQuery(db_, c.Sql);
    EXPECT_TRUE(outcome.Raised) << c.Sql;
    EXPECT_EQ(outcome.Code, c.Code) << c.Sql << ": " << outcome.Message;
    EXPECT_TRUE(TableFiles(db_, "n").empty()) << c.Sql;
  }
}

TEST_F(DdlStatements, ColumnAndKeyFieldLimitsAreRefusedBeforeAnyFileExists) {
  // Builds the head of the statement with count SMALLINT columns and no closing parenthesis; for
  // example columns(2) is "CREATE TABLE wide (c1 SMALLINT, c2 SMALLINT". The callers add ")" or a
  // key clause.
  auto columns = [](int count) {
    std::string sql = "CREATE TABLE wide (";
    for (int i = 1; i <= count; ++i) sql += (i > 1 ? ", c" : "c") + std::to_string(i) + " SMALLINT";
    return sql;
  };
  // 1025 columns is one over the limit: a parse error whose message names 1024, and no file is
  // made.
  const Outcome tooWide = TryQuery(db_, columns(1025) + ")");
  EXPECT_EQ(tooWide.Code, TARN_SQLPARSE);
  EXPECT_EQ(tooWide.Message, "Maximum number of table columns (1024) exceeded");
  EXPECT_TRUE(TableFiles(db_, "wide").empty());

  // For example keyed(2) gives twenty columns followed by ", PRIMARY KEY (c1, c2))". keyed(17)
  // goes one column over the limit of 16.
  auto keyed = [&](int keyCount) {
    std::string sql = columns(20) + ", PRIMARY KEY (";
    for (int i = 1; i <= keyCount; ++i) sql += (i > 1 ? ", c" : "c") + std::to_string(i);
    return sql + "))";
  };
  const Outcome tooManyKeys = TryQuery(db_, keyed(17));
  EXPECT_EQ(tooManyKeys.Code, TARN_SQLPARSE);
  EXPECT_EQ(tooManyKeys.Message, "Maximum number of index columns (16) exceeded");
  EXPECT_TRUE(TableFiles(db_, "wide").empty());

  // a plus sixteen b's makes 17 names. The count is refused with the same message as for a primary
  // key, even though b repeats.
  std::string index = "CREATE INDEX ix ON t (a";
  for (int i = 0; i < 16; ++i) index += ", b";
  const Outcome indexTooLong = TryQuery(db_, index + ")");
  EXPECT_EQ(indexTooLong.Message, "Maximum number of index columns (16) exceeded");

  // At the limits the statements are accepted.
  db_.Query(keyed(16));
  OpenTable wide(db_, "wide");
  EXPECT_EQ(wide.Index(0).KeyFieldCount, 16);
}

TEST_F(DdlStatements, ATableOf1024ColumnsIsCreated) {
  std::string sql = "CREATE TABLE widest (";
  // Exactly 1024 columns, the limit itself, so the statement must succeed; BOOLEAN keeps each
  // column small.
  for (int i = 1; i <= 1024; ++i) sql += (i > 1 ? ", c" : "c") + std::to_string(i) + " BOOLEAN";
  db_.Query(sql + ")");
  OpenTable widest(db_, "widest");
  EXPECT_EQ(widest.Cursor().GetPhysicalFieldCount(), 1024);
  EXPECT_EQ(widest.Field(1024).Name.Str(), "c1024");
}

// A primary key and a BLOB column give the table all three files, so the drop is shown to remove
// each of them.
TEST_F(DdlStatements, DropTableRemovesItsFiles) {
  db_.Query("CREATE TABLE gone (a INTEGER, m BLOB(0, 1), PRIMARY KEY (a))");
  EXPECT_TRUE(HasTableFile(db_, "gone", ".DAT"));
  EXPECT_TRUE(HasTableFile(db_, "gone", ".IDX"));
  EXPECT_TRUE(HasTableFile(db_, "gone", ".BLB"));
  db_.Query("DROP TABLE gone;");
  EXPECT_TRUE(TableFiles(db_, "gone").empty());
  EXPECT_FALSE(db_.Directory().DataTableExists("gone", false));

  // A missing table: nothing with IF EXISTS, the engine's error without.
  db_.Query("DROP TABLE IF EXISTS gone");
  const Outcome missing = TryQuery(db_, "DROP TABLE gone");
  EXPECT_TRUE(missing.Raised);
  // A missing table is an engine error, not a parse error.
  EXPECT_NE(missing.Code, TARN_SQLPARSE);

  // A name written with ".DAT" names the same table.
  db_.Query("DROP TABLE 't.DAT'");
  EXPECT_TRUE(TableFiles(db_, "t").empty());
}

// The OpenTable keeps t open while DROP TABLE runs, so the drop fails and the files stay; t closes
// when the test ends.
TEST_F(DdlStatements, DropTableOfATableInUseFails) {
  OpenTable t(db_, "t");
  const Outcome outcome = TryQuery(db_, "DROP TABLE t");
  EXPECT_TRUE(outcome.Raised);
  EXPECT_FALSE(TableFiles(db_, "t").empty());
}

TEST_F(DdlStatements, TablesInADirectoryNamedWithTheTable) {
  // mkdtemp replaces the XXXXXX in pattern with a unique suffix, creates the directory and returns
  // pattern. The slash is added so that file names can be appended directly.
  char pattern[] = "/tmp/tarn-ddl-other-XXXXXX";
  const std::string other = std::string(mkdtemp(pattern)) + "/";
  db_.Query("CREATE TABLE '" + other + "elsewhere.dat' (a INTEGER)");
  // The extension's case is not fixed by this test, so either spelling is accepted.
  EXPECT_TRUE(std::filesystem::exists(other + "elsewhere.DAT") || std::filesystem::exists(other + "elsewhere.dat"));
  EXPECT_TRUE(TableFiles(db_, "elsewhere").empty());
  // The path-qualified name also works in CREATE INDEX and, with the index after the dot, in DROP
  // INDEX.
  db_.Query("CREATE INDEX ix ON '" + other + "elsewhere' (a)");
  db_.Query("DROP INDEX '" + other + "elsewhere'.ix");
  db_.Query("DROP TABLE '" + other + "elsewhere'");
  // After the drop the other directory is empty, so DROP TABLE removed every file the table and
  // its index had there.
  EXPECT_TRUE(std::filesystem::is_empty(other));
  std::filesystem::remove_all(other);
}

TEST_F(DdlStatements, InMemoryTables) {
  // A MEMORY table leaves no file in the database directory; it can be seen only through the
  // session's "Memory" directory.
  db_.Query("CREATE TABLE MEMORY scratch (a INTEGER, PRIMARY KEY (a))");
  EXPECT_TRUE(TableFiles(db_, "scratch").empty());
  TDataDirectory& memory = db_.Session().OpenDataDirectory("Memory", "");
  EXPECT_TRUE(memory.DataTableExists("scratch", true));
  db_.Query("CREATE IF NOT EXISTS INDEX ix ON MEMORY scratch (a)");
  // PRIMARY names the primary index of the memory table too.
  db_.Query("DROP INDEX MEMORY scratch.PRIMARY");
  db_.Query("DROP TABLE MEMORY scratch");
  EXPECT_FALSE(memory.DataTableExists("scratch", true));
  // The table is gone, so without IF EXISTS this would raise an error.
  db_.Query("DROP TABLE IF EXISTS MEMORY scratch");
}

TEST_F(DdlStatements, CreateIndexOverExistingRows) {
  // t now holds (1, x), (2, y), (0, Y) and (5, x).
  db_.Insert("t", {{std::int64_t{0}, std::string("Y")}, {std::int64_t{5}, std::string("x")}});
  db_.Query("CREATE UNIQUE NOCASE INDEX byA ON t (a) COMPRESS FULL");
  db_.Query("CREATE DESC INDEX \"by b\" ON t (b, a)");
  OpenTable t(db_, "t");
  // New indexes take slots 1 and 2 in the order they were created.
  ASSERT_EQ(t.Cursor().GetIndexCount(), 2);
  const TIndexDefinition byA = t.Index(1);
  EXPECT_TRUE(AnsiSameText(byA.Name.Str(), "byA"));
  EXPECT_EQ(byA.Unique, 1);
  EXPECT_EQ(byA.CaseInsensitive, 1);
  EXPECT_EQ(byA.Compression, icFull);
  EXPECT_EQ(t.KeyFields(1), std::vector<std::uint16_t>{1});
  const TIndexDefinition byB = t.Index(2);
  EXPECT_EQ(byB.Descending, 1);
  EXPECT_EQ(byB.Unique, 0);
  EXPECT_EQ(t.KeyFields(2), (std::vector<std::uint16_t>{2, 1}));

  // Every existing row is in the new indexes, in their order.
  auto readColumn = [&](const std::string& index, std::uint16_t field) {
    t.Cursor().SetIndexName(index);
    std::vector<std::string> values;
    for (const TextRow& row : SqlDatabase::ReadRows(t.Cursor())) values.push_back(row[field - 1]);
    return values;
  };
  EXPECT_EQ(readColumn("byA", 1), (std::vector<std::string>{"0", "1", "2", "5"}));
  // "by b" is descending and case-sensitive, so the rows come as y, x, x and then Y, with
  // uppercase Y sorting below lowercase x.
  EXPECT_EQ(readColumn("by b", 2), (std::vector<std::string>{"y", "x", "x", "Y"}));
}

TEST_F(DdlStatements, UniqueIndexOverDuplicatesKeepsEveryRecord) {
  // t now has a = 1 twice, and b holds "x", "y" and "X".
  db_.Insert("t", {{std::int64_t{1}, std::string("X")}});
  const Outcome unique = TryQuery(db_, "CREATE UNIQUE INDEX ua ON t (a)");
  EXPECT_TRUE(unique.Raised);
  EXPECT_EQ(unique.Code, TARN_KEYVIOL);
  // Case matters unless NOCASE is given: "x" and "X" differ, so b is unique
  // only with regard to case.
  db_.Query("CREATE UNIQUE INDEX ub ON t (b)");
  // Without regard to case "x" and "X" collide, so the NOCASE index is refused.
  const Outcome nocase = TryQuery(db_, "CREATE UNIQUE NOCASE INDEX ubn ON t (b)");
  EXPECT_EQ(nocase.Code, TARN_KEYVIOL);

  OpenTable t(db_, "t");
  // A refused unique index leaves every record and nothing of the index itself: ua and ubn do not
  // exist and only ub counts.
  EXPECT_EQ(t.Cursor().GetRecordCount(), 3);
  EXPECT_FALSE(t.Cursor().IndexExists("ua"));
  EXPECT_FALSE(t.Cursor().IndexExists("ubn"));
  EXPECT_TRUE(t.Cursor().IndexExists("ub"));
  EXPECT_EQ(t.Cursor().GetIndexCount(), 1);
}

TEST_F(DdlStatements, CreateIndexIfNotExistsAndDuplicateNames) {
  db_.Query("CREATE INDEX ix ON t (a)");
  // Index names match without regard to case, so IX counts as ix: nothing is made, and ix keeps
  // its key on a.
  db_.Query("CREATE IF NOT EXISTS INDEX IX ON t (b)");
  {
    OpenTable t(db_, "t");
    EXPECT_EQ(t.Cursor().GetIndexCount(), 1);
    EXPECT_EQ(t.KeyFields(1), std::vector<std::uint16_t>{1});
  }
  // The same name again without IF NOT EXISTS raises TARN_INDEXEXISTS.
  const Outcome again = TryQuery(db_, "CREATE INDEX ix ON t (b)");
  EXPECT_TRUE(again.Raised);
  EXPECT_EQ(again.Code, TARN_INDEXEXISTS);
  // A missing table is refused by the engine, not by the parser.
  const Outcome noTable = TryQuery(db_, "CREATE INDEX ix ON missing (b)");
  EXPECT_TRUE(noTable.Raised);
  EXPECT_NE(noTable.Code, TARN_SQLPARSE);
}

TEST_F(DdlStatements, DropIndex) {
  db_.Query("CREATE TABLE d (a INTEGER, b CHAR(4), PRIMARY KEY (a))");
  db_.Query("CREATE INDEX i1 ON d (b)");
  db_.Query("CREATE INDEX i2 ON d (b, a)");
  // After i1 is dropped, i2 moves up to slot 1.
  db_.Query("DROP INDEX d.i1");
  {
    OpenTable d(db_, "d");
    EXPECT_EQ(d.Cursor().GetIndexCount(), 1);
    EXPECT_TRUE(AnsiSameText(d.Index(1).Name.Str(), "i2"));
    EXPECT_TRUE(d.Cursor().Table()->HasPrimaryIndex());
  }
  // IF EXISTS on a missing index does nothing; without it the engine refuses.
  db_.Query("DROP INDEX IF EXISTS d.i1");
  // A missing index without IF EXISTS raises TARN_INVALIDINDEXNAME.
  const Outcome missing = TryQuery(db_, "DROP INDEX d.i1");
  EXPECT_EQ(missing.Code, TARN_INVALIDINDEXNAME);
  // Either part may be quoted; PRIMARY names the primary index.
  db_.Query("DROP INDEX 'd'.\"primary\"");
  {
    OpenTable d(db_, "d");
    EXPECT_FALSE(d.Cursor().Table()->HasPrimaryIndex());
    EXPECT_EQ(d.Cursor().GetIndexCount(), 1);
  }
  // The primary index is already gone, so IF EXISTS makes this do nothing.
  db_.Query("DROP INDEX IF EXISTS d.PRIMARY");
  db_.Query("DROP INDEX d.'i2'");
  OpenTable d(db_, "d");
  EXPECT_EQ(d.Cursor().GetIndexCount(), 0);
}

TEST_F(DdlStatements, DropIndexWithoutItsTableIsRefusedAtParsing) {
  db_.Query("CREATE INDEX ix ON t (a)");
  TQueryStatement statement(db_.Directory());
  try {
    // ix exists on t, yet an index name without its table is a parse error; the index is left in
    // place.
    statement.ParseStatement("DROP INDEX ix");
    ADD_FAILURE() << "accepted";
  } catch (const ETarnEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), TARN_SQLPARSE);
  }
  OpenTable t(db_, "t");
  EXPECT_TRUE(t.Cursor().IndexExists("ix"));
}

TEST_F(DdlStatements, EncryptedAndLocalisedTables) {
  // LANGUAGE after the last column is a table option: the table's language is read back below, not
  // the column's.
  db_.Query("CREATE TABLE secret (a INTEGER, b CHAR(8) LANGUAGE 'German (Standard)' ENCRYPTED WITH 'pw1')");
  // Without the password the table cannot be opened.
  {
    TDataCursor cursor(db_.Directory());
    cursor.SetTableName("secret");
    // The session has no password for the table yet, so opening it throws.
    EXPECT_THROW(cursor.OpenCursor(), ETarnEngineError);
  }
  // Once the session holds the password, the same open succeeds.
  db_.Session().AddPassword("pw1");
  OpenTable table(db_, "secret");
  EXPECT_TRUE(table.Cursor().GetEncrypted());
  EXPECT_EQ(table.Cursor().GetLanguageID(), 0x0407);
  EXPECT_EQ(table.Field(2).Name.Str(), "b");
}

// The column list may be empty; the engine makes such a table, and it can
// be dropped again.
TEST_F(DdlStatements, ATableWithoutColumns) {
  // An empty column list parses, and the engine makes a table with no fields and no records.
  db_.Query("CREATE TABLE n ()");
  {
    OpenTable table(db_, "n");
    EXPECT_EQ(table.Cursor().GetPhysicalFieldCount(), 0);
    EXPECT_EQ(table.Cursor().GetRecordCount(), 0);
  }
  db_.Query("DROP TABLE n");
  EXPECT_TRUE(TableFiles(db_, "n").empty());
}

// Every prefix of valid statements, cut at each byte, parses or raises the
// engine's error: none crashes or leaves the statement unusable for the next.
TEST_F(DdlStatements, CutStatementsRaiseCleanly) {
  // Each statement uses nearly every option of its kind. Parsing alone never touches 'dir/t.dat'
  // or 'some table', so these need not exist.
  const std::string statements[] = {
      "CREATE TABLE IF NOT EXISTS MEMORY n (\"a b\" CHAR(9) DESCRIPTION 'd' NOT NULL DEFAULT 'x' MIN 'a' MAX 'z' "
      "CHARCASE UPPER, c BLOB(0, 1), d DECIMAL(10, 2), CONSTRAINT k UNIQUE DESC NOCASE PRIMARY KEY (\"a b\", d) "
      "COMPRESS TRAILBYTE TEXT INDEX (c) STOP WORDS 'x y' SPACE CHARS ' ' + #9 INCLUDE CHARS '-' DESCRIPTION 'q' "
      "BLOB BLOCK SIZE 1024 LANGUAGE 'German (Standard)' SORT 'SRT_GERMAN_PHONE_BOOK' ENCRYPTED WITH 'p' "
      "USER MAJOR VERSION 2 USER MINOR VERSION 3 LAST AUTOINC -7);",
      "CREATE IF NOT EXISTS UNIQUE ASCENDING NOCASE INDEX 'i x' ON MEMORY 'dir/t.dat' (a, 'b', [c]) COMPRESS NONE;",
      "DROP TABLE IF EXISTS MEMORY 'some table';",
      "DROP INDEX IF EXISTS MEMORY 'some table'.\"the index\";",
  };
  for (const std::string& text : statements) {
    // Length runs from 0, the empty text, up to the whole statement. Each prefix gets a fresh
    // statement, and some prefixes parse without error.
    for (std::size_t length = 0; length <= text.size(); ++length) {
      TQueryStatement statement(db_.Directory());
      try {
        // Any exception other than ETarnEngineError escapes the catch and fails the test; an
        // engine error must be TARN_SQLPARSE.
        statement.ParseStatement(text.substr(0, length));
      } catch (const ETarnEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), TARN_SQLPARSE) << text.substr(0, length);
      }
    }
    TQueryStatement whole(db_.Directory());
    // The whole text must still parse after all its prefixes, each on a new statement.
    EXPECT_NO_THROW(whole.ParseStatement(text)) << text;
  }
}

TEST_F(DdlStatements, SelectOverACreatedTable) {
  db_.Query("CREATE TABLE people (id INTEGER, name CHAR(20), score FLOAT, PRIMARY KEY (id))");
  db_.Insert("people", {{std::int64_t{3}, std::string("Cy"), 1.5},
                        {std::int64_t{1}, std::string("Al"), 4.0},
                        {std::int64_t{2}, std::string("Bo"), 2.5}});
  // The float 4.0 reads back as "4", and the row with score 1.5 is left out by the filter.
  EXPECT_EQ(db_.Query("SELECT name, score FROM people WHERE score > 2 ORDER BY name"),
            (std::vector<TextRow>{{"Al", "4"}, {"Bo", "2.5"}}));
  db_.Query("CREATE INDEX byName ON people (name)");
  // The same query, run after the new index on name exists.
  EXPECT_EQ(db_.Query("SELECT id FROM people WHERE name = 'Cy'"), (std::vector<TextRow>{{"3"}}));
}

TEST_F(DdlStatements, ScriptsRunOneStatementAfterAnother) {
  // Each statement needs the one before it to have run. The script ends by dropping s1, so no file
  // of s1 may remain.
  db_.Query("CREATE TABLE s1 (a INTEGER); CREATE INDEX sx ON s1 (a); DROP INDEX s1.sx; DROP TABLE s1;");
  EXPECT_TRUE(TableFiles(db_, "s1").empty());
}

TEST_F(DdlStatements, ExecutingAgainRepeatsTheOperation) {
  TQueryStatement statement(db_.Directory());
  statement.PrepareStatement("CREATE TABLE twice (a INTEGER)");
  TDataCursor* result = nullptr;
  // A definition statement hands back no result cursor, so result stays null.
  statement.ExecuteStatement(result);
  EXPECT_EQ(result, nullptr);
  try {
    // A second execution of the prepared statement runs the creation again, and since the table
    // now exists it raises TARN_TABLEEXISTS instead of doing nothing.
    statement.ExecuteStatement(result);
    ADD_FAILURE() << "created twice";
  } catch (const ETarnEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), TARN_TABLEEXISTS);
  }
}

}  // namespace
}  // namespace tarn::sql_testing

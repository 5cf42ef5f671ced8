// The shell run as a library function: options and exit codes, dot commands on
// a directory whose tables the engine made, scripts from an input stream with
// errors reported and counted one statement at a time, prompts at a terminal,
// and results of SELECT as aligned columns and CSV.
#include "tools/tarn_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sql/sql_fixture.h"
#include "support/field_builders.h"
#include "tools/run_timer.h"

namespace tarn::tools {
namespace {

using sql_testing::Cell;
using sql_testing::Column;
using sql_testing::Index;
using sql_testing::SqlDatabase;

struct ShellRun {
  int Code = -1;
  std::string Out;
  std::string Err;
};

ShellRun RunShell(const std::vector<std::string>& args, const std::string& input = {}, bool interactive = false) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  ShellRun run;
  TShellTerminal terminal;
  terminal.Interactive = interactive;
  run.Code = RunTarnShell(args, in, out, err, terminal);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

// Two small tables: t (ID, NAME) with three rows and a primary key, and an
// empty "Alpha" table; listed as Alpha, t.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.CreateTable("t", {{"ID", dtInteger}, {"NAME", dtString, 10}}, {{"", {1}}});
    db_.Insert(
        "t",
        {{std::int64_t{1}, std::string("one")}, {std::int64_t{2}, std::string("two, too")}, {std::int64_t{3}, Cell{}}});
    db_.CreateTable("Alpha", {{"X", dtSmallInt}});
  }
  std::string Dir() const { return db_.Path(); }

  SqlDatabase db_;
};

TEST(ShellOptions, ReadsEveryOption) {
  std::string error;
  const std::vector<std::string> args = {"--csv",          "-c", "SELECT 1", "--password", "Secret",
                                         "--password=two", "-c", ".tables",  "dir"};
  const std::optional<TShellOptions> options = ParseShellOptions(args, error);
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->Csv);
  EXPECT_EQ(options->Commands, (std::vector<std::string>{"SELECT 1", ".tables"}));
  EXPECT_EQ(options->Passwords, (std::vector<std::string>{"Secret", "two"}));
  EXPECT_EQ(options->Directory, "dir");
  EXPECT_FALSE(options->Help);
  EXPECT_FALSE(options->Version);

  const std::vector<std::string> afterDashes = {"--", "--csv"};
  const std::optional<TShellOptions> positional = ParseShellOptions(afterDashes, error);
  ASSERT_TRUE(positional) << error;
  EXPECT_EQ(positional->Directory, "--csv");
  EXPECT_FALSE(positional->Csv);
}

TEST_F(ShellTest, OptionsAndExitCodes) {
  struct OptionCase {
    const char* Name;
    std::vector<std::string> Args;
    int Code;
    std::string Out;  // expected exactly, unless OutPart
    std::string ErrPart;
    bool OutPart = false;
  };
  const std::vector<OptionCase> cases = {
      {"version", {"--version"}, kExitOk, "tarn (Tarn engine 3.08)\n", ""},
      {"help", {"--help"}, kExitOk, "Usage: tarn [OPTIONS] [DIR]\n", "", true},
      {"help with a directory", {Dir(), "-h"}, kExitOk, "Usage: tarn [OPTIONS] [DIR]\n", "", true},
      {"unknown option", {"--bogus", Dir()}, kExitBadOptions, "", "tarn: unknown option '--bogus'"},
      {"unknown short option", {"-x"}, kExitBadOptions, "", "unknown option '-x'"},
      {"-c without text", {Dir(), "-c"}, kExitBadOptions, "", "option '-c' needs a value"},
      {"--password without text", {"--password"}, kExitBadOptions, "", "option '--password' needs a value"},
      {"two directories", {Dir(), Dir()}, kExitBadOptions, "", "only one database directory may be given"},
      {"missing directory", {Dir() + "missing", "-c", ".tables"}, kExitBadOptions, "", "is not a directory"},
      {"empty directory name", {"", "-c", ".tables"}, kExitBadOptions, "", "the database directory name is empty"},
      {"dot command", {Dir(), "-c", ".tables"}, kExitOk, "Alpha\nt\n", ""},
      {"options after the directory", {Dir(), "--csv", "-c", ".tables"}, kExitOk, "Alpha\nt\n", ""},
      {"two -c texts in order", {Dir(), "-c", ".tables", "-c", ".help"}, kExitOk, "Alpha\nt\n.dump [TABLE...]", "", true},
      {"unknown dot command",
       {Dir(), "-c", ".nope"},
       kExitStatementFailed,
       "",
       "Unknown command '.nope'; enter .help for the list of commands"},
      {"failing statement",
       {Dir(), "-c", "SELEKT 1"},
       kExitStatementFailed,
       "",
       "Tarn Engine Error # 11949 SQL error - "},
      {"quit ends the text", {Dir(), "-c", ".quit\nSELEKT 1"}, kExitOk, "", ""},
      {"quit ends every text", {Dir(), "-c", ".exit", "-c", ".nope"}, kExitOk, "", ""},
  };
  for (const OptionCase& c : cases) {
    const ShellRun run = RunShell(c.Args, "SELEKT 1;");  // input the -c cases must not read
    EXPECT_EQ(run.Code, c.Code) << c.Name << "\n" << run.Err;
    if (c.OutPart) {
      EXPECT_NE(run.Out.find(c.Out), std::string::npos) << c.Name << ": " << run.Out;
    } else {
      EXPECT_EQ(run.Out, c.Out) << c.Name;
    }
    if (c.ErrPart.empty()) {
      EXPECT_EQ(run.Err, "") << c.Name;
    } else {
      EXPECT_NE(run.Err.find(c.ErrPart), std::string::npos) << c.Name << ": " << run.Err;
    }
  }
}

TEST_F(ShellTest, BadOptionsRunNothing) {
  // A bad option after a -c: the text is not run, so nothing is printed but
  // the usage error.
  const ShellRun run = RunShell({Dir(), "-c", ".tables", "--nope"});
  EXPECT_EQ(run.Code, kExitBadOptions);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "tarn: unknown option '--nope'\nTry 'tarn --help' for more information.\n");
}

TEST_F(ShellTest, TablesListsEveryTableSorted) {
  db_.CreateTable("beta", {{"X", dtInteger}});
  const ShellRun run = RunShell({Dir()}, ".tables\n");
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(run.Out, "Alpha\nbeta\nt\n");
}

TEST_F(ShellTest, SchemaDescribesColumnsKeysAndIndexes) {
  db_.CreateTable("people",
                  {{"ID", dtInteger, 0, dstAutoInc},
                   {"NAME", dtString, 30},
                   {"BORN", dtDate},
                   {"PAID", dtFloat, 0, dstMoney},
                   {"NOTE", dtBlob, 0, dstMemo},
                   {"FLAGS", dtBytes, 4},
                   {"BIG", dtLargeInt}},
                  {{"", {1}}, {"ByName", {2, 3}, true, true}, {"ByBorn", {3}, false, false, true}});
  const ShellRun run = RunShell({Dir()}, ".schema people\n");
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(run.Out,
            "CREATE TABLE \"people\" (\n"
            "  \"ID\" AUTOINC,\n"
            "  \"NAME\" CHAR(30),\n"
            "  \"BORN\" DATE,\n"
            "  \"PAID\" MONEY,\n"
            "  \"NOTE\" BLOB(0,1),\n"
            "  \"FLAGS\" BYTES(4),\n"
            "  \"BIG\" LARGEINT\n"
            "  PRIMARY KEY (\"ID\")\n"
            ");\n"
            "CREATE UNIQUE NOCASE INDEX \"ByName\" ON \"people\" (\"NAME\", \"BORN\");\n"
            "CREATE DESC INDEX \"ByBorn\" ON \"people\" (\"BORN\");\n");
}

TEST_F(ShellTest, SchemaWithoutANameDescribesEveryTable) {
  const ShellRun run = RunShell({Dir()}, ".schema\n");
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(run.Out,
            "CREATE TABLE \"Alpha\" (\n"
            "  \"X\" SMALLINT\n"
            ");\n"
            "CREATE TABLE \"t\" (\n"
            "  \"ID\" INTEGER,\n"
            "  \"NAME\" CHAR(10)\n"
            "  PRIMARY KEY (\"ID\")\n"
            ");\n");
}

TEST_F(ShellTest, SchemaOfAMissingTableIsAnEngineError) {
  const ShellRun run = RunShell({Dir()}, ".schema nothing\n.schema \"t\"\n");
  EXPECT_EQ(run.Code, kExitStatementFailed);
  EXPECT_EQ(run.Err, "Tarn Engine Error # 11010 Table 'nothing' does not exist\n") << run.Err;
  // The command after the failing one still ran.
  EXPECT_NE(run.Out.find("CREATE TABLE \"t\" ("), std::string::npos) << run.Out;
}

TEST_F(ShellTest, PasswordsOpenEncryptedTables) {
  TDataCursor::TCreateTableArguments arguments;
  arguments.Fields = {test_support::MakeField("CODE", dtInteger)};
  test_support::LayOut(arguments.Fields);
  arguments.Indexes.push_back(MakeEmptyIndexDefinition());
  arguments.Encrypted = true;
  arguments.Password = "Secret";
  TDataCursor cursor(db_.Directory());
  cursor.SetTableName("locked");
  cursor.SetExclusive(true);
  cursor.CreateTable(arguments);

  const std::string input = ".schema locked\n";
  const std::string schema = "CREATE TABLE \"locked\" (\n  \"CODE\" INTEGER\n  /* ENCRYPTED */\n);\n";
  const ShellRun without = RunShell({Dir()}, input);
  EXPECT_EQ(without.Code, kExitStatementFailed);
  EXPECT_EQ(without.Err.rfind("Tarn Engine Error # 10498 ", 0), 0u) << without.Err;
  // Passwords compare exactly: the wrong letter case opens nothing.
  const ShellRun wrongCase = RunShell({Dir(), "--password", "secret"}, input);
  EXPECT_EQ(wrongCase.Code, kExitStatementFailed);
  const ShellRun with = RunShell({Dir(), "--password", "other", "--password", "Secret"}, input);
  EXPECT_EQ(with.Code, kExitOk) << with.Err;
  EXPECT_EQ(with.Out, schema);
  // Without the password, .schema of every table reports the locked one and
  // describes the others.
  const ShellRun all = RunShell({Dir()}, ".schema\n");
  EXPECT_EQ(all.Code, kExitStatementFailed);
  EXPECT_NE(all.Out.find("CREATE TABLE \"Alpha\""), std::string::npos) << all.Out;
  EXPECT_NE(all.Out.find("CREATE TABLE \"t\""), std::string::npos) << all.Out;
  EXPECT_EQ(all.Out.find("locked"), std::string::npos) << all.Out;
}

TEST_F(ShellTest, DotCommandsOnlyWhereNoStatementIsPending) {
  // ".tables" inside a pending statement is statement text: the statement
  // "SELEKT\n.tables" fails as a whole and nothing is listed.
  const ShellRun run = RunShell({Dir()}, "SELEKT\n.tables\n;\n  .tables  \n");
  EXPECT_EQ(run.Code, kExitStatementFailed);
  EXPECT_EQ(run.Out, "Alpha\nt\n");
  // One failed statement: one message.
  EXPECT_EQ(run.Err.rfind("Tarn Engine Error # 11949 SQL error - ", 0), 0u) << run.Err;
  EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
}

TEST_F(ShellTest, ScriptsWithWindowsLineEnds) {
  const ShellRun run =
      RunShell({Dir(), "--csv"}, ".tables\r\nSELECT ID\r\nFROM t WHERE ID = 1;\r\n.quit\r\nSELEKT\r\n");
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(run.Out, "Alpha\nt\nID\n1\n");
}

TEST_F(ShellTest, WrongDotCommandArgumentsFail) {
  const ShellRun run = RunShell({Dir()}, ".tables extra\n.schema a b\n.help\n");
  EXPECT_EQ(run.Code, kExitStatementFailed);
  EXPECT_EQ(run.Err, "Usage: .tables\nUsage: .schema [TABLE]\n");
  EXPECT_NE(run.Out.find(".schema [TABLE]"), std::string::npos);
}

TEST_F(ShellTest, PromptsOnlyAtATerminal) {
  const std::string input = ".tables\nSELEKT\n1;\n";
  const ShellRun terminal = RunShell({Dir()}, input, /*interactive=*/true);
  EXPECT_EQ(terminal.Out, "tarn> Alpha\nt\ntarn>    ...> tarn> \n");
  EXPECT_EQ(terminal.Code, kExitStatementFailed);
  const ShellRun script = RunShell({Dir()}, input);
  EXPECT_EQ(script.Out, "Alpha\nt\n");
}

TEST_F(ShellTest, ScriptGoesOnAfterAFailingStatement) {
  const ShellRun run =
      RunShell({Dir()}, "SELECT ID FROM t WHERE ID < 3;\nSELEKT nothing;\nSELECT NAME FROM t WHERE ID = 2;\n");
  EXPECT_EQ(run.Code, kExitStatementFailed);
  EXPECT_EQ(run.Out,
            "ID\n"
            "--\n"
            " 1\n"
            " 2\n"
            "NAME\n"
            "--------\n"
            "two, too\n");
  EXPECT_EQ(run.Err,
            "Tarn Engine Error # 11949 SQL error - SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword "
            "expected, instead found 'SELEKT'\n");
}

// The count of a data-changing statement: singular for exactly one row.
TEST_F(ShellTest, RowsAffectedCountsInTheRightNumber) {
  const ShellRun run = RunShell({Dir()}, "UPDATE t SET NAME = 'x' WHERE ID > 5;\n"
                                         "UPDATE t SET NAME = 'x' WHERE ID = 1;\n"
                                         "DELETE FROM t WHERE ID > 1;\n"
                                         "INSERT INTO t VALUES (9, 'nine');\n");
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(run.Err, "0 rows affected\n1 row affected\n2 rows affected\n1 row affected\n");
  EXPECT_EQ(RowsAffectedText(-1), "-1 rows affected\n");
}

// .mode and .headers: each mode with and without the header, NULL empty.
TEST_F(ShellTest, ModesAndHeaders) {
  const std::string query = "SELECT ID, NAME FROM t;\n";
  struct ModeCase {
    std::string Commands;
    std::string Out;
  };
  const std::vector<ModeCase> cases = {
      {"", "ID  NAME\n--  --------\n 1  one\n 2  two, too\n 3\n"},
      {".mode column\n.headers off\n", "1  one\n2  two, too\n3\n"},
      {".mode list\n", "ID|NAME\n1|one\n2|two, too\n3|\n"},
      {".mode list\n.headers off\n", "1|one\n2|two, too\n3|\n"},
      {".mode csv\n", "ID,NAME\n1,one\n2,\"two, too\"\n3,\n"},
      {".headers off\n.mode csv\n", "1,one\n2,\"two, too\"\n3,\n"},
      {".mode csv\n.headers no\n.headers yes\n", "ID,NAME\n1,one\n2,\"two, too\"\n3,\n"},
  };
  for (const ModeCase& c : cases) {
    const ShellRun run = RunShell({Dir()}, c.Commands + query);
    EXPECT_EQ(run.Code, kExitOk) << c.Commands << run.Err;
    EXPECT_EQ(run.Out, c.Out) << c.Commands;
  }
  const ShellRun shown = RunShell({Dir(), "--csv"}, ".mode\n.mode list\n.mode\n");
  EXPECT_EQ(shown.Out, "current output mode: csv\ncurrent output mode: list\n");

  const ShellRun wrong = RunShell({Dir()}, ".mode html\n.mode\n.headers\n.headers maybe\n.timer\n" + query);
  EXPECT_EQ(wrong.Code, kExitStatementFailed);
  EXPECT_EQ(wrong.Err, "Usage: .mode list|csv|column\nUsage: .headers on|off\nUsage: .headers on|off\nUsage: .timer on|off\n");
  // A wrong command changes nothing.
  EXPECT_EQ(wrong.Out, "current output mode: column\nID  NAME\n--  --------\n 1  one\n 2  two, too\n 3\n");
}

// .output sends results (and the output of dot commands) to a file until
// .output alone; messages stay on standard error. A file that cannot be
// opened is an error and results stay where they went.
TEST_F(ShellTest, OutputGoesToAFileAndBack) {
  const std::string file = db_.PrivatePath() + "out.txt";
  const ShellRun run = RunShell({Dir(), "--csv"}, ".output " + file +
                                                       "\nSELECT ID FROM t WHERE ID = 1;\n.tables\n"
                                                       "UPDATE t SET NAME = 'x' WHERE ID = 1;\n.output\n"
                                                       "SELECT ID FROM t WHERE ID = 2;\n");
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(run.Out, "ID\n2\n");
  EXPECT_EQ(run.Err, "1 row affected\n");
  std::ifstream written(file, std::ios::binary);
  std::ostringstream text;
  text << written.rdbuf();
  EXPECT_EQ(text.str(), "ID\n1\nAlpha\nt\n");

  // A new .output starts the file afresh.
  EXPECT_EQ(RunShell({Dir(), "--csv"}, ".output " + file + "\n.tables\n").Code, kExitOk);
  std::ifstream again(file, std::ios::binary);
  std::ostringstream second;
  second << again.rdbuf();
  EXPECT_EQ(second.str(), "Alpha\nt\n");

  // A device that is always full: the failed write is reported when the file
  // is closed, at the next .output or at the end.
  for (const char* end : {".output\n", ""}) {
    const ShellRun full = RunShell({Dir(), "--csv"}, std::string(".output /dev/full\nSELECT ID FROM t;\n") + end);
    EXPECT_EQ(full.Code, kExitStatementFailed);
    EXPECT_EQ(full.Err, "Could not write all of '/dev/full'\n");
  }
  const ShellRun bad = RunShell({Dir(), "--csv"}, ".output " + Dir() + "no/such/file\n.tables\n.output a b\n");
  EXPECT_EQ(bad.Code, kExitStatementFailed);
  EXPECT_EQ(bad.Out, "Alpha\nt\n");
  EXPECT_EQ(bad.Err, "Cannot open '" + Dir() + "no/such/file' for writing: No such file or directory\nUsage: .output [FILE]\n");
}

// .read runs the statements and commands of a file (nested reads included)
// and goes on after its errors; .quit in a file ends the shell.
TEST_F(ShellTest, ReadRunsAFile) {
  const std::string inner = db_.PrivatePath() + "inner.sql";
  const std::string outer = db_.PrivatePath() + "outer.sql";
  std::ofstream(inner, std::ios::binary) << "SELECT NAME FROM t\r\nWHERE ID = 2;\r\nSELEKT;\r\n";
  std::ofstream(outer, std::ios::binary) << ".mode list\n.read " << inner << "\nSELECT ID FROM t WHERE ID = 3";
  const ShellRun run = RunShell({Dir()}, ".read " + outer + "\n.tables\n");
  EXPECT_EQ(run.Code, kExitStatementFailed);
  EXPECT_EQ(run.Out, "NAME\ntwo, too\nID\n3\nAlpha\nt\n");
  EXPECT_EQ(run.Err.rfind("Tarn Engine Error # 11949 SQL error - ", 0), 0u) << run.Err;

  const std::string quits = db_.PrivatePath() + "quits.sql";
  std::ofstream(quits, std::ios::binary) << ".tables\n.quit\n.tables\n";
  const ShellRun quit = RunShell({Dir()}, ".read " + quits + "\n.tables\n");
  EXPECT_EQ(quit.Code, kExitOk) << quit.Err;
  EXPECT_EQ(quit.Out, "Alpha\nt\n");

  // A file that reads itself stops at the nesting limit, with one message.
  const std::string loop = db_.PrivatePath() + "loop.sql";
  std::ofstream(loop, std::ios::binary) << ".read " << loop << "\n";
  const ShellRun looped = RunShell({Dir()}, ".read " + loop + "\n.read " + Dir() + "missing.sql\n.read\n");
  EXPECT_EQ(looped.Code, kExitStatementFailed);
  EXPECT_EQ(looped.Err, ".read of '" + loop + "' nests deeper than 16 files\nCannot open '" + Dir() +
                            "missing.sql': No such file or directory\nUsage: .read FILE\n");
}

// .timer prints one line after each statement (not after dot commands), in
// sqlite3's form; the numbers are not checked, only their shape.
TEST_F(ShellTest, TimerPrintsARunTimeLinePerStatement) {
  const ShellRun run = RunShell({Dir(), "--csv"}, ".timer on\nSELECT ID FROM t WHERE ID = 1;\n.tables\nSELEKT;\n"
                                                  ".timer off\nSELECT ID FROM t WHERE ID = 2;\n");
  EXPECT_EQ(run.Code, kExitStatementFailed);
  std::istringstream out(run.Out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 7u) << run.Out;
  EXPECT_EQ(lines[0], "ID");
  EXPECT_EQ(lines[1], "1");
  const std::regex timing(R"(Run Time: real \d+\.\d{3} user \d+\.\d{6} sys \d+\.\d{6})");
  EXPECT_TRUE(std::regex_match(lines[2], timing)) << lines[2];
  EXPECT_EQ(lines[3], "Alpha");
  EXPECT_EQ(lines[4], "t");
  EXPECT_EQ(lines[5], "ID");
  EXPECT_EQ(lines[6], "2");
  EXPECT_EQ(TRunTimer::Format(1.5, 0.25, 0.0000015), "Run Time: real 1.500 user 0.250000 sys 0.000002\n");
}

// Binary literals reach BYTES, BLOB and memo columns with their zero bytes.
TEST_F(ShellTest, BinaryLiteralsInStatements) {
  const ShellRun run = RunShell({Dir(), "--csv"}, "CREATE TABLE b (k INTEGER, by BYTES(3), bl BLOB(0,2));\n"
                                                  "INSERT INTO b VALUES (1, X'410042', X'00ff00');\n"
                                                  "SELECT k, by, bl FROM b WHERE by = X'410042';\n"
                                                  "INSERT INTO b VALUES (2, X'4', NULL);\n");
  EXPECT_EQ(run.Code, kExitStatementFailed);
  EXPECT_EQ(run.Out, "k,by,bl\n1,410042,(BLOB 3 bytes)\n");
  EXPECT_EQ(run.Err, "1 row affected\nBinary literal X'4' must hold an even number of hexadecimal digits\n");
}

TEST_F(ShellTest, CsvResultsWithNullsAndQuotes) {
  const ShellRun run = RunShell({Dir(), "--csv", "-c", "SELECT ID, NAME FROM t; SELECT X FROM Alpha"});
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(run.Out, "ID,NAME\n1,one\n2,\"two, too\"\n3,\nX\n");
  EXPECT_EQ(run.Err, "");
}

// The count column the result table keeps for each AVG is not an answer
// column and is not shown.
TEST_F(ShellTest, AverageHelperColumnsAreNotShown) {
  const ShellRun csv = RunShell({Dir(), "--csv", "-c", "SELECT AVG(ID) AS A, COUNT(*) AS N FROM t"});
  EXPECT_EQ(csv.Code, kExitOk) << csv.Err;
  EXPECT_EQ(csv.Out, "A,N\n2,3\n");
  const ShellRun aligned = RunShell({Dir(), "-c", "SELECT ID, AVG(ID) AS A FROM t GROUP BY ID HAVING ID > 2"});
  EXPECT_EQ(aligned.Code, kExitOk) << aligned.Err;
  EXPECT_EQ(aligned.Out, "ID  A\n--  -\n 3  3\n");
}

// A memo prints its text, another BLOB its size; the result table of a SELECT
// holds copies of the BLOBs of its plain columns.
TEST_F(ShellTest, BlobsInResults) {
  db_.CreateTable("notes", {{"ID", dtInteger}, {"NOTE", dtBlob, 0, dstMemo}, {"IMAGE", dtBlob, 0, dstGraphic}});
  TDataCursor cursor(db_.Directory());
  cursor.SetTableName("notes");
  cursor.OpenCursor();
  std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
  cursor.InitRecord(record.data());
  const std::int32_t id = 7;
  cursor.PutField(1, record.data(), reinterpret_cast<const std::uint8_t*>(&id));
  const std::string note = "line one,\nline \"two\"";
  const std::string image(1000, '\0');
  ASSERT_EQ(cursor.OpenBlob(2, record.data(), 0, false, false), 0);
  ASSERT_EQ(cursor.PutBlob(2, record.data(), false, static_cast<std::int32_t>(note.size()),
                           reinterpret_cast<const std::uint8_t*>(note.data()), 0),
            0);
  ASSERT_EQ(cursor.OpenBlob(3, record.data(), 0, false, false), 0);
  ASSERT_EQ(cursor.PutBlob(3, record.data(), false, static_cast<std::int32_t>(image.size()),
                           reinterpret_cast<const std::uint8_t*>(image.data()), 0),
            0);
  cursor.AppendRecord(record.data());
  cursor.InitRecord(record.data());
  const std::int32_t other = 8;
  cursor.PutField(1, record.data(), reinterpret_cast<const std::uint8_t*>(&other));
  cursor.AppendRecord(record.data());
  cursor.CloseCursor();

  const ShellRun run = RunShell({Dir(), "--csv", "-c", "SELECT IMAGE, NOTE, ID FROM notes ORDER BY ID"});
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(run.Out, "IMAGE,NOTE,ID\n(BLOB 1000 bytes),\"line one,\nline \"\"two\"\"\",7\n,,8\n");
}

TEST_F(ShellTest, StatementsSplitOutsideStringsAndComments) {
  const ShellRun run =
      RunShell({Dir(), "--csv"},
               "SELECT NAME /* ; */ FROM t\nWHERE NAME = 'two, too' OR NAME = ';'\n;SELECT [ID] FROM t WHERE ID = 1");
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(run.Out, "NAME\n\"two, too\"\nID\n1\n");
}

// A text index made, kept and searched through SQL: the answers of the index
// (WHERE) and of the record-level function (TEXTOCCURS) follow inserts,
// updates and deletes, memo fields included.
TEST_F(ShellTest, TextSearchThroughSql) {
  const std::string script =
      "CREATE TABLE docs (id INTEGER, title CHAR(40), body BLOB(1,1), PRIMARY KEY (id) TEXT INDEX (title, body));\n"
      "INSERT INTO docs VALUES (1, 'The cat''s whiskers', 'long whiskers and a tail');\n"
      "INSERT INTO docs VALUES (2, 'E-mail', 'whisky in the jar');\n"
      "INSERT INTO docs VALUES (3, 'Dogs', 'no cats here');\n"
      "SELECT id FROM docs WHERE TEXTSEARCH('whisk*' IN body);\n"
      "SELECT id, TEXTOCCURS('cats whisk*' IN body) AS n FROM docs;\n"
      "UPDATE docs SET title = 'Cats' WHERE id = 3;\n"
      "DELETE FROM docs WHERE id = 1;\n"
      "SELECT id FROM docs WHERE TEXTSEARCH('cats' IN title) OR TEXTSEARCH('mail' IN title);\n";
  const ShellRun run = RunShell({"--csv", Dir()}, script);
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(run.Out,
            "id\n1\n2\n"
            "id,n\n1,1\n2,1\n3,1\n"
            "id\n2\n3\n");
}

// .verify and .repair print the engine's log on standard output, one line a
// line; with -c, .verify fails on a damaged table and .repair succeeds when
// the table is sound afterwards. Without a terminal no progress is printed.
// A table's own stop words hold for the index (WHERE) and for the
// record-level functions of the select list alike.
TEST_F(ShellTest, TextSearchFollowsTheTablesStopWords) {
  const std::string script =
      "CREATE TABLE s (id INTEGER, t CHAR(40), PRIMARY KEY (id) TEXT INDEX (t) STOP WORDS 'cat');\n"
      "INSERT INTO s VALUES (1, 'the cat');\n"
      "INSERT INTO s VALUES (2, 'a dog');\n"
      "SELECT id FROM s WHERE TEXTSEARCH('the' IN t);\n"
      "SELECT id, TEXTSEARCH('cat the' IN t) AS m, TEXTOCCURS('the a' IN t) AS n FROM s;\n";
  const ShellRun run = RunShell({"--csv", Dir()}, script);
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  // "THE" and "A" are ordinary words of this table, "CAT" its only stop word.
  EXPECT_EQ(run.Out,
            "id\n1\n"
            "id,m,n\n1,True,1\n2,False,1\n");
}

TEST_F(ShellTest, VerifyAndRepairPrintTheLog) {
  ShellRun run = RunShell({"-c", ".verify t", Dir()});
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(run.Err, "");
  std::vector<std::string> lines;
  std::istringstream out(run.Out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << run.Out;
  EXPECT_TRUE(lines[0].starts_with("Verification of table t started at ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Verification of table t completed at ")) << lines[1];

  // Five stray bytes after the records.
  {
    std::ofstream dat(Dir() + "t.DAT", std::ios::binary | std::ios::app);
    dat << "12345";
  }
  run = RunShell({"-c", ".verify t", Dir()});
  EXPECT_EQ(run.Code, kExitStatementFailed);
  EXPECT_NE(run.Out.find("\nPhysical records not aligned on even record size boundaries\n"), std::string::npos)
      << run.Out;
  EXPECT_EQ(run.Err, "");
  run = RunShell({"-c", ".repair t", Dir()});
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_NE(run.Out.find("\nPhysical records not aligned on even record size boundaries, error fixed\n"),
            std::string::npos)
      << run.Out;
  EXPECT_EQ(RunShell({"-c", ".verify t", Dir()}).Code, kExitOk);
  EXPECT_EQ(RunShell({"--csv", "-c", "SELECT ID FROM t", Dir()}).Out, "ID\n1\n2\n3\n");

  run = RunShell({"-c", ".verify", Dir()});
  EXPECT_EQ(run.Code, kExitStatementFailed);
  EXPECT_EQ(run.Err, "Usage: .verify TABLE\n");
  run = RunShell({"-c", ".repair nosuch", Dir()});
  EXPECT_EQ(run.Code, kExitStatementFailed);
  EXPECT_NE(run.Err.find("nosuch"), std::string::npos) << run.Err;
}

TEST_F(ShellTest, HelpListsVerifyAndRepair) {
  for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-c", ".help", Dir()}}) {
    const ShellRun run = RunShell(args);
    EXPECT_NE(run.Out.find(".verify TABLE"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find(".repair TABLE"), std::string::npos) << run.Out;
    for (const char* command : {".dump [TABLE...]", ".headers on|off", ".mode MODE", ".output [FILE]", ".read FILE",
                                ".timer on|off"})
      EXPECT_NE(("\n" + run.Out).find(std::string("\n") + command + " "), std::string::npos) << command;
  }
  EXPECT_NE(ShellUsageText().find("  --encoding NAME  "), std::string::npos);
}

}  // namespace
}  // namespace tarn::tools

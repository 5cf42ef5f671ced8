// The shell's maintenance verbs through -c: .export and .import (default CSV
// with a header, and every option), .optimize, .copy and .upgrade; counts on
// standard error, log lines on standard output, the engine's message on
// standard error with exit status 1, usage errors, a progress bar only at a
// terminal, and the verbs in --help and .help.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sql/sql_fixture.h"
#include "tools/tarn_shell.h"

namespace tarn::tools {
namespace {

using sql_testing::Cell;
using sql_testing::SqlDatabase;

// Exit status, standard output and standard error of one run of the shell.
struct ShellRun {
  int Code = -1;
  std::string Out;
  std::string Err;
};

// The shell runs in this process with an empty standard input, so only the arguments drive it;
// progressBar makes the shell treat standard error as a terminal and draw its progress bar.
ShellRun RunShell(const std::vector<std::string>& args, bool progressBar = false) {
  std::istringstream in;
  std::ostringstream out, err;
  TShellTerminal terminal;
  terminal.ProgressBar = progressBar;
  ShellRun run;
  run.Code = RunTarnShell(args, in, out, err, terminal);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

// Opened as binary so that CRLF line ends are compared exactly.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Four non-ASCII bytes in a CHAR(10) column, to check that text passes export and import byte for
// byte.
const std::string kGbk = "\xD5\xC5\xC8\xFD";  // 张三

class MaintenanceCommandsTest : public ::testing::Test {
 protected:
  // The rows of t cover a comma and quotes inside a field, NULL in every non-key column and a
  // negative float; u has the same columns and stays empty as the import target.
  void SetUp() override {
    const ShellRun run = RunShell(
        {"-c",
         "CREATE TABLE t (ID INTEGER, NAME CHAR(10), AMOUNT FLOAT, BORN DATE, PRIMARY KEY (ID));"
         "INSERT INTO t VALUES (1, '" + kGbk + "', 1.5, '2001-02-03');"
         "INSERT INTO t VALUES (2, 'two, \"2\"', NULL, NULL);"
         "INSERT INTO t VALUES (3, NULL, -0.25, '1999-12-31');"
         "CREATE TABLE u (ID INTEGER, NAME CHAR(10), AMOUNT FLOAT, BORN DATE, PRIMARY KEY (ID));",
         Dir()});
    ASSERT_EQ(run.Code, kExitOk) << run.Err;
  }
  std::string Dir() const { return db_.Path(); }
  // The CSV of SELECT * lets two tables be compared by content; its lines end in a bare newline,
  // unlike the CRLF of .export.
  std::string Select(const std::string& table) {
    return RunShell({"--csv", "-c", "SELECT * FROM " + table, Dir()}).Out;
  }
  SqlDatabase db_;
};

TEST_F(MaintenanceCommandsTest, ExportAndImportCsv) {
  const std::string file = Dir() + "t.csv";
  ShellRun run = RunShell({"-c", ".export t " + file, Dir()});
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "3 rows exported\n");
  // A non-NULL NAME is quoted even without special characters, inner quotes are doubled, and NULL
  // becomes an empty field.
  EXPECT_EQ(ReadFile(file),
            "ID,NAME,AMOUNT,BORN\r\n"
            "1,\"" + kGbk + "\",1.5,2001-02-03\r\n"
            "2,\"two, \"\"2\"\"\",,\r\n"
            "3,,-0.25,1999-12-31\r\n");
  run = RunShell({"-c", ".import " + file + " u", Dir()});
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(run.Err, "3 rows imported\n");
  EXPECT_EQ(Select("u"), Select("t"));
}

TEST_F(MaintenanceCommandsTest, DelimitedOptions) {
  const std::string file = Dir() + "t.txt";
  ShellRun run = RunShell({"-c",
                           ".export t " + file +
                               " --delimiter ; --no-header --decimal , --date-format \"dd mm yyyy\"",
                           Dir()});
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  // The decimal option turns 1.5 into 1,5 and the date format turns 2001-02-03 into 03 02 2001;
  // the quotes around the format are taken apart by the shell's own argument splitting.
  EXPECT_EQ(ReadFile(file),
            "1;\"" + kGbk + "\";1,5;03 02 2001\r\n"
            "2;\"two, \"\"2\"\"\";;\r\n"
            "3;;-0,25;31 12 1999\r\n");
  run = RunShell({"-c",
                  ".import " + file + " u --delimiter ; --no-header --decimal , --date-format \"dd mm yyyy\"",
                  Dir()});
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(Select("u"), Select("t"));
  // A tab as the delimiter.
  run = RunShell({"-c", ".export t " + file + " --delimiter tab --no-header", Dir()});
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  // The word "tab" stands for a tab character.
  EXPECT_TRUE(ReadFile(file).starts_with("1\t\"")) << ReadFile(file);
}

TEST_F(MaintenanceCommandsTest, ImportErrorsCarryTheEngineMessage) {
  const std::string file = Dir() + "bad.csv";
  std::ofstream(file, std::ios::binary) << "ID,AMOUNT\n7,1.5\n8,lots\n";
  const ShellRun run = RunShell({"-c", ".import " + file + " u", Dir()});
  EXPECT_EQ(run.Code, kExitStatementFailed);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err,
            "Tarn Engine Error # 11300 An error occurred during the import into the table 'u' - Invalid data value in "
            "import data at line 3, "
            "field AMOUNT\n");
  // Only the header comes back: the valid row 7 was not kept either when a later row failed.
  EXPECT_EQ(Select("u"), "ID,NAME,AMOUNT,BORN\n");
}

TEST_F(MaintenanceCommandsTest, OptimizeCopyAndUpgrade) {
  const std::string before = Select("t");
  ShellRun run = RunShell({"-c", ".optimize t NAME", Dir()});
  EXPECT_EQ(run.Code, kExitStatementFailed);
  // An optimize given a column that is no secondary index fails with the engine's message.
  EXPECT_NE(run.Err.find("Invalid secondary index name 'NAME'"), std::string::npos) << run.Err;
  run = RunShell({"-c", ".optimize t", Dir()});
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(run.Out + run.Err, "");
  // A successful optimize is silent, leaves a t.DBK file beside the table, and keeps the rows
  // unchanged.
  EXPECT_TRUE(std::filesystem::exists(Dir() + "t.DBK"));
  EXPECT_EQ(Select("t"), before);

  run = RunShell({"-c", ".copy t t2", Dir()});
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(Select("t2"), before);
  run = RunShell({"-c", ".copy t t2", Dir()});
  EXPECT_EQ(run.Code, kExitStatementFailed);
  // Copying to a name that already exists fails and leaves the first copy in place.
  EXPECT_EQ(run.Err, "Tarn Engine Error # 13060 The table 't2' already exists\n");
  SqlDatabase other;
  // The optional third argument is the directory that receives the copy.
  run = RunShell({"-c", ".copy t elsewhere " + other.Path(), Dir()});
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(RunShell({"--csv", "-c", "SELECT * FROM elsewhere", other.Path()}).Out, before);

  run = RunShell({"-c", ".upgrade t", Dir()});
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  // A table that is already at the highest version gets a note on standard output and still exits
  // with kExitOk.
  EXPECT_EQ(run.Out, "t is already at the highest table version of 5, upgrade aborted\n");
}

TEST_F(MaintenanceCommandsTest, UsageErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".optimize", "Usage: .optimize TABLE [INDEX]"},
      {".copy t", "Usage: .copy TABLE NEW [DIR]"},
      {".upgrade", "Usage: .upgrade TABLE"},
      {".import onlyone", "Usage: .import FILE TABLE [OPTIONS]"},
      {".export t f --bogus x", "Unknown option --bogus"},
      {".export t f --delimiter", "Option --delimiter needs a value"},
      {".export t f --delimiter ab", "The delimiter must be one character other than a quote"},
  };
  for (const auto& [line, message] : cases) {
    const ShellRun run = RunShell({"-c", line, Dir()});
    // A usage error is reported on one line of standard error, with the same exit status as a
    // failed statement.
    EXPECT_EQ(run.Code, kExitStatementFailed) << line;
    EXPECT_EQ(run.Err, message + "\n") << line;
  }
}

TEST_F(MaintenanceCommandsTest, ProgressBarOnlyAtATerminal) {
  const std::string file = Dir() + "t.csv";
  ShellRun run = RunShell({"-c", ".export t " + file, Dir()}, /*progressBar=*/true);
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  // The bar ends at 100% with a carriage return and an erase-to-end-of-line escape, followed by a
  // newline, before the row count.
  EXPECT_NE(run.Err.find("\r[##############################] 100% exporting\x1b[K\n3 rows exported\n"),
            std::string::npos)
      << run.Err;
  run = RunShell({"-c", ".optimize t", Dir()}, true);
  EXPECT_NE(run.Err.find("100% optimizing"), std::string::npos) << run.Err;
  run = RunShell({"-c", ".optimize t", Dir()}, false);
  // Without a terminal an optimize writes nothing at all to standard error.
  EXPECT_EQ(run.Err, "");
}

TEST(MaintenanceHelp, VerbsAreListed) {
  SqlDatabase db;
  // --help needs no database directory, while .help runs through -c against one.
  for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-c", ".help", db.Path()}}) {
    const ShellRun run = RunShell(args);
    for (const char* verb : {".optimize TABLE [INDEX]", ".copy TABLE NEW [DIR]", ".upgrade TABLE",
                             ".import FILE TABLE [OPTIONS]", ".export TABLE FILE [OPTIONS]"})
      EXPECT_NE(run.Out.find(verb), std::string::npos) << verb << "\n" << run.Out;
  }
  EXPECT_NE(RunShell({"--help"}).Out.find("--date-format F"), std::string::npos);
}

}  // namespace
}  // namespace tarn::tools

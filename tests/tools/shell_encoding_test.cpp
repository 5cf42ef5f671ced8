// Text at the shell's edges in the terminal's and the files' encodings: UTF-8
// typed into GBK tables and shown back, characters an encoding cannot hold
// refused with the reason (nothing stored, nothing written), aligned columns
// counted in display columns, and imports and exports in GBK and UTF-8 files,
// with injected write faults leaving no table change and no half file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os_process.h"
#include "sql/sql_fixture.h"
#include "support/faulty_file_system.h"
#include "tools/tarn_shell.h"
#include "tools/text_encoding.h"

namespace tarn::tools {
namespace {

using sql_testing::SqlDatabase;
using sql_testing::TextRow;

struct ShellRun {
  int Code = -1;
  std::string Out;
  std::string Err;
};

// The shell on a terminal of the encoding (interactive or not).
ShellRun RunShell(const std::vector<std::string>& args, const std::string& input, const std::string& terminalEncoding,
                  bool interactive = false) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  TShellTerminal terminal;
  terminal.Encoding = terminalEncoding;
  terminal.Interactive = interactive;
  ShellRun run;
  run.Code = RunTarnShell(args, in, out, err, terminal);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// "张伟" and "彩色" in both encodings.
const std::string kZhangWeiUtf8 = "\xE5\xBC\xA0\xE4\xBC\x9F";
const std::string kZhangWeiGbk = "\xD5\xC5\xCE\xB0";
const std::string kColourUtf8 = "\xE5\xBD\xA9\xE8\x89\xB2";
const std::string kColourGbk = "\xB2\xCA\xC9\xAB";
// U+1F600, which GBK lacks.
const std::string kSmileUtf8 = "\xF0\x9F\x98\x80";

class ShellEncodingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.CreateTable("people", {{"ID", dtInteger}, {"NAME", dtString, 20}, {"NOTE", dtBlob, 0, dstMemo}}, {{"", {1}}});
  }
  std::string Dir() const { return db_.Path(); }
  // The stored bytes, as the session of the fixture reads them.
  std::vector<TextRow> Stored(const std::string& table = "people") {
    return db_.Query("SELECT ID, NAME, CAST(NOTE AS CHAR(40)) AS N FROM " + table + " ORDER BY ID");
  }

  SqlDatabase db_;
};

TEST_F(ShellEncodingTest, Utf8TypedIntoAGbkTableAndShownBack) {
  for (const bool interactive : {false, true}) {
    SCOPED_TRACE(interactive ? "at a terminal" : "a script");
    db_.Query("DELETE FROM people");
    const std::string input = "INSERT INTO people VALUES (1, '" + kZhangWeiUtf8 + "', '" + kColourUtf8 + "');\n" +
                              "SELECT NAME, NOTE FROM people WHERE NAME = '" + kZhangWeiUtf8 + "';\n";
    const ShellRun run = RunShell({Dir(), "--csv"}, input, "UTF-8", interactive);
    EXPECT_EQ(run.Code, kExitOk) << run.Err;
    EXPECT_NE(run.Out.find("NAME,NOTE\n" + kZhangWeiUtf8 + "," + kColourUtf8 + "\n"), std::string::npos) << run.Out;
    EXPECT_EQ(Stored(), (std::vector<TextRow>{{"1", kZhangWeiGbk, kColourGbk}}));
  }
  // A script in GBK says so; the terminal still shows UTF-8.
  db_.Query("DELETE FROM people");
  const ShellRun gbk = RunShell({Dir(), "--encoding", "GBK", "--csv"},
                                "INSERT INTO people (ID, NAME) VALUES (2, '" + kZhangWeiGbk + "');\n"
                                "SELECT NAME FROM people;\n",
                                "UTF-8");
  EXPECT_EQ(gbk.Code, kExitOk) << gbk.Err;
  EXPECT_EQ(gbk.Out, "NAME\n" + kZhangWeiUtf8 + "\n");
  EXPECT_EQ(Stored(), (std::vector<TextRow>{{"2", kZhangWeiGbk, "NULL"}}));
  // The C locale's plain ASCII converts nothing: bytes go as they are.
  const ShellRun plain = RunShell({Dir(), "--csv", "-c", "SELECT NAME FROM people"}, "", "ANSI_X3.4-1968");
  EXPECT_EQ(plain.Out, "NAME\n" + kZhangWeiGbk + "\n");
}

TEST_F(ShellEncodingTest, CharactersAnEncodingCannotHoldAreErrors) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::string Input;
    std::string Terminal;
    std::string Err;
  };
  const std::vector<Case> cases = {
      {"a character GBK lacks",
       {},
       "INSERT INTO people VALUES (1,\n'" + kSmileUtf8 + "', NULL);\nINSERT INTO people (ID) VALUES (2);\n",
       "UTF-8",
       "The character U+1F600 cannot be written in GBK; the statement is not run\n1 row affected\n"},
      {"bytes that are not UTF-8",
       {},
       "INSERT INTO people VALUES (1, '" + kZhangWeiGbk + "', NULL);\nINSERT INTO people (ID) VALUES (2);\n",
       "UTF-8",
       "Line 1: The bytes D5 are not valid UTF-8 text; the statement is not run\n1 row affected\n"},
      {"a table name", {}, ".schema " + kSmileUtf8 + "\n", "UTF-8", "The character U+1F600 cannot be written in GBK\n"},
  };
  for (const Case& c : cases) {
    db_.Query("DELETE FROM people");
    std::vector<std::string> args = {Dir()};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const ShellRun run = RunShell(args, c.Input, c.Terminal);
    EXPECT_EQ(run.Code, kExitStatementFailed) << c.Name;
    EXPECT_EQ(run.Err, c.Err) << c.Name;
    // Only the statement after the failed one ran.
    for (const TextRow& row : Stored()) EXPECT_EQ(row[0], "2") << c.Name;
  }

  // Shown on a terminal that lacks the characters, they are escaped, never
  // a silent '?'; dumped into a file of such an encoding, they are an error
  // and nothing of the table is written.
  db_.Query("INSERT INTO people VALUES (7, '" + kZhangWeiGbk + "', NULL)");
  const ShellRun shown = RunShell({Dir(), "--csv", "-c", "SELECT NAME FROM people WHERE ID = 7"}, "", "ISO-8859-1");
  EXPECT_EQ(shown.Code, kExitOk) << shown.Err;
  EXPECT_EQ(shown.Out, "NAME\n\\u5F20\\u4F1F\n");
  const std::string file = db_.PrivatePath() + "latin1.sql";
  const ShellRun dumped = RunShell({Dir(), "--encoding", "ISO-8859-1", "-c", ".output " + file, "-c", ".dump people"},
                                   "", "UTF-8");
  EXPECT_EQ(dumped.Code, kExitStatementFailed);
  EXPECT_EQ(dumped.Err, "Table 'people' cannot be written: The character U+5F20 cannot be written in ISO-8859-1\n");
  EXPECT_EQ(ReadFile(file), "");

  const ShellRun unknown = RunShell({Dir(), "--encoding", "NO-SUCH-CODE", "-c", ".tables"}, "", "UTF-8");
  EXPECT_EQ(unknown.Code, kExitBadOptions);
  EXPECT_EQ(unknown.Err, "tarn: Unknown encoding 'NO-SUCH-CODE'\nTry 'tarn --help' for more information.\n");
  const ShellRun wide = RunShell({Dir(), "--encoding", "UTF-16", "-c", ".tables"}, "", "UTF-8");
  EXPECT_EQ(wide.Code, kExitBadOptions);
  EXPECT_NE(wide.Err.find("'UTF-16' is not a superset of ASCII"), std::string::npos) << wide.Err;
}

// A table whose language has a single-byte code page gets its literals in
// that code page, and its dump under a UTF-8 terminal reads back the same.
TEST_F(ShellEncodingTest, TablesOfASingleByteCodePage) {
  const std::string muellerUtf8 = "M\xC3\xBCller";
  const std::string muellerCp1252 = "M\xFCller";
  const ShellRun made =
      RunShell({Dir(), "--csv"},
               "CREATE TABLE de (id INTEGER, name CHAR(20) LANGUAGE 'German (Standard)');\n"
               "INSERT INTO de VALUES (1, '" + muellerUtf8 + "');\n"
               "SELECT id, name FROM de WHERE name = '" + muellerUtf8 + "';\n",
               "UTF-8");
  EXPECT_EQ(made.Code, kExitOk) << made.Err;
  EXPECT_EQ(made.Out, "id,name\n1," + muellerUtf8 + "\n");
  EXPECT_EQ(db_.Query("SELECT name FROM de"), (std::vector<TextRow>{{muellerCp1252}}));
  // Characters GBK lacks but the table's code page has; and one it lacks.
  const ShellRun more = RunShell({Dir()},
                                 "INSERT INTO de VALUES (2, 'Stra\xC3\x9F" "e \xE2\x82\xAC');\n"
                                 "INSERT INTO de VALUES (3, '" + kZhangWeiUtf8 + "');\n",
                                 "UTF-8");
  EXPECT_EQ(more.Code, kExitStatementFailed);
  EXPECT_EQ(more.Err, "1 row affected\nThe character U+5F20 cannot be written in windows-1252; the statement is not run\n");
  EXPECT_EQ(db_.Query("SELECT name FROM de WHERE id = 2"), (std::vector<TextRow>{{"Stra\xDF" "e \x80"}}));

  SqlDatabase copy;
  const ShellRun dumped = RunShell({Dir(), "-c", ".dump de"}, "", "UTF-8");
  ASSERT_EQ(dumped.Code, kExitOk) << dumped.Err;
  EXPECT_NE(dumped.Out.find("'" + muellerUtf8 + "'"), std::string::npos) << dumped.Out;
  const ShellRun restored = RunShell({copy.Path()}, dumped.Out, "UTF-8");
  ASSERT_EQ(restored.Code, kExitOk) << restored.Err;
  EXPECT_EQ(copy.Query("SELECT id, name FROM de ORDER BY id"),
            (std::vector<TextRow>{{"1", muellerCp1252}, {"2", "Stra\xDF" "e \x80"}}));
}

TEST(DisplayWidth, WideCharactersTakeTwoColumns) {
  const TTextEncoding utf8("UTF-8");
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {"abc", 3},
      {kZhangWeiUtf8, 4},
      {"a" + kZhangWeiUtf8 + "b", 6},
      {"\xEF\xBC\xA1", 2},    // full-width A
      {"e\xCC\x81", 1},       // e and a combining acute accent
      {"\xC3\xA9", 1},        // é
      {kSmileUtf8, 2},        // an emoji
      {"\xEF\xBD\xB1", 1},    // half-width katakana
  };
  for (const auto& [text, width] : cases) EXPECT_EQ(DisplayWidth(utf8.Decode(text, true)), width) << text;
}

TEST_F(ShellEncodingTest, AlignedColumnsCountDisplayColumns) {
  db_.Query("INSERT INTO people VALUES (1, '" + kZhangWeiGbk + "', 'x')");
  db_.Query("INSERT INTO people VALUES (22, 'ab', '" + kColourGbk + "y')");
  const ShellRun run = RunShell({Dir(), "-c", "SELECT NAME, NOTE, ID FROM people"}, "", "UTF-8");
  EXPECT_EQ(run.Code, kExitOk) << run.Err;
  EXPECT_EQ(run.Out,
            "NAME  NOTE   ID\n"
            "----  -----  --\n" +
                kZhangWeiUtf8 + "  x       1\n" + "ab    " + kColourUtf8 + "y  22\n");
}

// Exports in GBK and UTF-8 hold the same text in each encoding; importing
// either gives the same stored bytes.
TEST_F(ShellEncodingTest, ImportAndExportInBothEncodings) {
  db_.Query("INSERT INTO people VALUES (1, '" + kZhangWeiGbk + "', '" + kColourGbk + "')");
  db_.Query("INSERT INTO people VALUES (2, 'plain', NULL)");
  const std::vector<TextRow> stored = Stored();
  db_.CreateTable("copy", {{"ID", dtInteger}, {"NAME", dtString, 20}, {"NOTE", dtBlob, 0, dstMemo}}, {{"", {1}}});
  const std::string expectedGbk =
      "ID,NAME,NOTE\r\n1,\"" + kZhangWeiGbk + "\",\"" + kColourGbk + "\"\r\n2,\"plain\",\r\n";
  const std::string expectedUtf8 =
      "ID,NAME,NOTE\r\n1,\"" + kZhangWeiUtf8 + "\",\"" + kColourUtf8 + "\"\r\n2,\"plain\",\r\n";
  for (const auto& [encoding, expected] : {std::pair{"GBK", expectedGbk}, std::pair{"UTF-8", expectedUtf8}}) {
    SCOPED_TRACE(encoding);
    const std::string file = db_.PrivatePath() + "people.csv";
    const ShellRun exported = RunShell({Dir(), "--encoding", encoding, "-c", ".export people " + file}, "", "UTF-8");
    ASSERT_EQ(exported.Code, kExitOk) << exported.Err;
    EXPECT_EQ(ReadFile(file), expected);
    db_.Query("DELETE FROM copy");
    const ShellRun imported = RunShell({Dir(), "--encoding", encoding, "-c", ".import " + file + " copy"}, "", "UTF-8");
    ASSERT_EQ(imported.Code, kExitOk) << imported.Err;
    EXPECT_EQ(imported.Err, "2 rows imported\n");
    EXPECT_EQ(Stored("copy"), stored);
  }
  // A file with a character the table's code page lacks imports nothing.
  const std::string bad = db_.PrivatePath() + "bad.csv";
  std::ofstream(bad, std::ios::binary) << "ID,NAME,NOTE\n5,a,b\n6," << kSmileUtf8 << ",c\n";
  db_.Query("DELETE FROM copy");
  const ShellRun refused = RunShell({Dir(), "--encoding", "UTF-8", "-c", ".import " + bad + " copy"}, "", "UTF-8");
  EXPECT_EQ(refused.Code, kExitStatementFailed);
  EXPECT_EQ(refused.Err, "The character U+1F600 cannot be written in GBK\n");
  EXPECT_TRUE(db_.Query("SELECT ID FROM copy").empty());
}

// Every write of a converted export and import failed in turn: the command
// fails, the table keeps its rows, no half-written export stays and no
// working copy is left in the private directory.
TEST_F(ShellEncodingTest, FaultsInConvertedImportsAndExportsLoseNothing) {
  db_.Query("INSERT INTO people VALUES (1, '" + kZhangWeiGbk + "', '" + kColourGbk + "')");
  db_.CreateTable("copy", {{"ID", dtInteger}, {"NAME", dtString, 20}, {"NOTE", dtBlob, 0, dstMemo}}, {{"", {1}}});
  const std::string source = db_.PrivatePath() + "source.csv";
  std::ofstream(source, std::ios::binary) << "ID,NAME,NOTE\n1," << kZhangWeiUtf8 << "," << kColourUtf8 << "\n";
  std::string privateDirectory;
  ASSERT_EQ(OSProcessPrivateDirectory(privateDirectory), 0);
  auto workingCopies = [&] {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(privateDirectory))
      n += entry.path().filename().string().starts_with("tarn-shell-") ? 1 : 0;
    return n;
  };

  testing::TFaultyFileSystem faulty;
  struct Command {
    std::string Line;
    std::string Destination;  // an export's file
  };
  const std::string target = db_.PrivatePath() + "out.csv";
  int struck = 0;
  for (const Command& command : {Command{".export people " + target, target}, Command{".import " + source + " copy", ""}}) {
    for (const testing::TCallKind kind : {testing::TCallKind::ckWrite, testing::TCallKind::ckFlush}) {
      std::int64_t calls = 0;
      {
        TScopedFileSystem installed(faulty);
        faulty.Reset();
        const ShellRun clean = RunShell({Dir(), "--encoding", "UTF-8", "-c", command.Line}, "", "UTF-8");
        ASSERT_EQ(clean.Code, kExitOk) << clean.Err;
        calls = faulty.Count(kind);
      }
      ASSERT_GT(calls, 0) << command.Line;
      db_.Query("DELETE FROM copy");
      std::filesystem::remove(target);
      for (std::int64_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE(command.Line + ", call " + std::to_string(n));
        ShellRun run;
        {
          TScopedFileSystem installed(faulty);
          faulty.FailNth(kind, n, testing::TFault::fkENOSPC);
          run = RunShell({Dir(), "--encoding", "UTF-8", "-c", command.Line}, "", "UTF-8");
          if (!faulty.Fired()) continue;
        }
        ++struck;
        EXPECT_EQ(run.Code, kExitStatementFailed) << run.Err;
        EXPECT_FALSE(run.Err.empty());
        if (!command.Destination.empty()) {
          EXPECT_FALSE(std::filesystem::exists(command.Destination));
        }
        EXPECT_TRUE(db_.Query("SELECT ID FROM copy").empty());
        EXPECT_EQ(Stored(),
                  (std::vector<TextRow>{{"1", kZhangWeiGbk, kColourGbk}}));
        EXPECT_EQ(workingCopies(), 0);
      }
    }
  }
  EXPECT_GE(struck, 4);
}

}  // namespace
}  // namespace tarn::tools

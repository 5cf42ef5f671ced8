// .dump through the shell: tables of every type SQL can create, with their
// column and table options, primary, secondary and text indexes, NULLs,
// memos, BLOBs, BYTES and GBK text, are dumped to a file and read into a
// fresh directory; structure and every stored byte must come back. Tables
// SQL cannot create are refused by name while the others are still dumped.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sql/sql_fixture.h"
#include "tools/result_text.h"
#include "tools/table_schema.h"
#include "tools/tarn_shell.h"

namespace tarn::tools {
namespace {

using sql_testing::SqlDatabase;

struct ShellRun {
  int Code = -1;
  std::string Out;
  std::string Err;
};

ShellRun RunShell(const std::vector<std::string>& args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  ShellRun run;
  run.Code = RunTarnShell(args, in, out, err);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

// Every stored value of every row, in the table's order: the field's bytes,
// a BLOB's contents, or "NULL" marked apart.
using StoredRow = std::vector<std::string>;

std::vector<StoredRow> StoredRows(TDataDirectory& directory, const std::string& table) {
  TDataCursor cursor(directory);
  cursor.SetTableName(table);
  cursor.SetReadOnly(true);
  cursor.OpenCursor();
  std::vector<StoredRow> rows;
  std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
  std::vector<std::uint8_t> value(512);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    StoredRow row;
    for (std::uint16_t f = 1; f <= cursor.GetFieldCount(); ++f) {
      TFieldDefinition def;
      cursor.GetFieldDefinition(f, def);
      bool isNull = false;
      cursor.GetField(f, record.data(), value.data(), isNull);
      if (isNull) {
        row.push_back("(null)");
      } else if (def.DataType == dtBlob) {
        row.push_back("blob:" + ReadBlobContents(cursor, f, def, record.data()));
      } else {
        row.push_back("value:" + std::string(reinterpret_cast<const char*>(value.data()), def.PhysicalSize));
      }
    }
    rows.push_back(row);
  }
  cursor.CloseCursor();
  return rows;
}

// Every byte value, twice, with zeros among them.
std::string AllBytes() {
  std::string bytes;
  for (int round = 0; round < 2; ++round)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    text += kDigits[static_cast<unsigned char>(c) >> 4];
    text += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return text;
}

// "张伟" and "彩色打印机" in GBK.
const std::string kZhangWei = "\xD5\xC5\xCE\xB0";
const std::string kColourPrinter = "\xB2\xCA\xC9\xAB\xB4\xF2\xD3\xA1\xBB\xFA";

std::string SourceScript() {
  return "CREATE TABLE every (\n"
         "  a AUTOINC, s SMALLINT, w WORD, i INTEGER MIN '-5' MAX '100000', l LARGEINT,\n"
         "  d DECIMAL(32,4), f FLOAT, fm MONEY,\n"
         "  c CHAR(20) DESCRIPTION 'the name' NOT NULL DEFAULT 'none',\n"
         "  code CHAR(8) CHARCASE UPPER, dt DATE, tm TIME, ts TIMESTAMP, b BOOLEAN, by BYTES(6),\n"
         "  memo BLOB(0,1), bin BLOB(0,2), pic BLOB(0,5)\n"
         "  PRIMARY KEY (a)\n"
         "  DESCRIPTION 'every type' BLOB BLOCK SIZE 1024 USER MAJOR VERSION 3 USER MINOR VERSION 2);\n"
         "CREATE UNIQUE NOCASE INDEX byname ON every (c) COMPRESS FULL;\n"
         "CREATE DESC INDEX bydate ON every (dt, i) COMPRESS DUPBYTE;\n"
         "CREATE INDEX bycode ON every (code) COMPRESS TRAILBYTE;\n"
         "INSERT INTO every VALUES (3, -32768, 65535, -5, -9223372036854775808, CAST('123456789012345.1234' AS "
         "DECIMAL(32,4)), 0.30000000000000004, -0.01, '" +
         kZhangWei +
         "', 'ab''c', '2020-02-29', '13:04:05.123', '2020-02-29 23:59:59.999', TRUE, X'000102FF0000', "
         "'line one\n\"two\" it''s " +
         kColourPrinter + "', X'" + Hex(AllBytes()) +
         "', X'89504E47') NOAUTOINC;\n"
         "INSERT INTO every (a, c) VALUES (7, 'only a name') NOAUTOINC;\n"
         "INSERT INTO every VALUES (9, 32767, 0, 100000, 9223372036854775807, CAST('-0.0001' AS DECIMAL(32,4)), "
         "-1.7976931348623157e308, 1234.5, 'Z', 'x', '0001-01-01', '00:00:00', '1899-12-30 12:00:00', FALSE, "
         "X'41', X'6D006E', X'00', NULL) NOAUTOINC;\n"
         "CREATE TABLE docs (id INTEGER, title CHAR(40), body BLOB(0,1)\n"
         "  NOCASE PRIMARY KEY (id)\n"
         "  TEXT INDEX (title, body) STOP WORDS 'der die das' SPACE CHARS ' ' + #9 + ',' INCLUDE CHARS 'abc'\n"
         "  LANGUAGE 'German (Standard)' SORT 'SRT_GERMAN_PHONE_BOOK' ENCRYPTED WITH 'pw1');\n"
         "INSERT INTO docs VALUES (1, 'M\xFC" "ller', 'Die Stra\xDF" "e, die');\n"
         "INSERT INTO docs VALUES (2, NULL, NULL);\n"
         "CREATE TABLE empty (k CHAR(4), n INTEGER DESC NOCASE PRIMARY KEY (k, n) COMPRESS FULL);\n";
}

TEST(TableDump, RunsBackIntoTheSameTables) {
  SqlDatabase source;
  SqlDatabase target;
  source.Session().AddPassword("pw1");
  target.Session().AddPassword("pw1");
  const ShellRun made = RunShell({source.Path(), "--password", "pw1"}, SourceScript());
  ASSERT_EQ(made.Code, kExitOk) << made.Err;

  // Dumped into a file through .output, read into the new directory with .read.
  const std::string dumpFile = source.PrivatePath() + "dump.sql";
  const ShellRun dumped =
      RunShell({source.Path(), "--password", "pw1"}, ".output " + dumpFile + "\n.dump\n.output\n.tables\n");
  ASSERT_EQ(dumped.Code, kExitOk) << dumped.Err;
  EXPECT_EQ(dumped.Out, "docs\nempty\nevery\n");
  const ShellRun restored = RunShell({target.Path(), "--password", "pw1", "-c", ".read " + dumpFile});
  ASSERT_EQ(restored.Code, kExitOk) << restored.Err;

  for (const std::string table : {"every", "docs", "empty"}) {
    const std::string schema = TableSchemaText(source.Directory(), table);
    EXPECT_EQ(TableSchemaText(target.Directory(), table), schema) << table;
    EXPECT_EQ(StoredRows(target.Directory(), table), StoredRows(source.Directory(), table)) << table;
  }
  // What the comparison relies on is really there.
  EXPECT_EQ(StoredRows(source.Directory(), "every").size(), 3u);
  EXPECT_EQ(StoredRows(source.Directory(), "every")[0][16], "blob:" + AllBytes());
  const std::string docsSchema = TableSchemaText(source.Directory(), "docs");
  for (const char* part : {"STOP WORDS 'DAS DER DIE'", "SPACE CHARS #9 + #32 + #44", "INCLUDE CHARS #97 + #98 + #99",
                           "LANGUAGE 'German (Standard)'", "/* ENCRYPTED */"})
    EXPECT_NE(docsSchema.find(part), std::string::npos) << part << "\n" << docsSchema;

  // The dump of the new tables is the dump of the old ones.
  const ShellRun again = RunShell({target.Path(), "--password", "pw1", "-c", ".dump"});
  const ShellRun first = RunShell({source.Path(), "--password", "pw1", "-c", ".dump"});
  EXPECT_EQ(again.Out, first.Out);
  // Auto-increment values go on after the largest one kept.
  EXPECT_EQ(RunShell({target.Path(), "--csv", "-c", "INSERT INTO every (c) VALUES ('new')",
                      "-c", "SELECT a FROM every WHERE c = 'new'"})
                .Out,
            "a\n10\n");
}

TEST(TableDump, TablesSqlCannotMakeAreRefusedByName) {
  SqlDatabase db;
  db.CreateTable("odd", {{"N", dtCardinal}, {"V", dtVarBytes, 8}});
  db.CreateTable("plain", {{"N", dtInteger}});
  db.Insert("plain", {{std::int64_t{4}}});
  const ShellRun run = RunShell({db.Path(), "-c", ".dump"});
  EXPECT_EQ(run.Code, kExitStatementFailed);
  EXPECT_EQ(run.Err,
            "Table 'odd' cannot be written as SQL: column 'N' has the type CARDINAL, which CREATE TABLE cannot "
            "make\n");
  EXPECT_EQ(run.Out, "CREATE TABLE \"plain\" (\n  \"N\" INTEGER\n);\nINSERT INTO \"plain\" VALUES (4);\n");
  // A table that is not there is the engine's error.
  const ShellRun missing = RunShell({db.Path(), "-c", ".dump plain nothing"});
  EXPECT_EQ(missing.Code, kExitStatementFailed);
  EXPECT_EQ(missing.Err, "Tarn Engine Error # 11010 Table 'nothing' does not exist\n");
}

}  // namespace
}  // namespace tarn::tools

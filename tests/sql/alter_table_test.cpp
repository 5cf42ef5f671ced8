// ALTER TABLE runs as SQL: every message of its grammar and of its name
// checks (the table left as it was), the column items with their positions,
// names, types and options, the primary key items, the table options, the
// secondary and text indexes carried through, the column limit refused before
// the table is touched, and a failing write at any point leaving the old table
// whole or the new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "sql_fixture.h"
#include "storage/formats/index_definition.h"
#include "storage/tables/data_table.h"
#include "support/faulty_file_system.h"

namespace tarn::sql_testing {
namespace {

using tarn::testing::TCallKind;
using tarn::testing::TFault;
using tarn::testing::TFaultyFileSystem;

// The structure of a table as one line: each column as name:type (the
// declared size of strings, "!" when required, "=default" when one is set),
// then the primary key's columns ("desc" when descending) and each secondary
// index with its columns.
std::string Describe(SqlDatabase& db, const std::string& name) {
  TDataCursor cursor(db.Directory());
  cursor.SetTableName(name);
  cursor.OpenCursor();
  std::ostringstream out;
  std::vector<std::string> names(cursor.GetPhysicalFieldCount() + 1u);
  for (std::uint16_t f = 1; f <= cursor.GetPhysicalFieldCount(); ++f) {
    TFieldDefinition def;
    cursor.GetPhysicalFieldDefinition(f, def);
    names[f] = def.Name.Str();
    out << (f > 1 ? " " : "") << def.Name.Str() << ':';
    switch (def.DataType) {
      case dtString:
        out << "CHAR(" << int{def.Size} << ')';
        break;
      case dtInteger:
        out << "INTEGER";
        break;
      case dtFloat:
        out << "FLOAT";
        break;
      case dtSmallInt:
        out << "SMALLINT";
        break;
      default:
        out << "type" << int{def.DataType};
        break;
    }
    if (def.Required) out << '!';
    if (!def.DefaultValue.Str().empty()) out << '=' << def.DefaultValue.Str();
  }
  auto keys = [&](const TIndexDefinition& def) {
    std::string text;
    for (std::size_t k = 0; k < def.KeyFieldCount; ++k) text += (k > 0 ? "," : "") + names.at(def.KeyFields[k]);
    return text;
  };
  TIndexFile& index = cursor.Table()->IndexFile();
  TIndexDefinition def;
  if (cursor.Table()->HasPrimaryIndex()) {
    index.GetIndexDefinition(0, def);
    out << " | pk(" << keys(def) << (def.Descending ? " desc" : "") << ')';
  }
  for (std::uint8_t slot = 1; slot <= index.GetIndexCount(); ++slot) {
    index.GetIndexDefinition(slot, def);
    out << " | " << def.Name.Str() << '(' << keys(def) << ')';
  }
  index.GetIndexDefinition(kTextIndex, def);
  if (def.KeyFieldCount > 0) out << " | text(" << keys(def) << ')';
  cursor.CloseCursor();
  return out.str();
}

std::string RaisedText(SqlDatabase& db, const std::string& sql) {
  try {
    db.Query(sql);
  } catch (const ETarnEngineError& error) {
    return error.ErrorText();
  }
  return "(nothing raised)";
}

std::map<std::string, std::string> FilesOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

constexpr const char* kTableT = "a:INTEGER b:CHAR(10)!=x c:FLOAT | pk(a) | byb(b)";

class AlterTable : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Query("CREATE TABLE t (a INTEGER, b CHAR(10) NOT NULL DEFAULT 'x', c FLOAT, PRIMARY KEY (a))");
    db_.Query("CREATE INDEX byb ON t (b)");
    db_.Query("INSERT INTO t VALUES (1, 'one', 1.5)");
    db_.Query("INSERT INTO t VALUES (2, 'two', 2.25)");
    db_.Query("INSERT INTO t VALUES (3, '33', 3)");
    ASSERT_EQ(Describe(db_, "t"), kTableT);
  }
  std::vector<TextRow> Rows(const std::string& sql = "SELECT * FROM t") { return db_.Query(sql); }
  SqlDatabase db_;
};

struct MessageCase {
  std::string Text;
  std::string Message;
};

const MessageCase kMessageCases[] = {
    // Grammar, found while the statement is prepared.
    {"ALTER TABLE", "Table name expected after ALTER TABLE keywords, instead found ''"},
    {"ALTER TABLE MEMORY (", "Table name expected, instead found '('"},
    {"ALTER TABLE t ADD", "Table column name is empty"},
    {"ALTER TABLE t ADD d", "SQL data type keyword expected, instead found '' in table column"},
    {"ALTER TABLE t ADD d INTEGER AT x", "Integer value expected after AT keyword, instead found 'x'"},
    {"ALTER TABLE t ADD d INTEGER AT 1 NOT 5", "NULL keyword expected after NOT keyword, instead found '5'"},
    {"ALTER TABLE t ADD d INTEGER DESCRIPTION 'x' AT 1", "End of ALTER TABLE statement expected, instead found 'AT'"},
    {"ALTER TABLE t ADD UNIQUE KEY (a)", "PRIMARY keyword expected, instead found 'KEY'"},
    {"ALTER TABLE t DROP PRIMARY (a)", "KEY keyword expected after PRIMARY keyword, instead found '('"},
    {"ALTER TABLE t DROP CONSTRAINT pk KEY", "PRIMARY keyword expected, instead found 'KEY'"},
    {"ALTER TABLE t REDEFINE b CHARCASE MIXED",
     "UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found 'MIXED'"},
    {"ALTER TABLE t DROP c, DESCRIPTION 'x' y", "End of ALTER TABLE statement expected, instead found 'y'"},
    {"ALTER TABLE t DROP c NOBACKUP x", "End of ALTER TABLE statement expected, instead found 'x'"},
    {"ALTER TABLE t DROP c USER MAJOR 2", "VERSION keyword expected after MAJOR keyword, instead found '2'"},
    {"ALTER TABLE t LANGUAGE Klingon", "Invalid language constant 'Klingon' specified after LANGUAGE keyword"},
    // Names, checked when the statement runs.
    {"ALTER TABLE t DROP x", "Column x not found"},
    {"ALTER TABLE t REDEFINE x INTEGER", "Column x not found"},
    {"ALTER TABLE t DROP c, DROP c", "Column c not found"},
    {"ALTER TABLE t ADD PRIMARY KEY (b)", "Cannot REDEFINE the primary key using the ADD keyword"},
    {"ALTER TABLE t REDEFINE PRIMARY KEY (c, x)", "Invalid field name 'x' specified for index ''"},
    {"ALTER TABLE t DROP c, REDEFINE PRIMARY KEY (c)", "Invalid field name 'c' specified for index ''"},
    {"ALTER TABLE t TEXT INDEX (b, z)", "Invalid field name 'z' specified for text index"},
};

TEST_F(AlterTable, EveryMessageIsExactAndTheTableStaysAsItWas) {
  const auto before = FilesOf(db_.Path());
  for (const MessageCase& c : kMessageCases) {
    EXPECT_EQ(RaisedText(db_, c.Text), c.Message) << c.Text;
  }
  EXPECT_TRUE(FilesOf(db_.Path()) == before) << "a refused statement changed the table";
}

// A REDEFINE item ends at the end of the text, at "," or at one of its
// options; any other token, ";" included, is read as the column's new name.
TEST_F(AlterTable, AKeptOptionMustSuitTheNewType) {
  try {
    db_.Query("ALTER TABLE t REDEFINE b INTEGER");
    ADD_FAILURE() << "a default of 'x' for an integer was accepted";
  } catch (const ETarnEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), TARN_INVALIDVCHKSTRUCT);
  }
  EXPECT_EQ(Describe(db_, "t"), kTableT);
}

// A record the new structure would leave out whole is never dropped by a
// statement: it fails with the record's error and the table stays as it was.
TEST_F(AlterTable, ARecordTheNewStructureRefusesStopsTheStatement) {
  db_.Query("INSERT INTO t VALUES (4, 'four', 3)");
  const auto before = FilesOf(db_.Path());
  struct RefusedCase {
    std::string Sql;
    TarnErrorCode Code;
  };
  const RefusedCase cases[] = {
      // 'one' is no integer: NULL, which NOT NULL refuses.
      {"ALTER TABLE t REDEFINE b INTEGER DEFAULT '0'", TARN_REQDERR},
      {"ALTER TABLE t REDEFINE a MAX '3'", TARN_MAXVALERR},
      {"ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (c)", TARN_KEYVIOL},
  };
  for (const RefusedCase& c : cases) {
    try {
      db_.Query(c.Sql);
      ADD_FAILURE() << c.Sql << ": records were left out";
    } catch (const ETarnEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), c.Code) << c.Sql;
    }
    EXPECT_EQ(Describe(db_, "t"), kTableT) << c.Sql;
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM t"), (std::vector<TextRow>{{"4"}})) << c.Sql;
  }
  const auto after = FilesOf(db_.Path());
  for (const char* name : {"t.DAT", "t.IDX"}) EXPECT_TRUE(after.at(name) == before.at(name)) << name << " changed";
}

TEST_F(AlterTable, RedefineFollowedBySemicolonReadsTheSemicolonAsANewName) {
  const std::string message = RaisedText(db_, "ALTER TABLE t REDEFINE b CHAR(20);");
  EXPECT_NE(message.find("';'"), std::string::npos) << message;
  EXPECT_EQ(Describe(db_, "t"), kTableT);
  db_.Query("ALTER TABLE t REDEFINE b CHAR(20)");
  EXPECT_EQ(Describe(db_, "t"), "a:INTEGER c:FLOAT b:CHAR(20)!=x | pk(a) | byb(b)");
}

struct RestructureCase {
  std::string Sql;
  std::string Structure;   // Describe afterwards
  std::string Select;      // a query over the new table
  std::vector<TextRow> Rows;
};

const RestructureCase kRestructureCases[] = {
    {"ALTER TABLE t ADD d INTEGER AT 1", "d:INTEGER a:INTEGER b:CHAR(10)!=x c:FLOAT | pk(a) | byb(b)",
     "SELECT * FROM t", {{"NULL", "1", "one", "1.5"}, {"NULL", "2", "two", "2.25"}, {"NULL", "3", "33", "3"}}},
    {"ALTER TABLE t ADD COLUMN d CHAR(4) NOT NULL DEFAULT 'dd', ADD e SMALLINT AT 99",
     "a:INTEGER b:CHAR(10)!=x c:FLOAT d:CHAR(4)!=dd e:SMALLINT | pk(a) | byb(b)", "SELECT a, d, e FROM t",
     {{"1", "dd", "NULL"}, {"2", "dd", "NULL"}, {"3", "dd", "NULL"}}},
    // REDEFINE without AT moves the column to the end.
    {"ALTER TABLE t REDEFINE b CHAR(20)", "a:INTEGER c:FLOAT b:CHAR(20)!=x | pk(a) | byb(b)", "SELECT b FROM t",
     {{"one"}, {"two"}, {"33"}}},
    {"ALTER TABLE t REDEFINE b b2 CHAR(20) AT 2", "a:INTEGER b2:CHAR(20)!=x c:FLOAT | pk(a) | byb(b2)",
     "SELECT b2 FROM t WHERE a = 2", {{"two"}}},
    // Options only: the type stays, only what is written changes.
    {"ALTER TABLE t REDEFINE b AT 2 DEFAULT 'y'", "a:INTEGER b:CHAR(10)!=y c:FLOAT | pk(a) | byb(b)",
     "SELECT b FROM t WHERE a = 1", {{"one"}}},
    // A retyped column converts its values; a value that does not convert
    // becomes NULL. The default text stays unless written, so it must suit
    // the new type (a kept 'x' would not).
    {"ALTER TABLE t REDEFINE c INTEGER AT 2 DEFAULT '0'", "a:INTEGER c:INTEGER=0 b:CHAR(10)!=x | pk(a) | byb(b)",
     "SELECT a, c FROM t", {{"1", "1"}, {"2", "2"}, {"3", "3"}}},
    {"ALTER TABLE t REDEFINE c CHAR(8) AT 2", "a:INTEGER c:CHAR(8) b:CHAR(10)!=x | pk(a) | byb(b)",
     "SELECT c FROM t", {{"1.5"}, {"2.25"}, {"3"}}},
    {"ALTER TABLE t DROP c", "a:INTEGER b:CHAR(10)!=x | pk(a) | byb(b)", "SELECT * FROM t",
     {{"1", "one"}, {"2", "two"}, {"3", "33"}}},
    {"ALTER TABLE t DROP COLUMN c INTEGER, ADD c SMALLINT", "a:INTEGER b:CHAR(10)!=x c:SMALLINT | pk(a) | byb(b)",
     "SELECT c FROM t", {{"NULL"}, {"NULL"}, {"NULL"}}},
    // The primary key.
    {"ALTER TABLE t DROP PRIMARY KEY", "a:INTEGER b:CHAR(10)!=x c:FLOAT | byb(b)", "SELECT COUNT(*) FROM t", {{"3"}}},
    {"ALTER TABLE t DROP CONSTRAINT pk PRIMARY KEY, ADD PRIMARY KEY (c)",
     "a:INTEGER b:CHAR(10)!=x c:FLOAT | pk(c) | byb(b)", "SELECT a FROM t", {{"1"}, {"2"}, {"3"}}},
    {"ALTER TABLE t REDEFINE DESC PRIMARY KEY (b, a)", "a:INTEGER b:CHAR(10)!=x c:FLOAT | pk(b,a desc) | byb(b)",
     "SELECT a FROM t", {{"1"}, {"2"}, {"3"}}},
    // A key over a column added by the same statement.
    {"ALTER TABLE t ADD n INTEGER AT 1, REDEFINE PRIMARY KEY (n, a)",
     "n:INTEGER a:INTEGER b:CHAR(10)!=x c:FLOAT | pk(n,a) | byb(b)", "SELECT a FROM t", {{"1"}, {"2"}, {"3"}}},
    // Table options alone.
    {"ALTER TABLE t TEXT INDEX (b)", "a:INTEGER b:CHAR(10)!=x c:FLOAT | pk(a) | byb(b) | text(b)",
     "SELECT a FROM t WHERE TEXTSEARCH('tw*' IN b)", {{"2"}}},
};

TEST_F(AlterTable, ItemsChangeTheStructureAndKeepTheData) {
  for (const RestructureCase& c : kRestructureCases) {
    SqlDatabase db;
    db.Query("CREATE TABLE t (a INTEGER, b CHAR(10) NOT NULL DEFAULT 'x', c FLOAT, PRIMARY KEY (a))");
    db.Query("CREATE INDEX byb ON t (b)");
    db.Query("INSERT INTO t VALUES (1, 'one', 1.5)");
    db.Query("INSERT INTO t VALUES (2, 'two', 2.25)");
    db.Query("INSERT INTO t VALUES (3, '33', 3)");
    ASSERT_NO_THROW(db.Query(c.Sql)) << c.Sql;
    EXPECT_EQ(db.LastRowsAffected(), 0) << c.Sql;
    EXPECT_EQ(Describe(db, "t"), c.Structure) << c.Sql;
    EXPECT_EQ(db.Query(c.Select), c.Rows) << c.Sql;
    // The old files stay under their backup names.
    EXPECT_TRUE(std::filesystem::exists(db.Path() + "t.IBK")) << c.Sql;
  }
}

TEST_F(AlterTable, TableOptionsNotWrittenAreTheTablesOwn) {
  db_.Query("ALTER TABLE t DESCRIPTION 'quota' BLOB BLOCK SIZE 1024 USER MAJOR VERSION 3 USER MINOR VERSION 4");
  db_.Query("ALTER TABLE t ADD d INTEGER");
  TDataCursor cursor(db_.Directory());
  cursor.SetTableName("t");
  cursor.OpenCursor();
  const TDataFile& data = cursor.Table()->DataFile();
  EXPECT_EQ(cursor.GetDescription(), "quota");
  EXPECT_EQ(data.GetUserMajorVersion(), 3);
  EXPECT_EQ(data.GetUserMinorVersion(), 4);
  EXPECT_EQ(data.GetBlobBlockSize(), 1024);
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  cursor.CloseCursor();
}

TEST_F(AlterTable, EncryptionIsKeptUnlessWritten) {
  db_.Query("ALTER TABLE t ENCRYPTED WITH 'secret'");
  db_.Query("ALTER TABLE t DROP c");
  {
    TDataCursor cursor(db_.Directory());
    cursor.SetTableName("t");
    cursor.OpenCursor();
    EXPECT_TRUE(cursor.GetEncrypted());
    cursor.CloseCursor();
  }
  db_.Query("ALTER TABLE t ENCRYPTED WITH ''");
  SqlDatabase other;  // a session that knows no password
  std::filesystem::copy(db_.Path() + "t.DAT", other.Path() + "t.DAT");
  std::filesystem::copy(db_.Path() + "t.IDX", other.Path() + "t.IDX");
  EXPECT_EQ(other.Query("SELECT * FROM t"), (std::vector<TextRow>{{"1", "one"}, {"2", "two"}, {"3", "33"}}));
}

TEST_F(AlterTable, NoBackupLeavesNoOldFiles) {
  db_.Query("ALTER TABLE t ADD d INTEGER NOBACKUP");
  for (const char* name : {"t.DBK", "t.IBK", "t.BBK"}) EXPECT_FALSE(std::filesystem::exists(db_.Path() + name));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t WHERE d IS NULL"), (std::vector<TextRow>{{"3"}}));
}

TEST_F(AlterTable, MoreThan1024ColumnsAreRefusedBeforeTheTableIsTouched) {
  std::string create = "CREATE TABLE wide (";
  for (int i = 1; i <= 1023; ++i) create += (i > 1 ? ", c" : "c") + std::to_string(i) + " SMALLINT";
  db_.Query(create + ")");
  db_.Query("ALTER TABLE wide ADD last SMALLINT");
  const auto before = FilesOf(db_.Path());
  EXPECT_EQ(RaisedText(db_, "ALTER TABLE wide ADD more SMALLINT"), "Maximum number of table columns (1024) exceeded");
  EXPECT_TRUE(FilesOf(db_.Path()) == before) << "the refused statement changed the table";
  // Dropping one first makes room.
  db_.Query("ALTER TABLE wide DROP c1, ADD more SMALLINT NOBACKUP");
  // A statement adding more columns than any table holds is refused as it is read.
  std::string many = "ALTER TABLE t ADD x0 SMALLINT";
  for (int i = 1; i <= 1024; ++i) many += ", ADD x" + std::to_string(i) + " SMALLINT";
  EXPECT_EQ(RaisedText(db_, many), "Maximum number of table columns (1024) exceeded");
  EXPECT_EQ(Describe(db_, "t"), kTableT);
}

TEST_F(AlterTable, ATableInUseElsewhereIsNotChanged) {
  TDataCursor open(db_.Directory());
  open.SetTableName("t");
  open.OpenCursor();
  EXPECT_THROW(db_.Query("ALTER TABLE t ADD d INTEGER"), ETarnEngineError);
  open.CloseCursor();
  EXPECT_EQ(Describe(db_, "t"), kTableT);
}

// Each write and each rename of the restructure fails in turn: the statement
// reports it, and the table is the old one, whole, or the new one.
TEST_F(AlterTable, AFailingWriteLeavesTheOldTableOrTheNew) {
  const std::vector<TextRow> oldRows = Rows();
  const std::string newStructure = "d:INTEGER a:INTEGER b:CHAR(10)!=x c:FLOAT | pk(a) | byb(b)";
  const std::string sql = "ALTER TABLE t ADD d INTEGER AT 1";
  const auto seed = FilesOf(db_.Path());
  TFaultyFileSystem faulty;
  for (const TCallKind kind : {TCallKind::ckWrite, TCallKind::ckRename}) {
    std::int64_t calls = 0;
    {
      TScopedFileSystem scope(faulty);
      faulty.Reset();
      SqlDatabase counting;
      for (const auto& [name, bytes] : seed) std::ofstream(counting.Path() + name, std::ios::binary) << bytes;
      counting.Query(sql);
      calls = faulty.Count(kind);
    }
    ASSERT_GT(calls, 0);
    for (std::int64_t n = 1; n <= calls; ++n) {
      SqlDatabase db;
      for (const auto& [name, bytes] : seed) std::ofstream(db.Path() + name, std::ios::binary) << bytes;
      bool failed = false;
      {
        TScopedFileSystem scope(faulty);
        faulty.FailNth(kind, n, n % 2 == 0 ? TFault::fkENOSPC : TFault::fkEIO);
        try {
          db.Query(sql);
        } catch (const ETarnEngineError&) {
          failed = true;
        }
        EXPECT_EQ(failed, faulty.Fired()) << "call " << n;
        faulty.Reset();
      }
      const std::string structure = Describe(db, "t");
      if (failed) {
        EXPECT_EQ(structure, kTableT) << "call " << n;
        EXPECT_EQ(db.Query("SELECT * FROM t"), oldRows) << "call " << n;
      } else {
        EXPECT_EQ(structure, newStructure) << "call " << n;
        EXPECT_EQ(db.Query("SELECT a, b, c FROM t"), oldRows) << "call " << n;
      }
      EXPECT_TRUE(db.PrivateFiles().empty()) << "call " << n;
    }
  }
}

}  // namespace
}  // namespace tarn::sql_testing

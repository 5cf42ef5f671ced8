// Table operations through the component, on a closed table (temporary
// cursors) and on an open one, with the message when the table must be
// closed; creation with the primary index anywhere in the definitions;
// restructuring through the definition lists; information getters; events
// called only when set; and failing writes during creation and restructure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/faulty_file_system.h"
#include "table_fixture.h"

namespace tarn::component_testing {
namespace {

using Strings = std::vector<std::string>;

using TableOperationsTest = TableTest;

// Each case pairs a trace name with an operation to try on the open table.
struct ClosedOnlyCase {
  const char* Name;
  std::function<void(TTarnTable&)> Operation;
};

TEST_F(TableOperationsTest, OperationsThatNeedAClosedTableRefuseAnOpenOne) {
  TTarnTable& table = MakePeople();
  const std::vector<ClosedOnlyCase> cases = {
      {"DeleteTable", [](TTarnTable& t) { t.DeleteTable(); }},
      {"RenameTable", [](TTarnTable& t) { t.RenameTable("other"); }},
      {"OptimizeTable", [](TTarnTable& t) { t.OptimizeTable("", false); }},
      {"VerifyTable", [](TTarnTable& t) { t.VerifyTable(); }},
      {"RepairTable", [](TTarnTable& t) { t.RepairTable(false); }},
      {"UpgradeTable", [](TTarnTable& t) { t.UpgradeTable(); }},
      {"CreateTable", [](TTarnTable& t) { t.CreateTable(); }},
      {"RestructureTable", [](TTarnTable& t) { t.RestructureTable(TTableSettings{}); }},
  };
  for (const ClosedOnlyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each operation is refused with the same message. The table stays open with its six rows, so
    // later cases see the same state.
    EXPECT_EQ(ErrorOf([&] { c.Operation(table); }), "Cannot perform this operation on an open dataset");
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(table.RecordCount(), 6);
  }
}

TEST_F(TableOperationsTest, OperationsOnAClosedTableUseATemporaryCursor) {
  MakePeople().Close();
  // A fresh component on the closed table serves every getter below without being opened.
  TTarnTable& table = NewTable("people");
  // Information through a temporary cursor.
  EXPECT_EQ(table.GetUserMajorVersion(), 1);
  EXPECT_EQ(table.GetUserMinorVersion(), 0);
  EXPECT_EQ(table.GetBlobBlockSize(), 512);
  EXPECT_EQ(table.GetLastAutoIncValue(), 6);
  EXPECT_EQ(table.GetLanguageID(), 0);
  EXPECT_FALSE(table.GetEncrypted());
  EXPECT_EQ(table.GetTextIndexFields(), "");
  EXPECT_FALSE(table.GetTextIndexStopWords().empty());
  EXPECT_NE(table.GetTextIndexSpaceChars().find(' '), std::string::npos);
  // The physical record count and the full table name need an open table even though the other
  // getters do not.
  EXPECT_EQ(ErrorOf([&] { table.GetPhysicalRecordCount(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(ErrorOf([&] { table.GetFullTableName(); }), "Cannot perform this operation on a closed dataset");
  // Nothing holds the database once an operation is over.
  EXPECT_TRUE(table.DBFlagsEmpty());
  // Verify and optimize also run on the closed table, and the Open that follows still sees all six
  // rows.
  EXPECT_TRUE(table.VerifyTable());
  table.OptimizeTable("ByName", true);
  table.Open();
  EXPECT_EQ(table.RecordCount(), 6);
  EXPECT_EQ(table.GetPhysicalRecordCount(), 6);
  // The full name is the database directory followed by the table name.
  EXPECT_EQ(table.GetFullTableName(), data_.Path() + "people");
  table.Close();
  // Copy to the database's directory under another name, then empty,
  // rename and delete.
  table.CopyTable("DB", "copy");
  TTarnTable& copy = NewTable("copy");
  copy.Open();
  EXPECT_EQ(Column(copy, "ID"), (Strings{"1", "2", "3", "4", "5", "6"}));
  copy.Close();
  // Exclusive is set before EmptyTable. RenameTable also updates the component's TableName.
  copy.SetExclusive(true);
  copy.EmptyTable();
  copy.RenameTable("moved");
  EXPECT_EQ(copy.TableName(), "moved");
  copy.Open();
  EXPECT_EQ(copy.RecordCount(), 0);
  copy.Close();
  copy.DeleteTable();
  EXPECT_FALSE(copy.Exists());
  // Opening a deleted table fails with an engine message, which starts with "engine: ".
  EXPECT_EQ(ErrorOf([&] { copy.Open(); }).rfind("engine: ", 0), 0u);
  EXPECT_TRUE(table.DBFlagsEmpty());
}

// The destination of a copy, closed table or open: the table's own database by
// name, another database component by name, a directory by path; a directory
// that is not there fails and leaves the table as it was.
TEST_F(TableOperationsTest, CopyTableNamesItsDestinationByDatabaseOrPath) {
  TempDir other;
  // A second database component gives a destination named by a component other than the table's
  // own.
  TTarnDatabase second(module_);
  second.SetDatabaseName("Second");
  second.SetDirectory(other.Path());
  second.SetSessionName("S");
  struct Case {
    std::string Database;
    std::string Directory;
  };
  // There are three destinations: the table's own database, the other component, and a plain
  // directory path. Each case also names the directory where the file must appear.
  const Case cases[] = {{"DB", data_.Path()}, {"Second", other.Path()}, {other.Path(), other.Path()}};
  MakePeople().Close();
  TTarnTable& table = NewTable("people");
  int copy = 0;
  // Every destination is tried first with the table closed, then open. The counter makes the names
  // copy1 to copy6 unique.
  for (const bool open : {false, true}) {
    if (open) table.Open();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Database + (open ? " (open)" : " (closed)"));
      const std::string name = "copy" + std::to_string(++copy);
      table.CopyTable(c.Database, name);
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(c.Directory) / (name + ".DAT")));
      TTarnTable& result = NewTable(name);
      result.SetDatabaseName(c.Directory);
      result.Open();
      EXPECT_EQ(Column(result, "ID"), (Strings{"1", "2", "3", "4", "5", "6"}));
      result.Close();
      // The flags are checked only in the closed runs, while the source table is not open.
      if (!open) {
        EXPECT_TRUE(table.DBFlagsEmpty());
      }
    }
  }
  // The directory "absent" is never created, so the copy fails with TARN_OSENOENT, open or closed,
  // and the open table still shows its six rows.
  const std::string missing = (std::filesystem::path(other.Path()) / "absent").string();
  EXPECT_EQ(EngineCodeOf([&] { table.CopyTable(missing, "lost"); }), TARN_OSENOENT);
  EXPECT_EQ(Column(table, "ID"), (Strings{"1", "2", "3", "4", "5", "6"}));
  table.Close();
  EXPECT_EQ(EngineCodeOf([&] { table.CopyTable(missing, "lost"); }), TARN_OSENOENT);
  EXPECT_TRUE(table.DBFlagsEmpty());
}

TEST_F(TableOperationsTest, EmptyTableOnAnOpenTableClearsWhatItShows) {
  TTarnTable& table = MakePeople();
  table.Close();
  // The table is reopened exclusively before EmptyTable. After Next the cursor is on the second
  // row, and once emptied the table is at Eof with no rows.
  table.SetExclusive(true);
  table.Open();
  table.Next();
  table.EmptyTable();
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_TRUE(table.Eof());
  EXPECT_EQ(table.RecordCount(), 0);
}

TEST_F(TableOperationsTest, CreateTableTakesTheFirstPrimaryDefinitionAsThePrimaryIndex) {
  TTarnTable& table = NewTable("orders");
  table.AddFieldDef("NO", ftInteger, 0, true);
  table.AddFieldDef("CUSTOMER", ftString, 30);
  // Adding field definitions marks them as stored definitions.
  EXPECT_TRUE(table.StoreDefs());
  table.IndexDefs().Add("ByCustomer", "CUSTOMER", 0);
  // The primary definition comes second here, yet the table read back lists it first.
  table.IndexDefs().Add("", "NO", ixPrimary | ixUnique);
  table.CreateTable();
  TTarnTable& reread = NewTable("orders");
  ASSERT_EQ(reread.IndexDefs().Count(), 2);
  EXPECT_EQ(reread.IndexDefs().Items(0).Fields, "NO");
  EXPECT_EQ(reread.IndexDefs().Items(0).Options & ixPrimary, ixPrimary);
  EXPECT_EQ(reread.IndexDefs().Items(1).Name, "ByCustomer");
  // Creating it again: TARN_TABLEEXISTS, and the table keeps its rows.
  reread.Open();
  reread.Append();
  reread.FieldByName("NO").SetAsInteger(1);
  reread.Post();
  reread.Close();
  // A second CreateTable on the existing table fails with TARN_TABLEEXISTS and leaves the posted
  // row in place.
  EXPECT_EQ(EngineCodeOf([&] { table.CreateTable(); }), TARN_TABLEEXISTS);
  reread.Open();
  EXPECT_EQ(reread.RecordCount(), 1);
}

TEST_F(TableOperationsTest, RestructureThroughTheDefinitionLists) {
  MakePeople().Close();
  TTarnTable& table = NewTable("people");
  TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  ASSERT_EQ(fields.Count(), 4);
  EXPECT_EQ(fields.Items(1).Name, "NAME");
  EXPECT_EQ(fields.Items(1).Size, 20);
  // A string of size 0, an integer with a size, and a BCD of size 33 are each refused, and the
  // list keeps its four fields.
  EXPECT_EQ(ErrorOf([&] { fields.Add(5, "BAD", ftString, 0, false); }), "Invalid field size");
  EXPECT_EQ(ErrorOf([&] { fields.Add(5, "BAD", ftInteger, 4, false); }), "Invalid field size");
  EXPECT_EQ(ErrorOf([&] { fields.Add(5, "BAD", ftBCD, 33, false); }), "Invalid field size");
  EXPECT_EQ(fields.Count(), 4);
  // Widen NAME, drop AGE, add a memo; drop the index on AGE, index the city.
  fields.Items(1).Size = 40;
  fields.Items(1).Description = "the name";
  // Item 3 is AGE, the fourth field.
  fields.Delete(3);
  fields.Add(5, "NOTES", ftMemo, 0, false);
  TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
  ASSERT_EQ(indexes.Count(), 4);
  // Index 3 (ByAgeDesc) is deleted before 2 (ByCityAge), so position 2 still points at ByCityAge
  // when its turn comes.
  indexes.Delete(3);
  indexes.Delete(2);
  indexes.Add("ByCity", "CITY", 0);
  std::vector<std::string> lost;
  int calls = 0;
  // Only losses caused by deleting a field may go ahead. Dropping AGE causes at least one call.
  table.OnDataLost = [&](TTarnTable&, TDataLossCause cause, const std::string& context, bool& go, bool&) {
    ++calls;
    lost.push_back(context);
    go = cause == dlFieldDeletion;
  };
  // The settings start from the current ones, so only the description changes.
  TTableSettings settings = table.GetRestructureSettings();
  settings.Description = "people and notes";
  table.RestructureTable(settings);
  EXPECT_GE(calls, 1);
  EXPECT_EQ(table.GetDescription(), "people and notes");
  std::vector<std::string> names;
  table.GetIndexNames(names);
  // The unnamed primary index is not among the names.
  EXPECT_EQ(names, (Strings{"ByName", "ByCity"}));
  table.Open();
  // Four fields remain: ID, NAME, CITY and NOTES. The rows still come back in ID order.
  EXPECT_EQ(table.FieldCount(), 4);
  EXPECT_EQ(table.FieldByName("NAME").Size(), 40);
  EXPECT_EQ(table.FindField("AGE"), nullptr);
  EXPECT_EQ(Column(table, "NAME"), (Strings{"ann", "Bob", "carl", "Dora", "eve", "Bob"}));
  table.Close();
  // The second form sets the text index.
  TTextIndexSettings text = table.GetRestructureTextIndexSettings();
  text.Fields = "NAME;NOTES";
  table.RestructureTable(table.GetRestructureSettings(), text);
  EXPECT_EQ(table.GetTextIndexFields(), "NAME;NOTES");
}

TEST_F(TableOperationsTest, ImportAndExportThroughAnOpenOrAClosedTable) {
  MakePeople().Close();
  TTarnTable& table = NewTable("people");
  const std::string file = data_.Path() + "/people.txt";
  // The export writes the chosen fields separated by ';', with a header line.
  table.ExportTable(file, ';', true, "ID;NAME", "", "");
  std::ifstream in(file);
  std::string first;
  std::getline(in, first);
  // getline strips only the newline, so the "\r" shows that lines end with CR LF.
  EXPECT_EQ(first, "ID;NAME\r");
  TTarnTable& target = NewTable("target");
  target.AddFieldDef("ID", ftInteger);
  target.AddFieldDef("NAME", ftString, 20);
  target.IndexDefs().Add("", "ID", ixPrimary | ixUnique);
  target.CreateTable();
  target.Open();
  // The import goes into the open target and fills it in file order.
  target.ImportTable(file, ';', true, "ID;NAME", "", "");
  EXPECT_EQ(Column(target, "NAME"), (Strings{"ann", "Bob", "carl", "Dora", "eve", "Bob"}));
}

TEST_F(TableOperationsTest, LocksAndSemaphoresOfAnOpenTable) {
  TTarnTable& table = MakePeople();
  TTarnTable& other = NewTable("people");
  other.Open();
  // A fresh component that was never opened cannot lock.
  EXPECT_EQ(ErrorOf([&] { NewTable("people").LockTable(); }), "Cannot perform this operation on a closed dataset");
  table.LockTable();
  EXPECT_TRUE(table.TableIsLocked());
  table.UnlockTable();
  EXPECT_FALSE(table.TableIsLocked());
  EXPECT_FALSE(table.RecordIsLocked());
  // Semaphore 7 is accepted; 0 and 1025 are refused.
  EXPECT_TRUE(table.LockSemaphore(7));
  EXPECT_FALSE(table.LockSemaphore(0));
  EXPECT_FALSE(table.LockSemaphore(1025));
  EXPECT_TRUE(table.UnlockSemaphore(7));
  // A closed table's record is not locked: false, not a failure.
  EXPECT_FALSE(NewTable("people").RecordIsLocked());
}

TEST_F(TableOperationsTest, ProgressAndLogEventsAreCalledOnlyWhenSet) {
  MakePeople().Close();
  TTarnTable& table = NewTable("people");
  // Without handlers the operations run (nothing to call).
  EXPECT_TRUE(table.VerifyTable());
  table.OptimizeTable("", true);
  std::vector<std::uint16_t> percents;
  Strings steps;
  Strings log;
  table.OnOptimizeProgress = [&](TTarnTable& sender, std::uint16_t done) {
    // The handler also checks that the sender is the table itself.
    EXPECT_EQ(&sender, &table);
    percents.push_back(done);
  };
  table.OnVerifyProgress = [&](TTarnTable&, const std::string& step, std::uint16_t) { steps.push_back(step); };
  table.OnVerifyLog = [&](TTarnTable&, const std::string& line) { log.push_back(line); };
  table.OptimizeTable("", true);
  ASSERT_FALSE(percents.empty());
  // The last progress value reported is 100.
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(table.VerifyTable());
  EXPECT_FALSE(steps.empty());
  EXPECT_FALSE(log.empty());
  // Other events stay uncalled.
  int copies = 0;
  // The copy progress event is cleared and a restructure handler is set. CopyTable must not call
  // the restructure handler, so copies stays 0.
  table.OnCopyProgress = nullptr;
  table.OnRestructureProgress = [&](TTarnTable&, std::uint16_t) { ++copies; };
  table.CopyTable("DB", "copy2");
  EXPECT_EQ(copies, 0);
}

// Creation and restructure run with each of their writes failing in turn:
// a failed creation leaves no table, a failed restructure the old table whole.
TEST_F(TableOperationsTest, FailingWritesLeaveTheTableOfBeforeOrAfter) {
  MakePeople().Close();
  using testing::TCallKind;
  using testing::TFault;
  // Widens NAME to the given size (each run changes it, so each rewrites the table).
  int size = 20;
  // The lambda reads size by reference, so each run widens NAME to the size current at that
  // moment.
  auto restructure = [&](TTarnTable& table) {
    TRestructureFieldDefs& fields = table.RestructureFieldDefs();
    fields.Items(1).Size = size;
    table.RestructureTable(table.GetRestructureSettings());
  };
  // The definitions are cleared first, so the same lambda can build a table on any component.
  auto create = [&](TTarnTable& table) {
    table.ClearFieldDefs();
    table.AddFieldDef("A", ftInteger, 0, true);
    table.IndexDefs().Clear();
    table.IndexDefs().Add("", "A", ixPrimary | ixUnique);
    table.CreateTable();
  };
  std::int64_t writes = 0;
  {
    // One successful create under a counting file system gives the number of writes to fail in
    // turn.
    testing::TFaultyFileSystem counting;
    TScopedFileSystem os(counting);
    counting.Reset();
    TTarnTable& probe = NewTable("probe");
    create(probe);
    writes = counting.Count(TCallKind::ckWrite);
  }
  ASSERT_GT(writes, 0);
  // Every write of the create is failed once. Creation may still succeed, so the test only
  // requires that the table exists exactly when no error was raised, and then holds no rows.
  for (std::int64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE("create, write " + std::to_string(n));
    TTarnTable& table = NewTable("made" + std::to_string(n));
    bool raised = false;
    {
      testing::TFaultyFileSystem faulty;
      TScopedFileSystem os(faulty);
      faulty.FailNth(TCallKind::ckWrite, n, TFault::fkEIO);
      try {
        create(table);
      } catch (const ETarnEngineError&) {
        raised = true;
      }
    }
    EXPECT_EQ(table.Exists(), !raised);
    if (!raised) {
      table.Open();
      EXPECT_EQ(table.RecordCount(), 0);
      table.Close();
    }
  }
  {
    testing::TFaultyFileSystem counting;
    TScopedFileSystem os(counting);
    counting.Reset();
    // This counting run really restructures people, so NAME is 30 wide before the loop starts.
    TTarnTable& probe = NewTable("people");
    size = 30;
    restructure(probe);
    writes = counting.Count(TCallKind::ckWrite);
  }
  ASSERT_GT(writes, 0);
  // The step of writes/25 (at least 1) limits the runs. For example, 100 writes give a step of 4
  // and the runs n = 1, 5, …, 97, which is 25 runs.
  for (std::int64_t n = 1; n <= writes; n += std::max<std::int64_t>(1, writes / 25)) {
    SCOPED_TRACE("restructure, write " + std::to_string(n));
    TTarnTable& table = NewTable("people");
    const int before = table.RestructureFieldDefs().Items(1).Size;
    // The size alternates between 30 and 31, so every run is a real change that rewrites the
    // table.
    size = before == 30 ? 31 : 30;
    bool raised = false;
    {
      testing::TFaultyFileSystem faulty;
      TScopedFileSystem os(faulty);
      faulty.FailNth(TCallKind::ckWrite, n, TFault::fkEIO);
      try {
        restructure(table);
      } catch (const ETarnEngineError&) {
        raised = true;
      }
    }
    // The table verifies and keeps its rows after every run. NAME has its old size when an error
    // was raised and the new size otherwise.
    EXPECT_TRUE(table.VerifyTable());
    table.Open();
    EXPECT_EQ(Column(table, "NAME"), (Strings{"ann", "Bob", "carl", "Dora", "eve", "Bob"}));
    EXPECT_EQ(table.FieldByName("NAME").Size(), raised ? before : size);
    table.Close();
  }
}

}  // namespace
}  // namespace tarn::component_testing

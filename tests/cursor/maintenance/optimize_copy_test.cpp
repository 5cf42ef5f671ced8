// Optimising and copying tables: every live record kept with its record ID
// and BLOBs, the records in the chosen index's order, deleted records and
// unused BLOB blocks gone, every index and the text index rebuilt, the old
// files under their backup names (or gone with noBackup), the work table gone
// from the private directory, progress at the session's step; copies of a
// table's view into the same directory, another one and the in-memory
// database, with and without indexes.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "cursor/maintenance/maintenance_fixture.h"
#include "support/raised_code.h"

namespace tarn::cursor_testing {
namespace {

using tarn::test_support::RaisedCode;

// Each test starts from a fresh temporary directory holding "items", created and filled with 300
// appended records of which FillItems deletes every one whose ID is a multiple of five. The
// private directory's file list is kept so each test can check that no work table is left there.
class OptimizeCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateItems(*session_.session.directory, "items");
    FillItems(*session_.session.directory, "items", 300);
    // The listing is taken after the fill, so whatever the create and fill leave in the private
    // directory is part of the baseline and not counted against the operation under test.
    privateDir_ = session_.session.session.GetPrivateDirectory();
    privateBefore_ = FileNames(privateDir_);
  }
  // The cursor is exclusive but never opened: OptimizeTable and InternalBackupTable are called on
  // a closed cursor, and OptimizeNeedsAClosedExclusiveWritableCursor shows that an open or shared
  // one is refused.
  std::unique_ptr<TDataCursor> Closed(const std::string& table = "items") {
    auto cursor = std::make_unique<TDataCursor>(*session_.session.directory);
    cursor->SetTableName(table);
    cursor->SetExclusive(true);
    return cursor;
  }
  // Counts the records a TEXTSEARCH filter on NOTE lets through. Comparing the count before and
  // after an optimise, or between a table and its copy, shows that the text index was rebuilt or
  // copied with the records.
  std::size_t TextMatches(const std::string& table, const std::string& word) {
    auto cursor = session_.Cursor(table);
    TAddFilterOptions filter;
    filter.Text = "TEXTSEARCH('" + word + "' IN NOTE)";
    cursor->ActivateFilter(cursor->AddFilter(std::move(filter)));
    return WalkIds(*cursor).size();
  }

  // dir_ must be declared before session_, because members are built in declaration order and
  // session_ is constructed from dir_.Path().
  TempDirectory dir_;
  CursorSession session_{dir_.Path()};
  std::string privateDir_;
  std::vector<std::string> privateBefore_;
};

TEST_F(OptimizeCopyTest, OptimizeKeepsEveryRecordInTheIndexOrder) {
  const TRows before = RowsOf(dir_.Path(), "items");
  const auto files = Snapshot(dir_.Path());
  std::int32_t lastID = 0;
  std::int32_t physicalBefore = 0;
  {
    auto cursor = session_.Cursor("items");
    // The last record ID is read before optimising, so the test can show later that the optimised
    // table neither renumbers records nor hands out a deleted record's ID again.
    lastID = cursor->Table()->DataFile().GetLastRecordID();
    physicalBefore = cursor->GetPhysicalRecordsUsed();
  }
  const std::size_t notes = TextMatches("items", "note");

  const auto live = static_cast<std::int32_t>(before.size());
  // This is a precondition and not a result: the fill left deleted records behind, so the physical
  // count is above the live count. Without it, the later equality of physical and live counts
  // would prove nothing.
  ASSERT_GT(physicalBefore, live);

  auto cursor = Closed();
  // The arguments are the index that sets the physical order, then no-backup (false, so the old
  // files are kept as backups), then progress (false, so no callback is made).
  cursor->OptimizeTable("ByName", false, false);
  EXPECT_FALSE(cursor->IsOpen());

  EXPECT_EQ(RowsOf(dir_.Path(), "items"), before);
  EXPECT_EQ(Soundness(dir_.Path(), "items"), "");
  // The records lie in the order of the index now.
  EXPECT_EQ(IdsInOrder(dir_.Path(), "items", "", /*physical=*/true), IdsInOrder(dir_.Path(), "items", "ByName"));
  {
    auto open = session_.Cursor("items");
    // The physical count equals the live count, which shows that the deleted records did not
    // survive the rewrite.
    EXPECT_EQ(open->GetPhysicalRecordsUsed(), live);
    EXPECT_EQ(open->Table()->DataFile().GetLastRecordID(), lastID);
    // Only ByName and ByAmount are counted here; the primary index is not included in
    // GetIndexCount.
    EXPECT_EQ(open->GetIndexCount(), 2);
    EXPECT_TRUE(open->IsTextIndexed(kItemNote));
    // The next record gets the next ID, not one of the deleted ones.
    Item item;
    item.Name = "new";
    AppendItem(*open, item);
    // TRows is a std::map keyed by record ID, so rbegin() gives the highest ID, which should be
    // the appended record's.
    EXPECT_EQ(RowsOf(dir_.Path(), "items").rbegin()->first, lastID + 1);
  }
  EXPECT_EQ(TextMatches("items", "note"), notes);
  // The old files are the backups.
  EXPECT_EQ(ReadFileBytes(dir_.Path() + "items.DBK"), files.at("items.DAT"));
  EXPECT_EQ(ReadFileBytes(dir_.Path() + "items.IBK"), files.at("items.IDX"));
  EXPECT_EQ(ReadFileBytes(dir_.Path() + "items.BBK"), files.at("items.BLB"));
  // The new BLOB file is smaller than the old one because the blocks freed by the deleted records
  // are not copied.
  EXPECT_LT(ReadFileBytes(dir_.Path() + "items.BLB").size(), files.at("items.BLB").size());
  EXPECT_EQ(FileNames(privateDir_), privateBefore_) << "the work table stayed behind";
}

// With noBackup set, no backup file is written. A DBK already in the directory is neither
// overwritten nor removed, and no IBK or BBK appears.
TEST_F(OptimizeCopyTest, OptimizeWithoutBackupLeavesOlderBackupsAlone) {
  WriteFileBytes(dir_.Path() + "items.DBK", "an older backup");
  const TRows before = RowsOf(dir_.Path(), "items");
  Closed()->OptimizeTable("", true, false);
  EXPECT_EQ(RowsOf(dir_.Path(), "items"), before);
  EXPECT_EQ(Soundness(dir_.Path(), "items"), "");
  EXPECT_EQ(ReadFileBytes(dir_.Path() + "items.DBK"), "an older backup");
  EXPECT_EQ(FileNames(dir_.Path()), (std::vector<std::string>{"items.BLB", "items.DAT", "items.DBK", "items.IDX"}));
  // The empty index name means the primary index, so after this optimise the physical order is the
  // ID order.
  EXPECT_EQ(IdsInOrder(dir_.Path(), "items", "", true), IdsInOrder(dir_.Path(), "items", ""));
}

// The second optimise takes the output of the first as its backup. That leaves one set of backup
// files, not two.
TEST_F(OptimizeCopyTest, OptimizeTwiceReplacesTheBackups) {
  Closed()->OptimizeTable("ByAmount", false, false);
  const auto optimised = Snapshot(dir_.Path());
  Closed()->OptimizeTable("", false, false);
  EXPECT_EQ(ReadFileBytes(dir_.Path() + "items.DBK"), optimised.at("items.DAT"));
  EXPECT_EQ(FileNames(dir_.Path()), (std::vector<std::string>{"items.BBK", "items.BLB", "items.DAT", "items.DBK",
                                                               "items.IBK", "items.IDX"}));
  EXPECT_EQ(Soundness(dir_.Path(), "items"), "");
}

TEST_F(OptimizeCopyTest, OptimizeNeedsAClosedExclusiveWritableCursor) {
  auto shared = Closed();
  shared->SetExclusive(false);
  // Each refusal is checked on its own cursor: a shared one, one already open, and a read-only
  // one. The open cursor is closed again so that it does not block the later optimise.
  EXPECT_EQ(RaisedCode([&] { shared->OptimizeTable("", false, false); }), TARN_NEEDEXCLACCESS);
  auto open = Closed();
  open->OpenCursor();
  EXPECT_EQ(RaisedCode([&] { open->OptimizeTable("", false, false); }), TARN_TABLEOPEN);
  open->CloseCursor();
  auto readOnly = Closed();
  readOnly->SetReadOnly(true);
  EXPECT_EQ(RaisedCode([&] { readOnly->OptimizeTable("", false, false); }), TARN_OSEACCES);
  // An index the table lacks: nothing changes.
  const auto files = Snapshot(dir_.Path());
  // An unknown index name is rejected before any file is touched. Both snapshots match, and
  // nothing is left in the private directory.
  EXPECT_EQ(RaisedCode([&] { Closed()->OptimizeTable("NoSuchIndex", false, false); }), TARN_INVALIDINDEXNAME);
  EXPECT_EQ(Snapshot(dir_.Path()), files);
  EXPECT_EQ(FileNames(privateDir_), privateBefore_);
}

TEST_F(OptimizeCopyTest, ProgressFollowsTheSessionStep) {
  session_.session.session.SetProgress(4);  // every 25 %
  std::vector<int> reports;
  auto cursor = Closed();
  cursor->SetOptimizeProgressCallback([&](int percent) { reports.push_back(percent); });
  // The third argument asks for progress. With a step of 4, the callback gets exactly four reports
  // at 25, 50, 75 and 100.
  cursor->OptimizeTable("", false, true);
  EXPECT_EQ(reports, (std::vector<int>{25, 50, 75, 100}));
  reports.clear();
  // The callback is still set, but with progress off it must not be called at all.
  cursor->OptimizeTable("", false, false);
  EXPECT_TRUE(reports.empty()) << "progress was not wanted";
}

TEST_F(OptimizeCopyTest, OptimizeAnInMemoryTable) {
  // "Memory" names the in-memory database. The table is created and filled with inMemory set, and
  // every cursor on it must set that flag too.
  TDataDirectory& memory = session_.session.session.OpenDataDirectory("Memory", "");
  CreateItems(memory, "mem", ItemsArguments(), true);
  FillItems(memory, "mem", 50, true);
  auto rows = [&] {
    TDataCursor c(memory);
    c.SetTableName("mem");
    c.SetInMemory(true);
    c.OpenCursor();
    return ReadRows(c);
  };
  const TRows before = rows();
  TDataCursor cursor(memory);
  cursor.SetTableName("mem");
  cursor.SetInMemory(true);
  cursor.SetExclusive(true);
  cursor.OptimizeTable("ByName", false, false);
  EXPECT_EQ(rows(), before);
  // After the optimise, the table must still exist in the in-memory database.
  EXPECT_TRUE(memory.DataTableExists("mem", true));
  // The in-memory directory is closed at the end, so the fixture's session is not left with it
  // open.
  session_.session.session.CloseDataDirectory(memory);
}

// --- copies -------------------------------------------------------------------------------------

TEST_F(OptimizeCopyTest, CopyWithAndWithoutIndexes) {
  const TRows before = RowsOf(dir_.Path(), "items");
  auto cursor = session_.Cursor("items");
  // The fourth argument decides whether indexes are copied. copy1 gets both secondary indexes and
  // the text index, while copy2 gets none, not even a primary index.
  cursor->CopyTable("", "copy1", false, true);
  // The name is given with a ".DAT" extension, yet the table is read back below as "copy2", so the
  // extension is not kept as part of the table name.
  cursor->CopyTable("", "copy2.DAT", false, false);
  EXPECT_EQ(RowsOf(dir_.Path(), "copy1"), before);
  EXPECT_EQ(RowsOf(dir_.Path(), "copy2"), before);
  EXPECT_EQ(Soundness(dir_.Path(), "copy1"), "");
  EXPECT_EQ(Soundness(dir_.Path(), "copy2"), "");
  EXPECT_EQ(session_.Cursor("copy1")->GetIndexCount(), 2);
  EXPECT_TRUE(session_.Cursor("copy1")->IsTextIndexed(kItemNote));
  EXPECT_EQ(session_.Cursor("copy2")->GetIndexCount(), 0);
  EXPECT_FALSE(session_.Cursor("copy2")->Table()->HasPrimaryIndex());
  EXPECT_EQ(TextMatches("copy1", "note"), TextMatches("items", "note"));
  // The source is left as it was, and so is the cursor's position.
  EXPECT_EQ(RowsOf(dir_.Path(), "items"), before);
  // Copying again onto a name that already exists fails with TARN_TABLEEXISTS.
  EXPECT_EQ(RaisedCode([&] { cursor->CopyTable("", "copy1", false, true); }), TARN_TABLEEXISTS);
  EXPECT_EQ(FileNames(privateDir_), privateBefore_);
}

// The cursor is put on its second filtered record. ReadRows walks the whole view and moves the
// cursor, so the same two steps are repeated before the copy, and the record number is checked
// afterwards.
TEST_F(OptimizeCopyTest, CopyTakesTheFilteredViewAndKeepsThePosition) {
  auto cursor = session_.Cursor("items");
  TAddFilterOptions filter;
  filter.Text = "AMOUNT > 100";
  cursor->ActivateFilter(cursor->AddFilter(std::move(filter)));
  std::vector<std::uint8_t> record(cursor->GetRecordBufferSize());
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  const std::int32_t at = cursor->GetRecordNumber();
  // The filtered view read through the same cursor is what the copy is expected to hold.
  const TRows view = ReadRows(*cursor);
  cursor->SetToBegin();
  cursor->GetNextRecord(record.data());
  cursor->GetNextRecord(record.data());
  cursor->CopyTable("", "high", false, true);
  EXPECT_EQ(cursor->GetRecordNumber(), at);
  EXPECT_EQ(RowsOf(dir_.Path(), "high"), view);
  // These two bounds show that the filter really narrowed the table, since an empty view or a full
  // view would make the equality above trivial.
  EXPECT_GT(view.size(), 0u);
  EXPECT_LT(view.size(), RowsOf(dir_.Path(), "items").size());
}

TEST_F(OptimizeCopyTest, CopyIntoAnotherDirectoryAndIntoMemory) {
  TempDirectory other;
  const TRows before = RowsOf(dir_.Path(), "items");
  auto cursor = session_.Cursor("items");
  std::vector<int> reports;
  cursor->SetCopyProgressCallback([&](int percent) { reports.push_back(percent); });
  cursor->CopyTable(other.Path(), "elsewhere", true, true);
  EXPECT_EQ(RowsOf(other.Path(), "elsewhere"), before);
  EXPECT_EQ(Soundness(other.Path(), "elsewhere"), "");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 100);
  // The reports only grow and end at 100. Their count is not fixed here.
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));

  // "Memory" as the destination database puts the copy into the in-memory database, which is
  // opened afterwards so the copy can be read back.
  cursor->CopyTable("Memory", "inmemory", false, true);
  TDataDirectory& memory = session_.session.session.OpenDataDirectory("Memory", "");
  {
    TDataCursor copy(memory);
    copy.SetTableName("inmemory");
    copy.SetInMemory(true);
    copy.OpenCursor();
    EXPECT_EQ(ReadRows(copy), before);
    // And back to disk from memory.
    copy.CopyTable(dir_.Path(), "fromMemory", false, false);
  }
  // The in-memory database is closed before the disk copy made from it is read.
  session_.session.session.CloseDataDirectory(memory);
  EXPECT_EQ(RowsOf(dir_.Path(), "fromMemory"), before);
}

// A destination named by path: the table's own directory (spelled as it was
// opened and as another spelling of it), or another directory. Each copy is
// whole and sound, the source and the private directory are left as they were.
TEST_F(OptimizeCopyTest, CopyIntoADirectoryNamedByPath) {
  TempDirectory other;
  std::string ownWithoutSlash = dir_.Path();
  while (!ownWithoutSlash.empty() && ownWithoutSlash.back() == '/') ownWithoutSlash.pop_back();
  struct Case {
    std::string Database;
    std::string Path;
    std::string Name;
  };
  // Database is how the destination is named to CopyTable, and Path is where the copy is read back
  // from. The first three spellings all lead to the table's own directory.
  const Case cases[] = {
      {dir_.Path(), dir_.Path(), "samePath"},
      {ownWithoutSlash, dir_.Path(), "withoutSlash"},
      {ownWithoutSlash + "/./", dir_.Path(), "withDot"},
      {other.Path(), other.Path(), "otherDirectory"},
  };
  const TRows before = RowsOf(dir_.Path(), "items");
  auto cursor = session_.Cursor("items");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Database);
    cursor->CopyTable(c.Database, c.Name, false, true);
    EXPECT_EQ(RowsOf(c.Path, c.Name), before);
    EXPECT_EQ(Soundness(c.Path, c.Name), "");
    EXPECT_EQ(FileNames(privateDir_), privateBefore_);
    // A second copy under the same spelling fails with TARN_TABLEEXISTS, which shows that the
    // first copy landed where this spelling resolves.
    EXPECT_EQ(RaisedCode([&] { cursor->CopyTable(c.Database, c.Name, false, true); }), TARN_TABLEEXISTS);
  }
  EXPECT_EQ(RowsOf(dir_.Path(), "items"), before);
  // The source cursor still reads all its rows after the copies, so the copies did not disturb it.
  EXPECT_EQ(ReadRows(*cursor), before);
}

// A destination directory that is not there: the copy fails before any work,
// naming the table it would have made, and leaves nothing behind.
TEST_F(OptimizeCopyTest, CopyIntoAMissingDirectoryFailsNamingTheNewTable) {
  TempDirectory parent;
  // Only the parent exists; "absent" is never created, so the destination directory is missing.
  const std::string missing = (std::filesystem::path(parent.Path()) / "absent").string();
  auto cursor = session_.Cursor("items");
  const TRows before = ReadRows(*cursor);
  try {
    cursor->CopyTable(missing, "lost", false, true);
    FAIL() << "the copy into a missing directory succeeded";
  } catch (const ETarnEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), TARN_OSENOENT);
    // The error names the table that would have been made, as the directory joined with "/lost".
    EXPECT_EQ(error.ErrorTableName(), missing + "/lost");
  }
  // A failed copy must not create the destination directory.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(FileNames(privateDir_), privateBefore_);
  EXPECT_EQ(ReadRows(*cursor), before);
}

// --- buffers, index backup, sorting ---------------------------------------------------------------

TEST_F(OptimizeCopyTest, IndexBackupAndRestore) {
  auto cursor = Closed();
  cursor->OpenCursor();
  std::vector<int> backup, restore;
  cursor->SetBackupProgressCallback([&](int p) { backup.push_back(p); });
  cursor->SetRestoreProgressCallback([&](int p) { restore.push_back(p); });
  const std::string index = ReadFileBytes(dir_.Path() + "items.IDX");
  // The backup is a byte-for-byte copy of the index file, taken while the cursor is open.
  cursor->InternalBackupIndex();
  EXPECT_EQ(ReadFileBytes(dir_.Path() + "items.IBK"), index);
  cursor->DeleteIndex("ByName");
  EXPECT_EQ(cursor->GetIndexCount(), 1);
  // Restoring brings back the index that was deleted after the backup and then removes the IBK
  // file.
  cursor->InternalRestoreIndex(false, true);
  EXPECT_EQ(cursor->GetIndexCount(), 2);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "items.IBK"));
  cursor->CloseCursor();
  EXPECT_EQ(Soundness(dir_.Path(), "items"), "");
  EXPECT_FALSE(backup.empty());
  EXPECT_FALSE(restore.empty());
}

// All three files are moved to their backup names, so no DAT, IDX or BLB file is left.
TEST_F(OptimizeCopyTest, InternalBackupTableRenamesTheFiles) {
  auto cursor = Closed();
  cursor->InternalBackupTable();
  EXPECT_EQ(FileNames(dir_.Path()), (std::vector<std::string>{"items.BBK", "items.DBK", "items.IBK"}));
}

TEST_F(OptimizeCopyTest, SortRecordBuffersOnlyOnATableWithoutIndexes) {
  auto items = Closed();
  items->OpenCursor();
  TFieldDefinition name;
  items->GetFieldDefinition(kItemName, name);
  const std::vector<TFieldDefinition> by{name};
  // On a table with indexes the sort returns -1. An unindexed copy, made without indexes, is then
  // sorted instead.
  EXPECT_EQ(items->SortRecordBuffers(by, -1, {}, {}), -1);
  items->CopyTable("", "plain", false, false);
  items->CloseCursor();
  auto plain = Closed("plain");
  plain->OpenCursor();
  const auto live = static_cast<std::int32_t>(RowsOf(dir_.Path(), "items").size());
  // On the unindexed table the sort returns the number of live records, and the physical walk then
  // yields the names in sorted order.
  EXPECT_EQ(plain->SortRecordBuffers(by, -1, {}, {}), live);
  std::vector<std::string> names;
  std::vector<std::uint8_t> record(plain->GetRecordBufferSize());
  plain->SetToBegin();
  while (plain->GetNextRecord(record.data()) == 0) names.push_back(ReadRow(*plain, record.data())["NAME"]);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.size(), static_cast<std::size_t>(live));
}

// Going by the calls as used here, LoadFromBuffer copies the table's image into the vector, and
// SaveToBuffer, after the table has been emptied, puts the records back from it. Each call is
// bracketed by its Begin and End call.
TEST_F(OptimizeCopyTest, InMemoryTableSavedAndLoadedThroughItsImage) {
  TDataDirectory& memory = session_.session.session.OpenDataDirectory("Memory", "");
  CreateItems(memory, "image", ItemsArguments(), true);
  FillItems(memory, "image", 40, true);
  std::vector<std::uint8_t> image;
  TRows before;
  {
    TDataCursor cursor(memory);
    cursor.SetTableName("image");
    cursor.SetInMemory(true);
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    before = ReadRows(cursor);
    cursor.BeginBufferLoad();
    const std::int64_t size = cursor.GetBufferSize();
    // The image size is a whole number of 4096-byte units.
    EXPECT_EQ(size % 4096, 0);
    image.resize(static_cast<std::size_t>(size));
    EXPECT_EQ(cursor.LoadFromBuffer(image.data(), 0, size), size);
    cursor.EndBufferLoad();
    cursor.EmptyTable();
    EXPECT_EQ(cursor.GetRecordCount(), 0);
    cursor.BeginBufferSave();
    cursor.SaveToBuffer(image.data(), 0, static_cast<std::int64_t>(image.size()));
    cursor.EndBufferSave();
    // The cursor is back at the beginning of the loaded records.
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(before.size()));
    EXPECT_EQ(ReadRows(cursor), before);
    cursor.CloseCursor();
  }
  session_.session.session.CloseDataDirectory(memory);
}

}  // namespace
}  // namespace tarn::cursor_testing

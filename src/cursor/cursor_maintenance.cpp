// TDataCursor: optimising and copying tables, renaming a table to its backup
// names, the backup and restore of the index file, sorting the records of a
// table without indexes, and streaming in-memory tables. Optimising and
// copying build the new table as a work table in the temporary directory and
// then move its files into place (maintenance_support.h), so a failure at any
// write leaves the table as it was; the work table goes on every path.
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "cursor/cursor_operation.h"
#include "cursor/data_cursor.h"
#include "cursor/maintenance_support.h"
#include "engine/data_session.h"
#include "platform/os_file.h"
#include "storage/formats/record_layout.h"
#include "storage/tables/data_table.h"

namespace tarn {

namespace {

using maintenance::TFieldTransfer;
using maintenance::TProgressReporter;
using maintenance::TTableFileSwap;
using maintenance::TWorkTable;

// Closes a cursor a maintenance operation opened, on every path; a close
// that fails after a failure is not the failure the caller hears of.
class TOpenedByOperation {
 public:
  explicit TOpenedByOperation(TDataCursor& cursor) : cursor_(cursor) {}
  ~TOpenedByOperation() {
    try {
      cursor_.CloseCursor();
    } catch (...) {
      // The operation's own failure, if any, is the one that goes on.
    }
  }
  // Closes now, reporting a failed close.
  void Close() { cursor_.CloseCursor(); }
  TOpenedByOperation(const TOpenedByOperation&) = delete;
  TOpenedByOperation& operator=(const TOpenedByOperation&) = delete;

 private:
  TDataCursor& cursor_;
};

// The same fields on both sides: every logical field of the source into the
// field of the same position.
std::vector<TFieldTransfer> SameFields(TDataCursor& source, TDataCursor& target) {
  std::vector<TFieldTransfer> fields;
  for (std::uint16_t f = 1; f <= target.GetFieldCount(); ++f) {
    TFieldTransfer t;
    t.Target = t.Source = f;
    source.GetFieldDefinition(f, t.SourceDef);
    target.GetFieldDefinition(f, t.TargetDef);
    fields.push_back(t);
  }
  return fields;
}

// A value that cannot be kept while copying a table of the same structure is
// damage, not a choice.
void NoLossExpected(const TFieldDefinition& field) {
  RaiseError(TARN_INVALIDFLDTYPE, {.Field = field.Name.Str()});
}

// A table name as given, without directory or ".DAT".
std::string BareTableName(const std::string& name) {
  std::string base = name;
  const std::size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base.erase(0, slash + 1);
  if (base.size() >= 4 && base[base.size() - 4] == '.') {
    const std::string extension = base.substr(base.size() - 3);
    if ((extension[0] | 0x20) == 'd' && (extension[1] | 0x20) == 'a' && (extension[2] | 0x20) == 't')
      base.resize(base.size() - 4);
  }
  return base;
}

}  // namespace

void TDataCursor::SetUpgradeCallbacks(TRepairLogCallback log, TRepairProgressCallback progress) {
  upgradeLog_ = std::move(log);
  upgradeProgress_ = std::move(progress);
}

// --- optimising ------------------------------------------------------------------------------

void TDataCursor::OptimizeTable(const std::string& indexName, bool noBackup, bool progressWanted) {
  CheckNotOpen();
  CheckExclusive();
  // No session of this process keeps the table open meanwhile.
  directory_.GiveUpKeptTable(tableName_);
  CheckNotReadOnly();
  const std::string stem = directory_.Path() + tableName_;
  TWorkTable work(directory_.Session(), inMemory_);
  {
    OpenCursor();
    TOpenedByOperation opened(*this);
    SetIndexName(indexName);
    TTextIndexParams params;
    work.Create(maintenance::TableArguments(*this, /*withIndexes=*/true, params));
    TDataCursor& target = work.Cursor();
    // The record layouts are the same: a record is copied whole, its BLOBs
    // into new ones on the copy.
    std::vector<TFieldTransfer> blobs;
    for (const TFieldTransfer& t : SameFields(*this, target))
      if (t.SourceDef.DataType == dtBlob) blobs.push_back(t);
    TProgressReporter progress(&optimizeProgress_, progressWanted, directory_.Session().GetProgressPercent());
    const std::int32_t total = GetRecordCount();
    std::vector<std::uint8_t> from(recordBufferSize_), to(target.GetRecordBufferSize());
    std::int32_t done = 0;
    SetToBegin();
    while (GetNextRecord(from.data()) == 0) {
      std::memcpy(to.data(), from.data(), to.size());
      for (const TFieldTransfer& t : blobs) target.PutField(t.Target, to.data(), nullptr);
      try {
        maintenance::TransferRecord(*this, from.data(), target, to.data(), blobs, NoLossExpected);
        target.AppendRecord(to.data(), {.Reposition = false});
      } catch (...) {
        target.FreeAllBlobs(true);
        throw;
      }
      progress.Report(++done, total);
    }
    {
      TWriteLockScope scope(*target.Table());
      target.Table()->DataFile().SetNextFreeRecordID(table_->DataFile().GetLastRecordID());
      scope.Commit();
    }
    work.Close();
    opened.Close();
    progress.Finish();
  }
  TTableFileSwap swap(inMemory_);
  swap.MoveOut(stem, /*toBackupNames=*/!noBackup);
  swap.MoveIn(work.FileStem(), stem);
  swap.Commit(stem);
  work.Installed();
}

// --- copying -------------------------------------------------------------------------------------

void TDataCursor::CopyTable(const std::string& database, const std::string& newTableName, bool progressWanted,
                            bool copyIndexes) {
  if (!open_ || table_ == nullptr) Raise(TARN_OSEBADF);
  TDataSession& session = directory_.Session();
  const std::string name = BareTableName(newTableName);
  const bool toMemory = database.empty() ? inMemory_ : IsMemoryDatabaseName(database);

  // The destination directory: the cursor's own, the in-memory one, or the
  // directory the name gives.
  TDataDirectory* destination = &directory_;
  bool opened = false;
  if (!database.empty() && !(toMemory && inMemory_)) {
    if (toMemory) {
      std::string processID;
      session.DoGetProcessID(processID);
      destination = &session.OpenDataDirectory("Memory", processID);
    } else if (session.Server()) {
      std::string path;
      session.DoGetPath(database, path);
      destination = &session.OpenDataDirectory(database, path);
      std::uint8_t rights = destination->Rights();
      session.DoGetRights(database, rights);
      destination->SetRights(rights);
    } else {
      destination = &session.OpenDataDirectory("", database);
    }
    opened = true;
  }
  struct TCloseDirectory {
    TDataSession& Session;
    TDataDirectory* Directory;
    bool Opened;
    ~TCloseDirectory() {
      if (Opened) Session.CloseDataDirectory(*Directory);
    }
  } closeDirectory{session, destination, opened};
  // The create right, asked of a server's rights hook (nothing without one).
  constexpr int kCreateRight = 2;
  session.DoCheckRights(*destination, kCreateRight);
  if (destination->DataTableExists(name, toMemory))
    RaiseError(TARN_TABLEEXISTS, {.Database = destination->Name(), .Table = name});
  // A destination directory that is not there fails now, naming the new table,
  // instead of after the whole copy at the move, naming the work table.
  if (!toMemory) {
    TOSFileAttributes attributes;
    if (OSFileAttributes(destination->Path(), attributes) != 0 || !attributes.isDirectory)
      RaiseError(TARN_OSENOENT, {.Database = destination->Path(), .Table = destination->Path() + name});
  }

  TWorkTable work(session, toMemory);
  {
    TTextIndexParams params;
    // Under the table's read lock the view does not change while it is copied.
    TReadLockScope lock(*table_);
    work.Create(maintenance::TableArguments(*this, copyIndexes, params));
    TDataCursor& target = work.Cursor();
    std::unique_ptr<TDataCursor> walker = CloneCursor();
    const std::vector<TFieldTransfer> fields = SameFields(*walker, target);
    TProgressReporter progress(&copyProgress_, progressWanted, session.GetProgressPercent());
    const std::int32_t total = walker->GetRecordCount();
    std::vector<std::uint8_t> from(walker->GetRecordBufferSize()), to(target.GetRecordBufferSize());
    std::int32_t done = 0;
    walker->SetToBegin();
    while (walker->GetNextRecord(from.data()) == 0) {
      target.InitRecord(to.data());
      try {
        maintenance::TransferRecord(*walker, from.data(), target, to.data(), fields, NoLossExpected);
        target.AppendRecord(to.data(), {.Reposition = false});
      } catch (...) {
        target.FreeAllBlobs(true);
        throw;
      }
      progress.Report(++done, total);
    }
    {
      TWriteLockScope scope(*target.Table());
      target.Table()->DataFile().SetNextFreeRecordID(
          std::max(table_->DataFile().GetLastRecordID(), target.Table()->DataFile().GetLastRecordID()));
      scope.Commit();
    }
    walker.reset();
    work.Close();
    progress.Finish();
  }
  const std::string stem = destination->Path() + name;
  TTableFileSwap swap(toMemory);
  swap.MoveIn(work.FileStem(), stem);
  swap.Commit(stem);
  work.Installed();
}

// --- backups ----------------------------------------------------------------------------------------

void TDataCursor::InternalBackupTable() {
  CheckNotOpen();
  if (const int result = directory_.RenameDataTable(tableName_, tableName_, {.AsBackup = true, .InMemory = inMemory_});
      result < 0)
    Raise(static_cast<TarnErrorCode>(-result));
}

void TDataCursor::InternalBackupIndex() {
  CheckOpenForIndexChange();
  TCopyProgress progress;
  if (backupProgress_) progress = [this](int percent) { backupProgress_(percent); };
  table_->InternalBackupIndex(directory_.Session().GetProgressPercent(), progress);
}

void TDataCursor::InternalRestoreIndex(bool skipCopy, bool deleteBackup) {
  CheckOpenForIndexChange();
  TCopyProgress progress;
  if (restoreProgress_) progress = [this](int percent) { restoreProgress_(percent); };
  table_->InternalRestoreIndex(skipCopy, deleteBackup, directory_.Session().GetProgressPercent(), progress);
  if (!skipCopy) RefreshAfterIndexChange(indexPos_);
}

// --- sorting -----------------------------------------------------------------------------------------

std::int32_t TDataCursor::SortRecordBuffers(std::span<const TFieldDefinition> fields, std::int64_t maxRecords,
                                            const TSortCallbacks& callbacks, const TSortOptions& options) {
  CheckOpenForIndexChange();
  if (table_->HasPrimaryIndex() || table_->IndexFile().GetIndexCount() > 0) return -1;
  return SortRecords(fields, maxRecords, callbacks, options);
}

// --- in-memory images ------------------------------------------------------------------------------------

void TDataCursor::BeginBufferLoad() {
  if (!open_ || table_ == nullptr) Raise(TARN_OSEBADF);
  CheckExclusive();
  // No session of this process keeps the table open meanwhile.
  directory_.GiveUpKeptTable(tableName_);
  table_->BeginBufferLoad();
}

std::int64_t TDataCursor::LoadFromBuffer(void* destination, std::int64_t offset, std::int64_t count) {
  if (!open_ || table_ == nullptr) Raise(TARN_OSEBADF);
  return table_->LoadFromBuffer(destination, offset, count);
}

void TDataCursor::EndBufferLoad() {
  if (!open_ || table_ == nullptr) Raise(TARN_OSEBADF);
  table_->EndBufferLoad();
}

void TDataCursor::BeginBufferSave() {
  CheckOpenForIndexChange();
  table_->BeginBufferSave();
}

std::int64_t TDataCursor::SaveToBuffer(const void* source, std::int64_t offset, std::int64_t count) {
  if (!open_ || table_ == nullptr) Raise(TARN_OSEBADF);
  return table_->SaveToBuffer(source, offset, count);
}

void TDataCursor::EndBufferSave() {
  CheckOpenForIndexChange();
  table_->EndBufferSave();
  RefreshAfterIndexChange(indexPos_);
}

std::int64_t TDataCursor::GetBufferSize() const {
  if (!open_ || table_ == nullptr) return 0;
  return table_->GetBufferSize();
}

}  // namespace tarn

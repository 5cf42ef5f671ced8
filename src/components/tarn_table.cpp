// The table component: properties, the table name, opening, the index
// selection and the index definitions read from the table, and the
// temporary cursors of operations on a closed table.
#include "components/tarn_table.h"

#include "components/db_messages.h"
#include "components/table_cursor.h"
#include "components/tarn_session.h"
#include "core/errors.h"
#include "cursor/data_cursor.h"
#include "engine/data_directory.h"
#include "platform/code_page.h"

namespace tarn {

namespace {

// Marked noreturn so that IndexFields can end on the error call without a return statement.
[[noreturn]] void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

}  // namespace

TTarnTable::TTarnTable(TComponent* owner) : TTarnDBDataSet(owner) {
  // Any edit of the index definitions marks them for storing.
  indexDefs_.OnChange = [this] { storeDefs_ = true; };
}

TTarnTable::~TTarnTable() {
  BeginDestroying();
  try {
    Close();
  } catch (...) {
    // Closing while destroyed must not throw.
  }
  // The lookup cursor is released after Close, and the master link is removed so the master stops
  // notifying a destroyed table.
  lookupCursor_.reset();
  if (masterSource_ != nullptr) masterSource_->RemoveDataLink(*this);
  masterSource_ = nullptr;
}

// --- properties ---------------------------------------------------------------------------------

void TTarnTable::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

void TTarnTable::SetReadOnly(bool value) {
  // Only a closed table takes the setting. CreateHandle later overwrites readOnly_ with what the
  // opened cursor reports.
  CheckInactive();
  readOnly_ = value;
}

void TTarnTable::StaleDefs() {
  // Both kinds of definitions are re-read on next use: the index definitions through Updated and
  // the restructure definitions through the stale flag.
  indexDefs_.SetUpdated(false);
  restructureStale_ = true;
}

void TTarnTable::SetDatabaseName(const std::string& name) {
  if (name == DatabaseName()) return;
  CheckInactive();
  TTarnDBDataSet::SetDatabaseName(name);
  // The in-memory flag follows the database name, and the table's definitions become stale.
  inMemory_ = IsMemoryDatabaseName(name);
  StaleDefs();
}

void TTarnTable::SetTableName(const std::string& name) {
  CheckInactive();
  std::string table = name;
  // A name with a directory: the directory (with its separator) becomes the
  // database, the file name the table.
  std::size_t separator = std::string::npos;
  // Scanning moves by whole characters, so a byte inside a multi-byte character is never taken as
  // a separator, and the last separator wins. Example: "data\sub\orders" gives the database
  // "data/sub/" and the table "orders".
  for (std::size_t pos = 0; pos < name.size(); pos = NextCharPos(name, pos))
    if (CharLength(name, pos) == 1 && (name[pos] == '/' || name[pos] == '\\')) separator = pos;
  // inMemory_ is tested before the split, so an in-memory database keeps the whole name, directory
  // included, as the table name.
  if (separator != std::string::npos && !inMemory_) {
    std::string directory = name.substr(0, separator + 1);
    for (char& c : directory)
      if (c == '\\') c = '/';
    // The database changes even when the table part equals the current table name.
    SetDatabaseName(directory);
    table = name.substr(separator + 1);
  }
  if (table == tableName_) return;
  tableName_ = table;
  StaleDefs();
}

void TTarnTable::DefsChanged() { storeDefs_ = true; }

void TTarnTable::CheckTableName() const {
  if (tableName_.empty()) DatabaseError(db_messages::kNoTableName);
}

// --- cursors ------------------------------------------------------------------------------------

std::unique_ptr<TDataCursor> TTarnTable::MakeCursor(bool exclusive, bool readOnly) {
  CheckTableName();
  // Database() is non-null only while a database flag is held. CreateHandle runs during OpenCursor
  // after dbfOpened is set, and UseCursor sets dbfTable before calling here.
  auto cursor = std::make_unique<TDataCursor>(*Database()->Handle());
  cursor->SetTableName(tableName_);
  cursor->SetExclusive(exclusive);
  cursor->SetReadOnly(readOnly);
  cursor->SetInMemory(inMemory_);
  cursor->SetPasswordCallback(DBSession(), &TTarnSession::CursorPasswordCallback);
  return cursor;
}

TDataCursor* TTarnTable::CreateHandle(std::unique_ptr<TDataCursor>& owned) {
  CheckTableName();
  StaleDefs();
  owned = MakeCursor(exclusive_, readOnly_);
  owned->OpenCursor();
  // readOnly_ takes the value the opened cursor reports.
  readOnly_ = owned->ReadOnly();
  // A selection made while the table was closed is applied once the cursor is open.
  if (!indexSelection_.empty()) {
    const std::string name = SelectedIndexName();
    owned->SetIndexName(name);
  }
  return owned.get();
}

// Only the lookup cursor is dropped here; the main cursor lives in the owned pointer that
// CreateHandle filled.
void TTarnTable::DestroyHandle() { DestroyLookupCursor(); }

void TTarnTable::OpenCursor() {
  // The range is marked as not applied before opening. With an active master link, the master's
  // range is applied, and the table moves to its first record when SetCursorRange reports a
  // change.
  rangeApplied_ = false;
  TTarnDBDataSet::OpenCursor();
  if (MasterLinkActive()) {
    ApplyMasterRange();
    if (SetCursorRange()) First();
  }
}

std::unique_ptr<TTableCursor> TTarnTable::UseCursor(TCursorUse use) {
  if (use == TCursorUse::Closed) CheckInactive();
  CheckTableName();
  // dbfTable holds the database until the returned TTableCursor is destroyed and calls release.
  SetDBFlag(dbfTable, true);
  try {
    auto release = [this] { SetDBFlag(dbfTable, false); };
    // An open table lends its own cursor. Otherwise a temporary cursor is made: exclusive unless
    // the use is Shared, and opened unless the use is Closed.
    if (Active()) return std::make_unique<TTableCursor>(release, Handle(), nullptr, false);
    return std::make_unique<TTableCursor>(release, nullptr, MakeCursor(use != TCursorUse::Shared, readOnly_),
                                          use != TCursorUse::Closed);
  } catch (...) {
    // If the TTableCursor constructor throws, its destructor never runs and release is never
    // called, so the flag is dropped here exactly once.
    SetDBFlag(dbfTable, false);
    throw;
  }
}

TTableCursor::TTableCursor(std::function<void()> release, TDataCursor* open, std::unique_ptr<TDataCursor> temporary,
                           bool openTemporary)
    : release_(std::move(release)), temporary_(std::move(temporary)), cursor_(open) {
  // cursor_ always points at the cursor in use, the lent one or the temporary one.
  if (temporary_) {
    cursor_ = temporary_.get();
    if (openTemporary) temporary_->OpenCursor();
  }
}

TTableCursor::~TTableCursor() {
  if (temporary_ && temporary_->IsOpen()) {
    try {
      temporary_->CloseCursor();
    } catch (...) {
      // A failure while closing a temporary cursor must not escape.
    }
  }
  // The temporary cursor is freed before release runs, so the database flag is dropped only after
  // nothing uses the database.
  temporary_.reset();
  if (release_) release_();
}

// --- index definitions and selection -------------------------------------------------------------

void TTarnTable::UpdateIndexDefs() {
  if (indexDefs_.Updated()) return;
  // A closed table with no name, or whose table does not exist, leaves the definitions as they
  // are.
  if (!Active() && (tableName_.empty() || !Exists())) return;
  auto cursor = UseCursor(TCursorUse::Shared);
  TDataCursor& c = cursor->Cursor();
  TDataTable& table = *c.Table();
  auto fieldName = [&c](std::uint16_t number) {
    TFieldDefinition def;
    c.GetPhysicalFieldDefinitionByNumber(number, def);
    return def.Name.Str();
  };
  std::vector<TIndexDef> items;
  TIndexDefinition def;
  // The primary index, in slot 0, is decoded as primary. Secondary indexes come from slots 1 to
  // count and stop before kDeletedRecordsIndex.
  if (table.HasPrimaryIndex()) {
    table.IndexFile().GetIndexDefinition(0, def);
    items.push_back(DecodeIndexDefinition(def, true, fieldName));
  }
  const std::uint8_t count = table.IndexFile().GetIndexCount();
  for (std::uint8_t slot = 1; slot <= count && slot < kDeletedRecordsIndex; ++slot) {
    table.IndexFile().GetIndexDefinition(slot, def);
    items.push_back(DecodeIndexDefinition(def, false, fieldName));
  }
  indexDefs_.Assign(std::move(items));
}

TIndexDefs& TTarnTable::IndexDefs() {
  UpdateIndexDefs();
  return indexDefs_;
}

// One string holds the selection in either mode; the getter that does not match the current mode
// returns noSelection_.
const std::string& TTarnTable::IndexName() const { return fieldsIndex_ ? noSelection_ : indexSelection_; }
const std::string& TTarnTable::IndexFieldNames() const { return fieldsIndex_ ? indexSelection_ : noSelection_; }
void TTarnTable::SetIndexName(const std::string& name) { SetIndex(name, false); }
void TTarnTable::SetIndexFieldNames(const std::string& names) { SetIndex(names, true); }

std::string TTarnTable::SelectedIndexName() {
  // A selection by name is used as given. A selection by fields needs an index covering those
  // fields, and a primary index is chosen by an empty name.
  if (!fieldsIndex_) return indexSelection_;
  if (indexSelection_.empty()) return {};
  UpdateIndexDefs();
  const TIndexDef* def = indexDefs_.FindIndexForFields(indexSelection_);
  if (def == nullptr) DatabaseError(FormatMessage(db_messages::kNoIndexForFields, indexSelection_));
  return (def->Options & ixPrimary) != 0 ? std::string() : def->Name;
}

void TTarnTable::SetIndex(const std::string& value, bool fieldsIndex) {
  // An open table needs browse mode. A closed table only stores the choice, which is applied when
  // it opens.
  if (Active()) CheckBrowseMode();
  if (value == indexSelection_ && fieldsIndex == fieldsIndex_) return;
  if (!Active()) {
    indexSelection_ = value;
    fieldsIndex_ = fieldsIndex;
    return;
  }
  const std::string oldSelection = indexSelection_;
  const bool oldFields = fieldsIndex_;
  indexSelection_ = value;
  fieldsIndex_ = fieldsIndex;
  try {
    SwitchToIndex();
  } catch (...) {
    // If switching fails, the previous selection is restored, so the properties keep matching the
    // cursor.
    indexSelection_ = oldSelection;
    fieldsIndex_ = oldFields;
    throw;
  }
}

void TTarnTable::SwitchToIndex() {
  // The name is resolved before the cursor is touched, so an unknown index fails without moving
  // the cursor. The key buffers and the master range are then reset for the new index.
  const std::string name = SelectedIndexName();
  UpdateCursorPos();
  ResetCursorRange();
  DestroyLookupCursor();
  Handle()->SetIndexName(name);
  ReadIndexInformation();
  for (TKeyIndex index : {kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave})
    InitKeyBuffer(index);
  CheckMasterRange();
  ResyncToCursor();
}

void TTarnTable::GetIndexNames(std::vector<std::string>& list) {
  list.clear();
  UpdateIndexDefs();
  for (const TIndexDef& def : indexDefs_.List())
    if (!def.Name.empty()) list.push_back(def.Name);
}

int TTarnTable::IndexFieldCount() const { return static_cast<int>(IndexFieldNumbers().size()); }

TField& TTarnTable::IndexFields(int index) const {
  // The key field number is matched against the dataset's fields by FieldNo. A key field with no
  // field object raises an error.
  if (index < 0 || index >= IndexFieldCount()) DatabaseError(db_messages::kIndexFieldRange);
  const std::uint16_t number = IndexFieldNumbers()[static_cast<std::size_t>(index)];
  for (int i = 0; i < FieldCount(); ++i)
    if (Fields(i).FieldNo() == number) return Fields(i);
  DatabaseError(FormatMessage(db_messages::kIndexFieldMissing, IntToStr(number)));
}

}  // namespace tarn

// The engine dataset: cursor, record buffer, navigation, fields, changes,
// bookmarks, filters, searches and block reads.
#include "components/tarn_dataset.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "components/db_messages.h"
#include "core/errors.h"
#include "cursor/data_cursor.h"
#include "platform/code_page.h"

namespace tarn {

namespace {

// The callback filter reaches its dataset through a number: the cursor keeps
// a 32-bit owner value, not a pointer.
struct TFilterOwners {
  // Guards the map and the counter, since any dataset may be created, destroyed or filtered while
  // another filters.
  std::mutex lock;
  // Maps each live dataset's owner number to the dataset. The destructor erases its own entry.
  std::map<std::int32_t, TTarnDataSet*> datasets;
  // Numbers are handed out in rising order from 1.
  std::int32_t next = 1;
};

// A function-local static is built on first use and shared by every dataset.
TFilterOwners& FilterOwners() {
  static TFilterOwners owners;
  return owners;
}

[[noreturn]] void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

// Any nonzero engine code is turned into the engine error through DbiError; 0 passes.
void CheckCode(std::uint16_t code) {
  if (code != 0) DbiError(code);
}

}  // namespace

// Access for the cursor's filter callback.
struct TTarnDataSet::Filters {
  // The dataset is looked up under the lock, but FilterRecord runs after the lock is released, so
  // a handler may create or destroy datasets. An owner no longer in the map accepts every record.
  static bool Callback(std::int32_t owner, TFilterSource& /*cursor*/, const std::uint8_t* record,
                       std::int32_t recordNumber) {
    TTarnDataSet* dataset = nullptr;
    {
      TFilterOwners& owners = FilterOwners();
      std::lock_guard guard(owners.lock);
      auto it = owners.datasets.find(owner);
      if (it != owners.datasets.end()) dataset = it->second;
    }
    return dataset == nullptr || dataset->FilterRecord(record, recordNumber);
  }
};

// Registers the dataset under a fresh number before any cursor exists, so a callback filter built
// at open can reach it.
TTarnDataSet::TTarnDataSet(TComponent* owner) : TComponent(owner) {
  TFilterOwners& owners = FilterOwners();
  std::lock_guard guard(owners.lock);
  callbackOwner_ = owners.next++;
  owners.datasets[callbackOwner_] = this;
}

// Dependents are told first, over a copy of the list, since SourceDestroyed may remove links while
// the loop runs. The dataset is unregistered only after the close, so callbacks fired while
// closing still find it.
TTarnDataSet::~TTarnDataSet() {
  BeginDestroying();
  const std::vector<TTarnDataSet*> links = dataLinks_;
  for (TTarnDataSet* dependent : links) dependent->SourceDestroyed(*this);
  dataLinks_.clear();
  try {
    CloseDataSet();
  } catch (...) {
    // A failure while closing must not escape a destructor.
  }
  TFilterOwners& owners = FilterOwners();
  std::lock_guard guard(owners.lock);
  owners.datasets.erase(callbackOwner_);
}

// --- opening and closing ----------------------------------------------------------------------

void TTarnDataSet::SetActive(bool value) {
  // Setting the current value does nothing, so no open or close events fire.
  if (value == Active()) return;
  if (value) {
    OpenDataSet();
  } else {
    CloseDataSet();
  }
}

// Allowed only while closed. The next open uses this cursor.
void TTarnDataSet::SetHandle(TDataCursor* cursor) {
  CheckInactive();
  externalCursor_ = cursor;
}

// Returns the cursor given to SetHandle and leaves owned empty. Such a cursor is therefore not
// closed by CloseCursor, and InternalClose drops its filters instead.
TDataCursor* TTarnDataSet::CreateHandle(std::unique_ptr<TDataCursor>& /*owned*/) { return externalCursor_; }

void TTarnDataSet::CheckActive() const {
  if (!Active()) DatabaseError(db_messages::kDataSetClosed);
}

void TTarnDataSet::CheckInactive() const {
  if (Active()) DatabaseError(db_messages::kDataSetOpen);
}

void TTarnDataSet::OpenDataSet() {
  // The events run in order: BeforeOpen, the cursor open, AfterOpen, then dependents are notified.
  if (BeforeOpen) BeforeOpen(*this);
  OpenCursor();
  if (AfterOpen) AfterOpen(*this);
  NotifyDataLinks();
}

void TTarnDataSet::OpenCursor() {
  std::unique_ptr<TDataCursor> owned;
  TDataCursor* cursor = CreateHandle(owned);
  // A null handle raises before any state changes.
  if (cursor == nullptr) DatabaseError(db_messages::kErrorCreatingHandle);
  ownedCursor_ = std::move(owned);
  cursor_ = cursor;
  // If reading the layout or the first record fails, the state goes back to inactive and the
  // cursor is closed. A second failure while closing is swallowed so the original exception is
  // rethrown.
  try {
    InternalOpen();
    state_ = dsBrowse;
    ReadFirst();
  } catch (...) {
    state_ = dsInactive;
    try {
      CloseCursor();
    } catch (...) {
    }
    throw;
  }
}

void TTarnDataSet::InternalOpen() {
  // The sizes come first, because every buffer below is sized from them through BufferSize.
  recordSize_ = cursor_->GetRecordBufferSize();
  bookmarkSize_ = cursor_->GetBookmarkSize();
  canModify_ = !cursor_->ReadOnly();
  fieldDefs_ = BuildFieldDefs(*cursor_);
  ReadIndexInformation();
  fields_.clear();
  for (std::size_t i = 0; i < fieldDefs_.size(); ++i) {
    TFieldDef& def = fieldDefs_[i];
    // An empty origin becomes "TABLE.ENGINENAME", with the engine's own field name.
    if (def.Origin.empty()) def.Origin = cursor_->TableName() + "." + def.Engine.Name.Str();
    auto field = std::make_unique<TField>(*this, def, static_cast<int>(i));
    if (autoDisplayLabels_ && !cursor_->IsResultSet() && !def.Description.empty())
      field->SetDisplayLabel(def.Description);
    fields_.push_back(std::move(field));
  }
  infoOffset_ = recordSize_;  // no calculated fields: the information block follows the record
  active_.assign(BufferSize(), 0);
  old_.assign(BufferSize(), 0);
  for (std::size_t i = 0; i < kKeyBufferCount; ++i) {
    // Each key buffer is a header of kKeyBufferHeaderSize bytes (byte 0 is the modified flag,
    // bytes 4 to 7 the key field count) followed by a cleared record.
    keyBuffers_[i].assign(kKeyBufferHeaderSize + recordSize_, 0);
    cursor_->ClearRecord(keyBuffers_[i].data() + kKeyBufferHeaderSize);
  }
  keyIndex_ = kiLookup;
  filterBuffer_.assign(BufferSize(), 0);
  hasRecord_ = false;
  modified_ = false;
  // The filters are built after the cursor is at the start. Each is activated only if filtered_ is
  // already set.
  cursor_->SetToBegin();
  BuildExpressionFilter();
  BuildCallbackFilter();
}

void TTarnDataSet::CloseDataSet() {
  if (state_ == dsInactive) return;
  if (BeforeClose) BeforeClose(*this);
  // A pending edit is undone in the cursor, and BLOBs opened by an edit or insert are freed before
  // the cursor goes away.
  if (state_ == dsEdit && cursor_ != nullptr) {
    try {
      cursor_->CancelRecord();
    } catch (...) {
    }
  }
  if (cursor_ != nullptr && (state_ == dsEdit || state_ == dsInsert)) cursor_->FreeAllBlobs(true);
  // The state is set to inactive before CloseCursor, so a failure there still leaves the dataset
  // closed.
  state_ = dsInactive;
  CloseCursor();
  if (AfterClose) AfterClose(*this);
  NotifyDataLinks();
}

void TTarnDataSet::CloseCursor() {
  // The state is cleared again because OpenCursor's failure path calls this directly.
  state_ = dsInactive;
  if (cursor_ != nullptr) InternalClose();
  if (ownedCursor_) {
    ownedCursor_->CloseCursor();
    ownedCursor_.reset();
  }
  cursor_ = nullptr;
  DestroyHandle();
}

void TTarnDataSet::AddDataLink(TTarnDataSet& dependent) {
  // Adding the same dependent twice keeps a single entry.
  if (std::find(dataLinks_.begin(), dataLinks_.end(), &dependent) == dataLinks_.end()) dataLinks_.push_back(&dependent);
}

void TTarnDataSet::RemoveDataLink(TTarnDataSet& dependent) {
  dataLinks_.erase(std::remove(dataLinks_.begin(), dataLinks_.end(), &dependent), dataLinks_.end());
}

void TTarnDataSet::NotifyDataLinks() {
  // The loop runs over a copy, and each dependent is checked again against the live list. A
  // dependent removed by an earlier one's handler is therefore skipped.
  const std::vector<TTarnDataSet*> links = dataLinks_;
  for (TTarnDataSet* dependent : links)
    if (std::find(dataLinks_.begin(), dataLinks_.end(), dependent) != dataLinks_.end())
      dependent->SourceRecordChanged();
}

void TTarnDataSet::InternalClose() {
  // A cursor the dataset closes drops its filters itself; one that belongs
  // to someone else gives them back here.
  if (!ownedCursor_ && cursor_ != nullptr && cursor_->IsOpen()) {
    try {
      DropFilters();
    } catch (...) {
    }
  }
  // Handle 0 means "no filter" to every filter method, so zeroing here stops later drops on the
  // closed cursor.
  expressionFilter_ = 0;
  callbackFilter_ = 0;
  blockReadSize_ = 0;
  block_.clear();
  for (auto& buffer : keyBuffers_) buffer.clear();
  keyIndex_ = kiLookup;
  old_.clear();
  fields_.clear();
  indexFields_.clear();
  indexCaseInsensitive_ = false;
  canModify_ = false;
  hasRecord_ = false;
  // A closed dataset reports both ends and no active record.
  bof_ = eof_ = true;
  cursorSynced_ = true;
}

// --- reading records ----------------------------------------------------------------------------

void TTarnDataSet::SetInfo(std::uint8_t* buffer, std::int32_t recordNumber, TBookmarkFlag flag) const {
  // The information block holds the record number in bytes 0 to 3, the flag in byte 4, zeros in
  // bytes 5 to 7, and the bookmark from byte 8. For example, with a record size of 100 the number
  // is at 100 to 103, the flag at 104 and the bookmark from 108.
  std::memcpy(buffer + infoOffset_, &recordNumber, sizeof recordNumber);
  buffer[infoOffset_ + 4] = flag;
  std::memset(buffer + infoOffset_ + 5, 0, 3);
}

std::int32_t TTarnDataSet::InfoRecordNumber(const std::uint8_t* buffer) const {
  std::int32_t n = 0;
  std::memcpy(&n, buffer + infoOffset_, sizeof n);
  return n;
}

// On success the buffer gets the record, its number, the bfCurrent flag and the bookmark. BOF and
// EOF codes are returned as results and never raised; other codes raise only when check is set.
TGetResult TTarnDataSet::GetRecord(std::uint8_t* buffer, TGetMode mode, bool check) {
  std::uint16_t code = 0;
  switch (mode) {
    case gmCurrent:
      code = cursor_->GetCurrentRecord(buffer, false);
      break;
    case gmNext:
      code = cursor_->GetNextRecord(buffer);
      break;
    case gmPrior:
      code = cursor_->GetPriorRecord(buffer);
      break;
  }
  if (code == 0) {
    SetInfo(buffer, cursor_->GetRecordNumber(), bfCurrent);
    cursor_->GetBookmark(buffer + infoOffset_ + 8);
    return grOK;
  }
  if (code == TARN_BOF) return grBOF;
  if (code == TARN_EOF) return grEOF;
  if (check) DbiError(code);
  return grError;
}

void TTarnDataSet::ReadFirst() {
  cursor_->SetToBegin();
  // Reading "next" from the start gives the first record. The cursor counts as on the active
  // record only when one was found.
  hasRecord_ = GetRecord(active_.data(), gmNext, true) == grOK;
  cursorSynced_ = hasRecord_;
  bof_ = true;
  // bof_ is always set after ReadFirst, and eof_ only for an empty result.
  eof_ = !hasRecord_;
}

void TTarnDataSet::SyncCursor() {
  // The cursor is moved back to the active record by its stored bookmark only when it has drifted
  // and there is a record.
  if (cursorSynced_ || !hasRecord_) return;
  cursor_->SetToBookmark(InfoBookmark(active_.data()), false, false);
  cursorSynced_ = true;
}

void TTarnDataSet::ResyncActive() {
  std::vector<std::uint8_t> buffer(BufferSize());
  // A scratch buffer is used so that active_ is replaced only by a record that was really read.
  // The order is the current record, then the following one, then the preceding one.
  TGetResult result = GetRecord(buffer.data(), gmCurrent, false);
  if (result != grOK) result = GetRecord(buffer.data(), gmNext, false);
  if (result != grOK) result = GetRecord(buffer.data(), gmPrior, false);
  if (result == grOK) {
    active_ = std::move(buffer);
    hasRecord_ = true;
    bof_ = eof_ = false;
  } else {
    hasRecord_ = false;
    bof_ = eof_ = true;
  }
  // In both branches the cursor stands where the active record was read, or nowhere useful, so it
  // counts as synced.
  cursorSynced_ = true;
}

// --- navigation ---------------------------------------------------------------------------------

void TTarnDataSet::CheckBrowseMode() {
  CheckActive();
  // A pending insert or edit is posted if any field changed and cancelled otherwise. A key edit is
  // committed.
  if (state_ == dsEdit || state_ == dsInsert) {
    if (modified_) {
      Post();
    } else {
      Cancel();
    }
  } else if (state_ == dsSetKey) {
    PostKeyBuffer(true);
  }
}

void TTarnDataSet::First() {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  // Block reading is left before the jump, so the active record is rebuilt from the block's
  // current row first.
  if (state_ == dsBlockRead) SetBlockReadSize(0);
  ReadFirst();
  if (AfterScroll) AfterScroll(*this);
  NotifyDataLinks();
}

void TTarnDataSet::Last() {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  if (state_ == dsBlockRead) SetBlockReadSize(0);
  cursor_->SetToEnd();
  hasRecord_ = GetRecord(active_.data(), gmPrior, true) == grOK;
  cursorSynced_ = hasRecord_;
  // After Last, eof_ is always set and bof_ only for an empty result.
  eof_ = true;
  bof_ = !hasRecord_;
  if (AfterScroll) AfterScroll(*this);
  NotifyDataLinks();
}

void TTarnDataSet::Next() { MoveBy(1); }
void TTarnDataSet::Prior() { MoveBy(-1); }

int TTarnDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  // A move toward an end already reached returns 0 without scroll events.
  if (distance == 0 || (distance > 0 && eof_) || (distance < 0 && bof_)) return 0;
  if (BeforeScroll) BeforeScroll(*this);
  int moved = 0;
  if (state_ == dsBlockRead) {
    // Forward within the block, reading the next block at its end.
    if (distance < 0) SetBlockReadSize(0);
    // For example, with 5 rows at row 3 and distance 4: one step to row 4, then a new block read
    // counts as the second step at row 0, and rows 1 and 2 finish at moved 4.
    while (state_ == dsBlockRead && moved < distance) {
      if (blockPos_ + 1 < blockCount_) {
        ++blockPos_;
        ++moved;
        bof_ = false;
        continue;
      }
      if (blockEnd_) {
        eof_ = true;
        break;
      }
      // A read that returns nothing keeps the old block and its current row.
      if (ReadBlock() == 0) {
        eof_ = true;
        break;
      }
      blockPos_ = 0;
      ++moved;
      bof_ = false;
    }
    if (state_ == dsBlockRead) {
      if (AfterScroll) AfterScroll(*this);
      NotifyDataLinks();
      return moved;
    }
  }
  // With no active record, both ends are set and no scroll events fire.
  if (!hasRecord_) {
    eof_ = bof_ = true;
    return 0;
  }
  SyncCursor();
  // Records are read into a scratch buffer and swapped in, so a failed step keeps the last record
  // reached as active.
  std::vector<std::uint8_t> buffer(BufferSize());
  const TGetMode mode = distance > 0 ? gmNext : gmPrior;
  const int steps = distance > 0 ? distance : -distance;
  while (moved < steps) {
    const TGetResult result = GetRecord(buffer.data(), mode, true);
    if (result != grOK) {
      if (mode == gmNext) {
        eof_ = true;
      } else {
        bof_ = true;
      }
      // The cursor now stands past the active record, so the next operation that needs the
      // position repositions by bookmark.
      cursorSynced_ = false;
      break;
    }
    std::swap(active_, buffer);
    ++moved;
    if (mode == gmNext) {
      bof_ = false;
    } else {
      eof_ = false;
    }
  }
  if (AfterScroll) AfterScroll(*this);
  NotifyDataLinks();
  // The sign follows the direction. For example, MoveBy(-3) from the second record returns -1 with
  // bof_ set.
  return distance > 0 ? moved : -moved;
}

std::int32_t TTarnDataSet::RecordCount() const {
  CheckActive();
  return cursor_ == nullptr ? 0 : cursor_->GetRecordCount();
}

std::int32_t TTarnDataSet::RecNo() const {
  // The result is -1 when closed or with no record. In the insert state it is the -1 that Insert
  // wrote into the information block.
  if (state_ == dsInactive) return -1;
  if (state_ == dsBlockRead)
    return InfoRecordNumber(block_.data() + static_cast<std::size_t>(blockPos_) * BufferSize());
  if (!hasRecord_ && state_ != dsInsert) return -1;
  return InfoRecordNumber(active_.data());
}

void TTarnDataSet::SetRecNo(std::int32_t value) {
  CheckBrowseMode();
  if (state_ == dsBlockRead) SetBlockReadSize(0);
  // Asking for the current record number does nothing and fires no scroll events.
  if (hasRecord_ && value == RecNo()) return;
  if (BeforeScroll) BeforeScroll(*this);
  cursor_->SetToRecordNumber(value);
  ResyncActive();
  if (AfterScroll) AfterScroll(*this);
  NotifyDataLinks();
}

// --- fields -------------------------------------------------------------------------------------

TField& TTarnDataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount()) DatabaseError(db_messages::kFieldIndexRange);
  return *fields_[static_cast<std::size_t>(index)];
}

TField* TTarnDataSet::FindField(const std::string& name) const {
  for (const auto& field : fields_)
    if (AnsiSameText(field->Name(), name)) return field.get();
  return nullptr;
}

TField& TTarnDataSet::FieldByName(const std::string& name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseError(FormatMessage(db_messages::kFieldNotFound, name));
  return *field;
}

std::uint8_t* TTarnDataSet::SourceBuffer() {
  // The state picks the buffer that field reads and writes use. A null result makes GetFieldData
  // report null.
  switch (state_) {
    case dsBrowse:
      return hasRecord_ ? active_.data() : nullptr;
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsCalcFields:
    case dsInternalCalc:
      return active_.data();
    case dsSetKey:
      // The record part of the key buffer starts after its header.
      return keyBuffers_[keyIndex_].empty() ? nullptr : keyBuffers_[keyIndex_].data() + kKeyBufferHeaderSize;
    case dsFilter:
      return filterBuffer_.data();
    case dsOldValue:
      return old_.data();
    case dsBlockRead:
      // In block mode the buffer is the current row in the block.
      return blockCount_ > 0 ? block_.data() + static_cast<std::size_t>(blockPos_) * BufferSize() : nullptr;
    default:
      return nullptr;
  }
}

bool TTarnDataSet::GetFieldData(const TField& field, std::uint8_t* destination) {
  const std::uint8_t* buffer = SourceBuffer();
  if (buffer == nullptr || cursor_ == nullptr) return false;
  bool isNull = true;
  cursor_->GetField(field.FieldNo(), buffer, destination, isNull);
  // The result is true only for a non-null value.
  return !isNull;
}

void TTarnDataSet::SetFieldData(const TField& field, const std::uint8_t* source) {
  switch (state_) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      break;
    default:
      DatabaseError(db_messages::kNotEditing);
  }
  // In the key state only fields of the current index may be set.
  if (state_ == dsSetKey && std::find(indexFields_.begin(), indexFields_.end(), field.FieldNo()) == indexFields_.end())
    DatabaseError(FormatMessage(db_messages::kNotIndexField, field.Name()));
  // The read-only check is skipped in the key and filter states, since neither writes to the
  // table.
  if (field.ReadOnly() && state_ != dsSetKey && state_ != dsFilter)
    DatabaseError(FormatMessage(db_messages::kFieldReadOnly, field.Name()));
  std::uint8_t* buffer = SourceBuffer();
  cursor_->PutField(field.FieldNo(), buffer, source);
  // Writes made in the filter and calculation states do not mark the dataset modified.
  if (state_ == dsEdit || state_ == dsInsert || state_ == dsSetKey) modified_ = true;
}

std::string TTarnDataSet::GetBlobData(const TField& field) {
  const std::uint8_t* source = SourceBuffer();
  if (source == nullptr || cursor_ == nullptr) return {};
  // A BLOB opened on the active buffer while editing is read in place; any
  // other is opened on a copy and freed again.
  const bool inPlace = (state_ == dsEdit || state_ == dsInsert) && source == active_.data();
  std::vector<std::uint8_t> copy;
  std::uint8_t* record = active_.data();
  if (!inPlace) {
    copy.assign(source, source + recordSize_);
    record = copy.data();
  }
  CheckCode(cursor_->OpenBlob(field.FieldNo(), record, 0, false, !inPlace));
  std::string data;
  std::uint16_t code = 0;
  std::int32_t size = 0;
  code = cursor_->GetBlobSize(field.FieldNo(), record, false, size);
  if (code == 0 && size > 0) {
    data.resize(static_cast<std::size_t>(size));
    std::int32_t read = 0;
    code =
        cursor_->GetBlob(field.FieldNo(), record, false, read, size, reinterpret_cast<std::uint8_t*>(data.data()), 0);
    // The string shrinks to the bytes actually read.
    data.resize(static_cast<std::size_t>(std::max(read, 0)));
  }
  // The copy's BLOB is freed before the code is checked, so a failed size or read still frees it.
  if (!inPlace) cursor_->FreeBlob(field.FieldNo(), record, false, true);
  CheckCode(code);
  return data;
}

void TTarnDataSet::SetBlobData(const TField& field, std::string_view data) {
  if (state_ != dsEdit && state_ != dsInsert) DatabaseError(db_messages::kNotEditing);
  if (field.ReadOnly()) DatabaseError(FormatMessage(db_messages::kFieldReadOnly, field.Name()));
  // The BLOB is always written on the active record and cut to 0 first, so the data replaces the
  // old value whole. Empty data leaves it empty.
  std::uint8_t* record = active_.data();
  CheckCode(cursor_->OpenBlob(field.FieldNo(), record, 0, false, false));
  CheckCode(cursor_->TruncateBlob(field.FieldNo(), record, false, 0));
  if (!data.empty())
    CheckCode(cursor_->PutBlob(field.FieldNo(), record, false, static_cast<std::int32_t>(data.size()),
                               reinterpret_cast<const std::uint8_t*>(data.data()), 0));
  modified_ = true;
}

// --- changes ------------------------------------------------------------------------------------

void TTarnDataSet::Edit() {
  CheckActive();
  // Calling Edit while already editing or inserting does nothing.
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (!CanModify()) DatabaseError(db_messages::kDataSetReadOnly);
  CheckBrowseMode();
  if (state_ == dsBlockRead) SetBlockReadSize(0);
  // With no record, Edit starts an insert instead.
  if (!hasRecord_) {
    Append();
    return;
  }
  if (BeforeEdit) BeforeEdit(*this);
  SyncCursor();
  // The current record is read again with the last argument set to true, and old_ keeps that copy
  // for Cancel and the old-value state.
  CheckCode(cursor_->GetCurrentRecord(active_.data(), true));
  old_ = active_;
  state_ = dsEdit;
  modified_ = false;
  if (AfterEdit) AfterEdit(*this);
}

void TTarnDataSet::Insert() {
  CheckActive();
  if (!CanModify()) DatabaseError(db_messages::kDataSetReadOnly);
  CheckBrowseMode();
  if (state_ == dsBlockRead) SetBlockReadSize(0);
  if (BeforeInsert) BeforeInsert(*this);
  // The previous record is kept so that Cancel can bring it back.
  savedActive_ = active_;
  savedHasRecord_ = hasRecord_;
  cursor_->InitRecord(active_.data());
  // A new record has number -1, the inserted flag and an all-zero bookmark, so GetBookmark and
  // RecNo treat it as having no position.
  SetInfo(active_.data(), -1, bfInserted);
  std::memset(active_.data() + infoOffset_ + 8, 0, bookmarkSize_);
  state_ = dsInsert;
  modified_ = false;
  try {
    // A failing OnNewRecord handler cancels the insert before the exception goes on.
    DoOnNewRecord();
  } catch (...) {
    Cancel();
    throw;
  }
  if (AfterInsert) AfterInsert(*this);
}

// An append goes through Insert, so both add the record with AppendRecord at Post.
void TTarnDataSet::Append() { Insert(); }

void TTarnDataSet::Post() {
  CheckActive();
  if (state_ == dsSetKey) {
    PostKeyBuffer(true);
    return;
  }
  // Post outside edit and insert raises, except that in the key state it commits the key.
  if (state_ != dsEdit && state_ != dsInsert) DatabaseError(db_messages::kNotEditing);
  if (BeforePost) BeforePost(*this);
  if (state_ == dsEdit) {
    cursor_->ModifyRecord(active_.data());
  } else {
    cursor_->AppendRecord(active_.data());
  }
  state_ = dsBrowse;
  modified_ = false;
  // The posted record is the cursor's current record.
  if (GetRecord(active_.data(), gmCurrent, false) == grOK) {
    hasRecord_ = true;
    bof_ = eof_ = false;
    cursorSynced_ = true;
  } else {
    ResyncActive();
  }
  if (AfterPost) AfterPost(*this);
  NotifyDataLinks();
}

void TTarnDataSet::Cancel() {
  CheckActive();
  // Cancel outside edit and insert does nothing, except that a key edit is undone from the saved
  // copy.
  if (state_ != dsEdit && state_ != dsInsert) {
    if (state_ == dsSetKey) PostKeyBuffer(false);
    return;
  }
  if (BeforeCancel) BeforeCancel(*this);
  if (state_ == dsEdit) {
    // An edit restores the pre-edit copy. An insert restores the record and flag saved by Insert.
    cursor_->CancelRecord();
    cursor_->FreeAllBlobs(true);
    active_ = old_;
  } else {
    cursor_->FreeAllBlobs(true);
    active_ = savedActive_;
    hasRecord_ = savedHasRecord_;
  }
  state_ = dsBrowse;
  modified_ = false;
  if (AfterCancel) AfterCancel(*this);
}

void TTarnDataSet::Delete() {
  CheckActive();
  // Deleting a record being inserted or a key being edited only cancels it. An edit is cancelled
  // and then the original record is deleted.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (!CanModify()) DatabaseError(db_messages::kDataSetReadOnly);
  if (state_ == dsEdit) Cancel();
  if (state_ == dsBlockRead) SetBlockReadSize(0);
  if (!hasRecord_) DatabaseError(db_messages::kDataSetEmpty);
  if (BeforeDelete) BeforeDelete(*this);
  SyncCursor();
  cursor_->DeleteRecord(active_.data());
  // The active record becomes whatever the cursor finds at the deleted record's place: the
  // current, next or prior record.
  ResyncActive();
  if (AfterDelete) AfterDelete(*this);
  NotifyDataLinks();
}

void TTarnDataSet::Refresh() {
  CheckBrowseMode();
  if (state_ == dsBlockRead) SetBlockReadSize(0);
  cursor_->Refresh();
  // After the cursor refresh, the active record is looked up again by its bookmark. With no record
  // the dataset starts over at the first one.
  if (hasRecord_) {
    cursor_->SetToBookmark(InfoBookmark(active_.data()), false, false);
    ResyncActive();
  } else {
    ReadFirst();
  }
}

// --- bookmarks ----------------------------------------------------------------------------------

TBookmark TTarnDataSet::GetBookmark() const {
  // The result is empty when closed, without a record, or while inserting.
  if (state_ == dsInactive || !hasRecord_ || state_ == dsInsert) return {};
  const std::uint8_t* bookmark = InfoBookmark(active_.data());
  return TBookmark(bookmark, bookmark + bookmarkSize_);
}

void TTarnDataSet::GotoBookmark(const TBookmark& bookmark) {
  CheckBrowseMode();
  if (state_ == dsBlockRead) SetBlockReadSize(0);
  // A bookmark of the wrong size raises before any scroll event.
  if (bookmark.size() != bookmarkSize_) DatabaseError(db_messages::kInvalidBookmark);
  if (BeforeScroll) BeforeScroll(*this);
  if (!cursor_->SetToBookmark(bookmark.data(), false, false)) {
    // A bookmark that cannot be positioned leaves the cursor unsynced before the not-found error
    // is raised.
    cursorSynced_ = false;
    RaiseError(TARN_RECNOTFOUND, {.Database = cursor_->Directory().Name(), .Table = cursor_->TableName()});
  }
  ResyncActive();
  if (AfterScroll) AfterScroll(*this);
  NotifyDataLinks();
}

bool TTarnDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (!Active() || bookmark.size() != bookmarkSize_ || bookmark.empty()) return false;
  // The check moves the cursor, so the cursor no longer counts as on the active record.
  const bool valid = cursor_->SetToBookmark(bookmark.data(), false, false);
  cursorSynced_ = false;
  return valid;
}

int TTarnDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  // Empty bookmarks sort before any other, and the engine result is reduced to -1, 0 or 1.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  if (cursor_ == nullptr || a.size() != bookmarkSize_ || b.size() != bookmarkSize_)
    DatabaseError(db_messages::kInvalidBookmark);
  const int c = cursor_->CompareBookmarks(a.data(), b.data());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// --- filters ------------------------------------------------------------------------------------

void TTarnDataSet::BuildExpressionFilter() {
  // Empty text adds no filter and leaves the handle at 0.
  if (filterText_.empty()) return;
  TAddFilterOptions options;
  options.Text = filterText_;
  options.CaseInsensitive = (filterOptions_ & foCaseInsensitive) != 0;
  options.NoPartialCompare = (filterOptions_ & foNoPartialCompare) != 0;
  expressionFilter_ = cursor_->AddFilter(std::move(options));
  if (filtered_) cursor_->ActivateFilter(expressionFilter_);
}

void TTarnDataSet::BuildCallbackFilter() {
  if (!onFilterRecord_) return;
  TAddFilterOptions options;
  options.CallbackOwner = callbackOwner_;
  options.Callback = &Filters::Callback;
  // The callback filter is asked after the other filters.
  options.AfterOthers = true;
  callbackFilter_ = cursor_->AddFilter(std::move(options));
  if (filtered_) cursor_->ActivateFilter(callbackFilter_);
}

void TTarnDataSet::DropFilters() {
  if (expressionFilter_ != 0) cursor_->DropFilter(expressionFilter_);
  expressionFilter_ = 0;
  if (callbackFilter_ != 0) cursor_->DropFilter(callbackFilter_);
  callbackFilter_ = 0;
}

bool TTarnDataSet::FilterRecord(const std::uint8_t* record, std::int32_t /*recordNumber*/) {
  if (!onFilterRecord_) return true;
  const TDataSetState saved = state_;
  // The candidate is copied to the filter buffer and the state is switched to dsFilter. Field
  // reads inside the handler therefore see the candidate, and the saved state is restored
  // afterwards.
  std::memcpy(filterBuffer_.data(), record, recordSize_);
  state_ = dsFilter;
  bool accept = true;
  try {
    onFilterRecord_(*this, accept);
  } catch (...) {
    // A failing handler accepts the record; the failure is not the cursor's.
    accept = true;
  }
  state_ = saved;
  return accept;
}

void TTarnDataSet::SetFilter(const std::string& text) {
  if (text == filterText_) return;
  // A pending edit is posted or cancelled before the expression changes. While closed, the text is
  // only stored for the next open.
  if (Active()) CheckBrowseMode();
  filterText_ = text;
  if (!Active()) return;
  if (expressionFilter_ != 0) cursor_->DropFilter(expressionFilter_);
  expressionFilter_ = 0;
  BuildExpressionFilter();
  // The dataset returns to the first record only when filtering is on, since the new filter would
  // otherwise do nothing.
  if (filtered_) First();
}

void TTarnDataSet::SetFilterOptions(std::uint8_t options) {
  if (options == filterOptions_) return;
  if (Active()) CheckBrowseMode();
  filterOptions_ = options;
  if (!Active()) return;
  if (expressionFilter_ != 0) cursor_->DropFilter(expressionFilter_);
  expressionFilter_ = 0;
  BuildExpressionFilter();
  if (filtered_) First();
}

void TTarnDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (Active()) CheckBrowseMode();
  const bool had = static_cast<bool>(onFilterRecord_);
  onFilterRecord_ = std::move(handler);
  if (!Active()) return;
  // Adding or removing a handler builds or drops the callback filter.
  if (had != static_cast<bool>(onFilterRecord_)) {
    if (callbackFilter_ != 0) cursor_->DropFilter(callbackFilter_);
    callbackFilter_ = 0;
    BuildCallbackFilter();
  } else if (callbackFilter_ != 0 && filtered_) {
    // Same filter, new handler: the cursor's bitmap is built again.
    cursor_->DeactivateFilter(callbackFilter_);
    cursor_->ActivateFilter(callbackFilter_);
  }
  if (filtered_) First();
}

void TTarnDataSet::ApplyFiltered() {
  // Each existing filter is activated or deactivated to match filtered_; handles of 0 are skipped.
  for (std::int32_t handle : {expressionFilter_, callbackFilter_}) {
    if (handle == 0) continue;
    if (filtered_) {
      cursor_->ActivateFilter(handle);
    } else {
      cursor_->DeactivateFilter(handle);
    }
  }
}

// Turning filtering on or off always ends with First, so the active record passes the new filter
// set.
void TTarnDataSet::SetFiltered(bool value) {
  if (value == filtered_) return;
  if (Active()) CheckBrowseMode();
  filtered_ = value;
  if (!Active()) return;
  if (state_ == dsBlockRead) SetBlockReadSize(0);
  ApplyFiltered();
  First();
}

TFilterOptimizeLevel TTarnDataSet::FilterOptimizeLevel() const {
  CheckActive();
  switch (cursor_->GetFilterOptimizeLevel()) {
    case olFull:
      return foFull;
    case olPartial:
      return foPartial;
    default:
      return foNone;
  }
}

bool TTarnDataSet::FindRecord(bool restart, bool forward) {
  CheckBrowseMode();
  if (state_ == dsBlockRead) SetBlockReadSize(0);
  // The filters take part in the search even when the dataset is not filtered.
  const bool temporary = !filtered_;
  // filtered_ is raised only long enough for ApplyFiltered to activate the filters. The second
  // ApplyFiltered call, with filtered_ false again, deactivates them on both exit paths.
  if (temporary) {
    filtered_ = true;
    ApplyFiltered();
    filtered_ = false;
  }
  std::vector<std::uint8_t> buffer(BufferSize());
  TGetResult result = grError;
  try {
    // A restart searches from the start or the end. Otherwise the search starts from the active
    // record, which is forced by marking the cursor unsynced first.
    if (restart) {
      if (forward) {
        cursor_->SetToBegin();
      } else {
        cursor_->SetToEnd();
      }
    } else if (hasRecord_) {
      cursorSynced_ = false;
      SyncCursor();
    } else {
      cursor_->SetToBegin();
    }
    result = GetRecord(buffer.data(), forward ? gmNext : gmPrior, true);
  } catch (...) {
    if (temporary) ApplyFiltered();
    cursorSynced_ = false;
    throw;
  }
  if (temporary) ApplyFiltered();
  cursorSynced_ = false;
  // When nothing is found, the active record is kept and no scroll events fire.
  if (result != grOK) return false;
  if (BeforeScroll) BeforeScroll(*this);
  active_ = std::move(buffer);
  hasRecord_ = true;
  bof_ = eof_ = false;
  if (AfterScroll) AfterScroll(*this);
  NotifyDataLinks();
  return true;
}

bool TTarnDataSet::FindFirst() { return FindRecord(true, true); }
bool TTarnDataSet::FindNext() { return FindRecord(false, true); }
bool TTarnDataSet::FindPrior() { return FindRecord(false, false); }
bool TTarnDataSet::FindLast() { return FindRecord(true, false); }

// --- Locate and Lookup --------------------------------------------------------------------------

std::vector<TField*> TTarnDataSet::FieldList(const std::string& names) const {
  std::vector<TField*> fields;
  std::size_t start = 0;
  // Pieces are split on ';' and trimmed of spaces; empty pieces are skipped and an unknown name
  // raises. For example, "A; ;B" gives A and B, and an empty string gives none.
  while (start <= names.size()) {
    std::size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) fields.push_back(&FieldByName(name));
    start = end + 1;
  }
  return fields;
}

namespace {

// A value with no alternative below, such as a null, gives empty text.
std::string ValueText(const TFieldValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return IntToStr(*i);
  if (const auto* d = std::get_if<double>(&value)) return FormatFloatGeneral(*d);
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "True" : "False";
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return {};
}

std::string QuoteText(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c;
    // Quotes are doubled, so it's becomes 'it''s'.
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

}  // namespace

std::string TTarnDataSet::LocateFilterText(const std::vector<TField*>& fields, const std::vector<TFieldValue>& values,
                                           std::uint8_t options) const {
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += " AND ";
    const TField& field = *fields[i];
    text += "[" + field.Name() + "]";
    // The field's engine name: a renamed duplicate ("NAME_1") is not a column name.
    text.replace(text.size() - field.Name().size() - 1, field.Name().size(), field.EngineDefinition().Name.Str());
    const TFieldValue& value = values[i];
    // A null value or an empty string becomes a test for null.
    if (std::holds_alternative<std::monostate>(value) ||
        (std::holds_alternative<std::string>(value) && std::get<std::string>(value).empty())) {
      text += " IS NULL";
      continue;
    }
    std::string literal = ValueText(value);
    switch (field.EngineDefinition().DataType) {
      case dtString:
        // Under loPartialKey only the last field, if it is a string, gets a trailing '*'. For
        // example, NAME with "Sm" gives [NAME] = 'Sm*'.
        if ((options & loPartialKey) != 0 && i + 1 == fields.size()) literal += '*';
        text += " = " + QuoteText(literal);
        break;
      case dtSmallInt:
      case dtInteger:
      case dtWord:
      case dtCardinal:
      case dtLargeInt:
      case dtFloat:
      case dtBCD: {
        // A number is checked by the field's own conversion before it reaches the text.
        std::uint8_t scratch[256];
        field.EncodeText(literal, scratch);
        // The literal goes into the text unquoted.
        text += " = " + literal;
        break;
      }
      case dtBoolean:
        // Booleans become the words TRUE or FALSE.
        text += " = " + std::string(ValueText(value) == "True" ? "TRUE" : "FALSE");
        break;
      default:
        text += " = " + QuoteText(literal);
        break;
    }
  }
  return text;
}

bool TTarnDataSet::LocateRecord(const std::string& keyFields, const std::vector<TFieldValue>& values,
                                std::uint8_t options, bool moveTo, std::vector<std::uint8_t>& found) {
  CheckBrowseMode();
  if (state_ == dsBlockRead) SetBlockReadSize(0);
  const std::vector<TField*> fields = FieldList(keyFields);
  if (fields.empty()) DatabaseError(db_messages::kNoLocateFields);
  if (fields.size() != values.size()) DatabaseError(db_messages::kLocateValueCount);
  found.assign(BufferSize(), 0);
  // The index path needs the fields to be a leading part of the current index, in order, with the
  // same case sensitivity, no BLOB and no null value. For example, with index (A,B,C), "A;B"
  // qualifies and "B;A" does not.
  bool indexed = fields.size() <= indexFields_.size() && indexCaseInsensitive_ == ((options & loCaseInsensitive) != 0);
  for (std::size_t i = 0; indexed && i < fields.size(); ++i) {
    indexed = fields[i]->FieldNo() == indexFields_[i] && !fields[i]->IsBlob();
    if (std::holds_alternative<std::monostate>(values[i])) indexed = false;
  }
  bool hit = false;
  // Every search below moves the cursor away from the active record.
  cursorSynced_ = false;
  // The values in a scratch record, and the search of them in the cursor's
  // current index (the last field a prefix under loPartialKey).
  std::vector<std::uint8_t> scratch(recordSize_, 0);
  const auto findValues = [&](TDataCursor& cursor) {
    cursor.ClearRecord(scratch.data());
    std::uint8_t value[256];
    for (std::size_t i = 0; i < fields.size(); ++i) {
      fields[i]->EncodeText(ValueText(values[i]), value);
      cursor.PutField(fields[i]->FieldNo(), scratch.data(), value);
    }
    TFindOptions find;
    find.FieldCount = static_cast<std::int32_t>(fields.size());
    const TField& last = *fields.back();
    // For a partial string key the last field is matched as a prefix of its text length. For
    // example, "Smi" gives a PartialLength of 3, capped at 255.
    if ((options & loPartialKey) != 0 && last.EngineDefinition().DataType == dtString) {
      find.FieldCount -= 1;
      find.PartialLength = static_cast<std::uint8_t>(std::min<std::size_t>(ValueText(values.back()).size(), 255));
    }
    return cursor.Find(scratch.data(), find);
  };
  if (indexed) {
    // A successful find leaves this cursor on the match, which is read as the current record.
    if (findValues(*cursor_)) hit = GetRecord(found.data(), gmCurrent, true) == grOK;
  } else if (TDataCursor* lookup = LocateCursor(fields, (options & loCaseInsensitive) != 0); lookup != nullptr) {
    // The values searched in another cursor's index over the fields; the
    // found record is then made current here.
    if (findValues(*lookup) && lookup->GetCurrentRecord(scratch.data(), false) == 0) {
      // The cursor is moved to the record found in the other cursor, by physical number or by full
      // key.
      SyncCursorTo(scratch.data(), lookup->GetPhysicalRecordNumber());
      hit = GetRecord(found.data(), gmCurrent, true) == grOK;
    }
  } else {
    // As a fallback, a temporary filter over the values picks the first record that passes. It is
    // dropped on both success and failure.
    TAddFilterOptions filter;
    filter.Text = LocateFilterText(fields, values, options);
    filter.CaseInsensitive = (options & loCaseInsensitive) != 0;
    filter.NoPartialCompare = (options & loPartialKey) == 0;
    const TFilterHandle handle = cursor_->AddFilter(std::move(filter));
    try {
      cursor_->ActivateFilter(handle);
      cursor_->SetToBegin();
      hit = GetRecord(found.data(), gmNext, true) == grOK;
    } catch (...) {
      cursor_->DropFilter(handle);
      throw;
    }
    cursor_->DropFilter(handle);
  }
  // With moveTo false, as Lookup uses it, the active record stays and only found is filled.
  if (hit && moveTo) {
    if (BeforeScroll) BeforeScroll(*this);
    active_ = found;
    hasRecord_ = true;
    bof_ = eof_ = false;
    if (AfterScroll) AfterScroll(*this);
    NotifyDataLinks();
  }
  return hit;
}

bool TTarnDataSet::Locate(const std::string& keyFields, const std::vector<TFieldValue>& values, std::uint8_t options) {
  std::vector<std::uint8_t> found;
  return LocateRecord(keyFields, values, options, true, found);
}

std::vector<TFieldValue> TTarnDataSet::Lookup(const std::string& keyFields, const std::vector<TFieldValue>& values,
                                              const std::string& resultFields) {
  std::vector<std::uint8_t> found;
  const std::vector<TField*> results = FieldList(resultFields);
  // Each value starts as a null, so a failed search or a null field gives an empty value.
  std::vector<TFieldValue> answer(results.size());
  if (!LocateRecord(keyFields, values, 0, false, found)) return answer;
  // Read the values from the found record through the calculation state.
  const TDataSetState saved = state_;
  // The found record is put in active_ under the calculation state, where SourceBuffer returns
  // active_. The field getters then read it, and the active record and state are restored on both
  // paths.
  std::vector<std::uint8_t> active = active_;
  active_ = found;
  state_ = dsCalcFields;
  try {
    for (std::size_t i = 0; i < results.size(); ++i) {
      TField& field = *results[i];
      if (field.IsNull()) continue;
      // Integer kinds give 64-bit values, the float, currency and BCD kinds give doubles, booleans
      // give bool, and all other kinds give text.
      switch (field.DataType()) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
        case ftLargeint:
          answer[i] = field.AsLargeInt();
          break;
        case ftFloat:
        case ftCurrency:
        case ftBCD:
          answer[i] = field.AsFloat();
          break;
        case ftBoolean:
          answer[i] = field.AsBoolean();
          break;
        default:
          answer[i] = field.AsString();
          break;
      }
    }
  } catch (...) {
    active_ = std::move(active);
    state_ = saved;
    throw;
  }
  active_ = std::move(active);
  state_ = saved;
  return answer;
}

// --- field definitions, index information and key buffers ------------------------------

TFieldDef& TTarnDataSet::AddFieldDef(const std::string& name, TFieldType kind, int size, bool required) {
  CheckInactive();
  TFieldDef def;
  def.Name = name;
  // Field numbers start at 1 and follow the order of adding.
  def.FieldNo = static_cast<std::uint16_t>(fieldDefs_.size() + 1);
  def.DataType = kind;
  def.Size = size;
  def.Precision = kind == ftBCD ? 32 : 0;
  def.Required = required;
  def.Engine = MakeEmptyFieldDefinition();
  fieldDefs_.push_back(std::move(def));
  DefsChanged();
  return fieldDefs_.back();
}

void TTarnDataSet::ClearFieldDefs() {
  CheckInactive();
  fieldDefs_.clear();
  DefsChanged();
}

void TTarnDataSet::ReadIndexInformation() {
  // The bookmark is the current index's key: its size follows the index.
  if (cursor_ != nullptr && cursor_->GetBookmarkSize() != bookmarkSize_ && !active_.empty()) {
    bookmarkSize_ = cursor_->GetBookmarkSize();
    active_.resize(BufferSize(), 0);
    old_.resize(BufferSize(), 0);
    filterBuffer_.resize(BufferSize(), 0);
    savedActive_.clear();
    cursorSynced_ = false;
  }
  // None for an SQL answer or physical order.
  indexFields_.clear();
  indexCaseInsensitive_ = false;
  // An SQL answer, physical order or a missing table gives no index fields, so Locate never takes
  // its index path then.
  if (cursor_ == nullptr || cursor_->IsResultSet() || cursor_->GetIsPhysicalNavigation() || cursor_->Table() == nullptr)
    return;
  TIndexDefinition index;
  cursor_->Table()->IndexFile().GetIndexDefinition(cursor_->GetIndexPos(), index);
  indexCaseInsensitive_ = index.CaseInsensitive != 0;
  // At most kMaxKeyFields key fields are kept.
  for (std::size_t i = 0; i < std::min<std::size_t>(index.KeyFieldCount, kMaxKeyFields); ++i)
    indexFields_.push_back(index.KeyFields[i]);
}

bool TTarnDataSet::KeyModified(TKeyIndex index) const noexcept {
  // Byte 0 of the key header is the modified flag.
  return !keyBuffers_[index].empty() && keyBuffers_[index][0] != 0;
}

void TTarnDataSet::SetKeyModified(TKeyIndex index, bool value) noexcept {
  if (!keyBuffers_[index].empty()) keyBuffers_[index][0] = value ? 1 : 0;
}

std::int32_t TTarnDataSet::KeyFieldCountOf(TKeyIndex index) const noexcept {
  std::int32_t count = 0;
  // Bytes 4 to 7 of the key header hold the key field count.
  if (!keyBuffers_[index].empty()) std::memcpy(&count, keyBuffers_[index].data() + 4, sizeof count);
  return count;
}

void TTarnDataSet::SetKeyFieldCountOf(TKeyIndex index, std::int32_t count) noexcept {
  if (!keyBuffers_[index].empty()) std::memcpy(keyBuffers_[index].data() + 4, &count, sizeof count);
}

void TTarnDataSet::InitKeyBuffer(TKeyIndex index) {
  std::vector<std::uint8_t>& buffer = keyBuffers_[index];
  if (buffer.empty()) return;
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  cursor_->ClearRecord(buffer.data() + kKeyBufferHeaderSize);
}

void TTarnDataSet::CopyKeyBuffer(TKeyIndex from, TKeyIndex to) { keyBuffers_[to] = keyBuffers_[from]; }

bool TTarnDataSet::KeyBuffersEqual(TKeyIndex a, TKeyIndex b) const { return keyBuffers_[a] == keyBuffers_[b]; }

void TTarnDataSet::SetKeyBuffer(TKeyIndex index, bool clear) {
  CheckBrowseMode();
  if (state_ == dsBlockRead) SetBlockReadSize(0);
  // The buffer is kept in kiSave, so a cancel through PostKeyBuffer(false) can restore it.
  CopyKeyBuffer(index, kiSave);
  if (clear) InitKeyBuffer(index);
  keyIndex_ = index;
  state_ = dsSetKey;
  // The modified flag starts from the buffer's stored flag, so reopening a set key keeps it
  // marked.
  modified_ = KeyModified(index);
}

void TTarnDataSet::PostKeyBuffer(bool commit) {
  if (commit) {
    // A commit stores whether the key was changed. A cancel copies the saved buffer back.
    SetKeyModified(keyIndex_, modified_);
  } else {
    CopyKeyBuffer(kiSave, keyIndex_);
  }
  state_ = dsBrowse;
  modified_ = false;
}

std::int32_t TTarnDataSet::KeyFieldCount() const {
  if (state_ != dsSetKey) DatabaseError(db_messages::kNotEditing);
  return KeyFieldCountOf(keyIndex_);
}

void TTarnDataSet::SetKeyFieldCount(std::int32_t value) {
  if (state_ != dsSetKey) DatabaseError(db_messages::kNotEditing);
  SetKeyFieldCountOf(keyIndex_, value);
}

void TTarnDataSet::UpdateCursorPos() {
  cursorSynced_ = false;
  SyncCursor();
}

void TTarnDataSet::SyncCursorTo(const std::uint8_t* record, std::int32_t physicalRecord) {
  cursorSynced_ = false;
  // In physical order the record number is enough. Otherwise the record's key is searched in the
  // index.
  if (cursor_->GetIsPhysicalNavigation()) {
    cursor_->SetToRecordNumber(physicalRecord);
    return;
  }
  // The full key, record ID included, names exactly this record.
  std::vector<std::uint8_t> key(std::max<std::size_t>(cursor_->GetKeyEntrySize(), kMaxKeySize), 0);
  cursor_->GetKeyValues(record, key.data());
  cursor_->FindIndexKey(key.data(), true, false);
  cursor_->RefreshCurrentRecord(kReadAheadForward);
}

void TTarnDataSet::ResyncToCursor() {
  ResyncActive();
  NotifyDataLinks();
}

void TTarnDataSet::DoOnNewRecord() {
  if (OnNewRecord) OnNewRecord(*this);
}

// --- block reads --------------------------------------------------------------------------------

std::int32_t TTarnDataSet::ReadBlock() {
  // The row count is the block's capacity, set by SetBlockReadSize.
  const std::size_t rows = block_.size() / BufferSize();
  std::vector<std::uint8_t> records(rows * recordSize_);
  auto count = static_cast<std::int32_t>(rows);
  // Rows are numbered on from the record the cursor stands on (0 before the first).
  const std::int32_t before = cursor_->Bof() ? 0 : cursor_->GetRecordNumber();
  const std::uint16_t code = cursor_->ReadRecordBlock(count, records.data());
  if (code != 0 && code != TARN_EOF) DbiError(code);
  // blockEnd_ tells MoveBy not to read again after the engine reports EOF.
  blockEnd_ = code == TARN_EOF;
  // A read that found nothing keeps the last block (its last row stays current).
  if (count == 0) return 0;
  blockCount_ = count;
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint8_t* row = block_.data() + static_cast<std::size_t>(i) * BufferSize();
    std::memcpy(row, records.data() + static_cast<std::size_t>(i) * recordSize_, recordSize_);
    SetInfo(row, before + 1 + i, bfCurrent);
    // Block rows carry no bookmark.
    std::memset(row + infoOffset_ + 8, 0, bookmarkSize_);
  }
  return count;
}

void TTarnDataSet::SetBlockReadSize(std::int32_t value) {
  // Negative sizes count as 0.
  if (value < 0) value = 0;
  if (value == blockReadSize_) return;
  // While closed, the size is only stored.
  if (!Active()) {
    blockReadSize_ = value;
    return;
  }
  if (value == 0) {
    // Back to single records: the block's current row becomes the active
    // record, found again by its record number.
    const bool had = state_ == dsBlockRead && blockCount_ > 0;
    const std::int32_t recordNumber =
        had ? InfoRecordNumber(block_.data() + static_cast<std::size_t>(blockPos_) * BufferSize()) : 0;
    blockReadSize_ = 0;
    block_.clear();
    blockCount_ = blockPos_ = 0;
    state_ = dsBrowse;
    if (had) {
      // The cursor is moved to the row's record number and read back as the active record.
      cursor_->SetToRecordNumber(recordNumber);
      ResyncActive();
    }
    return;
  }
  CheckBrowseMode();
  // INT32_MAX means as many rows as fit in 65536 bytes, at least 1. For example, a buffer size of
  // 200 gives 327 rows.
  const std::size_t rows = value == std::numeric_limits<std::int32_t>::max()
                               ? std::max<std::size_t>(1, 65536 / BufferSize())
                               : static_cast<std::size_t>(value);
  blockReadSize_ = value;
  block_.assign(rows * BufferSize(), 0);
  blockCount_ = blockPos_ = 0;
  blockEnd_ = false;
  state_ = dsBlockRead;
  // With no record, block mode starts with an empty block that is marked ended, so the next
  // forward move sets eof_.
  if (!hasRecord_) {
    blockEnd_ = true;
    return;
  }
  // Step back one record so that the first block starts with the active record.
  cursorSynced_ = false;
  SyncCursor();
  std::vector<std::uint8_t> scratch(recordSize_);
  // The cursor steps back one record so the block's first row is the active record and its number
  // comes out one higher than the record before it.
  cursor_->GetPriorRecord(scratch.data());
  ReadBlock();
  cursorSynced_ = false;
}

}  // namespace tarn

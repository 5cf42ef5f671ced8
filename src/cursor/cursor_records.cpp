// TDataCursor: record changes (append, modify, delete, cancel) with their
// record IDs, key checks and index maintenance over every index of the table,
// the cursor's record and table locks, semaphores and flushes. Each change
// runs inside one write-lock scope whose journal undoes on disk whatever a
// failed change wrote; every check runs before the first change, so a refused
// change touches nothing, in the files or in memory. The BLOB buffers a post
// writes are in cursor_blobs.cpp.
#include <algorithm>
#include <cstring>
#include <optional>

#include "core/errors.h"
#include "cursor/cursor_operation.h"
#include "cursor/data_cursor.h"
#include "engine/data_session.h"
#include "storage/blobs/blob_buffer.h"
#include "storage/btree/btree.h"
#include "storage/formats/data_header.h"
#include "storage/formats/index_header.h"
#include "storage/formats/record_layout.h"
#include "storage/keys/key_builder.h"
#include "storage/tables/data_table.h"

namespace tarn {

namespace {

// Releases a record lock taken for one change when the change ends, however it
// ends.
class TRecordLockRelease {
 public:
  // A zero r means there is nothing to release. Callers pass zero when lockedRecord_ does not name
  // the record after UserWriteLockRecord, as when that call returned early for an exclusive or
  // non-locking cursor.
  TRecordLockRelease(TDataCursor& cursor, std::int32_t r) : cursor_(cursor), r_(r) {}
  // Unlock failures are swallowed here, so a destructor that runs while a change is already
  // throwing never raises a second exception.
  ~TRecordLockRelease() {
    if (r_ == 0) return;
    try {
      cursor_.UserWriteUnlockRecord(r_);
    } catch (...) {
      // The change itself already reported what went wrong, or succeeded.
    }
  }
  // Unlocks now, reporting a failed unlock.
  void Release() {
    // r_ is cleared before the unlock, so if the unlock throws, the destructor does not try it a
    // second time.
    const std::int32_t r = r_;
    r_ = 0;
    if (r != 0) cursor_.UserWriteUnlockRecord(r);
  }
  TRecordLockRelease(const TRecordLockRelease&) = delete;
  TRecordLockRelease& operator=(const TRecordLockRelease&) = delete;

 private:
  TDataCursor& cursor_;
  std::int32_t r_;
};

// Keeps a cache record in use while a change fills it.
class TRecordHold {
 public:
  // Takes a record already obtained from the file's cache through FetchRecord or
  // GetNextFreeRecord. The destructor hands it back even when the change throws part way.
  TRecordHold(TDataFile& file, TRecord* record) : file_(file), record_(record) {}
  ~TRecordHold() { Release(); }
  // Gives the record back to the cache: only records no one uses are written
  // by a flush.
  void Release() noexcept {
    // record_ is cleared after PutRecord, so the destructor that follows an explicit Release does
    // not pass the same record back again.
    file_.PutRecord(record_);
    record_ = nullptr;
  }
  TRecordHold(const TRecordHold&) = delete;
  TRecordHold& operator=(const TRecordHold&) = delete;
  TRecord* operator->() const noexcept { return record_; }
  TRecord& operator*() const noexcept { return *record_; }

 private:
  TDataFile& file_;
  TRecord* record_;
};

// A record read and changed under the write lock never meets changes made
// elsewhere (the lock's change detection has run), so a lookup that reports
// them can only be repeated a few times before the table is taken as damaged.
constexpr int kRecordAttempts = 3;

}  // namespace

// --- keys of every index --------------------------------------------------------------------

std::vector<TDataCursor::TSlotKeys> TDataCursor::KeySlots() const {
  // Slots with no key fields are skipped. The deleted-records slot is left out here because each
  // change handles it separately through DeletedRecordsSlot.
  std::vector<TSlotKeys> slots;
  TIndexFile& index = table_->IndexFile();
  const std::uint8_t count = index.GetIndexCount();
  // Slot 0 is the primary index and is examined only when the table has one. The loop stops short
  // of kDeletedIndexSlot. For example, with a primary index and an index count of 2, slots 0, 1
  // and 2 are examined.
  for (std::size_t slot = table_->HasPrimaryIndex() ? 0 : 1; slot <= count && slot < kDeletedIndexSlot; ++slot) {
    TIndexDefinition def;
    index.GetIndexDefinition(slot, def);
    if (def.KeyFieldCount == 0) continue;
    TSlotKeys keys;
    keys.Slot = slot;
    // The primary slot gets an empty name, and that name is what RaiseKeyViolationError reports
    // for it.
    keys.IndexName = slot == 0 ? std::string() : def.Name.Str();
    keys.Layout = MakeIndexKeyLayout(def, table_->DataFile().Fields(), slot, languageID_, sortID_, keys.IndexName);
    slots.push_back(std::move(keys));
  }
  return slots;
}

// The deleted-records slot uses the same layout builder but no index name. Its key comes from
// BuildDeletedKey in SlotKey, not from BuildIndexKey.
TDataCursor::TSlotKeys TDataCursor::DeletedRecordsSlot() const {
  TIndexDefinition def;
  table_->IndexFile().GetIndexDefinition(kDeletedIndexSlot, def);
  TSlotKeys keys;
  keys.Slot = kDeletedIndexSlot;
  keys.Layout = MakeIndexKeyLayout(def, table_->DataFile().Fields(), kDeletedIndexSlot, languageID_, sortID_);
  return keys;
}

std::vector<std::uint8_t> TDataCursor::SlotKey(const TSlotKeys& slot, const std::uint8_t* record) const {
  // The key buffer is sized by the layout and zero-filled before it is built. The record is read
  // as recordBufferSize_ bytes, so record must point at a full record buffer.
  std::vector<std::uint8_t> key(slot.Layout.KeySize(), 0);
  const std::span<const std::uint8_t> bytes(record, recordBufferSize_);
  if (slot.Layout.Kind == kkDeletedRecords) {
    BuildDeletedKey(bytes, key);
  } else {
    BuildIndexKey(slot.Layout, bytes, key);
  }
  return key;
}

bool TDataCursor::CheckForKeyViolation(const TSlotKeys& slot, const std::uint8_t* key) {
  const TLayoutKeyComparator comparator(slot.Layout);
  TIndexPath path;
  // Each key operation builds its own tree over a fresh, empty path, so nothing from one lookup
  // carries into the next. The call returns true when the key would violate the index.
  TBTree tree(table_->IndexFile(), this, slot.Slot, comparator, path);
  return tree.CheckForKeyViolation(key);
}

void TDataCursor::AddIndexKey(const TSlotKeys& slot, const std::uint8_t* key, std::int32_t r) {
  const TLayoutKeyComparator comparator(slot.Layout);
  TIndexPath path;
  TBTree tree(table_->IndexFile(), this, slot.Slot, comparator, path);
  tree.AddIndexKey(key, r);
}

void TDataCursor::RemoveIndexKey(const TSlotKeys& slot, const std::uint8_t* key) {
  const TLayoutKeyComparator comparator(slot.Layout);
  TIndexPath path;
  TBTree tree(table_->IndexFile(), this, slot.Slot, comparator, path);
  tree.RemoveIndexKey(key);
}

void TDataCursor::UpdateIndexKey(const TSlotKeys& slot, const std::uint8_t* oldKey, const std::uint8_t* newKey,
                                 std::int32_t r) {
  const TLayoutKeyComparator comparator(slot.Layout);
  TIndexPath path;
  TBTree tree(table_->IndexFile(), this, slot.Slot, comparator, path);
  tree.UpdateIndexKey(oldKey, newKey, r);
}

void TDataCursor::RaiseKeyViolationError(const TSlotKeys& slot) const { Raise(TARN_KEYVIOL, {}, slot.IndexName); }

// --- records under the write lock -------------------------------------------------------------

TRecord* TDataCursor::FetchRecord(std::int32_t r) {
  TDataFile& file = table_->DataFile();
  // Record numbers start at 1. A number past the physical records in use is reported as a deleted
  // record rather than read.
  if (r < 1 || r > file.GetPhysicalRecordsUsed()) Raise(TARN_KEYORRECDELETED);
  // A false return from GetRecord is retried up to kRecordAttempts times. After that the change
  // fails with a lock timeout.
  for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
    TRecord* record = nullptr;
    if (file.GetRecord(this, r, record)) return record;
  }
  Raise(TARN_LOCKTIMEOUT);
}

std::vector<std::uint8_t> TDataCursor::ReadStoredRecord(std::int32_t r) {
  // The stored bytes are copied, and the cache record goes back when the hold ends. The returned
  // vector therefore does not depend on the cache record.
  TRecordHold record(table_->DataFile(), FetchRecord(r));
  const std::uint8_t* bytes = record->GetRecordBufferPtr();
  return std::vector<std::uint8_t>(bytes, bytes + recordBufferSize_);
}

void TDataCursor::RefreshAfterChange(std::int32_t r, bool deleted, bool reposition) {
  // The cursor's own change is no change made elsewhere.
  SynchLastUpdateStamps();
  TCursorOperation operation(*this);
  // Bitmap navigation updates only this record's entry, using currentRecord_, which the callers
  // have already refreshed. Otherwise the whole range is recomputed.
  if (bitmapNavigation_) {
    if (deleted) {
      DeleteRecordInBitmap(r);
    } else {
      UpdateRecordInBitmap(r, currentRecord_.data());
    }
  } else {
    UpdateRange();
  }
  if (!reposition) return;
  // After an append or modify the cursor is placed on the changed record. After a delete the
  // position fields stay as they are, and RepositionCurrentRecord works from them.
  if (!deleted) {
    bof_ = eof_ = false;
    currentRecordNumber_ = r;
    currentIndexRecord_ = r;
  }
  RepositionCurrentRecord();
}

// --- append ---------------------------------------------------------------------------------

void TDataCursor::AppendRecord(std::uint8_t* record, const TPostOptions& options) {
  const bool reposition = options.Reposition;
  CheckNotReadOnly();
  // The read-only and validity checks run before the write lock is taken. FollowChanges then
  // applies whatever the lock's change detection found.
  CheckRecordValidity(record);
  TWriteLockScope scope(*table_);
  FollowChanges(scope.Changed());
  TDataFile& file = table_->DataFile();

  const std::int32_t r = file.GetNextFreeRecordNumber();
  // With a header NextRecordNumber of 11, a next free number of 11 means a new record at the end.
  // A next free number of 4 means a freed record is being reused.
  const bool reused = r != file.Header().NextRecordNumber;  // a record from the free list
  UserWriteLockRecord(r);
  TRecordLockRelease recordLock(*this, lockedRecord_ == r ? r : 0);

  // The record as it will be stored: live, its number, its ID.
  std::vector<std::uint8_t> work(record, record + recordBufferSize_);
  std::int32_t id = LoadInt32(record + kRecordIdOffset);
  // The caller's ID is kept only when auto-increment values are suppressed or record IDs are kept.
  const bool keepID = suppressAutoIncValues_ || keepRecordIDs_;
  if (!keepID) {
    TDataHeader header = file.Header();
    // The ID is drawn from a copy of the header. The file's next ID changes only later, at
    // SetNextFreeRecordID, after every check has passed.
    id = GetNextFreeRecordID(header);
  }
  SetRecordHeader(work, kRecordLive, r, id);

  // Every check before the first change.
  const std::vector<TSlotKeys> slots = KeySlots();
  std::vector<std::vector<std::uint8_t>> keys;
  // Key violations are checked for plain tables and for result sets that are source tables. Other
  // result sets skip the check but still build keys, because the add loop below needs them.
  const bool checkKeys = !isResultSet_ || isSourceTable_;
  for (const TSlotKeys& slot : slots) {
    keys.push_back(SlotKey(slot, work.data()));
    if (checkKeys && CheckForKeyViolation(slot, keys.back().data())) RaiseKeyViolationError(slot);
  }
  const TSlotKeys deletedSlot = DeletedRecordsSlot();
  const std::vector<std::uint8_t> liveKey = SlotKey(deletedSlot, work.data());
  // Only a kept ID is looked up in the deleted-records index for a clash. A freshly drawn ID is
  // not checked.
  if (keepID && CheckForKeyViolation(deletedSlot, liveKey.data())) RaiseKeyViolationError(deletedSlot);
  // BLOBs are checked among the other checks. The buffers returned here are released only after
  // the commit, at ReleasePostedBlobs.
  const std::vector<TOpenBlob*> blobs = CheckRecordBlobs(work.data(), r, nullptr);

  // The changes.
  TRecord* taken = nullptr;
  // Getting the free record is retried like FetchRecord: up to three tries, then a lock timeout.
  for (int attempt = 0; attempt < kRecordAttempts && taken == nullptr; ++attempt)
    if (!file.GetNextFreeRecord(this, taken)) taken = nullptr;
  if (taken == nullptr) Raise(TARN_LOCKTIMEOUT);
  TRecordHold stored(file, taken);
  // The record handed out must carry the number reserved and locked above. Any other number is
  // reported as a damaged file.
  if (stored->Number() != r) Raise(TARN_FILECORRUPT);
  // The old bytes are copied before the record is overwritten, because a reused record's
  // deleted-records key is built from them.
  const std::vector<std::uint8_t> old(stored->GetRecordBufferPtr(), stored->GetRecordBufferPtr() + recordBufferSize_);

  for (std::size_t i = 0; i < slots.size(); ++i) AddIndexKey(slots[i], keys[i].data(), r);
  // A reused record already has a deleted-records entry, which moves from its freed key to the
  // live key. A new record gets a fresh entry instead.
  if (reused) {
    UpdateIndexKey(deletedSlot, SlotKey(deletedSlot, old.data()).data(), liveKey.data(), r);
  } else {
    AddIndexKey(deletedSlot, liveKey.data(), r);
  }
  // A drawn ID always advances the next free ID. A kept ID advances it only when the ID is beyond
  // the last one: with a last ID of 50, a kept 42 leaves it as it is, while a kept 60 sets it.
  if (!keepID || id > file.GetLastRecordID()) file.SetNextFreeRecordID(id);
  table_->SetActualRecordCount(table_->IndexFile().GetActualRecordCount() + 1);
  UpdateTextIndexEntries(nullptr, work.data());
  WriteRecordBlobs(work.data(), r, nullptr);
  stored->Initialize(false);
  stored->CopyRecordBuffer(work.data());
  stored->SetRecordID(id);
  // The stored bytes are copied before the hold is released, so the cursor's buffer is filled from
  // the copy rather than from the cache record.
  const std::vector<std::uint8_t> written(stored->GetRecordBufferPtr(), stored->GetRecordBufferPtr() + recordBufferSize_);
  stored.Release();
  // Nothing after the commit undoes the change, so failures from here on leave the appended record
  // in the file.
  scope.Commit();

  // Committed: the cursor follows.
  ReleasePostedBlobs(written.data(), blobs);
  std::memcpy(currentRecord_.data(), written.data(), recordBufferSize_);
  if (hasCalculatedFields_) CalculateExpressionFields(currentRecord_.data());
  // The record lock is released with its failure reported, but only after the commit and after the
  // buffer copy. A failed unlock still leaves the committed record in place.
  recordLock.Release();
  RefreshAfterChange(r, false, reposition);
}

// --- modify ---------------------------------------------------------------------------------

void TDataCursor::ModifyRecord(std::uint8_t* record, const TPostOptions& options) {
  const bool unlock = options.Unlock;
  const bool reposition = options.Reposition;
  CheckNotReadOnly();
  CheckRecordValidity(record);
  if (bof_ || eof_) Raise(TARN_NOCURRREC);
  const bool optimistic = directory_.Session().LockProtocol() == lpOptimistic;
  // The record the caller read: its number, its ID and (optimistic) its bytes.
  const std::int32_t r = GetPhysicalRecordNumber();
  if (r == 0) Raise(TARN_NOCURRREC);
  // asRead is the cursor's buffer before the lock, which is the record as the caller last saw it.
  // The optimistic check below compares it with the stored bytes.
  const std::vector<std::uint8_t> asRead = currentRecord_;
  const std::int32_t readID = LoadInt32(asRead.data() + kRecordIdOffset);

  TWriteLockScope scope(*table_);
  FollowChanges(scope.Changed());
  TDataFile& file = table_->DataFile();

  // Only the record the caller read is changed: still live, still the same ID.
  std::vector<std::uint8_t> old = ReadStoredRecord(r);
  // A deleted record, or a stored ID different from the one read, means this number no longer
  // holds the caller's record. Under optimistic locking, recordChanged_ is also set, so later
  // posts fail too until CancelRecord clears it.
  if (RecordIsDeleted(old) || RecordIdOf(old) != readID) {
    if (optimistic) recordChanged_ = true;
    Raise(TARN_KEYORRECDELETED);
  }
  std::optional<TRecordLockRelease> recordLock;
  // For an optimistic, non-exclusive cursor, the stored bytes (with calculated fields filled in,
  // as in the cursor's buffer) must equal what was read. After that, a record lock is held for
  // this change only.
  if (optimistic && !exclusive_) {
    std::vector<std::uint8_t> now = old;
    if (hasCalculatedFields_) CalculateExpressionFields(now.data());
    if (recordChanged_ || now != asRead) {
      recordChanged_ = true;
      Raise(TARN_KEYORRECDELETED);
    }
    UserWriteLockRecord(r);
    recordLock.emplace(*this, lockedRecord_ == r ? r : 0);
  }

  // The stored ID is kept unless auto-increment values are suppressed, in which case the caller's
  // ID is written.
  const std::int32_t id = suppressAutoIncValues_ ? LoadInt32(record + kRecordIdOffset) : RecordIdOf(old);
  std::vector<std::uint8_t> work(record, record + recordBufferSize_);
  SetRecordHeader(work, kRecordLive, r, id);

  // Every check before the first change: only keys that change are checked.
  const std::vector<TSlotKeys> slots = KeySlots();
  std::vector<std::vector<std::uint8_t>> oldKeys, newKeys;
  const bool checkKeys = !isResultSet_ || isSourceTable_;
  for (const TSlotKeys& slot : slots) {
    oldKeys.push_back(SlotKey(slot, old.data()));
    newKeys.push_back(SlotKey(slot, work.data()));
    // Only keys that differ are looked up, so a record's own unchanged key is never reported as a
    // violation.
    if (checkKeys && oldKeys.back() != newKeys.back() && CheckForKeyViolation(slot, newKeys.back().data()))
      RaiseKeyViolationError(slot);
  }
  const TSlotKeys deletedSlot = DeletedRecordsSlot();
  const std::vector<std::uint8_t> oldLiveKey = SlotKey(deletedSlot, old.data());
  const std::vector<std::uint8_t> newLiveKey = SlotKey(deletedSlot, work.data());
  const bool idChanged = oldLiveKey != newLiveKey;
  if (idChanged && CheckForKeyViolation(deletedSlot, newLiveKey.data())) RaiseKeyViolationError(deletedSlot);
  const std::vector<TOpenBlob*> blobs = CheckRecordBlobs(work.data(), r, old.data());

  // The changes.
  TRecordHold stored(file, FetchRecord(r));
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (oldKeys[i] != newKeys[i]) UpdateIndexKey(slots[i], oldKeys[i].data(), newKeys[i].data(), r);
  if (idChanged) UpdateIndexKey(deletedSlot, oldLiveKey.data(), newLiveKey.data(), r);
  // A kept ID follows the same rule as in append: it advances the next free ID only when it is
  // beyond the last one.
  if (suppressAutoIncValues_ && id > file.GetLastRecordID()) file.SetNextFreeRecordID(id);
  UpdateTextIndexEntries(old.data(), work.data());
  WriteRecordBlobs(work.data(), r, old.data());
  stored->CopyRecordBuffer(work.data());
  stored->SetRecordID(id);
  const std::vector<std::uint8_t> written(stored->GetRecordBufferPtr(), stored->GetRecordBufferPtr() + recordBufferSize_);
  stored.Release();
  scope.Commit();

  ReleasePostedBlobs(written.data(), blobs);
  std::memcpy(currentRecord_.data(), written.data(), recordBufferSize_);
  if (hasCalculatedFields_) CalculateExpressionFields(currentRecord_.data());
  if (recordLock) recordLock->Release();
  // Under pessimistic locking, the record lock outlives the modify unless the caller asks to
  // unlock and a cursor of this process holds that lock.
  if (unlock && !optimistic && table_->CheckForCursorRecordWriteLock(r)) UserWriteUnlockRecord(r);
  RefreshAfterChange(r, false, reposition);
}

// --- delete ---------------------------------------------------------------------------------

void TDataCursor::DeleteRecord(std::uint8_t* record, const TPostOptions& options) {
  const bool reposition = options.Reposition;
  CheckNotReadOnly();
  if (bof_ || eof_) Raise(TARN_NOCURRREC);
  const std::int32_t r = GetPhysicalRecordNumber();
  if (r == 0) Raise(TARN_NOCURRREC);
  TWriteLockScope scope(*table_);
  FollowChanges(scope.Changed());
  TDataFile& file = table_->DataFile();

  std::vector<std::uint8_t> old = ReadStoredRecord(r);
  if (RecordIsDeleted(old)) Raise(TARN_KEYORRECDELETED);
  std::optional<TRecordLockRelease> recordLock;
  if (table_->CheckForCursorRecordWriteLock(r)) {
    // Locked by a cursor of this process: only this cursor may go on.
    if (lockedRecord_ != r) Raise(TARN_RECLOCKFAILED);
    recordLock.emplace(*this, r);
  } else {
    // When no cursor of this process holds the lock, a non-exclusive cursor must pass the record
    // exactly as stored, calculated fields included. A null record always fails this check.
    if (!exclusive_) {
      std::vector<std::uint8_t> now = old;
      if (hasCalculatedFields_) CalculateExpressionFields(now.data());
      if (record == nullptr || std::memcmp(record, now.data(), recordBufferSize_) != 0) Raise(TARN_KEYORRECDELETED);
    }
    UserWriteLockRecord(r);
    recordLock.emplace(*this, lockedRecord_ == r ? r : 0);
  }

  const std::vector<TSlotKeys> slots = KeySlots();
  const TSlotKeys deletedSlot = DeletedRecordsSlot();
  // liveKey is built from the old bytes, before SetNextFreeRecord rewrites the stored record.
  // After that call, the stored bytes give the freed key used below.
  const std::vector<std::uint8_t> liveKey = SlotKey(deletedSlot, old.data());

  TRecordHold stored(file, FetchRecord(r));
  // Every index key is removed, and the BLOBs freed from the stored bytes, before the record joins
  // the free list.
  for (const TSlotKeys& slot : slots) RemoveIndexKey(slot, SlotKey(slot, old.data()).data());
  table_->SetActualRecordCount(table_->IndexFile().GetActualRecordCount() - 1);
  UpdateTextIndexEntries(old.data(), nullptr);
  FreeRemovedBlobs(stored->GetRecordBufferPtr(), r);
  file.SetNextFreeRecord(*stored);
  // The deleted-records entry is kept but moved to the freed key. A later append that reuses this
  // number moves it back to a live key.
  UpdateIndexKey(deletedSlot, liveKey.data(), SlotKey(deletedSlot, stored->GetRecordBufferPtr()).data(), r);
  stored.Release();
  scope.Commit();

  if (recordLock) recordLock->Release();
  RefreshAfterChange(r, true, reposition);
}

void TDataCursor::CancelRecord() {
  // Under optimistic locking no record lock is held, so cancelling only clears the changed flag
  // that blocks further posts.
  if (directory_.Session().LockProtocol() == lpOptimistic) {
    recordChanged_ = false;
    return;
  }
  if (table_ == nullptr) return;
  // The record unlocked is the one lockedRecord_ names, or else the current record, and only if a
  // cursor of this process holds its lock.
  const std::int32_t r = lockedRecord_ != 0 ? lockedRecord_ : GetPhysicalRecordNumber();
  if (r > 0 && table_->CheckForCursorRecordWriteLock(r)) UserWriteUnlockRecord(r);
}

void TDataCursor::SetSuppressAutoIncValues(bool value) noexcept {
  // Suppression stays off for a table without an auto-increment field, even when it is asked for.
  suppressAutoIncValues_ = value && hasAutoIncField_;
}

// --- record and table locks ---------------------------------------------------------------------

void TDataCursor::UserWriteLockRecord(std::int32_t r) {
  // Exclusive and non-locking cursors take no record lock and leave lockedRecord_ as it was, which
  // the callers' lockedRecord_ == r test relies on.
  if (exclusive_ || noLocking_) return;
  if (r == 0) r = GetPhysicalRecordNumber();
  if (r <= 0) Raise(TARN_NOCURRREC);
  // A record already locked by a cursor of this process is refused rather than locked a second
  // time.
  if (table_->CheckForCursorRecordWriteLock(r)) Raise(TARN_RECLOCKFAILED);
  // The operation gives back the read lock the record lock takes for its
  // change detection, also when the record lock is refused.
  TCursorOperation operation(*this);
  const bool changed = table_->UserWriteLockRecord(r);
  // The record joins the cursor lock list and lockedRecord_ only after the table-level lock
  // succeeds.
  table_->AddCursorRecordWriteLock(r);
  lockedRecord_ = r;
  FollowChanges(changed);
}

void TDataCursor::UserWriteUnlockRecord(std::int32_t r) {
  if (r == 0) r = lockedRecord_ != 0 ? lockedRecord_ : GetPhysicalRecordNumber();
  if (r <= 0) return;
  // The cursor lock list and lockedRecord_ are cleared even for exclusive or non-locking cursors.
  // Only the table-level unlock is skipped for them.
  table_->RemoveCursorRecordWriteLock(r);
  if (lockedRecord_ == r) lockedRecord_ = 0;
  if (exclusive_ || noLocking_) return;
  table_->UserWriteUnlockRecord(r);
}

void TDataCursor::UserWriteLockTable() {
  if (exclusive_ || noLocking_) return;
  const bool changed = table_->UserWriteLockTable();
  // The frame opened after the lock runs change detection and gives back any read lock it took
  // once FollowChanges ends.
  TCursorOperation operation(*this);
  FollowChanges(changed);
}

void TDataCursor::UserWriteUnlockTable() {
  if (exclusive_ || noLocking_) return;
  table_->UserWriteUnlockTable();
}

void TDataCursor::UserReadLockTable() {
  if (exclusive_ || noLocking_) return;
  const bool changed = table_->UserReadLockTable();
  TCursorOperation operation(*this);
  FollowChanges(changed);
}

void TDataCursor::UserReadUnlockTable() {
  if (exclusive_ || noLocking_) return;
  table_->UserReadUnlockTable();
}

void TDataCursor::WriteLockTable() {
  if (exclusive_ || noLocking_) return;
  const bool changed = table_->WriteLockTable();
  // If change detection or FollowChanges fails, the write lock just taken is dropped before the
  // error goes on. A failed unlock at that point is swallowed, so the first error is the one
  // reported.
  try {
    TCursorOperation operation(*this);
    FollowChanges(changed);
  } catch (...) {
    try {
      table_->WriteUnlockTable();
    } catch (...) {
    }
    throw;
  }
}

void TDataCursor::WriteUnlockTable() {
  if (exclusive_ || noLocking_) return;
  table_->WriteUnlockTable();
}

bool TDataCursor::RecordIsLocked() { return table_->RecordIsLocked(GetPhysicalRecordNumber()); }

bool TDataCursor::TableIsLocked() const { return table_->TableIsLocked(); }

bool TDataCursor::UserLockSemaphore(std::int32_t semaphore) { return table_->UserLockSemaphore(semaphore); }

bool TDataCursor::UserUnlockSemaphore(std::int32_t semaphore) { return table_->UserUnlockSemaphore(semaphore); }

bool TDataCursor::TransactionInProgress() const { return table_->GetTransactionInProgress(); }

// --- flushing ---------------------------------------------------------------------------------

void TDataCursor::FlushBuffers(const TFlushChanges& changes) {
  // A non-exclusive cursor, or a forced flush, writes the buffers, with each header forced as its
  // change flag says. Otherwise only the header stamps are updated.
  if (!exclusive_ || changes.Force) {
    TFlushOptions options;
    options.AdjustCaches = changes.ShrinkCaches;
    options.ForceDataHeader = changes.DataChanged;
    options.ForceIndexHeader = changes.IndexChanged;
    options.ForceBlobHeader = changes.BlobChanged;
    table_->FlushBuffers(options);
  } else {
    table_->UpdateHeaderStamps(changes.DataChanged, changes.IndexChanged, changes.BlobChanged);
  }
  // The stamps are synched after either path, so the cursor's own flush is not later taken as a
  // change made elsewhere.
  SynchLastUpdateStamps();
}

void TDataCursor::FlushOSBuffers() { table_->FlushOSBuffers(); }

}  // namespace tarn

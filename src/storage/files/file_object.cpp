// Handles, positions and the in-process lock list shared by every file object.
#include "storage/files/file_object.h"

#include <algorithm>
#include <limits>

#include "core/errors.h"

namespace tarn {

// Linear scan of positionList_ under the section. The index holds only until a handle is next
// added or closed, since both reshape the vector.
std::int64_t TAbstractFile::GetHandlePos(std::int32_t handle) const {
  std::lock_guard guard(section_);
  for (std::size_t i = 0; i < positionList_.size(); ++i)
    if (positionList_[i].handle == handle) return static_cast<std::int64_t>(i);
  return -1;
}

// The section is recursive, so calling GetHandlePos while already holding it does not deadlock.
std::int64_t TAbstractFile::HandlePosition(std::int32_t handle) const {
  std::lock_guard guard(section_);
  const std::int64_t index = GetHandlePos(handle);
  return index < 0 ? -1 : positionList_[static_cast<std::size_t>(index)].position;
}

// Takes no section because every caller already holds it. The pointer stays valid only until
// positionList_ next grows or shrinks.
TAbstractFile::TPositionRecord* TAbstractFile::FindHandle(std::int32_t handle) {
  for (auto& record : positionList_)
    if (record.handle == handle) return &record;
  return nullptr;
}

// Caller holds the section. openCount_ is 16 bits, so at most 65,535 handles are open at once; one
// more open answers -TARN_OSEMFILE.
std::int32_t TAbstractFile::AddHandle() {
  if (openCount_ == std::numeric_limits<std::uint16_t>::max()) return -TARN_OSEMFILE;
  // Handle numbers increase; after wrapping, numbers still in use are skipped.
  for (;;) {
    const std::int32_t handle = nextHandle_;
    // After the largest int32 the counter wraps to 1, never to 0 or a negative value, so a success
    // answer is always >= 1 and never looks like a -code. Fewer than 65,535 numbers are in use
    // here, so the loop finds a free one.
    nextHandle_ = nextHandle_ == std::numeric_limits<std::int32_t>::max() ? 1 : nextHandle_ + 1;
    if (FindHandle(handle) == nullptr) {
      positionList_.push_back({handle, 0});
      ++openCount_;
      return handle;
    }
  }
}

std::int32_t TAbstractFile::CreateNew() {
  std::lock_guard guard(section_);
  const std::int32_t handle = AddHandle();
  // The size is reset only when a handle was really added.
  if (handle > 0) size_ = 0;
  return handle;
}

std::int32_t TAbstractFile::Open() {
  std::lock_guard guard(section_);
  return AddHandle();
}

std::int32_t TAbstractFile::OpenShared(bool exclusive, bool temporary) {
  std::lock_guard guard(section_);
  // Example: a first opener with exclusive=true sets exclusive_, so every later opener is refused.
  // After a non-exclusive first opener, a later exclusive request is refused and a shared one is
  // admitted.
  if (openCount_ > 0) {
    if (exclusive_ || exclusive) return -TARN_OSEACCES;
  } else {
    exclusive_ = exclusive;
    temporary_ = temporary;
  }
  // Open is virtual, so the subclass's own opening runs still inside the section the checks were
  // made in.
  return Open();
}

std::int32_t TAbstractFile::CreateExclusive(bool temporary) {
  std::lock_guard guard(section_);
  if (openCount_ > 0) return -TARN_OSEACCES;
  exclusive_ = true;
  temporary_ = temporary;
  return CreateNew();
}

std::int32_t TAbstractFile::Close(std::int32_t handle) {
  std::lock_guard guard(section_);
  const auto it = std::find_if(positionList_.begin(), positionList_.end(),
                               [handle](const TPositionRecord& r) { return r.handle == handle; });
  if (it == positionList_.end()) return -TARN_OSEBADF;
  positionList_.erase(it);
  // A closed handle also leaves the parked list, so parked_.size() stays comparable with
  // openCount_.
  std::erase_if(parked_, [handle](const TParkedHandle& p) { return p.handle == handle; });
  --openCount_;
  // The last close drops every in-process lock record. If handles remain and all of them are
  // parked, the closed handle was the last to need the share mode, so it is given up.
  if (openCount_ == 0) {
    ClearLockRecords();
  } else if (AllParked()) {
    ReleaseShareMode();
  }
  return 0;
}

std::int32_t TAbstractFile::Park(std::int32_t handle) {
  std::lock_guard guard(section_);
  // Both an unknown handle and a second Park of the same handle are refused.
  if (FindHandle(handle) == nullptr || Parked(handle)) return -TARN_OSEBADF;
  parked_.push_back({handle, generation_});
  if (AllParked()) ReleaseShareMode();
  return 0;
}

bool TAbstractFile::Parked(std::int32_t handle) const {
  std::lock_guard guard(section_);
  return std::any_of(parked_.begin(), parked_.end(), [handle](const TParkedHandle& p) { return p.handle == handle; });
}

// Caller holds the section. The share mode is retaken only when leaving an all-parked state; while
// any handle is unparked it is already held and nothing happens.
std::int32_t TAbstractFile::LeaveParkedState() {
  if (!AllParked()) return 0;
  bool replaced = false;
  if (const std::int32_t result = RetakeShareMode(replaced); result < 0) return result;
  if (replaced) ++generation_;
  return 0;
}

std::int32_t TAbstractFile::Resume(std::int32_t handle) {
  std::lock_guard guard(section_);
  const auto it =
      std::find_if(parked_.begin(), parked_.end(), [handle](const TParkedHandle& p) { return p.handle == handle; });
  if (it == parked_.end()) return -TARN_OSEBADF;
  // Runs before the handle leaves parked_, so AllParked still counts it. On failure the handle
  // stays parked and the -code is answered.
  if (const std::int32_t result = LeaveParkedState(); result < 0) return result;
  const bool stale = it->generation != generation_;
  parked_.erase(it);
  // Example: a handle parked at generation 0 and resumed after a retake that set replaced sees
  // generation 1 and answers 1.
  return stale ? 1 : 0;
}

std::int32_t TAbstractFile::Rename(const std::string& newName) {
  std::lock_guard guard(section_);
  fileName_ = newName;
  return 0;
}

// Defaults for an object without storage: Delete and Flush succeed doing nothing, while Read and
// Write answer -TARN_OSEBADF.
std::int32_t TAbstractFile::Delete() { return 0; }

std::int64_t TAbstractFile::Read(std::int32_t, void*, std::int64_t) { return -TARN_OSEBADF; }

std::int64_t TAbstractFile::Write(std::int32_t, const void*, std::int64_t) { return -TARN_OSEBADF; }

std::int32_t TAbstractFile::Flush() { return 0; }

std::int64_t TAbstractFile::GetSize() {
  std::lock_guard guard(section_);
  return size_;
}

// Example: origin 1 at position 100 with offset -30 moves to 70. No range check follows, so origin
// 0 with a negative offset stores a negative position.
std::int32_t TAbstractFile::Seek(std::int32_t handle, int origin, std::int64_t offset, std::int64_t& position) {
  std::lock_guard guard(section_);
  TPositionRecord* record = FindHandle(handle);
  if (record == nullptr) return -TARN_OSEBADF;
  std::int64_t base = 0;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = record->position;
      break;
    case 2: {
      // GetSize is virtual. A negative answer is an error code passed straight back, with the
      // position left alone.
      const std::int64_t size = GetSize();
      if (size < 0) return static_cast<std::int32_t>(size);
      base = size;
      break;
    }
    default:
      return -TARN_OSUNKNOWN;
  }
  std::int64_t result = 0;
  // Overflow is refused before the record is touched, so a failed seek never moves the handle.
  if (__builtin_add_overflow(base, offset, &result)) return -TARN_OSUNKNOWN;
  record->position = result;
  position = result;
  return 0;
}

std::size_t TAbstractFile::LockCount() const {
  std::lock_guard guard(section_);
  return lockList_.size();
}

bool TAbstractFile::OverlapsHeldLock(std::int64_t offset, std::int64_t length) const {
  // Example: with held ranges 10..19 and 30..30, a request for 20..29 finds upper_bound(29) at 30
  // and steps back to 10..19. Its last byte 19 is below 20, so there is no overlap. A request for
  // 15..16 steps back to the same record, and 19 >= 15 overlaps.
  const std::int64_t last = offset + (length - 1);
  // Of the disjoint held ranges starting at or before last, only the one
  // starting last can reach offset.
  auto it = lockList_.upper_bound(last);
  if (it == lockList_.begin()) return false;
  --it;
  return it->second.lastByte >= offset;
}

bool TAbstractFile::HoldsLock(std::int64_t offset, std::int64_t length) const {
  // Only an exact match counts, with the same first byte and the same length; a sub-range of a
  // held lock is not held.
  const auto it = lockList_.find(offset);
  return it != lockList_.end() && it->second.length == length;
}

void TAbstractFile::AddLockRecord(std::int64_t offset, std::int64_t length) {
  lockList_.emplace(offset, TLockRecord{offset, offset + (length - 1), length});
}

bool TAbstractFile::RemoveLockRecord(std::int64_t offset, std::int64_t length) {
  if (!HoldsLock(offset, length)) return false;
  lockList_.erase(offset);
  return true;
}

TLockResult TAbstractFile::Lock(std::int64_t offset, std::int64_t length, TLockKind) {
  // The kind is not used here, so any overlap with a held range answers busy.
  if (!ValidLockRange(offset, length)) return TLockResult::lrFailed;
  std::lock_guard guard(section_);
  if (OverlapsHeldLock(offset, length)) return TLockResult::lrBusy;
  AddLockRecord(offset, length);
  return TLockResult::lrLocked;
}

bool TAbstractFile::RangeLocked(std::int64_t offset, std::int64_t length) {
  if (!ValidLockRange(offset, length)) return false;
  std::lock_guard guard(section_);
  return OverlapsHeldLock(offset, length);
}

// Example: offsets 5,6,7,9 with records at 5,6,7,8,9. The inner loop walks 6 and 7 alongside the
// map and stops at 8 because offsets[3] is 9. It releases 5..7 in one call, and 9 then goes alone.
bool TAbstractFile::UnlockBytes(std::span<const std::int64_t> offsets) {
  std::lock_guard guard(section_);
  bool ok = true;
  std::size_t i = 0;
  while (i < offsets.size()) {
    auto it = lockList_.find(offsets[i]);
    // A byte that is not held, or is held inside a longer range, is skipped and makes the answer
    // false.
    if (it == lockList_.end() || it->second.length != 1) {
      ok = false;
      ++i;
      continue;
    }
    // The span grows while the next held lock is the next byte to release.
    const std::size_t first = i;
    for (++i, ++it; i < offsets.size() && it != lockList_.end() && it->first == offsets[i] && it->second.length == 1;
         ++i, ++it) {
    }
    const std::int64_t start = offsets[first];
    const std::int64_t last = offsets[i - 1];
    // On failure i has already passed the run, so that run's records stay in the list and the loop
    // goes on.
    if (!ReleaseLockedSpan(start, last - start + 1)) {
      ok = false;
      continue;
    }
    for (std::size_t k = first; k < i; ++k) lockList_.erase(offsets[k]);
  }
  return ok;
}

bool TAbstractFile::Unlock(std::int64_t offset, std::int64_t length) {
  if (!ValidLockRange(offset, length)) return false;
  std::lock_guard guard(section_);
  // Only the list entry is dropped; ReleaseLockedSpan is not called.
  return RemoveLockRecord(offset, length);
}

}  // namespace tarn

// Temporary disk files kept in memory until they outgrow their bound.
#include "storage/files/spill_file.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "platform/file_names.h"
#include "platform/file_system.h"
#include "storage/files/file_errors.h"

namespace tarn {
namespace {

// Turns an OS error number into the negative engine code that every method here answers.
std::int32_t Failure(int osError) { return -static_cast<std::int32_t>(OSLastNativeError(osError)); }

}  // namespace

bool TSpillFile::Spilled() const noexcept {
  // The section lock is taken because Spill flips spilled_ under the same lock, from inside Write
  // or Rename.
  std::lock_guard guard(section_);
  return spilled_;
}

// True only while the bytes are still in memory and were not dropped, since this object then holds
// the file's only contents.
bool TSpillFile::StaysListedWhenClosed() const noexcept { return !spilled_ && !dropped_; }

std::int32_t TSpillFile::CreateNew() {
  std::lock_guard guard(section_);
  // Once spilled, creating the file again goes to disk like any ordinary disk file.
  if (spilled_) return TPhysicalFile::CreateNew();
  if (openCount_ > 0) return -TARN_OSEACCES;
  // Emptying the bytes and clearing dropped_ revives a file that was deleted or closed for good
  // while still in memory.
  bytes_.clear();
  size_ = 0;
  dropped_ = false;
  exclusive_ = true;
  openedReadOnly_ = readOnlyMedia_ = false;
  // Left false so that the first Open after the creation decides whether the last close drops the
  // bytes.
  deleteOnClose_ = false;
  return AddHandle();
}

std::int32_t TSpillFile::Open() {
  std::lock_guard guard(section_);
  // A dropped file has no bytes left, so its name is then looked up on disk like any other.
  if (spilled_ || dropped_) return TPhysicalFile::Open();
  // The first opener after the creation makes it a file that goes with its last close.
  if (openCount_ == 0) deleteOnClose_ = temporary_;
  return AddHandle();
}

std::int32_t TSpillFile::Close(std::int32_t handle) {
  std::lock_guard guard(section_);
  if (spilled_) return TPhysicalFile::Close(handle);
  // The base Close checks the handle and lowers openCount_; a bad handle answers its negative code
  // untouched.
  const std::int32_t result = TAbstractFile::Close(handle);
  if (result < 0) return result;
  if (openCount_ == 0 && deleteOnClose_) {
    // Swapping with an empty vector gives the capacity back, which clear alone would keep.
    std::vector<std::uint8_t>().swap(bytes_);
    size_ = 0;
    dropped_ = true;
    deleteOnClose_ = false;
  }
  return 0;
}

std::int32_t TSpillFile::Rename(const std::string& newName) {
  std::lock_guard guard(section_);
  if (spilled_ || dropped_) return TPhysicalFile::Rename(newName);
  if (openCount_ > 0) return -TARN_OSEACCES;
  const std::string target = NormalizeFileName(newName);
  // The target is checked first, so that Spill, which only creates new names, does not fail
  // midway.
  if (CurrentFileSystem().Exists(target)) return -TARN_TABLEEXISTS;
  const std::string previous = fileName_;
  fileName_ = target;
  // Spill writes the bytes under the new name; on failure the old name is put back and the bytes
  // stay in memory.
  if (const std::int32_t result = Spill(); result < 0) {
    fileName_ = previous;
    return result;
  }
  // With no handle open the descriptor Spill made is closed, leaving the file on disk; spilled_
  // stays true, so later calls go to the disk file.
  CloseDescriptor();
  return 0;
}

std::int32_t TSpillFile::Delete() {
  std::lock_guard guard(section_);
  if (spilled_ || dropped_) return TPhysicalFile::Delete();
  if (openCount_ > 0) return -TARN_OSEACCES;
  // No disk file exists yet, so dropping the bytes is the whole delete.
  std::vector<std::uint8_t>().swap(bytes_);
  size_ = 0;
  dropped_ = true;
  return 0;
}

std::int64_t TSpillFile::Read(std::int32_t handle, void* buffer, std::int64_t count) {
  std::lock_guard guard(section_);
  if (spilled_) return TPhysicalFile::Read(handle, buffer, count);
  TPositionRecord* record = FindHandle(handle);
  if (record == nullptr) return -TARN_OSEBADF;
  // Positions at or past the end read nothing. For example, with size 10 and position 7, a request
  // for 8 bytes returns 3.
  if (count <= 0 || record->position < 0 || record->position >= size_) return 0;
  const std::int64_t n = std::min(count, size_ - record->position);
  std::memcpy(buffer, bytes_.data() + record->position, static_cast<std::size_t>(n));
  record->position += n;
  return n;
}

std::int64_t TSpillFile::Write(std::int32_t handle, const void* buffer, std::int64_t count) {
  std::lock_guard guard(section_);
  if (spilled_) return TPhysicalFile::Write(handle, buffer, count);
  TPositionRecord* record = FindHandle(handle);
  if (record == nullptr) return -TARN_OSEBADF;
  if (record->position < 0 || count < 0) return -TARN_WRITEERR;
  std::int64_t end = 0;
  // A position plus count that overflows is refused before any size is compared with the bound.
  if (__builtin_add_overflow(record->position, count, &end)) return -TARN_WRITEERR;
  // Example: bound 1000, size 900, a 200-byte write at 900 ends at 1100, so the file spills and
  // the disk file takes the write.
  if (std::max(end, size_) > bound_) {
    if (const std::int32_t result = Spill(); result < 0) return result;
    return TPhysicalFile::Write(handle, buffer, count);
  }
  if (count == 0) {
    // Truncation at the position, or extension with zero bytes.
    bytes_.resize(static_cast<std::size_t>(end));
    size_ = end;
    return 0;
  }
  if (end > size_) {
    // Growing by doubling keeps a table written row by row linear in its size.
    if (static_cast<std::size_t>(end) > bytes_.capacity())
      bytes_.reserve(std::max(static_cast<std::size_t>(end), bytes_.capacity() * 2));
    bytes_.resize(static_cast<std::size_t>(end));
    size_ = end;
  }
  // When end does not pass the size, this overwrites bytes in place without resizing.
  std::memcpy(bytes_.data() + record->position, buffer, static_cast<std::size_t>(count));
  record->position = end;
  return count;
}

std::int32_t TSpillFile::Flush() {
  std::lock_guard guard(section_);
  // Bytes in memory have nowhere to be flushed to.
  return spilled_ ? TPhysicalFile::Flush() : 0;
}

std::int64_t TSpillFile::GetSize() {
  std::lock_guard guard(section_);
  return spilled_ ? TPhysicalFile::GetSize() : size_;
}

TLockResult TSpillFile::Lock(std::int64_t offset, std::int64_t length, TLockKind kind) {
  std::lock_guard guard(section_);
  // In memory only the in-process lock list answers, as nobody outside the process can see the
  // file.
  return spilled_ ? TPhysicalFile::Lock(offset, length, kind) : TAbstractFile::Lock(offset, length, kind);
}

bool TSpillFile::RangeLocked(std::int64_t offset, std::int64_t length) {
  std::lock_guard guard(section_);
  return spilled_ ? TPhysicalFile::RangeLocked(offset, length) : TAbstractFile::RangeLocked(offset, length);
}

bool TSpillFile::ReleaseLockedSpan(std::int64_t offset, std::int64_t length) {
  // Nothing is held at the OS while in memory, so the release succeeds at once.
  return !spilled_ || TPhysicalFile::ReleaseLockedSpan(offset, length);
}

bool TSpillFile::Unlock(std::int64_t offset, std::int64_t length) {
  std::lock_guard guard(section_);
  return spilled_ ? TPhysicalFile::Unlock(offset, length) : TAbstractFile::Unlock(offset, length);
}

// Runs with section_ held by its caller, Write or Rename.
std::int32_t TSpillFile::Spill() {
  TFileSystem& fs = CurrentFileSystem();
  TUniqueFd fd;
  // The name must be new: an existing file of that name is never overwritten.
  if (int e = fs.Create(fileName_, true, fd); e != 0) return Failure(e);
  fd_ = std::move(fd);
  writable_ = true;
  osPath_ = fileName_;
  // Undo closes and deletes the half-made file and answers the given code; bytes_ and spilled_ are
  // untouched, so the file stays in memory.
  const auto undo = [&](std::int32_t result) {
    fs.Close(fd_);
    (void)fs.Delete(osPath_);
    writable_ = false;
    return result;
  };
  if (!TakeShareLock(true)) return undo(-TARN_OSEACCES);
  // Locks held in memory are held on the file from now on.
  for (const auto& [first, lock] : lockList_)
    if (fs.Lock(fd_.Get(), lock.firstByte, lock.length, false) != TLockResult::lrLocked) return undo(-TARN_OSEACCES);
  std::int64_t written = 0;
  // PWrite may write less than asked, so it loops; a write of zero bytes would loop forever and is
  // taken as failure.
  while (written < size_) {
    const std::int64_t n = fs.PWrite(fd_.Get(), bytes_.data() + written, size_ - written, written);
    if (n < 0) return undo(Failure(static_cast<int>(-n)));
    if (n == 0) return undo(-TARN_WRITEERR);
    written += n;
  }
  fs.AdviseSequential(fd_.Get());
  // The memory is freed and spilled_ set only after every byte is on disk, so a failure above
  // leaves the in-memory file whole.
  std::vector<std::uint8_t>().swap(bytes_);
  spilled_ = true;
  return 0;
}

}  // namespace tarn

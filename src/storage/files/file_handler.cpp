// The file handler base of the table files.
#include "storage/files/file_handler.h"

#include <algorithm>
#include <mutex>

#include "core/errors.h"
#include "platform/code_page.h"

namespace tarn {

// Closes only when both a handle and a file are held, as CloseFile does.
TFileHandler::~TFileHandler() {
  if (handle_ != 0 && file_ != nullptr) (void)TFileList::Instance().CloseFile(file_, inMemory_, handle_);
}

void TFileHandler::SetErrorContext(std::string tableName, std::string databaseName) {
  errorTable_ = std::move(tableName);
  errorDatabase_ = std::move(databaseName);
}

void TFileHandler::Raise(TarnErrorCode code) const {
  RaiseError(code, {.Database = errorDatabase_, .Table = ErrorTableName()});
}

// A negative result carries a negated error code: -5 raises code 5. Zero and positive results
// pass.
void TFileHandler::CheckResult(std::int64_t result) const {
  if (result < 0) Raise(static_cast<TarnErrorCode>(-result));
}

// The list's result is the handle when it is positive and a negated error when it is negative. It
// also reports whether the file opened read-only or lies on read-only media.
void TFileHandler::OpenFile() {
  if (isOpen_) return;
  TFileList& list = TFileList::Instance();
  if (!list.FileExists(fileName_, inMemory_)) Raise(TARN_OSENOENT);
  TAbstractFile* file = nullptr;
  bool readOnly = false, readOnlyMedia = false;
  const std::int32_t result =
      list.OpenFile(fileName_, {.InMemory = inMemory_, .Temporary = temporary_, .Exclusive = exclusive_}, readOnly,
                    readOnlyMedia, file);
  CheckResult(result);
  file_ = file;
  handle_ = result;
  openedReadOnly_ = readOnly;
  readOnlyMedia_ = readOnlyMedia;
  isOpen_ = true;
}

void TFileHandler::ParkFile() {
  if (file_ == nullptr) Raise(TARN_OSEBADF);
  CheckResult(file_->Park(handle_));
}

// Answers whether the resume call returned exactly 1; errors raise.
bool TFileHandler::ResumeFile() {
  if (file_ == nullptr) Raise(TARN_OSEBADF);
  const std::int32_t result = file_->Resume(handle_);
  CheckResult(result);
  return result == 1;
}

// The members are cleared before the list closes the file and its result is ignored, so the
// handler never keeps a closed file.
void TFileHandler::CloseFile() {
  if (handle_ != 0 && file_ != nullptr) {
    TAbstractFile* file = file_;
    const std::int32_t handle = handle_;
    file_ = nullptr;
    handle_ = 0;
    (void)TFileList::Instance().CloseFile(file, inMemory_, handle);
  }
  isOpen_ = false;
}

// Any open file is closed first; a new file is never read-only.
void TFileHandler::CreateFile() {
  CloseFile();
  TAbstractFile* file = nullptr;
  const std::int32_t result =
      TFileList::Instance().CreateFile(
      fileName_, {.InMemory = inMemory_, .Temporary = temporary_, .MemoryBound = memoryBound_}, file);
  CheckResult(result);
  file_ = file;
  handle_ = result;
  openedReadOnly_ = false;
  readOnlyMedia_ = false;
  isOpen_ = true;
}

void TFileHandler::DeleteFile() { CheckResult(TFileList::Instance().DeleteFile(fileName_, inMemory_)); }

// The name changes only after the rename succeeded, since CheckResult raises first. It is stored
// cut to 255.
void TFileHandler::RenameFile(const std::string& newName) {
  CheckResult(TFileList::Instance().RenameFile(fileName_, inMemory_, newName));
  fileName_ = CutToLength(newName, 255);
}

void TFileHandler::CopyToFile(const std::string& destName, bool destInMemory, int progressStep,
                              const TCopyProgress& progress) {
  if (file_ == nullptr) Raise(TARN_OSEBADF);
  CheckResult(TFileList::Instance().CopyToFile(file_, handle_, progressStep, progress, destName, destInMemory));
}

void TFileHandler::CopyFromFile(const std::string& sourceName, bool sourceInMemory, int progressStep,
                                const TCopyProgress& progress) {
  if (file_ == nullptr) Raise(TARN_OSEBADF);
  CheckResult(TFileList::Instance().CopyFromFile(file_, handle_, progressStep, progress, sourceName, sourceInMemory));
}

// With allowShort, a missing file, an error or a short read gives the bytes read, 0 on error.
// Without it, anything less than count raises.
std::int64_t TFileHandler::Read(void* buffer, std::int64_t count, bool allowShort) {
  if (file_ == nullptr) {
    if (allowShort) return 0;
    Raise(TARN_READERR);
  }
  const std::int64_t n = file_->Read(handle_, buffer, count);
  if (n < 0 || n < count) {
    if (allowShort) return n < 0 ? 0 : n;
    Raise(TARN_READERR);
  }
  return n;
}

void TFileHandler::Write(const void* buffer, std::int64_t count) {
  if (file_ == nullptr) Raise(TARN_WRITEERR);
  // While staging, the write is only recorded at the handle's position and the handle is moved on
  // by count as if it were written. The file section keeps the position read and the move
  // together. A count of 0 is recorded as a truncation.
  if (staging_) {
    std::lock_guard guard(file_->Section());
    const std::int64_t position = file_->HandlePosition(handle_);
    if (position < 0 || count < 0) Raise(TARN_WRITEERR);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    staged_.push_back(TStagedWrite{position, std::vector<std::uint8_t>(bytes, bytes + count), count == 0});
    std::int64_t moved = 0;
    CheckResult(file_->Seek(handle_, 1, count, moved));
    return;
  }
  // The journal reads the bytes about to be overwritten before they are replaced.
  if (journalOpen_) JournalWrite(count);
  const std::int64_t n = file_->Write(handle_, buffer, count);
  if (n != count) Raise(TARN_WRITEERR);
}

void TFileHandler::Flush() {
  if (file_ == nullptr) return;
  if (file_->Flush() < 0) Raise(TARN_WRITEERR);
}

std::int64_t TFileHandler::Seek(int origin, std::int64_t offset) {
  if (file_ == nullptr) return 0;
  std::int64_t position = 0;
  CheckResult(file_->Seek(handle_, origin, offset, position));
  return position;
}

std::int64_t TFileHandler::GetPos() {
  if (file_ == nullptr) return 0;
  return file_->HandlePosition(handle_);
}

std::int64_t TFileHandler::GetSize() {
  if (file_ == nullptr) return 0;
  const std::int64_t size = file_->GetSize();
  CheckResult(size);
  return size;
}

TLockResult TFileHandler::TryLockRegion(std::int64_t offset, std::int64_t length, TLockKind kind) {
  if (file_ == nullptr) return TLockResult::lrFailed;
  return file_->Lock(offset, length, kind);
}

bool TFileHandler::RegionLocked(std::int64_t offset, std::int64_t length) {
  return file_ != nullptr && file_->RangeLocked(offset, length);
}

bool TFileHandler::UnlockBytes(std::span<const std::int64_t> offsets) {
  return file_ != nullptr && file_->UnlockBytes(offsets);
}

bool TFileHandler::LockRegion(bool lock, std::int64_t offset, std::int64_t length, TLockKind kind) {
  if (file_ == nullptr) return false;
  return lock ? file_->Lock(offset, length, kind) == TLockResult::lrLocked : file_->Unlock(offset, length);
}

void TFileHandler::LockFileHandler() {
  if (file_ != nullptr) file_->LockSection();
}

void TFileHandler::UnlockFileHandler() {
  if (file_ != nullptr) file_->UnlockSection();
}

void TFileHandler::SetIsOpen(bool open) {
  if (open)
    OpenFile();
  else
    CloseFile();
}

// journalSize_ -1 means the size before the first journaled write is not yet known. The journal
// stays closed without a file.
void TFileHandler::BeginJournal() {
  journal_.clear();
  journalSize_ = -1;
  journalOpen_ = file_ != nullptr;
}

void TFileHandler::EndJournal() noexcept {
  journalOpen_ = false;
  journalSize_ = -1;
  journal_.clear();
}

// Keeps the bytes a write will overwrite, then seeks back so the write lands where it was aimed.
// For example, size 100, position 90 and count 20 keep 10 bytes; count 0 at 90 also keeps 10. A
// write at or past the end keeps nothing, though the first write still records the size.
void TFileHandler::JournalWrite(std::int64_t count) {
  std::lock_guard guard(file_->Section());
  const std::int64_t position = file_->HandlePosition(handle_);
  const std::int64_t size = file_->GetSize();
  if (size < 0 || position < 0) Raise(TARN_WRITEERR);
  if (journalSize_ < 0) journalSize_ = size;
  // A truncation (count 0) overwrites everything after the position.
  const std::int64_t overwritten = std::min(count == 0 ? size - position : count, size - position);
  if (overwritten <= 0) return;
  TUndoEntry entry{position, std::vector<std::uint8_t>(static_cast<std::size_t>(overwritten))};
  const std::int64_t n = file_->Read(handle_, entry.before.data(), overwritten);
  std::int64_t back = 0;
  const std::int32_t sought = file_->Seek(handle_, 0, position, back);
  // Without the old bytes the write could not be undone: it does not happen.
  if (n != overwritten || sought < 0) Raise(TARN_WRITEERR);
  journal_.push_back(std::move(entry));
}

// Writes the old bytes back newest first, so a range written twice ends as it was before the first
// write. Answers false if any range could not be written back; the cut back to the old size does
// not count.
bool TFileHandler::RollbackJournal() noexcept {
  if (!journalOpen_) return true;
  journalOpen_ = false;
  bool restored = true;
  if (file_ != nullptr && (journalSize_ >= 0 || !journal_.empty())) {
    std::lock_guard guard(file_->Section());
    std::int64_t position = 0;
    for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
      const auto count = static_cast<std::int64_t>(it->before.size());
      if (file_->Seek(handle_, 0, it->position, position) < 0 ||
          file_->Write(handle_, it->before.data(), count) != count)
        restored = false;
    }
    // Bytes appended past the old end are cut off again; a shared file that
    // another process holds open keeps them, which readers ignore as the
    // remains of an append that never published its header.
    const std::int64_t size = file_->GetSize();
    if (journalSize_ >= 0 && size > journalSize_ && file_->Seek(handle_, 0, journalSize_, position) >= 0)
      (void)file_->Write(handle_, nullptr, 0);
  }
  journalSize_ = -1;
  journal_.clear();
  return restored;
}

// Staged writes reach the file only through ApplyStaged.
void TFileHandler::BeginStaging() noexcept {
  staged_.clear();
  staging_ = file_ != nullptr;
}

void TFileHandler::EndStaging() noexcept {
  staging_ = false;
  staged_.clear();
}

// Reads the current bytes under each staged write and returns the file size, or -1 without a file.
// For example, with size 100 a write at 90 of 20 bytes gives a region 90..100; a truncation at 50
// gives 50..100; a write at 120 gives none.
std::int64_t TFileHandler::CollectBeforeImages(std::vector<TJournalRegion>& regions) {
  if (file_ == nullptr) return -1;
  std::lock_guard guard(file_->Section());
  const std::int64_t size = file_->GetSize();
  if (size < 0) Raise(TARN_WRITEERR);
  for (const TStagedWrite& write : staged_) {
    // Only bytes inside the old size are overwritten: what lies past it goes
    // when the file is cut back to that size.
    const std::int64_t end =
        write.truncate ? size : std::min(size, write.position + static_cast<std::int64_t>(write.bytes.size()));
    if (end <= write.position) continue;
    TJournalRegion region{write.position, std::vector<std::uint8_t>(static_cast<std::size_t>(end - write.position))};
    std::int64_t moved = 0;
    if (file_->Seek(handle_, 0, write.position, moved) < 0 ||
        file_->Read(handle_, region.before.data(), end - write.position) != end - write.position)
      Raise(TARN_READERR);
    regions.push_back(std::move(region));
  }
  return size;
}

// Applies the staged writes at position 0 (spHeader) or all the others (spRest). spRest ends
// staging, so the header part must come first, or it finds nothing left. With the journal open,
// the header part also adds the collected regions and the old size so that a rollback covers them.
void TFileHandler::ApplyStaged(TStagedPart part, std::int64_t originalSize,
                               const std::vector<TJournalRegion>& regions) {
  if (file_ == nullptr || staged_.empty()) {
    if (part == TStagedPart::spRest) EndStaging();
    return;
  }
  if (part == TStagedPart::spHeader && journalOpen_) {
    if (journalSize_ < 0) journalSize_ = originalSize;
    journal_.insert(journal_.end(), regions.begin(), regions.end());
  }
  std::lock_guard guard(file_->Section());
  for (const TStagedWrite& write : staged_) {
    if ((write.position == 0) != (part == TStagedPart::spHeader)) continue;
    const auto count = static_cast<std::int64_t>(write.bytes.size());
    std::int64_t moved = 0;
    CheckResult(file_->Seek(handle_, 0, write.position, moved));
    if (file_->Write(handle_, write.bytes.data(), count) != count) Raise(TARN_WRITEERR);
  }
  if (part == TStagedPart::spRest) EndStaging();
}

// Writes the regions back newest first, then cuts the file back to originalSize. Without a file it
// succeeds only when there is nothing to restore.
bool TFileHandler::RestoreRegions(std::int64_t originalSize, const std::vector<TJournalRegion>& regions) noexcept {
  if (file_ == nullptr) return regions.empty();
  bool restored = true;
  std::lock_guard guard(file_->Section());
  std::int64_t position = 0;
  for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
    const auto count = static_cast<std::int64_t>(it->before.size());
    if (file_->Seek(handle_, 0, it->position, position) < 0 ||
        file_->Write(handle_, it->before.data(), count) != count)
      restored = false;
  }
  const std::int64_t size = file_->GetSize();
  if (originalSize >= 0 && size > originalSize && file_->Seek(handle_, 0, originalSize, position) >= 0)
    (void)file_->Write(handle_, nullptr, 0);
  return restored;
}

bool TFileHandler::Exists() const { return TFileList::Instance().FileExists(fileName_, inMemory_); }

}  // namespace tarn

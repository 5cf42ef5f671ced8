// TPage entries: the fixed-size entry slots in memory and the operations that
// insert, replace, delete, split, balance and merge them.
#include "storage/btree/page.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/errors.h"

namespace tarn {

namespace {
// Reserve rounds capacity up to a multiple of this step, so that entries added one at a time do
// not reallocate on each insert. For example, 5000 bytes reserves 8192.
constexpr std::size_t kEntryBufferStep = 4096;
}

// Each setter calls PrepareChange before writing, so the undo copy holds the old value, and
// SetDirty after writing.
void TPage::SetPageType(std::uint8_t type) noexcept {
  PrepareChange();
  pageType_ = type;
  SetDirty(true);
}

void TPage::SetLeftPageNumber(std::int32_t n) noexcept {
  PrepareChange();
  leftPage_ = n;
  SetDirty(true);
}

void TPage::SetRightPageNumber(std::int32_t n) noexcept {
  PrepareChange();
  rightPage_ = n;
  SetDirty(true);
}

// Capacity only grows here. A smaller request leaves the buffer as it is, and the size of entries_
// is left to the caller.
void TPage::Reserve(std::size_t bytes) {
  if (bytes > entries_.capacity()) {
    entries_.reserve((bytes + kEntryBufferStep - 1) / kEntryBufferStep * kEntryBufferStep);
  }
}

// A negative count is treated as zero. The bytes of surviving entries are kept, but the packed
// size is not recomputed.
void TPage::SetNumberOfKeyEntries(int n) {
  PrepareChange();
  if (n < 0) n = 0;
  const std::size_t bytes = static_cast<std::size_t>(n) * EntrySize();
  Reserve(bytes);
  entries_.resize(bytes, 0);
  entryCount_ = n;
  SetDirty(true);
}

// This leaves the page clean even though it changed. Settings and page number are untouched.
void TPage::Initialize() {
  PrepareChange();
  pageType_ = ptRootBranch;
  free_ = false;
  leftPage_ = 0;
  rightPage_ = 0;
  entryCount_ = 0;
  compressedSize_ = 0;
  storedEntryCount_ = 0;
  entries_.clear();
  SetDirty(false);
}

void TPage::Reset(std::int32_t n) {
  Initialize();
  ClearUseCount();
  SetNumberValue(n);
}

// No SetDirty here, so each page keeps its own dirty flag while its contents move.
void TPage::Swap(TPage& other) noexcept {
  PrepareChange();
  other.PrepareChange();
  std::swap(settings_, other.settings_);
  std::swap(pageType_, other.pageType_);
  std::swap(free_, other.free_);
  std::swap(leftPage_, other.leftPage_);
  std::swap(rightPage_, other.rightPage_);
  std::swap(entryCount_, other.entryCount_);
  std::swap(compressedSize_, other.compressedSize_);
  std::swap(storedEntryCount_, other.storedEntryCount_);
  entries_.swap(other.entries_);
}

void TPage::Copy(const TPage& other) {
  PrepareChange();
  settings_ = other.settings_;
  pageType_ = other.pageType_;
  free_ = other.free_;
  leftPage_ = other.leftPage_;
  rightPage_ = other.rightPage_;
  entryCount_ = other.entryCount_;
  compressedSize_ = other.compressedSize_;
  Reserve(other.entries_.size());
  entries_ = other.entries_;
  SetDirty(true);
}

// Of the settings, only KeySize and Slot are compared.
bool TPage::SameContent(const TPage& other) const noexcept {
  return settings_.KeySize == other.settings_.KeySize && settings_.Slot == other.settings_.Slot &&
         pageType_ == other.pageType_ && free_ == other.free_ && leftPage_ == other.leftPage_ &&
         rightPage_ == other.rightPage_ && entryCount_ == other.entryCount_ &&
         compressedSize_ == other.compressedSize_ && entries_ == other.entries_;
}

// With kPageDataSize at 4083, a leaf with 10-byte keys holds 4083 / 14 = 291 entries. A branch
// holds 4083 / 18 = 226, or 4083 / 14 when Slot is 32.
int TPage::GetMaximumKeyEntries() const noexcept {
  const std::size_t ks = settings_.KeySize;
  if (IsBranch()) {
    return static_cast<int>(kPageDataSize / (ks + (settings_.Slot == 32 ? 4 : 8)));
  }
  return static_cast<int>(kPageDataSize / (ks + 4));
}

// The value sits right after the key. memcpy reads it without needing the slot to be aligned.
std::int32_t TPage::GetRecordNumber(int pos) const noexcept {
  std::int32_t v;
  std::memcpy(&v, GetKeyEntryPtr(pos) + settings_.KeySize, 4);
  return v;
}

void TPage::SetRecordNumber(int pos, std::int32_t value) noexcept {
  PrepareChange();
  std::memcpy(GetKeyEntryPtr(pos) + settings_.KeySize, &value, 4);
  SetDirty(true);
}

std::int32_t TPage::GetLowerKeyEntryCount(int pos) const noexcept {
  // A leaf entry stands for exactly one key, so its stored lower count is not read.
  if (!IsBranch()) return 1;
  std::int32_t v;
  std::memcpy(&v, GetKeyEntryPtr(pos) + settings_.KeySize + 4, 4);
  return v;
}

void TPage::SetLowerKeyEntryCount(int pos, std::int32_t count) noexcept {
  PrepareChange();
  std::memcpy(GetKeyEntryPtr(pos) + settings_.KeySize + 4, &count, 4);
  SetDirty(true);
}

std::int64_t TPage::GetTotalLowerKeyEntryCount() const noexcept { return GetPageKeyCount(entryCount_ + 1); }

// For example, on a leaf with 5 entries, pos 4 gives 3. On a branch with lower counts 10, 20 and
// 30, pos 3 gives 30. Any pos past the last entry is clamped to the entry count.
std::int64_t TPage::GetPageKeyCount(int pos) const noexcept {
  if (pos <= 1) return 0;
  const int last = std::min(pos - 1, entryCount_);
  if (!IsBranch()) return last;
  std::int64_t sum = 0;
  for (int i = 1; i <= last; ++i) sum += GetLowerKeyEntryCount(i);
  return sum;
}

// A data page uses entries_ as raw bytes, so this grows it to the full 4083 zeroed bytes.
// entryCount_ is not touched.
std::uint8_t* TPage::GetPageDataPtr() {
  PrepareChange();
  if (entries_.size() < kPageDataSize) {
    Reserve(kPageDataSize);
    entries_.resize(kPageDataSize, 0);
  }
  return entries_.data();
}

bool TPage::PageDataOverflowed() const noexcept {
  if (IsCompressedLeaf()) return compressedSize_ > kPageDataSize;
  return entryCount_ > GetMaximumKeyEntries();
}

void TPage::InsertKeyEntry(int pos, const std::uint8_t* key, std::int32_t value, std::int32_t lowerCount) {
  PrepareChange();
  // A bad position means the caller's search disagrees with the page, so it is reported as index
  // corruption.
  if (pos < 1 || pos > entryCount_ + 1) RaiseError(TARN_INDEXCORRUPT);
  const std::size_t es = EntrySize();
  Reserve((entryCount_ + 1) * es);
  const auto at = entries_.begin() + static_cast<std::ptrdiff_t>((pos - 1) * es);
  // The zero-filled slot leaves the duplicate and trailing counts at zero until RecountEntries
  // sets them.
  entries_.insert(at, es, 0);
  ++entryCount_;
  std::uint8_t* entry = GetKeyEntryPtr(pos);
  std::memcpy(entry, key, settings_.KeySize);
  std::memcpy(entry + settings_.KeySize, &value, 4);
  std::memcpy(entry + settings_.KeySize + 4, &lowerCount, 4);
  SetDirty(true);
  // The entry after the new one held the packed size it had after pos - 1;
  // the new entry has none yet.
  if (!IsCompressedLeaf()) return;
  const std::size_t next = pos < entryCount_ ? PackedEntrySize(pos + 1) : 0;
  RecountEntries(pos, 2, next);
}

bool TPage::AppendKeyEntryIfRoom(const std::uint8_t* key, std::int32_t value, std::int32_t lowerCount) {
  PrepareChange();
  // Branches and uncompressed leaves are limited by count up front. A compressed leaf can only be
  // checked after packing.
  if (!IsCompressedLeaf() && entryCount_ >= GetMaximumKeyEntries()) return false;
  // Saved so that a rejected append can restore the packed size exactly.
  const std::uint16_t packed = compressedSize_;
  const std::size_t es = EntrySize();
  Reserve((entryCount_ + 1) * es);
  entries_.resize((entryCount_ + 1) * es, 0);
  ++entryCount_;
  std::uint8_t* entry = GetKeyEntryPtr(entryCount_);
  std::memcpy(entry, key, settings_.KeySize);
  std::memcpy(entry + settings_.KeySize, &value, 4);
  std::memcpy(entry + settings_.KeySize + 4, &lowerCount, 4);
  RecountEntries(entryCount_, 1, 0);
  // The rollback drops only the appended slot and restores the saved size. The page is not marked
  // dirty.
  if (PageDataOverflowed()) {
    --entryCount_;
    entries_.resize(entryCount_ * es);
    compressedSize_ = packed;
    return false;
  }
  SetDirty(true);
  return true;
}

void TPage::UpdateKeyEntry(int pos, const std::uint8_t* key) {
  PrepareChange();
  if (pos < 1 || pos > entryCount_) RaiseError(TARN_INDEXCORRUPT);
  // The successor's counts are measured against this key, so its packed size can change as well.
  const std::size_t before =
      IsCompressedLeaf() ? PackedEntrySize(pos) + (pos < entryCount_ ? PackedEntrySize(pos + 1) : 0) : 0;
  // memmove keeps the copy defined even if key points into this page's own entry area.
  std::memmove(GetKeyEntryPtr(pos), key, settings_.KeySize);
  SetDirty(true);
  RecountEntries(pos, 2, before);
}

void TPage::DeleteKeyEntry(int pos) {
  PrepareChange();
  if (pos < 1 || pos > entryCount_) RaiseError(TARN_INDEXCORRUPT);
  const std::size_t es = EntrySize();
  // The entry going and the one that moves into its place, as packed now.
  const std::size_t before =
      IsCompressedLeaf() ? PackedEntrySize(pos) + (pos < entryCount_ ? PackedEntrySize(pos + 1) : 0) : 0;
  const auto at = entries_.begin() + static_cast<std::ptrdiff_t>((pos - 1) * es);
  entries_.erase(at, at + static_cast<std::ptrdiff_t>(es));
  --entryCount_;
  SetDirty(true);
  // After the erase, the former successor sits at pos and is recounted against its new
  // predecessor.
  RecountEntries(pos, 1, before);
}

// Packed sizes are left stale here. Every caller runs CalculateCompressedSize on both pages
// afterwards. Both pages must share this page's EntrySize.
void TPage::TakeEntries(TPage& src, int srcPos, int n, int dstPos) {
  PrepareChange();
  src.PrepareChange();
  if (n <= 0) return;
  const std::size_t es = EntrySize();
  const auto from = src.entries_.begin() + static_cast<std::ptrdiff_t>((srcPos - 1) * es);
  const auto to = from + static_cast<std::ptrdiff_t>(n * es);
  Reserve((entryCount_ + n) * es);
  // The range is copied in before it is erased from src, because from and to point into src.
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>((dstPos - 1) * es), from, to);
  entryCount_ += n;
  src.entries_.erase(from, to);
  src.entryCount_ -= n;
  SetDirty(true);
  src.SetDirty(true);
}

void TPage::SplitIntoPage(TPage& target) {
  if (&target == this) RaiseError(TARN_INDEXCORRUPT);
  // For example, with c = 7, moving is 3. The target takes positions 5 to 7, and this page keeps 4
  // entries.
  const int c = entryCount_;
  const int moving = c / 2;
  target.SetNumberOfKeyEntries(0);
  target.TakeEntries(*this, c - moving + 1, moving, 1);
  // Taken before either page changes type, so a root branch splits into two ptBranch pages and a
  // root leaf into two ptLeaf pages.
  const std::uint8_t type = IsBranch() ? ptBranch : ptLeaf;
  SetPageType(type);
  target.SetPageType(type);
  target.SetLeftPageNumber(PageNumber());
  // This reads rightPage_ before the next line overwrites it with the target's number.
  target.SetRightPageNumber(rightPage_);
  SetRightPageNumber(target.PageNumber());
  // Both pages are recounted because the first moved entry was counted against a key that now
  // stays on this page.
  CalculateCompressedSize();
  target.CalculateCompressedSize();
  if (!IsCompressedLeaf()) return;
  // Compression makes entry sizes depend on their neighbours: shift entries
  // over the cut until both halves fit.
  for (int guard = 0; guard <= c; ++guard) {
    const bool leftOver = PageDataOverflowed();
    const bool rightOver = target.PageDataOverflowed();
    if (!leftOver && !rightOver) return;
    if (leftOver && rightOver) break;
    if (leftOver) {
      if (entryCount_ <= 1) break;
      target.TakeEntries(*this, entryCount_, 1, 1);
    } else {
      if (target.entryCount_ <= 1) break;
      TakeEntries(target, 1, 1, entryCount_ + 1);
    }
    CalculateCompressedSize();
    target.CalculateCompressedSize();
  }
  RaiseError(TARN_INDEXCORRUPT);
}

void TPage::BalanceWithLeftPage(TPage& left) {
  if (&left == this) RaiseError(TARN_INDEXCORRUPT);
  const int total = left.entryCount_ + entryCount_;
  // For example, if left has 10 and this page 3, left keeps 7 and its last 3 entries move to this
  // page's front. If left has 2 and this page 9, left keeps 6 and takes this page's first 4.
  const int leftKeeps = (total + 1) / 2;
  if (left.entryCount_ > leftKeeps) {
    TakeEntries(left, leftKeeps + 1, left.entryCount_ - leftKeeps, 1);
  } else if (left.entryCount_ < leftKeeps) {
    left.TakeEntries(*this, 1, leftKeeps - left.entryCount_, left.entryCount_ + 1);
  }
  CalculateCompressedSize();
  left.CalculateCompressedSize();
}

void TPage::BalanceWithRightPage(TPage& right) {
  if (&right == this) RaiseError(TARN_INDEXCORRUPT);
  const int total = right.entryCount_ + entryCount_;
  // For example, if this page has 9 and right has 4, this page keeps 6 and positions 7 to 9 go to
  // right's front.
  const int keeps = total / 2;
  if (entryCount_ > keeps) {
    right.TakeEntries(*this, keeps + 1, entryCount_ - keeps, 1);
  } else if (entryCount_ < keeps) {
    TakeEntries(right, 1, keeps - entryCount_, entryCount_ + 1);
  }
  CalculateCompressedSize();
  right.CalculateCompressedSize();
}

void TPage::MergeWithLeftPage(TPage& left) {
  if (&left == this) RaiseError(TARN_INDEXCORRUPT);
  // This page's entry count is zero afterwards. Its free flag is left as it is.
  left.TakeEntries(*this, 1, entryCount_, left.entryCount_ + 1);
  left.SetRightPageNumber(rightPage_);
  SetLeftPageNumber(0);
  SetRightPageNumber(0);
  CalculateCompressedSize();
  left.CalculateCompressedSize();
}

void TPage::MergeWithRightPage(TPage& right) {
  if (&right == this) RaiseError(TARN_INDEXCORRUPT);
  // This page's entries go in front of right's, so right's existing entries follow them in key
  // order.
  right.TakeEntries(*this, 1, entryCount_, 1);
  right.SetLeftPageNumber(leftPage_);
  SetLeftPageNumber(0);
  SetRightPageNumber(0);
  CalculateCompressedSize();
  right.CalculateCompressedSize();
}

}  // namespace tarn

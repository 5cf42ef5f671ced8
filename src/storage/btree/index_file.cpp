// TIndexFile: index header handling, the per-slot page caches, free-page
// lists and the writing of dirty pages in runs.
#include "storage/btree/index_file.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/errors.h"
#include "storage/files/cache_io.h"
#include "storage/files/header_io.h"
#include "storage/formats/check_header.h"
#include "storage/formats/record_layout.h"
#include "storage/formats/scrambling.h"
#include "storage/formats/update_stamp.h"

namespace tarn {
namespace {

// The index header for the shared header code, scrambled as a whole when the table is.
struct TIndexHeaderCodec {
  using THeader = TIndexHeader;
  // Size is the whole header image, which is decoded and encoded as one block.
  static constexpr std::size_t Size = kIndexHeaderSize;
  bool Encrypted = false;
  THeader Decode(std::span<const std::uint8_t, Size> image) const { return ReadIndexHeader(image, Encrypted); }
  std::array<std::uint8_t, Size> Encode(const THeader& header) const { return IndexHeaderBytes(header, Encrypted); }
  void AdvanceStamp(THeader& header) const { AdvanceUpdateStamp(header); }
  void PrepareWrite(THeader& header) const { PrepareIndexHeaderWrite(header); }
  // Scrambling goes byte by byte from the image's start, so the first four
  // bytes descramble alone.
  std::int32_t DecodeStamp(std::array<std::uint8_t, 4> stored) const {
    static_assert(Size % 0x10000 != 0, "a scrambled image of this size would stay plain");
    if (Encrypted) DecryptBuffer(stored.data(), stored.size(), kRecordSeeds);
    // The stamp is the image's first four bytes, loaded as one 32-bit number.
    return LoadInt32(stored.data());
  }
};

}  // namespace

TIndexFile::TIndexFile() {
  header_ = CreateIndexHeader();
  // The caches call back through flush_ when they need room. It captures this, so it runs
  // FlushPageBuffers on this file.
  flush_ = [this] { return FlushPageBuffers(); };
}

TPageCache& TIndexFile::SlotCache(std::size_t slot) {
  // std::array::at throws std::out_of_range for a slot at or beyond kIndexSlotCount.
  std::unique_ptr<TPageCache>& cache = caches_.at(slot);
  if (!cache) {
    // Every slot cache takes its page instances from the one pageStack_ and grows by
    // kPageCacheGrowStep when nothing can be evicted.
    auto made = std::make_unique<TPageCache>(pageStack_, kPageCacheGrowStep, TARN_INDEXCORRUPT);
    made->SetCapacity(kPageCacheInitialCapacity);
    made->SetTableName(FileName());
    // A change under way keeps the state of what it touches here too.
    if (undoing_) made->BeginUndo();
    cache = std::move(made);
  }
  return *cache;
}

TIndexFile::~TIndexFile() {
  // Cached pages are dropped without being written.
  FreePageBuffers();
  TFileHandler::CloseFile();
}

// --- file and header -------------------------------------------------------

void TIndexFile::CreateFile() {
  // Pages of the previous file are dropped before the file is replaced, so none of them survive in
  // a cache.
  FreePageBuffers();
  TFileHandler::CreateFile();
  // Caches that already exist are kept and only learn the new file name.
  for (auto& cache : caches_)
    if (cache) cache->SetTableName(FileName());
  header_ = CreateIndexHeader();
  ClearStatistics();
}

void TIndexFile::OpenFile() {
  TFileHandler::OpenFile();
  try {
    // The header is read before the cache is touched; on a failure the file is closed and the
    // error rethrown, and the caches stay as they were.
    ReadHeader();
  } catch (...) {
    TFileHandler::CloseFile();
    throw;
  }
  // Dropping the pages also raises the generation, so TPageRef handles taken on the previous file
  // stop returning pages.
  FreePageBuffers();
  for (auto& cache : caches_)
    if (cache) cache->SetTableName(FileName());
  ClearStatistics();
}

void TIndexFile::CloseFile() {
  FreePageBuffers();
  TFileHandler::CloseFile();
}

void TIndexFile::ReadHeader() { header_ = THeaderIO<TIndexHeaderCodec>(*this, link_, {encrypted_}).Read(); }

bool TIndexFile::WriteHeader(bool force) {
  return THeaderIO<TIndexHeaderCodec>(*this, link_, {encrypted_}).Write(header_, force);
}

void TIndexFile::UpdateHeaderStamp() { THeaderIO<TIndexHeaderCodec>(*this, link_, {encrypted_}).UpdateStamp(header_); }

void TIndexFile::ClearHeader() {
  // The pages after the header are about to go, so no cached copy of them may stay.
  FreePageBuffers();
  {
    TFileHandlerLock section(*this);
    Seek(0, static_cast<std::int64_t>(kIndexHeaderSize));
    // Writing zero bytes at the header's end, under the file lock, cuts the file at that point.
    Write(nullptr, 0);
  }
  ClearIndexHeaderCounters(header_);
  // The flag makes the next WriteHeader write the cleared counters even without force.
  header_.HeaderChanged = 1;
}

bool TIndexFile::CheckForChanges() {
  // The stored stamp is read only through the first callback; the second, which re-reads the whole
  // header, runs when the stamp shows a change.
  return StoredStampShowsChange(
      header_, [this] { return THeaderIO<TIndexHeaderCodec>(*this, link_, {encrypted_}).ReadStoredStamp(); },
      [this] { ReadHeader(); });
}

void TIndexFile::CheckSlot(std::size_t slot) const {
  // Valid slots run from 0 to kIndexSlotCount - 1.
  if (slot >= kIndexSlotCount) Raise(TARN_INDEXCORRUPT);
}

void TIndexFile::CheckHeaderVersion(const TTableContext& context) const { CheckIndexHeaderVersion(header_, context); }

void TIndexFile::CheckHeader(std::span<const TFieldDefinition> fields, const TTableContext& context) const {
  CheckIndexHeader(header_, fields, context);
}

void TIndexFile::GetIndexDefinition(std::size_t slot, TIndexDefinition& def) const {
  CheckSlot(slot);
  def = header_.Slots[slot];
}

void TIndexFile::SetIndexDefinition(std::size_t slot, const TIndexDefinition& def) {
  CheckSlot(slot);
  tarn::SetIndexDefinition(header_, slot, def);
  header_.HeaderChanged = 1;
}

void TIndexFile::UpdateIndexDefinition(std::size_t slot, const TIndexDefinition& def) {
  CheckSlot(slot);
  tarn::UpdateIndexDefinition(header_, slot, def);
  header_.HeaderChanged = 1;
}

void TIndexFile::AddPrimaryIndex(const TIndexDefinition& def, std::span<const TFieldDefinition> fields,
                                 const TTableContext& context) {
  tarn::AddPrimaryIndex(header_, def, fields, context);
  header_.HeaderChanged = 1;
}

void TIndexFile::AddSecondaryIndex(const TIndexDefinition& def, std::span<const TFieldDefinition> fields,
                                   const TTableContext& context) {
  tarn::AddSecondaryIndex(header_, def, fields, context);
  header_.HeaderChanged = 1;
}

void TIndexFile::DeleteIndex(std::size_t slot, bool removeDefinition) {
  CheckSlot(slot);
  tarn::DeleteIndex(header_, slot, removeDefinition);
  header_.HeaderChanged = 1;
}

void TIndexFile::SetIndexCount(std::uint8_t count) {
  header_.IndexCount = count;
  header_.HeaderChanged = 1;
}

void TIndexFile::SetNoPrimaryIndex(bool value) {
  header_.NoPrimaryIndex = value ? 1 : 0;
  header_.HeaderChanged = 1;
}

std::uint8_t TIndexFile::GetKeyFieldCount(std::size_t slot) const {
  CheckSlot(slot);
  return header_.Slots[slot].KeyFieldCount;
}

bool TIndexFile::GetKeyUnique(std::size_t slot) const {
  CheckSlot(slot);
  return header_.Slots[slot].Unique != 0;
}

bool TIndexFile::GetKeyDescending(std::size_t slot) const {
  CheckSlot(slot);
  return header_.Slots[slot].Descending != 0;
}

void TIndexFile::GetKeyFields(std::size_t slot, std::array<std::uint16_t, kMaxKeyFields>& fields) const {
  CheckSlot(slot);
  fields = header_.Slots[slot].KeyFields;
}

void TIndexFile::SetActualRecordCount(std::int32_t count) {
  header_.ActualRecordCount = count;
  header_.HeaderChanged = 1;
}

void TIndexFile::IncActualRecordCount() {
  // The count stops at INT32_MAX, and the header is marked changed either way.
  if (header_.ActualRecordCount < INT32_MAX) ++header_.ActualRecordCount;
  header_.HeaderChanged = 1;
}

void TIndexFile::DecActualRecordCount() {
  // The count never goes below 0, and the header is marked changed either way.
  if (header_.ActualRecordCount > 0) --header_.ActualRecordCount;
  header_.HeaderChanged = 1;
}

std::int32_t TIndexFile::SlotPageNumber(std::size_t slot, TSlotPageField field) const {
  CheckSlot(slot);
  return header_.Slots[slot].*field;
}

void TIndexFile::SetSlotPageNumber(std::size_t slot, TSlotPageField field, std::int32_t n) {
  CheckSlot(slot);
  header_.Slots[slot].*field = n;
  header_.HeaderChanged = 1;
}

std::int32_t TIndexFile::GetRootPageNumber(std::size_t slot) const {
  return SlotPageNumber(slot, &TIndexDefinition::RootPageNumber);
}

void TIndexFile::SetRootPageNumber(std::size_t slot, std::int32_t n) {
  SetSlotPageNumber(slot, &TIndexDefinition::RootPageNumber, n);
}

std::int32_t TIndexFile::GetDataRootPageNumber(std::size_t slot) const {
  return SlotPageNumber(slot, &TIndexDefinition::DataRootPageNumber);
}

void TIndexFile::SetDataRootPageNumber(std::size_t slot, std::int32_t n) {
  SetSlotPageNumber(slot, &TIndexDefinition::DataRootPageNumber, n);
}

std::int32_t TIndexFile::GetNextFreePageNumber(std::size_t slot) const {
  return SlotPageNumber(slot, &TIndexDefinition::NextFreePageNumber);
}

void TIndexFile::SetNextFreePageNumber(std::size_t slot, std::int32_t n) {
  SetSlotPageNumber(slot, &TIndexDefinition::NextFreePageNumber, n);
}

TPageSettings TIndexFile::SlotSettings(std::size_t slot) const {
  CheckSlot(slot);
  const TIndexDefinition& def = header_.Slots[slot];
  // A slot is refused when its key size is 0 or above kMaxKeySize, its compression is beyond
  // icFull, or it is not unique and its key is no longer than kRecordIdKeyBytes.
  if (def.KeySize == 0 || def.KeySize > kMaxKeySize || def.Compression > icFull ||
      (def.Unique == 0 && def.KeySize <= kRecordIdKeyBytes)) {
    Raise(TARN_INDEXCORRUPT);
  }
  TPageSettings s;
  s.KeySize = def.KeySize;
  s.Slot = static_cast<std::uint8_t>(slot);
  s.Descending = def.Descending != 0;
  s.Unique = def.Unique != 0;
  s.Compression = def.Compression;
  s.Encrypted = encrypted_;
  return s;
}

// --- pages -----------------------------------------------------------------

TPage* TIndexFile::ObtainBuffer(std::size_t slot, std::int32_t n, const TPageSettings& settings) {
  // To make room, Acquire may write dirty pages through flush_, but only when MayWriteToMakeRoom
  // allows it.
  TPage* page = SlotCache(slot).Acquire(n, flush_, MayWriteToMakeRoom());
  page->SetSettings(settings);
  return page;
}

bool TIndexFile::GetPage(TCacheClient* cursor, std::size_t slot, std::int32_t n, TPage*& page, bool reuse) {
  page = nullptr;
  // 0 and negative numbers never name a page.
  if (n <= 0) Raise(TARN_INDEXCORRUPT);
  const TPageSettings settings = SlotSettings(slot);
  TPageCache& cache = SlotCache(slot);
  TPage* found = nullptr;
  if (n == header_.NextPageNumber) {
    // The size is computed in 64 bits, so the product cannot overflow 32-bit page numbers.
    if (n > kMaxIndexPages ||
        (static_cast<std::int64_t>(n) + 1) * static_cast<std::int64_t>(kPageSize) > kMaxIndexFileBytes) {
      Raise(TARN_TABLEFULL);
    }
    found = ObtainBuffer(slot, n, settings);
    // A new page is written even if it stays empty, so the file has no holes.
    found->SetDirty(true);
    // An appended page needs no read, so it counts as a hit.
    ++statistics_.CacheHits;
    // The raised page count is flagged so that it reaches the header on disk.
    ++header_.NextPageNumber;
    header_.HeaderChanged = 1;
  } else if (n > header_.NextPageNumber) {
    // A number beyond the next page names no page.
    Raise(TARN_INDEXCORRUPT);
  } else {
    found = cache.Find(n);
    if (found != nullptr) {
      ++statistics_.CacheHits;
      if (reuse) {
        // A page taken for reuse must be flagged free; its old entries are then dropped.
        if (!found->IsFree()) Raise(TARN_INDEXCORRUPT);
        found->SetNumberOfKeyEntries(0);
      }
    } else {
      // A true answer from the read lock means changes made elsewhere were found: the method
      // returns false with page null, and nothing is cached.
      if (cursor != nullptr && (link_ == nullptr || !link_->StrictChangeDetection())) {
        if (cursor->ReadLockForCache()) return false;
      }
      // The buffer is zero-filled, so a short read, when allowed, leaves zeros in the rest.
      readBuffer_.assign(kPageSize, 0);
      const bool allowShort = link_ != nullptr && link_->ShortReadsAllowed();
      {
        // The seek and the read share one lock section, so the position cannot move between them.
        TFileHandlerLock section(*this);
        Seek(0, static_cast<std::int64_t>(PagePosition(static_cast<std::uint32_t>(n))));
        Read(readBuffer_.data(), static_cast<std::int64_t>(kPageSize), allowShort);
      }
      ++statistics_.CacheMisses;
      ++statistics_.Reads;
      scratch_.SetSettings(settings);
      scratch_.Read(std::span<const std::uint8_t, kPageSize>(readBuffer_.data(), kPageSize), reuse);
      // A free page read from disk must store no entries.
      if (reuse && scratch_.StoredEntryCount() != 0) Raise(TARN_INDEXCORRUPT);
      found = ObtainBuffer(slot, n, settings);
      // The decoded image moves into the cache buffer only after decoding succeeded.
      found->Swap(scratch_);
      found->SetDirty(false);
    }
  }
  // This catches a buffer that holds a page other than the one asked for.
  if (found->PageNumber() != n) Raise(TARN_INDEXCORRUPT);
  // The raised use count keeps the page from eviction until PutPage.
  found->IncUseCount();
  page = found;
  return true;
}

void TIndexFile::PutPage(TPage* page) noexcept {
  if (page != nullptr) page->DecUseCount();
}

bool TIndexFile::GetSlotRootPage(TCacheClient* cursor, std::size_t slot, TSlotPageField root, TPage*& page,
                                 bool& changed) {
  page = nullptr;
  changed = false;
  const std::int32_t n = SlotPageNumber(slot, root);
  // A root field of 0 means the index is empty: false, with changed left false.
  if (n == 0) return false;
  if (!IsLinkablePage(n)) Raise(TARN_INDEXCORRUPT);
  // GetPage's false means changes made elsewhere were found.
  if (!GetPage(cursor, slot, n, page)) {
    changed = true;
    return false;
  }
  return true;
}

bool TIndexFile::GetRootPage(TCacheClient* cursor, std::size_t slot, TPage*& page, bool& changed) {
  return GetSlotRootPage(cursor, slot, &TIndexDefinition::RootPageNumber, page, changed);
}

bool TIndexFile::GetDataRootPage(TCacheClient* cursor, std::size_t slot, TPage*& page, bool& changed) {
  return GetSlotRootPage(cursor, slot, &TIndexDefinition::DataRootPageNumber, page, changed);
}

bool TIndexFile::GetNextFreePage(TCacheClient* cursor, std::size_t slot, TPage*& page) {
  page = nullptr;
  const std::int32_t head = GetNextFreePageNumber(slot);
  TPage* taken = nullptr;
  if (head != 0) {
    // The head must be an existing page, and never the slot's root or data root.
    if (!IsLinkablePage(head) || head == header_.Slots[slot].RootPageNumber ||
        head == header_.Slots[slot].DataRootPageNumber) {
      Raise(TARN_INDEXCORRUPT);
    }
    if (!GetPage(cursor, slot, head, taken, true)) return false;
    // The free list is chained through the right page numbers.
    const std::int32_t next = taken->RightPageNumber();
    // A next equal to the head would make the list point at itself.
    if (next != 0 && (!IsLinkablePage(next) || next == head)) {
      // The use count is dropped before the raise, so the page is not left held.
      PutPage(taken);
      Raise(TARN_INDEXCORRUPT);
    }
    SetNextFreePageNumber(slot, next);
  } else {
    // With an empty list the next page number is asked for, and GetPage appends that page.
    if (!GetPage(cursor, slot, header_.NextPageNumber, taken, true)) return false;
  }
  const bool appended = head == 0;
  // The settings are set before Initialize, so the page is laid out with the slot's key size and
  // compression.
  taken->SetSettings(SlotSettings(slot));
  taken->Initialize();
  // An appended page must reach the file even if nothing is put on it.
  if (appended) taken->SetDirty(true);
  page = taken;
  return true;
}

void TIndexFile::SetNextFreePage(std::size_t slot, TPage* page) {
  const std::int32_t head = GetNextFreePageNumber(slot);
  // The page is emptied and pushed onto the front of the list: its right link points at the old
  // head, its left link is cleared, and it becomes the new head.
  page->SetNumberOfKeyEntries(0);
  page->SetLeftPageNumber(0);
  page->SetRightPageNumber(head);
  page->SetFree(true);
  // The compressed size is recomputed for the now empty page.
  page->CalculateCompressedSize();
  SetNextFreePageNumber(slot, page->PageNumber());
}

bool TIndexFile::FlushPageBuffers() {
  if (header_.IndexCount > 32) return false;
  std::vector<TPage*> dirty;
  for (const auto& cache : caches_) {
    if (!cache) continue;
    // Only dirty pages not in use are taken; pages still held stay in memory.
    const std::vector<TPage*> pages = cache->DirtyUnused();
    dirty.insert(dirty.end(), pages.begin(), pages.end());
  }
  // All slots' pages are sorted together by page number, so consecutive numbers from different
  // slots can go out in one run.
  std::sort(dirty.begin(), dirty.end(), [](const TPage* a, const TPage* b) { return a->PageNumber() < b->PageNumber(); });
  return WriteBufferRuns<TPage>(
      *this, dirty,
      {.Size = kPageSize,
       .Area =
           [this](std::int64_t bytes) {
             // One write buffer is grown to the run's size and reused across runs.
             writeBuffer_.resize(static_cast<std::size_t>(bytes));
             return writeBuffer_.data();
           },
       .Encode = [](TPage& page, std::uint8_t* at) { page.Write(std::span<std::uint8_t, kPageSize>(at, kPageSize)); },
       .Position = [](std::int32_t n) { return static_cast<std::int64_t>(PagePosition(static_cast<std::uint32_t>(n))); },
       .RunWritten =
           [this] {
             // Each run counts as one write and marks the table changed.
             ++statistics_.Writes;
             MarkTableChanged();
           }});
}

void TIndexFile::BeginUndo() noexcept {
  // The header is copied now so that RollbackUndo can restore it.
  undoHeader_ = header_;
  undoing_ = true;
  // Only caches that already exist begin here; a cache made later during the change begins its
  // undo in SlotCache.
  for (auto& cache : caches_)
    if (cache) cache->BeginUndo();
}

void TIndexFile::EndUndo() noexcept {
  undoing_ = false;
  for (auto& cache : caches_)
    if (cache) cache->EndUndo();
}

bool TIndexFile::RollbackUndo() noexcept {
  if (!undoing_) return true;
  undoing_ = false;
  // The header is restored even when a cache cannot be.
  header_ = undoHeader_;
  bool restored = true;
  for (auto& cache : caches_)
    if (cache) restored = cache->RollbackUndo() && restored;
  return restored;
}

void TIndexFile::FreePageBuffers() {
  for (auto& cache : caches_)
    if (cache) cache->FreeAll();
  // The new generation makes TPageRef handles taken before skip PutPage on the dropped pages.
  ++generation_;
}

void TIndexFile::AdjustPageBuffers() {
  for (auto& cache : caches_)
    if (cache) cache->Shrink(kPageCacheInitialCapacity, flush_, MayWriteToMakeRoom());
}

std::unique_ptr<TPage> TIndexFile::GetNewPageInstance() {
  std::unique_ptr<TPage> page = pageStack_.Take();
  // Reset(0) gives the page number 0.
  page->Reset(0);
  return page;
}

void TIndexFile::ReturnPageInstance(std::unique_ptr<TPage>& page) { pageStack_.Return(page); }

}  // namespace tarn

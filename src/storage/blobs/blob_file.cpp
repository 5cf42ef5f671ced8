// The BLOB file handler: header, block cache, free-block list and chain
// freeing.
#include "storage/blobs/blob_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "storage/files/cache_io.h"
#include "storage/files/header_io.h"
#include "storage/formats/check_header.h"
#include "storage/formats/data_header.h"
#include "storage/formats/record_layout.h"
#include "storage/formats/scrambling.h"
#include "storage/formats/update_stamp.h"

namespace tarn {

namespace {

// Cache budget per table and bytes per read-ahead.
constexpr std::size_t kCacheBytes = 32768;
constexpr std::size_t kMaxCacheBuffers = 8192;
constexpr std::size_t kReadAheadBytes = 16384;

// The BLOB header for the shared header code, scrambled as a whole when the table is.
struct TBlobHeaderCodec {
  using THeader = TBlobHeader;
  static constexpr std::size_t Size = kBlobHeaderSize;
  bool Encrypted = false;
  THeader Decode(std::span<const std::uint8_t, Size> image) const { return ReadBlobHeader(image, Encrypted); }
  std::array<std::uint8_t, Size> Encode(const THeader& header) const { return BlobHeaderBytes(header, Encrypted); }
  void AdvanceStamp(THeader& header) const { AdvanceUpdateStamp(header); }
  void PrepareWrite(THeader& header) const { PrepareBlobHeaderWrite(header); }
  // Scrambling goes byte by byte from the image's start, so the first four
  // bytes descramble alone.
  std::int32_t DecodeStamp(std::array<std::uint8_t, 4> stored) const {
    static_assert(Size % 0x10000 != 0, "a scrambled image of this size would stay plain");
    if (Encrypted) DecryptBuffer(stored.data(), stored.size(), kRecordSeeds);
    return LoadInt32(stored.data());
  }
};

}  // namespace

TBlobFile::TBlobFile()
    : cache_(kBlockPoolSize, kBlockCacheGrowStep, TARN_MEMOCORRUPT,
             [this] { return std::make_unique<TBlock>(*this); }) {
  SetCacheParameters();
}

TBlobFile::~TBlobFile() {
  cache_.FreeAll();
  TFileHandler::CloseFile();
}

// SetErrorContext receives the arguments before they are moved into the members; moving first
// would hand it empty strings.
void TBlobFile::SetContextNames(std::string tableName, std::string databaseName) {
  SetErrorContext(tableName, databaseName);
  tableName_ = std::move(tableName);
  databaseName_ = std::move(databaseName);
  // The cache's table name comes from Context(), so with an empty table name it is the file name.
  cache_.SetTableName(std::string(Context().TableName));
}

TTableContext TBlobFile::Context() const noexcept {
  return TTableContext{databaseName_, tableName_.empty() ? std::string_view(FileName()) : tableName_};
}

void TBlobFile::RaiseBlobError(TarnErrorCode code) const { RaiseTableError(code, Context()); }

void TBlobFile::SetBlockSize(std::int32_t blockSize) {
  // Zero selects the default block size; any other value must lie within the minimum and maximum
  // or the header counts as corrupt.
  const std::int32_t size = blockSize == 0 ? kDefaultBlobBlockSize : blockSize;
  if (size < kMinBlobBlockSize || size > kMaxBlobBlockSize) RaiseBlobError(TARN_HEADERCORRUPT);
  // Only a real change of size empties the cache. generation_ advances at each wholesale emptying
  // of the cache in this file.
  if (size != blockSize_) {
    // Cached blocks have the old size.
    cache_.FreeAll();
    ++generation_;
  }
  blockSize_ = size;
  SetCacheParameters();
}

void TBlobFile::SetCacheParameters() noexcept {
  const std::size_t size = static_cast<std::size_t>(blockSize_);
  // Buffers that fit the byte budget, at least one: 1024-byte blocks give 32768 / 1024 = 32
  // buffers. The quotient exceeds 8192 only for blocks under 4 bytes.
  nominalCapacity_ = std::max<std::size_t>(std::min(kCacheBytes / size, kMaxCacheBuffers), 1);
  // Capacity never drops below the buffers already cached; AdjustBlockBuffers later shrinks back
  // to nominalCapacity_.
  cache_.SetCapacity(std::max(nominalCapacity_, cache_.Count()));
  // Blocks per read-ahead, at least one: 1024-byte blocks give 16, and blocks over 16384 bytes
  // give 1.
  readAheadLimit_ = std::max<std::int32_t>(static_cast<std::int32_t>(kReadAheadBytes / size), 1);
  cache_.SetTableName(std::string(Context().TableName));
}

// Called on open, close, create and header clearing. It drops cached blocks, the
// taken-from-free-list marks and the in-flight read range.
void TBlobFile::ResetState() noexcept {
  cache_.FreeAll();
  ++generation_;
  takenFromFreeList_.clear();
  readFirst_ = readCount_ = 0;
}

// Once the base open succeeds, any failure while loading the header closes the file again before
// rethrowing. Statistics are zeroed only after a good header.
void TBlobFile::OpenFile() {
  TFileHandler::OpenFile();
  try {
    ResetState();
    ReadHeader();
    SetCacheParameters();
    cache_.Statistics() = {};
  } catch (...) {
    CloseFile();
    throw;
  }
}

void TBlobFile::CloseFile() {
  ResetState();
  TFileHandler::CloseFile();
}

// Builds a fresh header in memory after the base create and sizes the cache from the current block
// size.
void TBlobFile::CreateFile() {
  TFileHandler::CreateFile();
  ResetState();
  header_ = CreateBlobHeader();
  SetCacheParameters();
  cache_.Statistics() = {};
}

void TBlobFile::ReadHeader() {
  // THeaderIO is given a codec whose Encrypted flag is copied from encrypted_.
  header_ = THeaderIO<TBlobHeaderCodec>(*this, link_, {encrypted_}).Read();
  // The free list may have been rebuilt elsewhere.
  takenFromFreeList_.clear();
}

bool TBlobFile::WriteHeader(bool force) {
  return THeaderIO<TBlobHeaderCodec>(*this, link_, {encrypted_}).Write(header_, force);
}

void TBlobFile::UpdateHeaderStamp() { THeaderIO<TBlobHeaderCodec>(*this, link_, {encrypted_}).UpdateStamp(header_); }

// The cache is emptied first. The file then has zero bytes written at the end of the header area
// under the file lock, is flushed when the link requires forced flushes, and finally has its
// in-memory counters cleared.
void TBlobFile::ClearHeader() {
  ResetState();
  {
    TFileHandlerLock lock(*this);
    Seek(0, static_cast<std::int64_t>(kBlobHeaderSize));
    Write(nullptr, 0);
  }
  if (link_ != nullptr && link_->ForceBufferFlush()) Flush();
  ClearBlobHeaderCounters(header_);
}

void TBlobFile::CheckHeader() const { CheckBlobHeader(header_, Context()); }

void TBlobFile::CheckHeaderVersion() const { CheckBlobHeaderVersion(header_, Context()); }

// Sets HeaderChanged so that the change to the free-list head is visible to the header write.
void TBlobFile::SetNextFreeBlockNumber(std::int32_t n) noexcept {
  header_.NextFreeBlockNumber = n;
  header_.HeaderChanged = 1;
}

// The first lambda reads only the stored stamp; the second rereads the whole header when that
// stamp shows a change.
bool TBlobFile::CheckForChanges() {
  return StoredStampShowsChange(
      header_, [this] { return THeaderIO<TBlobHeaderCodec>(*this, link_, {encrypted_}).ReadStoredStamp(); },
      [this] { ReadHeader(); });
}

// Gets a cache buffer for block n. To make room it may flush dirty buffers through
// FlushBlockBuffers when MayWriteToMakeRoom allows writing.
TBlock* TBlobFile::NewCacheBuffer(std::int32_t n) {
  return cache_.Acquire(n, [this] { return FlushBlockBuffers(); }, MayWriteToMakeRoom());
}

// Has three paths: append a new block at NextBlockNumber, take a cached block, or read from the
// file with optional read-ahead. A returned block has its use count raised and must go back
// through PutBlock. False means the cursor's read lock stopped the read, and then no block is
// given.
bool TBlobFile::GetBlock(TCacheClient* cursor, std::int32_t n, TBlock*& block, std::int32_t readAheadCount,
                         bool readAhead) {
  block = nullptr;
  // Valid numbers run from 1 to NextBlockNumber inclusive; the upper bound means "append".
  if (n <= 0 || n > header_.NextBlockNumber) RaiseBlobError(TARN_MEMOCORRUPT);

  if (n == header_.NextBlockNumber) {
    // Size the file would reach, header plus n blocks: with 1024-byte blocks and n = 10 that is
    // header size + 10240 bytes.
    const std::uint64_t end = kBlobHeaderSize + static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(blockSize_);
    if (n > kMaxBlobBlocks || end > kMaxBlobFileSize) RaiseBlobError(TARN_TABLEFULL);
    TBlock* buffer = NewCacheBuffer(n);
    // An appended block needs no read, so it counts as a hit.
    ++cache_.Statistics().Hits;
    header_.NextBlockNumber = n + 1;
    header_.HeaderChanged = 1;
    // The new block must reach the file even when it stays empty, or the
    // file would end before the blocks its header counts.
    buffer->SetDirty(true);
    buffer->IncUseCount();
    block = buffer;
    return true;
  }

  if (TBlock* cached = cache_.Find(n)) {
    cached->IncUseCount();
    block = cached;
    return true;
  }

  // Before touching the file, the cursor is asked to read-lock unless strict change detection is
  // on. If ReadLockForCache returns true, GetBlock returns false.
  if (cursor != nullptr && (link_ == nullptr || !link_->StrictChangeDetection())) {
    if (cursor->ReadLockForCache()) return false;
  }
  std::int32_t count = 1;
  if (readAhead) {
    // Read-ahead never passes the last counted block: limit 16, request 40 and 5 blocks left give
    // 5. The floor is 1.
    count = std::min({readAheadLimit_, readAheadCount, header_.NextBlockNumber - n});
    count = std::max(count, 1);
  }
  ReadBlockBuffers(n, count);

  // After the merge block n must be cached; if it is not, the cache is treated as corrupt.
  TBlock* buffer = cache_.Use(n);
  if (buffer == nullptr) RaiseBlobError(TARN_MEMOCORRUPT);
  buffer->IncUseCount();
  block = buffer;
  return true;
}

void TBlobFile::ReadBlockBuffers(std::int32_t n, std::int32_t count) {
  ++cache_.Statistics().Misses;
  const std::size_t size = static_cast<std::size_t>(blockSize_);
  const std::int64_t bytes = static_cast<std::int64_t>(count) * static_cast<std::int64_t>(size);
  GrowFileBuffer(readBuffer_, readCapacity_, bytes);

  // readFirst_ and readCount_ mark the blocks being read, so a flush triggered by NewCacheBuffer
  // during the merge leaves them alone. TClearRange resets both on every exit, including
  // exceptions.
  readFirst_ = n;
  readCount_ = count;
  struct TClearRange {
    TBlobFile& file;
    ~TClearRange() { file.readFirst_ = file.readCount_ = 0; }
  } clearRange{*this};
  std::int64_t got = 0;
  {
    TFileHandlerLock lock(*this);
    Seek(0, static_cast<std::int64_t>(BlockPosition(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(size))));
    got = Read(readBuffer_.get(), bytes, true);
  }
  ++cache_.Statistics().Reads;

  // Only whole blocks count: 3000 bytes read with 1024-byte blocks give 2 blocks, and the partial
  // tail is dropped.
  std::int32_t blocks = static_cast<std::int32_t>(std::max<std::int64_t>(got, 0) / static_cast<std::int64_t>(size));
  if (blocks == 0) {
    // The requested block is not in the file. Blocks appended here but not
    // yet written may lie past its end while the table is held exclusively
    // or under the transaction lock; otherwise the header counts blocks the
    // file does not have.
    if (link_ == nullptr || !link_->ShortReadsAllowed()) RaiseBlobError(TARN_MEMOCORRUPT);
    // The short tail of the single requested block is zero-filled, so the part past the file's end
    // reads as zeros.
    const std::size_t have = static_cast<std::size_t>(std::max<std::int64_t>(got, 0));
    std::memset(readBuffer_.get() + have, 0, size - have);
    blocks = 1;
  }

  // Blocks read ahead refresh clean unused copies; dirty or held ones keep
  // their contents.
  MergeReadBuffers(cache_, n, blocks, readBuffer_.get(), size,
                   [this](std::int32_t number) { return NewCacheBuffer(number); });
}

void TBlobFile::PutBlock(TBlock* block) noexcept {
  if (block != nullptr) block->DecUseCount();
}

// One bit per block in 64-bit words: block 130 is word 2, bit 2. Blocks past the vector's end read
// as not taken.
bool TBlobFile::TakenFromFreeList(std::int32_t n) const noexcept {
  const std::size_t word = static_cast<std::size_t>(n) / 64;
  return word < takenFromFreeList_.size() && (takenFromFreeList_[word] >> (static_cast<std::size_t>(n) % 64) & 1u) != 0;
}

// Clearing a mark never grows the vector; setting one grows it with zeroed words as needed.
void TBlobFile::MarkTakenFromFreeList(std::int32_t n, bool taken) {
  const std::size_t word = static_cast<std::size_t>(n) / 64;
  const std::uint64_t bit = std::uint64_t{1} << (static_cast<std::size_t>(n) % 64);
  if (!taken) {
    if (word < takenFromFreeList_.size()) takenFromFreeList_[word] &= ~bit;
    return;
  }
  if (word >= takenFromFreeList_.size()) takenFromFreeList_.resize(word + 1, 0);
  takenFromFreeList_[word] |= bit;
}

// Pops the free-list head, or appends a new block when the head is 0. The block comes back
// initialized, dirty and held by the caller.
bool TBlobFile::GetNextFreeBlock(TCacheClient* cursor, TBlock*& block) {
  block = nullptr;
  const std::int32_t head = header_.NextFreeBlockNumber;
  // A head beyond the blocks in use, or one handed out already since the
  // header was read (the list runs in a cycle), would give away a live block.
  if (head != 0 && (!CheckBlockNumber(head) || TakenFromFreeList(head))) RaiseBlobError(TARN_MEMOCORRUPT);
  const std::int32_t n = head != 0 ? head : header_.NextBlockNumber;
  TBlockRef ref(*this);
  // No read-ahead for a single block; a false from the read lock is passed on.
  if (!ref.Get(cursor, n, 1, false)) return false;
  if (head != 0) {
    const std::int32_t link = ref->GetNextBlockNumber();
    // The popped block must not be held elsewhere. Its link must be non-negative, not itself and,
    // when non-zero, a valid block number.
    if (ref->UseCount() > 1 || link < 0 || link == n || (link != 0 && !CheckBlockNumber(link))) {
      RaiseBlobError(TARN_MEMOCORRUPT);
    }
    SetNextFreeBlockNumber(link);
    // The mark lets a later pop detect a cycle back to this block before the header is reread.
    MarkTakenFromFreeList(n, true);
  }
  ref->Initialize();
  ref->SetDirty(true);
  // Detach passes the held use count to the caller, who must release it with PutBlock.
  block = ref.Detach();  // the caller holds it now
  return true;
}

// Pushes the block onto the free list by overwriting its next link. Its taken mark is cleared so
// it may be popped again.
void TBlobFile::SetNextFreeBlock(TBlock& block) {
  const std::int32_t n = block.Number();
  // Pushing the head again would make it link to itself.
  if (n == header_.NextFreeBlockNumber) RaiseBlobError(TARN_MEMOCORRUPT);
  block.SetNextBlockNumber(header_.NextFreeBlockNumber);
  SetNextFreeBlockNumber(n);
  MarkTakenFromFreeList(n, false);
}

// Frees the whole chain starting at firstBlock and sets firstBlock to 0 only on success. A
// firstBlock of 0 means there is nothing to free.
bool TBlobFile::FreeBlobBlocks(TCacheClient* cursor, std::int32_t& firstBlock, bool force,
                               std::int32_t /*recordNumber*/, std::int32_t signature) {
  if (firstBlock == 0) return true;
  if (!CheckBlockNumber(firstBlock)) RaiseBlobError(TARN_MEMOCORRUPT);
  TBlockRef first(*this);
  if (!first.Get(cursor, firstBlock, 1, false)) return false;
  if (first->UseCount() > 1) RaiseBlobError(TARN_MEMOCORRUPT);
  // Read ahead over the blocks the BLOB's length needs.
  const std::int64_t length = first->GetBlobLength();
  const std::int64_t capacity = GetBlockBufferSize();
  // Blocks the BLOB's length spans, rounded up: a length of 5000 with a capacity of 1000 gives 5,
  // and a non-positive length gives 1.
  const std::int64_t blocks = length > 0 ? (length + capacity - 1) / capacity : 1;
  const auto readAhead = static_cast<std::int32_t>(std::min<std::int64_t>(blocks, readAheadLimit_));
  if (!WalkAndFree(cursor, first.get(), force, signature, readAhead)) return false;
  firstBlock = 0;
  return true;
}

bool TBlobFile::FreeNextBlocks(TCacheClient* cursor, TBlock* block, bool force, std::int32_t /*recordNumber*/,
                               std::int32_t signature, std::int32_t readAheadCount) {
  if (block == nullptr) return true;
  if (block->UseCount() > 1) RaiseBlobError(TARN_MEMOCORRUPT);
  return WalkAndFree(cursor, block, force, signature, readAheadCount);
}

bool TBlobFile::WalkAndFree(TCacheClient* cursor, TBlock* start, bool force, std::int32_t signature,
                            std::int32_t readAheadCount) {
  // With force, blocks still carrying the signature the chain started with
  // (a BLOB rewritten under a new signature) are taken over; a block of any
  // other BLOB means the chain runs into a foreign one.
  const std::int32_t chainSignature = start->GetBlobSignature();
  const auto accept = [&](TBlock& block) {
    const std::int32_t found = block.GetBlobSignature();
    if (found == signature) return;
    if (!force || found != chainSignature) RaiseBlobError(TARN_MEMOCORRUPT);
    block.SetBlobSignature(signature);
  };
  accept(*start);

  // Each block number may appear once in the chain; a repeat means a cycle and raises a corruption
  // error.
  std::unordered_set<std::int32_t> visited{start->Number()};
  TBlock* current = start;
  TBlockRef held(*this);
  std::int32_t remaining = readAheadCount;
  for (;;) {
    // The next link is read before SetNextFreeBlock overwrites it with the free-list head.
    const std::int32_t next = current->GetNextBlockNumber();
    if (next == 0) break;
    if (!CheckBlockNumber(next) || !visited.insert(next).second) RaiseBlobError(TARN_MEMOCORRUPT);
    // Read-ahead shrinks by one per step with a floor of 1: 5 gives 4, 3, 2, 1, 1.
    remaining = std::max(remaining - 1, 1);
    TBlockRef successor(*this);
    if (!successor.Get(cursor, next, remaining, true)) return false;
    if (successor->UseCount() > 1) RaiseBlobError(TARN_MEMOCORRUPT);
    accept(*successor);
    SetNextFreeBlock(*current);
    // held keeps the successor's use count until the next step replaces it. The start block stays
    // held by the caller.
    held = std::move(successor);
    current = held.get();
  }
  SetNextFreeBlock(*current);
  return true;
}

// Writes dirty unused buffers outside the in-flight read range, in runs of blocks. Each run
// written counts as one write and marks the table changed.
bool TBlobFile::FlushBlockBuffers() {
  const std::size_t size = static_cast<std::size_t>(blockSize_);
  return WriteBufferRuns<TBlock>(
      *this, DirtyUnusedOutside(cache_, readFirst_, readCount_),
      {.Size = size,
       .Area = [this](std::int64_t bytes) { return GrowFileBuffer(writeBuffer_, writeCapacity_, bytes); },
       .Encode = [](TBlock& block, std::uint8_t* at) { block.Write(at); },
       .Position =
           [size](std::int32_t n) {
             return static_cast<std::int64_t>(
                 BlockPosition(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(size)));
           },
       .RunWritten =
           [this] {
             ++cache_.Statistics().Writes;
             MarkTableChanged();
           }});
}

// Snapshots the header. RollbackUndo restores it only when the cache reports an undo in progress.
void TBlobFile::BeginUndo() noexcept {
  undoHeader_ = header_;
  cache_.BeginUndo();
}

void TBlobFile::EndUndo() noexcept { cache_.EndUndo(); }

bool TBlobFile::RollbackUndo() noexcept {
  if (!cache_.Undoing()) return true;
  header_ = undoHeader_;
  return cache_.RollbackUndo();
}

void TBlobFile::FreeBlockBuffers() {
  cache_.FreeAll();
  ++generation_;
}

// Trims the cache back to the nominal capacity, flushing dirty buffers when writing is allowed.
void TBlobFile::AdjustBlockBuffers() {
  cache_.Shrink(nominalCapacity_, [this] { return FlushBlockBuffers(); }, MayWriteToMakeRoom());
}

bool TBlobFile::ReadLock(std::uint16_t& token) { return lockMap_.LockRead(*this, token); }

bool TBlobFile::ReadUnlock(std::uint16_t token) { return lockMap_.UnlockRead(*this, token); }

bool TBlobFile::WriteLock() { return lockMap_.LockWrite(*this); }

bool TBlobFile::WriteUnLock() { return lockMap_.UnlockWrite(*this); }

// Takes a pooled block instance and resets it to block 0; it is handed back through
// ReturnBlockInstance.
std::unique_ptr<TBlock> TBlobFile::GetNewBlockInstance() {
  std::unique_ptr<TBlock> block = cache_.TakeInstance();
  block->Reset(0);
  return block;
}

void TBlobFile::ReturnBlockInstance(std::unique_ptr<TBlock>& block) { cache_.ReturnInstance(block); }

}  // namespace tarn

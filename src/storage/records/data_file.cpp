// The data file handler: header, definitions, record cache and free list.
#include "storage/records/data_file.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/code_page.h"
#include "storage/files/cache_io.h"
#include "storage/files/header_io.h"
#include "storage/formats/check_header.h"
#include "storage/formats/object_names.h"
#include "storage/formats/record_layout.h"
#include "storage/formats/scrambling.h"
#include "storage/formats/update_stamp.h"

namespace tarn {

namespace {

// Cache budget per table and bytes per read-ahead.
constexpr std::size_t kCacheBytes = 16384;
// Caps the buffer count when records are tiny or the record size is zero.
constexpr std::size_t kMaxCacheBuffers = 8192;
constexpr std::size_t kReadAheadBytes = 8192;

// Local date and time as days since 1899-12-30 (fraction = time of day).
double NowAsDays() {
  // The wall clock is converted to the local date and time, then counted in days from 1899-12-30;
  // sub-second precision comes from tv_nsec.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  const std::time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &local);
  // Days from 1970-01-01 of the local civil date.
  const int y = local.tm_year + 1900 - (local.tm_mon < 2 ? 1 : 0);
  const int m = local.tm_mon + 1;
  // Years are grouped into 400-year eras of 146,097 days each; for 1970-01-01, y is 1969 (January
  // counts with the previous year), era 4 and yoe 369.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Day of a year that starts in March: 1970-01-01 has m 1, so (153 x 10 + 2) / 5 = 306, and doe =
  // 134,685 + 92 - 3 + 306 = 135,080.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + local.tm_mday - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 4 x 146,097 + 135,080 - 719,468 = 0, so 1970-01-01 is day zero before the 25,569 offset.
  const long days1970 = static_cast<long>(era) * 146097 + doe - 719468;
  const double timeOfDay =
      (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ts.tv_nsec / 1e9) / 86400.0;
  return static_cast<double>(days1970 + 25569) + timeOfDay;  // 1970-01-01 is day 25,569
}

// The data header for the shared header code; it is never scrambled as a whole.
struct TDataHeaderCodec {
  using THeader = TDataHeader;
  static constexpr std::size_t Size = kDataHeaderSize;
  THeader Decode(std::span<const std::uint8_t, Size> image) const { return ReadDataHeader(image); }
  std::array<std::uint8_t, Size> Encode(const THeader& header) const { return DataHeaderBytes(header); }
  void AdvanceStamp(THeader& header) const { AdvanceUpdateStamp(header); }
  void PrepareWrite(THeader& header) const { PrepareDataHeaderWrite(header, NowAsDays()); }
  std::int32_t DecodeStamp(std::array<std::uint8_t, 4> stored) const { return LoadInt32(stored.data()); }
};

}  // namespace

// The cache creates each record buffer bound to this file, so records reach the header and
// definitions through it.
TDataFile::TDataFile()
    : cache_(kRecordPoolSize, kRecordCacheGrowStep, TARN_FILECORRUPT,
             [this] { return std::make_unique<TRecord>(*this); }) {}

TDataFile::~TDataFile() {
  cache_.FreeAll();
  TFileHandler::CloseFile();
}

void TDataFile::SetContextNames(std::string tableName, std::string databaseName) {
  SetErrorContext(tableName, databaseName);
  tableName_ = std::move(tableName);
  databaseName_ = std::move(databaseName);
}

TTableContext TDataFile::Context() const noexcept {
  // Without a table name, errors carry the file name.
  return TTableContext{databaseName_, tableName_.empty() ? std::string_view(FileName()) : tableName_};
}

void TDataFile::SetCacheParameters() noexcept {
  const std::size_t size = header_.RecordSize;
  // Capacity is the cache budget divided by the record size: 100-byte records give 163 buffers and
  // 81 records per read-ahead; 20,000-byte records give 0, raised to 1.
  nominalCapacity_ = size == 0 ? kMaxCacheBuffers : std::min(kCacheBytes / size, kMaxCacheBuffers);
  // At least one buffer, so a lookup always finds room.
  nominalCapacity_ = std::max<std::size_t>(nominalCapacity_, 1);
  cache_.SetCapacity(nominalCapacity_);
  readAheadLimit_ = size == 0 ? 1 : std::max<std::int32_t>(static_cast<std::int32_t>(kReadAheadBytes / size), 1);
  cache_.SetTableName(std::string(Context().TableName));
}

void TDataFile::CreateDataFile(std::uint16_t languageID, std::uint16_t sortID, std::uint16_t userMajor,
                               std::uint16_t userMinor, bool encrypted, std::string_view password,
                               std::string_view description, std::int32_t blobBlockSize,
                               std::span<const TFieldDefinition> fields) {
  TDataHeaderParams params;
  params.LanguageID = languageID;
  params.SortID = sortID;
  params.UserMajorVersion = userMajor;
  params.UserMinorVersion = userMinor;
  params.Encrypted = encrypted;
  params.Password = password;
  params.Description = description;
  params.BlobBlockSize = blobBlockSize;
  // Limits are checked before the file exists; creating closes any file
  // this handler had open, definitions and cache included.
  const TDataHeader header = CreateDataHeader(params, fields, Context());
  // The header is built and checked before the file is created, so a refused definition leaves no
  // file behind.
  TFileHandler::CreateFile();
  header_ = header;
  fields_.assign(fields.begin(), fields.end());
  // The stored copies have Computed and Working reset; the caller's definitions are left as given.
  for (TFieldDefinition& def : fields_) {
    def.Computed = 0;
    def.Working = {};
  }
  // Marked changed so the next WriteFields writes the definitions after the header.
  fieldsChanged_ = true;
  cache_.FreeAll();
  SetCacheParameters();
  cache_.Statistics() = {};
}

void TDataFile::OpenFile() {
  // Order matters: the header gives the field count, which CheckFieldCount bounds before
  // ReadFields sizes its read from it; any failure closes the file again so nothing stays half
  // open.
  TFileHandler::OpenFile();
  try {
    ReadHeader();
    SetCacheParameters();
    CheckFieldCount(header_, Context());
    ReadFields();
    cache_.Statistics() = {};
  } catch (...) {
    CloseFile();
    throw;
  }
}

void TDataFile::CloseFile() {
  fields_.clear();
  fieldsChanged_ = false;
  cache_.FreeAll();
  TFileHandler::CloseFile();
}

// Each header operation builds a THeaderIO over this file and the link, with the codec above doing
// the byte conversion.
void TDataFile::ReadHeader() { header_ = THeaderIO<TDataHeaderCodec>(*this, link_, {}).Read(); }

bool TDataFile::WriteHeader(bool force) { return THeaderIO<TDataHeaderCodec>(*this, link_, {}).Write(header_, force); }

void TDataFile::UpdateHeaderStamp() { THeaderIO<TDataHeaderCodec>(*this, link_, {}).UpdateStamp(header_); }

void TDataFile::ClearHeader() {
  // Nothing cached can outlive the records it came from.
  cache_.FreeAll();
  {
    // The zero-byte write at the end of the header and definitions is done under the file lock; a
    // flush follows only when the link asks for forced flushes.
    TFileHandlerLock lock(*this);
    Seek(0, static_cast<std::int64_t>(DataFixedPartSize(fields_.size())));
    Write(nullptr, 0);
  }
  if (link_ != nullptr && link_->ForceBufferFlush()) Flush();
  // The in-memory counters are cleared after the file itself.
  ClearDataHeaderCounters(header_);
}

void TDataFile::UpdateHeader(std::string_view password, std::string_view description, std::int32_t lastRecordID,
                             std::uint16_t userMajor, std::uint16_t userMinor) {
  UpdateDataHeader(header_, password, description, lastRecordID, userMajor, userMinor);
}

void TDataFile::ReadFields() {
  // The area is FieldCount definitions long, read straight after the header; with no fields
  // nothing is read and the definitions come out empty.
  const std::size_t areaSize = static_cast<std::size_t>(header_.FieldCount) * kFieldDefinitionSize;
  std::vector<std::uint8_t> area(areaSize);
  if (areaSize > 0) {
    TFileHandlerLock lock(*this);
    Seek(0, kDataHeaderSize);
    Read(area.data(), static_cast<std::int64_t>(areaSize));
  }
  fields_ = ReadFieldDefinitions(area, header_.Encrypted != 0);
  fieldsChanged_ = false;
}

bool TDataFile::WriteFields() {
  // Answers false without touching the file unless the definitions were marked changed; a write
  // also marks the table changed.
  if (!fieldsChanged_) return false;
  const auto area = WriteFieldDefinitions(fields_, header_.Encrypted != 0);
  if (!area.empty()) {
    TFileHandlerLock lock(*this);
    Seek(0, kDataHeaderSize);
    Write(area.data(), static_cast<std::int64_t>(area.size()));
  }
  fieldsChanged_ = false;
  MarkTableChanged();
  return true;
}

void TDataFile::CheckHeader() {
  // A negative size from GetSize is passed on as 0; the cache parameters are recomputed only once
  // the check has passed.
  CheckDataHeader(header_, fields_, static_cast<std::uint64_t>(std::max<std::int64_t>(GetSize(), 0)), Context());
  SetCacheParameters();
}

void TDataFile::CheckHeaderVersion() const { CheckDataHeaderVersion(header_, Context()); }

bool TDataFile::GetFieldDefinitionByPos(std::size_t pos, TFieldDefinition& def) const {
  // Positions are 1-based; out of range answers false and leaves def untouched.
  if (pos < 1 || pos > fields_.size()) return false;
  def = fields_[pos - 1];
  return true;
}

bool TDataFile::GetFieldDefinitionByNumber(std::uint16_t number, TFieldDefinition& def) const {
  for (const TFieldDefinition& field : fields_) {
    if (field.FieldNumber == number) {
      def = field;
      return true;
    }
  }
  return false;
}

bool TDataFile::GetFieldDefinitionByName(std::string_view name, TFieldDefinition& def) const {
  const std::uint16_t number = GetFieldNumber(name);
  return number != 0 && GetFieldDefinitionByNumber(number, def);
}

// Names are compared trimmed and with AnsiSameText; 0 means no match, which
// GetFieldDefinitionByName treats as not found.
std::uint16_t TDataFile::GetFieldNumber(std::string_view name) const {
  for (const TFieldDefinition& field : fields_) {
    if (AnsiSameText(TrimName(field.Name.View()), TrimName(name))) return field.FieldNumber;
  }
  return 0;
}

// Only names, descriptions and validity texts are copied; type, size and offset stay, so the
// record layout does not change.
void TDataFile::UpdateFieldDefinitionByPos(std::size_t pos, const TFieldDefinition& def) {
  if (pos < 1 || pos > fields_.size()) return;
  TFieldDefinition& target = fields_[pos - 1];
  target.FieldNumber = def.FieldNumber;
  target.Name = def.Name;
  target.SubType = def.SubType;
  target.Description = def.Description;
  target.Required = def.Required;
  target.MinValue = def.MinValue;
  target.MaxValue = def.MaxValue;
  target.DefaultValue = def.DefaultValue;
  fieldsChanged_ = true;
}

std::int32_t TDataFile::GetPhysicalRecordsUsed() const noexcept {
  // NextRecordNumber is the number the next append gets, so 11 means 10 records; 0 is read as an
  // empty file.
  return header_.NextRecordNumber > 0 ? header_.NextRecordNumber - 1 : 0;
}

std::uint64_t TDataFile::GetFileSize() const noexcept {
  return DataFixedPartSize(header_.FieldCount) +
         static_cast<std::uint64_t>(GetPhysicalRecordsUsed()) * header_.RecordSize;
}

TRecord* TDataFile::NewCacheBuffer(std::int32_t n) {
  // Acquiring may first flush dirty buffers to make room, when the link allows writes for that.
  return cache_.Acquire(n, [this] { return FlushRecordBuffers(); }, MayWriteToMakeRoom());
}

// Three paths: appending at NextRecordNumber makes a fresh buffer; a cached record is handed out;
// otherwise a block is read from disk into the cache. Each handed-out record has its use count
// raised until PutRecord.
bool TDataFile::GetRecord(TCacheClient* cursor, std::int32_t recordNumber, TRecord*& record, const TRecordRead& read) {
  const std::int32_t direction = read.Direction;
  record = nullptr;
  if (recordNumber <= 0) Raise(TARN_FILECORRUPT);
  const std::int32_t n = recordNumber;

  if (n == header_.NextRecordNumber) {
    const std::uint64_t end = DataFixedPartSize(header_.FieldCount) +
                              static_cast<std::uint64_t>(n) * header_.RecordSize;
    // An append is refused once the record count or the file end would pass the limits, e.g.
    // record 200,000,001.
    if (n > kMaxRecordCount || end > kMaxDataFileSize) Raise(TARN_TABLEFULL);
    TRecord* buffer = NewCacheBuffer(n);
    StoreInt32(buffer->GetRecordBufferPtr() + kRecordNumberOffset, n);
    // An append counts as a hit, and the header is marked changed because NextRecordNumber moved.
    ++cache_.Statistics().Hits;
    header_.NextRecordNumber = n + 1;
    header_.HeaderChanged = 1;
    buffer->IncUseCount();
    record = buffer;
    return true;
  }

  if (TRecord* cached = cache_.Find(n)) {
    cached->IncUseCount();
    record = cached;
    return true;
  }

  // The read lock is taken only with a cursor and only when the link does not ask for strict
  // change detection; a true answer from ReadLockForCache means changes were made elsewhere.
  if (cursor != nullptr && (link_ == nullptr || !link_->StrictChangeDetection())) {
    if (cursor->ReadLockForCache()) return false;
  }
  std::int32_t count = 1;
  if (read.ReadAhead) {
    if (read.UseCursorCount && cursor != nullptr) {
      count = std::min(cursor->ReadAheadCount(), readAheadLimit_);
    } else {
      count = readAheadLimit_;
    }
    // Read-ahead stops at the file end: forward from 95 with NextRecordNumber 101 and a limit of
    // 81 gives 6 records; backward from 3 gives at most 3.
    const std::int32_t available = direction == kReadForward ? header_.NextRecordNumber - n : n;
    count = std::max(1, std::min(count, available));
  }
  ReadRecordBuffers(n, count, direction);

  // The block covered n, so the cache must now hold it; a short read leaving n out is reported as
  // corruption.
  TRecord* buffer = cache_.Use(n);
  if (buffer == nullptr) Raise(TARN_FILECORRUPT);
  buffer->IncUseCount();
  record = buffer;
  return true;
}

bool TDataFile::ReadScanRecords(TCacheClient* cursor, std::int32_t first, std::int32_t count, std::uint8_t* out) {
  const std::size_t size = header_.RecordSize;
  // The range must lie in the used records: with 10 used and count 4, first may be at most 7.
  if (size == 0 || first < 1 || count < 0 || first > GetPhysicalRecordsUsed() - count + 1) Raise(TARN_FILECORRUPT);
  if (count == 0) return true;
  if (cursor != nullptr && (link_ == nullptr || !link_->StrictChangeDetection())) {
    if (cursor->ReadLockForCache()) return false;
  }
  ++cache_.Statistics().Misses;
  const bool allowShort = link_ != nullptr && link_->ShortReadsAllowed();
  // The byte count is formed in 64 bits so count x size cannot overflow.
  const std::int64_t bytes = static_cast<std::int64_t>(count) * static_cast<std::int64_t>(size);
  std::int64_t got = 0;
  {
    TFileHandlerLock lock(*this);
    Seek(0, static_cast<std::int64_t>(RecordPosition(static_cast<std::uint32_t>(first), fields_.size(), size)));
    got = Read(out, bytes, allowShort);
  }
  ++cache_.Statistics().Reads;
  // Only whole records read count; a partial trailing record is left to the cache check below.
  const std::int32_t onDisk =
      static_cast<std::int32_t>(std::max<std::int64_t>(got, 0) / static_cast<std::int64_t>(size));
  // The disk images as TRecord::Read makes them...
  for (std::int32_t i = 0; i < onDisk; ++i) {
    std::uint8_t* record = out + static_cast<std::size_t>(i) * size;
    if (header_.Encrypted != 0) DecryptBuffer(record, size, kRecordSeeds);
    // Live records get their record number written into the image; deleted ones keep their stored
    // bytes.
    if (record[kRecordDeletedOffset] == kRecordLive) StoreInt32(record + kRecordNumberOffset, first + i);
  }
  // ...then the cached records over them; past the disk's end every record
  // must be cached (appended by a change not yet written).
  std::int32_t covered = onDisk;
  // Cached records overwrite their disk images; those past the disk's end are counted, and all
  // count records must be covered.
  cache_.ForEachBetween(first, first + count - 1, [&](const TRecord& cached) {
    const std::int32_t i = cached.Number() - first;
    std::memcpy(out + static_cast<std::size_t>(i) * size, cached.GetRecordBufferPtr(), size);
    if (i >= onDisk) ++covered;
  });
  if (covered != count) Raise(TARN_FILECORRUPT);
  return true;
}

void TDataFile::ReadRecordBuffers(std::int32_t n, std::int32_t count, std::int32_t direction) {
  ++cache_.Statistics().Misses;
  const std::size_t size = header_.RecordSize;
  if (size == 0) Raise(TARN_FILECORRUPT);
  // Backward reads end at n: n 50 with count 20 reads 31..50; n 5 reads 1..5.
  const std::int32_t first = direction == kReadForward ? n : std::max(1, n - count + 1);
  count = direction == kReadForward ? count : n - first + 1;
  const std::int64_t bytes = static_cast<std::int64_t>(count) * static_cast<std::int64_t>(size);
  GrowFileBuffer(readBuffer_, readCapacity_, bytes);

  const bool allowShort = link_ != nullptr && link_->ShortReadsAllowed();
  std::int64_t got = 0;
  // While the block is read, readFirst_ and readCount_ keep its records out of flushes;
  // TClearBlock resets them even when the read throws.
  readFirst_ = first;
  readCount_ = count;
  struct TClearBlock {
    TDataFile& file;
    ~TClearBlock() { file.readFirst_ = file.readCount_ = 0; }
  } clearBlock{*this};
  {
    TFileHandlerLock lock(*this);
    Seek(0, static_cast<std::int64_t>(RecordPosition(static_cast<std::uint32_t>(first), fields_.size(), size)));
    got = Read(readBuffer_.get(), bytes, allowShort);
  }
  ++cache_.Statistics().Reads;

  const std::int32_t records = static_cast<std::int32_t>(std::max<std::int64_t>(got, 0) / static_cast<std::int64_t>(size));
  // Only the records actually read are merged, getting buffers through NewCacheBuffer.
  MergeReadBuffers(cache_, first, records, readBuffer_.get(), size,
                   [this](std::int32_t number) { return NewCacheBuffer(number); });
}

void TDataFile::PutRecord(TRecord* record) noexcept {
  if (record != nullptr) record->DecUseCount();
}

std::int32_t TDataFile::GetNextFreeRecordNumber() const noexcept {
  // Deleted records are reused only with a primary index (or without a link); otherwise, or with
  // an empty free list, the record is appended.
  const bool primary = link_ == nullptr || link_->HasPrimaryIndex();
  if (!primary || header_.NextFreeRecordNumber == 0) return header_.NextRecordNumber;
  return header_.NextFreeRecordNumber;
}

void TDataFile::SetNextFreeRecordNumber(std::int32_t n) noexcept {
  header_.NextFreeRecordNumber = n;
  header_.HeaderChanged = 1;
}

bool TDataFile::GetNextFreeRecord(TCacheClient* cursor, TRecord*& record) {
  const std::int32_t n = GetNextFreeRecordNumber();
  const bool appended = n == header_.NextRecordNumber;
  if (!appended && (n < 1 || n > GetPhysicalRecordsUsed())) Raise(TARN_FILECORRUPT);
  if (!GetRecord(cursor, n, record)) return false;
  if (appended) {
    // The free list is emptied after any append.
    SetNextFreeRecordNumber(0);
    return true;
  }
  // The head of the free list must be a deleted record whose link stays
  // within the file; a live record here would be overwritten.
  const std::int32_t link = record->GetNextFreeRecord();
  // A link of 0 ends the list; a link to itself or past the used records would corrupt the list.
  if (!record->GetIsDeleted() || link < 0 || link > GetPhysicalRecordsUsed() || link == n) {
    PutRecord(record);
    record = nullptr;
    Raise(TARN_FILECORRUPT);
  }
  SetNextFreeRecordNumber(link);
  return true;
}

void TDataFile::SetNextFreeRecord(TRecord& record) {
  // The record becomes the new head of the free list, so the last record deleted is the first
  // reused.
  record.SetIsDeleted(true);
  record.SetNextFreeRecord(header_.NextFreeRecordNumber);
  SetNextFreeRecordNumber(record.Number());
}

bool TDataFile::FlushRecordBuffers() {
  const std::size_t size = header_.RecordSize;
  // Dirty buffers that are not in use and lie outside the block being read are written in runs of
  // adjacent records; each run counts one write and marks the table changed.
  return WriteBufferRuns<TRecord>(
      *this, DirtyUnusedOutside(cache_, readFirst_, readCount_),
      {.Size = size,
       .Area = [this](std::int64_t bytes) { return GrowFileBuffer(writeBuffer_, writeCapacity_, bytes); },
       .Encode = [](TRecord& record, std::uint8_t* at) { record.Write(at); },
       .Position =
           [this, size](std::int32_t n) {
             return static_cast<std::int64_t>(RecordPosition(static_cast<std::uint32_t>(n), fields_.size(), size));
           },
       .RunWritten =
           [this] {
             ++cache_.Statistics().Writes;
             MarkTableChanged();
           }});
}

void TDataFile::FreeRecordBuffers() { cache_.FreeAll(); }

void TDataFile::BeginUndo() noexcept {
  // The header is saved with the cache so a rollback restores counters such as NextRecordNumber
  // together with the records.
  undoHeader_ = header_;
  cache_.BeginUndo();
}

void TDataFile::EndUndo() noexcept { cache_.EndUndo(); }

bool TDataFile::RollbackUndo() noexcept {
  // With no change being recorded there is nothing to restore, which counts as success.
  if (!cache_.Undoing()) return true;
  header_ = undoHeader_;
  return cache_.RollbackUndo();
}

void TDataFile::AdjustRecordBuffers() {
  // Shrinks the cache back to the nominal capacity, flushing first only when writes to make room
  // are allowed.
  cache_.Shrink(nominalCapacity_, [this] { return FlushRecordBuffers(); }, MayWriteToMakeRoom());
}

bool TDataFile::CheckForChanges() {
  // The header is read again only when the stamp stored on disk differs from the one in memory.
  return StoredStampShowsChange(
      header_, [this] { return THeaderIO<TDataHeaderCodec>(*this, link_, {}).ReadStoredStamp(); },
      [this] { ReadHeader(); });
}

std::int32_t TDataFile::SortRecordBuffers(std::span<const TFieldDefinition> sortFields, std::int64_t maxRecords,
                                          const TSortCallbacks& callbacks, const TSortOptions& options) {
  return SortDataFile(*this, sortFields, maxRecords, callbacks, options);
}

std::unique_ptr<TRecord> TDataFile::GetNewRecordInstance() {
  std::unique_ptr<TRecord> record = cache_.TakeInstance();
  // Instances come from the cache's spare pool and are reset to record number 0 before use.
  record->Reset(0);
  return record;
}

void TDataFile::ReturnRecordInstance(std::unique_ptr<TRecord>& record) { cache_.ReturnInstance(record); }

}  // namespace tarn

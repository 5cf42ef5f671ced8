// Shared pieces of the maintenance operations: progress, the temporary
// directory and work table, the exchange of table files, and the transfer of
// record values between tables with their conversions.
#include "cursor/maintenance_support.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

#include "core/errors.h"
#include "expressions/value_conversion.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "storage/files/file_list.h"
#include "storage/files/temp_file.h"
#include "storage/formats/record_layout.h"
#include "storage/tables/flush_journal.h"

namespace tarn::maintenance {

// --- progress ---------------------------------------------------------------------------

void TProgressReporter::Report(std::int64_t done, std::int64_t total) {
  // Without a callback nothing happens. A total of zero or less reports 100. Otherwise
  // done*100/total is clamped to 0..100, so 37 done of 200 gives 18.
  if (callback_ == nullptr) return;
  const int percent = total <= 0 ? 100 : static_cast<int>(std::clamp<std::int64_t>(done * 100 / total, 0, 100));
  // A report goes out only once the percentage has grown by at least the step. With step 5 and 10
  // last reported, 14 is skipped and 15 is sent. Because reported_ starts at 0, the first report
  // needs at least step percent.
  if (percent - reported_ < step_) return;
  reported_ = percent;
  (*callback_)(percent);
}

void TProgressReporter::Finish() {
  // Sends 100 only when it was not already reported, so the callback sees 100 once whether Report
  // or Finish reached it.
  if (callback_ == nullptr || reported_ >= 100) return;
  reported_ = 100;
  (*callback_)(100);
}

std::string LogTimeText() {
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  // Writes the lowest digits of value right to left into exactly digits characters, zero-padded,
  // so month 3 with two digits gives "03".
  auto put = [&](char* at, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
      at[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  put(text, local.tm_year + 1900, 4);
  text[4] = '-';
  put(text + 5, local.tm_mon + 1, 2);
  text[7] = '-';
  put(text + 8, local.tm_mday, 2);
  text[10] = ' ';
  put(text + 11, local.tm_hour, 2);
  text[13] = ':';
  put(text + 14, local.tm_min, 2);
  text[16] = ':';
  put(text + 17, local.tm_sec, 2);
  // The buffer is never null-terminated, so the 19 characters of "YYYY-MM-DD HH:MM:SS" are taken
  // by explicit length.
  return std::string(text, 19);
}

void Check(std::int32_t result, const TDataDirectory& directory, const std::string& table) {
  // Engine results carry errors as negated codes, so -result is the error code. Zero and positive
  // results pass.
  if (result < 0) RaiseError(static_cast<TarnErrorCode>(-result), {.Database = directory.Name(), .Table = table});
}

// --- temporary directory and work table -----------------------------------------------------

TTemporaryDirectory::TTemporaryDirectory(TDataSession& session, bool inMemory) : session_(session) {
  // In memory, the directory is opened by the name "Memory" and the process identifier the
  // session's hook gives. On disk, the session's private directory path serves as both arguments.
  if (inMemory) {
    std::string processID;
    session.DoGetProcessID(processID);
    directory_ = &session.OpenDataDirectory("Memory", processID);
  } else {
    const std::string path = session.GetPrivateDirectory();
    directory_ = &session.OpenDataDirectory(path, path);
  }
}

// Closes exactly the directory the constructor opened. The work table's cursor uses it, so the
// directory must outlive that cursor.
TTemporaryDirectory::~TTemporaryDirectory() { session_.CloseDataDirectory(*directory_); }

// directory_ is declared before cursor_, so it is built first and destroyed after the cursor. This
// keeps the directory open for the cursor's whole life.
TWorkTable::TWorkTable(TDataSession& session, bool inMemory) : directory_(session, inMemory), inMemory_(inMemory) {
  name_ = directory_.Get().GetTempDataTableName(inMemory);
  // The temporary name arrives as a data file name ending in ".DAT". The cursor takes the bare
  // table name.
  if (name_.size() > 4) name_.resize(name_.size() - 4);  // without ".DAT"
  cursor_ = std::make_unique<TDataCursor>(directory_.Get());
  cursor_->SetTableName(name_);
  cursor_->SetExclusive(true);
  cursor_->SetInMemory(inMemory);
  // Marks the cursor as a work table, so its changes stay in the caches until the close and no
  // journal is written.
  cursor_->workTable_ = true;
}

TWorkTable::~TWorkTable() {
  // Removal comes first. The journal is deleted only on disk and only when Create was called.
  Remove();
  // The journal file its creation made stays in the private directory.
  if (!inMemory_ && created_) (void)CurrentFileSystem().Delete(JournalFileName(FileStem() + ".DAT"));
}

void TWorkTable::Create(TDataCursor::TCreateTableArguments arguments) {
  // Overwrite is forced so that a leftover file under the temporary name cannot stop the create.
  arguments.Overwrite = true;
  // Set before CreateTable, so that even a create that throws partway has its files removed by the
  // destructor.
  created_ = true;
  cursor_->CreateTable(arguments);
  cursor_->OpenCursor();
  // Set after the open so that later appends keep the record IDs they carry, which TransferRecord
  // copies from the source record.
  cursor_->keepRecordIDs_ = true;
}

void TWorkTable::Close() { cursor_->CloseCursor(TCursorClose::KeepTemporary); }

std::string TWorkTable::FileStem() const { return directory_.Get().Path() + name_; }

// Closes with discard and swallows any exception, because this runs from the destructor and is
// noexcept. The files are deleted only for a created table that was never installed.
void TWorkTable::Remove() noexcept {
  try {
    cursor_->CloseCursor(TCursorClose::DiscardTemporary);
  } catch (...) {
    // The files go below whatever the close met.
  }
  if (installed_ || !created_) return;
  try {
    TFileList& files = TFileList::Instance();
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
      const std::string name = FileStem() + extension;
      if (files.FileExists(name, inMemory_)) (void)files.DeleteFile(name, inMemory_);
    }
  } catch (...) {
    // A file that cannot go stays as a stray file of the private directory.
  }
}

// --- exchanging files -------------------------------------------------------------------------

namespace {

// These arrays pair by index: .DAT with .DBK, .IDX with .IBK, and .BLB with .BBK.
constexpr const char* kTableExtensions[] = {".DAT", ".IDX", ".BLB"};
constexpr const char* kBackupExtensions[] = {".DBK", ".IBK", ".BBK"};

std::string DirectoryOf(const std::string& name) {
  // Keeps everything through the last '/', so "/data/T.DAT" gives "/data/". A name with no slash
  // gives an empty string.
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

}  // namespace

TTableFileSwap::~TTableFileSwap() {
  TFileList& files = TFileList::Instance();
  // Undoes each recorded rename newest first, renaming the destination back to its origin.
  // Failures are ignored because this runs in the destructor. After Commit, done_ is empty and
  // nothing is undone.
  for (auto it = done_.rbegin(); it != done_.rend(); ++it) (void)files.RenameFile(it->second, inMemory_, it->first);
}

void TTableFileSwap::Move(const std::string& from, const std::string& to) {
  const std::int32_t result = TFileList::Instance().RenameFile(from, inMemory_, to);
  // A move is recorded only after its rename succeeded, so a failed rename is never reversed.
  if (result < 0) RaiseError(static_cast<TarnErrorCode>(-result), {.Table = from});
  done_.emplace_back(from, to);
}

std::string TTableFileSwap::MoveAside(const std::string& name) {
  const std::string directory = DirectoryOf(name);
  // Each attempt picks a fresh ".~TA" name in the file's own directory. A name already taken at
  // the rename is retried, up to 101 tries in all, while any other error is raised at once.
  for (int attempt = 0;; ++attempt) {
    const std::string aside = GetTempFileName(directory, ".~TA", inMemory_);
    const std::int32_t result = TFileList::Instance().RenameFile(name, inMemory_, aside);
    if (result == 0) {
      done_.emplace_back(name, aside);
      return aside;
    }
    // A name taken between the choice and the rename is passed over.
    if (result != -TARN_TABLEEXISTS || attempt >= 100) RaiseError(static_cast<TarnErrorCode>(-result), {.Table = name});
  }
}

void TTableFileSwap::MoveOut(const std::string& stem, bool toBackupNames) {
  TFileList& files = TFileList::Instance();
  for (int i = 0; i < 3; ++i) {
    const std::string name = stem + kTableExtensions[i];
    // A missing file, such as an absent .BLB, is skipped.
    if (!files.FileExists(name, inMemory_)) continue;
    if (!toBackupNames) {
      deleteAtCommit_.push_back(MoveAside(name));
      continue;
    }
    // An existing backup is first moved aside, to be deleted at Commit, and then the current file
    // takes the backup name, so stem.DAT becomes stem.DBK.
    const std::string backup = stem + kBackupExtensions[i];
    if (files.FileExists(backup, inMemory_)) deleteAtCommit_.push_back(MoveAside(backup));
    Move(name, backup);
  }
}

void TTableFileSwap::MoveIn(const std::string& workStem, const std::string& targetStem) {
  TFileList& files = TFileList::Instance();
  for (const char* extension : kTableExtensions) {
    const std::string name = workStem + extension;
    // Only files the work table actually has are moved, so a target gets a .BLB only when the work
    // table made one.
    if (files.FileExists(name, inMemory_)) Move(name, targetStem + extension);
  }
}

void TTableFileSwap::Commit(const std::string& targetStem) {
  // Clearing done_ first means the destructor undoes nothing. The moved-aside files are then
  // deleted with failures ignored, and on disk the target's journal goes.
  done_.clear();
  TFileList& files = TFileList::Instance();
  for (const std::string& name : deleteAtCommit_) (void)files.DeleteFile(name, inMemory_);
  deleteAtCommit_.clear();
  if (!inMemory_) (void)CurrentFileSystem().Delete(JournalFileName(targetStem + ".DAT"));
}

// --- record values ------------------------------------------------------------------------------

namespace {

// Normalized and ConvertInto copy exactly 10 bytes of a long double, which holds only where long
// double has this format.
static_assert(LDBL_MANT_DIG == 64, "dtExtended values are the x87 80-bit format");

bool IsMemo(const TFieldDefinition& def) {
  return def.DataType == dtBlob && (def.SubType == dstMemo || def.SubType == dstFormattedMemo);
}

[[noreturn]] void RaiseBlob(TDataCursor& cursor, std::uint16_t code, const TFieldDefinition& def) {
  RaiseError(code, {.Database = cursor.Directory().Name(), .Table = cursor.TableName(), .Field = def.Name.Str()});
}

// Reads whole BLOB contents by opening the BLOB, taking its size, reading it and freeing it. An
// empty BLOB yields an empty string, and the result is trimmed to the bytes actually read. The
// free runs after any successful open, but its error is reported only when the earlier steps
// succeeded.
std::string ReadBlob(TDataCursor& cursor, std::uint16_t field, std::uint8_t* record, const TFieldDefinition& def) {
  std::uint16_t code = cursor.OpenBlob(field, record, 0, /*physical=*/false, /*owner=*/true);
  if (code != 0) RaiseBlob(cursor, code, def);
  std::int32_t size = 0;
  std::string bytes;
  code = cursor.GetBlobSize(field, record, false, size);
  if (code == 0 && size > 0) {
    bytes.resize(static_cast<std::size_t>(size));
    std::int32_t read = 0;
    code = cursor.GetBlob(field, record, false, read, size, reinterpret_cast<std::uint8_t*>(bytes.data()), 0);
    bytes.resize(static_cast<std::size_t>(std::max(read, 0)));
  }
  const std::uint16_t freed = cursor.FreeBlob(field, record, false, true);
  if (code == 0) code = freed;
  if (code != 0) RaiseBlob(cursor, code, def);
  return bytes;
}

void WriteBlob(TDataCursor& cursor, std::uint16_t field, std::uint8_t* record, const TFieldDefinition& def,
               std::string_view bytes) {
  // Empty contents write nothing, so the field keeps whatever the caller initialised.
  if (bytes.empty()) return;
  std::uint16_t code = cursor.OpenBlob(field, record, 0, false, /*owner=*/false);
  if (code == 0)
    code = cursor.PutBlob(field, record, false, static_cast<std::int32_t>(bytes.size()),
                          reinterpret_cast<const std::uint8_t*>(bytes.data()), 0);
  if (code != 0) RaiseBlob(cursor, code, def);
}

// A value as ConvertValue takes it: cardinal as a large integer, extended as
// a float.
struct TValue {
  std::uint8_t Type = 0;
  std::int32_t Size = 0;
  std::uint8_t Decimals = 0;
  // Sized like the value buffers of TransferRecord. Copies into it are cut at this size.
  std::array<std::uint8_t, 264> Bytes{};
};

// Copies the raw value, then widens the two types the conversion does not take. A 4-byte cardinal
// becomes an 8-byte large integer, so 4000000000 keeps its value. A 10-byte extended becomes a
// double, which can lose precision.
TValue Normalized(const TFieldDefinition& def, const std::uint8_t* bytes, std::size_t size) {
  TValue v;
  v.Type = def.DataType;
  v.Size = static_cast<std::int32_t>(size);
  v.Decimals = def.Decimals;
  std::memcpy(v.Bytes.data(), bytes, std::min(size, v.Bytes.size()));
  if (def.DataType == dtCardinal) {
    std::uint32_t c = 0;
    std::memcpy(&c, bytes, 4);
    const std::int64_t wide = c;
    v.Bytes.fill(0);
    std::memcpy(v.Bytes.data(), &wide, 8);
    v.Type = dtLargeInt;
    v.Size = 8;
  } else if (def.DataType == dtExtended) {
    long double e = 0;
    std::memcpy(&e, bytes, 10);
    const double d = static_cast<double>(e);
    v.Bytes.fill(0);
    std::memcpy(v.Bytes.data(), &d, 8);
    v.Type = dtFloat;
    v.Size = 8;
  }
  return v;
}

// Converts the value into the target field's form (in out, physical size
// bytes); false when it cannot be kept. cut is set when a string or bytes
// value lost its end.
bool ConvertInto(TValue value, const TFieldDefinition& target, std::uint8_t* out, bool& cut) {
  // Cardinal and extended targets are converted as large integer and double, then narrowed further
  // below.
  cut = false;
  std::uint8_t type = target.DataType;
  std::int32_t size = target.PhysicalSize;
  if (type == dtCardinal) {
    type = dtLargeInt;
    size = 8;
  } else if (type == dtExtended) {
    type = dtFloat;
    size = 8;
  }
  // For a string into a string, cut is set when the source text's length, bounded by its size,
  // exceeds the target's Size, as with 30 characters into Size 20. For bytes, only a nonzero byte
  // in the dropped tail counts, so zero padding is no loss.
  if (type == dtString && value.Type == dtString) {
    const auto* text = reinterpret_cast<const char*>(value.Bytes.data());
    cut = strnlen(text, static_cast<std::size_t>(value.Size)) > target.Size;
  } else if ((type == dtBytes || type == dtVarBytes) && value.Size > size) {
    for (std::int32_t i = size; i < value.Size; ++i) cut = cut || value.Bytes[static_cast<std::size_t>(i)] != 0;
  }
  // ConvertValue leaves its result in value.Bytes of this function's own copy, which the lines
  // below read.
  const TConversionResult result = ConvertValue(value.Type, value.Size, value.Decimals, value.Bytes.data(),
                                                value.Bytes.size(), target.Decimals, size, type);
  if (result != TConversionResult::Converted) return false;
  if (target.DataType == dtCardinal) {
    std::int64_t wide = 0;
    std::memcpy(&wide, value.Bytes.data(), 8);
    // The converted large integer must fit 0..4294967295, so -1 or 5000000000 cannot be kept as a
    // cardinal.
    if (wide < 0 || wide > std::numeric_limits<std::uint32_t>::max()) return false;
    const auto c = static_cast<std::uint32_t>(wide);
    std::memcpy(out, &c, 4);
    return true;
  }
  if (target.DataType == dtExtended) {
    double d = 0;
    std::memcpy(&d, value.Bytes.data(), 8);
    const long double e = d;
    // The double is widened back to the 10-byte format, and the rest of the physical field is
    // zeroed.
    std::memset(out, 0, target.PhysicalSize);
    std::memcpy(out, &e, 10);
    return true;
  }
  std::memcpy(out, value.Bytes.data(), static_cast<std::size_t>(target.PhysicalSize));
  return true;
}

bool SameStorage(const TFieldDefinition& a, const TFieldDefinition& b) {
  // Equal type, physical size and decimals let the raw bytes pass unchanged. For BLOBs, either the
  // subtypes match or both sides are memos or both are not.
  return a.DataType == b.DataType && a.PhysicalSize == b.PhysicalSize && a.Decimals == b.Decimals &&
         (a.DataType != dtBlob || a.SubType == b.SubType || (IsMemo(a) == IsMemo(b)));
}

}  // namespace

void TransferRecord(TDataCursor& source, std::uint8_t* from, TDataCursor& target, std::uint8_t* to,
                    std::span<const TFieldTransfer> fields, const TLossHandler& onLoss) {
  // The record ID is copied first, and the work table's cursor keeps it on append.
  std::memcpy(to + kRecordIdOffset, from + kRecordIdOffset, sizeof(std::int32_t));
  std::array<std::uint8_t, 264> value{};
  std::array<std::uint8_t, 264> converted{};
  for (const TFieldTransfer& t : fields) {
    // A target without a source keeps the value the caller initialised.
    if (t.Source == 0) continue;
    const TFieldDefinition& in = t.SourceDef;
    const TFieldDefinition& out = t.TargetDef;
    bool isNull = false;
    value.fill(0);
    source.GetField(t.Source, from, value.data(), isNull);
    if (isNull) {
      // Null stays null whatever the types on either side.
      target.PutField(t.Target, to, nullptr, /*writeCalculated=*/true);
      continue;
    }
    if (in.DataType == dtBlob || out.DataType == dtBlob) {
      // Through the bytes (BLOB contents, or a value's text for a memo).
      std::string bytes;
      if (in.DataType == dtBlob) {
        bytes = ReadBlob(source, t.Source, from, in);
      } else if (IsMemo(out) && in.DataType != dtString) {
        TValue v = Normalized(in, value.data(), in.PhysicalSize);
        TFieldDefinition text{};
        text.DataType = dtString;
        text.Size = 250;
        text.PhysicalSize = 251;
        bool cut = false;
        if (!ConvertInto(v, text, converted.data(), cut)) {
          onLoss(out);
          continue;
        }
        bytes.assign(reinterpret_cast<const char*>(converted.data()));
      } else if (in.DataType == dtString) {
        // String contents stop at the first zero byte within the physical size.
        bytes.assign(reinterpret_cast<const char*>(value.data()), strnlen(reinterpret_cast<const char*>(value.data()), in.PhysicalSize));
      } else {
        // Any other type goes into a non-memo BLOB as its raw physical bytes.
        bytes.assign(reinterpret_cast<const char*>(value.data()), in.PhysicalSize);
      }
      if (out.DataType == dtBlob) {
        // Binary BLOB contents holding a zero byte are not taken as memo text. They are reported
        // lost, and the memo stays as initialised.
        if (IsMemo(out) && in.DataType == dtBlob && !IsMemo(in) && bytes.find('\0') != std::string::npos) {
          onLoss(out);
          continue;
        }
        WriteBlob(target, t.Target, to, out, bytes);
        continue;
      }
      // A memo into a string (its text, cut when longer) or into another type
      // (its text read as that type); binary contents only into bytes.
      if (out.DataType == dtBytes || out.DataType == dtVarBytes) {
        // BLOB contents into bytes keep their first PhysicalSize bytes, zero-padded. Longer
        // contents are still written but reported as a loss.
        converted.fill(0);
        std::memcpy(converted.data(), bytes.data(), std::min<std::size_t>(bytes.size(), out.PhysicalSize));
        if (bytes.size() > out.PhysicalSize) onLoss(out);
        target.PutField(t.Target, to, converted.data(), true);
        continue;
      }
      // A binary BLOB, or a memo holding a zero byte, cannot become a non-bytes field. The loss is
      // reported and no PutField runs, so the field keeps its initial value.
      if (!IsMemo(in) || bytes.find('\0') != std::string::npos) {
        onLoss(out);
        continue;
      }
      if (out.DataType == dtString) {
        // The memo text is kept up to the length CutLength gives for the target's Size, and a
        // shortened text is reported.
        const std::string kept = bytes.substr(0, CutLength(bytes, out.Size));
        converted.fill(0);
        std::memcpy(converted.data(), kept.data(), kept.size());
        if (kept.size() < bytes.size()) onLoss(out);
        target.PutField(t.Target, to, converted.data(), true);
        continue;
      }
      // A memo read as another type, such as "123" into an integer, must fit the 250-character
      // string. Longer text is reported lost.
      if (bytes.size() > 250) {
        onLoss(out);
        continue;
      }
      TFieldDefinition text{};
      text.DataType = dtString;
      text.Size = 250;
      // The length passed counts the terminator, as a string value of that size would hold it.
      TValue v = Normalized(text, reinterpret_cast<const std::uint8_t*>(bytes.c_str()), bytes.size() + 1);
      bool cut = false;
      converted.fill(0);
      if (!ConvertInto(v, out, converted.data(), cut)) {
        onLoss(out);
        continue;
      }
      target.PutField(t.Target, to, converted.data(), true);
      continue;
    }
    if (SameStorage(in, out)) {
      target.PutField(t.Target, to, value.data(), true);
      continue;
    }
    bool cut = false;
    converted.fill(0);
    // A failed conversion writes null and reports the loss. A cut value is written as converted
    // and then reported.
    if (!ConvertInto(Normalized(in, value.data(), in.PhysicalSize), out, converted.data(), cut)) {
      target.PutField(t.Target, to, nullptr, true);
      onLoss(out);
      continue;
    }
    target.PutField(t.Target, to, converted.data(), true);
    if (cut) onLoss(out);
  }
}

// --- a table's parameters -----------------------------------------------------------------------------

TDataCursor::TCreateTableArguments TableArguments(TDataCursor& cursor, bool withIndexes, TTextIndexParams& params) {
  TDataTable& table = *cursor.Table();
  const TDataFile& data = table.DataFile();
  TDataCursor::TCreateTableArguments arguments;
  arguments.LanguageID = cursor.GetLanguageID();
  arguments.SortID = cursor.GetSortID();
  arguments.UserMajorVersion = data.GetUserMajorVersion();
  arguments.UserMinorVersion = data.GetUserMinorVersion();
  arguments.Encrypted = data.GetEncrypted();
  arguments.Password = data.GetPassword();
  arguments.Description = data.GetDescription();
  arguments.BlobBlockSize = static_cast<std::uint16_t>(data.GetBlobBlockSize());
  // Physical field number -> position in the new table.
  std::vector<std::uint16_t> position(data.GetFieldCount() + 1u, 0);
  for (std::uint16_t f = 1; f <= cursor.GetFieldCount(); ++f) {
    TFieldDefinition def;
    cursor.GetFieldDefinition(f, def);
    if (def.Working.SourceFieldNumber > 0 && static_cast<std::size_t>(def.Working.SourceFieldNumber) < position.size())
      position[static_cast<std::size_t>(def.Working.SourceFieldNumber)] = f;
    // Fields are renumbered from 1 in logical order, with computed flags and working data cleared.
    def.FieldNumber = f;
    def.Computed = 0;
    def.Working = TFieldWorkingData{};
    arguments.Fields.push_back(def);
  }
  // An index keeps its definition when every key field is in the new table.
  auto mapped = [&](TIndexDefinition def) -> std::optional<TIndexDefinition> {
    // Every key field is translated through the map, so key field 3 now at position 2 becomes 2.
    // Any key field without a position drops the whole index.
    for (std::size_t k = 0; k < def.KeyFieldCount && k < def.KeyFields.size(); ++k) {
      const std::uint16_t number = def.KeyFields[k];
      if (number >= position.size() || position[number] == 0) return std::nullopt;
      def.KeyFields[k] = position[number];
    }
    return def;
  };
  TIndexFile& index = table.IndexFile();
  if (withIndexes) {
    // Slot 0 is always filled, with an empty definition when the table has no primary index or its
    // key fields were not kept, so secondary indexes still start at slot 1.
    TIndexDefinition primary = MakeEmptyIndexDefinition();
    if (table.HasPrimaryIndex()) {
      TIndexDefinition def;
      index.GetIndexDefinition(0, def);
      if (auto kept = mapped(def)) primary = *kept;
    }
    arguments.Indexes.push_back(primary);
    for (std::uint8_t slot = 1; slot <= index.GetIndexCount(); ++slot) {
      TIndexDefinition def;
      index.GetIndexDefinition(slot, def);
      // Dropped secondary indexes leave no gap: later kept ones move down a slot.
      if (auto kept = mapped(def)) arguments.Indexes.push_back(*kept);
    }
    TIndexDefinition text;
    index.GetIndexDefinition(kTextIndex, text);
    if (text.KeyFieldCount > 0) {
      if (auto kept = mapped(text)) {
        arguments.HasTextIndex = true;
        arguments.TextIndex = *kept;
        // The parameters are stored in the caller's params, so the StopWords pointer in the
        // arguments stays valid after this returns.
        params = cursor.GetTextIndexParams();
        arguments.StopWords = &params.StopWords;
        arguments.SpaceChars = params.SpaceChars;
        arguments.IncludeChars = params.IncludeChars;
      }
    }
  } else {
    // Without indexes, only the empty primary slot is given.
    arguments.Indexes.push_back(MakeEmptyIndexDefinition());
  }
  return arguments;
}

}  // namespace tarn::maintenance

// TDataCursor: importing records from a delimited text file and exporting
// them to one (delimited_text.h gives the format). An import is all or
// nothing: it runs inside a transaction of the directory (or the caller's
// own), so a failure at any record or write leaves the table as it was.
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "cursor/cursor_operation.h"
#include "cursor/data_cursor.h"
#include "cursor/delimited_text.h"
#include "cursor/field_access.h"
#include "cursor/maintenance_support.h"
#include "engine/data_session.h"
#include "expressions/text_code_page.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "storage/formats/object_names.h"
#include "storage/tables/data_table.h"

namespace tarn {

namespace {

namespace dt = delimited;

// A delimiter is refused when it is the double quote, a carriage return, a line feed or NUL,
// because those bytes already have a meaning in a delimited line; import and export both check
// this before they touch any file.
bool UsableDelimiter(char c) { return c != '"' && c != '\r' && c != '\n' && c != '\0'; }

// Reads a whole file through the file-system interface; the OS error, or 0.
int ReadWholeFile(const std::string& path, std::string& bytes) {
  TFileSystem& fs = CurrentFileSystem();
  TUniqueFd fd;
  if (const int e = fs.Open(path, false, fd); e != 0) return e;
  std::int64_t size = 0;
  if (const int e = fs.Size(fd.Get(), size); e != 0) {
    // The descriptor is closed by hand on every early return, and the OS error code from the
    // failed call is what the caller gets.
    fs.Close(fd);
    return e;
  }
  // The buffer is first sized to the reported file length. The loop then reads at explicit offsets
  // until that many bytes have arrived. A negative PRead result is a negated OS error. A zero
  // result means the file ended early and stops the loop, and the resize after it keeps only what
  // was read: reported 100, reads of 60 and then 0, leaves 60 bytes.
  bytes.resize(static_cast<std::size_t>(size));
  std::int64_t at = 0;
  while (at < size) {
    const std::int64_t n = fs.PRead(fd.Get(), bytes.data() + at, size - at, at);
    if (n < 0) {
      fs.Close(fd);
      return static_cast<int>(-n);
    }
    if (n == 0) break;
    at += n;
  }
  bytes.resize(static_cast<std::size_t>(at));
  fs.Close(fd);
  return 0;
}

// Writes the text of an export through the file-system interface in large
// pieces.
class TExportFile {
 public:
  // A failed Create does not throw; its code is kept in error_, and the caller must check Error()
  // right after construction.
  explicit TExportFile(const std::string& path) : fs_(CurrentFileSystem()), path_(path) {
    error_ = fs_.Create(path, false, fd_);
  }
  ~TExportFile() {
    // The descriptor is closed only when it holds a value of 0 or more, which is the case only
    // after Create gave one.
    if (fd_.Get() >= 0) fs_.Close(fd_);
  }
  TExportFile(const TExportFile&) = delete;
  TExportFile& operator=(const TExportFile&) = delete;
  int Error() const noexcept { return error_; }
  void Append(std::string_view text) {
    pending_.append(text);
    // Text gathers in memory and goes out in one write once 65536 bytes are pending, so single
    // lines cost no write call each.
    if (pending_.size() >= (1u << 16)) Flush();
  }
  // Writes what is pending and cuts the file there; false on a failed write.
  bool Finish() {
    Flush();
    // Truncating at at_ makes the file's length exactly the bytes this export wrote. Any write
    // error found earlier turns into false here, so the caller learns of write failures only when
    // it calls Finish.
    return error_ == 0 && fs_.Truncate(fd_.Get(), at_) == 0;
  }

 private:
  void Flush() {
    // Once a write has failed, every later Flush returns at once, so error_ keeps the first
    // failure.
    if (error_ != 0 || pending_.empty()) return;
    const auto n = static_cast<std::int64_t>(pending_.size());
    // A short write counts as a failure just as an error does, and both record EIO.
    if (fs_.PWrite(fd_.Get(), pending_.data(), n, at_) != n) error_ = EIO;
    at_ += n;
    pending_.clear();
  }

  TFileSystem& fs_;
  std::string path_;
  TUniqueFd fd_;
  int error_ = 0;
  std::int64_t at_ = 0;
  std::string pending_;
};

// A field as a delimited file holds it, in double quotes when it must be.
std::string Quoted(std::string_view text) {
  // Every double quote inside is doubled and the whole text is enclosed in quotes: a"b becomes
  // "a""b".
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

bool NeedsQuotes(std::string_view text, char delimiter) {
  // Quotes are needed when the text starts or ends with a space, starts with a quote, or holds the
  // delimiter, a quote or a line break anywhere. With ',' as the delimiter, 1,5 is quoted and 15
  // is not; empty text never needs quotes.
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '"')) return true;
  for (const char c : text)
    if (c == delimiter || c == '"' || c == '\r' || c == '\n') return true;
  return false;
}

}  // namespace

// --- import -----------------------------------------------------------------------------------------

std::int32_t TDataCursor::ImportTable(const TDelimitedTextArguments& arguments) {
  // The cursor must be open on a table, and it must not be read-only, before any argument or file
  // is looked at.
  if (!open_ || table_ == nullptr) Raise(TARN_OSEBADF);
  CheckNotReadOnly();
  auto fail = [&](std::string_view message, std::int64_t line, const std::string& field = {}) {
    std::string text(message);
    if (line > 0) text += " at line " + std::to_string(line);
    if (!field.empty()) text += ", field " + field;
    RaiseError(TARN_IMPORTERROR, {.Database = directory_.Name(), .Table = tableName_, .Field = field, .Text = text});
  };
  if (!UsableDelimiter(arguments.Delimiter)) fail(dt::kInvalidDataValue, 0);
  std::string bytes;
  // The whole file is read before the table is changed, so an unreadable file leaves the table
  // untouched; the message carries the OS error text.
  if (const int e = ReadWholeFile(arguments.FileName, bytes); e != 0)
    RaiseError(TARN_IMPORTERROR, {.Database = directory_.Name(), .Table = tableName_, .Text = "Cannot read the import file " + arguments.FileName + ": " + std::strerror(e)});
  const dt::TTextForms forms{arguments.DateFormat, arguments.TimeFormat, arguments.DecimalSeparator};
  // The reader is told whether the cursor's code page is double-byte, and it splits the bytes on
  // the chosen delimiter.
  dt::TRecordReader reader(bytes, arguments.Delimiter, TTextCodePage(languageID_, sortID_).DoubleByte());
  std::vector<dt::TCell> cells;

  // The fields the columns go to.
  std::vector<std::uint16_t> fields = arguments.FieldNumbers;
  try {
    // With field names the first record is always read, because Next runs before the emptiness
    // test. That record is therefore skipped as data even when explicit field numbers are used.
    if (arguments.WithFieldNames && reader.Next(cells) && fields.empty()) {
      for (const dt::TCell& cell : cells) {
        // Each trimmed header name is compared with the logical fields in order, and the first
        // match wins. An unknown name raises TARN_OUTOFRANGE with that name.
        const std::string_view name = TrimName(cell.Text);
        std::uint16_t found = 0;
        for (std::uint16_t f = 1; f <= logicalFieldCount_ && found == 0; ++f)
          if (SameObjectName(LogicalDefinition(f).Name.View(), name)) found = f;
        if (found == 0) Raise(TARN_OUTOFRANGE, std::string(name));
        fields.push_back(found);
      }
    }
  } catch (const dt::TImportFault& fault) {
    // A fault while reading the header becomes an import error at the line the reader reports.
    fail(fault.Message, fault.Line);
  }
  // With no numbers and no header mapping, the columns go to logical fields 1 to the field count,
  // in that order.
  if (fields.empty())
    for (std::uint16_t f = 1; f <= logicalFieldCount_; ++f) fields.push_back(f);
  bool autoIncGiven = false;
  for (const std::uint16_t f : fields) {
    // Every column must name an existing, non-computed field.
    if (f < 1 || f > logicalFieldCount_) Raise(TARN_OUTOFRANGE, std::to_string(f));
    if (LogicalDefinition(f).Computed != 0) Raise(TARN_OUTOFRANGE, LogicalDefinition(f).Name.Str());
    // If any column feeds an auto-increment field, the cursor suppresses auto-increment values for
    // the import; the earlier setting is restored both on success and on failure.
    autoIncGiven = autoIncGiven || IsAutoIncField(LogicalDefinition(f));
  }

  // All or nothing: the records go in one transaction (the caller's, when one
  // is in progress).
  const bool ownTransaction = !directory_.InTransaction();
  const bool wasSuppressed = suppressAutoIncValues_;
  if (autoIncGiven) SetSuppressAutoIncValues(true);
  if (ownTransaction) directory_.StartTransaction();
  maintenance::TProgressReporter progress(&importProgress_, arguments.ProgressWanted,
                                          directory_.Session().GetProgressPercent());
  // The record buffer uses the cursor's buffer size, which includes the space for calculated
  // fields behind the physical record.
  std::vector<std::uint8_t> record(recordBufferSize_);
  std::vector<std::uint8_t> value(kFieldValueWorkSize + 16);
  std::int32_t added = 0;
  try {
    for (;;) {
      try {
        // Faults in the reader become import errors carrying the reader's line number.
        if (!reader.Next(cells)) break;
      } catch (const dt::TImportFault& fault) {
        fail(fault.Message, fault.Line);
      }
      // Each record must have exactly one cell per column: three fields and a line of four cells
      // fails at that line.
      if (cells.size() != fields.size()) fail(dt::kInvalidFieldCount, reader.Line());
      // The record starts from the table's defaults. An empty cell stores null, so it replaces any
      // default with null rather than keeping it.
      InitRecord(record.data());
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::uint16_t f = fields[i];
        const TFieldDefinition& def = LogicalDefinition(f);
        const dt::TCell& cell = cells[i];
        if (cell.Text.empty()) {
          PutField(f, record.data(), nullptr);
          continue;
        }
        // A text BLOB takes the cell as it is but refuses a NUL byte; any other BLOB is decoded
        // from hex. The BLOB is opened, not owned, and filled; any nonzero code is raised with the
        // field name.
        if (def.DataType == dtBlob) {
          std::string contents;
          if (dt::IsTextBlob(def)) {
            if (cell.Text.find('\0') != std::string::npos) fail(dt::kInvalidDataValue, reader.Line(), def.Name.Str());
            contents = cell.Text;
          } else if (!dt::ReadHex(cell.Text, contents)) {
            fail(dt::kInvalidDataValue, reader.Line(), def.Name.Str());
          }
          std::uint16_t code = OpenBlob(f, record.data(), 0, false, /*owner=*/false);
          if (code == 0)
            code = PutBlob(f, record.data(), false, static_cast<std::int32_t>(contents.size()),
                           reinterpret_cast<const std::uint8_t*>(contents.data()), 0);
          if (code != 0) Raise(code, def.Name.Str());
          continue;
        }
        // Other types are parsed with the caller's date, time and decimal forms into the work
        // buffer; text that cannot be parsed is an invalid value at this line and field.
        if (!dt::ReadValue(def, cell.Text, forms, value.data()))
          fail(dt::kInvalidDataValue, reader.Line(), def.Name.Str());
        PutField(f, record.data(), value.data());
      }
      AppendRecord(record.data(), {.Reposition = false});
      ++added;
      // Progress is the reader's byte position against the file size, not a count of records.
      progress.Report(static_cast<std::int64_t>(reader.Position()), static_cast<std::int64_t>(bytes.size()));
    }
    // Only the import's own transaction is committed here; without one, the records stay in the
    // caller's transaction.
    if (ownTransaction) directory_.CommitTransaction({.EndTransaction = true});
  } catch (...) {
    // On any failure, the BLOBs are freed and the auto-increment setting is restored. The import's
    // own transaction is rolled back if it is still open, and the cursor is refreshed at its index
    // position before the original error is thrown again.
    FreeAllBlobs(true);
    suppressAutoIncValues_ = wasSuppressed;
    if (ownTransaction && directory_.InTransaction()) {
      try {
        directory_.RollbackTransaction();
      } catch (...) {
        // The import's own failure is the one the caller hears of.
      }
    }
    if (ownTransaction) RefreshAfterIndexChange(indexPos_);
    throw;
  }
  // On success the setting is restored only after the commit, so the commit still runs with
  // suppression on.
  suppressAutoIncValues_ = wasSuppressed;
  progress.Finish();
  return added;
}

// --- export -----------------------------------------------------------------------------------------

std::int32_t TDataCursor::ExportTable(const TDelimitedTextArguments& arguments) {
  if (!open_ || table_ == nullptr) Raise(TARN_OSEBADF);
  // fail raises TARN_EXPORTERROR with the message, and with the field when one is given.
  auto fail = [&](std::string_view message, const std::string& field = {}) {
    RaiseError(TARN_EXPORTERROR, {.Database = directory_.Name(), .Table = tableName_, .Field = field, .Text = message});
  };
  if (!UsableDelimiter(arguments.Delimiter)) fail(delimited::kExportValueError);
  // Computed fields may be exported, unlike on import; only the range of the field numbers is
  // checked.
  std::vector<std::uint16_t> fields = arguments.FieldNumbers;
  if (fields.empty())
    for (std::uint16_t f = 1; f <= logicalFieldCount_; ++f) fields.push_back(f);
  for (const std::uint16_t f : fields)
    if (f < 1 || f > logicalFieldCount_) Raise(TARN_OUTOFRANGE, std::to_string(f));
  const dt::TTextForms forms{arguments.DateFormat, arguments.TimeFormat, arguments.DecimalSeparator};
  const char delimiter = arguments.Delimiter;

  // The file is created before any record is read, so a file that cannot be created fails the
  // export before any work is done.
  TExportFile file(arguments.FileName);
  if (file.Error() != 0)
    RaiseError(TARN_EXPORTERROR, {.Database = directory_.Name(), .Table = tableName_, .Text = "Cannot write the export file " + arguments.FileName + ": " + std::strerror(file.Error())});
  std::string line;
  // The header line holds the field names, quoted where needed, and ends in CR LF like every
  // record line.
  if (arguments.WithFieldNames) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string name = LogicalDefinition(fields[i]).Name.Str();
      if (i > 0) line += delimiter;
      line += NeedsQuotes(name, delimiter) ? Quoted(name) : name;
    }
    line += "\r\n";
    file.Append(line);
  }
  // The view is walked by a clone, so the cursor keeps its position.
  std::unique_ptr<TDataCursor> walker = CloneCursor();
  maintenance::TProgressReporter progress(&exportProgress_, arguments.ProgressWanted,
                                          directory_.Session().GetProgressPercent());
  // The total comes from the clone and is used only to report progress.
  const std::int32_t total = walker->GetRecordCount();
  std::vector<std::uint8_t> record(recordBufferSize_);
  std::vector<std::uint8_t> value(kFieldValueWorkSize + 16);
  std::int32_t written = 0;
  walker->SetToBegin();
  while (walker->GetNextRecord(record.data()) == 0) {
    line.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::uint16_t f = fields[i];
      const TFieldDefinition& def = LogicalDefinition(f);
      if (i > 0) line += delimiter;
      bool isNull = false;
      // The work buffer is cleared before each read so no bytes from the previous field remain in
      // it.
      std::fill(value.begin(), value.end(), 0);
      walker->GetField(f, record.data(), value.data(), isNull);
      // A null value leaves an empty cell, because the delimiter has already been added.
      if (isNull) continue;
      if (def.DataType == dtBlob) {
        std::string contents;
        // The BLOB is opened as owner, measured and read, and then cut to the bytes actually read.
        // FreeBlob always runs, but its code is reported only when every step before it succeeded.
        std::uint16_t code = walker->OpenBlob(f, record.data(), 0, false, /*owner=*/true);
        std::int32_t size = 0;
        if (code == 0) code = walker->GetBlobSize(f, record.data(), false, size);
        if (code == 0 && size > 0) {
          contents.resize(static_cast<std::size_t>(size));
          std::int32_t read = 0;
          code = walker->GetBlob(f, record.data(), false, read, size, reinterpret_cast<std::uint8_t*>(contents.data()), 0);
          contents.resize(static_cast<std::size_t>(std::max(read, 0)));
        }
        const std::uint16_t freed = walker->FreeBlob(f, record.data(), false, true);
        if (code == 0) code = freed;
        if (code != 0) Raise(code, def.Name.Str());
        // A memo is quoted unless it is empty, so an empty memo leaves an empty cell; any other
        // BLOB is written as hex.
        if (dt::IsTextBlob(def)) {
          // A memo is text: one holding a NUL byte cannot be written as such.
          if (contents.find('\0') != std::string::npos) fail(dt::kExportValueError, def.Name.Str());
          if (!contents.empty()) line += Quoted(contents);
        } else {
          line += dt::HexText(contents);
        }
        continue;
      }
      // Only string fields may turn into empty text. Strings are always quoted, so an empty string
      // is written as "" while a null string leaves the cell empty.
      const std::string text = dt::ValueText(def, value.data(), forms);
      if (text.empty() && def.DataType != dtString) fail(dt::kExportValueError, def.Name.Str());
      line += def.DataType == dtString || NeedsQuotes(text, delimiter) ? Quoted(text) : text;
    }
    line += "\r\n";
    file.Append(line);
    progress.Report(++written, total);
  }
  // The clone is released before the file is finished.
  walker.reset();
  // Write errors recorded while the records were appended surface only here.
  if (!file.Finish())
    RaiseError(TARN_EXPORTERROR, {.Database = directory_.Name(), .Table = tableName_, .Text = "Cannot write the export file " + arguments.FileName});
  progress.Finish();
  return written;
}

}  // namespace tarn

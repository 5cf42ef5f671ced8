// TDataCursor: open settings, opening, cloning and closing, field
// definitions, index selection, change detection, key comparison and
// bookmarks (see data_cursor.h). Movement is in cursor_navigation.cpp, the
// bitmaps in cursor_bitmaps.cpp, field access in cursor_fields.cpp and the
// filter list in cursor_filters.cpp.
#include "cursor/data_cursor.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "core/errors.h"
#include "cursor/cursor_descent.h"
#include "cursor/cursor_operation.h"
#include "engine/data_session.h"
#include "platform/code_page.h"
#include "storage/blobs/blob_buffer.h"
#include "storage/formats/record_layout.h"
#include "storage/keys/key_builder.h"

namespace tarn {

namespace {

// The table's files report a failure with their paths, which name the
// server's directories; the caller of an open hears of the table and the
// database by name instead, with the code, the operating-system code and
// any other context of the failure kept.
[[noreturn]] void RaiseOpenFailure(const ETarnEngineError& error, const std::string& database,
                                   const std::string& table) {
  // The replacement contexts take the database and table names in place of the path-bearing ones
  // and copy the code, OS and socket codes, remote location, user, field, index and text from the
  // caught error; the function is noreturn, so DbiError is where it leaves.
  AssignErrorContexts(error.ErrorCode(), error.ErrorOSCode(), error.ErrorSocketCode(), error.ErrorRemoteLocation(),
                      error.ErrorUserName(), database, table, error.ErrorFieldName(), error.ErrorIndexName(),
                      error.ErrorText());
  DbiError(error.ErrorCode());
}

}  // namespace

// Only the directory is bound here; every other setting keeps its default until the setters run,
// and the cursor stays closed until OpenCursor.
TDataCursor::TDataCursor(TDataDirectory& directory) : directory_(directory) {}

TDataCursor::~TDataCursor() {
  try {
    // CloseCursor returns at once on a closed cursor, so destroying one that never opened costs
    // nothing; an open temporary table is closed with DiscardTemporary set.
    CloseCursor(TCursorClose::DiscardTemporary);
  } catch (...) {
    // A close that failed has released what it could; a destructor cannot report.
  }
}

void TDataCursor::Raise(TarnErrorCode code, const std::string& field, const std::string& index) const {
  // Raise must not return: LogicalDefinition and PhysicalDefinition end on it with no value to
  // give back.
  RaiseError(code, {.Database = directory_.Name(), .Table = tableName_, .Field = field, .Index = index});
}

// --- open settings -------------------------------------------------------------

void TDataCursor::CheckClosedToChange() const {
  // Every open setting goes through here, because OpenCursor copies them into the open options
  // only once.
  if (open_) Raise(TARN_TABLEOPEN);
}

void TDataCursor::SetTableName(const std::string& name) {
  CheckClosedToChange();
  // The name without any directory path or file extension.
  std::string base = name;
  // The slash is searched first, so a dot in a directory name never counts: "/srv/db/Cust.v2.DAT"
  // becomes "Cust.v2" after both cuts, and "Orders" with no dot stays whole.
  const std::size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base.erase(0, slash + 1);
  const std::size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.erase(dot);
  // CutToLength then bounds the bare name to 255.
  tableName_ = CutToLength(base, 255);
}

void TDataCursor::SetExclusive(bool value) {
  // Like the other setters it raises TARN_TABLEOPEN on an open cursor.
  CheckClosedToChange();
  exclusive_ = value;
}

void TDataCursor::SetOverrideExclusive(bool value) {
  CheckClosedToChange();
  overrideExclusive_ = value;
}

void TDataCursor::SetReadOnly(bool value) {
  CheckClosedToChange();
  readOnly_ = value;
}

void TDataCursor::SetInMemory(bool value) {
  CheckClosedToChange();
  inMemory_ = value;
}

void TDataCursor::SetIsTemporary(bool value) {
  // The check runs only when the value changes, so setting the same flag again while open is
  // accepted.
  if (value != isTemporary_) CheckClosedToChange();
  isTemporary_ = value;
}

void TDataCursor::SetIsSourceTable(bool value) {
  if (value != isSourceTable_) CheckClosedToChange();
  isSourceTable_ = value;
}

void TDataCursor::CheckExclusive() const {
  // Raises TARN_NEEDEXCLACCESS unless the cursor was set exclusive.
  if (!exclusive_) Raise(TARN_NEEDEXCLACCESS);
}

void TDataCursor::CheckNotReadOnly() const {
  // A read-only cursor raises TARN_OSEACCES.
  if (readOnly_) Raise(TARN_OSEACCES);
}

// The same check as the setters, so an open cursor raises TARN_TABLEOPEN.
void TDataCursor::CheckNotOpen() const { CheckClosedToChange(); }

// --- open, close, clone ------------------------------------------------------------

void TDataCursor::OpenCursor() {
  // A second open is a no-op and keeps the current position.
  if (open_) return;
  logical_.clear();
  TOpenTableOptions options;
  options.SourceTable = isSourceTable_;
  options.AnswerTable = isResultSet_;
  options.Temporary = isTemporary_;
  options.WorkTable = workTable_;
  options.InMemory = inMemory_;
  options.OverrideExclusive = overrideExclusive_;
  options.Exclusive = exclusive_;
  // Restructure mode opens the table as repair mode does.
  options.RepairMode = repairMode_ || restructureMode_;
  TDataTable* table = nullptr;
  int result = 0;
  try {
    // Engine errors from the directory are raised again under the database and table names.
    result = directory_.OpenDataTable(tableName_, table, options);
  } catch (const ETarnEngineError& error) {
    RaiseOpenFailure(error, directory_.Name(), tableName_);
  }
  // A negative result is an error code with its sign turned: -N raises code N.
  if (result < 0) Raise(static_cast<TarnErrorCode>(-result));
  table_ = table;
  // open_ is set before OpenSteps so that closeAgain, through CloseCursor's open_ check, gives the
  // table back when a later step fails.
  open_ = true;
  const auto closeAgain = [this]() noexcept {
    try {
      CloseCursor(TCursorClose::DiscardTemporary);
    } catch (...) {
      // The failure of the open is the one the caller hears of.
    }
  };
  try {
    // Engine errors come out renamed as for the directory call; any other exception passes through
    // unchanged, in both cases after the close.
    OpenSteps();
  } catch (const ETarnEngineError& error) {
    closeAgain();
    RaiseOpenFailure(error, directory_.Name(), tableName_);
  } catch (...) {
    closeAgain();
    throw;
  }
}

void TDataCursor::OpenSteps() {
  // Files that could only be opened for reading make the cursor read-only;
  // read-only media also turn every lock off.
  readOnly_ = table_->ReadOnly() || table_->ReadOnlyMedia();
  // readOnly_ is set from the table here; read-only media also clear locking, which every
  // change-detection and lock method checks first.
  noLocking_ = table_->ReadOnlyMedia();
  // The directory checked the headers when it opened the table for its first
  // user (only the versions in repair and restructure mode).
  if (table_->DataFile().GetEncrypted()) CheckPassword();
  languageID_ = table_->DataFile().GetLanguageID();
  sortID_ = table_->DataFile().GetSortID();
  // The character map follows the table's language and sort IDs and is used with them for key
  // layouts.
  GetLanguageCharMap(languageID_, sortID_, charMap_);
  logicalFieldCount_ = table_->DataFile().GetFieldCount();
  recordBufferSize_ = table_->DataFile().GetRecordSize();
  // The stamps start equal to the table's, so the first change detection reports only changes made
  // after this open.
  SynchLastUpdateStamps();
  GetPhysicalFields();

  // Both record buffers take the physical record size and start zeroed.
  currentRecord_.assign(recordBufferSize_, 0);
  filterRecord_.assign(recordBufferSize_, 0);
  logicalPosition_ = 1;
  currentEntry_ = 1;
  currentPage_ = 0;
  currentIndexRecord_ = 0;
  currentRecordNumber_ = 0;
  rangeStartOrdinal_ = 1;
  // The range end starts at the index file's actual record count, so a new cursor sees every
  // record.
  rangeEndOrdinal_ = GetActualRecordCount();
  visibleRecordCount_ = 0;
  bof_ = eof_ = false;
  rangeBegin_.fill(0x00);
  // The widest bounds: all zero bytes below any key, all 0xFF bytes above it; rangeActive_ stays
  // false until a range is set.
  rangeEnd_.fill(0xFF);
  rangeActive_ = false;
  bitmapNavigation_ = false;
  // The three bitmaps come from a shared pool and go back to it in CloseCursor.
  rangeBitmap_ = GetNewRecordsBitmapInstance();
  deletedBitmap_ = GetNewRecordsBitmapInstance();
  filterBitmap_ = GetNewRecordsBitmapInstance();
  ReleaseCursorBitmaps();
  // Repair mode stops here: no index rebuild, no index position and no positioning.
  if (repairMode_) return;
  // A table with records always has deleted-records keys. An index file made
  // anew has none, and no index either, also when the rebuild of an earlier
  // open failed: the first cursor rebuilds it.
  const bool indexFileNew =
      table_->IndexRecreated() || (!table_->HasPrimaryIndex() && table_->IndexFile().GetIndexCount() == 0);
  // The rebuild needs all four: a new index file, no deleted-records index root, at least one
  // record, and a writable cursor. A recreated index file over 10 records is rebuilt; the same
  // table through a read-only cursor is not.
  if (indexFileNew && table_->IndexFile().GetRootPageNumber(kDeletedRecordsIndex) == 0 &&
      GetPhysicalRecordsUsed() > 0 && !readOnly_)
    RebuildMissingIndex();

  // A source table starts in physical order. Others start at slot 0, which GetIsPhysicalNavigation
  // also treats as physical order when there is no primary index.
  InternalSetIndexPos(isSourceTable_ ? kPhysicalOrder : 0);
  // The operation object spans the filter rebuild and the move to the first record.
  TCursorOperation operation(*this);
  if (GetIsPhysicalNavigation()) {
    bitmapNavigation_ = true;
    UpdateAllFilters();
    RebuildFilterBitmap();
  }
  SetToBegin();
}

void TDataCursor::CheckPassword() {
  for (;;) {
    // The password is checked against the session's list again on each pass, so a password the
    // handler adds is tried at once.
    if (directory_.CheckForPassword(table_->DataFile().GetPassword())) return;
    // A handler that answers "try again" without adding the password would ask
    // for ever: the table stays closed to this cursor instead.
    const std::size_t known = directory_.Session().Passwords().size();
    // Raises TARN_NOTSUFFTABLERIGHTS when the handler declines, or when it accepts but the
    // session's list is still the same size. For example, two known passwords and a handler that
    // returns true without adding one end the loop here.
    if (!AskForPassword() || directory_.Session().Passwords().size() == known) Raise(TARN_NOTSUFFTABLERIGHTS);
  }
}

bool TDataCursor::AskForPassword() {
  // Without a callback the answer is no, so an encrypted table with an unknown password is refused
  // at once.
  return passwordCallback_ != nullptr && passwordCallback_(passwordUserData_, *this);
}

void TDataCursor::GetPhysicalFields() {
  hasValidityChecks_ = hasDefaults_ = hasCalculatedFields_ = hasAutoIncField_ = false;
  const auto fields = table_->DataFile().Fields();
  // The logical definitions start as a copy of the physical ones, in file order; field mapping and
  // UpdateFieldDefinitionByPos change only this copy.
  logical_.assign(fields.begin(), fields.end());
  for (TFieldDefinition& def : logical_) {
    if (IsAutoIncField(def)) hasAutoIncField_ = true;
    // A required flag, a minimum or a maximum each count as a validity check.
    if (def.Required != 0 || !def.MinValue.View().empty() || !def.MaxValue.View().empty()) hasValidityChecks_ = true;
    if (!def.DefaultValue.View().empty()) hasDefaults_ = true;
    // Plain tables record "table.field" as the origin and the field's own number as the source. A
    // result set that is not a source table gets the source number only. A result set that is also
    // a source table keeps both as the physical definition has them.
    if (!isResultSet_) {
      def.Working.OriginName.Assign(tableName_ + "." + def.Name.Str());
      def.Working.SourceFieldNumber = static_cast<std::int16_t>(def.FieldNumber);
    } else if (!isSourceTable_) {
      def.Working.SourceFieldNumber = static_cast<std::int16_t>(def.FieldNumber);
    }
  }
}

void TDataCursor::CloseCursor(TCursorClose close) {
  if (!open_) return;
  // An edit left open gives its record lock back.
  if (lockedRecord_ != 0) {
    try {
      UserWriteUnlockRecord(lockedRecord_);
    } catch (const ETarnEngineError&) {
      // The table releases every lock when it closes.
    }
  }
  FreeAllBlobs(true);
  // Changed text-index parameters are written before the table goes; a
  // failed write still closes the cursor, then is reported.
  std::exception_ptr paramsFailure;
  try {
    // A failed write is kept and raised only after the table is closed, so the cursor never stays
    // half open.
    WriteTextIndexParams();
  } catch (...) {
    paramsFailure = std::current_exception();
  }
  textParamsChanged_ = false;
  textParamsLoaded_ = false;
  DropAllFilters();
  bitmapNavigation_ = false;
  ReleaseCursorBitmaps();
  ReturnRecordsBitmapInstance(rangeBitmap_);
  ReturnRecordsBitmapInstance(deletedBitmap_);
  ReturnRecordsBitmapInstance(filterBitmap_);
  rangeActive_ = false;
  currentRecord_.clear();
  filterRecord_.clear();
  ResetIndexPosition();
  logicalPosition_ = 0;
  path_.Clear();
  TDataTable* table = table_;
  // table_ and open_ are cleared before the directory close, so the cursor is closed even when
  // that close fails.
  table_ = nullptr;
  open_ = false;
  languageID_ = sortID_ = 0;
  logical_.clear();
  keyLayout_ = {};
  keySize_ = 0;
  indexPos_ = 0;
  indexName_.clear();
  logicalFieldCount_ = recordBufferSize_ = 0;
  hasValidityChecks_ = hasDefaults_ = hasCalculatedFields_ = hasAutoIncField_ = false;
  // The password callback does not survive a close; a reopen of an encrypted table needs it set
  // again.
  passwordCallback_ = nullptr;
  passwordUserData_ = nullptr;
  if (table != nullptr) {
    TCloseTableOptions options;
    options.DiscardTemporary = close == TCursorClose::DiscardTemporary;
    options.SourceTable = isSourceTable_;
    options.AnswerTable = isResultSet_;
    const int result = directory_.CloseDataTable(table, options);
    // A text-parameter failure takes precedence over a failed table close.
    if (paramsFailure) std::rethrow_exception(paramsFailure);
    if (result < 0) Raise(static_cast<TarnErrorCode>(-result));
  }
  // With no table to close, a text-parameter failure is still raised here.
  if (paramsFailure) std::rethrow_exception(paramsFailure);
}

std::unique_ptr<TDataCursor> TDataCursor::CloneCursor() {
  TCursorOperation operation(*this);
  // The clone opens its own table handle through the same directory and copies the settings before
  // its open.
  auto clone = std::make_unique<TDataCursor>(directory_);
  clone->SetTableName(tableName_);
  clone->exclusive_ = exclusive_;
  clone->overrideExclusive_ = exclusive_;  // a clone may join a table its source holds exclusively
  clone->readOnly_ = readOnly_;
  clone->inMemory_ = inMemory_;
  clone->isResultSet_ = isResultSet_;
  clone->isSourceTable_ = isSourceTable_;
  clone->passwordUserData_ = passwordUserData_;
  clone->passwordCallback_ = passwordCallback_;
  clone->OpenCursor();
  // The clone takes the source's logical definitions, so a mapping or changed definitions carry
  // over.
  clone->SetFieldMapping(std::span<const TFieldDefinition>(logical_.data(), logicalFieldCount_));
  // The index comes before the range, because both index setters cancel any range.
  if (indexPos_ == kPhysicalOrder) {
    clone->SetIndexPos(kPhysicalOrder);
  } else {
    clone->SetIndexName(indexName_);
  }
  if (rangeActive_) {
    clone->rangeBegin_ = rangeBegin_;
    clone->rangeEnd_ = rangeEnd_;
    clone->rangeHasBegin_ = rangeHasBegin_;
    clone->rangeHasEnd_ = rangeHasEnd_;
    clone->rangeActive_ = true;
    TCursorOperation cloneOperation(*clone);
    // The clone's range and filters are rebuilt inside an operation of its own.
    clone->RefreshRangeAndFilters();
  }
  CloneFiltersInto(*clone);
  // Onto the source's current record: its record number in physical order,
  // its key in index order.
  if (!bof_ && !eof_) {
    // The clone's order is the source's, so a record number serves in physical order and a key
    // built by the clone from the source's current record serves in index order.
    if (clone->GetIsPhysicalNavigation()) {
      clone->GotoPhysicalRecordNumber(GetPhysicalRecordNumber());
    } else {
      std::vector<std::uint8_t> key(keySize_);
      clone->GetKeyValues(currentRecord_.data(), key.data());
      clone->FindIndexKey(key.data(), true, false);
    }
    // The clone's record buffer is read only when the source is on a record; at either end the
    // clone keeps the position its open gave it.
    clone->RefreshCurrentRecord(kReadAheadForward);
  }
  return clone;
}

// --- table facts ------------------------------------------------------------------

std::uint16_t TDataCursor::GetPhysicalFieldCount() const { return table_->DataFile().GetFieldCount(); }
std::uint16_t TDataCursor::GetPhysicalRecordSize() const { return table_->DataFile().GetRecordSize(); }
std::uint16_t TDataCursor::GetBlobFieldCount() const { return table_->DataFile().GetBlobFieldCount(); }
std::int32_t TDataCursor::GetPhysicalRecordsUsed() const { return table_->GetPhysicalRecordsUsed(); }
// The count comes from the index file, so these facts need an open cursor.
std::int32_t TDataCursor::GetActualRecordCount() const { return table_->IndexFile().GetActualRecordCount(); }

// The data header of the table while the cursor is closed: read through a
// handler of its own (shared, for reading only), and for an encrypted table
// only once the session knows the password, as opening asks for it.
TDataHeader TDataCursor::ReadClosedHeader(bool checkPassword) {
  TDataFile file;
  // A table whose cursor is closed is read through a handler of its own, built from the directory
  // path and name.
  file.SetFileName(directory_.Path() + tableName_ + ".DAT");
  file.SetContextNames(tableName_, directory_.Name());
  TDataHeader header{};
  bool encrypted = false;
  std::string password;
  try {
    // Any engine error from opening or reading is raised again under the database and table names.
    file.OpenFile();
    file.GetHeader(header);
    encrypted = file.GetEncrypted();
    password = file.GetPassword();
    file.CloseFile();
  } catch (const ETarnEngineError& error) {
    RaiseOpenFailure(error, directory_.Name(), tableName_);
  }
  // GetEncrypted asks without the password check, since only the flag is wanted; the other getters
  // demand the password first.
  if (encrypted && checkPassword) {
    for (;;) {
      if (directory_.CheckForPassword(password)) break;
      const std::size_t known = directory_.Session().Passwords().size();
      if (!AskForPassword() || directory_.Session().Passwords().size() == known) Raise(TARN_NOTSUFFTABLERIGHTS);
    }
  }
  return header;
}

bool TDataCursor::GetEncrypted() {
  if (open_) return table_->DataFile().GetEncrypted();
  // Any nonzero encrypted byte counts as encrypted.
  return ReadClosedHeader(false).Encrypted != 0;
}

std::string TDataCursor::GetPassword() {
  if (open_) return table_->DataFile().GetPassword();
  return GetHeaderPassword(ReadClosedHeader(true));
}

std::string TDataCursor::GetDescription() {
  if (open_) return table_->DataFile().GetDescription();
  return GetHeaderDescription(ReadClosedHeader(true));
}

double TDataCursor::GetLastUpdated() {
  if (open_) return table_->DataFile().GetLastUpdated();
  return GetHeaderLastUpdated(ReadClosedHeader(true));
}

// --- field definitions ---------------------------------------------------------------

const TFieldDefinition& TDataCursor::LogicalDefinition(std::uint16_t n) const {
  // In restructure mode n is a field number, searched for among the logical fields; otherwise it
  // is a 1-based position, so n = 3 gives logical_[2].
  if (restructureMode_) {
    for (std::uint16_t i = 0; i < logicalFieldCount_; ++i)
      if (logical_[i].FieldNumber == n) return logical_[i];
  } else if (n >= 1 && n <= logicalFieldCount_) {
    return logical_[n - 1u];
  }
  // The number is passed as the field context of the out-of-range error.
  Raise(TARN_OUTOFRANGE, std::to_string(n));
}

const TFieldDefinition& TDataCursor::PhysicalDefinition(std::uint16_t n) const {
  // The same two rules as LogicalDefinition, applied to the table's physical definitions.
  const auto fields = table_->DataFile().Fields();
  if (restructureMode_) {
    for (const TFieldDefinition& def : fields)
      if (def.FieldNumber == n) return def;
  } else if (n >= 1 && n <= fields.size()) {
    return fields[n - 1u];
  }
  Raise(TARN_OUTOFRANGE, std::to_string(n));
}

void TDataCursor::GetFieldDefinition(std::uint16_t n, TFieldDefinition& def) const { def = LogicalDefinition(n); }

void TDataCursor::GetFieldDefinitionByPos(std::uint16_t pos, TFieldDefinition& def) const {
  // Positions are 1-based here in every mode, unlike GetFieldDefinition in restructure mode.
  if (pos < 1 || pos > logicalFieldCount_) Raise(TARN_OUTOFRANGE, std::to_string(pos));
  def = logical_[pos - 1u];
}

void TDataCursor::GetFieldDefinitionByNumber(std::uint16_t number, TFieldDefinition& def) const {
  // A linear scan of the logical fields; the first field with that number wins.
  for (std::uint16_t i = 0; i < logicalFieldCount_; ++i) {
    if (logical_[i].FieldNumber == number) {
      def = logical_[i];
      return;
    }
  }
  Raise(TARN_OUTOFRANGE, std::to_string(number));
}

void TDataCursor::GetFieldDefinitionByName(const std::string& name, TFieldDefinition& def) const {
  for (std::uint16_t i = 0; i < logicalFieldCount_; ++i) {
    // Names compare with AnsiSameText, and the first match wins.
    if (AnsiSameText(logical_[i].Name.Str(), name)) {
      def = logical_[i];
      return;
    }
  }
  Raise(TARN_OUTOFRANGE, name);
}

void TDataCursor::GetPhysicalFieldDefinition(std::uint16_t n, TFieldDefinition& def) const {
  def = PhysicalDefinition(n);
}

void TDataCursor::GetPhysicalFieldDefinitionByPos(std::uint16_t pos, TFieldDefinition& def) const {
  if (!table_->DataFile().GetFieldDefinitionByPos(pos, def)) Raise(TARN_OUTOFRANGE, std::to_string(pos));
}

void TDataCursor::GetPhysicalFieldDefinitionByNumber(std::uint16_t number, TFieldDefinition& def) const {
  if (!table_->DataFile().GetFieldDefinitionByNumber(number, def)) Raise(TARN_OUTOFRANGE, std::to_string(number));
}

void TDataCursor::GetPhysicalFieldDefinitionByName(const std::string& name, TFieldDefinition& def) const {
  if (!table_->DataFile().GetFieldDefinitionByName(name, def)) Raise(TARN_OUTOFRANGE, name);
}

std::uint16_t TDataCursor::GetPhysicalFieldNumber(const std::string& name) const {
  const std::uint16_t number = table_->DataFile().GetFieldNumber(name);
  // A field number of 0 means the name is not in the table.
  if (number == 0) Raise(TARN_OUTOFRANGE, name);
  return number;
}

bool TDataCursor::GetPhysicalFieldDefinitionForFieldName(const std::string& name, TFieldDefinition& def) const {
  TFieldDefinition logical;
  GetFieldDefinitionByName(name, logical);
  // A logical field without a positive source number has no physical field, and false is returned
  // instead of raising.
  if (logical.Working.SourceFieldNumber <= 0) return false;
  GetPhysicalFieldDefinitionByNumber(static_cast<std::uint16_t>(logical.Working.SourceFieldNumber), def);
  return true;
}

void TDataCursor::UpdateFieldDefinitionByPos(std::uint16_t pos, const TFieldDefinition& def) {
  if (pos < 1 || pos > logicalFieldCount_) Raise(TARN_OUTOFRANGE, std::to_string(pos));
  // Only the logical copy changes; the table's definition stays as it is.
  logical_[pos - 1u] = def;
}

bool TDataCursor::Resolve(TExpToken& node) {
  const auto fields = table_->DataFile().Fields();
  for (const TFieldDefinition& def : fields) {
    // Names resolve against the physical fields, case-insensitively, and the node takes the
    // physical size and decimals.
    if (!AnsiSameText(def.Name.Str(), node.FieldName)) continue;
    node.FieldNumber = def.FieldNumber;
    node.Source = this;
    node.DataType = def.DataType;
    node.SubType = def.SubType;
    node.DataSize = def.PhysicalSize;
    node.Decimals = def.PhysicalDecimals;
    return true;
  }
  return false;
}

// --- index selection -------------------------------------------------------------------

std::uint8_t TDataCursor::GetIndexCount() const { return table_->IndexFile().GetIndexCount(); }

bool TDataCursor::GetIsPhysicalNavigation() const {
  // A closed cursor at slot 0 is not in physical order, since table_ is checked before the primary
  // index.
  return indexPos_ == kPhysicalOrder || (indexPos_ == 0 && table_ != nullptr && !table_->HasPrimaryIndex());
}

void TDataCursor::InternalSetIndexPos(std::uint8_t position) {
  indexPos_ = position;
  if (GetIsPhysicalNavigation()) {
    // Physical order has no key, so the key size, layout and name are cleared and navigation goes
    // by bitmap.
    bitmapNavigation_ = true;
    keySize_ = 0;
    keyLayout_ = {};
    indexName_.clear();
    return;
  }
  InternalUpdateKeyInformation();
}

void TDataCursor::InternalUpdateKeyInformation() {
  table_->IndexFile().GetIndexDefinition(indexPos_, indexDefinition_);
  indexName_ = indexDefinition_.Name.Str();
  keyLayout_ =
      MakeIndexKeyLayout(indexDefinition_, table_->DataFile().Fields(), indexPos_, languageID_, sortID_, indexName_);
  // The key size, and with it the bookmark size, follows the chosen index's layout.
  keySize_ = static_cast<std::uint16_t>(keyLayout_.KeySize());
}

void TDataCursor::SetIndexName(const std::string& name) {
  // The early return needs the cursor to be in index order; a name matching while in physical
  // order still switches.
  if (AnsiSameText(name, indexName_) && indexPos_ != kPhysicalOrder) return;
  TCursorOperation operation(*this);
  CancelRange();
  const std::uint8_t count = table_->IndexFile().GetIndexCount();
  // The scan covers slots 0 to the index count and stops before the deleted-records slot, which
  // can never be chosen by name.
  for (std::uint8_t slot = 0; slot <= count && slot < kDeletedRecordsIndex; ++slot) {
    TIndexDefinition def;
    table_->IndexFile().GetIndexDefinition(slot, def);
    if (!AnsiSameText(def.Name.Str(), name)) continue;
    // Without a primary index, slot 0 is chosen only by an empty name, which
    // GetIsPhysicalNavigation then treats as physical order.
    if (slot == 0 && !table_->HasPrimaryIndex() && !name.empty()) continue;
    InternalSetIndexPos(slot);
    if (!GetIsPhysicalNavigation()) CheckForActiveFilters();
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
    return;
  }
  // The name goes into the index context of the error.
  Raise(TARN_INVALIDINDEXNAME, {}, name);
}

void TDataCursor::SetIndexPos(std::uint8_t position) {
  if (position == indexPos_) return;
  // Slots 0 to the index count are accepted: with 2 indexes, 0, 1 and 2 pass and 3 raises.
  if (position != kPhysicalOrder && position > table_->IndexFile().GetIndexCount())
    Raise(TARN_INVALIDINDEXNAME, {}, std::to_string(position));
  TCursorOperation operation(*this);
  CancelRange();
  InternalSetIndexPos(position);
  if (!GetIsPhysicalNavigation()) CheckForActiveFilters();
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

bool TDataCursor::ChangeToIndexForField(const TIndexForField& wanted) {
  const std::uint8_t count = table_->IndexFile().GetIndexCount();
  TFieldDefinition field;
  if (!table_->DataFile().GetFieldDefinitionByNumber(wanted.FieldNumber, field)) return false;
  // Case matters only for string fields when the caller does not take any case.
  const bool caseMatters = !wanted.AnyCase && field.DataType == dtString;
  // Slot 0 is skipped without a primary index. The first index led by the wanted field wins.
  for (std::uint8_t slot = table_->HasPrimaryIndex() ? 0 : 1; slot <= count && slot < kDeletedRecordsIndex; ++slot) {
    TIndexDefinition def;
    table_->IndexFile().GetIndexDefinition(slot, def);
    if (def.KeyFieldCount == 0 || def.KeyFields[0] != wanted.FieldNumber) continue;
    if (caseMatters && (def.CaseInsensitive != 0) != wanted.CaseInsensitive) continue;
    // Only the key information switches here; range, filters and position are left as they were.
    if (slot != indexPos_) InternalSetIndexPos(slot);
    return true;
  }
  return false;
}

bool TDataCursor::ChangeToTextIndex(std::uint16_t fieldNumber) {
  TIndexDefinition def;
  table_->IndexFile().GetIndexDefinition(kTextIndex, def);
  if (def.KeyFieldCount == 0) return false;
  // At most kMaxKeyFields of the text index's key fields are searched.
  const auto fields = std::span(def.KeyFields).first(std::min<std::size_t>(def.KeyFieldCount, kMaxKeyFields));
  if (std::find(fields.begin(), fields.end(), fieldNumber) == fields.end()) return false;
  if (indexPos_ != kTextIndex) InternalSetIndexPos(kTextIndex);
  return true;
}

const TTextIndexParams& TDataCursor::FilterTextIndexParams() const { return GetTextIndexParams(); }

// --- change detection -------------------------------------------------------------------

bool TDataCursor::PerformChangeDetection() {
  // Exclusive use without override, no locking, or a closed cursor report no change.
  if (noLocking_ || (exclusive_ && !overrideExclusive_) || table_ == nullptr) return false;
  const std::int32_t data = table_->DataFile().GetLastUpdateStamp();
  const std::int32_t index = table_->IndexFile().Header().LastUpdateStamp;
  const std::int32_t blob = table_->HasBlobFile() ? table_->BlobFile().Header().LastUpdateStamp : 0;
  // A table without a BLOB file compares as stamp 0 on both sides.
  if (data == lastDataStamp_ && index == lastIndexStamp_ && blob == lastBlobStamp_) return false;
  lastDataStamp_ = data;
  lastIndexStamp_ = index;
  lastBlobStamp_ = blob;
  return true;
}

void TDataCursor::SynchLastUpdateStamps() {
  lastDataStamp_ = table_->DataFile().GetLastUpdateStamp();
  lastIndexStamp_ = table_->IndexFile().Header().LastUpdateStamp;
  lastBlobStamp_ = table_->HasBlobFile() ? table_->BlobFile().Header().LastUpdateStamp : 0;
}

void TDataCursor::SaveAndReturn(bool changed) {
  if (!changed) return;
  // Back onto the same record after rebuilding range and filters.
  std::vector<std::uint8_t> bookmark(GetBookmarkSize());
  // The bookmark is taken before the rebuild, while the current key or record number is still
  // valid.
  GetBookmark(bookmark.data());
  const bool positioned = !bof_ && !eof_;
  RefreshRangeAndFilters();
  if (positioned) {
    // On a record, the cursor returns to the bookmark without a second change check.
    SetToBookmark(bookmark.data(), true, true);
  } else if (eof_ && !bof_) {
    // Past the end, the cursor goes to the last key and one step on, so it is past the end again.
    GotoLastIndexPosition();
    SkipIndexKeys(1);
  } else {
    // Before the start, or at both ends, the cursor goes to the first key and one step back.
    GotoFirstIndexPosition();
    SkipIndexKeys(-1);
  }
}

void TDataCursor::FollowChanges(bool lockFoundChanges) {
  // The stamps are compared first, always, so that the cursor remembers them.
  const bool stampsChanged = PerformChangeDetection();
  SaveAndReturn(stampsChanged || lockFoundChanges);
}

void TDataCursor::ReadLockTable() {
  if (noLocking_ || (exclusive_ && !overrideExclusive_)) return;
  // The table's read lock reports whether it found changes; that report or changed stamps bring
  // the cursor back.
  const bool changed = table_->ReadLockTable();
  FollowChanges(changed);
}

void TDataCursor::ReadUnlockTable() {
  // The table is checked first, so an unlock after a close does nothing.
  if (table_ != nullptr) table_->ReadUnlockTable();
}

void TDataCursor::CheckForCursorChanges() { FollowChanges(false); }

void TDataCursor::CheckForChangeDetection() {
  // Strict detection takes a read lock; otherwise only the stamps are compared.
  if (table_->StrictChangeDetection()) {
    ReadLockTable();
  } else {
    CheckForCursorChanges();
  }
}

bool TDataCursor::ReadLockForCache() {
  // A cache miss outside a read lock: take it now (the operation releases it);
  // changes found mean the caches were dropped and the lookup starts over.
  if (noLocking_ || (exclusive_ && !overrideExclusive_)) return false;
  const bool changed = table_->ReadLockTable();
  // The flag waits for RepositionAfterCacheChange, which returns the cursor to its record later.
  if (changed) cacheChanged_ = true;
  return changed;
}

void TDataCursor::RepositionAfterCacheChange() {
  // While filters or the range are being rebuilt, or a reposition is already running, the flag
  // stays set for a later call.
  if (!cacheChanged_ || repositioning_ || updatingFilters_ || updatingRange_) return;
  cacheChanged_ = false;
  repositioning_ = true;
  struct TClear {
    bool& flag;
    // The flag is cleared by the destructor, so an exception from SaveAndReturn cannot leave
    // repositioning blocked.
    ~TClear() { flag = false; }
  } clear{repositioning_};
  PerformChangeDetection();  // the cursor's stamps become the table's
  SaveAndReturn(true);
}

// --- keys and bookmarks -------------------------------------------------------------------

void TDataCursor::GetKeyValues(const std::uint8_t* record, std::uint8_t* key, const std::uint8_t* recordForID) const {
  const std::span<const std::uint8_t> bytes(record, recordBufferSize_);
  const std::span<std::uint8_t> out(key, keySize_);
  // The key starts zeroed, so bytes a layout does not write are 0.
  std::memset(key, 0, keySize_);
  if (keyLayout_.Kind == kkDeletedRecords) {
    BuildDeletedKey(bytes, out);
  } else {
    const std::uint8_t* idSource = recordForID != nullptr ? recordForID : record;
    // Other layouts add the record ID read at kRecordIdOffset, from recordForID when one is given.
    BuildIndexKey(keyLayout_, bytes, out, LoadInt32(idSource + kRecordIdOffset));
  }
}

int TDataCursor::CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) const {
  return tarn::CompareKeys(keyLayout_, a, b, length);
}

bool TDataCursor::SearchIndexKeys(const std::uint8_t* key) {
  // Physical order has no keys to search, so the result is false.
  if (GetIsPhysicalNavigation()) return false;
  TCursorOperation operation(*this);
  bool found = false;
  Restarting([&] {
    TPageRef page(table_->IndexFile(), this);
    int entry = 0;
    std::int64_t keysBefore = 0;
    // found is reset on each attempt and keeps the search result of the last page the descent
    // visits.
    found = false;
    if (!Descend(
            [&](const TPage& p, std::int64_t&) {
              const TPage::TSearchResult r = p.SearchScan(comparator_, key);
              found = r.Found;
              return r.Position;
            },
            page, entry, keysBefore))
      return false;
    return true;
  });
  return found;
}

// Physical order bookmarks a 4-byte record number; index order bookmarks the whole key.
std::uint16_t TDataCursor::GetBookmarkSize() const { return GetIsPhysicalNavigation() ? 4 : keySize_; }

void TDataCursor::GetBookmark(std::uint8_t* bookmark) const {
  if (GetIsPhysicalNavigation()) {
    StoreInt32(bookmark, currentRecordNumber_);
  } else if (currentPage_ == 0) {
    // With no current page, an all-zero key is given.
    std::memset(bookmark, 0, keySize_);
  } else {
    std::memcpy(bookmark, currentKey_.data(), keySize_);
  }
}

bool TDataCursor::SetToBookmark(const std::uint8_t* bookmark, bool keepEnds, bool noChangeDetection) {
  std::optional<TCursorOperation> operation;
  // Change detection is skipped when the caller asks, as SaveAndReturn does.
  if (!noChangeDetection) operation.emplace(*this);
  if (GetIsPhysicalNavigation()) {
    GotoPhysicalRecordNumber(LoadInt32(bookmark));
  } else {
    FindIndexKey(bookmark, true, keepEnds);
  }
  RefreshCurrentRecord(kReadAheadForward);
  // With keepEnds the result is true without checking where the cursor landed.
  if (keepEnds) return true;
  std::vector<std::uint8_t> now(GetBookmarkSize());
  GetBookmark(now.data());
  // True only when the cursor landed on the same record number or an equal key.
  return CompareBookmarks(now.data(), bookmark) == 0;
}

int TDataCursor::CompareBookmarks(const std::uint8_t* a, const std::uint8_t* b) const {
  if (GetIsPhysicalNavigation()) {
    // Record numbers compare as signed 32-bit values.
    const std::int32_t x = LoadInt32(a), y = LoadInt32(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Keys compare over the full key size with the current layout's rules.
  return CompareKeys(a, b, keySize_);
}

}  // namespace tarn

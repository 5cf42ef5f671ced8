// The table component's table-level operations (create, delete, empty,
// rename, copy, optimise, verify, repair, upgrade, restructure, import,
// export, indexes, locks and semaphores), each on the open cursor or on a
// temporary one, with the progress and log events passed to the engine only
// when set; the table information getters; the restructure definitions.
#include <algorithm>

#include "components/db_messages.h"
#include "components/tarn_session.h"
#include "components/tarn_table.h"
#include "core/errors.h"
#include "cursor/data_cursor.h"
#include "engine/data_directory.h"

namespace tarn {

namespace {

// Every physical field definition of an open cursor's table, in field order.
std::vector<TFieldDefinition> TableFields(const TDataCursor& cursor) {
  std::vector<TFieldDefinition> fields;
  // Physical field numbers start at 1, so the loop runs from 1 to the count and answers an empty
  // list when the count is 0.
  for (std::uint16_t n = 1; n <= cursor.GetPhysicalFieldCount(); ++n) {
    TFieldDefinition def;
    cursor.GetPhysicalFieldDefinition(n, def);
    fields.push_back(def);
  }
  return fields;
}

// Lists a set's members in code order. Bit 0 is skipped, so character 0 never appears. For
// example, bits 9 and 32 give a tab followed by a space.
std::string CharSet(const std::bitset<256>& set) {
  std::string text;
  for (std::size_t c = 1; c < 256; ++c)
    if (set.test(c)) text += static_cast<char>(c);
  return text;
}

std::bitset<256> CharSet(const std::string& text) {
  std::bitset<256> set;
  // Each character goes through unsigned char, so bytes above 127 set bits 128 to 255 rather than
  // a negative index. Repeated characters set the same bit.
  for (char c : text) set.set(static_cast<unsigned char>(c));
  return set;
}

}  // namespace

// --- progress and log events ----------------------------------------------------------------------

void TTarnTable::ConnectProgress(TDataCursor& cursor) {
  // An unset event gives an empty callback, so the engine gets no callback. Otherwise the percent
  // is clamped to 0..100 before narrowing to uint16; for example, 130 becomes 100 and -5 becomes
  // 0. The event is captured by reference, so each call reads the member as it is then.
  auto percent = [this](TProgressEvent& event) -> TDataCursor::TPercentCallback {
    if (!event) return {};
    return [this, &event](int done) { event(*this, static_cast<std::uint16_t>(std::clamp(done, 0, 100))); };
  };
  cursor.SetCopyProgressCallback(percent(OnCopyProgress));
  cursor.SetOptimizeProgressCallback(percent(OnOptimizeProgress));
  cursor.SetRestructureProgressCallback(percent(OnRestructureProgress));
  cursor.SetImportProgressCallback(percent(OnImportProgress));
  cursor.SetExportProgressCallback(percent(OnExportProgress));
  cursor.SetIndexProgressCallback(percent(OnIndexProgress));
}

namespace {

// The table and event are captured by reference, so the callback must not outlive this table
// component.
TDataCursor::TRepairLogCallback LogOf(TTarnTable& table, TLogEvent& event) {
  if (!event) return {};
  return [&table, &event](const std::string& line) { event(table, line); };
}

// Passes the step text with the percent, clamped to 0..100 in the same way as the plain progress
// callbacks.
TDataCursor::TRepairProgressCallback SteppedOf(TTarnTable& table, TSteppedProgressEvent& event) {
  if (!event) return {};
  return [&table, &event](int done, const std::string& step) {
    event(table, step, static_cast<std::uint16_t>(std::clamp(done, 0, 100)));
  };
}

}  // namespace

// --- existence and creation -----------------------------------------------------------------------

bool TTarnTable::Exists() {
  // An open table answers true, and an empty name answers false without asking the engine. The
  // dbfTable flag is set around the query and cleared on both the normal and the exception path.
  if (Active()) return true;
  if (tableName_.empty()) return false;
  SetDBFlag(dbfTable, true);
  bool exists = false;
  try {
    exists = Database()->Handle()->DataTableExists(tableName_, inMemory_);
  } catch (...) {
    SetDBFlag(dbfTable, false);
    throw;
  }
  SetDBFlag(dbfTable, false);
  return exists;
}

void TTarnTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  // An exclusive, writable cursor left closed: creation opens the files itself.
  SetDBFlag(dbfTable, true);
  std::unique_ptr<TTableCursor> use;
  // The flag is set before MakeCursor. If construction throws, the flag is cleared here; once the
  // TTableCursor exists, its release function clears the flag instead.
  try {
    use = std::make_unique<TTableCursor>([this] { SetDBFlag(dbfTable, false); }, nullptr, MakeCursor(true, false),
                                         false);
  } catch (...) {
    SetDBFlag(dbfTable, false);
    throw;
  }
  TDataCursor::TCreateTableArguments arguments;
  for (std::size_t i = 0; i < FieldDefs().size(); ++i) {
    const TFieldDef& def = FieldDefs()[i];
    // Field numbers start at 1 and follow FieldDefs order.
    arguments.Fields.push_back(
        EncodeFieldDefinition(def.Name, def.DataType, def.Size, def.Required, static_cast<std::uint16_t>(i + 1)));
  }
  // Slot 0 the primary index (moved to the front), or an empty definition.
  std::vector<TIndexDef> indexes = indexDefs_.List();
  // rotate moves the primary index to slot 0 and keeps the others' order; for example, [A, P, B]
  // becomes [P, A, B]. Without a primary index, an empty definition takes slot 0, so the secondary
  // indexes still start at slot 1.
  auto primary =
      std::find_if(indexes.begin(), indexes.end(), [](const TIndexDef& def) { return (def.Options & ixPrimary) != 0; });
  if (primary != indexes.end()) {
    std::rotate(indexes.begin(), primary, primary + 1);
  } else {
    arguments.Indexes.push_back(MakeEmptyIndexDefinition());
  }
  for (const TIndexDef& def : indexes) {
    TIndexDefinition index = EncodeIndexDefinition(def, arguments.Fields);
    // A primary index is stored without a name, as AddIndex and DoRestructure also do.
    if ((def.Options & ixPrimary) != 0) index.Name.Assign("");
    arguments.Indexes.push_back(index);
  }
  // Every created table gets a text index under kTextIndexName with full compression. The other
  // settings are fixed, with a block size of 512, user version 1.0 and no encryption.
  arguments.HasTextIndex = true;
  arguments.TextIndex = MakeEmptyIndexDefinition();
  arguments.TextIndex.Name.Assign(kTextIndexName);
  arguments.TextIndex.Compression = icFull;
  arguments.LanguageID = 0;
  arguments.SortID = 0;
  arguments.UserMajorVersion = 1;
  arguments.UserMinorVersion = 0;
  arguments.Encrypted = false;
  arguments.BlobBlockSize = 512;
  arguments.AllowEmptyPrimaryIndex = true;
  arguments.StopWords = nullptr;
  arguments.Overwrite = false;
  use->Cursor().CreateTable(arguments);
  // Marks the restructure definitions for rereading on their next use.
  restructureStale_ = true;
}

// --- operations on a closed table ----------------------------------------------------------------

void TTarnTable::DeleteTable() {
  {
    // The inner scope ends the temporary cursor and releases the database before StaleDefs runs.
    auto use = UseCursor(TCursorUse::Closed);
    use->Cursor().DeleteTable();
  }
  StaleDefs();
}

void TTarnTable::RenameTable(const std::string& newName) {
  {
    auto use = UseCursor(TCursorUse::Closed);
    use->Cursor().RenameTable(newName);
    // The new name is set on the cursor and read back, so tableName_ takes the cursor's form of
    // the name.
    use->Cursor().SetTableName(newName);
    tableName_ = use->Cursor().TableName();
  }
  StaleDefs();
}

void TTarnTable::OptimizeTable(const std::string& indexName, bool noBackup) {
  auto use = UseCursor(TCursorUse::Closed);
  ConnectProgress(use->Cursor());
  // The progress flag is true only when OnOptimizeProgress is set.
  use->Cursor().OptimizeTable(indexName, noBackup, static_cast<bool>(OnOptimizeProgress));
}

bool TTarnTable::VerifyTable() {
  auto use = UseCursor(TCursorUse::Closed);
  use->Cursor().SetRepairCallbacks(LogOf(*this, OnVerifyLog), SteppedOf(*this, OnVerifyProgress));
  // Verification runs the repair routine with its first flag true, where RepairTable passes false,
  // and answers the engine's result unchanged.
  return use->Cursor().RepairTable(true, false, false, static_cast<bool>(OnVerifyLog),
                                   static_cast<bool>(OnVerifyProgress));
}

bool TTarnTable::RepairTable(bool forceIndexRebuild) {
  bool sound = false;
  {
    auto use = UseCursor(TCursorUse::Closed);
    use->Cursor().SetRepairCallbacks(LogOf(*this, OnRepairLog), SteppedOf(*this, OnRepairProgress));
    sound = use->Cursor().RepairTable(false, false, forceIndexRebuild, static_cast<bool>(OnRepairLog),
                                      static_cast<bool>(OnRepairProgress));
  }
  StaleDefs();
  return sound;
}

void TTarnTable::UpgradeTable() {
  {
    auto use = UseCursor(TCursorUse::Closed);
    use->Cursor().SetUpgradeCallbacks(LogOf(*this, OnUpgradeLog), SteppedOf(*this, OnUpgradeProgress));
    use->Cursor().UpgradeTable(static_cast<bool>(OnUpgradeProgress), static_cast<bool>(OnUpgradeLog));
  }
  StaleDefs();
}

// --- operations on the open table or a temporary one ----------------------------------------------

void TTarnTable::EmptyTable() {
  // Browse mode is checked only on an open table. The resync afterwards refreshes the open dataset
  // from the cursor.
  if (Active()) CheckBrowseMode();
  {
    auto use = UseCursor(TCursorUse::Exclusive);
    use->Cursor().EmptyTable();
  }
  if (Active()) ResyncToCursor();
}

void TTarnTable::CopyTable(const std::string& database, const std::string& newTableName) {
  // The session is known once the cursor is held (a closed table has none before).
  auto use = UseCursor(TCursorUse::Shared);
  // A database component's name stands for its directory: the one it has open,
  // else the one it names.
  std::string target = database;
  // A memory database name is passed as given. Otherwise a database component of that name
  // supplies its open directory's path, else its Directory when that is not empty; any other name
  // is passed as given.
  if (TTarnSession* session = DBSession(); session != nullptr && !IsMemoryDatabaseName(database)) {
    if (TTarnDatabase* named = session->FindDatabase(database); named != nullptr) {
      if (const TDataDirectory* open = named->Handle(); open != nullptr)
        target = open->Path();
      else if (!named->Directory().empty())
        target = named->Directory();
    }
  }
  // The position is saved before the copy and the dataset resynced afterwards.
  if (Active()) UpdateCursorPos();
  ConnectProgress(use->Cursor());
  use->Cursor().CopyTable(target, newTableName, static_cast<bool>(OnCopyProgress), true);
  if (Active()) ResyncToCursor();
}

void TTarnTable::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options) {
  if (Active()) CheckBrowseMode();
  {
    auto use = UseCursor(TCursorUse::Exclusive);
    TDataCursor& cursor = use->Cursor();
    // The index fields are resolved against the table's physical fields, read through the
    // exclusive cursor.
    TIndexDefinition def = EncodeIndexDefinition({name, fields, options}, TableFields(cursor));
    ConnectProgress(cursor);
    if ((options & ixPrimary) != 0) {
      def.Name.Assign("");
      cursor.AddPrimaryIndex(def);
    } else {
      cursor.AddSecondaryIndex(def);
    }
  }
  StaleDefs();
  if (Active()) {
    // The cursor is back at the beginning of its index, without range.
    rangeApplied_ = false;
    DestroyLookupCursor();
    ReadIndexInformation();
    First();
  }
}

// Follows the same order as AddIndex: the exclusive cursor is released, the definitions go stale,
// and an open table clears its range and lookup cursor before rereading its indexes and moving to
// First.
void TTarnTable::DeleteIndex(const std::string& name) {
  if (Active()) CheckBrowseMode();
  {
    auto use = UseCursor(TCursorUse::Exclusive);
    use->Cursor().DeleteIndex(name);
  }
  StaleDefs();
  if (Active()) {
    rangeApplied_ = false;
    DestroyLookupCursor();
    ReadIndexInformation();
    First();
  }
}

void TTarnTable::DeleteAllIndexes() {
  if (Active()) CheckBrowseMode();
  {
    auto use = UseCursor(TCursorUse::Exclusive);
    use->Cursor().DeleteAllIndexes();
  }
  StaleDefs();
  if (Active()) {
    rangeApplied_ = false;
    DestroyLookupCursor();
    ReadIndexInformation();
    First();
  }
}

// Resolves each name of the semicolon list by name, in list order. An empty list gives an empty
// vector.
std::vector<std::uint16_t> TTarnTable::FieldNumbers(TDataCursor& cursor, const std::string& names) const {
  std::vector<std::uint16_t> numbers;
  for (const std::string& name : SplitFieldNames(names)) {
    TFieldDefinition def;
    cursor.GetFieldDefinitionByName(name, def);
    numbers.push_back(def.FieldNumber);
  }
  return numbers;
}

void TTarnTable::RunDelimited(bool import, const std::string& fileName, char delimiter, bool withFieldNames,
                              const std::string& fields, const std::string& dateFormat,
                              const std::string& timeFormat) {
  if (Active()) CheckBrowseMode();
  {
    auto use = UseCursor(TCursorUse::Shared);
    TDataCursor& cursor = use->Cursor();
    TDataCursor::TDelimitedTextArguments arguments;
    arguments.FileName = fileName;
    arguments.Delimiter = delimiter;
    arguments.WithFieldNames = withFieldNames;
    arguments.FieldNumbers = FieldNumbers(cursor, fields);
    arguments.DateFormat = dateFormat;
    arguments.TimeFormat = timeFormat;
    // The progress flag follows the event of the direction chosen: OnImportProgress for import,
    // OnExportProgress for export.
    arguments.ProgressWanted = static_cast<bool>(import ? OnImportProgress : OnExportProgress);
    ConnectProgress(cursor);
    if (Active()) UpdateCursorPos();
    if (import) {
      cursor.ImportTable(arguments);
    } else {
      cursor.ExportTable(arguments);
    }
  }
  // After the cursor is released, an open table saves its position again and resyncs.
  if (Active()) {
    UpdateCursorPos();
    ResyncToCursor();
  }
}

void TTarnTable::ImportTable(const std::string& fileName, char delimiter, bool withFieldNames,
                             const std::string& fields, const std::string& dateFormat, const std::string& timeFormat) {
  RunDelimited(true, fileName, delimiter, withFieldNames, fields, dateFormat, timeFormat);
}

void TTarnTable::ExportTable(const std::string& fileName, char delimiter, bool withFieldNames,
                             const std::string& fields, const std::string& dateFormat, const std::string& timeFormat) {
  RunDelimited(false, fileName, delimiter, withFieldNames, fields, dateFormat, timeFormat);
}

// --- locks ------------------------------------------------------------------------------------------

void TTarnTable::LockTable() {
  // Locks and semaphores work only on an open table, and the engine's answers are returned
  // unchanged.
  CheckActive();
  Handle()->UserWriteLockTable();
}

void TTarnTable::UnlockTable() {
  CheckActive();
  Handle()->UserWriteUnlockTable();
}

bool TTarnTable::TableIsLocked() {
  CheckActive();
  return Handle()->TableIsLocked();
}

bool TTarnTable::RecordIsLocked() {
  // An inactive or empty table answers false. An Exception while updating the position or asking
  // the engine also answers false rather than propagating.
  if (!Active() || IsEmpty()) return false;
  try {
    UpdateCursorPos();
    return Handle()->RecordIsLocked();
  } catch (const Exception&) {
    return false;
  }
}

bool TTarnTable::LockSemaphore(std::int32_t n) {
  CheckActive();
  return Handle()->UserLockSemaphore(n);
}

bool TTarnTable::UnlockSemaphore(std::int32_t n) {
  CheckActive();
  return Handle()->UserUnlockSemaphore(n);
}

// --- table information ------------------------------------------------------------------------------

std::int32_t TTarnTable::GetPhysicalRecordCount() {
  CheckActive();
  return Handle()->GetPhysicalRecordsUsed();
}

std::int32_t TTarnTable::GetBlobBlockSize() {
  auto use = UseCursor(TCursorUse::Shared);
  const std::int32_t size = use->Cursor().Table()->DataFile().Header().BlobBlockSize;
  // A header value of 0 reports kDefaultBlobBlockSize.
  return size == 0 ? kDefaultBlobBlockSize : size;
}

std::int32_t TTarnTable::GetLastAutoIncValue() {
  auto use = UseCursor(TCursorUse::Shared);
  return use->Cursor().Table()->DataFile().Header().LastRecordID;
}

std::string TTarnTable::GetTextIndexFields() {
  auto use = UseCursor(TCursorUse::Shared);
  TDataCursor& cursor = use->Cursor();
  TIndexDefinition def;
  cursor.Table()->IndexFile().GetIndexDefinition(kTextIndex, def);
  std::string names;
  // The key field count is capped at kMaxKeyFields while reading KeyFields. Names are joined with
  // ';' in key order.
  for (std::size_t i = 0; i < std::min<std::size_t>(def.KeyFieldCount, kMaxKeyFields); ++i) {
    TFieldDefinition field;
    cursor.GetPhysicalFieldDefinitionByNumber(def.KeyFields[i], field);
    if (!names.empty()) names += ';';
    names += field.Name.Str();
  }
  return names;
}

std::vector<std::string> TTarnTable::GetTextIndexStopWords() {
  auto use = UseCursor(TCursorUse::Shared);
  // The stop words are kept in stopWords_ as well as returned.
  stopWords_ = use->Cursor().GetTextStopWords();
  return stopWords_;
}

std::string TTarnTable::GetTextIndexSpaceChars() {
  auto use = UseCursor(TCursorUse::Shared);
  return CharSet(use->Cursor().GetTextSpaceChars());
}

std::string TTarnTable::GetTextIndexIncludeChars() {
  auto use = UseCursor(TCursorUse::Shared);
  return CharSet(use->Cursor().GetTextIncludeChars());
}

std::int32_t TTarnTable::GetVersionNum() {
  auto use = UseCursor(TCursorUse::Shared);
  return use->Cursor().Table()->DataFile().Header().VersionNum;
}

std::int32_t TTarnTable::GetUserMajorVersion() {
  auto use = UseCursor(TCursorUse::Shared);
  return use->Cursor().Table()->DataFile().Header().UserMajorVersion;
}

std::int32_t TTarnTable::GetUserMinorVersion() {
  auto use = UseCursor(TCursorUse::Shared);
  return use->Cursor().Table()->DataFile().Header().UserMinorVersion;
}

std::int32_t TTarnTable::GetLanguageID() {
  auto use = UseCursor(TCursorUse::Shared);
  return use->Cursor().GetLanguageID();
}

std::int32_t TTarnTable::GetSortID() {
  auto use = UseCursor(TCursorUse::Shared);
  return use->Cursor().GetSortID();
}

bool TTarnTable::GetEncrypted() {
  auto use = UseCursor(TCursorUse::Shared);
  return use->Cursor().GetEncrypted();
}

std::string TTarnTable::GetPassword() {
  auto use = UseCursor(TCursorUse::Shared);
  return use->Cursor().GetPassword();
}

std::string TTarnTable::GetDescription() {
  auto use = UseCursor(TCursorUse::Shared);
  return use->Cursor().GetDescription();
}

double TTarnTable::GetLastUpdated() {
  auto use = UseCursor(TCursorUse::Shared);
  return use->Cursor().GetLastUpdated();
}

std::string TTarnTable::GetFullTableName() {
  CheckActive();
  std::string path = Handle()->Directory().Path();
  // A slash is appended only to a non-empty path without one. For example, "/data" and "orders"
  // give "/data/orders", and an empty path gives the bare table name.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + tableName_;
}

// --- restructuring ------------------------------------------------------------------------------------

void TTarnTable::FillRestructureDefs() {
  // Rereads only when stale; CreateTable sets the flag. Both lists are cleared before they are
  // refilled, so nothing from an earlier read remains.
  if (!restructureStale_) return;
  auto use = UseCursor(TCursorUse::Shared);
  TDataCursor& cursor = use->Cursor();
  restructureFields_.Clear();
  restructureIndexes_.Clear();
  for (const TFieldDefinition& def : TableFields(cursor)) {
    int size = 0;
    int precision = 0;
    const TFieldType kind = FieldTypeOf(def, size, precision);
    TRestructureFieldDef entry;
    entry.FieldNo = def.FieldNumber;
    entry.Name = def.Name.Str();
    entry.DataType = kind;
    entry.Size = size;
    entry.Required = def.Required != 0;
    entry.DefaultValue = def.DefaultValue.Str();
    entry.MinValue = def.MinValue.Str();
    entry.MaxValue = def.MaxValue.Str();
    entry.Description = def.Description.Str();
    entry.CharCase = static_cast<TFieldCharCase>(def.CharCase);
    restructureFields_.Add(entry.FieldNo, entry.Name, entry.DataType, entry.Size, entry.Required, entry.DefaultValue,
                           entry.MinValue, entry.MaxValue, entry.Description, entry.CharCase);
  }
  TDataTable& table = *cursor.Table();
  // Resolves a physical field number to its name, so index definitions can be decoded into field
  // lists.
  auto fieldName = [&cursor](std::uint16_t number) {
    TFieldDefinition def;
    cursor.GetPhysicalFieldDefinitionByNumber(number, def);
    return def.Name.Str();
  };
  TIndexDefinition def;
  // Slot 0 is listed only when the table has a primary index. Secondary slots run from 1 to the
  // index count and stop before kDeletedRecordsIndex, so that slot is never listed.
  if (table.HasPrimaryIndex()) {
    table.IndexFile().GetIndexDefinition(0, def);
    const TIndexDef entry = DecodeIndexDefinition(def, true, fieldName);
    restructureIndexes_.Add(entry.Name, entry.Fields, entry.Options, static_cast<TIndexCompression>(def.Compression));
  }
  const std::uint8_t count = table.IndexFile().GetIndexCount();
  for (std::uint8_t slot = 1; slot <= count && slot < kDeletedRecordsIndex; ++slot) {
    table.IndexFile().GetIndexDefinition(slot, def);
    const TIndexDef entry = DecodeIndexDefinition(def, false, fieldName);
    restructureIndexes_.Add(entry.Name, entry.Fields, entry.Options, static_cast<TIndexCompression>(def.Compression));
  }
  restructureStale_ = false;
}

TRestructureFieldDefs& TTarnTable::RestructureFieldDefs() {
  FillRestructureDefs();
  return restructureFields_;
}

TRestructureIndexDefs& TTarnTable::RestructureIndexDefs() {
  FillRestructureDefs();
  return restructureIndexes_;
}

TTableSettings TTarnTable::GetRestructureSettings() {
  auto use = UseCursor(TCursorUse::Shared);
  TDataCursor& cursor = use->Cursor();
  const TDataHeader& header = cursor.Table()->DataFile().Header();
  TTableSettings settings;
  settings.LanguageID = cursor.GetLanguageID();
  settings.SortID = cursor.GetSortID();
  settings.UserMajorVersion = header.UserMajorVersion;
  settings.UserMinorVersion = header.UserMinorVersion;
  settings.Encrypted = cursor.GetEncrypted();
  settings.Password = settings.Encrypted ? cursor.GetPassword() : std::string();
  settings.Description = cursor.GetDescription();
  // A header block size of 0 is reported as 512.
  settings.BlobBlockSize = static_cast<std::uint16_t>(header.BlobBlockSize == 0 ? 512 : header.BlobBlockSize);
  return settings;
}

TTextIndexSettings TTarnTable::GetRestructureTextIndexSettings() {
  TTextIndexSettings settings;
  settings.Fields = GetTextIndexFields();
  settings.StopWords = GetTextIndexStopWords();
  settings.SpaceChars = GetTextIndexSpaceChars();
  settings.IncludeChars = GetTextIndexIncludeChars();
  return settings;
}

void TTarnTable::RestructureTable(const TTableSettings& settings) { DoRestructure(settings, nullptr); }

void TTarnTable::RestructureTable(const TTableSettings& settings, const TTextIndexSettings& textIndex) {
  DoRestructure(settings, &textIndex);
}

void TTarnTable::DoRestructure(const TTableSettings& settings, const TTextIndexSettings* textIndex) {
  // The table must be closed. The definitions are filled if stale, so edits made to them since the
  // last fill are what get encoded.
  CheckInactive();
  FillRestructureDefs();
  // The first form keeps the table's text index and its parameters.
  const TTextIndexSettings text = textIndex != nullptr ? *textIndex : GetRestructureTextIndexSettings();
  TDataCursor::TRestructureArguments arguments;
  arguments.Fields = restructureFields_.Encode();
  arguments.Indexes = restructureIndexes_.Encode(arguments.Fields);
  // The name of slot 0 is cleared only when that slot has key fields, following the rule that a
  // primary index is unnamed. An empty slot 0 keeps its name.
  if (!arguments.Indexes.empty() && arguments.Indexes[0].KeyFieldCount > 0) arguments.Indexes[0].Name.Assign("");
  arguments.HasTextIndex = true;
  arguments.TextIndex = EncodeIndexDefinition({kTextIndexName, text.Fields, 0}, arguments.Fields, icFull);
  // Points into the local text, which lives until RestructureTable returns inside this function.
  arguments.StopWords = &text.StopWords;
  arguments.SpaceChars = CharSet(text.SpaceChars);
  arguments.IncludeChars = CharSet(text.IncludeChars);
  arguments.LanguageID = settings.LanguageID;
  arguments.SortID = settings.SortID;
  arguments.UserMajorVersion = settings.UserMajorVersion;
  arguments.UserMinorVersion = settings.UserMinorVersion;
  arguments.Encrypted = settings.Encrypted;
  arguments.Password = settings.Password;
  arguments.Description = settings.Description;
  arguments.BlobBlockSize = settings.BlobBlockSize;
  arguments.LastAutoIncValue = settings.LastAutoIncValue;
  arguments.NoBackup = settings.NoBackup;
  arguments.ProgressWanted = static_cast<bool>(OnRestructureProgress);
  {
    auto use = UseCursor(TCursorUse::Closed);
    TDataCursor& cursor = use->Cursor();
    ConnectProgress(cursor);
    // The data-loss callback is installed only when OnDataLost is set. goOn and stopAsking are
    // passed by reference, so the handler's choices reach the engine.
    if (OnDataLost) {
      cursor.SetDataLostCallback([this](TDataCursor::TDataLossCause cause, const std::string& context, bool& goOn,
                                        bool& stopAsking) {
        OnDataLost(*this, static_cast<TDataLossCause>(cause), context, goOn, stopAsking);
      });
    }
    cursor.RestructureTable(arguments);
  }
  // The definitions are marked stale only after the closed-use cursor has been released.
  StaleDefs();
}

}  // namespace tarn

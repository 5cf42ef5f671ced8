// TDataCursor::RestructureTable: a new structure for a table. The structure is
// checked before anything is touched. When only index definitions changed,
// the index file is backed up (.IBK), the changed indexes are rebuilt in place
// and the backup is copied back when anything fails. Otherwise the records are
// copied into a work table of the new structure, each value converted to its
// field's new type, and the work table's files replace the table's through
// the backup names. What cannot be kept (a dropped field, a value that does
// not convert, a record that violates a key or a validity check) is told to
// the data-lost callback, which decides whether the restructure goes on.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "cursor/data_cursor.h"
#include "cursor/maintenance_support.h"
#include "cursor/table_structure.h"
#include "engine/data_session.h"
#include "platform/code_page.h"
#include "storage/formats/object_names.h"
#include "storage/formats/record_layout.h"
#include "storage/tables/data_table.h"

namespace tarn {

namespace {

using maintenance::TFieldTransfer;
using maintenance::TProgressReporter;
using maintenance::TTableFileSwap;
using maintenance::TWorkTable;

constexpr std::size_t kStoredDescriptionLength = 50;

// Whether a stored field differs from its new definition in anything the
// records or the header hold.
bool FieldDefinitionHasChanged(const TFieldDefinition& a, const TFieldDefinition& b) {
  return a.Name.View() != b.Name.View() || a.Description.View() != b.Description.View() ||
         a.DataType != b.DataType || a.SubType != b.SubType || a.Size != b.Size || a.Decimals != b.Decimals ||
         a.PhysicalSize != b.PhysicalSize || a.Required != b.Required || a.CharCase != b.CharCase ||
         a.MinValue.View() != b.MinValue.View() || a.MaxValue.View() != b.MaxValue.View() ||
         a.DefaultValue.View() != b.DefaultValue.View() || a.FieldOffset != b.FieldOffset;
}

// Whether an index definition differs in what its keys are made of.
bool IndexDefinitionHasChanged(const TIndexDefinition& a, const TIndexDefinition& b) {
  if (!SameObjectName(a.Name.View(), b.Name.View()) || a.Descending != b.Descending ||
      a.CaseInsensitive != b.CaseInsensitive || a.Unique != b.Unique || a.Compression != b.Compression ||
      a.KeyFieldCount != b.KeyFieldCount)
    return true;
  for (std::size_t k = 0; k < a.KeyFieldCount && k < kMaxKeyFields; ++k)
    if (a.KeyFields[k] != b.KeyFields[k] || a.KeyFieldDescending[k] != b.KeyFieldDescending[k]) return true;
  return false;
}

bool IsValidityError(TarnErrorCode code) {
  return code == TARN_REQDERR || code == TARN_MINVALERR || code == TARN_MAXVALERR;
}

// Asks the data-lost callback about one loss; false when the restructure
// is to stop.
class TLossReport {
 public:
  explicit TLossReport(const TDataCursor::TDataLostCallback& callback) : callback_(callback) {}
  bool GoOn(TDataCursor::TDataLossCause cause, const std::string& context) {
    if (!callback_ || stopAsking_) return true;
    bool goOn = true;
    callback_(cause, context, goOn, stopAsking_);
    return goOn;
  }

 private:
  const TDataCursor::TDataLostCallback& callback_;
  bool stopAsking_ = false;
};

}  // namespace

void TDataCursor::RestructureTable(const TRestructureArguments& arguments) {
  CheckNotOpen();
  CheckExclusive();
  // No session of this process keeps the table open meanwhile.
  directory_.GiveUpKeptTable(tableName_);
  CheckNotReadOnly();
  const TStructureContext context{.TableName = tableName_, .DatabaseName = directory_.Name()};

  // The new structure, checked and completed before any file is touched; its
  // key fields name fields by the numbers the caller gave.
  TRestructureArguments wanted = arguments;
  if (wanted.Indexes.empty()) wanted.Indexes.push_back(MakeEmptyIndexDefinition());
  wanted.Password = wanted.Encrypted ? std::string(TrimName(wanted.Password)) : std::string();
  wanted.Description = CutToLength(wanted.Description, kStoredDescriptionLength);
  {
    TTableStructure structure;
    structure.LanguageID = wanted.LanguageID;
    structure.SortID = wanted.SortID;
    structure.Encrypted = wanted.Encrypted;
    structure.Password = arguments.Password;
    structure.BlobBlockSize = wanted.BlobBlockSize;
    structure.InitialAutoIncValue = wanted.LastAutoIncValue;
    structure.Fields = wanted.Fields;
    structure.Indexes.Indexes = wanted.Indexes;
    structure.Indexes.TextIndex = wanted.HasTextIndex ? &wanted.TextIndex : nullptr;
    structure.Indexes.AllowEmptyPrimaryIndex = wanted.AllowEmptyPrimaryIndex;
    VerifyStructureInformation(structure, context);
  }
  wanted.HasTextIndex = wanted.HasTextIndex && wanted.TextIndex.KeyFieldCount > 0;
  // The stored table numbers its fields by position: the given numbers say
  // which old field each one is.
  std::vector<std::uint16_t> identity(wanted.Fields.size());
  std::map<std::uint16_t, std::uint16_t> position;
  for (std::size_t i = 0; i < wanted.Fields.size(); ++i) {
    identity[i] = wanted.Fields[i].FieldNumber;
    position[identity[i]] = static_cast<std::uint16_t>(i + 1);
    wanted.Fields[i].FieldNumber = static_cast<std::uint16_t>(i + 1);
  }
  auto renumber = [&](TIndexDefinition& def) {
    for (std::size_t k = 0; k < def.KeyFieldCount && k < kMaxKeyFields; ++k) {
      const auto it = position.find(def.KeyFields[k]);
      def.KeyFields[k] = it == position.end() ? 0 : it->second;
    }
  };
  for (TIndexDefinition& def : wanted.Indexes) renumber(def);
  if (wanted.HasTextIndex) renumber(wanted.TextIndex);
  // The new password must open the new table.
  TDataSession& session = directory_.Session();
  if (wanted.Encrypted && !session.CheckForPassword(wanted.Password)) session.AddPassword(wanted.Password);

  const bool wasRestructure = restructureMode_;
  restructureMode_ = true;
  struct TModeBack {
    bool& Mode;
    bool Was;
    ~TModeBack() { Mode = Was; }
  } modeBack{restructureMode_, wasRestructure};
  OpenCursor();
  struct TCloseAtEnd {
    TDataCursor& Cursor;
    ~TCloseAtEnd() {
      try {
        Cursor.CloseCursor();
      } catch (...) {
        // A failure of the restructure itself is the one reported.
      }
    }
  } closeAtEnd{*this};

  TDataFile& data = table_->DataFile();
  TIndexFile& index = table_->IndexFile();
  const std::vector<TFieldDefinition> oldFields(data.Fields().begin(), data.Fields().end());
  TIndexDefinition oldText;
  index.GetIndexDefinition(kTextIndex, oldText);
  const TTextIndexParams currentParams = GetTextIndexParams();
  // Those given, and the table's own where none are given.
  TTextIndexParams newParams = TextIndexParamsOf(arguments, currentParams);
  wanted.StopWords = &newParams.StopWords;
  wanted.SpaceChars = newParams.SpaceChars;
  wanted.IncludeChars = newParams.IncludeChars;

  bool fieldsSame = oldFields.size() == wanted.Fields.size();
  for (std::size_t i = 0; fieldsSame && i < oldFields.size(); ++i)
    fieldsSame = identity[i] == oldFields[i].FieldNumber && !FieldDefinitionHasChanged(oldFields[i], wanted.Fields[i]);
  const bool tableSame =
      wanted.LanguageID == data.GetLanguageID() && wanted.SortID == data.GetSortID() &&
      wanted.UserMajorVersion == data.GetUserMajorVersion() && wanted.UserMinorVersion == data.GetUserMinorVersion() &&
      wanted.Encrypted == data.GetEncrypted() && wanted.Password == data.GetPassword() &&
      wanted.Description == data.GetDescription() && wanted.BlobBlockSize == data.GetBlobBlockSize() &&
      (wanted.LastAutoIncValue < 0 || wanted.LastAutoIncValue == data.GetLastRecordID());
  const bool textSame = wanted.HasTextIndex == (oldText.KeyFieldCount > 0) &&
                        (!wanted.HasTextIndex || !IndexDefinitionHasChanged(oldText, wanted.TextIndex)) &&
                        (oldText.KeyFieldCount == 0 || newParams == currentParams);
  const int step = session.GetProgressPercent();
  TProgressReporter progress(&restructureProgress_, wanted.ProgressWanted, step);

  if (fieldsSame && tableSame && textSame) {
    // Only indexes: the primary index when it changed, and the secondary
    // indexes from the first that differs, are rebuilt in the table itself.
    std::vector<TIndexDefinition> oldIndexes;
    {
      TIndexDefinition def = MakeEmptyIndexDefinition();
      if (table_->HasPrimaryIndex()) index.GetIndexDefinition(0, def);
      oldIndexes.push_back(def);
      for (std::uint8_t slot = 1; slot <= index.GetIndexCount(); ++slot) {
        index.GetIndexDefinition(slot, def);
        oldIndexes.push_back(def);
      }
    }
    const bool primaryChanged = IndexDefinitionHasChanged(oldIndexes[0], wanted.Indexes[0]);
    std::size_t same = 1;
    while (same < oldIndexes.size() && same < wanted.Indexes.size() &&
           !IndexDefinitionHasChanged(oldIndexes[same], wanted.Indexes[same]))
      ++same;
    if (!primaryChanged && same == oldIndexes.size() && same == wanted.Indexes.size()) {
      CloseCursor();
      progress.Finish();
      return;  // nothing changes
    }
    InternalBackupIndex();
    bool keyViolation = false;
    try {
      for (std::size_t slot = oldIndexes.size() - 1; slot >= same; --slot)
        DeleteIndexByPos(static_cast<std::uint8_t>(slot), TIndexDefinitionRemoval::idRemove);
      if (primaryChanged) {
        if (table_->HasPrimaryIndex()) DeleteIndexByPos(0, TIndexDefinitionRemoval::idRemove);
        if (wanted.Indexes[0].KeyFieldCount > 0) {
          TIndexDefinition def = wanted.Indexes[0];
          AddPrimaryIndex(def);
        }
      }
      for (std::size_t slot = same; slot < wanted.Indexes.size(); ++slot) {
        TIndexDefinition def = wanted.Indexes[slot];
        AddSecondaryIndex(def);
      }
      FlushBuffers({.Force = true, .IndexChanged = true});
    } catch (const ETarnEngineError& error) {
      InternalRestoreIndex(false, true);
      if (error.ErrorCode() != TARN_KEYVIOL) throw;
      // A new unique key meets equal keys: the records are copied instead,
      // and the data-lost callback hears of each one left out.
      keyViolation = true;
    } catch (...) {
      InternalRestoreIndex(false, true);
      throw;
    }
    if (!keyViolation) {
      InternalRestoreIndex(true, /*deleteBackup=*/wanted.NoBackup);
      CloseCursor();
      progress.Finish();
      return;
    }
  }

  // The records go into a work table of the new structure.
  TLossReport losses(dataLost_);
  const std::int32_t total = GetRecordCount();
  for (const TFieldDefinition& old : oldFields) {
    if (position.contains(old.FieldNumber) || total == 0) continue;
    if (!losses.GoOn(dlFieldDeletion, old.Name.Str())) Raise(TARN_INVALIDFLDTYPE, old.Name.Str());
  }
  TWorkTable work(session, inMemory_);
  work.Create(wanted);
  TDataCursor& target = work.Cursor();
  std::vector<TFieldTransfer> fields;
  for (std::uint16_t f = 1; f <= target.GetFieldCount(); ++f) {
    TFieldTransfer t;
    t.Target = f;
    target.GetFieldDefinition(f, t.TargetDef);
    const std::uint16_t old = identity[f - 1u];
    for (const TFieldDefinition& def : oldFields)
      if (def.FieldNumber == old) t.Source = old;
    if (t.Source != 0) GetFieldDefinition(t.Source, t.SourceDef);
    fields.push_back(t);
  }
  std::vector<std::uint8_t> from(recordBufferSize_), to(target.GetRecordBufferSize());
  std::int32_t done = 0;
  std::int32_t largestID = 0;
  SetToBegin();
  while (GetNextRecord(from.data()) == 0) {
    progress.Report(++done, total);
    target.InitRecord(to.data());
    try {
      maintenance::TransferRecord(*this, from.data(), target, to.data(), fields, [&](const TFieldDefinition& def) {
        if (!losses.GoOn(dlFieldConversion, def.Name.Str())) Raise(TARN_INVALIDFLDTYPE, def.Name.Str());
      });
    } catch (const ETarnEngineError& error) {
      target.FreeAllBlobs(true);
      const TarnErrorCode code = error.ErrorCode();
      // A read of this table that failed is no loss but a failure.
      if (code == TARN_INVALIDFLDTYPE || (code >> 8) == 0x23 || (code >> 8) == 0x24 || (code >> 8) == 0x28 ||
          (code >> 8) == 0x2B)
        throw;
      if (!losses.GoOn(dlUnknown, error.Message())) throw;
      continue;
    } catch (const EConvertError& error) {
      target.FreeAllBlobs(true);
      if (!losses.GoOn(dlUnknown, error.Message())) throw;
      continue;
    }
    try {
      target.AppendRecord(to.data(), {.Reposition = false});
      largestID = std::max(largestID, LoadInt32(to.data() + kRecordIdOffset));
    } catch (const ETarnEngineError& error) {
      // Key and validity checks run before an append changes anything: the
      // record is left out whole. Any other failure is the restructure's.
      target.FreeAllBlobs(true);
      if (error.ErrorCode() == TARN_KEYVIOL) {
        const std::string name = error.ErrorIndexName().empty() ? std::string("Primary") : error.ErrorIndexName();
        if (!losses.GoOn(dlKeyViolation, name)) throw;
      } else if (IsValidityError(error.ErrorCode())) {
        if (!losses.GoOn(dlValidityCheckFail, error.ErrorFieldName())) throw;
      } else {
        throw;
      }
    }
  }
  {
    TWriteLockScope scope(*target.Table());
    std::int32_t last = wanted.LastAutoIncValue >= 0 ? wanted.LastAutoIncValue : data.GetLastRecordID();
    target.Table()->DataFile().SetNextFreeRecordID(std::max(last, largestID));
    scope.Commit();
  }
  work.Close();
  CloseCursor();
  const std::string stem = directory_.Path() + tableName_;
  TTableFileSwap swap(inMemory_);
  swap.MoveOut(stem, /*toBackupNames=*/!wanted.NoBackup);
  swap.MoveIn(work.FileStem(), stem);
  swap.Commit(stem);
  work.Installed();
  progress.Finish();
}

}  // namespace tarn

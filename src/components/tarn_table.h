// TTarnTable: the dataset opened directly on one table by name. It owns the
// table's published properties and events, the table name (a name with a
// directory moves the directory into DatabaseName), the in-memory flag, the
// index selection by name or by field names with the index definitions read
// from the table, key searches and ranges on the dataset's key buffers, the
// master link that restricts the table to the master's current record, the
// table operations (on its own cursor while open, on a temporary cursor while
// closed), the table information getters, and the restructure definitions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/index_defs.h"
#include "components/restructure_defs.h"
#include "components/table_cursor.h"
#include "components/tarn_db_dataset.h"

namespace tarn {

class TStream;
class TTarnTable;

enum TDataLossCause : std::uint8_t {
  dlUnknown,
  dlKeyViolation,
  dlValidityCheckFail,
  dlFieldDeletion,
  dlFieldConversion,
};

using TProgressEvent = std::function<void(TTarnTable& Sender, std::uint16_t PercentDone)>;
using TSteppedProgressEvent =
    std::function<void(TTarnTable& Sender, const std::string& Step, std::uint16_t PercentDone)>;
using TLogEvent = std::function<void(TTarnTable& Sender, const std::string& LogMessage)>;
using TDataLostEvent = std::function<void(TTarnTable& Sender, TDataLossCause Cause, const std::string& ContextInfo,
                                          bool& ContinueRestructure, bool& StopAsking)>;

// The table settings a restructure takes (the table's own by default when
// read with GetRestructureSettings).
struct TTableSettings {
  std::uint16_t LanguageID = 0;
  std::uint16_t SortID = 0;
  std::uint16_t UserMajorVersion = 1;
  std::uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  std::uint16_t BlobBlockSize = 512;
  std::int32_t LastAutoIncValue = -1;  // -1 keeps the table's
  bool NoBackup = false;
};
// The text-index settings of the second restructure form.
struct TTextIndexSettings {
  std::string Fields;  // field names separated by ';'
  std::vector<std::string> StopWords;
  std::string SpaceChars;    // each byte a word separator
  std::string IncludeChars;  // each byte a character kept in words
};

class TTarnTable : public TTarnDBDataSet {
 public:
  static constexpr const char* kEngineVersion = "3.08";
  static constexpr const char* kTextIndexName = "Sys Text";

  explicit TTarnTable(TComponent* owner);
  ~TTarnTable() override;

  // --- published properties ------------------------------------------------------------
  std::string EngineVersion() const { return kEngineVersion; }
  void SetEngineVersion(const std::string&) {}
  bool Exclusive() const noexcept { return exclusive_; }
  void SetExclusive(bool value);
  bool ReadOnly() const noexcept { return readOnly_; }
  void SetReadOnly(bool value);
  const std::string& TableName() const noexcept { return tableName_; }
  void SetTableName(const std::string& name);
  void SetDatabaseName(const std::string& name) override;
  bool InMemory() const noexcept { return inMemory_; }
  bool StoreDefs() const noexcept { return storeDefs_; }
  void SetStoreDefs(bool value) noexcept { storeDefs_ = value; }
  // Whether the definitions belong in the stored form.
  bool FieldDefsStored() const { return storeDefs_ && !FieldDefs().empty(); }
  bool IndexDefsStored() const { return storeDefs_ && indexDefs_.Count() > 0; }

  // --- index selection and key searches -----------------------------------------------------
  // Read again from the table when stale (and the table exists).
  TIndexDefs& IndexDefs();
  const std::string& IndexName() const;
  void SetIndexName(const std::string& name);
  const std::string& IndexFieldNames() const;
  void SetIndexFieldNames(const std::string& names);
  void GetIndexNames(std::vector<std::string>& list);
  int IndexFieldCount() const;
  // The field object of the current index's i-th key field.
  TField& IndexFields(int index) const;
  void AddIndex(const std::string& name, const std::string& fields, TIndexOptions options);
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();

  void SetKey();
  void EditKey();
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const std::vector<TFieldValue>& values);
  void FindNearest(const std::vector<TFieldValue>& values);
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<TFieldValue>& startValues, const std::vector<TFieldValue>& endValues);
  bool Ranged() const;
  void GotoCurrent(TTarnTable& other);

  // --- master link ----------------------------------------------------------------------------
  TTarnDataSet* MasterSource() const noexcept { return masterSource_; }
  // Raises "Circular data links are not allowed." for a link back to this table.
  void SetMasterSource(TTarnDataSet* source);
  const std::string& MasterFields() const noexcept { return masterFields_; }
  void SetMasterFields(const std::string& fields);

  // --- table operations -------------------------------------------------------------------------
  bool Exists();
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& newName);
  void CopyTable(const std::string& database, const std::string& newTableName);
  void OptimizeTable(const std::string& indexName, bool noBackup);
  bool VerifyTable();
  bool RepairTable(bool forceIndexRebuild);
  void UpgradeTable();
  // Current restructure definitions, read from the table when stale.
  TRestructureFieldDefs& RestructureFieldDefs();
  TRestructureIndexDefs& RestructureIndexDefs();
  // The table's own settings, as a restructure would keep them.
  TTableSettings GetRestructureSettings();
  TTextIndexSettings GetRestructureTextIndexSettings();
  void RestructureTable(const TTableSettings& settings);
  void RestructureTable(const TTableSettings& settings, const TTextIndexSettings& textIndex);
  // Fields named by their names separated by ';' (empty: every field).
  void ImportTable(const std::string& fileName, char delimiter, bool withFieldNames, const std::string& fields,
                   const std::string& dateFormat, const std::string& timeFormat);
  void ExportTable(const std::string& fileName, char delimiter, bool withFieldNames, const std::string& fields,
                   const std::string& dateFormat, const std::string& timeFormat);
  void LockTable();
  void UnlockTable();
  bool TableIsLocked();
  bool RecordIsLocked();
  bool LockSemaphore(std::int32_t n);
  bool UnlockSemaphore(std::int32_t n);
  // The contents of an in-memory table to or from a stream.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);

  // --- table information ------------------------------------------------------------------------
  std::int32_t GetPhysicalRecordCount();
  std::int32_t GetBlobBlockSize();
  std::int32_t GetLastAutoIncValue();
  std::string GetTextIndexFields();
  std::vector<std::string> GetTextIndexStopWords();
  std::string GetTextIndexSpaceChars();
  std::string GetTextIndexIncludeChars();
  std::int32_t GetVersionNum();
  std::int32_t GetUserMajorVersion();
  std::int32_t GetUserMinorVersion();
  std::int32_t GetLanguageID();
  std::int32_t GetSortID();
  bool GetEncrypted();
  std::string GetPassword();
  std::string GetDescription();
  double GetLastUpdated();
  std::string GetFullTableName();

  // --- events ---------------------------------------------------------------------------------
  TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnRestructureProgress, OnImportProgress,
      OnExportProgress;
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TDataLostEvent OnDataLost;

  // The master moved, opened or closed.
  void MasterChanged();

 protected:
  TDataCursor* CreateHandle(std::unique_ptr<TDataCursor>& owned) override;
  void DestroyHandle() override;
  void OpenCursor() override;
  void DefsChanged() override;
  void DoOnNewRecord() override;
  TDataCursor* LocateCursor(const std::vector<TField*>& fields, bool caseInsensitive) override;
  void SourceRecordChanged() override;
  void SourceDestroyed(TTarnDataSet& source) override;

 private:
  // The cursor of an operation (the open one, or a temporary one) with
  // database flag 3 held until it goes.
  std::unique_ptr<TTableCursor> UseCursor(TCursorUse use);
  std::unique_ptr<TDataCursor> MakeCursor(bool exclusive, bool readOnly);
  void CheckTableName() const;
  void SetIndex(const std::string& value, bool fieldsIndex);
  // The engine index name the selection stands for.
  std::string SelectedIndexName();
  void SwitchToIndex();
  void UpdateIndexDefs();
  void StaleDefs();
  // The key of the key buffer and how many of its fields it gives.
  std::vector<std::uint8_t> KeyOf(TKeyIndex index);
  void CheckIndexFields() const;
  void SetKeyFields(TKeyIndex index, const std::vector<TFieldValue>& values);
  bool GotoKeyMode(bool nearest);
  bool ResetCursorRange();
  bool SetCursorRange();
  void DestroyLookupCursor();
  bool MasterLinkActive() const;
  std::vector<TField*> MasterFieldList() const;
  void ApplyMasterRange();
  void CheckMasterRange();
  void FillRestructureDefs();
  void DoRestructure(const TTableSettings& settings, const TTextIndexSettings* textIndex);
  std::vector<std::uint16_t> FieldNumbers(TDataCursor& cursor, const std::string& names) const;
  void RunDelimited(bool import, const std::string& fileName, char delimiter, bool withFieldNames,
                    const std::string& fields, const std::string& dateFormat, const std::string& timeFormat);
  void ConnectProgress(TDataCursor& cursor);

  bool exclusive_ = false;
  bool readOnly_ = false;
  std::string tableName_;
  bool inMemory_ = false;
  bool storeDefs_ = false;
  std::string indexSelection_;
  bool fieldsIndex_ = false;
  std::string noSelection_;
  TIndexDefs indexDefs_;
  TTarnDataSet* masterSource_ = nullptr;
  std::string masterFields_;
  TRestructureFieldDefs restructureFields_;
  TRestructureIndexDefs restructureIndexes_;
  bool restructureStale_ = true;
  bool rangeApplied_ = false;
  std::unique_ptr<TDataCursor> lookupCursor_;
  std::string lookupFields_;
  bool lookupCaseInsensitive_ = false;
  std::vector<std::string> stopWords_;
};

}  // namespace tarn

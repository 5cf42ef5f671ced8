// TDataCursor field access: the field mapping of result sets, reading and
// writing fields of record buffers through the logical or the physical
// definitions, new records with their defaults, validity checks, and
// calculated fields with the callback through which expressions read the
// fields of a record.
#include <cstring>

#include "core/errors.h"
#include "cursor/data_cursor.h"
#include "cursor/field_access.h"
#include "cursor/field_rules.h"
#include "expressions/expression_evaluator.h"
#include "storage/blobs/blob_buffer.h"
#include "storage/formats/record_layout.h"

namespace tarn {

namespace {

// Clears a flag when the scope ends, also on failure.
class TFlagScope {
 public:
  // The flag is set on construction and set to false on destruction, even when the scope is left
  // by an exception; it is not set back to the value it had before.
  explicit TFlagScope(bool& flag) noexcept : flag_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
};

// The binder of calculated fields: the cursor's fields, read from the
// record being calculated, with TEXTSEARCH and TEXTOCCURS on the default
// text-index parameters (a filter on the cursor uses the table's).
class TCalculationColumns final : public TColumnBinder {
 public:
  // Resolve and Read are passed straight to the cursor's own binder, so expressions read fields
  // the same way the cursor does.
  explicit TCalculationColumns(TColumnBinder& cursor) : cursor_(cursor) {}
  bool Resolve(TExpToken& node) override { return cursor_.Resolve(node); }
  void Read(const std::uint8_t* record, TExpToken& node) override { cursor_.Read(record, node); }

 private:
  TColumnBinder& cursor_;
};

}  // namespace

void TDataCursor::SetFieldMapping(std::span<const TFieldDefinition> definitions) {
  // The definitions are checked on a copy, so a mapping that fails the checks leaves the old
  // mapping in place.
  if (definitions.size() > kMaxLogicalFields) Raise(TARN_INTERNALLIMIT);
  std::vector<TFieldDefinition> mapped(definitions.begin(), definitions.end());
  TFieldRulesOptions options;
  options.IsResultSet = isResultSet_;
  VerifyFieldInformation(mapped, {tableName_, directory_.Name()}, options);
  logical_ = std::move(mapped);
  logicalFieldCount_ = static_cast<std::uint16_t>(logical_.size());
  recordBufferSize_ = table_->DataFile().GetRecordSize();
  hasCalculatedFields_ = false;
  for (TFieldDefinition& def : logical_) {
    if (def.Computed == 0) continue;
    // Calculated fields live behind the physical record.
    def.FieldOffset = recordBufferSize_;
    recordBufferSize_ = static_cast<std::uint16_t>(recordBufferSize_ + def.PhysicalSize + 1u);
    hasCalculatedFields_ = true;
  }
  // Resizing keeps the bytes already there and zeroes only bytes that are added.
  currentRecord_.resize(recordBufferSize_, 0);
  filterRecord_.resize(recordBufferSize_, 0);
}

// The current logical definitions get the same layout of calculated fields. Each is also given
// "table.field" as its origin name and its own number as its source field.
void TDataCursor::SetDefaultFieldMapping() {
  recordBufferSize_ = table_->DataFile().GetRecordSize();
  for (std::uint16_t i = 0; i < logicalFieldCount_; ++i) {
    TFieldDefinition& def = logical_[i];
    if (def.Computed != 0) {
      def.FieldOffset = recordBufferSize_;
      recordBufferSize_ = static_cast<std::uint16_t>(recordBufferSize_ + def.PhysicalSize + 1u);
      hasCalculatedFields_ = true;
    }
    def.Working.OriginName.Assign(tableName_ + "." + def.Name.Str());
    def.Working.SourceFieldNumber = static_cast<std::int16_t>(def.FieldNumber);
  }
  currentRecord_.resize(recordBufferSize_, 0);
  filterRecord_.resize(recordBufferSize_, 0);
}

void TDataCursor::ClearRecord(std::uint8_t* buffer) const { std::memset(buffer, 0, recordBufferSize_); }

void TDataCursor::InitRecord(std::uint8_t* buffer) {
  ClearRecord(buffer);
  // The order matters: the defaults are written first so that the calculated fields are computed
  // from them.
  if (hasDefaults_) ApplyDefaults(table_->DataFile().Fields(), buffer, {languageID_, sortID_});
  if (hasCalculatedFields_) CalculateExpressionFields(buffer);
}

void TDataCursor::GetField(std::uint16_t field, const std::uint8_t* record, std::uint8_t* destination,
                           bool& isNull) const {
  InternalGetField(LogicalDefinition(field), record, destination, isNull);
}

void TDataCursor::GetPhysicalField(std::uint16_t field, const std::uint8_t* record, std::uint8_t* destination,
                                   bool& isNull) const {
  InternalGetField(PhysicalDefinition(field), record, destination, isNull);
}

void TDataCursor::PutField(std::uint16_t field, std::uint8_t* record, const std::uint8_t* source, bool writeCalculated,
                           bool blobEmpty) {
  const TFieldDefinition& def = LogicalDefinition(field);
  const bool calculated = def.Computed != 0;
  // A calculated field is written only when asked for. Writing any other field recomputes all
  // calculated fields, while writing a calculated one does not.
  if (calculated && !writeCalculated) return;
  InternalPutField(def, record, source, blobEmpty, {languageID_, sortID_});
  if (!calculated) CalculateExpressionFields(record);
}

void TDataCursor::PutPhysicalField(std::uint16_t field, std::uint8_t* record, const std::uint8_t* source,
                                   bool blobEmpty) {
  const TFieldDefinition& def = PhysicalDefinition(field);
  // Calculated fields are ignored, and every write to a physical field recomputes the calculated
  // ones.
  if (def.Computed != 0) return;
  InternalPutField(def, record, source, blobEmpty, {languageID_, sortID_});
  CalculateExpressionFields(record);
}

void TDataCursor::CheckRecordValidity(const std::uint8_t* record) const {
  // A table without validity checks skips the record check.
  if (!hasValidityChecks_) return;
  tarn::CheckRecordValidity(table_->DataFile().Fields(), record, {tableName_, directory_.Name()},
                            {languageID_, sortID_});
}

void TDataCursor::CalculateExpressionFields(std::uint8_t* record) {
  // calculating_ stops re-entry when evaluating an expression leads back here, and the scope
  // clears it even if evaluation throws.
  if (!hasCalculatedFields_ || calculating_) return;
  TFlagScope guard(calculating_);
  TCalculationColumns columns(ColumnBinder());
  // Fields are computed in logical order into the same record, so a calculated field can read the
  // results of the ones before it.
  for (std::uint16_t i = 0; i < logicalFieldCount_; ++i) {
    const TFieldDefinition& def = logical_[i];
    if (def.Computed == 0 || def.Working.Expression == nullptr) continue;
    const TExpTokenPtr result =
        EvaluateExpressionToken(*def.Working.Expression, record, &columns, sortID_, languageID_);
    // A null result is stored as null.
    InternalPutField(def, record, result->IsNull ? nullptr : result->ValueData(), false, {languageID_, sortID_});
  }
}

void TDataCursor::Read(const std::uint8_t* record, TExpToken& node) {
  const TFieldDefinition& def = PhysicalDefinition(node.FieldNumber);
  bool isNull = false;
  // A null BLOB gives a node with data size 0 and zeroed contents.
  if (def.DataType == dtBlob) {
    InternalGetField(def, record, nullptr, isNull);
    node.IsNull = isNull;
    if (isNull) {
      node.SetDataSize(0);
      std::memset(node.ValueData(), 0, node.ValueCapacity());
      return;
    }
    // The whole BLOB, as text followed by a zero byte.
    const TBlobReference reference = LoadBlobReference(record + def.FieldOffset + 1);
    TDataTable& table = *table_;
    if (!table.HasBlobFile())
      RaiseError(TARN_MEMOCORRUPT, {.Database = directory_.Name(), .Table = tableName_});
    // The record number for the BLOB comes from the record buffer itself, at kRecordNumberOffset.
    TBlobBuffer blob(table.BlobFile(), this, LoadInt32(record + kRecordNumberOffset), def.FieldNumber,
                     reference.FirstBlock, reference.Signature);
    // A read that met changes keeps the table read lock it took; it is given
    // back here, as every reading operation does, unless it was held before.
    const bool held = table.InternalReadLocked() && !table.ReadLockKept();
    table.AdoptKeptReadLock();
    const auto release = [&] {
      if (!held && table.InternalReadLocked()) table.EndReadOperation();
    };
    try {
      blob.Read();
    } catch (const ETarnEngineError& error) {
      release();
      RaiseError(error.ErrorCode(), {.Database = directory_.Name(), .Table = tableName_});
    }
    release();
    const std::size_t size = blob.GetSize();
    // The node is sized for the contents plus a zero byte, and then its data size is set back to
    // the contents alone: 5 bytes give room for 6 and DataSize 5.
    node.SetDataSize(static_cast<std::int32_t>(size + 1));
    if (size > 0) std::memcpy(node.ValueData(), blob.Contents().data(), size);
    node.ValueData()[size] = 0;
    node.DataSize = static_cast<std::int32_t>(size);
    return;
  }
  // The node grows only when it is too small, and PhysicalSize + 1 bytes are cleared before the
  // field is read into it.
  if (node.ValueCapacity() < def.PhysicalSize + 1u) node.SetDataSize(def.PhysicalSize + 1);
  std::memset(node.ValueData(), 0, def.PhysicalSize + 1u);
  InternalGetField(def, record, node.ValueData(), isNull);
  node.IsNull = isNull;
}

}  // namespace tarn

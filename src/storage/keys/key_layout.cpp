// Key layouts of index definitions and sorts (see key_layout.h).
#include "storage/keys/key_layout.h"

#include "core/errors.h"
#include "storage/formats/data_types.h"
#include "storage/formats/index_header.h"
#include "storage/formats/record_layout.h"

namespace tarn {

// Asks the shared IndexedSize with the field's type and physical size, so a key field and a data
// field of the same definition agree on how many key bytes it takes.
std::uint8_t TKeyField::IndexedSize() const noexcept { return tarn::IndexedSize(DataType, PhysicalSize); }

// Each field takes its indexed size plus one byte; for example two fields of 4 and 10 indexed
// bytes give 16.
std::size_t TKeyLayout::FieldsSize() const noexcept {
  std::size_t size = 0;
  for (const TKeyField& f : Fields) size += f.IndexedSize() + 1u;
  return size;
}

// Deleted-record and text keys have fixed sizes; any other key is its fields, plus the record ID
// bytes when not unique so equal values still get distinct keys.
std::size_t TKeyLayout::KeySize() const noexcept {
  switch (Kind) {
    case kkDeletedRecords: return kDeletedIndexKeySize;
    case kkText: return kTextIndexKeySize;
    default: return FieldsSize() + (Unique ? 0 : kRecordIdKeyBytes);
  }
}

TKeyField MakeKeyField(const TFieldDefinition& def, bool descending) noexcept {
  TKeyField f;
  f.DataType = def.DataType;
  f.PhysicalSize = def.PhysicalSize;
  f.FieldOffset = def.FieldOffset;
  f.AutoInc = IsAutoIncField(def);
  f.Descending = descending;
  return f;
}

TKeyLayout MakeIndexKeyLayout(const TIndexDefinition& def, std::span<const TFieldDefinition> fields,
                              std::size_t slot, std::uint16_t languageID, std::uint16_t sortID,
                              std::string_view indexName) {
  TKeyLayout layout;
  layout.LanguageID = languageID;
  layout.SortID = sortID;
  layout.Descending = def.Descending != 0;
  layout.CaseInsensitive = def.CaseInsensitive != 0;
  layout.Unique = def.Unique != 0;
  // The deleted-record and text slots carry no key fields, so they return before the definition's
  // field list is read.
  if (slot == kDeletedIndexSlot) {
    layout.Kind = kkDeletedRecords;
    return layout;
  }
  if (slot == kTextIndexSlot) {
    layout.Kind = kkText;
    return layout;
  }
  if (def.KeyFieldCount > kMaxKeyFields) RaiseError(TARN_INDEXLIMIT, {.Index = indexName});
  // Key field numbers are 1-based and the list ends at the first zero or after kMaxKeyFields
  // entries.
  for (std::size_t i = 0; i < kMaxKeyFields && def.KeyFields[i] != 0; ++i) {
    const std::uint16_t number = def.KeyFields[i];
    // Rejects a number past the last definition or a BLOB field before fields[number - 1] is used.
    if (number > fields.size() || fields[number - 1u].DataType == dtBlob)
      RaiseError(TARN_INVALIDKEY, {.Index = indexName});
    layout.Fields.push_back(MakeKeyField(fields[number - 1u], def.KeyFieldDescending[i] != 0));
  }
  const std::size_t size = layout.KeySize();
  // An empty key or one wider than kMaxKeySize is refused here, at layout time, not when keys are
  // built.
  if (size == 0 || size > kMaxKeySize) RaiseError(TARN_INVALIDKEY, {.Index = indexName});
  return layout;
}

TKeyLayout MakeSortKeyLayout(std::span<const TKeyField> fields, bool caseInsensitive, std::uint16_t languageID,
                             std::uint16_t sortID) {
  TKeyLayout layout;
  layout.LanguageID = languageID;
  layout.SortID = sortID;
  layout.CaseInsensitive = caseInsensitive;
  layout.Unique = false;
  layout.Fields.assign(fields.begin(), fields.end());
  return layout;
}

}  // namespace tarn

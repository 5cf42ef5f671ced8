// The restructure definition lists and their engine encoding.
#include "components/restructure_defs.h"

#include <algorithm>

#include "components/db_messages.h"
#include "core/errors.h"
#include "platform/code_page.h"

namespace tarn {

// For example, ftString with size 300 fails, and ftInteger with size 4 fails because non-sized
// kinds need 0.
void CheckRestructureFieldSize(TFieldType kind, int size) {
  bool valid = false;
  switch (kind) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftBytes:
    case ftVarBytes:
      valid = size >= 1 && size <= 250;
      break;
    case ftBCD:
      valid = size >= 0 && size <= 32;
      break;
    default:
      valid = size == 0;
      break;
  }
  if (!valid) throw EDatabaseError(db_messages::kInvalidFieldSize);
}

TRestructureFieldDef& TRestructureFieldDefs::Add(std::uint16_t fieldNo, const std::string& name, TFieldType kind,
                                                 int size, bool required, const std::string& defaultValue,
                                                 const std::string& minValue, const std::string& maxValue,
                                                 const std::string& description, TFieldCharCase charCase) {
  // The size is checked before the entry is stored, so a rejected entry never enters the list.
  CheckRestructureFieldSize(kind, size);
  items_.push_back({fieldNo, name, kind, size, required, defaultValue, minValue, maxValue, description, charCase});
  return items_.back();
}

// Items uses at(), so an index out of range throws before the erase.
void TRestructureFieldDefs::Delete(int index) { items_.erase(items_.begin() + (&Items(index) - items_.data())); }

TRestructureFieldDef* TRestructureFieldDefs::Find(const std::string& name) {
  for (TRestructureFieldDef& def : items_)
    if (AnsiSameText(def.Name, name)) return &def;
  return nullptr;
}

std::vector<TFieldDefinition> TRestructureFieldDefs::Encode() const {
  std::vector<TFieldDefinition> fields;
  for (const TRestructureFieldDef& entry : items_) {
    TFieldDefinition def = EncodeFieldDefinition(entry.Name, entry.DataType, entry.Size, entry.Required, entry.FieldNo);
    // These extra attributes are set after EncodeFieldDefinition, which has already raised for an
    // unsupported kind.
    def.DefaultValue.Assign(entry.DefaultValue);
    def.MinValue.Assign(entry.MinValue);
    def.MaxValue.Assign(entry.MaxValue);
    def.Description.Assign(entry.Description);
    def.CharCase = entry.CharCase;
    fields.push_back(def);
  }
  return fields;
}

TRestructureIndexDef& TRestructureIndexDefs::Add(const std::string& name, const std::string& fields,
                                                 TIndexOptions options, TIndexCompression compression) {
  items_.push_back({name, fields, options, compression});
  return items_.back();
}

void TRestructureIndexDefs::Delete(int index) { items_.erase(items_.begin() + (&Items(index) - items_.data())); }

TRestructureIndexDef* TRestructureIndexDefs::Find(const std::string& name) {
  for (TRestructureIndexDef& def : items_)
    if (AnsiSameText(def.Name, name)) return &def;
  return nullptr;
}

std::vector<TIndexDefinition> TRestructureIndexDefs::Encode(const std::vector<TFieldDefinition>& fields) const {
  // Works on a copy, so the stored list keeps its order.
  std::vector<TRestructureIndexDef> ordered = items_;
  auto primary = std::find_if(ordered.begin(), ordered.end(),
                              [](const TRestructureIndexDef& def) { return (def.Options & ixPrimary) != 0; });
  // Only the first ixPrimary entry moves; the others keep their order. [A, P, B] becomes [P, A,
  // B].
  if (primary != ordered.end()) std::rotate(ordered.begin(), primary, primary + 1);
  std::vector<TIndexDefinition> indexes;
  // With no primary entry, an empty definition fills slot 0, so the secondary indexes start at
  // slot 1.
  if (primary == ordered.end()) indexes.push_back(MakeEmptyIndexDefinition());
  for (const TRestructureIndexDef& entry : ordered)
    indexes.push_back(EncodeIndexDefinition({entry.Name, entry.Fields, entry.Options}, fields, entry.Compression));
  return indexes;
}

}  // namespace tarn

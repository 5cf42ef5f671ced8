// TRestructureFieldDefs and TRestructureIndexDefs: the structure a table
// component hands to the engine's restructure, as editable lists. A field
// entry carries its field number (the table's field of that number, or a new
// field), name, kind, size, required flag, default, minimum and maximum value
// expressions, description and character case; an index entry its name, key
// fields, options and compression. Creating a field entry checks its size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/field_definitions.h"
#include "components/index_defs.h"

namespace tarn {

struct TRestructureFieldDef {
  std::uint16_t FieldNo = 0;
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  bool Required = false;
  std::string DefaultValue;
  std::string MinValue;
  std::string MaxValue;
  std::string Description;
  TFieldCharCase CharCase = fcNoChange;
};

struct TRestructureIndexDef {
  std::string Name;
  std::string Fields;
  TIndexOptions Options = 0;
  TIndexCompression Compression = icNone;
};

// "Invalid field size" unless the size suits the kind: string kinds and
// bytes kinds 1 to 250, BCD 0 to 32, every other kind 0.
void CheckRestructureFieldSize(TFieldType kind, int size);

class TRestructureFieldDefs {
 public:
  int Count() const noexcept { return static_cast<int>(items_.size()); }
  TRestructureFieldDef& Items(int index) { return items_.at(static_cast<std::size_t>(index)); }
  const TRestructureFieldDef& Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }
  const std::vector<TRestructureFieldDef>& List() const noexcept { return items_; }
  TRestructureFieldDef& Add(std::uint16_t fieldNo, const std::string& name, TFieldType kind, int size, bool required,
                            const std::string& defaultValue = {}, const std::string& minValue = {},
                            const std::string& maxValue = {}, const std::string& description = {},
                            TFieldCharCase charCase = fcNoChange);
  void Delete(int index);
  void Clear() { items_.clear(); }
  TRestructureFieldDef* Find(const std::string& name);
  // The engine definitions, in list order.
  std::vector<TFieldDefinition> Encode() const;

 private:
  std::vector<TRestructureFieldDef> items_;
};

class TRestructureIndexDefs {
 public:
  int Count() const noexcept { return static_cast<int>(items_.size()); }
  TRestructureIndexDef& Items(int index) { return items_.at(static_cast<std::size_t>(index)); }
  const TRestructureIndexDef& Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }
  const std::vector<TRestructureIndexDef>& List() const noexcept { return items_; }
  TRestructureIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options,
                            TIndexCompression compression = icNone);
  void Delete(int index);
  void Clear() { items_.clear(); }
  TRestructureIndexDef* Find(const std::string& name);
  // Slot 0 the primary entry (moved to the front; an empty definition when
  // there is none), then the others in list order; key fields named in fields.
  std::vector<TIndexDefinition> Encode(const std::vector<TFieldDefinition>& fields) const;

 private:
  std::vector<TRestructureIndexDef> items_;
};

}  // namespace tarn

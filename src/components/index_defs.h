// TIndexDefs: the index definitions of a table component (name, key fields
// separated by ';', options) with the flag telling whether they still show the
// table, and the encoding of one definition into the engine's index
// definition record and back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/formats/field_definition.h"
#include "storage/formats/index_definition.h"

namespace tarn {

// Index options, a bit each.
enum TIndexOption : std::uint8_t {
  ixPrimary = 1u << 0,
  ixUnique = 1u << 1,
  ixDescending = 1u << 2,
  ixCaseInsensitive = 1u << 3,
};
using TIndexOptions = std::uint8_t;

struct TIndexDef {
  std::string Name;
  std::string Fields;  // field names separated by ';'
  TIndexOptions Options = 0;
};

class TIndexDefs {
 public:
  int Count() const noexcept { return static_cast<int>(items_.size()); }
  const TIndexDef& Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }
  const std::vector<TIndexDef>& List() const noexcept { return items_; }
  // Editing marks the list as current and tells the owner (OnChange).
  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  void Delete(int index);
  void Clear();
  // The list read from a table: current, the owner not told.
  void Assign(std::vector<TIndexDef> items);
  // The definition of that name (without regard to case); null when none.
  const TIndexDef* Find(const std::string& name) const;
  // The first definition whose key fields are the given ones (names compared
  // without regard to case, blanks around ';' ignored); failing that, the
  // first whose leading key fields are; null when none.
  const TIndexDef* FindIndexForFields(const std::string& fields) const;

  bool Updated() const noexcept { return updated_; }
  void SetUpdated(bool value) noexcept { updated_ = value; }
  std::function<void()> OnChange;

 private:
  void Changed();
  std::vector<TIndexDef> items_;
  bool updated_ = false;
};

// Field names from a ';'-separated list, blanks around each removed, empty
// names left out.
std::vector<std::string> SplitFieldNames(const std::string& names);

// The engine index definition of an entry: name (up to 30 bytes), the
// descending flag and all 16 per-field descending flags from ixDescending,
// case-insensitive and unique from the options, the compression given, and
// up to 16 key field numbers looked up by name in fields ("Field '%s' not
// found" for a name none has).
TIndexDefinition EncodeIndexDefinition(const TIndexDef& def, const std::vector<TFieldDefinition>& fields,
                                       TIndexCompression compression = icNone);
// The entry of an engine definition: ixPrimary for slot 0, the flags, the key
// fields' names joined by ';' (named through fieldName).
TIndexDef DecodeIndexDefinition(const TIndexDefinition& def, bool primary,
                                const std::function<std::string(std::uint16_t)>& fieldName);

}  // namespace tarn

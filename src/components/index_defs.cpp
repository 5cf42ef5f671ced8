// The index definitions list and its encoding into engine index definitions.
#include "components/index_defs.h"

#include <algorithm>

#include "components/db_messages.h"
#include "core/errors.h"
#include "platform/code_page.h"

namespace tarn {

namespace {

// Compares only the first count names, case-insensitively; it is false when either list has fewer
// than count names.
bool SameFieldLists(const std::vector<std::string>& a, const std::vector<std::string>& b, std::size_t count) {
  if (a.size() < count || b.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (!AnsiSameText(a[i], b[i])) return false;
  return true;
}

}  // namespace

std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> result;
  std::size_t start = 0;
  // The "<=" makes the loop handle the text after the last ';'. " A ; ;B" gives ["A","B"]; an
  // empty string gives an empty list. Only spaces are trimmed.
  while (start <= names.size()) {
    std::size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) result.push_back(std::move(name));
    start = end + 1;
  }
  return result;
}

// Add, Delete and Clear go through here; Assign sets the flag but does not call OnChange.
void TIndexDefs::Changed() {
  updated_ = true;
  if (OnChange) OnChange();
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  items_.push_back({name, fields, options});
  Changed();
  // The returned reference is into the vector, so a later Add can invalidate it.
  return items_.back();
}

void TIndexDefs::Delete(int index) {
  // Items uses at(), so an index out of range throws std::out_of_range before anything is erased.
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(&Items(index) - items_.data()));
  Changed();
}

void TIndexDefs::Clear() {
  items_.clear();
  Changed();
}

void TIndexDefs::Assign(std::vector<TIndexDef> items) {
  items_ = std::move(items);
  updated_ = true;
}

const TIndexDef* TIndexDefs::Find(const std::string& name) const {
  for (const TIndexDef& def : items_)
    if (AnsiSameText(def.Name, name)) return &def;
  return nullptr;
}

// Two passes. The first needs the same number of key fields; the second accepts a matching prefix.
// For wanted "A", a definition "A" wins over an earlier "A;B"; if only "A;B" exists, the second
// pass returns it.
const TIndexDef* TIndexDefs::FindIndexForFields(const std::string& fields) const {
  const std::vector<std::string> wanted = SplitFieldNames(fields);
  // A blank or all-separator list matches nothing.
  if (wanted.empty()) return nullptr;
  for (const TIndexDef& def : items_) {
    const std::vector<std::string> have = SplitFieldNames(def.Fields);
    if (have.size() == wanted.size() && SameFieldLists(have, wanted, wanted.size())) return &def;
  }
  for (const TIndexDef& def : items_)
    if (SameFieldLists(SplitFieldNames(def.Fields), wanted, wanted.size())) return &def;
  return nullptr;
}

TIndexDefinition EncodeIndexDefinition(const TIndexDef& def, const std::vector<TFieldDefinition>& fields,
                                       TIndexCompression compression) {
  TIndexDefinition index = MakeEmptyIndexDefinition();
  // The name is cut to kFieldNameLength bytes.
  index.Name.Assign(def.Name.substr(0, std::min<std::size_t>(def.Name.size(), kFieldNameLength)));
  const bool descending = (def.Options & ixDescending) != 0;
  index.Descending = descending ? 1 : 0;
  // Every per-field descending flag takes the single ixDescending setting, so fields cannot mix
  // directions.
  index.KeyFieldDescending.fill(descending ? 1 : 0);
  index.CaseInsensitive = (def.Options & ixCaseInsensitive) != 0 ? 1 : 0;
  index.Unique = (def.Options & ixUnique) != 0 ? 1 : 0;
  index.Compression = compression;
  std::size_t count = 0;
  for (const std::string& name : SplitFieldNames(def.Fields)) {
    // Key fields past kMaxKeyFields are dropped silently.
    if (count == kMaxKeyFields) break;
    auto it = std::find_if(fields.begin(), fields.end(),
                           [&](const TFieldDefinition& field) { return AnsiSameText(field.Name.Str(), name); });
    if (it == fields.end()) throw EDatabaseError(FormatMessage(db_messages::kFieldNotFound, name));
    // Stores the engine field number of the match, not its position in fields.
    index.KeyFields[count++] = it->FieldNumber;
  }
  index.KeyFieldCount = static_cast<std::uint8_t>(count);
  return index;
}

TIndexDef DecodeIndexDefinition(const TIndexDefinition& def, bool primary,
                                const std::function<std::string(std::uint16_t)>& fieldName) {
  TIndexDef entry;
  entry.Name = def.Name.Str();
  if (primary) entry.Options |= ixPrimary;
  if (def.Unique != 0) entry.Options |= ixUnique;
  if (def.Descending != 0) entry.Options |= ixDescending;
  if (def.CaseInsensitive != 0) entry.Options |= ixCaseInsensitive;
  // Reads at most kMaxKeyFields entries, however large KeyFieldCount is.
  for (std::size_t i = 0; i < std::min<std::size_t>(def.KeyFieldCount, kMaxKeyFields); ++i) {
    if (i > 0) entry.Fields += ';';
    entry.Fields += fieldName(def.KeyFields[i]);
  }
  return entry;
}

}  // namespace tarn

// The table component's key searches and ranges: the search key and range
// buffers edited in the set-key state, turned into keys of the current index
// and given to the cursor's Find and SetRange; GotoCurrent; and the lookup
// cursor a Locate on another index's fields searches.
#include "components/db_messages.h"
#include "components/tarn_table.h"
#include "core/errors.h"
#include "cursor/data_cursor.h"
#include "platform/code_page.h"

namespace tarn {

namespace {

[[noreturn]] void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

void AssignValue(TField& field, const TFieldValue& value) {
  if (std::holds_alternative<std::monostate>(value)) {
    field.Clear();
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    field.SetAsLargeInt(*i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    field.SetAsFloat(*d);
  } else if (const auto* b = std::get_if<bool>(&value)) {
    field.SetAsBoolean(*b);
  } else {
    field.SetAsString(std::get<std::string>(value));
  }
}

}  // namespace

void TTarnTable::CheckIndexFields() const {
  if (IndexFieldNumbers().empty()) DatabaseError(db_messages::kNoFieldIndexes);
}

// Builds the engine key from a key buffer's record. The vector is zero-filled and sized to the
// larger of the handle's key entry size and kMaxKeySize, so GetKeyValues has room whichever bound
// is larger. For example, an entry size of 40 against a larger kMaxKeySize gives a key of
// kMaxKeySize bytes.
std::vector<std::uint8_t> TTarnTable::KeyOf(TKeyIndex index) {
  std::vector<std::uint8_t> key(std::max<std::size_t>(Handle()->GetKeyEntrySize(), kMaxKeySize), 0);
  Handle()->GetKeyValues(KeyRecord(index), key.data());
  return key;
}

// The Set and Edit forms differ only in the flag passed to SetKeyBuffer. The range forms work on
// the range-start and range-end buffers instead of the lookup buffer.
void TTarnTable::SetKey() { SetKeyBuffer(kiLookup, true); }
void TTarnTable::EditKey() { SetKeyBuffer(kiLookup, false); }
void TTarnTable::SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }
void TTarnTable::SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }
void TTarnTable::EditRangeStart() { SetKeyBuffer(kiRangeStart, false); }
void TTarnTable::EditRangeEnd() { SetKeyBuffer(kiRangeEnd, false); }

// Value i goes to index field i, after InitKeyBuffer resets the whole buffer. The field count
// records how many leading index fields the key uses, and Find and SetRange later take it as the
// key length. For example, two values on a three-field index give a field count of 2. The modified
// flag tells SetCursorRange that a range buffer holds a bound.
void TTarnTable::SetKeyFields(TKeyIndex index, const std::vector<TFieldValue>& values) {
  CheckIndexFields();
  WriteKeyBuffer(index, [&] {
    InitKeyBuffer(index);
    for (std::size_t i = 0; i < values.size(); ++i) AssignValue(IndexFields(static_cast<int>(i)), values[i]);
  });
  SetKeyFieldCountOf(index, static_cast<std::int32_t>(values.size()));
  SetKeyModified(index, true);
}

// Searches the current index with the lookup buffer. The dataset is resynced and the scroll events
// fire when the key is found, or always when nearest is set. The result is whether the search
// found the key, so GotoNearest discards it.
bool TTarnTable::GotoKeyMode(bool nearest) {
  CheckBrowseMode();
  CheckIndexFields();
  const std::vector<std::uint8_t> key = KeyOf(kiLookup);
  TFindOptions options;
  options.IsKey = true;
  options.FieldCount = KeyFieldCountOf(kiLookup);
  options.Nearest = nearest;
  const bool found = Handle()->Find(key.data(), options);
  if (found || nearest) {
    if (BeforeScroll) BeforeScroll(*this);
    ResyncToCursor();
    if (AfterScroll) AfterScroll(*this);
  } else {
    // A prefix search moves the cursor even when it misses: back to the record shown.
    UpdateCursorPos();
  }
  return found;
}

bool TTarnTable::GotoKey() { return GotoKeyMode(false); }
void TTarnTable::GotoNearest() { GotoKeyMode(true); }

// Browse mode is checked before the lookup buffer is written, so a failed check leaves the buffer
// unchanged.
bool TTarnTable::FindKey(const std::vector<TFieldValue>& values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, values);
  return GotoKey();
}

void TTarnTable::FindNearest(const std::vector<TFieldValue>& values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, values);
  GotoNearest();
}

// The range buffers are compared with the last applied pair (kiCurRangeStart, kiCurRangeEnd). When
// both match, the cursor is left alone and false keeps ApplyRange from moving to First.
bool TTarnTable::SetCursorRange() {
  if (KeyBuffersEqual(kiRangeStart, kiCurRangeStart) && KeyBuffersEqual(kiRangeEnd, kiCurRangeEnd)) return false;
  CheckIndexFields();
  std::vector<std::uint8_t> start;
  std::vector<std::uint8_t> end;
  // A side whose buffer was not modified is passed to SetRange as a default-constructed bound.
  TRangeBound begin;
  TRangeBound finish;
  // The bounds point into start and end, which live until SetRange returns.
  if (KeyModified(kiRangeStart)) {
    start = KeyOf(kiRangeStart);
    begin = {start.data(), KeyFieldCountOf(kiRangeStart), true};
  }
  if (KeyModified(kiRangeEnd)) {
    end = KeyOf(kiRangeEnd);
    finish = {end.data(), KeyFieldCountOf(kiRangeEnd), true};
  }
  Handle()->SetRange(begin, finish);
  // Copying into the current buffers records what was applied, for the next comparison. The lookup
  // cursor is dropped because LocateCursor returns nullptr while a range is applied.
  CopyKeyBuffer(kiRangeStart, kiCurRangeStart);
  CopyKeyBuffer(kiRangeEnd, kiCurRangeEnd);
  rangeApplied_ = true;
  DestroyLookupCursor();
  return true;
}

// Returns false when no range is applied, and then CancelRange does not resync.
bool TTarnTable::ResetCursorRange() {
  if (!rangeApplied_) return false;
  Handle()->ResetRange();
  InitKeyBuffer(kiCurRangeStart);
  InitKeyBuffer(kiCurRangeEnd);
  rangeApplied_ = false;
  DestroyLookupCursor();
  return true;
}

void TTarnTable::ApplyRange() {
  CheckBrowseMode();
  if (SetCursorRange()) First();
}

void TTarnTable::CancelRange() {
  CheckBrowseMode();
  // The position is saved before the range is reset, so the resync can go back to the same record.
  UpdateCursorPos();
  if (ResetCursorRange()) ResyncToCursor();
}

void TTarnTable::SetRange(const std::vector<TFieldValue>& startValues, const std::vector<TFieldValue>& endValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, startValues);
  SetKeyFields(kiRangeEnd, endValues);
  ApplyRange();
}

bool TTarnTable::Ranged() const { return rangeApplied_; }

// Moves this table to the other component's current record. Both must be in browse mode and name
// the same database and table, compared without case. A non-zero result from GetCurrentRecord
// returns without moving and without scroll events.
void TTarnTable::GotoCurrent(TTarnTable& other) {
  CheckBrowseMode();
  other.CheckBrowseMode();
  if (!AnsiSameText(DatabaseName(), other.DatabaseName()) || !AnsiSameText(tableName_, other.tableName_))
    DatabaseError(db_messages::kIncompatibleTables);
  other.UpdateCursorPos();
  std::vector<std::uint8_t> record(other.Handle()->GetRecordBufferSize(), 0);
  if (other.Handle()->GetCurrentRecord(record.data(), false) != 0) return;
  if (BeforeScroll) BeforeScroll(*this);
  SyncCursorTo(record.data(), other.Handle()->GetPhysicalRecordNumber());
  ResyncToCursor();
  if (AfterScroll) AfterScroll(*this);
}

void TTarnTable::DestroyLookupCursor() {
  if (lookupCursor_ && lookupCursor_->IsOpen()) {
    try {
      lookupCursor_->CloseCursor();
    } catch (...) {
      // The lookup cursor only reads: nothing is lost when its close fails.
    }
  }
  // The reset and clear run even when the close failed, so the next LocateCursor builds a new
  // cursor.
  lookupCursor_.reset();
  lookupFields_.clear();
}

// Answers a cursor on an index whose leading fields are the given fields in order, with the same
// case option. For example, Name;City matches an index on Name;City;Zip, but not one on City;Name
// or on Name alone. The answer is nullptr when a range is applied, the list is empty, there is no
// handle, any field is a blob, or no index fits.
TDataCursor* TTarnTable::LocateCursor(const std::vector<TField*>& fields, bool caseInsensitive) {
  if (rangeApplied_ || fields.empty() || Handle() == nullptr) return nullptr;
  std::string names;
  for (const TField* field : fields) {
    if (field->IsBlob()) return nullptr;
    if (!names.empty()) names += ';';
    names += field->EngineDefinition().Name.Str();
  }
  // The cursor is reused when the semicolon-joined names, compared without case, and the case
  // option equal those it was built for.
  if (lookupCursor_ && AnsiSameText(lookupFields_, names) && lookupCaseInsensitive_ == caseInsensitive)
    return lookupCursor_.get();
  UpdateIndexDefs();
  const std::vector<std::string> wanted = SplitFieldNames(names);
  for (const TIndexDef& def : indexDefs_.List()) {
    if (((def.Options & ixCaseInsensitive) != 0) != caseInsensitive) continue;
    const std::vector<std::string> have = SplitFieldNames(def.Fields);
    if (have.size() < wanted.size()) continue;
    bool match = true;
    for (std::size_t i = 0; match && i < wanted.size(); ++i) match = AnsiSameText(have[i], wanted[i]);
    if (!match) continue;
    DestroyLookupCursor();
    lookupCursor_ = Handle()->CloneCursor();
    // A primary index is selected by the empty name, matching how primary indexes are stored
    // unnamed.
    lookupCursor_->SetIndexName((def.Options & ixPrimary) != 0 ? std::string() : def.Name);
    lookupFields_ = names;
    lookupCaseInsensitive_ = caseInsensitive;
    return lookupCursor_.get();
  }
  return nullptr;
}

}  // namespace tarn

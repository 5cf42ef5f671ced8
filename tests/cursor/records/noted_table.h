// The noted table of the fault tests: ID integer primary key, NAME string(20)
// with a secondary index, NOTE memo; rows with their notes written and read
// through a cursor, a cursor put on a row by its key, and a change of each kind.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cursor/cursor_fixture.h"

namespace tarn::cursor_testing {

// Field numbers, counted from 1 in the order NotedDefinition lists the fields; PutField, GetField,
// the BLOB calls and the index key lists all use them.
inline constexpr std::uint16_t kKey = 1, kName = 2, kNote = 3;

// The defaulted equality compares both name and note, so comparing two TRowMap values checks every
// row's name and note as well as its ID.
struct Row {
  std::string Name;
  std::string Note;
  bool operator==(const Row&) const = default;
};
using TRowMap = std::map<std::int32_t, Row>;

// Index 0 is the unique primary key on ID, and ReadRows and GoTo rely on that position. The
// indexes are made only after LayOut has run over the fields.
inline TTableDefinition NotedDefinition() {
  using test_support::MakeField;
  TTableDefinition def;
  def.Fields = {MakeField("ID", dtInteger), MakeField("NAME", dtString, 20), MakeField("NOTE", dtBlob, 0, dstMemo)};
  test_support::LayOut(def.Fields);
  def.Indexes.push_back(test_support::MakeIndex("", {kKey}, def.Fields, true));
  def.Indexes.push_back(test_support::MakeIndex("ByName", {kName}, def.Fields, false));
  return def;
}

// Only ID and NAME are set here; the note is left as InitRecord made it, and WriteNote fills it
// separately.
inline std::vector<std::uint8_t> RowBuffer(TDataCursor& cursor, std::int32_t id, const Row& row) {
  std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
  cursor.InitRecord(buffer.data());
  std::uint8_t value[4];
  StoreInt32(value, id);
  cursor.PutField(kKey, buffer.data(), value);
  std::string name = row.Name;
  // NAME is string(20), so 21 bytes are copied with the padding as terminator. A longer name is
  // cut to 21 bytes.
  name.resize(21, '\0');
  cursor.PutField(kName, buffer.data(), reinterpret_cast<const std::uint8_t*>(name.data()));
  return buffer;
}

// Empties the memo and then writes the whole note at offset 0. The BLOB is left open on the
// cursor, and a nonzero answer from the open or the put raises TARN_MEMOCORRUPT.
inline void WriteNote(TDataCursor& cursor, std::vector<std::uint8_t>& buffer, const std::string& note) {
  if (cursor.OpenBlob(kNote, buffer.data(), 0, false, false) != 0) RaiseError(TARN_MEMOCORRUPT);
  cursor.TruncateBlob(kNote, buffer.data(), false, 0);
  if (cursor.PutBlob(kNote, buffer.data(), false, static_cast<std::int32_t>(note.size()),
                     reinterpret_cast<const std::uint8_t*>(note.data()), 0) != 0)
    RaiseError(TARN_MEMOCORRUPT);
}

inline void AppendRow(TDataCursor& cursor, std::int32_t id, const Row& row) {
  std::vector<std::uint8_t> buffer = RowBuffer(cursor, id, row);
  // A row with an empty note never touches the BLOB calls.
  if (!row.Note.empty()) WriteNote(cursor, buffer, row.Note);
  cursor.AppendRecord(buffer.data());
}

// Puts the cursor on the row and answers its buffer.
inline std::vector<std::uint8_t> GoTo(TDataCursor& cursor, std::int32_t id) {
  // Only the ID is set in the buffer, which is enough for a key on index 0. An ID that is not
  // found raises TARN_KEYORRECDELETED instead of leaving the cursor elsewhere.
  cursor.SetIndexPos(0);
  std::vector<std::uint8_t> buffer = RowBuffer(cursor, id, {});
  std::vector<std::uint8_t> key(cursor.GetKeyEntrySize());
  cursor.GetKeyValues(buffer.data(), key.data());
  if (!cursor.FindIndexKey(key.data(), false, false)) RaiseError(TARN_KEYORRECDELETED);
  cursor.GetCurrentRecord(buffer.data());
  return buffer;
}

// Every row of the table as the cursor walks it, with its note.
inline TRowMap ReadRows(TDataCursor& cursor) {
  TRowMap rows;
  cursor.SetIndexPos(0);
  std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    bool isNull = false;
    std::uint8_t id[4] = {};
    cursor.GetField(kKey, buffer.data(), id, isNull);
    // Zero-filled, so a full 20-character name still ends in a NUL when it is copied into the row.
    char name[21] = {};
    cursor.GetField(kName, buffer.data(), reinterpret_cast<std::uint8_t*>(name), isNull);
    Row row{name, {}};
    if (cursor.OpenBlob(kNote, buffer.data(), 0, false, true) == 0) {
      std::int32_t size = 0;
      cursor.GetBlobSize(kNote, buffer.data(), false, size);
      row.Note.resize(static_cast<std::size_t>(size));
      std::int32_t read = 0;
      cursor.GetBlob(kNote, buffer.data(), false, read, size, reinterpret_cast<std::uint8_t*>(row.Note.data()), 0);
      cursor.FreeBlob(kNote, buffer.data(), false, true);
    } else {
      // A note that will not open is marked instead of raised, so it shows up as a row that
      // differs in the comparison.
      row.Note = "<unreadable>";
    }
    rows[LoadInt32(id)] = row;
  }
  return rows;
}

// Change acts on the cursor, and Effect makes the same change to the expected rows. The tests
// apply Effect only when Change raised nothing.
struct TChangeCase {
  const char* Name;
  std::function<void(TDataCursor&)> Change;
  std::function<void(TRowMap&)> Effect;
};

// Lets gtest print a parameter by its name.
inline std::ostream& operator<<(std::ostream& out, const TChangeCase& c) { return out << c.Name; }

// One change of each kind to a table holding at least rows 1 to 5.
inline const TChangeCase kNotedChanges[] = {
    {"Append",
     [](TDataCursor& c) {
       AppendRow(c, 5000, {"new", std::string(900, 'n')});
     },
     [](TRowMap& rows) {
       rows[5000] = {"new", std::string(900, 'n')};
     }},
    {"ModifyKeysAndNote",
     [](TDataCursor& c) {
       // In both tests' base rows, row 4 holds a 1100-character note of 'e' (300 + 4 × 200). The
       // change replaces it with 1700 characters and also moves the row's ByName key.
       std::vector<std::uint8_t> buffer = GoTo(c, 4);
       std::string name = "renamed";
       name.resize(21, '\0');
       c.PutField(kName, buffer.data(), reinterpret_cast<const std::uint8_t*>(name.data()));
       WriteNote(c, buffer, std::string(1700, 'm'));
       c.ModifyRecord(buffer.data());
     },
     [](TRowMap& rows) {
       rows[4] = {"renamed", std::string(1700, 'm')};
     }},
    {"DeleteWithNote",
     [](TDataCursor& c) {
       // Row 3 carries a 900-character note (300 + 3 × 200), so the delete meets a row with a
       // BLOB.
       std::vector<std::uint8_t> buffer = GoTo(c, 3);
       c.DeleteRecord(buffer.data());
     },
     [](TRowMap& rows) { rows.erase(3); }},
};

}  // namespace tarn::cursor_testing

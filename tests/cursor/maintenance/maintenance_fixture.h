// Tables for the maintenance tests: an items table (ID auto-increment primary
// key, NAME string(20), AMOUNT integer, PRICE float, NOTE memo; secondary
// indexes on NAME and AMOUNT; a text index over NAME and NOTE) made and filled
// through cursors, rows read back generically (every field as text, keyed by
// the record's ID) so that a table of any structure can be compared, file
// snapshots, and the files of the session's private directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cursor/cursor_fixture.h"
#include "cursor/delimited_text.h"
#include "storage/formats/record_layout.h"
#include "storage/tables/structure_check.h"
#include "support/field_builders.h"

namespace tarn::cursor_testing {

using TCreateArguments = TDataCursor::TCreateTableArguments;

inline constexpr std::uint16_t kItemId = 1, kItemName = 2, kItemAmount = 3, kItemPrice = 4, kItemNote = 5;

struct Item {
  std::optional<std::string> Name;
  std::optional<std::int32_t> Amount;
  std::optional<double> Price;
  std::optional<std::string> Note;
};

inline TCreateArguments ItemsArguments() {
  using test_support::MakeField;
  TCreateArguments a;
  a.Fields = {MakeField("ID", dtInteger, 0, dstAutoInc), MakeField("NAME", dtString, 20), MakeField("AMOUNT", dtInteger),
              MakeField("PRICE", dtFloat), MakeField("NOTE", dtBlob, 0, dstMemo)};
  for (std::size_t i = 0; i < a.Fields.size(); ++i) a.Fields[i].FieldNumber = static_cast<std::uint16_t>(i + 1);
  auto index = [](const char* name, std::initializer_list<std::uint16_t> fields, bool unique) {
    TIndexDefinition def = MakeEmptyIndexDefinition();
    def.Name.Assign(name);
    def.Unique = unique ? 1 : 0;
    std::size_t k = 0;
    for (const std::uint16_t f : fields) def.KeyFields[k++] = f;
    return def;
  };
  a.Indexes = {index("", {kItemId}, true), index("ByName", {kItemName}, false), index("ByAmount", {kItemAmount}, false)};
  a.HasTextIndex = true;
  a.TextIndex = index("Sys Text", {kItemName, kItemNote}, false);
  return a;
}

inline void CreateItems(TDataDirectory& directory, const std::string& table,
                        const TCreateArguments& arguments = ItemsArguments(), bool inMemory = false) {
  TDataCursor cursor(directory);
  cursor.SetTableName(table);
  cursor.SetExclusive(true);
  cursor.SetInMemory(inMemory);
  cursor.CreateTable(arguments);
}

inline void PutString(TDataCursor& cursor, std::uint16_t field, std::uint8_t* record,
                      const std::optional<std::string>& text) {
  if (!text) {
    cursor.PutField(field, record, nullptr);
    return;
  }
  std::vector<std::uint8_t> value(text->size() + 1, 0);
  std::memcpy(value.data(), text->data(), text->size());
  cursor.PutField(field, record, value.data());
}

inline void PutMemo(TDataCursor& cursor, std::uint16_t field, std::uint8_t* record, const std::string& text) {
  ASSERT_EQ(cursor.OpenBlob(field, record, 0, false, false), 0);
  ASSERT_EQ(cursor.PutBlob(field, record, false, static_cast<std::int32_t>(text.size()),
                           reinterpret_cast<const std::uint8_t*>(text.data()), 0),
            0);
}

inline void AppendItem(TDataCursor& cursor, const Item& item) {
  std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
  cursor.InitRecord(record.data());
  PutString(cursor, kItemName, record.data(), item.Name);
  if (item.Amount) {
    cursor.PutField(kItemAmount, record.data(), reinterpret_cast<const std::uint8_t*>(&*item.Amount));
  }
  if (item.Price) cursor.PutField(kItemPrice, record.data(), reinterpret_cast<const std::uint8_t*>(&*item.Price));
  if (item.Note) PutMemo(cursor, kItemNote, record.data(), *item.Note);
  cursor.AppendRecord(record.data(), {.Reposition = false});
}

// n items with names, amounts, prices and every third a note; every fifth
// (by ID) is deleted again, so the table has holes and freed BLOB blocks.
inline void FillItems(TDataDirectory& directory, const std::string& table, int n, bool inMemory = false) {
  TDataCursor cursor(directory);
  cursor.SetTableName(table);
  cursor.SetInMemory(inMemory);
  cursor.OpenCursor();
  for (int i = 1; i <= n; ++i) {
    Item item;
    item.Name = "item" + std::to_string((i * 7919) % 1000);
    if (i % 7 != 0) item.Amount = (i * 37) % 200 - 50;
    item.Price = i * 0.25;
    if (i % 3 == 0) item.Note = "note of item " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 11) * 90, 'x');
    AppendItem(cursor, item);
  }
  std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
  cursor.SetToBegin();
  // (After a delete the walk passes over the next record, never one to delete.)
  while (cursor.GetNextRecord(record.data()) == 0) {
    if (LoadInt32(record.data() + kRecordIdOffset) % 5 == 0) cursor.DeleteRecord(record.data());
  }
}

// One row: every field's text by name (absent: NULL), memos and BLOBs by
// their contents.
using TRow = std::map<std::string, std::string>;
using TRows = std::map<std::int32_t, TRow>;  // by record ID

inline TRow ReadRow(TDataCursor& cursor, std::uint8_t* record) {
  TRow row;
  std::vector<std::uint8_t> value(300);
  for (std::uint16_t f = 1; f <= cursor.GetFieldCount(); ++f) {
    TFieldDefinition def;
    cursor.GetFieldDefinition(f, def);
    bool isNull = false;
    std::fill(value.begin(), value.end(), 0);
    cursor.GetField(f, record, value.data(), isNull);
    if (isNull) continue;
    if (def.DataType == dtBlob) {
      EXPECT_EQ(cursor.OpenBlob(f, record, 0, false, true), 0);
      std::int32_t size = 0;
      EXPECT_EQ(cursor.GetBlobSize(f, record, false, size), 0);
      std::string bytes(static_cast<std::size_t>(size), '\0');
      std::int32_t read = 0;
      if (size > 0) {
        EXPECT_EQ(cursor.GetBlob(f, record, false, read, size, reinterpret_cast<std::uint8_t*>(bytes.data()), 0), 0);
      }
      EXPECT_EQ(cursor.FreeBlob(f, record, false, true), 0);
      row[def.Name.Str()] = bytes;
      continue;
    }
    row[def.Name.Str()] = delimited::ValueText(def, value.data(), {});
  }
  return row;
}

inline TRows ReadRows(TDataCursor& cursor) {
  TRows rows;
  std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0)
    rows[LoadInt32(record.data() + kRecordIdOffset)] = ReadRow(cursor, record.data());
  return rows;
}

// The rows of a table read through a session of its own.
inline TRows RowsOf(const std::string& path, const std::string& table) {
  CursorSession s(path);
  auto cursor = s.Cursor(table);
  return ReadRows(*cursor);
}

// Empty when the table is sound, else the findings (or the failure to open).
inline std::string Soundness(const std::string& path, const std::string& table) {
  try {
    CursorSession s(path);
    auto cursor = s.Cursor(table);
    std::string text;
    for (const std::string& finding : CheckTableStructure(*cursor->Table())) text += finding + "\n";
    return text;
  } catch (const ETarnEngineError& e) {
    return "does not open: " + e.Message();
  }
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every file of a directory with its bytes.
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> all;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) all[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  return all;
}

inline std::vector<std::string> FileNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The IDs in the order of an index ("" primary; kPhysicalOrder physical).
inline std::vector<std::int32_t> IdsInOrder(const std::string& path, const std::string& table,
                                            const std::string& index, bool physical = false) {
  CursorSession s(path);
  auto cursor = s.Cursor(table);
  if (physical) {
    cursor->SetIndexPos(kPhysicalOrder);
  } else {
    cursor->SetIndexName(index);
  }
  std::vector<std::int32_t> ids;
  std::vector<std::uint8_t> record(cursor->GetRecordBufferSize());
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) ids.push_back(LoadInt32(record.data() + kRecordIdOffset));
  return ids;
}

}  // namespace tarn::cursor_testing

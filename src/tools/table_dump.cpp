// SQL text that makes a table again, for the shell's .dump.
#include "tools/table_dump.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "expressions/expression_types.h"
#include "storage/formats/data_types.h"
#include "storage/tables/data_table.h"
#include "tools/binary_literals.h"
#include "tools/result_text.h"
#include "tools/table_schema.h"

namespace tarn::tools {

namespace {

// Each single quote is doubled, so O'Neil becomes 'O''Neil'.
std::string Quoted(std::string_view text) {
  std::string result = "'";
  for (const char c : text) {
    if (c == '\'') result += '\'';
    result += c;
  }
  return result + "'";
}

// The shortest decimal text that reads back as the same double.
std::string ExactFloatText(double value) {
  if (!std::isfinite(value)) throw std::runtime_error("a float that is not a finite number has no SQL literal");
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

// Strings, dates, times and timestamps take their text from FieldValueText and are quoted.
// Booleans and floats are read from the raw bytes. BYTES and VARBYTES pass their bytes on whole.
std::string SqlValueLiteral(const TFieldDefinition& def, const std::uint8_t* value) {
  switch (def.DataType) {
    case dtString:
      return Quoted(FieldValueText(def, value));
    case dtDate:
    case dtTime:
    case dtTimeStamp:
      return Quoted(FieldValueText(def, value));
    case dtBoolean: {
      // The flag is two bytes, and any non-zero value writes TRUE; memcpy reads it whatever the
      // alignment of the buffer.
      std::uint16_t flag;
      std::memcpy(&flag, value, sizeof flag);
      return flag != 0 ? "TRUE" : "FALSE";
    }
    case dtFloat: {
      double number;
      std::memcpy(&number, value, sizeof number);
      return ExactFloatText(number);
    }
    case dtBCD:
      // A numeric literal is read as a float; the digits cast keep every one.
      return "CAST(" + Quoted(FieldValueText(def, value)) + " AS DECIMAL(32," + std::to_string(def.Decimals) + "))";
    case dtBytes:
    case dtVarBytes:
      // All PhysicalSize bytes go into the literal, zero bytes included, because the view is given
      // an explicit length.
      return BinaryLiteral(std::string_view(reinterpret_cast<const char*>(value), def.PhysicalSize));
    default:
      // Integers of every width in decimal.
      return FieldValueText(def, value);
  }
}

std::uint16_t DumpTable(TDataDirectory& directory, const std::string& tableName, std::ostream& out) {
  TDataCursor cursor(directory);
  cursor.SetTableName(tableName);
  cursor.SetReadOnly(true);
  cursor.OpenCursor();
  const TTableSql sql = TableSql(cursor, TSchemaUse::Dump);
  const std::uint16_t count = cursor.GetFieldCount();
  std::vector<TFieldDefinition> defs(count);
  bool autoInc = false;
  for (std::uint16_t i = 0; i < count; ++i) {
    // Field numbers start at 1, while defs is indexed from 0.
    cursor.GetFieldDefinition(static_cast<std::uint16_t>(i + 1), defs[i]);
    // One auto-increment column is enough for every INSERT to end with NOAUTOINC.
    if (defs[i].DataType == dtInteger && defs[i].SubType == dstAutoInc) autoInc = true;
  }
  const std::string insert = "INSERT INTO " + SqlName(cursor.TableName()) + " VALUES (";
  const std::string end = autoInc ? ") NOAUTOINC;\n" : ");\n";

  // TableSql has already built both parts before this first write, so a table it refuses leaves
  // out untouched.
  out << sql.CreateTable;
  std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
  std::array<std::uint8_t, 264> value{};
  cursor.SetToBegin();
  // GetNextRecord answers 0 while it reads a record; any other answer ends the loop.
  while (cursor.GetNextRecord(record.data()) == 0) {
    std::string line = insert;
    for (std::uint16_t i = 0; i < count; ++i) {
      const auto field = static_cast<std::uint16_t>(i + 1);
      if (i > 0) line += ", ";
      bool isNull = false;
      // The same value buffer is reused for each field, and isNull is reset before every call.
      cursor.GetField(field, record.data(), value.data(), isNull);
      if (isNull) {
        line += "NULL";
      } else if (defs[i].DataType == dtBlob) {
        // For a BLOB, GetField gives only a reference, so the contents are read separately through
        // the record.
        const std::string contents = ReadBlobContents(cursor, field, defs[i], record.data());
        // A memo is text unless it holds a zero byte, which no string can.
        const bool text = IsMemoType(defs[i].DataType, defs[i].SubType) && !contents.empty() &&
                          contents.find('\0') == std::string::npos;
        line += text ? Quoted(contents) : BinaryLiteral(contents);
      } else {
        line += SqlValueLiteral(defs[i], value.data());
      }
    }
    out << line << end;
  }
  // The secondary indexes are created after all rows are inserted.
  out << sql.CreateIndexes;
  // The language is read from the table before CloseCursor.
  const std::uint16_t language = cursor.Table()->DataFile().GetLanguageID();
  cursor.CloseCursor();
  return language;
}

}  // namespace tarn::tools

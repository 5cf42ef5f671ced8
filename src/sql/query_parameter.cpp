// Typed placeholder values: each constructor lays the value out as an
// expression constant of its type holds it.
#include "sql/query_parameter.h"

#include <cstring>

#include "expressions/bcd_values.h"
#include "storage/formats/data_types.h"

namespace tarn {

namespace {

// Copies the object representation of value into Bytes, so the size is sizeof value in machine
// byte order: Integer(5) gives 4 bytes and LargeInt gives 8. IsNull must be cleared here because a
// new parameter starts as NULL.
template <class T>
TQueryParameter Number(std::uint8_t dataType, T value) {
  TQueryParameter parameter;
  parameter.DataType = dataType;
  parameter.IsNull = false;
  parameter.Bytes.resize(sizeof value);
  std::memcpy(parameter.Bytes.data(), &value, sizeof value);
  return parameter;
}

// Copies the bytes exactly as given, with no terminator added; String appends its own zero byte
// afterwards.
TQueryParameter ByteValue(std::uint8_t dataType, std::string_view bytes) {
  TQueryParameter parameter;
  parameter.DataType = dataType;
  parameter.IsNull = false;
  parameter.Bytes.assign(bytes.begin(), bytes.end());
  return parameter;
}

}  // namespace

// IsNull stays at its default of true. Bytes still gets size zero bytes, so a NULL value keeps the
// size of its type, and Decimals stays 0.
TQueryParameter TQueryParameter::Null(std::uint8_t dataType, std::size_t size, std::uint8_t subType) {
  TQueryParameter parameter;
  parameter.DataType = dataType;
  parameter.SubType = subType;
  parameter.Bytes.assign(size, 0);
  return parameter;
}

// The zero byte makes "ab" a 3-byte value, matching the layout of a string constant.
TQueryParameter TQueryParameter::String(std::string_view text) {
  TQueryParameter parameter = ByteValue(dtString, text);
  parameter.Bytes.push_back(0);
  return parameter;
}

// No zero byte is stored here. For a memo, SetStatementParameters counts one extra byte and
// supplies the zero itself.
TQueryParameter TQueryParameter::Blob(std::string_view bytes, std::uint8_t subType) {
  TQueryParameter parameter = ByteValue(dtBlob, bytes);
  parameter.SubType = subType;
  return parameter;
}

TQueryParameter TQueryParameter::SmallInt(std::int16_t value) { return Number(dtSmallInt, value); }
TQueryParameter TQueryParameter::Word(std::uint16_t value) { return Number(dtWord, value); }
TQueryParameter TQueryParameter::Integer(std::int32_t value) { return Number(dtInteger, value); }
TQueryParameter TQueryParameter::LargeInt(std::int64_t value) { return Number(dtLargeInt, value); }
// Stored as a 16-bit 0 or 1, so a boolean always takes 2 bytes.
TQueryParameter TQueryParameter::Boolean(bool value) {
  return Number(dtBoolean, static_cast<std::uint16_t>(value ? 1 : 0));
}
TQueryParameter TQueryParameter::Float(double value) { return Number(dtFloat, value); }
TQueryParameter TQueryParameter::TimeStamp(double value) { return Number(dtTimeStamp, value); }
TQueryParameter TQueryParameter::Date(std::int32_t dayNumber) { return Number(dtDate, dayNumber); }
TQueryParameter TQueryParameter::Time(std::int32_t milliseconds) { return Number(dtTime, milliseconds); }

// Bytes is sized to kBcdPhysicalSize and FixedToBcd fills it. For example, fixed 12345 with
// decimals 2 stands for 123.45.
TQueryParameter TQueryParameter::BCD(std::int64_t fixed, std::uint8_t decimals) {
  TQueryParameter parameter;
  parameter.DataType = dtBCD;
  parameter.Decimals = decimals;
  parameter.IsNull = false;
  parameter.Bytes.resize(kBcdPhysicalSize);
  FixedToBcd(fixed, decimals, parameter.Bytes.data());
  return parameter;
}

TQueryParameter TQueryParameter::Binary(std::uint8_t dataType, std::string_view bytes) {
  return ByteValue(dataType, bytes);
}

}  // namespace tarn

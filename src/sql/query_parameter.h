// TQueryParameter: the value one '?' placeholder takes for an execution, as a
// typed value (the engine data type, its scale and the value's bytes, or
// NULL) that owns its bytes, BLOB contents included.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarn {

struct TQueryParameter {
  std::uint8_t DataType = 0;  // an engine data type (dtString, dtInteger, ... dtBlob)
  std::uint8_t SubType = 0;   // BLOB kinds only (dstMemo, ...); 0 otherwise
  std::uint8_t Decimals = 0;  // the scale of a BCD value
  bool IsNull = true;
  // The value in the layout of an expression constant of its type: a string
  // with its zero byte, numbers in machine order, BCD in its stored form. A
  // BLOB holds its contents. A NULL value keeps the size of its type.
  std::vector<std::uint8_t> Bytes;

  static TQueryParameter Null(std::uint8_t dataType, std::size_t size, std::uint8_t subType = 0);
  static TQueryParameter String(std::string_view text);
  static TQueryParameter Blob(std::string_view bytes, std::uint8_t subType);
  static TQueryParameter SmallInt(std::int16_t value);
  static TQueryParameter Word(std::uint16_t value);
  static TQueryParameter Integer(std::int32_t value);
  static TQueryParameter LargeInt(std::int64_t value);
  static TQueryParameter Boolean(bool value);
  static TQueryParameter Float(double value);
  static TQueryParameter TimeStamp(double value);
  static TQueryParameter Date(std::int32_t dayNumber);
  static TQueryParameter Time(std::int32_t milliseconds);
  // fixed is in units of 10^-decimals.
  static TQueryParameter BCD(std::int64_t fixed, std::uint8_t decimals);
  // Bytes (dtBytes) or variable bytes (dtVarBytes) of their exact length.
  static TQueryParameter Binary(std::uint8_t dataType, std::string_view bytes);
};

}  // namespace tarn

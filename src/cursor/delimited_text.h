// Delimited text files as ImportTable and ExportTable read and write them:
// the record reader (fields split by a delimiter, double-quoted fields that
// may hold delimiters, quotes and line ends, LF or CR LF line ends, double-byte
// characters taken whole), and the text forms of field values (dates and
// times by a format, numbers with a decimal separator, bytes in hexadecimal).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/formats/field_definition.h"

namespace tarn::delimited {

// The fixed messages of import and export failures (TARN_IMPORTERROR,
// TARN_EXPORTERROR).
inline constexpr std::string_view kMissingLineFeed = "Missing line feed after carriage return in import data";
inline constexpr std::string_view kEmbeddedNull = "Embedded NULL (0x00) found in import data";
inline constexpr std::string_view kInvalidFieldCount = "Invalid number of fields in import data";
inline constexpr std::string_view kInvalidDataValue = "Invalid data value in import data";
inline constexpr std::string_view kExportValueError = "Error exporting data value";

// A reader failure: one of the messages above and the line it was met on.
struct TImportFault {
  std::string_view Message;
  std::int64_t Line = 0;
};

struct TCell {
  std::string Text;
  bool Quoted = false;
};

// Splits the bytes of a delimited file into records. A field that starts with
// '"' runs to the next lone '"' ('""' stands for one) and may hold anything
// but NUL; any other field runs to the delimiter or the line end. A line is
// ended by LF or CR LF; a CR not followed by LF, or a NUL byte, is a fault. An
// empty line holds no record. With doubleByte, a lead byte 0x81-0xFE and the
// byte after it are one character, so a trail byte never ends a field.
class TRecordReader {
 public:
  TRecordReader(std::string_view bytes, char delimiter, bool doubleByte)
      : bytes_(bytes), delimiter_(delimiter), doubleByte_(doubleByte) {}
  // The next record's fields; false at the end. Throws TImportFault.
  bool Next(std::vector<TCell>& cells);
  // The line the last record started on (1-based), and the bytes consumed.
  std::int64_t Line() const noexcept { return recordLine_; }
  std::size_t Position() const noexcept { return pos_; }

 private:
  std::string_view bytes_;
  char delimiter_;
  bool doubleByte_;
  std::size_t pos_ = 0;
  std::int64_t line_ = 1;
  std::int64_t recordLine_ = 0;
};

// How values are written and read.
struct TTextForms {
  std::string DateFormat;  // empty: yyyy-mm-dd
  std::string TimeFormat;  // empty: hh:nn:ss, with .zzz when the milliseconds are not 0
  char DecimalSeparator = '.';
};

// Dates and times by a format of the tokens yyyy yy m mm d dd h hh n nn s ss z
// zzz (letters in either case), text in double or single quotes taken
// literally, any other character as written. Reading takes one or two digits
// for m d h n s (one to three for z, one to four for yyyy); yy reads years
// 1950-2049. False when the text does not read or names no valid date or time.
std::string FormatDate(std::int32_t dayNumber, std::string_view format);
std::string FormatTime(std::int32_t milliseconds, std::string_view format);
bool ParseDate(std::string_view text, std::string_view format, std::int32_t& dayNumber);
bool ParseTime(std::string_view text, std::string_view format, std::int32_t& milliseconds);
// A timestamp: the date, a blank, the time.
std::string FormatTimeStamp(double timeStamp, const TTextForms& forms);
bool ParseTimeStamp(std::string_view text, const TTextForms& forms, double& timeStamp);

// The text of a value that is not a BLOB (its bytes as GetField gives them).
// Floats are written so that they read back exactly.
std::string ValueText(const TFieldDefinition& def, const std::uint8_t* value, const TTextForms& forms);
// Reads a text as a value of the field into value (physical size bytes,
// zeroed first); false when the text is no value of the type or does not fit
// (a string longer than the field included).
bool ReadValue(const TFieldDefinition& def, std::string_view text, const TTextForms& forms, std::uint8_t* value);

std::string HexText(std::string_view bytes);
bool ReadHex(std::string_view text, std::string& bytes);

// Whether a BLOB field holds text (a memo) rather than bytes.
bool IsTextBlob(const TFieldDefinition& def) noexcept;

}  // namespace tarn::delimited

// Reading and writing field values in record buffers, defaults and limits.
#include "cursor/field_access.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "core/errors.h"
#include "expressions/ansi_text_forms.h"
#include "expressions/bcd_values.h"
#include "expressions/date_time_values.h"
#include "expressions/text_code_page.h"
#include "platform/code_page.h"
#include "platform/exception.h"
#include "storage/formats/byte_codec.h"
#include "storage/formats/data_types.h"
#include "storage/keys/key_encoding.h"

namespace tarn {

namespace {

// Day number of 1899-12-30, the day a time of day is placed on when it is
// compared as a date-time.
constexpr std::int64_t kTimeOfDayBaseDay = 693594;
// A BLOB field stores a 4-byte handle after its flag byte, and reads and clears of a BLOB copy
// only these bytes.
constexpr std::size_t kBlobHandleBytes = 4;

std::int16_t LoadI16(const std::uint8_t* p) noexcept { return static_cast<std::int16_t>(codec::GetU16(p, 0)); }
std::uint16_t LoadU16(const std::uint8_t* p) noexcept { return codec::GetU16(p, 0); }
std::int32_t LoadI32(const std::uint8_t* p) noexcept { return codec::GetI32(p, 0); }
// Built from two 32-bit halves, low half at offset 0 and high half at offset 4.
std::int64_t LoadI64(const std::uint8_t* p) noexcept {
  return static_cast<std::int64_t>(codec::GetU32(p, 0) | (static_cast<std::uint64_t>(codec::GetU32(p, 4)) << 32));
}
double LoadF64(const std::uint8_t* p) noexcept { return codec::GetF64(p, 0); }

// The mirror of LoadI64: the low 32 bits go at offset 0 and the high 32 bits at offset 4.
void StoreI64(std::uint8_t* p, std::int64_t v) noexcept {
  const auto bits = static_cast<std::uint64_t>(v);
  codec::PutU32(p, 0, static_cast<std::uint32_t>(bits));
  codec::PutU32(p, 4, static_cast<std::uint32_t>(bits >> 32));
}

// Gives messages such as "'abc' is not a valid integer value".
[[noreturn]] void ConvertError(std::string_view text, std::string_view what) {
  std::string message = "'";
  message.append(text);
  message += "' is not a valid ";
  message.append(what);
  throw EConvertError(message);
}

// The integer of a text when it fits the field's width.
std::int64_t ReadIntegerText(std::string_view text, std::uint8_t dataType) {
  // Bounds start at the full 64-bit range and narrow by type: SmallInt to the int16 range, Integer
  // to int32 and Word to 0-65535. "70000" for a SmallInt throws, as does text that is no integer.
  std::int64_t value = 0;
  std::int64_t low = std::numeric_limits<std::int64_t>::min();
  std::int64_t high = std::numeric_limits<std::int64_t>::max();
  switch (dataType) {
    case dtSmallInt: low = std::numeric_limits<std::int16_t>::min(); high = std::numeric_limits<std::int16_t>::max(); break;
    case dtInteger: low = std::numeric_limits<std::int32_t>::min(); high = std::numeric_limits<std::int32_t>::max(); break;
    case dtWord: low = 0; high = std::numeric_limits<std::uint16_t>::max(); break;
    default: break;
  }
  if (!TryStrToAnsiInteger(text, value) || value < low || value > high) ConvertError(text, "integer value");
  return value;
}

// A default or limit text as a value of the field's type, written at the
// start of out (which the caller has zeroed and which holds 251 bytes).
// False for types that have no such value.
bool ConvertFieldText(const TFieldDefinition& def, std::string_view text, std::uint8_t* out) {
  // Each type except strings may throw EConvertError through the Ansi readers. The CURRENT_
  // keywords, in any case, give the local date or time at the call.
  switch (def.DataType) {
    case dtString: {
      // Cut to kFieldValueWorkSize - 1 bytes, so the last byte of the zeroed buffer stays a
      // terminator.
      const std::size_t length = CutLength(text, kFieldValueWorkSize - 1);
      std::memcpy(out, text.data(), length);
      return true;
    }
    case dtDate: {
      const std::int32_t day = AnsiSameText(text, "CURRENT_DATE") ? CurrentLocalDateTime().Date : StrToAnsiDate(text);
      codec::PutI32(out, 0, day);
      return true;
    }
    case dtTime: {
      const std::int32_t ms = AnsiSameText(text, "CURRENT_TIME") ? CurrentLocalDateTime().Time : StrToAnsiTime(text);
      codec::PutI32(out, 0, ms);
      return true;
    }
    case dtTimeStamp: {
      double stamp = 0;
      if (AnsiSameText(text, "CURRENT_TIMESTAMP")) {
        const TLocalNow now = CurrentLocalDateTime();
        // On the timestamp scale, CURRENT_DATE gives midnight of today and CURRENT_TIME gives a
        // time on day 0.
        stamp = static_cast<double>(now.Date * kMillisecondsPerDay + now.Time);
      } else if (AnsiSameText(text, "CURRENT_DATE")) {
        stamp = static_cast<double>(CurrentLocalDateTime().Date * kMillisecondsPerDay);
      } else if (AnsiSameText(text, "CURRENT_TIME")) {
        stamp = static_cast<double>(CurrentLocalDateTime().Time);
      } else {
        stamp = StrToAnsiDateTime(text);
      }
      codec::PutF64(out, 0, stamp);
      return true;
    }
    case dtBoolean:
      codec::PutU16(out, 0, StrToAnsiBoolean(text) ? 1 : 0);
      return true;
    case dtSmallInt:
    case dtWord:
      // SmallInt and Word both store 16 bits; ReadIntegerText has already checked the range for
      // the field's signedness.
      codec::PutU16(out, 0, static_cast<std::uint16_t>(ReadIntegerText(text, def.DataType)));
      return true;
    case dtInteger:
      codec::PutI32(out, 0, static_cast<std::int32_t>(ReadIntegerText(text, def.DataType)));
      return true;
    case dtLargeInt:
      StoreI64(out, ReadIntegerText(text, def.DataType));
      return true;
    case dtFloat:
      codec::PutF64(out, 0, StrToAnsiFloat(text));
      return true;
    case dtBCD:
      // Decimals are capped at kBcdMaxDecimals.
      FixedToBcd(StrToAnsiCurr(text), std::min(def.PhysicalDecimals, kBcdMaxDecimals), out);
      return true;
    default:
      // BLOBs and other types have no default or limit value, and out is left untouched.
      return false;
  }
}

// A date, time or timestamp value as milliseconds on the timestamp scale.
double AsDateTime(std::uint8_t dataType, const std::uint8_t* value) noexcept {
  switch (dataType) {
    // Dates become midnight of their day, times are placed on kTimeOfDayBaseDay and timestamps are
    // taken as stored. Both sides of a comparison have the same type.
    case dtDate: return static_cast<double>(LoadI32(value) * kMillisecondsPerDay);
    case dtTime: return static_cast<double>(kTimeOfDayBaseDay * kMillisecondsPerDay + LoadI32(value));
    default: return LoadF64(value);
  }
}

// Widens each type by its own signedness, so a Word of 65535 compares above 0 and not as -1.
std::int64_t AsInteger(std::uint8_t dataType, const std::uint8_t* value) noexcept {
  switch (dataType) {
    case dtSmallInt: return LoadI16(value);
    case dtWord: return LoadU16(value);
    case dtInteger: return LoadI32(value);
    default: return LoadI64(value);
  }
}

template <typename T>
int CompareValues(T a, T b) noexcept {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Reads the source up to its first NUL or PhysicalSize bytes. Cuts it to fit a terminator, removes
// trailing blanks and applies the field's case through the code page. "ab  " stores "ab", and "
// " stores nothing with the flag 0, that is null.
void PutString(const TFieldDefinition& def, std::uint8_t* flag, std::uint8_t* data, const std::uint8_t* source,
               const TFieldLanguage& language) {
  const std::size_t physicalSize = def.PhysicalSize;
  // The source may be this very field of the record: take a copy first.
  std::array<char, 256> text{};
  const auto* chars = reinterpret_cast<const char*>(source);
  std::size_t length = 0;
  while (length < physicalSize && chars[length] != 0) ++length;
  std::memcpy(text.data(), chars, length);
  const TTextCodePage codePage(language.LanguageID, language.SortID);
  // Cut first and remove blanks afterwards, so a stored string never ends in
  // a blank and a string of blanks is null however long it was.
  length = physicalSize == 0 ? 0 : codePage.CutLength(std::string_view(text.data(), length), physicalSize - 1);
  while (length > 0 && text[length - 1] == ' ') --length;
  if (def.CharCase == fcUpperCase) codePage.UpperCase(text.data(), length);
  if (def.CharCase == fcLowerCase) codePage.LowerCase(text.data(), length);
  std::memset(data, 0, physicalSize);
  std::memcpy(data, text.data(), length);
  *flag = length > 0 ? 1 : 0;
}

}  // namespace

// An auto-increment field has no flag byte: its value starts at FieldOffset and is never null.
// Other fields have a flag byte at FieldOffset (0 is null) with the value after it. A null
// destination reports isNull only.
void InternalGetField(const TFieldDefinition& def, const std::uint8_t* record, std::uint8_t* destination,
                      bool& isNull) {
  const bool autoInc = IsAutoIncField(def);
  isNull = autoInc ? false : record[def.FieldOffset] == 0;
  if (destination == nullptr) return;
  if (autoInc) {
    std::memcpy(destination, record + def.FieldOffset, def.PhysicalSize);
  } else if (def.DataType == dtBlob) {
    std::memcpy(destination, record + def.FieldOffset + 1, kBlobHandleBytes);
  } else {
    std::memcpy(destination, record + def.FieldOffset + 1, def.PhysicalSize);
  }
}

// Copies the smaller of the two physical sizes with memmove, so the two records may be one buffer.
// A null value leaves an auto-increment target as it was. For other targets it sets flag 0. A copy
// of 4 bytes into an 8-byte field leaves the last 4 bytes zero.
void CopyFieldValue(const TFieldDefinition& from, const std::uint8_t* fromRecord, const TFieldDefinition& to,
                    std::uint8_t* toRecord) {
  const bool fromAutoInc = IsAutoIncField(from);
  const bool isNull = !fromAutoInc && fromRecord[from.FieldOffset] == 0;
  const std::uint8_t* value = fromRecord + from.FieldOffset + (fromAutoInc ? 0 : 1);
  const std::size_t size = std::min(from.PhysicalSize, to.PhysicalSize);
  if (IsAutoIncField(to)) {
    if (!isNull) std::memmove(toRecord + to.FieldOffset, value, size);
    return;
  }
  std::uint8_t* flag = toRecord + to.FieldOffset;
  *flag = isNull ? 0 : 1;
  std::memset(flag + 1, 0, to.PhysicalSize);
  if (!isNull) std::memmove(flag + 1, value, size);
}

void InternalPutField(const TFieldDefinition& def, std::uint8_t* record, const std::uint8_t* source, bool blobEmpty,
                      const TFieldLanguage& language) {
  const bool autoInc = IsAutoIncField(def);
  // A null source leaves an auto-increment field as it is; any other field becomes null with its
  // data zeroed.
  if (autoInc) {
    if (source != nullptr) std::memmove(record + def.FieldOffset, source, def.PhysicalSize);
    return;
  }
  std::uint8_t* flag = record + def.FieldOffset;
  std::uint8_t* data = flag + 1;
  if (source == nullptr) {
    *flag = 0;
    std::memset(data, 0, def.DataType == dtBlob ? kBlobHandleBytes : def.PhysicalSize);
    return;
  }
  switch (def.DataType) {
    case dtString:
      PutString(def, flag, data, source, language);
      break;
    case dtBlob: {
      const std::int32_t reference = LoadI32(source);
      *flag = reference > 0 ? 1 : (reference == 0 ? 0 : (blobEmpty ? 0 : 1));
      std::memmove(data, source, kBlobHandleBytes);
      break;
    }
    case dtBoolean:
      // Stored as 0 or 1, whatever nonzero word the source holds.
      codec::PutU16(data, 0, LoadU16(source) != 0 ? 1 : 0);
      *flag = 1;
      break;
    default:
      std::memmove(data, source, def.PhysicalSize);
      *flag = 1;
      break;
  }
}

bool ConvertDefaultValue(const TFieldDefinition& def, std::span<std::uint8_t, kFieldValueWorkSize> work) {
  // The buffer is zeroed first so ConvertFieldText starts on zeros. False when the field has no
  // default text or its type has no such value.
  std::fill(work.begin(), work.end(), std::uint8_t{0});
  const std::string_view text = def.DefaultValue.View();
  if (text.empty()) return false;
  return ConvertFieldText(def, text, work.data());
}

bool CheckField(std::string_view limitText, TFieldExpressionType kind, const std::uint8_t* value,
                const TFieldDefinition& def, const TFieldLanguage& language) {
  // An empty limit always passes. order is the sign of the value against the limit. Strings
  // compare through the field's code page; BCD compares as currency with the limit text read
  // directly.
  if (limitText.empty()) return true;
  std::array<std::uint8_t, kFieldValueWorkSize> limit{};
  int order = 0;  // value against the limit
  switch (def.DataType) {
    case dtString: {
      const auto* chars = reinterpret_cast<const char*>(value);
      std::size_t length = 0;
      while (length < def.PhysicalSize && chars[length] != 0) ++length;
      const TTextCodePage codePage(language.LanguageID, language.SortID);
      order = codePage.Compare(std::string_view(chars, length), limitText, false);
      break;
    }
    case dtDate:
    case dtTime:
    case dtTimeStamp:
      ConvertFieldText(def, limitText, limit.data());
      order = CompareValues(AsDateTime(def.DataType, value), AsDateTime(def.DataType, limit.data()));
      break;
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
      ConvertFieldText(def, limitText, limit.data());
      order = CompareValues(AsInteger(def.DataType, value), AsInteger(def.DataType, limit.data()));
      break;
    case dtFloat:
      ConvertFieldText(def, limitText, limit.data());
      order = CompareValues(LoadF64(value), LoadF64(limit.data()));
      break;
    case dtBCD:
      order = CompareValues(BcdToCurrency(value), StrToAnsiCurr(limitText));
      break;
    default:
      return true;
  }
  // The limit itself passes either way: with minimum "10", 10 passes and 9 fails.
  return kind == feMinimum ? order >= 0 : order <= 0;
}

void CheckRecordValidity(std::span<const TFieldDefinition> physical, const std::uint8_t* record,
                         const TFieldRulesContext& context, const TFieldLanguage& language) {
  // Fields are checked in order, and the first failure raises. A required field that is null fails
  // before its limits are checked, and the minimum is checked before the maximum.
  for (const TFieldDefinition& def : physical) {
    const std::string_view minimum = def.MinValue.View();
    const std::string_view maximum = def.MaxValue.View();
    // A field with nothing to check is skipped, without reading its value.
    if (def.Required == 0 && minimum.empty() && maximum.empty()) continue;
    // Room for any physical size a definition can state.
    std::array<std::uint8_t, 256> value{};
    bool isNull = false;
    InternalGetField(def, record, value.data(), isNull);
    TarnErrorCode code = TARN_NONE;
    if (isNull && def.Required != 0) {
      code = TARN_REQDERR;
    } else {
      // A null value is compared as zeros, whatever bytes its record holds.
      if (isNull) value.fill(0);
      if (!minimum.empty() && !CheckField(minimum, feMinimum, value.data(), def, language)) {
        code = TARN_MINVALERR;
      } else if (!maximum.empty() && !CheckField(maximum, feMaximum, value.data(), def, language)) {
        code = TARN_MAXVALERR;
      }
    }
    if (code != TARN_NONE)
      RaiseError(code, {.Database = context.DatabaseName, .Table = context.TableName, .Field = def.Name.View()});
  }
}

// Every field with a default text gets it, overwriting what the record holds. Fields whose type
// has no such value are skipped.
void ApplyDefaults(std::span<const TFieldDefinition> physical, std::uint8_t* record, const TFieldLanguage& language) {
  std::array<std::uint8_t, kFieldValueWorkSize> work{};
  for (const TFieldDefinition& def : physical) {
    if (def.DefaultValue.View().empty()) continue;
    // ConvertDefaultValue zeroes the shared work buffer for each field, so one field's bytes never
    // carry into the next.
    if (ConvertDefaultValue(def, work)) InternalPutField(def, record, work.data(), false, language);
  }
}

}  // namespace tarn

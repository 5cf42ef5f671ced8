// The delimited text reader and the text forms of field values for import
// and export.
#include "cursor/delimited_text.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "expressions/ansi_text_forms.h"
#include "expressions/bcd_values.h"
#include "expressions/date_time_values.h"
#include "platform/code_page.h"
#include "storage/formats/data_types.h"

namespace tarn::delimited {

// The dtExtended cases copy exactly 10 bytes into and out of a long double. That is right only
// when long double is the 80-bit format with a 64-bit mantissa, so the build stops on any other
// layout.
static_assert(LDBL_MANT_DIG == 64, "dtExtended values are the x87 80-bit format");

namespace {

// A trail byte is any value from 0x40 to 0xFE except 0x7F. The reader pairs a lead byte with the
// next byte only when that byte is in this range; otherwise the lead byte stands alone as one
// character.
bool IsTrailByte(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// Reads a T from possibly unaligned bytes, in the machine's byte order. All sizeof v bytes are
// copied over the zero start value.
template <typename T>
T Load(const std::uint8_t* p) {
  T v{};
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Writes v's bytes to p, unaligned and in machine byte order, as the mirror of Load; ReadValue
// uses it once a text has been read.
template <typename T>
void Store(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Only blanks and tabs are removed, from both ends. An all-blank text becomes empty, and every
// reader here then refuses it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Writes the magnitude first, then the sign, then zeros until the digits reach width, so the sign
// comes before the padding: -5 at width 2 gives "-05". Wider numbers are never cut: year 12345 at
// width 4 stays "12345".
void AppendNumber(std::string& out, long long value, int width) {
  char buffer[24];
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value < 0 ? -value : value);
  (void)ec;
  if (value < 0) out += '-';
  for (auto digits = static_cast<int>(ptr - buffer); digits < width; ++digits) out += '0';
  out.append(buffer, ptr);
}

// One piece of a date or time format: a run of one token letter, or literal text.
struct TFormatPart {
  char Letter = 0;  // y m d h n s z (lower case); 0 for literal text
  // The length of the run of the letter, which sets the width: "yyyy" gives Count 4.
  int Count = 0;
  std::string Literal;
};

// Splits a format into parts. A stretch in double or single quotes becomes one literal without its
// quotes; an unclosed quote takes the rest of the format. A run of one token letter becomes a
// token part. Other characters gather into a literal. So "dd.mm.yyyy" gives d×2, ".", m×2, ".",
// y×4.
std::vector<TFormatPart> SplitFormat(std::string_view format) {
  std::vector<TFormatPart> parts;
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    // Lower-cases ASCII A-Z only; every other byte stays as it is.
    const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (c == '"' || c == '\'') {
      const std::size_t end = format.find(c, i + 1);
      TFormatPart part;
      part.Literal = std::string(format.substr(i + 1, (end == std::string_view::npos ? format.size() : end) - i - 1));
      parts.push_back(part);
      i = end == std::string_view::npos ? format.size() : end + 1;
      continue;
    }
    if (std::string_view("ymdhnsz").find(lower) != std::string_view::npos) {
      std::size_t j = i;
      // The run goes on through the same letter in either case, so "YYyy" is one part with Count
      // 4, while "mmdd" breaks where the d starts.
      while (j < format.size() && (format[j] == c || format[j] == static_cast<char>(lower - 32) || format[j] == lower))
        ++j;
      parts.push_back({lower, static_cast<int>(j - i), {}});
      i = j;
      continue;
    }
    // Plain characters join the last part when that part is a literal, including a quoted one. A
    // new literal part starts only after a token.
    if (parts.empty() || parts.back().Letter != 0) parts.push_back({});
    parts.back().Literal += c;
    ++i;
  }
  return parts;
}

// Every part starts at 0, so FormatDate prints zeros for any h, n or s tokens. A format that names
// only some parts leaves the rest at 0.
struct TDateTimeParts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// Turns each part into text. Literals are written as they are. A 'y' part with Count 1 or 2 gives
// the last two digits; a longer one gives at least four. Doubled m, d, h, n and s give at least
// two digits, single ones only the digits needed. 'z' pads to three digits when Count is 3 or
// more. For 2024-03-07, "d/m/yy" gives "7/3/24".
std::string Format(const TDateTimeParts& v, std::string_view format) {
  std::string out;
  for (const TFormatPart& part : SplitFormat(format)) {
    // A minimum width only: a single "m" still writes December as "12".
    const int wide = part.Count >= 2 ? 2 : 1;
    switch (part.Letter) {
      case 0: out += part.Literal; break;
      case 'y': part.Count <= 2 ? AppendNumber(out, v.Year % 100, 2) : AppendNumber(out, v.Year, 4); break;
      case 'm': AppendNumber(out, v.Month, wide); break;
      case 'd': AppendNumber(out, v.Day, wide); break;
      case 'h': AppendNumber(out, v.Hour, wide); break;
      case 'n': AppendNumber(out, v.Minute, wide); break;
      case 's': AppendNumber(out, v.Second, wide); break;
      case 'z': AppendNumber(out, v.Millisecond, part.Count >= 3 ? 3 : 1); break;
      default: break;
    }
  }
  return out;
}

// Reads the text by the format into the parts it names; false when the text
// does not follow the format to its end.
bool Parse(std::string_view text, std::string_view format, TDateTimeParts& v) {
  // The read position in text, shared with the digits lambda, which moves it forward.
  std::size_t at = 0;
  // Reads up to most digits greedily and true when at least one was read. The greed means a single
  // "m" still takes two digits: "md" on "125" gives month 12, day 5.
  auto digits = [&](int most, int& value) {
    std::size_t n = 0;
    value = 0;
    while (at + n < text.size() && n < static_cast<std::size_t>(most) && text[at + n] >= '0' && text[at + n] <= '9') {
      value = value * 10 + (text[at + n] - '0');
      ++n;
    }
    at += n;
    return n > 0;
  };
  for (const TFormatPart& part : SplitFormat(format)) {
    if (part.Letter == 0) {
      // A literal must match byte for byte, case included. substr stops at the text's end, so text
      // that runs out just fails the comparison.
      if (text.substr(at, part.Literal.size()) != part.Literal) return false;
      at += part.Literal.size();
      continue;
    }
    int value = 0;
    switch (part.Letter) {
      case 'y':
        if (part.Count <= 2) {
          if (!digits(2, value)) return false;
          // Two-digit years pivot at 50: "49" gives 2049 and "50" gives 1950.
          v.Year = value < 50 ? 2000 + value : 1900 + value;
        } else {
          // A Count of 3 also reads up to four digits, as a full year.
          if (!digits(4, value)) return false;
          v.Year = value;
        }
        break;
      case 'm': if (!digits(2, v.Month)) return false; break;
      case 'd': if (!digits(2, v.Day)) return false; break;
      case 'h': if (!digits(2, v.Hour)) return false; break;
      case 'n': if (!digits(2, v.Minute)) return false; break;
      case 's': if (!digits(2, v.Second)) return false; break;
      case 'z': {
        const std::size_t start = at;
        if (!digits(3, value)) return false;
        // ".5" is half a second: fewer digits are the leading ones.
        for (std::size_t n = at - start; n < 3; ++n) value *= 10;
        // After scaling, "5" is 500, "05" is 50 and "123" stays 123.
        v.Millisecond = value;
        break;
      }
      default: break;
    }
  }
  // Any text left unread fails, so "12:30x" does not read by "hh:nn". The parts' ranges are not
  // checked here; the TryEncode calls do that.
  return at == text.size();
}

// The formats used when a TTextForms format string is empty.
constexpr std::string_view kDefaultDate = "yyyy-mm-dd";
constexpr std::string_view kDefaultTime = "hh:nn:ss";
constexpr std::string_view kDefaultTimeMs = "hh:nn:ss.zzz";

// Trims blanks and drops one leading '+', which from_chars would refuse. from_chars must then read
// the whole rest without error. An out-of-range value ("70000" into int16), "-1" into an unsigned
// type, an empty text or a lone "+" all give false.
template <typename T>
bool ReadInteger(std::string_view text, T& out) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// The text with the decimal separator read as '.'.
std::string WithPoint(std::string_view text, char separator) {
  std::string s(Trim(text));
  // Each separator becomes '.': with ',' the text "1,5" reads as 1.5. A '.' already in the text is
  // also read as the point.
  if (separator != '.') std::replace(s.begin(), s.end(), separator, '.');
  return s;
}

// to_chars with no format gives the shortest text that reads back to the same value: 0.1 gives
// "0.1", and large values may come out in exponent form such as "1e+20". Only the '.' is swapped
// for the separator. A failed conversion writes "0".
template <typename T>
std::string FloatText(T value, char separator) {
  char buffer[64];
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string s = ec == std::errc() ? std::string(buffer, ptr) : std::string("0");
  if (separator != '.') std::replace(s.begin(), s.end(), '.', separator);
  return s;
}

// from_chars in its general format takes fixed or scientific text, and also "inf" and "nan". It
// must read the whole string after the optional '+'; a value out of range gives false.
template <typename T>
bool ReadFloat(std::string_view text, char separator, T& out) {
  std::string s = WithPoint(text, separator);
  if (!s.empty() && s.front() == '+') s.erase(0, 1);
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && ptr == s.data() + s.size();
}

// The exact decimal text of a BCD record; false for a malformed one.
bool BcdExactText(const std::uint8_t* bcd, char separator, std::string& text) {
  const unsigned precision = bcd[0];
  const unsigned places = bcd[1] & 0x3F;
  if (precision > 64 || places > precision) return false;
  std::string digits;
  for (unsigned i = 0; i < precision; ++i) {
    const std::uint8_t b = bcd[2 + i / 2];
    const unsigned digit = i % 2 == 0 ? (b >> 4) : (b & 0x0F);
    if (digit > 9) return false;
    digits += static_cast<char>('0' + digit);
  }
  std::string whole = digits.substr(0, precision - places);
  std::string fraction = digits.substr(precision - places);
  // Leading zeros of the whole part are dropped, keeping at least one: "0012" gives "12" and "000"
  // gives "0".
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.empty()) whole = "0";
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  const bool zero = whole == "0" && fraction.empty();
  text = ((bcd[1] & 0x80) != 0 && !zero ? "-" : "") + whole;
  if (!fraction.empty()) text += separator + fraction;
  return true;
}

}  // namespace

// --- the reader ------------------------------------------------------------------------------

bool TRecordReader::Next(std::vector<TCell>& cells) {
  // cells is cleared first, so it is empty whenever Next returns false.
  cells.clear();
  const std::size_t size = bytes_.size();
  // Empty lines hold no record.
  while (pos_ < size) {
    if (bytes_[pos_] == '\n') {
      ++pos_;
      ++line_;
    } else if (bytes_[pos_] == '\r') {
      // A lone CR is a fault even inside a run of blank lines, reported on the current line.
      if (pos_ + 1 >= size || bytes_[pos_ + 1] != '\n') throw TImportFault{kMissingLineFeed, line_};
      pos_ += 2;
      ++line_;
    } else {
      break;
    }
  }
  // Only blank lines were left: the input is used up, so Next returns false and recordLine_ is
  // kept.
  if (pos_ >= size) return false;
  // line_ moves on when a quoted field holds line ends, so the record's first line is kept here.
  // Faults about the whole record use it; faults about one byte use line_.
  recordLine_ = line_;
  // Copies one character into text. With doubleByte, a lead byte (as IsLeadByte judges it) and a
  // valid trail byte go as a pair, so the trail byte is never checked as a delimiter. A lead byte
  // at the end of the input, or before a byte outside the trail range, goes alone.
  auto character = [&](std::string& text) {
    const auto c = static_cast<unsigned char>(bytes_[pos_]);
    if (doubleByte_ && IsLeadByte(c) && pos_ + 1 < size && IsTrailByte(static_cast<unsigned char>(bytes_[pos_ + 1]))) {
      text.append(bytes_.substr(pos_, 2));
      pos_ += 2;
    } else {
      text += static_cast<char>(c);
      ++pos_;
    }
  };
  for (;;) {
    TCell cell;
    // A field is quoted only when its first byte is '"'. A quote later in a plain field is kept as
    // text: a"b gives the cell a"b.
    if (pos_ < size && bytes_[pos_] == '"') {
      cell.Quoted = true;
      ++pos_;
      for (;;) {
        // The input ended before the closing quote; the fault names the line the record began on.
        if (pos_ >= size) throw TImportFault{kInvalidDataValue, recordLine_};
        const char c = bytes_[pos_];
        if (c == '\0') throw TImportFault{kEmbeddedNull, line_};
        if (c == '"') {
          // A doubled quote inside quotes is one quote: "say ""hi""" gives say "hi".
          if (pos_ + 1 < size && bytes_[pos_ + 1] == '"') {
            cell.Text += '"';
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        // Inside quotes, LF and CR LF are kept in the text, and each LF moves line_ on so that
        // later faults name the right line. A CR with no LF after it is still a fault.
        if (c == '\r' && (pos_ + 1 >= size || bytes_[pos_ + 1] != '\n')) throw TImportFault{kMissingLineFeed, line_};
        if (c == '\n') ++line_;
        character(cell.Text);
      }
    } else {
      // A plain field stops at the delimiter or a line end without consuming it. Blanks are kept,
      // and a field may be empty: "a,,b" gives three cells, the middle one empty.
      while (pos_ < size) {
        const char c = bytes_[pos_];
        if (c == delimiter_ || c == '\n' || c == '\r') break;
        if (c == '\0') throw TImportFault{kEmbeddedNull, line_};
        character(cell.Text);
      }
    }
    // Every field adds a cell, so a line ending in the delimiter gives a last empty cell: "a,"
    // gives two cells.
    cells.push_back(std::move(cell));
    // The last record needs no line end: the end of the input closes it.
    if (pos_ >= size) return true;
    const char c = bytes_[pos_];
    if (c == delimiter_) {
      ++pos_;
      continue;
    }
    if (c == '\n') {
      ++pos_;
      ++line_;
      return true;
    }
    if (c == '\r') {
      if (pos_ + 1 >= size || bytes_[pos_ + 1] != '\n') throw TImportFault{kMissingLineFeed, line_};
      pos_ += 2;
      ++line_;
      return true;
    }
    // A NUL right after a closing quote is reported as an embedded NULL, not as stray text.
    if (c == '\0') throw TImportFault{kEmbeddedNull, line_};
    // Text after a closing quote.
    throw TImportFault{kInvalidDataValue, recordLine_};
  }
}

// --- dates and times ---------------------------------------------------------------------------

std::string FormatDate(std::int32_t dayNumber, std::string_view format) {
  // DecodeDate fills only the date parts. The time parts stay 0, so any time tokens in the format
  // print zeros.
  TDateTimeParts v;
  DecodeDate(dayNumber, v.Year, v.Month, v.Day);
  return Format(v, format.empty() ? kDefaultDate : format);
}

std::string FormatTime(std::int32_t milliseconds, std::string_view format) {
  TDateTimeParts v;
  DecodeTime(milliseconds, v.Hour, v.Minute, v.Second, v.Millisecond);
  // ".zzz" is added only for a nonzero millisecond part: 12:30:00.000 prints "12:30:00" and
  // 12:30:00.250 prints "12:30:00.250".
  if (format.empty()) format = v.Millisecond != 0 ? kDefaultTimeMs : kDefaultTime;
  return Format(v, format);
}

bool ParseDate(std::string_view text, std::string_view format, std::int32_t& dayNumber) {
  TDateTimeParts v;
  if (!Parse(Trim(text), format.empty() ? kDefaultDate : format, v)) return false;
  // Parse checks only the text's shape; TryEncodeDate's result decides whether the parts make a
  // date.
  return TryEncodeDate(v.Year, v.Month, v.Day, dayNumber);
}

bool ParseTime(std::string_view text, std::string_view format, std::int32_t& milliseconds) {
  text = Trim(text);
  TDateTimeParts v;
  if (format.empty()) {
    // hh:nn, hh:nn:ss or hh:nn:ss.z; else the engine's literal forms (AM/PM).
    if (Parse(text, kDefaultTimeMs, v) || Parse(text, kDefaultTime, v) || Parse(text, "hh:nn", v))
      return TryEncodeTime(v.Hour, v.Minute, v.Second, v.Millisecond, milliseconds);
    return TryStrToAnsiTime(text, milliseconds);
  }
  // With a format given there is no fallback: the text must fit that format exactly.
  return Parse(text, format, v) && TryEncodeTime(v.Hour, v.Minute, v.Second, v.Millisecond, milliseconds);
}

std::string FormatTimeStamp(double timeStamp, const TTextForms& forms) {
  // floor keeps the time part from 0 up to one day less a millisecond even for stamps before day
  // 0: a stamp of -1 gives day -1 and the last millisecond of that day.
  const double days = std::floor(timeStamp / static_cast<double>(kMillisecondsPerDay));
  const double ms = timeStamp - days * static_cast<double>(kMillisecondsPerDay);
  return FormatDate(static_cast<std::int32_t>(days), forms.DateFormat) + " " +
         FormatTime(static_cast<std::int32_t>(ms), forms.TimeFormat);
}

bool ParseTimeStamp(std::string_view text, const TTextForms& forms, double& timeStamp) {
  text = Trim(text);
  // The date ends at the first blank the date format does not hold.
  const std::size_t blanksInFormat =
      static_cast<std::size_t>(std::count(forms.DateFormat.begin(), forms.DateFormat.end(), ' '));
  std::size_t split = std::string_view::npos;
  std::size_t from = 0;
  // Skips as many blanks as the date format holds, so the split falls on the next blank. With
  // format "d m yyyy", the text "7 3 2024 12:30" splits after "2024". A text with too few blanks
  // ends with npos and is read as a date alone.
  for (std::size_t i = 0; i <= blanksInFormat; ++i) {
    split = text.find(' ', from);
    if (split == std::string_view::npos) break;
    from = split + 1;
  }
  std::int32_t day = 0, ms = 0;
  if (split == std::string_view::npos) {
    // A date alone is midnight of that day.
    if (!ParseDate(text, forms.DateFormat, day)) return false;
  } else if (!ParseDate(text.substr(0, split), forms.DateFormat, day) ||
             !ParseTime(text.substr(split + 1), forms.TimeFormat, ms)) {
    return false;
  }
  // The same scale FormatTimeStamp divides by: day times the milliseconds in a day, plus the time.
  timeStamp = static_cast<double>(day) * static_cast<double>(kMillisecondsPerDay) + ms;
  return true;
}

// --- values --------------------------------------------------------------------------------------

bool IsTextBlob(const TFieldDefinition& def) noexcept {
  // Only the memo and formatted memo sub-types count; any other BLOB is taken as bytes.
  return def.DataType == dtBlob && (def.SubType == dstMemo || def.SubType == dstFormattedMemo);
}

// Upper-case hex, two digits per byte, high nibble first: bytes 0x0A 0xFF give "0AFF", and no
// bytes give an empty text.
std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

// Takes digits in either case, with blanks around them trimmed. An odd length or any non-hex
// character gives false, and bytes may then hold the pairs read so far. An empty text gives true
// with no bytes.
bool ReadHex(std::string_view text, std::string& bytes) {
  text = Trim(text);
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

std::string ValueText(const TFieldDefinition& def, const std::uint8_t* value, const TTextForms& forms) {
  switch (def.DataType) {
    case dtString: {
      const auto* text = reinterpret_cast<const char*>(value);
      // Stops at the first NUL or after PhysicalSize bytes, so a full field with no terminator is
      // still read within its bounds.
      return std::string(text, strnlen(text, def.PhysicalSize));
    }
    case dtDate: return FormatDate(Load<std::int32_t>(value), forms.DateFormat);
    case dtTime: return FormatTime(Load<std::int32_t>(value), forms.TimeFormat);
    case dtTimeStamp: return FormatTimeStamp(Load<double>(value), forms);
    // Any nonzero word counts as true.
    case dtBoolean: return AnsiBooleanToStr(Load<std::uint16_t>(value) != 0);
    case dtSmallInt: return std::to_string(Load<std::int16_t>(value));
    case dtInteger: return std::to_string(Load<std::int32_t>(value));
    case dtWord: return std::to_string(Load<std::uint16_t>(value));
    case dtCardinal: return std::to_string(Load<std::uint32_t>(value));
    case dtLargeInt: return std::to_string(Load<std::int64_t>(value));
    case dtFloat: return FloatText(Load<double>(value), forms.DecimalSeparator);
    case dtExtended: {
      long double e = 0;
      // Only the 10 bytes of the 80-bit value are copied; the rest of the long double stays 0 from
      // its start value.
      std::memcpy(&e, value, 10);
      return FloatText(e, forms.DecimalSeparator);
    }
    case dtBCD: {
      std::string text;
      // A BCD record that BcdExactText refuses gives an empty text, not an error.
      if (!BcdExactText(value, forms.DecimalSeparator, text)) return {};
      return text;
    }
    default:
      // Every other type is written as hex of all its PhysicalSize bytes, which ReadValue's
      // default branch reads back.
      return HexText(std::string_view(reinterpret_cast<const char*>(value), def.PhysicalSize));
  }
}

bool ReadValue(const TFieldDefinition& def, std::string_view text, const TTextForms& forms, std::uint8_t* value) {
  // Each branch writes only after its text has been read, so on false the value is left all zeros.
  std::memset(value, 0, def.PhysicalSize);
  switch (def.DataType) {
    case dtString:
      // The text is checked against def.Size without trimming, so blanks count. Bytes after the
      // text stay zero from the memset.
      if (text.size() > def.Size || text.find('\0') != std::string_view::npos) return false;
      std::memcpy(value, text.data(), text.size());
      return true;
    case dtDate: {
      std::int32_t day = 0;
      if (!ParseDate(text, forms.DateFormat, day)) return false;
      Store(value, day);
      return true;
    }
    case dtTime: {
      std::int32_t ms = 0;
      if (!ParseTime(text, forms.TimeFormat, ms)) return false;
      Store(value, ms);
      return true;
    }
    case dtTimeStamp: {
      double stamp = 0;
      if (!ParseTimeStamp(text, forms, stamp)) return false;
      Store(value, stamp);
      return true;
    }
    case dtBoolean: {
      const std::string_view t = Trim(text);
      // Takes TRUE or FALSE through AnsiSameText, or 1 or 0. FALSE keeps the word zeroed from the
      // memset.
      if (AnsiSameText(t, "TRUE") || t == "1") {
        Store<std::uint16_t>(value, 1);
      } else if (!AnsiSameText(t, "FALSE") && t != "0") {
        return false;
      }
      return true;
    }
    case dtSmallInt: {
      std::int16_t v = 0;
      if (!ReadInteger(text, v)) return false;
      Store(value, v);
      return true;
    }
    case dtInteger: {
      std::int32_t v = 0;
      if (!ReadInteger(text, v)) return false;
      Store(value, v);
      return true;
    }
    case dtWord: {
      std::uint16_t v = 0;
      if (!ReadInteger(text, v)) return false;
      Store(value, v);
      return true;
    }
    case dtCardinal: {
      std::uint32_t v = 0;
      if (!ReadInteger(text, v)) return false;
      Store(value, v);
      return true;
    }
    case dtLargeInt: {
      std::int64_t v = 0;
      if (!ReadInteger(text, v)) return false;
      Store(value, v);
      return true;
    }
    case dtFloat: {
      double v = 0;
      if (!ReadFloat(text, forms.DecimalSeparator, v)) return false;
      Store(value, v);
      return true;
    }
    case dtExtended: {
      long double v = 0;
      if (!ReadFloat(text, forms.DecimalSeparator, v)) return false;
      std::memcpy(value, &v, 10);
      return true;
    }
    case dtBCD: {
      std::int64_t fixed = 0;
      if (!TextToFixed(WithPoint(text, forms.DecimalSeparator), fixed)) return false;
      // Decimals beyond the field's would be rounded away: not this value.
      std::int64_t rounded = 0;
      const int places = std::min<int>(def.Decimals, kBcdMaxDecimals);
      // The value must survive rounding to the field's decimals unchanged: with 2 decimals "1.25"
      // is taken and "1.255" is refused.
      if (!RoundFixed(fixed, places, rounded) || rounded != fixed) return false;
      FixedToBcd(fixed, def.Decimals, value);
      return true;
    }
    default: {
      std::string bytes;
      // Hex longer than the field fails. Shorter hex fills the field from its start and leaves the
      // rest zero.
      if (!ReadHex(text, bytes) || bytes.size() > def.PhysicalSize) return false;
      std::memcpy(value, bytes.data(), bytes.size());
      return true;
    }
  }
}

}  // namespace tarn::delimited

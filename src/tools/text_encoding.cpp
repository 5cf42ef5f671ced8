// Character encodings at the shell's edges, over ICU converters.
#include "tools/text_encoding.h"

#include <langinfo.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>

#include <vector>

#include "expressions/text_code_page.h"
#include "platform/code_page.h"
#include "platform/locale_services.h"

namespace tarn::tools {

namespace {

// Owns a converter and closes it through ucnv_close when the TConverterPtr that holds it is
// destroyed.
struct TConverterCloser {
  void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};
using TConverterPtr = std::unique_ptr<UConverter, TConverterCloser>;

// Opens a converter and sets how it meets bad input: strict ones stop with a failure status,
// lenient ones write C-style escapes in its place. Each ICU setter does nothing once error holds a
// failure, so the single check after the fallback setting covers all of them.
TConverterPtr OpenConverter(const std::string& name, bool strict) {
  UErrorCode error = U_ZERO_ERROR;
  TConverterPtr converter(ucnv_open(name.c_str(), &error));
  if (U_FAILURE(error) || !converter) throw std::invalid_argument("Unknown encoding '" + name + "'");
  // The open may leave a warning in error; it is reset so that the check below reports only the
  // setters' failures.
  error = U_ZERO_ERROR;
  if (strict) {
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
  } else {
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_ESCAPE, UCNV_ESCAPE_C, nullptr, nullptr, &error);
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_C, nullptr, nullptr, &error);
  }
  // A character the target lacks is not replaced by a look-alike.
  ucnv_setFallback(converter.get(), false);
  if (U_FAILURE(error)) throw std::invalid_argument("Encoding '" + name + "' cannot be used");
  return converter;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Upper-case hex of the bytes, separated by spaces: the bytes 0xC3 0x28 give "C3 28", and a length
// of zero gives "".
std::string HexBytes(const char* bytes, std::int8_t length) {
  std::string text;
  for (std::int8_t i = 0; i < length; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (i > 0) text += ' ';
    text += kHexDigits[b >> 4];
    text += kHexDigits[b & 0x0F];
  }
  return text;
}

// U+XXXX (four hexadecimal digits at least).
std::string CodePointText(UChar32 c) {
  std::string digits;
  // Digits are prepended from the lowest nibble until the value is used up and at least four are
  // there: 0x41 gives "0041", 0x1F600 gives "1F600".
  for (auto value = static_cast<std::uint32_t>(c); value != 0 || digits.size() < 4; value >>= 4)
    digits.insert(digits.begin(), kHexDigits[value & 0x0F]);
  return "U+" + digits;
}

}  // namespace

struct TTextEncoding::TConverters {
  TConverterPtr Strict;
  TConverterPtr Lenient;
};

// Both converters are opened for every encoding, so Decode and Encode can pick either mode on each
// call. The strict one also answers the canonical name and the checks below.
TTextEncoding::TTextEncoding(const std::string& name) : name_(name), converters_(std::make_unique<TConverters>()) {
  converters_->Strict = OpenConverter(name, true);
  converters_->Lenient = OpenConverter(name, false);
  UErrorCode error = U_ZERO_ERROR;
  const char* canonical = ucnv_getName(converters_->Strict.get(), &error);
  // ICU's name when it gives one, else the name as given, so SameAs always has something to
  // compare.
  canonical_ = U_SUCCESS(error) && canonical != nullptr ? canonical : name;
  // Lines, quotes and ';' are found by their ASCII bytes.
  if (ucnv_getMinCharSize(converters_->Strict.get()) != 1 || Encode(u"';\n", true) != "';\n")
    throw std::invalid_argument("Encoding '" + name + "' is not a superset of ASCII, which the shell needs");
  // Single-byte encodings and UTF-8 count as ASCII-safe; any other multi-byte encoding does not.
  asciiSafe_ = ucnv_getMaxCharSize(converters_->Strict.get()) == 1 || ucnv_getType(converters_->Strict.get()) == UCNV_UTF8;
}

TTextEncoding::~TTextEncoding() = default;
TTextEncoding::TTextEncoding(TTextEncoding&&) noexcept = default;
TTextEncoding& TTextEncoding::operator=(TTextEncoding&&) noexcept = default;

std::u16string TTextEncoding::Decode(std::string_view bytes, bool strict) const {
  UConverter* converter = strict ? converters_->Strict.get() : converters_->Lenient.get();
  // The converters are shared by every call, so state left by an earlier call, failed or not, is
  // cleared first.
  ucnv_resetToUnicode(converter);
  // Escapes take up to four UTF-16 units per byte.
  std::u16string text(bytes.size() * 4 + 4, u'\0');
  UErrorCode error = U_ZERO_ERROR;
  const std::int32_t length = ucnv_toUChars(converter, text.data(), static_cast<std::int32_t>(text.size()),
                                            bytes.data(), static_cast<std::int32_t>(bytes.size()), &error);
  // Only a strict converter fails here. The offending bytes are fetched for the message; if that
  // lookup fails, the message lists none.
  if (U_FAILURE(error)) {
    char invalid[32];
    std::int8_t invalidLength = sizeof invalid;
    UErrorCode ignored = U_ZERO_ERROR;
    ucnv_getInvalidChars(converter, invalid, &invalidLength, &ignored);
    if (U_FAILURE(ignored)) invalidLength = 0;
    throw TEncodingError("The bytes " + HexBytes(invalid, invalidLength) + " are not valid " + name_ + " text");
  }
  // The buffer was sized for the worst case; it is cut to the units ICU wrote.
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string TTextEncoding::Encode(std::u16string_view text, bool strict) const {
  UConverter* converter = strict ? converters_->Strict.get() : converters_->Lenient.get();
  ucnv_resetFromUnicode(converter);
  // Escapes take up to twelve bytes per UTF-16 unit (\uXXXX twice for a pair).
  std::string bytes(text.size() * 12 + 8, '\0');
  UErrorCode error = U_ZERO_ERROR;
  const std::int32_t length = ucnv_fromUChars(converter, bytes.data(), static_cast<std::int32_t>(bytes.size()),
                                              text.data(), static_cast<std::int32_t>(text.size()), &error);
  if (U_FAILURE(error)) {
    UChar invalid[4];
    std::int8_t invalidLength = 4;
    UErrorCode ignored = U_ZERO_ERROR;
    ucnv_getInvalidUChars(converter, invalid, &invalidLength, &ignored);
    // U16_NEXT joins a surrogate pair into one code point, so the message names the whole
    // character rather than one half of it. When nothing is recovered, U+FFFD is named.
    UChar32 c = 0xFFFD;
    if (U_SUCCESS(ignored) && invalidLength > 0) {
      std::int32_t at = 0;
      U16_NEXT(invalid, at, invalidLength, c);
    }
    throw TEncodingError("The character " + CodePointText(c) + " cannot be written in " + name_);
  }
  bytes.resize(static_cast<std::size_t>(length));
  return bytes;
}

std::string Recode(std::string_view bytes, const TTextEncoding& from, const TTextEncoding& to, bool strict) {
  // With the same canonical name, the bytes are returned unchanged, even in strict mode.
  if (from.SameAs(to)) return std::string(bytes);
  bool ascii = true;
  for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Bytes that are all below 0x80 are returned as they are, without a conversion round trip.
  if (ascii) return std::string(bytes);
  return to.Encode(from.Decode(bytes, strict), strict);
}

std::size_t DisplayWidth(std::u16string_view text) {
  std::size_t width = 0;
  std::int32_t at = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (at < length) {
    UChar32 c;
    U16_NEXT(text.data(), at, length, c);
    const auto category = static_cast<UCharCategory>(u_charType(c));
    // Combining and enclosing marks and format characters add no width: "e" followed by U+0301
    // counts 1. Wide and full-width characters count 2, so a CJK ideograph followed by "ab" gives
    // 4.
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) continue;
    const auto eastAsian = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
    width += eastAsian == U_EA_WIDE || eastAsian == U_EA_FULLWIDTH ? 2 : 1;
  }
  return width;
}

std::string LocaleEncodingName() {
  const char* name = nl_langinfo(CODESET);
  // When the locale names no codeset, the 7-bit ASCII name is answered. IsPlainAsciiName accepts
  // it, so bytes pass through.
  return name != nullptr && *name != '\0' ? name : "ANSI_X3.4-1968";
}

bool IsPlainAsciiName(std::string_view name) {
  return name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII" || name == "646";
}

std::string TableEncodingName(std::uint16_t languageID) {
  const unsigned codePage = languageID == 0 ? kSystemCodePage : OSAnsiCodePage(languageID);
  // A code page of 0, or a double-byte language, yields "GBK"; otherwise the number is prefixed,
  // so 1252 gives "windows-1252".
  if (codePage == 0 || TTextCodePage(languageID, 0).DoubleByte()) return "GBK";
  return "windows-" + std::to_string(codePage);
}

}  // namespace tarn::tools

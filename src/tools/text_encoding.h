// TTextEncoding: a character encoding the shell meets at its edges (the
// terminal's, a script's or a file's, and the code page of a table's text),
// converted through ICU. Strict conversions stop at the first byte sequence
// that is not valid in the source encoding or character the target cannot
// hold and raise TEncodingError saying which; lenient ones, for what is only
// shown, write such bytes as \xHH and such characters as \uHHHH, so a
// person sees that something is there instead of a silent '?'. Also the
// display width of text (East Asian wide characters take two columns) and
// the names of the locale's and a table language's encodings.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct UConverter;

namespace tarn::tools {

class TEncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TTextEncoding {
 public:
  // Opens the encoding by any name ICU knows ("UTF-8", "GBK", "cp1252",
  // "ISO-8859-1"...). An unknown name, or an encoding that is not a superset
  // of ASCII (UTF-16, UTF-32: the shell reads lines and ASCII syntax), raises
  // std::invalid_argument.
  explicit TTextEncoding(const std::string& name);
  ~TTextEncoding();
  TTextEncoding(TTextEncoding&&) noexcept;
  TTextEncoding& operator=(TTextEncoding&&) noexcept;

  // The name as given.
  const std::string& Name() const noexcept { return name_; }
  // ICU's canonical name: two encodings with the same one convert alike.
  const std::string& CanonicalName() const noexcept { return canonical_; }
  bool SameAs(const TTextEncoding& other) const noexcept { return canonical_ == other.canonical_; }

  // Every byte below 0x80 is the ASCII character (UTF-8 and the single-byte
  // encodings; not GBK, whose trail bytes may be ASCII letters).
  bool AsciiSafe() const noexcept { return asciiSafe_; }

  std::u16string Decode(std::string_view bytes, bool strict) const;
  std::string Encode(std::u16string_view text, bool strict) const;

 private:
  std::string name_;
  std::string canonical_;
  bool asciiSafe_ = false;
  struct TConverters;
  std::unique_ptr<TConverters> converters_;
};

// Text from one encoding into another; nothing to do when they are the same.
std::string Recode(std::string_view bytes, const TTextEncoding& from, const TTextEncoding& to, bool strict);

// The columns a terminal gives the text: two for East Asian wide and
// full-width characters, none for combining marks and format characters, one
// for every other character.
std::size_t DisplayWidth(std::u16string_view text);

// The encoding of the process's character locale (nl_langinfo(CODESET) of
// LC_CTYPE as the program set it): "UTF-8", "GB18030", "ANSI_X3.4-1968"...
std::string LocaleEncodingName();
// The C and POSIX locales' 7-bit ASCII: no encoding chosen, so the shell
// passes bytes through as they are stored.
bool IsPlainAsciiName(std::string_view name);

// The code page of the text of tables of the language: "GBK" (code page
// 936) for language 0 and the double-byte languages, the language's ANSI code
// page ("windows-1252"...) otherwise.
std::string TableEncodingName(std::uint16_t languageID);

}  // namespace tarn::tools

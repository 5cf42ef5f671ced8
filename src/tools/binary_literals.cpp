// Binary literals X'...' of the shell's statements turned into BLOB
// parameters, with a scanner that follows the tokenizer's quoting rules.
#include "tools/binary_literals.h"

#include <stdexcept>

#include "platform/code_page.h"
#include "storage/formats/data_types.h"

namespace tarn::tools {

namespace {

constexpr std::size_t kMaxBytesLength = 250;

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Letters, digits and '_' continue a name: the X of "MAX'..." is no literal.
bool IsNameCharacter(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// The closing quote of the string that starts at text[open] (a doubled quote
// stands inside); npos when the text ends first.
std::size_t StringEnd(std::string_view text, std::size_t open, char quote, bool doubleByte) noexcept {
  std::size_t pos = open + 1;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (doubleByte && IsLeadByte(c) && pos + 1 < text.size() &&
        IsTrailByte(static_cast<unsigned char>(text[pos + 1]))) {
      pos += 2;
      continue;
    }
    if (text[pos] == quote) {
      if (pos + 1 < text.size() && text[pos + 1] == quote) {
        pos += 2;
        continue;
      }
      return pos;
    }
    ++pos;
  }
  return std::string_view::npos;
}

std::string DecodeLiteral(std::string_view digits) {
  const std::string shown = "X'" + std::string(digits.substr(0, 40)) + (digits.size() > 40 ? "...'" : "'");
  if (digits.size() % 2 != 0)
    throw std::invalid_argument("Binary literal " + shown + " must hold an even number of hexadecimal digits");
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = HexDigit(digits[i]);
    const int low = HexDigit(digits[i + 1]);
    if (high < 0 || low < 0)
      throw std::invalid_argument("Binary literal " + shown + " may hold only hexadecimal digits");
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// Up to the longest BYTES column a literal is a BYTES value, which compares
// with BYTES columns and converts into BLOBs; a longer one is a binary BLOB.
TQueryParameter BinaryValue(const std::string& bytes) {
  if (!bytes.empty() && bytes.size() <= kMaxBytesLength) return TQueryParameter::Binary(dtBytes, bytes);
  return TQueryParameter::Blob(bytes, dstBinary);
}

}  // namespace

TBoundStatement BindBinaryLiterals(std::string_view statement, bool doubleByte) {
  TBoundStatement bound;
  std::size_t placeholders = 0;
  std::size_t copied = 0;  // statement bytes before this are in bound.Text
  std::size_t pos = 0;
  auto skipTo = [&](std::size_t end) { pos = end == std::string_view::npos ? statement.size() : end + 1; };
  while (pos < statement.size()) {
    const auto c = static_cast<unsigned char>(statement[pos]);
    if (doubleByte && IsLeadByte(c) && pos + 1 < statement.size() &&
        IsTrailByte(static_cast<unsigned char>(statement[pos + 1]))) {
      pos += 2;
      continue;
    }
    if (c == '\'' || c == '"') {
      skipTo(StringEnd(statement, pos, static_cast<char>(c), doubleByte));
    } else if (c == '[') {
      skipTo(statement.find(']', pos + 1));
    } else if (c == '/' && pos + 1 < statement.size() && statement[pos + 1] == '*') {
      const std::size_t end = statement.find("*/", pos + 2);
      pos = end == std::string_view::npos ? statement.size() : end + 2;
    } else if (c == '?') {
      ++placeholders;
      ++pos;
    } else if ((c == 'X' || c == 'x') && pos + 1 < statement.size() && statement[pos + 1] == '\'' &&
               (pos == 0 || !IsNameCharacter(static_cast<unsigned char>(statement[pos - 1])))) {
      const std::size_t end = statement.find('\'', pos + 2);
      if (end == std::string_view::npos) throw std::invalid_argument("Binary literal X' is not closed");
      const std::string bytes = DecodeLiteral(statement.substr(pos + 2, end - pos - 2));
      bound.Text.append(statement.substr(copied, pos - copied));
      bound.Text += '?';
      bound.Values.push_back(BinaryValue(bytes));
      pos = copied = end + 1;
    } else {
      ++pos;
    }
  }
  if (bound.Values.empty()) {
    bound.Text = std::string(statement);
    return bound;
  }
  if (placeholders > 0)
    throw std::invalid_argument("A statement with binary literals (X'...') cannot also hold ? placeholders");
  bound.Text.append(statement.substr(copied));
  return bound;
}

std::string BinaryLiteral(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "X'";
  text.reserve(bytes.size() * 2 + 3);
  for (const char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    text += kDigits[u >> 4];
    text += kDigits[u & 0x0F];
  }
  return text + "'";
}

}  // namespace tarn::tools

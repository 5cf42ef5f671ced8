// Binary literals of the shell's SQL: X'0041FF' (any letter case, an even
// number of hexadecimal digits) stands for those bytes. The SQL dialect has
// no literal for bytes that may hold zeros, so the shell puts a '?'
// placeholder in the literal's place and hands the bytes to the statement as
// a parameter: a BYTES value up to 250 bytes (so it compares with BYTES
// columns), a binary BLOB when longer or empty; the engine converts it to the
// column's type (BLOB, memo or BYTES) as it converts any placeholder value.
// This is how .dump writes BLOB and BYTES values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sql/query_parameter.h"

namespace tarn::tools {

struct TBoundStatement {
  std::string Text;                     // the statement with each literal as '?'
  std::vector<TQueryParameter> Values;  // the literals' bytes, in order
};

// Finds the binary literals outside strings, quoted and bracketed names and
// comments (double-byte characters stepped over whole unless the text is in
// an encoding whose bytes below 0x80 are always ASCII, such as UTF-8). A literal with an
// odd number of digits or a character that is not a hexadecimal digit, and a
// statement that holds both binary literals and '?' placeholders of its own
// (whose values the shell does not have), raise std::invalid_argument with
// the reason. A statement without binary literals comes back unchanged.
TBoundStatement BindBinaryLiterals(std::string_view statement, bool doubleByte = true);

// The literal of the bytes: X'...' with upper-case digits.
std::string BinaryLiteral(std::string_view bytes);

}  // namespace tarn::tools

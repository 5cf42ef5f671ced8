// The one way SQL statements raise their errors: TARN_SQLPARSE with the
// message as the error's text, and the "instead found" form that appends the
// current token.
#pragma once

#include <string>
#include <string_view>

#include "core/errors.h"
#include "expressions/expression_parser.h"

namespace tarn {

// Statement-level messages carry no description suffix.
[[noreturn]] inline void RaiseSqlError(std::string_view message) { RaiseError(TARN_SQLPARSE, {.Text = message}); }

// message + the current token + "'".
[[noreturn]] inline void RaiseFoundError(const TExpressionParser& parser, std::string_view message) {
  std::string text(message);
  text += parser.TokenAsString();
  text += '\'';
  RaiseSqlError(text);
}

}  // namespace tarn

// Evaluation of verified expression trees for one record: comparisons with
// the engine's NULL rules, integer, float, BCD, date and time arithmetic,
// string concatenation, LIKE, IN (lists and sub-selects), BETWEEN, the
// prefix and case-insensitive string comparisons of prepared filters and
// every function. Intermediate values live in scratch nodes kept per thread;
// only the result is a node of the shared pool.
#pragma once

#include <cstdint>
#include <string_view>

#include "expressions/column_binder.h"
#include "expressions/exp_token.h"

namespace tarn {

// The value of the tree as a fresh constant node (owned by the caller). The
// binder reads the tree's columns from record and answers TEXTSEARCH and
// TEXTOCCURS; null for a tree without columns (a column then raises an
// internal error).
TExpTokenPtr EvaluateExpressionToken(const TExpToken& node, const std::uint8_t* record, TColumnBinder* binder,
                                     std::uint16_t sortID, std::uint16_t languageID);
// The value of the tree into out (a node the caller keeps for many
// evaluations, so that nothing is taken from the shared pool per row).
void EvaluateExpressionInto(const TExpToken& node, const std::uint8_t* record, TColumnBinder* binder,
                            std::uint16_t sortID, std::uint16_t languageID, TExpToken& out);

// Whether the tree holds for the record: its value is not NULL and not 0 (a
// condition's boolean). Evaluates into a node of this thread, so a filter or
// a per-row condition takes nothing from the shared pool per row.
bool EvaluateCondition(const TExpToken& node, const std::uint8_t* record, TColumnBinder* binder,
                       std::uint16_t sortID, std::uint16_t languageID);

// The operators on evaluated operands; result is a copy of the operator's
// node (its DataType, SubType and Decimals are the verified result type) and
// receives the value.
void EvaluateUnary(TExpOperator op, const TExpToken& operand, TExpToken& result);
void EvaluateBinary(TExpOperator op, const TExpToken& left, const TExpToken& right, std::uint16_t sortID,
                    std::uint16_t languageID, TExpToken& result);
// eoEQ / eoNE of two strings over their first partialLength bytes (all when
// 0), optionally without regard to case.
void EvaluateCompare(TExpOperator op, std::int32_t partialLength, bool caseInsensitive, std::uint16_t sortID,
                     std::uint16_t languageID, TExpToken& result, const TExpToken& right, const TExpToken& left);

// The comparison operators eoEQ to eoLE on two values, with the NULL rules.
bool EvaluateComparison(TExpOperator op, const TExpToken& left, const TExpToken& right, std::uint16_t sortID,
                        std::uint16_t languageID);

// LIKE matching: '%' any run, '_' one character; language 0 compares bytes.
bool MatchLikePattern(std::string_view value, std::string_view pattern, std::uint16_t sortID,
                      std::uint16_t languageID);

// ISO-like week number of a day number by the engine's rule (week 1 starts
// on the first Monday, moved back a week when it falls after 4 January).
std::int32_t WeekOfYear(std::int32_t dayNumber) noexcept;

}  // namespace tarn

// Verification of parsed expression trees: column resolution through a
// caller's column binder, operator and function type checks, result typing,
// string-to-date conversion of constants and the boolean transformation;
// plus the tree predicates the filter and SQL layers use.
#pragma once

#include <string_view>

#include "core/errors.h"
#include "expressions/column_binder.h"
#include "expressions/exp_token.h"

namespace tarn {

// Verifies and types the tree in place; the binder resolves its columns
// (null where no column is allowed: every column is then an invalid one).
void VerifyExpressionToken(TarnErrorCode errorCode, std::string_view databaseName, std::string_view tableName,
                           bool transformBooleans, TColumnBinder* binder, TExpToken* parent, TExpToken& node,
                           std::string_view description);

void VerifyDataTypeToken(TarnErrorCode errorCode, std::string_view databaseName, std::string_view tableName,
                         TExpToken& node, std::string_view description);

// Rewrites a boolean node in place into (node = TRUE).
void TransformBooleanExpression(TExpToken& node);

bool ContainsOrs(const TExpToken* node);
bool ContainsNots(const TExpToken* node);
bool ContainsFields(const TExpToken* node);
bool ContainsAggregates(const TExpToken* node);
TExpOperator GetOperatorForAggregate(std::string_view name);

}  // namespace tarn

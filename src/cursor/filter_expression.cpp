// Filter text to prepared trees (see filter_expression.h).
#include "cursor/filter_expression.h"

#include <utility>
#include <vector>

#include "core/errors.h"
#include "expressions/expression_parser.h"
#include "expressions/expression_verifier.h"
#include "expressions/filter_preparation.h"
#include "storage/formats/data_types.h"

namespace tarn {

namespace {

constexpr std::string_view kFilterDescription = "filter expression";

// Raises TARN_INVALIDFILTER with the source's database and table names and the given text as the
// message. It never returns, so each check can end in it.
[[noreturn]] void RaiseInvalidFilter(TFilterSource& source, std::string_view text) {
  RaiseError(TARN_INVALIDFILTER,
             {.Database = source.FilterDatabaseName(), .Table = source.FilterTableName(), .Text = text});
}

// Gives the operator that keeps a comparison's meaning when its operands change sides, so a > b
// becomes b < a. Every other operator, equality among them, comes back unchanged.
TExpOperator Mirrored(TExpOperator op) {
  switch (op) {
    case eoGT: return eoLT;
    case eoLT: return eoGT;
    case eoGE: return eoLE;
    case eoLE: return eoGE;
    default: return op;
  }
}

}  // namespace

// Configures the parser to report its own errors with the filter's code, names and description,
// then parses the whole text with extended predicates allowed.
TExpTokenPtr ParseFilter(TFilterSource& source, std::string_view text) {
  TExpressionParser parser;
  parser.ErrorCode = TARN_INVALIDFILTER;
  parser.DatabaseName = source.FilterDatabaseName();
  parser.TableName = source.FilterTableName();
  parser.ExpressionDescription = std::string(kFilterDescription);
  parser.SetExpression(text);
  // Reading the first token before the full parse lets an empty text fail with the "empty"
  // message. The null check after the parse covers a parse that yields no tree.
  if (parser.NextToken() == tkEndOfText) RaiseInvalidFilter(source, "filter expression is empty");
  TExpTokenPtr root = parser.ParseCompleteExpression(pmAllowExtPredicates);
  if (!root) RaiseInvalidFilter(source, "filter expression is empty");
  return root;
}

void VerifyFilter(TFilterSource& source, TExpToken& root) {
  VerifyExpressionToken(TARN_INVALIDFILTER, source.FilterDatabaseName(), source.FilterTableName(), true,
                        &source.ColumnBinder(), nullptr, root, kFilterDescription);
  // Verification binds columns through the source's binder before the root's DataType is read. A
  // filter must be boolean, so a comparison passes while a bare field reference fails here.
  if (root.DataType != dtBoolean) RaiseInvalidFilter(source, "filter expression must be a boolean expression");
}

// Walks the tree with an explicit stack, descending only through unary nodes and AND/OR, so nodes
// beneath a comparison are never visited. A comparison that has fields only on its right is turned
// around so the field side comes first: 5 < Qty becomes Qty > 5.
void NormalizeFilter(TExpToken& root) {
  std::vector<TExpToken*> pending{&root};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->NodeClass == enUNARY) {
      pending.push_back(node->Left.get());
      continue;
    }
    if (node->NodeClass != enBINARY && node->NodeClass != enCOMPARE) continue;
    if (node->Operator == eoAND || node->Operator == eoOR) {
      pending.push_back(node->Left.get());
      pending.push_back(node->Right.get());
      continue;
    }
    // Only operators ordered from eoEQ to eoLE in the enum, with both operands present, count as
    // comparisons. The range test relies on that ordering.
    if (node->Operator < eoEQ || node->Operator > eoLE || !node->Left || !node->Right) continue;
    if (!ContainsFields(node->Left.get()) && ContainsFields(node->Right.get())) {
      std::swap(node->Left, node->Right);
      node->Operator = Mirrored(node->Operator);
    }
  }
}

// The order matters: verification sets the types that the swap and the build rely on. The
// comparison settings come from options, while sort and language come from the source.
TExpTokenPtr PrepareFilterExpression(TFilterSource& source, std::string_view text,
                                     const TFilterTextOptions& options) {
  TExpTokenPtr parsed = ParseFilter(source, text);
  VerifyFilter(source, *parsed);
  NormalizeFilter(*parsed);
  TFilterCompare compare;
  compare.CaseInsensitive = options.CaseInsensitive;
  compare.NoPartialCompare = options.NoPartialCompare;
  compare.SortID = source.FilterSortID();
  compare.LanguageID = source.FilterLanguageID();
  return BuildNextFilterExpression(*parsed, &source.ColumnBinder(), compare);
}

}  // namespace tarn

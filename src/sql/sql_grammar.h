// The small pieces every SQL statement grammar shares: testing token kinds
// and words, the description scope of an item, linking a parsed tree's Parent
// pointers and joining conditions with AND.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "expressions/exp_token.h"
#include "expressions/exp_token_stack.h"
#include "expressions/expression_parser.h"
#include "sql/sql_errors.h"
#include "storage/formats/data_types.h"

namespace tarn::sql_grammar {

// Longest text of the short-string fields (names, aliases, item texts).
inline constexpr std::size_t kMaxShortString = 255;

inline bool IsAnySymbol(const TExpressionParser& parser, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (parser.CheckTokenSymbol(word)) return true;
  }
  return false;
}

// An identifier, a bracketed name or a quoted string.
inline bool IsNameToken(const TExpressionParser& parser) {
  return parser.CheckToken(tkIdentifier) || parser.CheckToken(tkBracketedName) || parser.CheckToken(tkQuotedString);
}

// A table name: an identifier or a quoted string (not a bracketed name).
inline bool IsTableNameToken(const TExpressionParser& parser) {
  return parser.CheckToken(tkIdentifier) || parser.CheckToken(tkQuotedString);
}

// A token that cannot begin an expression item: the item is empty.
inline bool AtEmptyExpression(const TExpressionParser& parser) {
  return parser.CheckToken(tkEndOfText) || parser.CheckToken(',') || parser.CheckToken(';') || parser.CheckToken(')');
}

// Sets the parser's description for one item or clause and puts the one
// before back afterwards, also when it raises (a sub-select inside WHERE
// returns to the WHERE description).
class TDescriptionScope {
 public:
  TDescriptionScope(TExpressionParser& parser, std::string_view description)
      : parser_(parser), saved_(parser.ExpressionDescription) {
    parser_.ExpressionDescription = description;
  }
  ~TDescriptionScope() { parser_.ExpressionDescription = saved_; }
  TDescriptionScope(const TDescriptionScope&) = delete;
  TDescriptionScope& operator=(const TDescriptionScope&) = delete;

 private:
  TExpressionParser& parser_;
  std::string saved_;
};

// Sets the Parent links of a freshly parsed tree (the grammar leaves them
// unset), without recursion.
inline void LinkParents(TExpToken* root) {
  std::vector<TExpToken*> pending;
  if (root != nullptr) pending.push_back(root);
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    auto link = [&](const TExpTokenPtr& child) {
      if (!child) return;
      child->Parent = node;
      pending.push_back(child.get());
    };
    link(node->Left);
    link(node->Right);
    link(node->ThirdOperand);
    for (const auto& argument : node->Arguments) link(argument);
  }
}

// Joins part to tree with AND, tree on the left (the order read).
inline void AndInto(TExpTokenPtr& tree, TExpTokenPtr part) {
  if (!part) return;
  if (!tree) {
    part->Parent = nullptr;
    tree = std::move(part);
    return;
  }
  TExpTokenPtr node = GetNewExpTokenInstance();
  node->NodeClass = enBINARY;
  node->Operator = eoAND;
  node->Text = "AND";
  node->DataType = dtBoolean;
  node->DataSize = 2;
  tree->Parent = node.get();
  part->Parent = node.get();
  node->Left = std::move(tree);
  node->Right = std::move(part);
  tree = std::move(node);
}

}  // namespace tarn::sql_grammar

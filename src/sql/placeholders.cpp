// The copy of an expression tree that carries its placeholders over.
#include "sql/placeholders.h"

#include "expressions/exp_tree.h"

namespace tarn {

TExpTokenPtr CopyWithPlaceholders(const TExpToken* from, const TPlaceholderNodes& fromNodes,
                                  TPlaceholderNodes& toNodes) {
  TExpTokenPtr copy = CopyExpressionTokens(from);
  if (!copy || fromNodes.Nodes.empty()) return copy;
  // The copy has the shape of the original: both are walked side by side.
  std::vector<std::pair<const TExpToken*, TExpToken*>> pending{{from, copy.get()}};
  while (!pending.empty()) {
    const auto [original, twin] = pending.back();
    pending.pop_back();
    std::size_t number = 0;
    if (original->IsParameter && fromNodes.NumberOf(*original, number)) toNodes.Nodes.emplace_back(twin, number);
    if (original->Left) pending.emplace_back(original->Left.get(), twin->Left.get());
    if (original->Right) pending.emplace_back(original->Right.get(), twin->Right.get());
    if (original->ThirdOperand) pending.emplace_back(original->ThirdOperand.get(), twin->ThirdOperand.get());
    for (std::size_t i = 0; i < original->Arguments.size(); ++i) {
      if (original->Arguments[i]) pending.emplace_back(original->Arguments[i].get(), twin->Arguments[i].get());
    }
  }
  return copy;
}

}  // namespace tarn

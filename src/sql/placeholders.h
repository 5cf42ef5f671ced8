// TPlaceholderNodes: where the '?' placeholders of a statement sit in a set
// of expression trees (each node with its 0-based placeholder number), and
// the copy of a tree that carries them over to the copy's nodes. The parse
// results, a plan and an executor each have their own trees: the values of an
// execution go to the executor's nodes only.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "expressions/exp_token.h"

namespace tarn {

struct TPlaceholderNodes {
  std::vector<std::pair<TExpToken*, std::size_t>> Nodes;

  // The placeholder number of node; false when node is none of them.
  bool NumberOf(const TExpToken& node, std::size_t& number) const {
    for (const auto& [at, n] : Nodes) {
      if (at == &node) {
        number = n;
        return true;
      }
    }
    return false;
  }
};

// A copy of the tree from (whose placeholders fromNodes lists); the copy's
// placeholder nodes are added to toNodes.
TExpTokenPtr CopyWithPlaceholders(const TExpToken* from, const TPlaceholderNodes& fromNodes,
                                  TPlaceholderNodes& toNodes);

}  // namespace tarn

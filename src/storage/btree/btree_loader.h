// TBTreeLoader: builds one index slot's B+-tree bottom-up from entries given
// in key order, as an index rebuild does: the leaves are filled one after the
// other (full, or up to the packed size of a compressed leaf), linked left to
// right, and the branch levels are made from the first keys and key counts of
// the level below, until one page is left to be the root. No page is read or
// searched on the way, and no entry moves once placed.
//
// The pages come from the slot's free list or the end of the file through the
// index file's page cache, and reach the disk the way every changed page does.
// Pages that are not roots hold at least half their maximum entries (a
// compressed leaf is limited by its packed size only), as the delete path
// expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/btree/index_file.h"
#include "storage/btree/page.h"

namespace tarn {

class TBTreeLoader {
 public:
  // The slot must be empty (no root page); TARN_INDEXCORRUPT otherwise.
  TBTreeLoader(TIndexFile& file, TCacheClient* cursor, std::size_t slot);
  TBTreeLoader(const TBTreeLoader&) = delete;
  TBTreeLoader& operator=(const TBTreeLoader&) = delete;

  // The next entry; keys come in the slot's index order (equal keys keep the
  // order they come in).
  void Add(const std::uint8_t* key, std::int32_t recordNumber);
  // Completes the last leaf, makes the branch levels and the root, and sets
  // the slot's root page. An empty load leaves the slot empty.
  void Finish();
  std::int64_t KeyCount() const noexcept { return keys_; }

 private:
  // One page of a level as its parent entry needs it.
  struct TChild {
    std::int32_t Page = 0;
    std::int64_t Keys = 0;
  };
  // A new page of the slot, held in page, linked after the page held in
  // previous (which is let go).
  void NewPage(TPageRef& page, TPageRef& previous, std::uint8_t type);
  void CloseLeaf();
  // The last two leaves share their entries evenly when the last one holds
  // fewer than half its maximum.
  void BalanceLastLeaves();
  // The level above children (whose first keys are in firstKeys); answers
  // that level's pages and first keys.
  std::vector<TChild> BuildLevel(const std::vector<TChild>& children, std::vector<std::uint8_t>& firstKeys,
                                 bool top);
  void TakePage(TPageRef& page, std::int32_t n);
  [[noreturn]] void Corrupt() const;

  TIndexFile& file_;
  TCacheClient* cursor_;
  std::size_t slot_;
  std::uint16_t keySize_;
  std::int64_t keys_ = 0;
  TPageRef leaf_;      // the leaf being filled
  TPageRef previous_;  // the leaf before it, until the next one is linked
  std::vector<TChild> leaves_;
  std::vector<std::uint8_t> leafKeys_;  // first key of each leaf in leaves_
  bool finished_ = false;
};

}  // namespace tarn

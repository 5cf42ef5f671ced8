// TBTreeLoader (see btree_loader.h).
#include "storage/btree/btree_loader.h"

#include <climits>
#include <cstring>

#include "core/errors.h"

namespace tarn {

// keySize_ is read through SlotSettings, which raises TARN_INDEXCORRUPT for a slot whose key size
// or compression cannot be used, so a bad slot fails before any page is taken.
TBTreeLoader::TBTreeLoader(TIndexFile& file, TCacheClient* cursor, std::size_t slot)
    : file_(file),
      cursor_(cursor),
      slot_(slot),
      keySize_(file.SlotSettings(slot).KeySize),
      leaf_(file, cursor),
      previous_(file, cursor) {
  // Any nonzero root page raises TARN_INDEXCORRUPT here, before anything is written.
  if (file_.GetRootPageNumber(slot_) != 0) Corrupt();
}

void TBTreeLoader::Corrupt() const { file_.Raise(TARN_INDEXCORRUPT); }

// The links are set while both pages are still held. Then previous takes the old page, and the
// move releases what previous held before. So at most two pages of one level are held at a time;
// with page empty, no link is made.
void TBTreeLoader::NewPage(TPageRef& page, TPageRef& previous, std::uint8_t type) {
  TPage* fresh = nullptr;
  // The table is held for the build: a page that cannot be had means another
  // process changed the file underneath.
  if (!file_.GetNextFreePage(cursor_, slot_, fresh)) file_.Raise(TARN_LOCKTIMEOUT);
  TPageRef next(file_, cursor_);
  // Takes over the use count that GetPage raised inside GetNextFreePage, so the page is put back
  // when whichever handle ends up holding it lets it go.
  next.Adopt(fresh);
  fresh->SetPageType(type);
  if (page) {
    page->SetRightPageNumber(fresh->PageNumber());
    fresh->SetLeftPageNumber(page->PageNumber());
  }
  previous = std::move(page);
  page = std::move(next);
}

void TBTreeLoader::CloseLeaf() {
  // Entry 1 is the leaf's first key; leafKeys_ grows by keySize_ bytes per leaf, so leaf i's first
  // key starts at i * keySize_, in step with leaves_[i].
  const std::uint8_t* first = leaf_->GetKeyEntryPtr(1);
  leaves_.push_back({leaf_->PageNumber(), leaf_->NumberOfKeyEntries()});
  leafKeys_.insert(leafKeys_.end(), first, first + keySize_);
}

void TBTreeLoader::Add(const std::uint8_t* key, std::int32_t recordNumber) {
  // Adding after Finish raises TARN_INDEXCORRUPT.
  if (finished_) Corrupt();
  if (!leaf_) NewPage(leaf_, previous_, ptLeaf);
  // When the leaf is full it is closed and a new linked leaf is opened; an entry that does not fit
  // even the fresh leaf raises TARN_INDEXCORRUPT.
  if (!leaf_->AppendKeyEntryIfRoom(key, recordNumber, 0)) {
    CloseLeaf();
    NewPage(leaf_, previous_, ptLeaf);
    if (!leaf_->AppendKeyEntryIfRoom(key, recordNumber, 0)) Corrupt();
  }
  ++keys_;
}

void TBTreeLoader::BalanceLastLeaves() {
  // There is nothing to balance with a single leaf, and a compressed leaf is left as packed.
  if (!previous_ || leaf_->IsCompressedLeaf()) return;
  // For example, with a maximum of 100 the last two leaves are balanced only when the last one
  // holds 49 entries or fewer.
  if (leaf_->NumberOfKeyEntries() >= leaf_->GetMaximumKeyEntries() / 2) return;
  // The leaf before is full: of the two, it keeps the larger half.
  leaf_->BalanceWithLeftPage(*previous_);
  // leaves_.back() is still the previous leaf, because Finish closes the last leaf only after this
  // runs.
  leaves_.back().Keys = previous_->NumberOfKeyEntries();
}

std::vector<TBTreeLoader::TChild> TBTreeLoader::BuildLevel(const std::vector<TChild>& children,
                                                          std::vector<std::uint8_t>& firstKeys, bool top) {
  const std::size_t n = children.size();
  // Entries per branch page: the page data divided by the key plus 4 bytes in the text index slot,
  // or 8 in any other slot.
  const std::size_t perPage =
      kPageDataSize / (static_cast<std::size_t>(keySize_) + (slot_ == kTextIndexSlot ? 4u : 8u));
  // With fewer than 2 entries per page a level would never shrink, and the loop in Finish would
  // not end.
  if (perPage < 2) Corrupt();
  // Ceiling division. For example, 250 children at 100 per page give 3 pages, base 83 and extra 1,
  // so the pages hold 84, 83 and 83.
  const std::size_t pages = (n + perPage - 1) / perPage;
  // Spread evenly, so that no page holds fewer than half its maximum.
  const std::size_t base = n / pages, extra = n % pages;
  // Only a level that fits on one page at the top becomes the root branch.
  const std::uint8_t type = top && pages == 1 ? ptRootBranch : ptBranch;
  std::vector<TChild> level;
  std::vector<std::uint8_t> levelKeys;
  TPageRef page(file_, cursor_), previous(file_, cursor_);
  std::size_t at = 0;
  for (std::size_t p = 0; p < pages; ++p) {
    NewPage(page, previous, type);
    const std::size_t count = base + (p < extra ? 1 : 0);
    std::int64_t total = 0;
    // A branch page's first key is the first key of its first child; it is collected for the level
    // above.
    levelKeys.insert(levelKeys.end(), firstKeys.begin() + static_cast<std::ptrdiff_t>(at * keySize_),
                     firstKeys.begin() + static_cast<std::ptrdiff_t>((at + 1) * keySize_));
    for (std::size_t i = 0; i < count; ++i, ++at) {
      const TChild& child = children[at];
      // Counts are stored as 32-bit entries, so a subtree above INT32_MAX keys raises
      // TARN_INDEXCORRUPT.
      if (child.Keys > INT32_MAX) Corrupt();
      if (!page->AppendKeyEntryIfRoom(firstKeys.data() + at * keySize_, child.Page,
                                      static_cast<std::int32_t>(child.Keys)))
        Corrupt();
      total += child.Keys;
    }
    level.push_back({page->PageNumber(), total});
  }
  // After the swap, firstKeys holds this level's first keys for the next call.
  firstKeys.swap(levelKeys);
  return level;
}

void TBTreeLoader::Finish() {
  // A second call does nothing.
  if (finished_) return;
  finished_ = true;
  if (!leaf_) return;  // no entries: the slot stays empty
  // Balancing must come before CloseLeaf, so that the recorded count and first key of the last
  // leaf include the entries moved into it.
  BalanceLastLeaves();
  CloseLeaf();
  previous_.Release();
  std::int32_t root = leaves_.front().Page;
  if (leaves_.size() == 1) {
    // A tree of one leaf has that leaf as its root.
    leaf_->SetPageType(ptRootLeaf);
  } else {
    leaf_.Release();
    std::vector<TChild> level = std::move(leaves_);
    std::vector<std::uint8_t> keys = std::move(leafKeys_);
    // Each level is at least perPage times smaller than the one below.
    while (level.size() > 1) {
      const std::size_t perPage =
          kPageDataSize / (static_cast<std::size_t>(keySize_) + (slot_ == kTextIndexSlot ? 4u : 8u));
      // top is true once the level fits on one page. For example, 250 leaves at 100 per page give
      // 3 branches, and then 1 root branch.
      level = BuildLevel(level, keys, level.size() <= perPage);
    }
    root = level.front().Page;
  }
  leaf_.Release();
  // The root is set last, so a raise anywhere earlier leaves the slot's root at 0.
  file_.SetRootPageNumber(slot_, root);
}

}  // namespace tarn

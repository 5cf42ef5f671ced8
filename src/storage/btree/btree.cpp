// The B-tree drivers: search, insert with splits, delete with merge, balance
// and root collapse, ordinal positions and ordered scans.
#include "storage/btree/btree.h"

#include <climits>
#include <utility>
#include <cstring>

#include "core/errors.h"

namespace tarn {

namespace {
using TKeyCopy = std::vector<std::uint8_t>;

// Copies out the page's first key (position 1), so the caller holds bytes apart from the page
// buffer while pages are rewritten.
TKeyCopy FirstKey(const TPage& page) {
  const std::uint8_t* p = page.GetKeyEntryPtr(1);
  return TKeyCopy(p, p + page.KeySize());
}

// The sum of the page's lower key counts, i.e. the keys beneath it, narrowed to the 32-bit count a
// branch entry stores.
std::int32_t Total(const TPage& page) { return static_cast<std::int32_t>(page.GetTotalLowerKeyEntryCount()); }
}  // namespace

TBTree::TBTree(TIndexFile& file, TCacheClient* cursor, std::size_t slot, const TPageKeyComparator& comparator,
               TIndexPath& path)
    : file_(file),
      cursor_(cursor),
      slot_(slot),
      cmp_(comparator),
      path_(path),
      keySize_(file.SlotSettings(slot).KeySize) {
  // The shared path records which index slot it walks.
  path_.Slot = slot;
}

void TBTree::Corrupt() const { file_.Raise(TARN_INDEXCORRUPT); }

void TBTree::CheckLink(std::int64_t n) const {
  if (!file_.IsLinkablePage(n)) Corrupt();
}

// Level 1 must be a root type and deeper levels a non-root type. A free page, or one with no
// entries to follow, is corrupt. For example, a root leaf met at level 2 raises.
void TBTree::CheckDescentPage(const TPage& page, int level) const {
  if (page.IsFree()) Corrupt();
  const std::uint8_t type = page.PageType();
  if (level == 1 ? (type != ptRootBranch && type != ptRootLeaf) : (type != ptBranch && type != ptLeaf)) Corrupt();
  if (page.NumberOfKeyEntries() <= 0) Corrupt();
}

// --- descent -----------------------------------------------------------------

template <class TStep>
bool TBTree::Descend(TPageRef& page, TStep&& step) {
  // Each attempt starts clean: any page held from an earlier try is put back and the path is
  // emptied.
  page.Release();
  path_.Clear();
  std::int32_t n = file_.GetRootPageNumber(slot_);
  // An empty index completes with no page held.
  if (n == 0) return true;
  CheckLink(n);
  for (;;) {
    path_.Descend(n);
    // False here means the caches were dropped for changes made elsewhere, and the caller restarts
    // from the root.
    if (!page.Get(slot_, n)) return false;
    CheckDescentPage(*page, path_.Level);
    const int pos = step(*page);
    path_.Current().Position = pos;
    if (page->IsLeaf() || pos == 0) return true;
    // On a branch the entry's record number is the child page number.
    n = page->GetRecordNumber(pos);
    CheckLink(n);
  }
}

// --- search ----------------------------------------------------------------

bool TBTree::TrySearch(const std::uint8_t* key, bool& found, bool countKeys) {
  found = false;
  TPageRef page(file_, cursor_);
  TPage::TSearchResult r{};
  const bool complete = Descend(page, [&](const TPage& p) {
    r = p.SearchScan(cmp_, key);
    // KeysBefore grows on every level by what GetPageKeyCount answers for the chosen position.
    if (countKeys) path_.KeysBefore += p.GetPageKeyCount(r.Position);
    return r.Position;
  });
  if (!complete) return false;
  if (page) {
    found = r.Found;
    // Set even when no equal key exists: it is the record at the position SearchScan ended on.
    foundRecordNumber_ = page->GetRecordNumber(r.Position);
  }
  return true;
}

bool TBTree::Search(const std::uint8_t* key, bool countKeys) {
  bool found = false;
  // Each failed try has dropped the caches, so looping until one descent completes is the whole
  // retry.
  while (!TrySearch(key, found, countKeys)) {
  }
  return found;
}

bool TBTree::SearchIndexKeys(const std::uint8_t* key) { return Search(key, /*countKeys=*/true); }

bool TBTree::VerifyIndexKey(const std::uint8_t* key, std::int32_t recordNumber) {
  return SearchIndexKeys(key) && foundRecordNumber_ == recordNumber;
}

bool TBTree::CheckForKeyViolation(const std::uint8_t* key) {
  const TPageSettings settings = file_.SlotSettings(slot_);
  // Only unique indexes and slots 31 and 32 are checked; every other index allows duplicates and
  // answers false at once.
  if (!settings.Unique && slot_ != 31 && slot_ != 32) return false;
  return Search(key, /*countKeys=*/false);
}

// --- insert ----------------------------------------------------------------

bool TBTree::TryAdd(const std::uint8_t* key, std::int32_t recordNumber) {
  TPageRef page(file_, cursor_);
  // Down to the leaf: on each branch the entry the key goes under (the first when
  // the key is below every entry) counts one key more.
  const bool complete = Descend(page, [&](TPage& p) {
    // Counts rise on the way down, before the leaf insert. If a later page read fails, the dropped
    // cache takes these increments with it.
    int pos = p.InsertScan(cmp_, key);
    if (p.IsLeaf()) return pos;
    if (pos == 0) pos = 1;
    const std::int32_t lower = p.GetLowerKeyEntryCount(pos);
    // Refuses to overflow the 32-bit count and treats a full counter as damage.
    if (lower == INT32_MAX) Corrupt();
    p.SetLowerKeyEntryCount(pos, lower + 1);
    return pos;
  });
  if (!complete) return false;
  // The key is inserted after the leaf position the descent ended on.
  if (page) return InsertIndexKey(path_.Level, *page, key, 0, recordNumber);
  // An empty index: the key makes a root leaf.
  TPage* fresh = nullptr;
  // An empty index gets its first page as a root leaf, and the path is set to position 1 of that
  // page.
  if (!file_.GetNextFreePage(cursor_, slot_, fresh)) return false;
  page.Adopt(fresh);
  fresh->SetPageType(ptRootLeaf);
  fresh->InsertKeyEntry(1, key, recordNumber, 0);
  file_.SetRootPageNumber(slot_, fresh->PageNumber());
  path_.Descend(fresh->PageNumber());
  path_.Current().Position = 1;
  return true;
}

void TBTree::AddIndexKey(const std::uint8_t* key, std::int32_t recordNumber) {
  while (!TryAdd(key, recordNumber)) {
  }
}

bool TBTree::UpdateUpperIndexKeys(int level, const std::uint8_t* key) {
  // A copy of the key, kept fixed while parent entries are rewritten.
  const TKeyCopy copy(key, key + keySize_);
  TPageRef parent(file_, cursor_);
  // Climbs while the updated entry is the first of its page. For example, a level-3 page's parent
  // entry at level 2 position 1 is updated and the climb goes on; the level-1 entry at position 3
  // is updated and the climb stops.
  for (int lvl = level; lvl > 1; --lvl) {
    const TIndexPathLevel& above = path_.At(lvl - 1);
    if (!parent.Get(slot_, above.PageNumber)) return false;
    if (above.Position < 1 || above.Position > parent->NumberOfKeyEntries()) Corrupt();
    parent->UpdateKeyEntry(above.Position, copy.data());
    if (above.Position != 1) break;
  }
  return true;
}

bool TBTree::RelinkNeighbour(std::int32_t n, bool setLeft, std::int32_t target) {
  // 0 means no neighbour on that side.
  if (n == 0) return true;
  CheckLink(n);
  TPageRef neighbour(file_, cursor_);
  if (!neighbour.Get(slot_, n)) return false;
  if (setLeft) {
    neighbour->SetLeftPageNumber(target);
  } else {
    neighbour->SetRightPageNumber(target);
  }
  return true;
}

bool TBTree::InsertIndexKey(int level, TPage& page, const std::uint8_t* key, std::int32_t lowerCount,
                            std::int32_t value) {
  // Goes after the path position; position 0 (below every key) makes it the new first entry, whose
  // key then moves up.
  const int pos = path_.At(level).Position + 1;
  page.InsertKeyEntry(pos, key, value, lowerCount);
  if (pos == 1 && !UpdateUpperIndexKeys(level, key)) return false;
  if (!page.PageDataOverflowed()) return true;

  TPageRef split(file_, cursor_);
  TPage* fresh = nullptr;
  if (!file_.GetNextFreePage(cursor_, slot_, fresh)) return false;
  split.Adopt(fresh);
  // The fresh page takes part of the entries and is linked as the page's right neighbour, so the
  // old right neighbour must point left at it.
  page.SplitIntoPage(*fresh);
  if (!RelinkNeighbour(fresh->RightPageNumber(), true, fresh->PageNumber())) return false;

  // The root split: a new root branch gets two entries, each carrying its half's first key and key
  // total, and the tree gains a level.
  if (level == 1) {
    TPageRef root(file_, cursor_);
    TPage* newRoot = nullptr;
    if (!file_.GetNextFreePage(cursor_, slot_, newRoot)) return false;
    root.Adopt(newRoot);
    newRoot->SetPageType(ptRootBranch);
    newRoot->InsertKeyEntry(1, FirstKey(page).data(), page.PageNumber(), Total(page));
    newRoot->InsertKeyEntry(2, FirstKey(*fresh).data(), fresh->PageNumber(), Total(*fresh));
    file_.SetRootPageNumber(slot_, newRoot->PageNumber());
    return true;
  }
  TPageRef parent(file_, cursor_);
  if (!parent.Get(slot_, path_.At(level - 1).PageNumber)) return false;
  const int ppos = path_.At(level - 1).Position;
  if (ppos < 1 || ppos > parent->NumberOfKeyEntries()) Corrupt();
  // The parent entry for page drops to page's reduced total. Then the fresh page's first key is
  // inserted after it, which may split the parent in turn.
  parent->SetLowerKeyEntryCount(ppos, Total(page));
  return InsertIndexKey(level - 1, *parent, FirstKey(*fresh).data(), Total(*fresh), fresh->PageNumber());
}

// --- delete ----------------------------------------------------------------

bool TBTree::TryRemove(const std::uint8_t* key) {
  bool found = false;
  // Searching first means a missing key raises before any branch count is lowered.
  if (!TrySearch(key, found, /*countKeys=*/false)) return false;
  if (!found) Corrupt();
  TPageRef page(file_, cursor_);
  // Down to the leaf: every branch entry on the way counts one key less.
  TPage::TSearchResult r{};
  const bool complete = Descend(page, [&](TPage& p) {
    r = p.DeleteScan(cmp_, key);
    if (p.IsLeaf()) return r.Position;
    const std::int32_t lower = p.GetLowerKeyEntryCount(r.Position);
    // A count already at 0 is damage, except on slot 32, where it is allowed to go below zero.
    if (lower <= 0 && slot_ != 32) Corrupt();
    p.SetLowerKeyEntryCount(r.Position, lower - 1);
    return r.Position;
  });
  if (!complete) return false;
  if (!page || !r.Found) Corrupt();
  return DeleteIndexKey(path_.Level, *page);
}

void TBTree::RemoveIndexKey(const std::uint8_t* key) {
  while (!TryRemove(key)) {
  }
}

void TBTree::UpdateIndexKey(const std::uint8_t* oldKey, const std::uint8_t* newKey, std::int32_t recordNumber) {
  RemoveIndexKey(oldKey);
  AddIndexKey(newKey, recordNumber);
}

bool TBTree::DeleteIndexKey(int level, TPage& page) {
  const int pos = path_.At(level).Position;
  page.DeleteKeyEntry(pos);
  const int count = page.NumberOfKeyEntries();
  // Removing the first entry changes the page's first key, which the parents must take over.
  if (count > 0 && pos == 1 && !UpdateUpperIndexKeys(level, FirstKey(page).data())) return false;

  if (level == 1) {
    if (page.IsLeaf()) {
      // The root leaf emptied: it is freed and the index becomes empty.
      if (count == 0) {
        file_.SetNextFreePage(slot_, &page);
        file_.SetRootPageNumber(slot_, 0);
      }
      return true;
    }
    if (count == 0) Corrupt();
    // A root branch left with one child hands the root to that child. The child's sibling links
    // are cleared and the old root is freed, so the tree loses a level.
    if (count == 1) {
      const std::int32_t childNo = page.GetRecordNumber(1);
      CheckLink(childNo);
      TPageRef child(file_, cursor_);
      if (!child.Get(slot_, childNo)) return false;
      child->SetPageType(child->IsLeaf() ? ptRootLeaf : ptRootBranch);
      child->SetLeftPageNumber(0);
      child->SetRightPageNumber(0);
      file_.SetRootPageNumber(slot_, childNo);
      file_.SetNextFreePage(slot_, &page);
    }
    return true;
  }

  TPageRef parent(file_, cursor_);
  const TIndexPathLevel above = path_.At(level - 1);
  if (page.IsCompressedLeaf()) {
    // Compressed leaves are never merged or balanced; an empty one leaves
    // the tree.
    if (count > 0) return true;
    const std::int32_t left = page.LeftPageNumber(), right = page.RightPageNumber();
    // The page is cut out of its sibling chain before it is freed. The parent's entry for it, at
    // the path position, is then deleted by the recursion.
    if (!RelinkNeighbour(left, false, right)) return false;
    if (!RelinkNeighbour(right, true, left)) return false;
    file_.SetNextFreePage(slot_, &page);
    if (!parent.Get(slot_, above.PageNumber)) return false;
    return DeleteIndexKey(level - 1, *parent);
  }

  const int max = page.GetMaximumKeyEntries();
  // At least half full needs no change; for example, with max 10 a page keeping 5 entries stays.
  if (count >= max / 2) return true;
  if (!parent.Get(slot_, above.PageNumber)) return false;
  const int ppos = above.Position;
  const int pcount = parent->NumberOfKeyEntries();
  if (ppos < 1 || ppos > pcount || parent->GetRecordNumber(ppos) != page.PageNumber()) Corrupt();

  if (ppos > 1) {
    const std::int32_t leftNo = page.LeftPageNumber();
    // The left sibling link must agree with the parent's preceding entry; a mismatch is damage.
    if (leftNo == 0 || leftNo == page.PageNumber() || leftNo != parent->GetRecordNumber(ppos - 1)) Corrupt();
    CheckLink(leftNo);
    TPageRef left(file_, cursor_);
    if (!left.Get(slot_, leftNo)) return false;
    // Merges only when the entries fit together, e.g. max 10 with 4 on the left and 4 here gives
    // 8. The left page takes the entries, the page beyond is relinked, and the parent's entry at
    // ppos is removed.
    if (left->NumberOfKeyEntries() + count < max) {
      const std::int32_t far = page.RightPageNumber();
      page.MergeWithLeftPage(*left);
      if (!RelinkNeighbour(far, true, leftNo)) return false;
      parent->SetLowerKeyEntryCount(ppos - 1, Total(*left));
      file_.SetNextFreePage(slot_, &page);
      return DeleteIndexKey(level - 1, *parent);
    }
    // Balancing moves entries between the two pages, so this page's first key and both totals
    // change in the parent.
    page.BalanceWithLeftPage(*left);
    parent->UpdateKeyEntry(ppos, FirstKey(page).data());
    parent->SetLowerKeyEntryCount(ppos - 1, Total(*left));
    parent->SetLowerKeyEntryCount(ppos, Total(page));
    return true;
  }

  // The first child works with its right sibling.
  if (pcount < 2) Corrupt();
  // The first child has no left sibling in this parent, so it must pair with the page under parent
  // entry 2.
  const std::int32_t rightNo = page.RightPageNumber();
  if (rightNo == 0 || rightNo == page.PageNumber() || rightNo != parent->GetRecordNumber(2)) Corrupt();
  CheckLink(rightNo);
  TPageRef right(file_, cursor_);
  if (!right.Get(slot_, rightNo)) return false;
  if (right->NumberOfKeyEntries() + count < max) {
    const std::int32_t far = page.LeftPageNumber();
    // Merging into the right page: entry 2 takes the combined first key and total. Then position
    // 1, this page's entry, is deleted from the parent.
    page.MergeWithRightPage(*right);
    if (!RelinkNeighbour(far, false, rightNo)) return false;
    parent->SetLowerKeyEntryCount(2, Total(*right));
    parent->UpdateKeyEntry(2, FirstKey(*right).data());
    file_.SetNextFreePage(slot_, &page);
    // Makes the recursion delete the parent's entry for this page rather than the one for the
    // right sibling.
    path_.At(level - 1).Position = 1;
    return DeleteIndexKey(level - 1, *parent);
  }
  page.BalanceWithRightPage(*right);
  parent->UpdateKeyEntry(2, FirstKey(*right).data());
  parent->SetLowerKeyEntryCount(1, Total(page));
  parent->SetLowerKeyEntryCount(2, Total(*right));
  return true;
}

// --- ordinals and scans ------------------------------------------------------

std::int64_t TBTree::GetKeyCount() {
  for (;;) {
    TPage* root = nullptr;
    bool changed = false;
    // A failure with changed set is retried; without it the index is empty and holds 0 keys.
    if (!file_.GetRootPage(cursor_, slot_, root, changed)) {
      if (changed) continue;
      return 0;
    }
    TPageRef ref(file_, cursor_);
    // Adopted so the root's use count goes back down when ref leaves scope.
    ref.Adopt(root);
    return root->GetTotalLowerKeyEntryCount();
  }
}

bool TBTree::TrySeekOrdinal(std::int64_t ordinal, std::uint8_t* key, std::int32_t* recordNumber, bool& found) {
  found = false;
  // Ordinals start at 1; anything lower finds nothing and leaves the path empty.
  if (ordinal < 1) {
    path_.Clear();
    return true;
  }
  TPageRef page(file_, cursor_);
  std::int64_t remaining = ordinal;  // 1-based rank within the current subtree
  // On each branch the child whose keys hold the rank; on the leaf the rank itself.
  // Position 0 (no such key) ends the descent.
  return Descend(page, [&](const TPage& p) {
    const int count = p.NumberOfKeyEntries();
    if (p.IsLeaf()) {
      // The rank lies past this leaf, so position 0 reports no such key.
      if (remaining > count) return 0;
      const int pos = static_cast<int>(remaining);
      path_.KeysBefore += pos - 1;
      if (key != nullptr) std::memcpy(key, std::as_const(p).GetKeyEntryPtr(pos), keySize_);
      if (recordNumber != nullptr) *recordNumber = p.GetRecordNumber(pos);
      found = true;
      return pos;
    }
    // Skips whole children by their counts. For example, with counts 3, 5, 2 and rank 6: 6 > 3
    // leaves rank 3 with KeysBefore +3, and 3 <= 5 picks entry 2.
    for (int pos = 1; pos <= count; ++pos) {
      const std::int64_t lower = p.GetLowerKeyEntryCount(pos);
      if (remaining <= lower) return pos;
      remaining -= lower;
      path_.KeysBefore += lower;
    }
    // The ordinal exceeds the keys under this branch.
    return 0;
  });
}

bool TBTree::SeekOrdinal(std::int64_t ordinal, std::uint8_t* key, std::int32_t* recordNumber) {
  bool found = false;
  while (!TrySeekOrdinal(ordinal, key, recordNumber, found)) {
  }
  return found;
}

bool TBTree::TryCountKeysBefore(const std::uint8_t* key, std::int64_t& count) {
  count = 0;
  TPageRef page(file_, cursor_);
  const bool complete = Descend(page, [&](const TPage& p) {
    int pos = 0;
    // FirstRangeScan answers the position to follow and adds to count the keys before it.
    p.FirstRangeScan(cmp_, key, keySize_, pos, count);
    return pos;
  });
  if (complete && page) path_.KeysBefore = count;
  return complete;
}

std::int64_t TBTree::CountKeysBefore(const std::uint8_t* key) {
  std::int64_t count = 0;
  while (!TryCountKeysBefore(key, count)) {
  }
  return count;
}

bool TBTree::TryScan(const std::function<bool(const std::uint8_t*, std::int32_t)>& visit) {
  std::int32_t n = file_.GetRootPageNumber(slot_);
  if (n == 0) return true;
  CheckLink(n);
  TPageRef page(file_, cursor_);
  // Down the leftmost path to the first leaf.
  for (int level = 1;; ++level) {
    // More levels than the maximum means the branch links loop.
    if (level > kMaxIndexLevels) Corrupt();
    if (!page.Get(slot_, n)) return false;
    CheckDescentPage(*page, level);
    if (page->IsLeaf()) break;
    n = page->GetRecordNumber(1);
    CheckLink(n);
  }
  // Along the leaf chain; more leaves than pages in the file means a cycle.
  std::int64_t visited = 0;
  // Each page can be a leaf at most once, so a longer walk is a cycle.
  const std::int64_t limit = file_.GetPhysicalPagesUsed();
  std::int32_t previous = 0;
  for (;;) {
    if (++visited > limit) Corrupt();
    // Every leaf must point left at the leaf just visited, and the first leaf must have no left
    // link (previous starts at 0).
    if (!page->IsLeaf() || page->IsFree() || page->LeftPageNumber() != previous) Corrupt();
    for (int pos = 1; pos <= page->NumberOfKeyEntries(); ++pos) {
      const std::uint8_t* key = std::as_const(*page).GetKeyEntryPtr(pos);
      // After a restart the keys already visited are passed over.
      if (!scanLast_.empty() && cmp_.CompareKeys(key, scanLast_.data(), keySize_) <= 0) continue;
      scanLast_.assign(key, key + keySize_);
      const std::uint64_t generation = file_.CacheGeneration();
      // The visitor answering false ends the scan as complete.
      if (!visit(key, page->GetRecordNumber(pos))) return true;
      // The visitor's work dropped the cache (and this page with it).
      if (file_.CacheGeneration() != generation) return false;
    }
    const std::int32_t next = page->RightPageNumber();
    if (next == 0) return true;
    CheckLink(next);
    previous = page->PageNumber();
    // A failed read means the caches were dropped; TryScan answers false and ScanKeys restarts it
    // from the root.
    if (!page.Get(slot_, next)) return false;
  }
}

void TBTree::ScanKeys(const std::function<bool(const std::uint8_t* key, std::int32_t recordNumber)>& visit) {
  // Cleared before so a new scan starts at the first key, and cleared after so a later scan does
  // not skip keys.
  scanLast_.clear();
  while (!TryScan(visit)) {
  }
  scanLast_.clear();
}

}  // namespace tarn

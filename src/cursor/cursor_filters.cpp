// TDataCursor's filters: the list of up to 64 filters with integer handles,
// activation, the rebuild of every filter bitmap and of the navigation
// bitmap (range and live records and every active filter), and keeping them
// current when this cursor changes a record.
#include <algorithm>

#include "core/errors.h"
#include "cursor/cursor_descent.h"
#include "cursor/cursor_operation.h"
#include "cursor/data_cursor.h"
#include "cursor/filter.h"
#include "cursor/filter_expression.h"
#include "cursor/filter_optimizer.h"
#include "expressions/exp_tree.h"

namespace tarn {

namespace {

// Sets a flag for a scope, clearing it again also on failure.
class TGuardFlag {
 public:
  // Sets the flag for the scope and sets it to false on destruction, even on failure; it does not
  // restore the value it had before.
  explicit TGuardFlag(bool& flag) noexcept : flag_(flag) { flag_ = true; }
  ~TGuardFlag() { flag_ = false; }
  TGuardFlag(const TGuardFlag&) = delete;
  TGuardFlag& operator=(const TGuardFlag&) = delete;

 private:
  bool& flag_;
};

}  // namespace

void TDataCursor::TFilterDelete::operator()(TFilter* filter) const noexcept { delete filter; }

// --- the filter list ----------------------------------------------------------------------

TFilterHandle TDataCursor::AddFilter(TAddFilterOptions options) {
  // At most kMaxFilters filters exist. The source is taken in order: text, owned tree, shared
  // tree, callback; with none of these, TARN_INVALIDFILTER is raised. Handles come from a counter
  // that is advanced on every add.
  if (filters_.size() >= kMaxFilters) Raise(TARN_INTERNALLIMIT);
  TFilterOptions filterOptions;
  filterOptions.Order = options.AfterOthers ? TFilterOrder::AfterOthers : TFilterOrder::Normal;
  filterOptions.CountCheck = options.CountCheck ? TCountCheck::On : TCountCheck::Off;
  TFilterEntry entry;
  if (!options.Text.empty()) {
    TFilterTextOptions textOptions;
    textOptions.CaseInsensitive = options.CaseInsensitive;
    textOptions.NoPartialCompare = options.NoPartialCompare;
    entry.Filter.reset(
        new TFilter(*this, PrepareFilterExpression(*this, options.Text, textOptions), filterOptions));
  } else if (options.Tree) {
    entry.Filter.reset(new TFilter(*this, std::move(options.Tree), filterOptions));
  } else if (options.SharedTree != nullptr) {
    entry.Filter.reset(new TFilter(*this, options.SharedTree, filterOptions));
  } else if (options.Callback != nullptr) {
    entry.Filter.reset(new TFilter(*this, options.CallbackOwner, options.Callback, filterOptions));
  } else {
    RaiseError(TARN_INVALIDFILTER,
               {.Database = directory_.Name(), .Table = tableName_, .Text = "filter expression is invalid"});
  }
  entry.Handle = nextFilterHandle_++;
  const TFilterHandle handle = entry.Handle;
  PlaceFilter(std::move(entry));
  return handle;
}

void TDataCursor::PlaceFilter(TFilterEntry entry) {
  // A filter that comes after the others goes to the end; any other goes
  // before the first one that comes after the others.
  auto at = filters_.end();
  // Every after-others filter stays at the end of the list, which matters because such a filter's
  // candidates are narrowed by the filters before it. For [A, B*], adding C gives [A, C, B*],
  // while adding D* gives [A, B*, D*].
  if (!entry.Filter->AfterOthers()) {
    at = std::find_if(filters_.begin(), filters_.end(), [](const TFilterEntry& e) { return e.Filter->AfterOthers(); });
  }
  filters_.insert(at, std::move(entry));
}

TDataCursor::TFilterEntry* TDataCursor::FindFilter(TFilterHandle handle) {
  for (TFilterEntry& entry : filters_)
    if (entry.Handle == handle) return &entry;
  return nullptr;
}

bool TDataCursor::CheckForActiveFilters() {
  const bool any =
      std::any_of(filters_.begin(), filters_.end(), [](const TFilterEntry& e) { return e.Filter->IsActive(); });
  // Bitmap navigation is on when any filter is active or when the open cursor navigates
  // physically; when it is off, the cursor's bitmaps are released.
  bitmapNavigation_ = any || (open_ && GetIsPhysicalNavigation());
  if (!bitmapNavigation_) ReleaseCursorBitmaps();
  return bitmapNavigation_;
}

TDataCursor::TFilterEntry& TDataCursor::RequireFilter(TFilterHandle handle) {
  TFilterEntry* entry = FindFilter(handle);
  if (entry == nullptr) {
    // The navigation state is refreshed before TARN_NOSUCHFILTER is raised.
    CheckForActiveFilters();
    Raise(TARN_NOSUCHFILTER);
  }
  return *entry;
}

void TDataCursor::ActivateFilter(TFilterHandle handle) {
  // A handle of 0 means every filter. After activation, either that one filter or all of them are
  // rebuilt, then the combined bitmap, and the current record is found again.
  TFilterEntry* entry = handle != 0 ? &RequireFilter(handle) : nullptr;
  for (TFilterEntry& e : filters_)
    if (entry == nullptr || &e == entry) e.Filter->Activate();
  CheckForActiveFilters();
  TCursorOperation operation(*this);
  if (entry != nullptr) {
    UpdateFilter(*entry->Filter);
  } else {
    UpdateAllFilters();
  }
  RebuildFilterBitmap();
  RepositionCurrentRecord();
}

void TDataCursor::DeactivateFilter(TFilterHandle handle) {
  // A handle of 0 deactivates every filter.
  TFilterEntry* entry = handle != 0 ? &RequireFilter(handle) : nullptr;
  for (TFilterEntry& e : filters_)
    if (entry == nullptr || &e == entry) e.Filter->Deactivate();
  AfterFilterRemoved();
}

void TDataCursor::DropFilter(TFilterHandle handle) {
  if (handle != 0) {
    TFilterEntry& entry = RequireFilter(handle);
    // The entry's position comes from its address within the vector, so it must be an element of
    // filters_.
    filters_.erase(filters_.begin() + (&entry - filters_.data()));
  } else {
    filters_.clear();
  }
  // On a closed cursor, the bitmaps are not rebuilt.
  if (open_) AfterFilterRemoved();
}

void TDataCursor::AfterFilterRemoved() {
  CheckForActiveFilters();
  TCursorOperation operation(*this);
  if (bitmapNavigation_) {
    // The filters left need candidates sized to the table again.
    if (filterBitmap_->GetNumOfBits() != GetPhysicalRecordsUsed()) UpdateAllFilters();
    RebuildFilterBitmap();
  }
  RepositionCurrentRecord();
}

void TDataCursor::DropAllFilters() {
  filters_.clear();
  // Only the navigation state is refreshed here; no bitmap is rebuilt.
  if (open_) CheckForActiveFilters();
}

void TDataCursor::ResetFilter(TExpTokenPtr tree, TFilterHandle handle) {
  TFilterEntry* entry = FindFilter(handle);
  // Only an active filter can have its expression replaced.
  if (entry == nullptr || !entry->Filter->IsActive()) Raise(TARN_NOSUCHFILTER);
  entry->Filter->ResetFilterExpression(std::move(tree));
  TCursorOperation operation(*this);
  UpdateFilter(*entry->Filter);
  RebuildFilterBitmap();
  RepositionCurrentRecord();
}

TOptimizeLevel TDataCursor::GetFilterOptimizeLevel() const {
  std::vector<TOptimizeLevel> levels;
  for (const TFilterEntry& e : filters_) levels.push_back(e.Filter->OptimizeLevel());
  return tarn::GetFilterOptimizeLevel(levels);
}

// Callback filters share their owner and callback. Expression filters get a copy of the token
// tree, and an active filter is activated in the clone. The clone's handles come from the clone's
// own counter.
void TDataCursor::CloneFiltersInto(TDataCursor& clone) {
  for (const TFilterEntry& e : filters_) {
    const TFilter& filter = *e.Filter;
    TAddFilterOptions options;
    options.AfterOthers = filter.AfterOthers();
    options.CountCheck = filter.CountCheck();
    if (filter.IsCallback()) {
      options.CallbackOwner = filter.CallbackOwner();
      options.Callback = filter.Callback();
    } else {
      options.Tree = CopyExpressionTokens(filter.Expression());
    }
    const TFilterHandle handle = clone.AddFilter(std::move(options));
    if (filter.IsActive()) clone.ActivateFilter(handle);
  }
}

// --- rebuilding the bitmaps ---------------------------------------------------------------------

void TDataCursor::RefreshRangeAndFilters() {
  UpdateRange();
  // Filters are rebuilt only while bitmaps are in use or navigation is physical; the range is
  // always updated.
  if (GetIsPhysicalNavigation() || bitmapNavigation_) {
    UpdateAllFilters();
    RebuildFilterBitmap();
  }
}

bool TDataCursor::TryUpdateAllFilters() {
  const std::int32_t used = GetPhysicalRecordsUsed();
  // The bitmaps are sized to the records in use, and an empty table is finished at once.
  SizeCursorBitmaps(used);
  if (used == 0) return true;
  // A false result from any step ends the pass and is handed to Restarting by the caller.
  if (!UpdateRangeBitmap() || !UpdateDeletedBitmap()) return false;
  std::vector<TFilter*> earlier;
  for (TFilterEntry& e : filters_) {
    TFilter& filter = *e.Filter;
    if (!filter.IsActive()) continue;
    TRecordsBitmap& candidates = filter.Bitmap();
    // A filter's candidates are the live records, which are those set in deletedBitmap_, and they
    // are limited to the range when one is active.
    candidates.Assign(*deletedBitmap_);
    if (rangeActive_) candidates.AndBits(*rangeBitmap_);
    // An after-others filter that is not fully optimized is also narrowed by every earlier active
    // filter. If A keeps records {1,2,3} and B keeps {2,3,4}, B* is evaluated only over {2,3}.
    if (filter.AfterOthers() && filter.OptimizeLevel() != olFull)
      for (const TFilter* before : earlier) candidates.AndBits(before->Bitmap());
    if (!filter.Update()) return false;
    earlier.push_back(&filter);
  }
  return true;
}

void TDataCursor::UpdateAllFilters() {
  // Nested rebuilds are skipped, and the guard marks the update for RebuildFilterBitmap and
  // RefreshFilterBit.
  if (!bitmapNavigation_ || updatingFilters_) return;
  TGuardFlag guard(updatingFilters_);
  Restarting([&] { return TryUpdateAllFilters(); });
}

void TDataCursor::UpdateFilter(TFilter& filter) {
  if (!bitmapNavigation_ || updatingFilters_) return;
  // A single filter is rebuilt alone only when the bitmaps already match the table's size;
  // otherwise every filter is rebuilt.
  if (filterBitmap_->GetNumOfBits() == 0 || filterBitmap_->GetNumOfBits() != GetPhysicalRecordsUsed()) {
    UpdateAllFilters();
    return;
  }
  TGuardFlag guard(updatingFilters_);
  bool complete = false;
  Restarting([&] {
    // complete makes a repeated run return at once after a pass has succeeded.
    if (complete) return true;
    TRecordsBitmap& candidates = filter.Bitmap();
    candidates.Assign(*deletedBitmap_);
    if (rangeActive_) candidates.AndBits(*rangeBitmap_);
    if (filter.AfterOthers() && filter.OptimizeLevel() != olFull) {
      for (const TFilterEntry& e : filters_) {
        if (e.Filter.get() == &filter) break;
        if (e.Filter->IsActive()) candidates.AndBits(e.Filter->Bitmap());
      }
    }
    if (filter.Update()) return complete = true;
    // The table changed underneath: every bitmap is built again.
    return complete = TryUpdateAllFilters();
  });
}

void TDataCursor::RebuildFilterBitmap() {
  if (!bitmapNavigation_ || updatingFilters_ || updatingRange_) return;
  // The combined bitmap is the live records, within the range, and passing every active filter.
  // With no bits, nothing is visible.
  const std::int32_t bits = filterBitmap_->GetNumOfBits();
  if (bits == 0) {
    visibleRecordCount_ = 0;
    return;
  }
  filterBitmap_->Assign(*deletedBitmap_);
  if (rangeActive_) filterBitmap_->AndBits(*rangeBitmap_);
  bool filtered = false;
  for (const TFilterEntry& e : filters_) {
    if (!e.Filter->IsActive()) continue;
    filterBitmap_->AndBits(e.Filter->Bitmap());
    filtered = true;
  }
  // The count of set bits is used only when a range or a filter narrows the records; otherwise the
  // table's record count is used.
  visibleRecordCount_ = rangeActive_ || filtered ? filterBitmap_->GetTotalBitsSet() : GetActualRecordCount();
}

void TDataCursor::RefreshFilterBit(std::int32_t r) {
  if (!bitmapNavigation_ || updatingFilters_ || updatingRange_) return;
  // When the sizes disagree or are zero, the whole combined bitmap is rebuilt instead of one bit.
  if (filterBitmap_->GetNumOfBits() != deletedBitmap_->GetNumOfBits() || filterBitmap_->GetNumOfBits() == 0) {
    RebuildFilterBitmap();
    return;
  }
  // The same combination as RebuildFilterBitmap, for one bit.
  bool visible = deletedBitmap_->IsBitSet(r) && (!rangeActive_ || rangeBitmap_->IsBitSet(r));
  bool filtered = false;
  for (const TFilterEntry& e : filters_) {
    if (!e.Filter->IsActive()) continue;
    visible = visible && e.Filter->Bitmap().IsBitSet(r);
    filtered = true;
  }
  const bool was = filterBitmap_->IsBitSet(r);
  if (visible) {
    filterBitmap_->SetBit(r);
  } else {
    filterBitmap_->ClearBit(r);
  }
  if (rangeActive_ || filtered) {
    // The count moves by the change in this bit: a bit that was set and is now clear gives -1, and
    // no change gives 0.
    visibleRecordCount_ += static_cast<std::int32_t>(visible) - static_cast<std::int32_t>(was);
  } else {
    visibleRecordCount_ = GetActualRecordCount();
  }
}

// --- this cursor's own changes --------------------------------------------------------------------

void TDataCursor::UpdateRecordInBitmap(std::int32_t r, const std::uint8_t* record) {
  if (!bitmapNavigation_) return;
  const std::int32_t used = GetPhysicalRecordsUsed();
  SizeCursorBitmaps(used);
  if (used == 0) return;
  // Whether the record is in the range is judged from its key, except under physical navigation.
  if (rangeActive_ && !GetIsPhysicalNavigation()) {
    std::vector<std::uint8_t> key(keySize_);
    GetKeyValues(record, key.data());
    if (BelowRange(key.data()) || AboveRange(key.data())) {
      rangeBitmap_->ClearBit(r);
    } else {
      rangeBitmap_->SetBit(r);
    }
  }
  // The record is marked live, each active filter judges it again, and then its combined bit is
  // refreshed.
  deletedBitmap_->SetBit(r);
  for (TFilterEntry& e : filters_)
    if (e.Filter->IsActive()) e.Filter->UpdateRecord(r, record);
  RefreshFilterBit(r);
}

void TDataCursor::DeleteRecordInBitmap(std::int32_t r) {
  if (!bitmapNavigation_) return;
  if (rangeActive_) rangeBitmap_->ClearBit(r);
  deletedBitmap_->ClearBit(r);
  for (TFilterEntry& e : filters_)
    if (e.Filter->IsActive()) e.Filter->DeleteRecord(r);
  // During an update the combined bitmap is left alone, and the visible count is lowered by one
  // but never below zero until the bitmaps are combined again.
  if (updatingFilters_ || updatingRange_) {
    // The bitmaps are combined again when the update ends.
    if (visibleRecordCount_ > 0) --visibleRecordCount_;
    return;
  }
  RefreshFilterBit(r);
}

}  // namespace tarn

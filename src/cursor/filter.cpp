// TFilter (see filter.h).
#include "cursor/filter.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "expressions/exp_tree.h"
#include "expressions/expression_evaluator.h"
#include "expressions/text_word_search.h"
#include "storage/formats/record_layout.h"

namespace tarn {

namespace {

// A bitmap from the process's pool, returned when it goes.
class TPooledBitmap {
 public:
  // Takes a bitmap from the pool and sizes it to the bit count of like, all bits cleared, so that
  // AndBits, OrBits and Assign between the two line up bit for bit and an OR into it starts from
  // no records.
  explicit TPooledBitmap(const TRecordsBitmap& like) : bitmap_(GetNewRecordsBitmapInstance()) {
    bitmap_->SetNumOfBits(like.GetNumOfBits());
    bitmap_->ClearBits();
  }
  // Returns the bitmap to the pool on every way out, including the early false returns of the
  // builds and exceptions.
  ~TPooledBitmap() { ReturnRecordsBitmapInstance(bitmap_); }
  TPooledBitmap(const TPooledBitmap&) = delete;
  TPooledBitmap& operator=(const TPooledBitmap&) = delete;
  TRecordsBitmap& operator*() noexcept { return *bitmap_; }
  TRecordsBitmap* operator->() noexcept { return bitmap_.get(); }

 private:
  std::unique_ptr<TRecordsBitmap> bitmap_;
};

// The current index position of the source, restored when it goes.
class TIndexPositionKeeper {
 public:
  // Saves the source's filter index position so that the index switches made while building an
  // indexed node are undone on every return.
  explicit TIndexPositionKeeper(TFilterSource& source) : source_(source), position_(source.FilterIndexPosition()) {}
  ~TIndexPositionKeeper() { source_.RestoreFilterIndexPosition(position_); }
  TIndexPositionKeeper(const TIndexPositionKeeper&) = delete;
  TIndexPositionKeeper& operator=(const TIndexPositionKeeper&) = delete;

 private:
  TFilterSource& source_;
  std::uint8_t position_;
};

}  // namespace

// expression_ is pointed into the owned tree only after ownedExpression_ has taken it, and the
// optimize level is computed from that pointer.
TFilter::TFilter(TFilterSource& source, TExpTokenPtr expression, const TFilterOptions& options)
    : source_(source), ownedExpression_(std::move(expression)),
      bitmap_(GetNewRecordsBitmapInstance()), options_(options) {
  expression_ = ownedExpression_.get();
  ComputeOptimizeLevel();
}

TFilter::TFilter(TFilterSource& source, TExpToken* expression, const TFilterOptions& options)
    : source_(source), expression_(expression), bitmap_(GetNewRecordsBitmapInstance()),
      options_(options) {
  ComputeOptimizeLevel();
}

// A callback filter has no expression, so optimizeLevel_ keeps olNone and every build reads
// records one by one through the callback.
TFilter::TFilter(TFilterSource& source, std::int32_t callbackOwner, TFilterCallback callback,
                 const TFilterOptions& options)
    : source_(source), callbackOwner_(callbackOwner), callback_(callback),
      bitmap_(GetNewRecordsBitmapInstance()), options_(options) {}

// The filter's own bitmap goes back to the pool it was taken from.
TFilter::~TFilter() { ReturnRecordsBitmapInstance(bitmap_); }

// With no expression there is nothing an index can answer, so the level is olNone.
void TFilter::ComputeOptimizeLevel() {
  optimizeLevel_ = expression_ != nullptr
                       ? GetExpressionOptimizeLevel(source_, eoNOTDEFINED, *expression_, options_.CountCheck)
                       : olNone;
}

void TFilter::ResetFilterExpression(TExpTokenPtr expression) {
  ownedExpression_ = std::move(expression);
  expression_ = ownedExpression_.get();
  ComputeOptimizeLevel();
}

// Drops any owned tree first; afterwards expression_ points at a tree the caller keeps alive.
void TFilter::ResetFilterExpression(TExpToken* expression) {
  ownedExpression_.reset();
  expression_ = expression;
  ComputeOptimizeLevel();
}

// For a callback or a missing expression, the eoAND build reads only the records already set in
// the bitmap and clears those the callback rejects; with no callback and no expression,
// EvaluateRecord keeps them all.
bool TFilter::Update() {
  if (IsCallback() || expression_ == nullptr) return BuildNonIndexedBitmap(*bitmap_, nullptr, eoAND);
  // An inverted or indexed result may name records that were no candidates
  // (deleted ones among them): the filter keeps only candidates.
  TPooledBitmap candidates(*bitmap_);
  // The candidates are copied before EvaluateFilter replaces the bitmap. For example, candidates
  // {1,2,3} and a NOT over an index result of {1,2} give {3,4,...}; the AND brings that back to
  // {3}.
  candidates->Assign(*bitmap_);
  if (!EvaluateFilter(*bitmap_, expression_, eoAND)) return false;
  bitmap_->AndBits(*candidates);
  return true;
}

// Record numbers start at 1, so 0 and negative numbers are ignored. A record past the end grows
// the bitmap to exactly recordNumber bits before its bit is set.
void TFilter::UpdateRecord(std::int32_t recordNumber, const std::uint8_t* record) {
  if (recordNumber <= 0) return;
  if (recordNumber > bitmap_->GetNumOfBits()) bitmap_->SetNumOfBits(recordNumber);
  bitmap_->SetBit(recordNumber);
  if (!EvaluateRecord(expression_, record, recordNumber)) bitmap_->ClearBit(recordNumber);
}

void TFilter::DeleteRecord(std::int32_t recordNumber) noexcept { bitmap_->ClearBit(recordNumber); }

// The callback gets its owner value and the source; a null node keeps every record.
bool TFilter::EvaluateRecord(const TExpToken* node, const std::uint8_t* record, std::int32_t recordNumber) {
  if (IsCallback()) return callback_(callbackOwner_, source_, record, recordNumber);
  if (node == nullptr) return true;
  return EvaluateCondition(*node, record, &source_.ColumnBinder(), source_.FilterSortID(), source_.FilterLanguageID());
}

bool TFilter::EvaluateFilter(TRecordsBitmap& bitmap, TExpToken* node, TExpOperator parent) {
  // Operator nodes wait on a list of steps instead of recursing, so chains
  // of any length (a OR b OR c ...) are built with a flat stack. Each node's
  // result replaces the contents of the bitmap it is given; an AND or OR
  // builds its left operand in place and its right operand into a second
  // bitmap (for AND a copy of the left result, so that record evaluation
  // there reads only the records the left side kept; for OR all records).
  struct TStep {
    TExpToken* node;
    TRecordsBitmap* bitmap;
    TExpOperator parent;
    bool operandDone;
    std::unique_ptr<TRecordsBitmap> right;
  };
  // Returns the right-operand bitmaps of the steps still on the stack when a build gives false or
  // throws in the middle of the walk.
  struct TReturnBitmaps {
    std::vector<TStep>& steps;
    ~TReturnBitmaps() {
      for (TStep& step : steps)
        if (step.right) ReturnRecordsBitmapInstance(step.right);
    }
  };
  std::vector<TStep> steps;
  TReturnBitmaps returner{steps};
  // The root is built into the caller's bitmap with the caller's parent operator, so an eoAND
  // parent reads only the candidates already in it.
  steps.push_back({node, &bitmap, parent, false, nullptr});
  while (!steps.empty()) {
    // A reference into the vector: every field of step is written before the next push_back,
    // because push_back may move the elements and leave the reference dangling.
    TStep& step = steps.back();
    TExpToken* const current = step.node;
    TRecordsBitmap* const target = step.bitmap;
    // A missing operand leaves its target bitmap unchanged.
    if (current == nullptr) {
      steps.pop_back();
      continue;
    }
    // Only NOT changes the bitmap afterwards; unary minus and plus hand on their operand's result
    // as it is.
    const bool unary = current->NodeClass == enUNARY &&
                       (current->Operator == eoNOT || current->Operator == eoMINUS || current->Operator == eoPLUS);
    const bool binary = current->NodeClass == enBINARY && (current->Operator == eoAND || current->Operator == eoOR);
    if (!step.operandDone) {
      // A subtree the optimiser cannot index is evaluated whole, record by record; under an AND
      // parent only the records set in target are read.
      if (current->OptimizeLevel == olNone) {
        if (!BuildNonIndexedBitmap(*target, current, step.parent)) return false;
        steps.pop_back();
      } else if (unary || binary) {
        step.operandDone = true;
        // The left operand is built in place in target, with this node's operator as its parent.
        steps.push_back({current->Left.get(), target, current->Operator, false, nullptr});
      } else {
        // An indexable leaf: IndexedNode replaces target with the index answer, or falls back to
        // record-by-record evaluation.
        if (!IndexedNode(*target, *current)) return false;
        steps.pop_back();
      }
      continue;
    }
    if (unary) {
      if (current->Operator == eoNOT) target->NotBits();
      steps.pop_back();
      continue;
    }
    // The left operand is done; its result is in target when the right bitmap is created.
    if (!step.right) {
      step.right = GetNewRecordsBitmapInstance();
      if (current->Operator == eoAND) {
        step.right->Assign(*target);
      } else {
        // For OR the right side starts with every record, so its record-by-record evaluation tests
        // them all.
        step.right->SetNumOfBits(target->GetNumOfBits());
        step.right->SetBits();
      }
      TRecordsBitmap* const right = step.right.get();
      steps.push_back({current->Right.get(), right, current->Operator, false, nullptr});
      continue;
    }
    if (current->Operator == eoAND)
      target->AndBits(*step.right);
    else
      target->OrBits(*step.right);
    // The right bitmap is handed back to the pool here, before its step leaves the stack.
    ReturnRecordsBitmapInstance(step.right);
    steps.pop_back();
  }
  return true;
}

// The conditions an index answers: IS [NOT] NULL, comparisons, TEXTSEARCH,
// IN lists and BETWEEN. When the index the optimiser found is gone, the node
// is evaluated record by record instead.
bool TFilter::IndexedNode(TRecordsBitmap& bitmap, TExpToken& node) {
  TIndexPositionKeeper keeper(source_);
  bool upper = false;
  // IS NULL and IS NOT NULL need an index on the field itself; the range is then made from the
  // operator alone, with no constant.
  if (node.NodeClass == enUNARY && (node.Operator == eoISBLANK || node.Operator == eoNOTBLANK)) {
    const TExpToken* field = node.Left.get();
    if (field == nullptr || !ChangeToRangeIndex(source_, IndexWantedFor(*field, false, false, true)))
      return BuildNonIndexedBitmap(bitmap, &node, eoNOTDEFINED);
    return BuildIndexedBitmap(bitmap, node.Operator, nullptr, 0);
  }
  if (node.NodeClass == enBINARY || node.NodeClass == enCOMPARE) {
    const TExpToken* left = node.Left.get();
    const TExpToken* right = node.Right.get();
    // Argument 0 of the TEXTSEARCH call is the search text and argument 1 the column; a text index
    // on that column is required.
    if (IsTextSearchFunc(left)) {
      const TExpToken* search = left->GetArgumentExpToken(0);
      const TExpToken* column = left->GetArgumentExpToken(1);
      if (search == nullptr || column == nullptr || !source_.ChangeToTextIndex(column->FieldNumber))
        return BuildNonIndexedBitmap(bitmap, &node, eoNOTDEFINED);
      return BuildTextSearchBitmap(bitmap, column->FieldNumber, search->StringValue());
    }
    // KeyFieldOf may set upper, which then asks for a case-insensitive index.
    const TExpToken* field = KeyFieldOf(left, upper);
    const bool compare = node.NodeClass == enCOMPARE;
    // A comparison node may also ask for a case-insensitive index of its own, without upper.
    const bool caseInsensitive = upper || (compare && node.CaseInsensitive);
    if (field == nullptr || right == nullptr ||
        !ChangeToRangeIndex(source_, IndexWantedFor(*field, upper, caseInsensitive, false)))
      return BuildNonIndexedBitmap(bitmap, &node, eoNOTDEFINED);
    // Only comparison nodes carry a partial key length; the other binary nodes use the whole key.
    return BuildIndexedBitmap(bitmap, node.Operator, right, compare ? node.PartialLength : 0);
  }
  if (node.NodeClass == enEXTBINARY) {
    const TExpToken* field = KeyFieldOf(node.GetArgumentExpToken(0), upper);
    if (field == nullptr || !ChangeToRangeIndex(source_, IndexWantedFor(*field, upper, upper, false)))
      return BuildNonIndexedBitmap(bitmap, &node, eoNOTDEFINED);
    if (node.Operator == eoBETWEEN || node.Operator == eoNOTBETWEEN)
      return BuildIndexedRangeBitmap(bitmap, node.Operator, node.GetArgumentExpToken(1), node.GetArgumentExpToken(2));
    // IN ORs one equality range per listed value, arguments 1 to count - 1. For x IN (3, 5): one =
    // {x = 3}, all = that; one = {x = 5}, all = both; NOT IN then inverts all.
    if (node.Operator == eoIN || node.Operator == eoNOTIN) {
      TPooledBitmap all(bitmap);
      TPooledBitmap one(bitmap);
      for (std::size_t i = 1; i < node.ArgumentCount(); ++i) {
        if (!BuildIndexedBitmap(*one, eoEQ, node.GetArgumentExpToken(i), 0)) return false;
        all->OrBits(*one);
      }
      bitmap.Assign(*all);
      if (node.Operator == eoNOTIN) bitmap.NotBits();
      return true;
    }
  }
  // Any other node form is evaluated record by record.
  return BuildNonIndexedBitmap(bitmap, &node, eoNOTDEFINED);
}

bool TFilter::BuildIndexedBitmap(TRecordsBitmap& bitmap, TExpOperator op, const TExpToken* constant,
                                 std::int32_t partialLength) {
  const TKeyRange range = MakeKeyRange(CurrentRangeIndex(source_), op, constant, nullptr, partialLength);
  return BuildRangeBitmap(bitmap, range);
}

bool TFilter::BuildIndexedRangeBitmap(TRecordsBitmap& bitmap, TExpOperator op, const TExpToken* low,
                                      const TExpToken* high) {
  const TKeyRange range = MakeKeyRange(CurrentRangeIndex(source_), op, low, high, 0);
  return BuildRangeBitmap(bitmap, range);
}

// An empty range clears the bitmap; Invert may still turn that into every record.
bool TFilter::BuildRangeBitmap(TRecordsBitmap& bitmap, const TKeyRange& range) {
  if (range.Empty) {
    bitmap.ClearBits();
  } else {
    bool complement = false;
    // Counting is done only for language 0 tables with count checks on. With 1000 records and 700
    // keys in range, 300 < 700, so the 300 keys outside are read and inverted instead of the 700
    // inside.
    if (CountCheck() && source_.FilterLanguageID() == 0) {
      std::int64_t count = 0;
      if (!source_.CountIndexedRecords(range.Low.data(), range.High.data(), count)) return false;
      const std::int64_t actual = source_.FilterActualRecordCount();
      complement = actual - count < count;
    }
    if (complement) {
      if (!BuildOptimizedIndexedBitmap(bitmap, range.Low.data(), range.High.data())) return false;
    } else if (!source_.NavigateIndexedRecords(range.Low.data(), range.High.data(), bitmap)) {
      return false;
    }
    // Records whose key lies in the equal range are removed from the result.
    if (range.ExcludeEqual) {
      TPooledBitmap equal(bitmap);
      if (!source_.NavigateIndexedRecords(range.EqualLow.data(), range.EqualHigh.data(), *equal)) return false;
      equal->NotBits();
      bitmap.AndBits(*equal);
    }
  }
  if (range.Invert) bitmap.NotBits();
  return true;
}

// Walks the keys below low and above high in index order and inverts their union; on a descending
// index the lowest and highest bytes change places and the byte steps are reversed.
bool TFilter::BuildOptimizedIndexedBitmap(TRecordsBitmap& bitmap, const std::uint8_t* low, const std::uint8_t* high) {
  const TKeyRangeIndex index = CurrentRangeIndex(source_);
  const std::size_t size = index.KeySize;
  const bool descending = index.Layout.Descending;
  std::vector<std::uint8_t> from(size), to(size);
  TPooledBitmap outside(bitmap);
  TPooledBitmap part(bitmap);
  // The keys before the range in index order (byte order reversed on a
  // descending index), then the keys after it.
  if (descending) FillAllHighBytes(index, from.data()); else FillAllLowBytes(index, from.data());
  std::memcpy(to.data(), low, size);
  // A false step means no key can come before low, so that side is skipped.
  const bool before = descending ? IncLastByte(index, to.data(), size - 1) : DecLastByte(index, to.data(), size - 1);
  if (before) {
    if (!source_.NavigateIndexedRecords(from.data(), to.data(), *part)) return false;
    outside->OrBits(*part);
  }
  std::memcpy(from.data(), high, size);
  // Likewise, a false step means no key can come after high.
  const bool after = descending ? DecLastByte(index, from.data(), size - 1) : IncLastByte(index, from.data(), size - 1);
  if (descending) FillAllLowBytes(index, to.data()); else FillAllHighBytes(index, to.data());
  if (after) {
    if (!source_.NavigateIndexedRecords(from.data(), to.data(), *part)) return false;
    outside->OrBits(*part);
  }
  // Records in neither outer run become set, including any that the index does not hold; Update's
  // AND with the candidates removes those.
  outside->NotBits();
  bitmap.Assign(*outside);
  return true;
}

// An eoAND parent tests only the set bits; any other parent sets every bit and then tests each
// record from 1 to the bit count.
bool TFilter::BuildNonIndexedBitmap(TRecordsBitmap& bitmap, const TExpToken* node, TExpOperator parent) {
  const std::uint8_t* record = nullptr;
  // An expression reads each record once and changes nothing: the source may
  // read the records in runs. A callback may do anything, so it reads them
  // one by one.
  struct TScan {
    TFilterSource* source;
    explicit TScan(TFilterSource* s) : source(s) {
      if (source != nullptr) source->BeginRecordScan();
    }
    ~TScan() {
      if (source != nullptr) source->EndRecordScan();
    }
    TScan(const TScan&) = delete;
    TScan& operator=(const TScan&) = delete;
  } scan(node != nullptr && !IsCallback() ? &source_ : nullptr);
  if (parent == eoAND) {
    std::int32_t r = 0, counter = 0;
    while (bitmap.GetNextBitsSet(r, 1, counter)) {
      if (!source_.ReadFilterRecord(r, record)) return false;
      if (!EvaluateRecord(node, record, r)) bitmap.ClearBit(r);
    }
    return true;
  }
  bitmap.SetBits();
  const std::int32_t n = bitmap.GetNumOfBits();
  for (std::int32_t r = 1; r <= n; ++r) {
    if (!source_.ReadFilterRecord(r, record)) return false;
    // Records that are not live are not evaluated, so their bits stay set here.
    if (record[kRecordDeletedOffset] != kRecordLive) continue;
    if (!EvaluateRecord(node, record, r)) bitmap.ClearBit(r);
  }
  return true;
}

// Each word's records are ANDed into the bitmap, so with no usable words the candidates stay as
// they were.
bool TFilter::BuildTextSearchBitmap(TRecordsBitmap& bitmap, std::uint16_t fieldNumber, const std::string& searchText) {
  const TTextIndexParams& params = source_.FilterTextIndexParams();
  const std::vector<TTextWord> words =
      CreateWordsList(searchText, true, params, source_.FilterLanguageID(), source_.FilterSortID());
  const TKeyRangeIndex index = CurrentRangeIndex(source_);
  TPooledBitmap work(bitmap);
  for (const TTextWord& entry : words) {
    std::string word = entry.Word;
    std::int32_t partial = 0;
    // A trailing '*' makes a prefix search on the rest of the word, with a partial length of its
    // byte count; a lone '*' is skipped.
    if (!word.empty() && word.back() == '*') {
      word.pop_back();
      partial = static_cast<std::int32_t>(word.size());
      if (word.empty()) continue;
    } else if (IsStopWord(word, params, source_.FilterLanguageID(), source_.FilterSortID())) {
      continue;
    }
    const TKeyRange range = MakeTextWordRange(index, fieldNumber, word, partial);
    // A word that gives an empty range matches nothing, so the bitmap is cleared; the later words
    // then AND into an empty bitmap.
    if (range.Empty) {
      bitmap.ClearBits();
      continue;
    }
    if (!source_.NavigateIndexedRecords(range.Low.data(), range.High.data(), *work)) return false;
    bitmap.AndBits(*work);
  }
  return true;
}

}  // namespace tarn

// TCombinedRows: WHERE parts placed on the source cursors and the
// nested-loop walk over the combined rows of the source tables.
#include "sql/combined_rows.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "cursor/filter_optimizer.h"
#include "expressions/exp_tree.h"
#include "expressions/expression_evaluator.h"
#include "expressions/expression_verifier.h"
#include "expressions/filter_preparation.h"
#include "sql/query_statement.h"
#include "sql/row_sources.h"
#include "sql/sql_errors.h"
#include "storage/formats/data_types.h"
#include "storage/formats/record_layout.h"

namespace tarn {

namespace {

// Names the clause in verification messages; VerifyConditions passes the same text for the WHERE
// tree, the scan expression and every join condition.
constexpr std::string_view kWhereClause = "WHERE or JOIN clause";

}  // namespace

// The first two bytes of the value hold the boolean as a 16-bit flag: 1 reads as true, 0 as false.
// The memcpy reads it whatever the alignment of ValueData().
bool IsTrueValue(const TExpToken& value) {
  if (value.IsNull) return false;
  std::uint16_t flag = 0;
  std::memcpy(&flag, value.ValueData(), sizeof flag);
  return flag != 0;
}

// Every part gets its prepared filter and optimise level before any is placed. Pass 1 places the
// parts with a level, then the join order may be optimised, then pass 2 places the rest.
// BuildLevels reads the join order, so it must come after OptimizeTableJoins.
void TCombinedRows::Prepare(bool simpleCount) {
  simpleCount_ = simpleCount;
  VerifyConditions();
  std::vector<TWherePart> parts;
  CollectWhereParts(q_.WhereTree.get(), eoNOTDEFINED, parts);
  for (TWherePart& part : parts) {
    part.Prepared = PrepareForFilter(*part.Node);
    part.Level = GetExpressionOptimizeLevel(*part.Table->Cursor, eoNOTDEFINED, *part.Prepared, TCountCheck::Off);
  }
  for (TWherePart& part : parts) PlaceWherePart(part, 1);
  if (plan_.HasJoins && !plan_.NoJoinOptimize && q_.CanOptimizeTableJoins()) q_.OptimizeTableJoins();
  for (TWherePart& part : parts) PlaceWherePart(part, 2);
  BuildLevels();
  // This count is the denominator of ReportProgress; with no levels it stays 0, which turns
  // percentages off.
  driverCount_ = levels_.empty() ? 0 : levels_.front().Table->Cursor->GetRecordCount();
  // The step is at least 1, so each progress report is at least one percent past the last.
  progressStep_ = std::max(1, q_.Statement().GetProgressPercent());
}

// --- WHERE as filters ------------------------------------------------------------------------

void TCombinedRows::VerifyConditions() {
  const std::string database = q_.Statement().Directory().Name();
  const auto verify = [&](TExpTokenPtr& tree) {
    if (!tree) return;
    VerifyExpressionToken(TARN_SQLPARSE, database, {}, true, &q_, nullptr, *tree,
                          kWhereClause);
    // Each verified tree must end up boolean.
    if (tree->DataType != dtBoolean) RaiseSqlError("WHERE or JOIN clause must be a boolean expression");
  };
  verify(q_.WhereTree);
  verify(q_.ScanExpression);
  for (TRunSource* source : q_.Order()) {
    for (const auto& join : source->Joins) verify(join->Condition);
  }
}

// Filters compare with the plan's sort and language, as the rest of the query does.
TExpTokenPtr TCombinedRows::PrepareForFilter(const TExpToken& node) const {
  TFilterCompare compare;
  compare.NoPartialCompare = true;
  compare.SortID = plan_.SortID;
  compare.LanguageID = plan_.LanguageID;
  return BuildNextFilterExpression(node, &q_, compare);
}

// Splitting descends only through AND nodes that span several tables. In a.x = 1 AND b.y = a.z AND
// c.w > 0, the parts a.x = 1 and c.w > 0 each become a part of their own table, and b.y = a.z goes
// to the scan tokens. An OR over two tables is kept whole; an OR over one table is one part.
void TCombinedRows::CollectWhereParts(TExpToken* node, TExpOperator parentOperator,
                                         std::vector<TWherePart>& parts) {
  if (node == nullptr) return;
  TPlanSource* table = nullptr;
  const bool multiple = plan_.ContainsMultipleDataSources(node, &table);
  if (!multiple && table != nullptr) {
    TWherePart part;
    part.Node = node;
    part.Table = &q_.Run(*table);
    parts.push_back(std::move(part));
    return;
  }
  if (multiple && node->NodeClass == enBINARY && node->Operator == eoAND) {
    CollectWhereParts(node->Left.get(), eoAND, parts);
    CollectWhereParts(node->Right.get(), eoAND, parts);
    return;
  }
  // Several tables in a part that cannot be split, or no table at all: the
  // part is evaluated for every combined row.
  q_.AddTempScanTokens(CopyExpressionTokens(node), parentOperator);
}

void TCombinedRows::AddSourceFilter(TRunSource& table, TExpTokenPtr prepared) {
  TAddFilterOptions options;
  options.Tree = std::move(prepared);
  const TFilterHandle handle = table.Cursor->AddFilter(std::move(options));
  table.Cursor->ActivateFilter(handle);
  table.Filters.push_back(handle);
}

// Each part is placed exactly once: pass 1 handles parts with an optimise level and pass 2 the
// others. With simpleCount, pass 1 turns every part into a filter. Placing a part moves its
// Prepared tree away.
void TCombinedRows::PlaceWherePart(TWherePart& part, int pass) {
  TRunSource& table = *part.Table;
  if (simpleCount_) {
    if (pass == 1) AddSourceFilter(table, std::move(part.Prepared));
    return;
  }
  if (pass == 1) {
    if (part.Level == olNone) return;
    // A part on the target of an outer join is evaluated per combined row instead of filtering
    // that table's cursor.
    if (q_.IsTargetOfOuterJoin(table)) {
      q_.AddTempScanTokens(CopyExpressionTokens(part.Node), eoAND);
    } else {
      AddSourceFilter(table, std::move(part.Prepared));
    }
    return;
  }
  if (part.Level != olNone) return;
  // A part no index serves becomes a filter only when the query has no joins or its table is not a
  // join target. Otherwise it is checked per combined row.
  if (!plan_.HasJoins || q_.IsTargetOfJoin(table)) {
    q_.AddTempScanTokens(CopyExpressionTokens(part.Node), eoAND);
  } else {
    AddSourceFilter(table, std::move(part.Prepared));
  }
}

// --- combined rows ------------------------------------------------------------------------------

void TCombinedRows::AddLevelsJoinedFrom(TRunSource& table, std::vector<bool>& placed) {
  // Adds the tables joined from `table`, depth first. With order [A, B, C], A joining B and B
  // joining C, the levels are A, B (A-B join), C (B-C join). A join whose inner table is missing
  // from the order, or already placed, is skipped.
  const std::vector<TRunSource*>& order = q_.Order();
  for (const auto& join : table.Joins) {
    const auto at =
        static_cast<std::size_t>(std::find(order.begin(), order.end(), join->Inner) - order.begin());
    if (at >= placed.size() || placed[at]) continue;
    placed[at] = true;
    levels_.push_back({join->Inner, join.get()});
    AddLevelsJoinedFrom(*join->Inner, placed);
  }
}

// With order [A, B, C] where only A joins B, the levels are A, B (join), C (no join). Every row of
// C then combines with every A-B row.
void TCombinedRows::BuildLevels() {
  levels_.clear();
  const std::vector<TRunSource*>& order = q_.Order();
  std::vector<bool> placed(order.size(), false);
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (placed[i]) continue;
    // The driving table, then any table no join reaches (a cross product).
    placed[i] = true;
    levels_.push_back({order[i], nullptr});
    AddLevelsJoinedFrom(*order[i], placed);
  }
}

bool TCombinedRows::InitLevel(std::size_t i) {
  TLevel& level = levels_[i];
  TRunSource& table = *level.Table;
  TDataCursor& cursor = *table.Cursor;
  // The join filter is rebuilt for each outer row, with that row's values in it. It is added once
  // (a handle of 0 means none yet) and later reset on the same handle, so filters do not pile up
  // on the cursor.
  if (level.Join != nullptr && level.Join->Condition) {
    TExpTokenPtr joinFilter = q_.BuildNextJoinFilter(*level.Join);
    if (joinFilter) {
      TExpTokenPtr prepared = PrepareForFilter(*joinFilter);
      if (level.Join->FilterHandle == 0) {
        TAddFilterOptions options;
        options.Tree = std::move(prepared);
        level.Join->FilterHandle = cursor.AddFilter(std::move(options));
        cursor.ActivateFilter(level.Join->FilterHandle);
      } else {
        cursor.ResetFilter(std::move(prepared), level.Join->FilterHandle);
      }
    }
  }
  cursor.SetToBegin();
  // Starting the driving level discards whatever block an earlier walk left.
  if (i == 0 && readInBlocks_) {
    blockCount_ = blockNext_ = 0;
    blockEnd_ = false;
    return NextFromBlock(table);
  }
  if (cursor.GetNextRecord(table.Record.data()) == 0) {
    table.AtEnd = false;
    return true;
  }
  table.AtEnd = true;
  // An outer join without a match gives one row with the table at its end.
  return level.Join != nullptr && (level.Join->Type == jtLeftOuter || level.Join->Type == jtRightOuter);
}

// Reads up to 256 records per ReadRecordBlock call, which returns the count actually read. A
// nonzero answer marks the last block: once that block is used up, the table is at its end. A read
// of 0 records ends the table at once. For example, 600 records come as 256, 256 and 88.
bool TCombinedRows::NextFromBlock(TRunSource& table) {
  constexpr std::int32_t kBlockRecords = 256;
  const std::size_t size = table.Record.size();
  if (blockNext_ >= blockCount_) {
    if (blockEnd_) {
      table.AtEnd = true;
      return false;
    }
    block_.resize(size * kBlockRecords);
    std::int32_t count = kBlockRecords;
    blockEnd_ = table.Cursor->ReadRecordBlock(count, block_.data()) != 0;
    blockCount_ = count;
    blockNext_ = 0;
    if (count == 0) {
      table.AtEnd = true;
      return false;
    }
  }
  // Record k of the block starts at byte k * record size.
  std::memcpy(table.Record.data(), block_.data() + static_cast<std::size_t>(blockNext_) * size, size);
  ++blockNext_;
  table.AtEnd = false;
  return true;
}

bool TCombinedRows::AdvanceLevel(std::size_t i) {
  TRunSource& table = *levels_[i].Table;
  // A level already at its end is never advanced, so an outer join's unmatched row is produced
  // once.
  if (table.AtEnd) return false;
  if (i == 0 && readInBlocks_) return NextFromBlock(table);
  if (table.Cursor->GetNextRecord(table.Record.data()) == 0) return true;
  table.AtEnd = true;
  return false;
}

// Positions the levels from `from` on for the current rows of the levels
// before it, moving those on (innermost first) when a level finds no row.
bool TCombinedRows::Settle(std::size_t from) {
  // With levels A, B, C: if C finds no row for the current B, B moves on; if B is exhausted, A
  // moves on. After a move, the levels after the moved one are started again. The walk ends when
  // level 0 cannot move.
  std::size_t i = from;
  while (i < levels_.size()) {
    if (InitLevel(i)) {
      ++i;
      continue;
    }
    for (;;) {
      if (i == 0) return false;
      --i;
      if (AdvanceLevel(i)) break;
    }
    ++i;
  }
  return true;
}

bool TCombinedRows::First() {
  if (levels_.empty()) return false;
  if (!InitLevel(0)) return false;
  return Settle(1);
}

// Like an odometer, the innermost level advances first; Settle then restarts the levels inside it.
bool TCombinedRows::Next() {
  std::size_t i = levels_.size();
  while (i > 0) {
    --i;
    if (AdvanceLevel(i)) return Settle(i + 1);
  }
  return false;
}

bool TCombinedRows::PassesScan() {
  // Both the query's scan expression and the tokens gathered for per-row checks must hold; a
  // missing tree checks nothing.
  for (const TExpTokenPtr* tree : {&q_.ScanExpression, &q_.TempScanExpression}) {
    if (!*tree) continue;
    if (!EvaluateCondition(**tree, nullptr, &q_, plan_.SortID, plan_.LanguageID)) return false;
  }
  return true;
}

bool TCombinedRows::ReportProgress() {
  // Progress counts changes of the driving record number from one combined row to the next, so the
  // many joined rows of one driver row count once. For example, with 1000 driver records and a
  // step of 5, 5 percent is reported at the 50th driver row.
  const std::int32_t record = LoadInt32(levels_.front().Table->Record.data() + kRecordNumberOffset);
  if (record == lastDriverRecord_) return false;
  lastDriverRecord_ = record;
  ++driverRows_;
  if (driverCount_ <= 0) return false;
  const int percent = static_cast<int>(std::min<std::int64_t>(100, driverRows_ * 100 / driverCount_));
  if (percent < lastPercent_ + progressStep_) return false;
  lastPercent_ = percent;
  // Kept read locks are given up before the callback, which may take its time. The callback's
  // answer is returned.
  for (TDataTable* table : runTables_) table->ReleaseKeptReadLock();
  return q_.Statement().ReportProgress(percent);
}

void TCombinedRows::BeginReadRuns() {
  // Ending earlier runs first keeps runTables_ from listing a table twice. Sources without a
  // cursor or table are skipped.
  EndReadRuns();
  for (TRunSource* source : q_.Order()) {
    TDataTable* table = source->Cursor ? source->Cursor->Table() : nullptr;
    if (table == nullptr) continue;
    runTables_.push_back(table);
    table->BeginReadRun();
  }
}

// Every table's run is ended even when one throws. The list is cleared, so a second call, such as
// the destructor's, does nothing.
void TCombinedRows::EndReadRuns() noexcept {
  for (TDataTable* table : runTables_) {
    try {
      table->EndReadRun();
    } catch (...) {
      // An unlock the operating system refused leaves nothing to undo here.
    }
  }
  runTables_.clear();
}


void TCombinedRows::ReportEnd() {
  if (lastPercent_ >= 100) return;
  // Setting 100 before reporting makes later calls do nothing. The callback's answer is ignored
  // here.
  lastPercent_ = 100;
  for (TDataTable* table : runTables_) table->ReleaseKeptReadLock();
  q_.Statement().ReportProgress(100);
}

}  // namespace tarn

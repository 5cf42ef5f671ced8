// TCombinedRows: the rows a SELECT, UPDATE or DELETE walks. It places the
// WHERE condition on the source cursors (the parts an index serves as
// filters first, then the join order optimised, then the other parts as
// filters or per-row conditions), and walks the combined rows of the source
// tables by nested loops: each join's condition, with the outer row's values
// put in, becomes a filter on the joined table, and the innermost joins
// advance first, like an odometer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sql/row_sources.h"

namespace tarn {

// Whether an evaluated condition holds: a non-NULL boolean that is not 0.
bool IsTrueValue(const TExpToken& value);

class TCombinedRows {
 public:
  explicit TCombinedRows(TRowSources& rows) : q_(rows), plan_(rows.Plan()) {}
  ~TCombinedRows() { EndReadRuns(); }
  TCombinedRows(const TCombinedRows&) = delete;
  TCombinedRows& operator=(const TCombinedRows&) = delete;

  // Verifies what remains of the WHERE tree, the scan expression and every
  // join condition (each must be boolean), places the WHERE parts and orders
  // the walk. The source filters of an earlier execution must be gone
  // (ResetAllSourceFilters). simpleCount: the answer is the filtered record
  // count of the single source, so every part becomes a filter.
  void Prepare(bool simpleCount = false);
  // Reads the driving table in blocks of records (one cursor operation each)
  // instead of one record at a time. Its cursor is then not on the current
  // row, so only a walk that changes no row may ask for it.
  void SetReadInBlocks(bool value) noexcept { readInBlocks_ = value; }
  // The first and the next combined row: each source's Record holds its
  // row, or AtEnd is set for an outer join without a match.
  bool First();
  bool Next();
  // Whether the current combined row satisfies the conditions evaluated per
  // row (over several tables, or single-table parts no filter serves).
  bool PassesScan();
  // Counts the driving table's rows and reports progress every step; true
  // when the callback asked to stop.
  bool ReportProgress();
  // The walk's read runs: from BeginReadRuns to EndReadRuns (or the end of
  // this object) a read lock a source table takes may outlive the cursor
  // operation that took it. Progress reports give kept locks up first, as the
  // application may take its time.
  void BeginReadRuns();
  void EndReadRuns() noexcept;
  // Reports 100 percent unless that was reported already.
  void ReportEnd();
  TRunSource& Driver() const { return *levels_.front().Table; }

 private:
  struct TLevel {
    TRunSource* Table = nullptr;
    TRunJoin* Join = nullptr;  // none for the driving table and unjoined tables
  };
  // A part of the WHERE tree that refers to one source table.
  struct TWherePart {
    TExpToken* Node = nullptr;
    TRunSource* Table = nullptr;
    TExpTokenPtr Prepared;
    TOptimizeLevel Level = olNone;
  };

  void VerifyConditions();
  void CollectWhereParts(TExpToken* node, TExpOperator parentOperator, std::vector<TWherePart>& parts);
  void PlaceWherePart(TWherePart& part, int pass);
  void AddSourceFilter(TRunSource& table, TExpTokenPtr prepared);
  TExpTokenPtr PrepareForFilter(const TExpToken& node) const;
  void BuildLevels();
  void AddLevelsJoinedFrom(TRunSource& table, std::vector<bool>& placed);
  bool InitLevel(std::size_t i);
  bool AdvanceLevel(std::size_t i);
  bool Settle(std::size_t from);
  bool NextFromBlock(TRunSource& table);

  TRowSources& q_;
  const TRowSourcePlan& plan_;
  bool simpleCount_ = false;
  std::vector<TLevel> levels_;
  std::int32_t lastDriverRecord_ = -1;
  std::int64_t driverRows_ = 0;
  std::int32_t driverCount_ = 0;
  int lastPercent_ = 0;
  int progressStep_ = 100;
  bool readInBlocks_ = false;
  std::vector<std::uint8_t> block_;
  std::int32_t blockCount_ = 0;
  std::int32_t blockNext_ = 0;
  bool blockEnd_ = false;
  std::vector<TDataTable*> runTables_;  // tables in a read run, once per source
};

// The read runs of a walk for a scope.
class TWalkReadRuns {
 public:
  explicit TWalkReadRuns(TCombinedRows& rows) : rows_(rows) { rows_.BeginReadRuns(); }
  ~TWalkReadRuns() { rows_.EndReadRuns(); }
  TWalkReadRuns(const TWalkReadRuns&) = delete;
  TWalkReadRuns& operator=(const TWalkReadRuns&) = delete;

 private:
  TCombinedRows& rows_;
};

}  // namespace tarn

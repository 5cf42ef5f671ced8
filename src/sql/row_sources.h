// TRowSources: the run-time side of a plan's source tables, owned by an
// executor: a cursor and a current row per source, the filters placed on the
// cursors, the executor's own copies of the plan's conditions (the WHERE
// parts, the scan expression, the join conditions; the statement's
// placeholders put their values there), the joins as this executor walks
// them (the driving table may change by record counts, join_planning.cpp)
// and the per-row conditions of the current execution.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "cursor/data_cursor.h"
#include "sql/row_source_plan.h"

namespace tarn {

class TQueryStatement;
struct TRunSource;

// A join as the executor walks it: the plan's join, maybe reversed.
struct TRunJoin {
  TRunSource* Outer = nullptr;
  TRunSource* Inner = nullptr;
  TJoinType Type = jtNone;
  TExpTokenPtr Condition;          // the executor's copy; none for a default join
  TFilterHandle FilterHandle = 0;  // the join filter placed on the inner cursor
};

struct TRunSource {
  const TPlanSource* Plan = nullptr;
  TDataDirectory* Directory = nullptr;  // opened through the session; given back with the cursor
  std::unique_ptr<TDataCursor> Cursor;
  std::vector<std::uint8_t> Record;  // the current row
  bool AtEnd = false;                // no current row: every column reads NULL
  std::vector<TFilterHandle> Filters;  // WHERE filters placed on the cursor
  std::vector<std::unique_ptr<TRunJoin>> Joins;  // joins whose outer table this is
};

// The column binder of the executor's copies: columns resolve as the plan
// binds them and read their source's current row.
class TRowSources final : public TColumnBinder {
 public:
  explicit TRowSources(TQueryStatement& statement) : statement_(statement) {}
  ~TRowSources() override;
  TRowSources(const TRowSources&) = delete;
  TRowSources& operator=(const TRowSources&) = delete;

  TQueryStatement& Statement() const noexcept { return statement_; }

  // Opens a cursor on each source of the plan being bound (in list order;
  // a table the session has no password for asks the statement's password
  // callback) and gives each plan source its table's field definitions.
  void Open(TRowSourcePlan& plan, bool readOnly);
  // Takes the bound plan: the walk order and the joins are the plan's, the
  // conditions are copied, and their placeholders added to slots.
  void Attach(const TRowSourcePlan& plan, TPlaceholderNodes& slots);

  const TRowSourcePlan& Plan() const noexcept { return *plan_; }
  TRunSource& Run(const TPlanSource& source) const { return *sources_[source.Index]; }
  TRunSource& RunAt(std::size_t index) const { return *sources_[index]; }
  std::size_t Count() const noexcept { return sources_.size(); }
  // The sources in the order of the walk (the driving table first).
  const std::vector<TRunSource*>& Order() const noexcept { return order_; }

  // This executor's copies of the plan's WHERE parts and scan expression,
  // and the conditions over several tables or without a filter of the
  // current execution.
  TExpTokenPtr WhereTree;
  TExpTokenPtr ScanExpression;
  TExpTokenPtr TempScanExpression;
  void AddTempScanTokens(TExpTokenPtr part, TExpOperator parentOperator);

  // Drops every filter placed on the cursors and every join filter, clears
  // the at-end flags and the per-row conditions of the last execution.
  void ResetAllSourceFilters();

  // --- the walk's joins (join_planning.cpp) ----------------------------------------------
  bool IsTargetOfJoin(const TRunSource& table) const;
  bool IsTargetOfOuterJoin(const TRunSource& table) const;
  // Between the filter passes: whether a table reached by inner joins may
  // drive instead (not with NOJOINOPTIMIZE), and the change of driving table
  // when one has fewer records (as filtered) than the driving table.
  bool CanOptimizeTableJoins() const;
  void OptimizeTableJoins();
  // The join filter for the current row of the outer table.
  TExpTokenPtr BuildNextJoinFilter(const TRunJoin& join);

  // --- TColumnBinder: the columns of the trees -------------------------------------------------
  // Verification of the executor's copies: the plan's column binding.
  bool Resolve(TExpToken& node) override { return plan_->ResolveColumn(node); }
  // A bound column: the value of its source's current row (record is not
  // used), NULL when the source is at its end.
  void Read(const std::uint8_t* record, TExpToken& node) override;
  // TEXTSEARCH/TEXTOCCURS on a column of a source table: the words follow
  // that table's text-index parameters, language and sort, as its text index
  // and filters do (the plan's language and sort without an open cursor).
  std::int32_t TextSearch(const TExpToken& column, std::string_view search, std::string_view text, bool occurs,
                          std::uint16_t languageID, std::uint16_t sortID) override;

 private:
  void FlipJoins(TRunSource& table);
  void FlipJoin(TRunJoin& join);

  TQueryStatement& statement_;
  const TRowSourcePlan* plan_ = nullptr;
  std::vector<std::unique_ptr<TRunSource>> sources_;  // by the plan sources' Index
  std::vector<TRunSource*> order_;
};

}  // namespace tarn

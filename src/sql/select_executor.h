// TSelectExecutor: the run-time state of one prepared SELECT and its
// executions. It owns the source cursors and their rows (TRowSources, with
// the executor's copies of the conditions that the placeholders fill), the
// result table of a canned answer (or the filtered source cursor of a live
// one) and the answer of a sub-select read for IN. It reads the plan and
// never changes it: executing again builds nothing the plan holds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cursor/data_cursor.h"
#include "sql/row_sources.h"
#include "sql/select_plan.h"

namespace tarn {

class TQueryStatement;

class TSelectExecutor {
 public:
  // rows: the sources the plan was bound with (opened by the binder).
  TSelectExecutor(TQueryStatement& statement, const TSelectPlan& plan, std::unique_ptr<TRowSources> rows);
  ~TSelectExecutor();
  TSelectExecutor(const TSelectExecutor&) = delete;
  TSelectExecutor& operator=(const TSelectExecutor&) = delete;

  const TSelectPlan& Plan() const noexcept { return plan_; }
  TRowSources& Rows() const noexcept { return *rows_; }

  // The answer's cursor: a canned answer's result table, the live source's
  // cursor; a UNION part writes into the result table of the query it
  // follows (SetResultTarget).
  TDataCursor* ResultCursor() const noexcept { return resultCursor_; }
  void SetResultTarget(TDataCursor* cursor) noexcept { resultCursor_ = cursor; }

  // Runs the query once; answers the number of rows of the answer.
  std::int64_t Execute();

  // IN with this sub-select: whether value is among the answer's first
  // column (read once per execution).
  bool Contains(const TExpToken& value);

 private:
  void CreateResultTable();
  void FreeResultTable() noexcept;
  void ExecuteLive();

  TQueryStatement& statement_;
  const TSelectPlan& plan_;
  std::unique_ptr<TRowSources> rows_;
  TDataCursor* resultCursor_ = nullptr;       // the canned answer's or the live source's cursor
  std::unique_ptr<TDataCursor> ownedResult_;  // a canned answer's cursor
  TDataDirectory* resultDirectory_ = nullptr;
  std::string resultName_;
  bool resultTemporary_ = true;
  std::vector<TExpTokenPtr> subSelectValues_;
  bool subSelectLoaded_ = false;
};

}  // namespace tarn

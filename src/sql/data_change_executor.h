// TDataChangeExecutor: the run-time state of one prepared INSERT, UPDATE or
// DELETE: the tables' cursors and rows (TRowSources, with the executor's
// copies of the conditions) and its own copies of the values, which the
// placeholders fill. It reads the plan and never changes it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sql/data_change_plan.h"
#include "sql/row_sources.h"

namespace tarn {

class TDataChangeExecutor {
 public:
  TDataChangeExecutor(TQueryStatement& statement, const TDataChangePlan& plan, std::unique_ptr<TRowSources> rows);
  TDataChangeExecutor(const TDataChangeExecutor&) = delete;
  TDataChangeExecutor& operator=(const TDataChangeExecutor&) = delete;

  const TDataChangePlan& Plan() const noexcept { return plan_; }
  TRowSources& Rows() const noexcept { return *rows_; }
  // The executor's copy of each value (INSERT ... SELECT: a column of the
  // SELECT's result).
  const std::vector<TExpTokenPtr>& Values() const noexcept { return values_; }

  // Runs the statement once.
  void Execute();
  // The rows changed by the last execution so far: after a failure, the rows
  // of the batches committed before it.
  std::int64_t RowsAffected() const noexcept { return rowsAffected_; }
  void SetRowsAffected(std::int64_t rows) noexcept { rowsAffected_ = rows; }

 private:
  TQueryStatement& statement_;
  const TDataChangePlan& plan_;
  std::unique_ptr<TRowSources> rows_;
  std::vector<TExpTokenPtr> values_;
  std::int64_t rowsAffected_ = 0;
};

}  // namespace tarn

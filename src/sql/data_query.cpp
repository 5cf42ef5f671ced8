// TDataQuery: parsing (through a TSqlParser), preparation (binding the parse
// result into a plan and making the executor), execution, the UNION wiring
// and the sub-select interface the expression trees call.
#include "sql/data_query.h"

#include <chrono>
#include <type_traits>

#include "sql/data_change_executor.h"
#include "sql/data_change_plan.h"
#include "sql/query_statement.h"
#include "sql/row_sources.h"
#include "sql/select_binding.h"
#include "sql/select_executor.h"
#include "sql/select_plan.h"
#include "sql/sql_errors.h"
#include "sql/sql_parser.h"

namespace tarn {

namespace {

using TClock = std::chrono::steady_clock;

}  // namespace

// Parsing, preparation and execution each fill in the parts this constructor leaves empty.
TDataQuery::TDataQuery(TQueryStatement& statement) : statement_(statement) {}

void TDataQuery::ParseQuery(TQueryRole role) {
  // The parser writes the parse result and the statement kind into parsed_.
  TSqlParser parser(statement_, parsed_);
  parser.ParseQuery(role);
}

TDataQuery::~TDataQuery() {
  // The executors close their cursors and free their result tables before
  // the plans they read go.
  selectExecutor_.reset();
  // Resetting here makes the executors go before the plans, whatever the member order.
  changeExecutor_.reset();
}

const TSelectPlan& TDataQuery::SelectPlan() const {
  // Also raised for a query that is not a SELECT, since only SELECT preparation makes this plan.
  if (!selectPlan_) RaiseSqlError("Internal query error: the query is not prepared");
  return *selectPlan_;
}

void TDataQuery::PrepareQuery(bool requestLive, std::int64_t maxRowCount) {
  // Re-preparing drops the old executors before the plans they read, in the destructor's order.
  selectExecutor_.reset();
  changeExecutor_.reset();
  selectPlan_.reset();
  changePlan_.reset();
  if (parsed_.Kind == skSelect) {
    auto rows = std::make_unique<TRowSources>(statement_);
    std::unique_ptr<TSelectPlan> plan =
        TSelectBinder(statement_, SelectSyntax(), *rows).Bind(requestLive, maxRowCount);
    selectPlan_ = std::move(plan);
    // The binder reads the row sources by reference; the executor takes them over only after
    // binding.
    selectExecutor_ = std::make_unique<TSelectExecutor>(statement_, *selectPlan_, std::move(rows));
    return;
  }
  if (parsed_.Kind == skInsert || parsed_.Kind == skUpdate || parsed_.Kind == skDelete) {
    auto rows = std::make_unique<TRowSources>(statement_);
    // INSERT, UPDATE and DELETE syntax all derive from TFromSyntax, so the visitor returns the
    // common base. Any other alternative raises an internal error.
    const TFromSyntax& syntax = std::visit(
        [](const auto& parsed) -> const TFromSyntax& {
          if constexpr (std::is_base_of_v<TFromSyntax, std::decay_t<decltype(parsed)>>) {
            return parsed;
          } else {
            RaiseSqlError("Internal query error: no parse result");
          }
        },
        parsed_.Statement);
    changePlan_ = BindDataChange(statement_, parsed_.Kind, syntax, *rows);
    changeExecutor_ = std::make_unique<TDataChangeExecutor>(statement_, *changePlan_, std::move(rows));
    return;
  }
  PrepareDefinitionQuery();
}

// Without a select plan the answer is true, matching what the header documents for the other
// kinds.
bool TDataQuery::LiveRequested() const noexcept { return selectPlan_ ? selectPlan_->RequestLive : true; }

bool TDataQuery::LiveGranted() const noexcept { return selectPlan_ && selectPlan_->LiveResult; }

void TDataQuery::SetUnionTarget(TDataCursor* result) {
  if (selectExecutor_) selectExecutor_->SetResultTarget(result);
}

TDataCursor* TDataQuery::ResultCursor() const noexcept {
  return selectExecutor_ ? selectExecutor_->ResultCursor() : nullptr;
}

std::int64_t TDataQuery::RowsAffected() const noexcept {
  // For a SELECT, the member holds the count its last execution returned.
  return changeExecutor_ ? changeExecutor_->RowsAffected() : rowsAffected_;
}

void TDataQuery::ExecuteQuery(TDataCursor*& result) {
  const TClock::time_point start = TClock::now();
  result = nullptr;
  if (selectExecutor_) {
    rowsAffected_ = selectExecutor_->Execute();
    result = selectExecutor_->ResultCursor();
  } else if (changeExecutor_) {
    changeExecutor_->Execute();
  } else {
    ExecuteDefinitionQuery();
  }
  // If execution throws, this line is skipped and the previous time stays.
  executionTime_ = std::chrono::duration<double>(TClock::now() - start).count();
}

// --- sub-selects ------------------------------------------------------------------------------

int TDataQuery::SubSelectColumnCount() const {
  if (selectPlan_) return static_cast<int>(selectPlan_->ResultFields.size());
  const auto* select = std::get_if<TSelectSyntax>(&parsed_.Statement);
  // Before preparation the count comes from the parsed select list; it is 0 for a query that is
  // not a SELECT.
  return select != nullptr ? static_cast<int>(select->SelectList.size()) : 0;
}

bool TDataQuery::TypeSubSelectColumn(TExpToken& node) {
  // Only the first result column is used. The answer is false when it is missing or not typed yet
  // (DataType 0), and the node is then left unchanged.
  if (!selectPlan_ || selectPlan_->ResultFields.empty() || selectPlan_->ResultFields.front().DataType == 0) {
    return false;
  }
  const TResultField& column = selectPlan_->ResultFields.front();
  node.DataType = column.DataType;
  node.SubType = column.SubType;
  node.DataSize = column.Size;
  node.Decimals = column.Decimals;
  return true;
}

bool TDataQuery::SubSelectContains(const TExpToken& value) {
  // Without a select executor nothing is contained.
  return selectExecutor_ != nullptr && selectExecutor_->Contains(value);
}

}  // namespace tarn

// TDataQuery: one query of an SQL statement (the master query, a sub-select,
// a UNION part or the rows of INSERT ... SELECT) as the statement holds it:
// the owner of its parse result, of the plan preparation builds from it and
// of the executor that runs the plan. Text → tokens → parse result (parsing)
// → plan (binding and preparation) → executor (execution) → answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cursor/data_cursor.h"
#include "expressions/exp_token.h"
#include "sql/query_syntax.h"

namespace tarn {

class TQueryStatement;
class TSelectPlan;
class TSelectExecutor;
class TDataChangePlan;
class TDataChangeExecutor;

class TDataQuery final : public TExpSubQuery {
 public:
  explicit TDataQuery(TQueryStatement& statement);
  ~TDataQuery() override;
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  TQueryStatement& Statement() const noexcept { return statement_; }

  // --- parsing ------------------------------------------------------------------------
  // Reads one statement from the statement's parser, whose current token is
  // its first keyword, into the query's parse result (a TSqlParser does). A
  // query in any role but Statement must be a SELECT.
  void ParseQuery(TQueryRole role);
  TStatementKind StatementKind() const noexcept { return parsed_.Kind; }
  // The parse results; each throws std::bad_variant_access for another kind.
  const TStatementSyntax& Syntax() const noexcept { return parsed_.Statement; }
  const TSelectSyntax& SelectSyntax() const { return std::get<TSelectSyntax>(parsed_.Statement); }
  const TInsertSyntax& InsertSyntax() const { return std::get<TInsertSyntax>(parsed_.Statement); }
  const TUpdateSyntax& UpdateSyntax() const { return std::get<TUpdateSyntax>(parsed_.Statement); }
  const TDeleteSyntax& DeleteSyntax() const { return std::get<TDeleteSyntax>(parsed_.Statement); }
  // The parse result of a definition statement (monostate for other kinds).
  const TDefinitionSyntax& Definition() const noexcept { return parsed_.Definition; }

  // --- preparation -----------------------------------------------------------------------
  // Prepares the parsed query: binds the parse result into a plan and makes
  // the executor that runs it. requestLive: whether the caller wants a live
  // answer (the master SELECT's; true for every other query, whose own text
  // decides); maxRowCount: the caller's bound on the rows of the answer, -1
  // for none.
  void PrepareQuery(bool requestLive, std::int64_t maxRowCount);
  // The plans and executors of a prepared SELECT or data-changing statement
  // (null before preparation and for other kinds).
  const TSelectPlan* SelectPlanOrNull() const noexcept { return selectPlan_.get(); }
  const TSelectPlan& SelectPlan() const;
  TSelectExecutor* SelectExecutor() const noexcept { return selectExecutor_.get(); }
  const TDataChangePlan* DataChangePlan() const noexcept { return changePlan_.get(); }
  TDataChangeExecutor* DataChangeExecutor() const noexcept { return changeExecutor_.get(); }
  // Live answer asked for (the master SELECT; true for the other kinds) and given.
  bool LiveRequested() const noexcept;
  bool LiveGranted() const noexcept;
  // A UNION part writes its rows into the result table of the query it follows.
  void SetUnionTarget(TDataCursor* result);

  // --- execution ---------------------------------------------------------------------------
  // Runs the query; for a SELECT the result cursor is set.
  void ExecuteQuery(TDataCursor*& result);
  TDataCursor* ResultCursor() const noexcept;
  std::int64_t RowsAffected() const noexcept;
  double ExecutionTime() const noexcept { return executionTime_; }

  // --- TExpSubQuery ---------------------------------------------------------------
  int SubSelectColumnCount() const override;
  bool TypeSubSelectColumn(TExpToken& node) override;
  bool SubSelectContains(const TExpToken& value) override;

  // --- data-definition statements: CREATE, ALTER and DROP (ddl_statements.cpp) ---
  // Preparation and execution read the definition parse result.
  void PrepareDefinitionQuery();
  void ExecuteDefinitionQuery();

  // The directory and the cursor a definition statement works on; the cursor
  // is closed and the directory given back when the query goes.
  struct TDefinitionTarget {
    TQueryStatement* Statement = nullptr;
    TDataDirectory* Directory = nullptr;
    std::unique_ptr<TDataCursor> Cursor;
    TDefinitionTarget() = default;
    TDefinitionTarget(const TDefinitionTarget&) = delete;
    TDefinitionTarget& operator=(const TDefinitionTarget&) = delete;
    ~TDefinitionTarget();
  };

  void ExecuteCreateTableQuery();
  void ExecuteCreateIndexQuery();
  void ExecuteAlterTableQuery();
  void ExecuteDropTableQuery();
  void ExecuteDropIndexQuery();

  // (end of data-definition statements)

 private:
  TQueryStatement& statement_;
  TQuerySyntax parsed_;
  TDefinitionTarget DefinitionTarget;
  // The plans go after the executors that read them.
  std::unique_ptr<const TSelectPlan> selectPlan_;
  std::unique_ptr<const TDataChangePlan> changePlan_;
  std::unique_ptr<TSelectExecutor> selectExecutor_;
  std::unique_ptr<TDataChangeExecutor> changeExecutor_;
  std::int64_t rowsAffected_ = 0;
  double executionTime_ = 0;
};

}  // namespace tarn

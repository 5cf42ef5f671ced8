// TQueryStatement: preparation of the first statement of a text, execution of
// it and of every later statement, placeholders and the callbacks to the
// component.
#include "sql/query_statement.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "engine/data_session.h"
#include "expressions/exp_tree.h"
#include "sql/sql_errors.h"

namespace tarn {

namespace {

// Handed to the parser as its ExpressionDescription before each statement is parsed.
constexpr std::string_view kStatementDescription = "SQL statement";

}  // namespace

// The master query is created at once, so MasterQuery() (the front of the list) is valid before
// any parsing. The parser gets this object as its owner, so placeholders and sub-selects it meets
// come back to AddParameter and ParseSubSelect.
TQueryStatement::TQueryStatement(TDataDirectory& directory) : directory_(directory), parser_(this) {
  queries_.push_back(std::make_unique<TDataQuery>(*this));
}

// Popping from the back destroys the master last.
TQueryStatement::~TQueryStatement() {
  // Queries free their result tables and close their source tables; the
  // master goes last, as sub-selects and UNION parts refer to it.
  while (!queries_.empty()) queries_.pop_back();
}

TDataSession& TQueryStatement::GetDataSession() const { return directory_.Session(); }

TDataQuery& TQueryStatement::NewQuery() {
  queries_.push_back(std::make_unique<TDataQuery>(*this));
  return *queries_.back();
}

// A placeholder's number is the count of placeholders met so far, so the first '?' gets 0 and the
// second gets 1. A slot list is added in step, so parameterSlots_[n] belongs to placeholder n.
void TQueryStatement::AddParameter(TExpToken& parameter) {
  parameters_.Nodes.emplace_back(&parameter, parameters_.Nodes.size());
  parameterSlots_.emplace_back();
}

// One placeholder can collect several nodes, for example from several executor trees. Numbers past
// the known placeholders are skipped.
void TQueryStatement::BindParameterSlots(const TPlaceholderNodes& slots) {
  for (const auto& [node, number] : slots.Nodes) {
    if (number < parameterSlots_.size()) parameterSlots_[number].push_back(node);
  }
}

// The sub-select is parsed from the statement's own token stream at the current position. The
// query stays owned by the list, after every query created before it.
TExpSubQuery* TQueryStatement::ParseSubSelect(TExpressionParser& parser) {
  (void)parser;  // the statement's own parser: sub-selects share it
  TDataQuery& query = NewQuery();
  query.ParseQuery(TQueryRole::SubSelect);
  return &query;
}

// Placeholder numbering restarts at 0 for each statement of a script. The old nodes and slots
// point into trees that were just destroyed, so both lists must be cleared here.
void TQueryStatement::ResetQueryList() {
  while (!queries_.empty()) queries_.pop_back();
  queries_.push_back(std::make_unique<TDataQuery>(*this));
  parameters_.Nodes.clear();
  parameterSlots_.clear();
}

// The error code and names are reset before every statement, so a script's later statements do not
// inherit the previous statement's table name.
void TQueryStatement::ParseNextStatement() {
  parser_.ErrorCode = TARN_SQLPARSE;
  parser_.TableName.clear();
  parser_.DatabaseName = directory_.Name();
  parser_.ExpressionDescription = kStatementDescription;
  MasterQuery().ParseQuery(TQueryRole::Statement);
}

void TQueryStatement::ParseStatement(const std::string& text) {
  ResetQueryList();
  parser_.SetExpression(text);
  // Reads the first token; ParseQuery expects the parser to stand on one.
  parser_.NextToken();
  ParseNextStatement();
}

void TQueryStatement::PrepareStatement(const std::string& text) {
  ParseStatement(text);
  PrepareDataQueries();
}

// Queries are prepared from the last created down to the master. Only the master takes RequestLive
// and MaxRowCount, and only for a SELECT; every other query gets true and -1.
void TQueryStatement::PrepareDataQueries() {
  TDataQuery& master = MasterQuery();
  kind_ = master.StatementKind();
  for (auto it = queries_.rbegin(); it != queries_.rend(); ++it) {
    TDataQuery& query = **it;
    if (&query == &master) {
      query.PrepareQuery(kind_ == skSelect ? RequestLive : true, kind_ == skSelect ? MaxRowCount : -1);
    } else {
      query.PrepareQuery(true, -1);
    }
  }
  // A UNION part writes its rows into the result table of the query it
  // follows.
  for (const auto& query : queries_) {
    const auto* select = std::get_if<TSelectSyntax>(&query->Syntax());
    if (select != nullptr && select->UnionPart != nullptr) select->UnionPart->SetUnionTarget(query->ResultCursor());
  }
  liveRequested_ = master.LiveRequested();
  liveGranted_ = master.LiveGranted();
  const auto* masterSelect = std::get_if<TSelectSyntax>(&master.Syntax());
  selectStar_ = masterSelect != nullptr && masterSelect->SelectStar;
  // Fires after every preparation, including that of each later statement of a script.
  if (statementCallback_ != nullptr) {
    statementCallback_(statementUserData_, *this, kind_, selectStar_, liveGranted_, liveRequested_);
  }
}

// With fewer values than placeholders, the remaining placeholders keep their previous values. A
// placeholder with no bound slots receives nothing.
void TQueryStatement::SetStatementParameters(std::span<const TQueryParameter> values) {
  if (values.size() > parameters_.Nodes.size()) RaiseSqlError("Internal parameter error");
  for (std::size_t i = 0; i < values.size(); ++i) {
    const TQueryParameter& value = values[i];
    // A memo's value is its text with a zero byte after it.
    const bool memo = value.DataType == dtBlob && value.SubType == dstMemo;
    const std::size_t size = value.Bytes.size() + (memo ? 1 : 0);
    // SetDataSize takes a 32-bit size, so anything larger is refused rather than truncated.
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      RaiseSqlError("Internal parameter error");
    }
    // Every node of the prepared queries' trees that stands for it.
    for (TExpToken* slot : parameterSlots_[i]) {
      TExpToken& node = *slot;
      node.DataType = value.DataType;
      node.SubType = value.SubType;
      node.IsNull = value.IsNull;
      node.SetDataSize(static_cast<std::int32_t>(size));
      // Zeroing first clears leftovers of an earlier value and supplies the memo's trailing zero:
      // a memo "abc" copies 3 bytes with size 4, and the fourth byte is already 0.
      std::memset(node.ValueData(), 0, node.ValueCapacity());
      if (!value.Bytes.empty()) std::memcpy(node.ValueData(), value.Bytes.data(), value.Bytes.size());
      node.Decimals = value.DataType == dtBlob ? 0 : value.Decimals;
    }
  }
}

void TQueryStatement::ExecuteDataQueries(TDataCursor*& result) {
  result = nullptr;
  // `i-- > 1` stops before index 0. With 3 queries, queries 2 and 1 run, discarding their cursors,
  // and then the master runs.
  for (std::size_t i = queries_.size(); i-- > 1;) {
    TDataCursor* ignored = nullptr;
    queries_[i]->ExecuteQuery(ignored);
  }
  TDataQuery& master = MasterQuery();
  master.ExecuteQuery(result);
  executionTime_ += master.ExecutionTime();
  rowsAffected_ += master.RowsAffected();
  // Time and rows are added even for a non-SELECT statement, but only a SELECT hands out its
  // cursor.
  if (master.StatementKind() != skSelect) result = nullptr;
}

// The totals are reset only here, so RowsAffected and ExecutionTime sum over every statement of
// the script. The result is overwritten by each statement, so a script ending in an UPDATE returns
// null even after an earlier SELECT.
void TQueryStatement::ExecuteStatement(TDataCursor*& result, bool progressWanted) {
  progressWanted_ = progressWanted;
  executionTime_ = 0;
  rowsAffected_ = 0;
  ExecuteDataQueries(result);
  while (parser_.TokenKind() != tkEndOfText) {
    ResetQueryList();
    ParseNextStatement();
    PrepareDataQueries();
    ExecuteDataQueries(result);
  }
}

// Guards against an empty list.
TDataCursor* TQueryStatement::GetResultTable() const { return queries_.empty() ? nullptr : MasterQuery().ResultCursor(); }

void TQueryStatement::SetPasswordCallback(void* userData, TStatementPasswordCallback callback) noexcept {
  passwordUserData_ = userData;
  passwordCallback_ = callback;
}

void TQueryStatement::SetQueryProgressCallback(void* userData, TQueryProgressCallback callback) noexcept {
  progressUserData_ = userData;
  progressCallback_ = callback;
}

void TQueryStatement::SetQueryStatementCallback(void* userData, TQueryStatementCallback callback) noexcept {
  statementUserData_ = userData;
  statementCallback_ = callback;
}

void TQueryStatement::SetSaveProgressCallback(void* userData, TSaveProgressCallback callback) noexcept {
  saveUserData_ = userData;
  saveCallback_ = callback;
}

bool TQueryStatement::AskForPassword(const std::string& table) {
  // Without a callback the answer is false, so the table is not retried.
  return passwordCallback_ != nullptr && passwordCallback_(passwordUserData_, *this, table);
}

int TQueryStatement::GetProgressPercent() const { return directory_.Session().GetProgressPercent(); }

bool TQueryStatement::ReportProgress(int percent) {
  // Answers false (keep going) when this execution did not want progress or no callback is set.
  // stop starts false, so a callback that leaves it unchanged lets the scan continue.
  if (!progressWanted_ || progressCallback_ == nullptr) return false;
  bool stop = false;
  progressCallback_(progressUserData_, *this, percent, stop);
  return stop;
}

}  // namespace tarn

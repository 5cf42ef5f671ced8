// Execution of INSERT, UPDATE and DELETE (TDataChangeExecutor): appending
// one row of VALUES or every row of a SELECT's result, changing or deleting the rows of the combined-row
// walk (each target record at most once), and committing the changes in
// batches through the directory's transaction when the caller has none.
#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/errors.h"
#include "engine/data_directory.h"
#include "expressions/exp_token_stack.h"
#include "expressions/expression_evaluator.h"
#include "sql/combined_rows.h"
#include "sql/data_change_executor.h"
#include "sql/data_query.h"
#include "sql/dml_values.h"
#include "sql/query_statement.h"
#include "storage/tables/data_table.h"

namespace tarn {

namespace {

// Rows between two commits when the statement names none: about 32 KB of
// records, at most 8192 rows, at least one.
std::int32_t DefaultCommitInterval(const TDataCursor& cursor) {
  const std::int32_t size = std::max<std::int32_t>(1, cursor.GetPhysicalRecordSize());
  return std::max<std::int32_t>(1, std::min<std::int32_t>(32768 / size, 8192));
}

}  // namespace

// One execution of a data-changing statement.
class TDataChangeExecution {
 public:
  explicit TDataChangeExecution(TDataChangeExecutor& executor)
      : e_(executor),
        q_(executor.Plan()),
        rows_(executor.Rows()),
        target_(rows_.Run(*q_.Target)),
        cursor_(*target_.Cursor),
        directory_(cursor_.Directory()) {}
  ~TDataChangeExecution() { EndWholeUndo(); }
  TDataChangeExecution(const TDataChangeExecution&) = delete;
  TDataChangeExecution& operator=(const TDataChangeExecution&) = delete;

  void RunInsert();
  void RunSubSelectInsert();
  void RunUpdateOrDelete();

 private:
  // Batches: a transaction of the statement's own when the directory has
  // none, committed every interval rows and at the end; in the caller's
  // transaction only COMMIT INTERVAL commits.
  void BeginBatch();
  void CountRow();
  void EndBatch();
  void AbandonBatch() noexcept;
  void EndWholeUndo() noexcept;

  // The value of a VALUES or SET expression, in value_ (kept from row to row).
  const TExpToken& EvaluateValue(const TExpToken& expression);
  void UpdateCurrentRecord();

  TDataChangeExecutor& e_;
  const TDataChangePlan& q_;
  TRowSources& rows_;
  TRunSource& target_;
  TDataCursor& cursor_;
  TDataDirectory& directory_;
  bool ownTransaction_ = false;
  TDataTable* wholeUndone_ = nullptr;  // the target, while its changes need no undo each
  TExpTokenPtr value_ = GetNewExpTokenInstance();
  std::int32_t interval_ = 1;
  std::int64_t changed_ = 0;
};

void TDataChangeExecution::BeginBatch() {
  changed_ = 0;
  interval_ = q_.Commit.IntervalGiven ? q_.Commit.Interval : DefaultCommitInterval(cursor_);
  ownTransaction_ = !directory_.InTransaction();
  if (!ownTransaction_) return;
  directory_.StartTransaction();
  // A failure rolls the statement's own transaction back whole, so its rows
  // need no undo each.
  wholeUndone_ = cursor_.Table();
  if (wholeUndone_ != nullptr) wholeUndone_->SetWholeTransactionUndone(true);
}

void TDataChangeExecution::EndWholeUndo() noexcept {
  if (wholeUndone_ != nullptr) wholeUndone_->SetWholeTransactionUndone(false);
  wholeUndone_ = nullptr;
}

void TDataChangeExecution::CountRow() {
  ++changed_;
  const bool commit = (ownTransaction_ || q_.Commit.IntervalGiven) && changed_ % interval_ == 0;
  if (commit) {
    directory_.CommitTransaction({.EndTransaction = false, .ForceFlush = q_.Commit.Flush});
    // The cursor's own changes are not another's.
    cursor_.SynchLastUpdateStamps();
  }
  if (commit || !ownTransaction_) e_.SetRowsAffected(changed_);
}

void TDataChangeExecution::EndBatch() {
  EndWholeUndo();
  if (ownTransaction_) {
    ownTransaction_ = false;
    directory_.CommitTransaction({.EndTransaction = true, .ForceFlush = q_.Commit.Flush});
  }
  e_.SetRowsAffected(changed_);
}

void TDataChangeExecution::AbandonBatch() noexcept {
  EndWholeUndo();
  if (!ownTransaction_) return;
  ownTransaction_ = false;
  try {
    directory_.RollbackTransaction();
  } catch (const ETarnEngineError&) {
    // The failure that ended the statement is the one to report.
  }
}

const TExpToken& TDataChangeExecution::EvaluateValue(const TExpToken& expression) {
  EvaluateExpressionInto(expression, nullptr, &rows_, q_.SortID, q_.LanguageID, *value_);
  return *value_;
}

void TDataChangeExecution::RunInsert() {
  rows_.ResetAllSourceFilters();
  cursor_.SetSuppressAutoIncValues(q_.SuppressAutoInc);
  std::vector<std::uint8_t>& record = target_.Record;
  cursor_.InitRecord(record.data());
  try {
    for (std::size_t i = 0; i < q_.UpdateFields.size(); ++i) {
      const TExpToken& value = EvaluateValue(*e_.Values()[i]);
      StoreUpdateValue(cursor_, record.data(), q_.UpdateFields[i], value, q_.UpdateValues[i].ValueText,
                       {.TruncateBlob = false, .Statement = "INSERT"});
    }
    cursor_.AppendRecord(record.data(), {.Reposition = false});
  } catch (...) {
    cursor_.FreeAllBlobs(/*all=*/false);
    throw;
  }
  cursor_.FreeAllBlobs(/*all=*/false);
  e_.SetRowsAffected(1);
}

void TDataChangeExecution::RunSubSelectInsert() {
  TDataCursor& result = *q_.InsertSelect->ResultCursor();
  for (TRunSource* source : rows_.Order()) source->Cursor->Refresh();
  cursor_.SetSuppressAutoIncValues(q_.SuppressAutoInc);
  std::vector<std::uint8_t> row(result.GetRecordBufferSize());
  std::vector<std::uint8_t>& record = target_.Record;
  const std::int32_t count = result.GetRecordCount();
  const int step = std::max(1, rows_.Statement().GetProgressPercent());
  int lastPercent = 0;
  std::int64_t counter = 1;
  // The rows are read in a read run (the target is written under its
  // transaction, which takes no read lock).
  std::optional<TReadRunScope> run;
  if (result.Table() != nullptr) run.emplace(*result.Table());
  BeginBatch();
  try {
    result.SetToBegin();
    while (result.GetNextRecord(row.data()) == 0) {
      bool stop = false;
      if (count > 0) {
        const int percent = static_cast<int>(std::min<std::int64_t>(100, counter * 100 / count));
        if (percent >= lastPercent + step) {
          lastPercent = percent;
          if (result.Table() != nullptr) result.Table()->ReleaseKeptReadLock();
          stop = rows_.Statement().ReportProgress(percent);
        }
      }
      ++counter;
      cursor_.InitRecord(record.data());
      try {
        for (std::size_t i = 0; i < q_.UpdateFields.size(); ++i) {
          EvaluateExpressionInto(*e_.Values()[i], row.data(), &result.ColumnBinder(), q_.SortID, q_.LanguageID,
                                 *value_);
          StoreUpdateValue(cursor_, record.data(), q_.UpdateFields[i], *value_, q_.UpdateValues[i].ValueText,
                           {.TruncateBlob = false, .Statement = "INSERT"});
        }
        cursor_.AppendRecord(record.data(), {.Reposition = false});
      } catch (...) {
        cursor_.FreeAllBlobs(/*all=*/false);
        throw;
      }
      cursor_.FreeAllBlobs(/*all=*/false);
      CountRow();
      if (stop) break;
    }
    EndBatch();
  } catch (...) {
    AbandonBatch();
    throw;
  }
  if (lastPercent < 100) rows_.Statement().ReportProgress(100);
}

void TDataChangeExecution::UpdateCurrentRecord() {
  std::vector<std::uint8_t>& record = target_.Record;
  const std::uint16_t code = cursor_.GetCurrentRecord(record.data(), /*lock=*/true);
  if (code != 0) RaiseError(code, {.Table = cursor_.TableName()});
  try {
    // Values read the same buffer: one that reads a column assigned earlier
    // in the SET list sees the new value.
    for (std::size_t i = 0; i < q_.UpdateFields.size(); ++i) {
      const TExpToken& value = EvaluateValue(*e_.Values()[i]);
      StoreUpdateValue(cursor_, record.data(), q_.UpdateFields[i], value, q_.UpdateValues[i].ValueText,
                       {.TruncateBlob = true, .Statement = "UPDATE"});
    }
    cursor_.ModifyRecord(record.data(), {.Reposition = false, .Unlock = true});
  } catch (...) {
    cursor_.FreeAllBlobs(/*all=*/false);
    try {
      cursor_.CancelRecord();
    } catch (const ETarnEngineError&) {
      // The failure that ended the row is the one to report.
    }
    throw;
  }
  cursor_.FreeAllBlobs(/*all=*/false);
}

void TDataChangeExecution::RunUpdateOrDelete() {
  rows_.ResetAllSourceFilters();
  for (TRunSource* source : rows_.Order()) source->Cursor->Refresh();
  if (q_.Kind == skUpdate) cursor_.SetSuppressAutoIncValues(q_.SuppressAutoInc);
  TCombinedRows rows(rows_);
  rows.Prepare();
  TWalkReadRuns runs(rows);
  // A target record met again through another joined row, or again after
  // its change moved it along the walk, is changed only once.
  std::unordered_set<std::int32_t> done;
  BeginBatch();
  try {
    if (rows.First()) {
      do {
        const bool stop = rows.ReportProgress();
        if (!target_.AtEnd && rows.PassesScan() && done.insert(cursor_.GetPhysicalRecordNumber()).second) {
          if (q_.Kind == skUpdate) {
            UpdateCurrentRecord();
          } else {
            cursor_.DeleteRecord(target_.Record.data(), {.Reposition = false});
          }
          CountRow();
        }
        if (stop) break;
      } while (rows.Next());
    }
    EndBatch();
  } catch (...) {
    AbandonBatch();
    throw;
  }
  rows.ReportEnd();
}

// --- TDataChangeExecutor ---------------------------------------------------------------------

TDataChangeExecutor::TDataChangeExecutor(TQueryStatement& statement, const TDataChangePlan& plan,
                                         std::unique_ptr<TRowSources> rows)
    : statement_(statement), plan_(plan), rows_(std::move(rows)) {
  TPlaceholderNodes slots;
  rows_->Attach(plan_, slots);
  for (const TUpdateValue& value : plan_.UpdateValues) {
    values_.push_back(CopyWithPlaceholders(value.Expression.get(), plan_.Placeholders, slots));
  }
  statement_.BindParameterSlots(slots);
}

void TDataChangeExecutor::Execute() {
  rowsAffected_ = 0;
  TDataChangeExecution run(*this);
  if (plan_.Kind == skInsert) {
    if (plan_.InsertSelect != nullptr) {
      run.RunSubSelectInsert();
    } else {
      run.RunInsert();
    }
    return;
  }
  run.RunUpdateOrDelete();
}

}  // namespace tarn

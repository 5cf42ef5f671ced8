// TSelectExecutor: the result table made once per preparation, and each
// execution: the WHERE condition placed as filters on the source cursors
// (indexed parts first, then joins optimised, then the rest), the walk over
// combined rows with nested-loop joins, one result record per row, the
// single-row and simple-count answers, and the final duplicate removal,
// grouping and ordering of the result table; live answers; sub-select
// membership.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/errors.h"
#include "cursor/field_access.h"
#include "cursor/filter_optimizer.h"
#include "expressions/bcd_values.h"
#include "expressions/exp_token_stack.h"
#include "expressions/exp_tree.h"
#include "expressions/expression_evaluator.h"
#include "expressions/expression_verifier.h"
#include "expressions/filter_preparation.h"
#include "sql/combined_rows.h"
#include "engine/data_session.h"
#include "sql/query_statement.h"
#include "sql/select_executor.h"
#include "sql/sql_errors.h"
#include "storage/formats/data_types.h"

namespace tarn {

namespace {

using TClock = std::chrono::steady_clock;

// The clause name given to VerifyExpressionToken when ExecuteLive checks the WHERE tree of a live
// answer.
constexpr std::string_view kWhereClause = "WHERE or JOIN clause";

// Reads a T from the token's value bytes with memcpy, so the byte buffer needs no particular
// alignment for T.
template <typename T>
T LoadValue(const TExpToken& token) {
  T value{};
  std::memcpy(&value, token.ValueData(), sizeof value);
  return value;
}

// Writes exactly sizeof(T) bytes, so the token's value buffer must already hold at least that
// many.
template <typename T>
void StoreValue(TExpToken& token, T value) {
  std::memcpy(token.ValueData(), &value, sizeof value);
}

// The value of a numeric, date or time token as a double (BCD through its
// fixed-point form).
double NumericValue(const TExpToken& token) {
  // Date and time tokens are read as 32-bit integers, and timestamps as doubles. A BCD value that
  // BcdToFixed rejects, and any type not listed, gives 0.
  switch (token.DataType) {
    case dtSmallInt:
      return LoadValue<std::int16_t>(token);
    case dtWord:
      return LoadValue<std::uint16_t>(token);
    case dtInteger:
    case dtDate:
    case dtTime:
      return LoadValue<std::int32_t>(token);
    case dtLargeInt:
      return static_cast<double>(LoadValue<std::int64_t>(token));
    case dtFloat:
    case dtTimeStamp:
      return LoadValue<double>(token);
    case dtBCD: {
      std::int64_t fixed = 0;
      return BcdToFixed(token.ValueData(), fixed) ? FixedToFloat(fixed) : 0.0;
    }
    default:
      return 0;
  }
}

// Stores a double into a token of a numeric, date or time type; integer and
// date types take the value truncated toward zero, clamped to their range.
void StoreNumeric(TExpToken& token, double value) {
  // Truncates first, then clamps. For example, 70000.9 into a dtSmallInt gives 32767, and -3.7
  // gives -3. Writing the lower test as !(t >= low) also sends NaN to the low bound. Testing t >=
  // high before the cast keeps values at or past 2^63 out of the int64 conversion.
  const auto clampTo = [value](auto low, auto high) {
    const double t = std::trunc(value);
    if (!(t >= static_cast<double>(low))) return low;
    if (t >= static_cast<double>(high)) return high;
    return static_cast<decltype(low)>(t);
  };
  switch (token.DataType) {
    case dtSmallInt:
      StoreValue(token, clampTo(std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
      break;
    case dtWord:
      // The lower bound here is 0, so any negative value stores as 0.
      StoreValue(token, clampTo(std::numeric_limits<std::uint16_t>::min(), std::numeric_limits<std::uint16_t>::max()));
      break;
    case dtInteger:
    case dtDate:
    case dtTime:
      StoreValue(token, clampTo(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
      break;
    case dtLargeInt:
      StoreValue(token, clampTo(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
      break;
    // Floats keep the value as it is. Timestamps only drop the fraction and are not clamped.
    case dtFloat:
      StoreValue(token, value);
      break;
    case dtTimeStamp:
      StoreValue(token, std::trunc(value));
      break;
    // A value that FloatToFixed rejects is stored as a BCD zero, with the token's own Decimals.
    case dtBCD: {
      std::int64_t fixed = 0;
      if (!FloatToFixed(value, fixed)) fixed = 0;
      FixedToBcd(fixed, token.Decimals, token.ValueData());
      break;
    }
    default:
      break;
  }
}

// sum += addend for two tokens of the same numeric type. Integers add in
// unsigned arithmetic (a sum past the type's range wraps instead of being
// undefined); BCD values add in fixed point and raise on overflow.
void AddInto(TExpToken& sum, const TExpToken& addend) {
  // Both tokens must already have the same type, because the addend is read with the sum's type.
  // For example, a dtSmallInt 32767 + 1 gives -32768, and a dtWord 65535 + 1 gives 0.
  switch (sum.DataType) {
    case dtSmallInt:
      StoreValue(sum, static_cast<std::int16_t>(static_cast<std::uint16_t>(LoadValue<std::int16_t>(sum)) +
                                                static_cast<std::uint16_t>(LoadValue<std::int16_t>(addend))));
      break;
    case dtWord:
      StoreValue(sum, static_cast<std::uint16_t>(LoadValue<std::uint16_t>(sum) + LoadValue<std::uint16_t>(addend)));
      break;
    case dtInteger:
      StoreValue(sum, static_cast<std::int32_t>(static_cast<std::uint32_t>(LoadValue<std::int32_t>(sum)) +
                                                static_cast<std::uint32_t>(LoadValue<std::int32_t>(addend))));
      break;
    case dtLargeInt:
      StoreValue(sum, static_cast<std::int64_t>(static_cast<std::uint64_t>(LoadValue<std::int64_t>(sum)) +
                                                static_cast<std::uint64_t>(LoadValue<std::int64_t>(addend))));
      break;
    case dtFloat:
      StoreValue(sum, LoadValue<double>(sum) + LoadValue<double>(addend));
      break;
    // This is the only case that raises. Either operand failing BcdToFixed counts as overflow,
    // just as the fixed-point add overflowing does.
    case dtBCD: {
      std::int64_t a = 0, b = 0, r = 0;
      if (!BcdToFixed(sum.ValueData(), a) || !BcdToFixed(addend.ValueData(), b) || !FixedAdd(a, b, r)) {
        RaiseSqlError("Numeric overflow in aggregate function SUM");
      }
      FixedToBcd(r, sum.Decimals, sum.ValueData());
      break;
    }
    // Other types go through doubles, and StoreNumeric then decides how the sum is stored.
    default:
      StoreNumeric(sum, NumericValue(sum) + NumericValue(addend));
      break;
  }
}

}  // namespace

// --- one execution ---------------------------------------------------------------------------

// The state of one execution of a canned SELECT: the join levels of the
// combined-row walk, the result record being built, the grouping
// accumulators and the scratch tokens of the aggregate arithmetic.
class TSelectExecution {
 public:
  // The plan, the row sources and the result cursor are only referenced. They must outlive the
  // execution.
  TSelectExecution(const TSelectPlan& plan, TRowSources& sources, TDataCursor& result)
      : q_(plan), src_(sources), result_(result) {}

  void Run();

 private:
  // The running double sum and the count of non-NULL values for one AVG column of the group.
  struct TAverage {
    double Sum = 0;
    std::int32_t Count = 0;
  };
  // Result records and grouping.
  void LoadFieldDefinitions();
  void BuildResultRecord(std::uint8_t* record);
  void PutToken(std::uint16_t column, std::uint8_t* record, const TExpToken& value);
  void ReadColumn(std::uint16_t column, const std::uint8_t* record, TExpToken& token);
  void StartGroup(std::uint8_t* record, TAverage* into);
  void CarryRunningSums(const std::uint8_t* group, std::uint8_t* next);
  void FoldInto(const std::uint8_t* record, std::uint8_t* group);
  void FinishAverages(std::uint8_t* group);
  bool Having(std::uint8_t* group);
  TSortCallbacks GroupCallbacks();
  std::vector<TFieldDefinition> SortFields(const std::vector<std::pair<std::uint16_t, bool>>& columns) const;

  void RunSingleRow();
  void RunRows();
  void PostProcess();
  std::int64_t FinalLimit() const;

  // rows_ is initialised from src_, which works only because src_ is declared before it.
  const TSelectPlan& q_;
  TRowSources& src_;
  TDataCursor& result_;
  TCombinedRows rows_{src_};
  std::vector<TFieldDefinition> resultDefs_;  // the result table's fields, 1-based at [n - 1]
  std::vector<TFieldDefinition> sourceDefs_;  // per result column: its source field (plain columns)
  std::vector<std::uint8_t> template_;       // a record with the result table's defaults
  // Both are indexed by result column number minus one. averages_ belongs to the group being
  // folded, and nextAverages_ to the group the sort has opened after it.
  std::vector<TAverage> averages_, nextAverages_;
  // These scratch tokens are shared by the methods below. PutToken overwrites b_, and ReadColumn
  // the token it is given, so no caller may pass a token that is still being read.
  TExpTokenPtr a_ = GetNewScratch(), b_ = GetNewScratch();
  TExpTokenPtr value_ = GetNewScratch();  // a computed column's value, row after row

  // This is static so the default member initialisers above can call it.
  static TExpTokenPtr GetNewScratch();
};

TExpTokenPtr TSelectExecution::GetNewScratch() { return GetNewExpTokenInstance(); }

// --- result records --------------------------------------------------------------------------

void TSelectExecution::LoadFieldDefinitions() {
  // Copies the 1-based physical field definitions into a 0-based vector. Every lookup below
  // therefore uses number minus one, and each result field's Number must lie in
  // 1..ResultFields.size().
  const std::uint16_t count = result_.GetPhysicalFieldCount();
  resultDefs_.resize(count);
  for (std::uint16_t f = 1; f <= count; ++f) result_.GetPhysicalFieldDefinition(f, resultDefs_[f - 1u]);
  // Computed columns keep an empty definition. So does a column that has a source but a
  // SourceField of 0.
  sourceDefs_.assign(q_.ResultFields.size(), MakeEmptyFieldDefinition());
  for (const TResultField& field : q_.ResultFields) {
    if (field.Source != nullptr && field.SourceField != 0) {
      sourceDefs_[field.Number - 1u] = *field.Source->FieldByNumber(field.SourceField);
    }
  }
  // The template is sized to the cursor's record buffer and filled by InitRecord. Every result
  // record and empty group starts as a copy of it.
  template_.assign(result_.GetRecordBufferSize(), 0);
  result_.InitRecord(template_.data());
  averages_.assign(q_.ResultFields.size(), {});
  nextAverages_.assign(q_.ResultFields.size(), {});
}

// Describes the token as the given result column, using that column's stored type, size and
// decimals. It then reads the value through the result cursor's column binder, so the record must
// be a result-table record.
void TSelectExecution::ReadColumn(std::uint16_t column, const std::uint8_t* record, TExpToken& token) {
  const TFieldDefinition& def = resultDefs_[column - 1u];
  token.NodeClass = enFIELD;
  token.FieldNumber = column;
  token.DataType = def.DataType;
  token.SubType = def.SubType;
  token.DataSize = def.PhysicalSize;
  token.Decimals = def.PhysicalDecimals;
  result_.ColumnBinder().Read(record, token);
}

// Stores a token into a result column of the record. NULL is stored as a null pointer.
void TSelectExecution::PutToken(std::uint16_t column, std::uint8_t* record, const TExpToken& value) {
  if (value.IsNull) {
    result_.PutPhysicalField(column, record, nullptr);
    return;
  }
  const TFieldDefinition& def = resultDefs_[column - 1u];
  // A matching type, or a string or BLOB column, takes the token's bytes unchanged.
  if (value.DataType == def.DataType || def.DataType == dtString || def.DataType == dtBlob) {
    result_.PutPhysicalField(column, record, value.ValueData());
    return;
  }
  // A value widened to its column's type (SUM of small integers, say).
  b_->Initialize();
  b_->DataType = def.DataType;
  b_->Decimals = def.PhysicalDecimals;
  b_->SetDataSize(def.PhysicalSize);
  switch (value.DataType) {
    case dtSmallInt:
    case dtWord:
    case dtInteger:
    case dtLargeInt: {
      // Any integer value is first widened to int64. For example, a dtSmallInt 5 put into a
      // dtFloat column goes through StoreNumeric and becomes 5.0.
      const std::int64_t v = value.DataType == dtSmallInt  ? LoadValue<std::int16_t>(value)
                             : value.DataType == dtWord    ? LoadValue<std::uint16_t>(value)
                             : value.DataType == dtInteger ? LoadValue<std::int32_t>(value)
                                                           : LoadValue<std::int64_t>(value);
      if (def.DataType == dtLargeInt) {
        StoreValue(*b_, v);
      } else if (def.DataType == dtInteger) {
        StoreValue(*b_, static_cast<std::int32_t>(v));
      } else {
        StoreNumeric(*b_, static_cast<double>(v));
      }
      break;
    }
    // Non-integer values pass through a double and are then truncated or clamped by StoreNumeric,
    // according to the column's type.
    default:
      StoreNumeric(*b_, NumericValue(value));
      break;
  }
  result_.PutPhysicalField(column, record, b_->ValueData());
}

// Fills one result record for the current combined row, starting from the template. Plain columns
// are copied from their source records and expressions are evaluated. Each aggregate column gets
// only this row's contribution, which the grouping steps later fold together.
void TSelectExecution::BuildResultRecord(std::uint8_t* record) {
  std::memcpy(record, template_.data(), template_.size());
  for (const TResultField& field : q_.ResultFields) {
    const std::uint16_t column = field.Number;
    const TFieldDefinition& def = resultDefs_[column - 1u];
    // A plain column: no aggregate, not computed, and with a source table.
    if (field.Calculation == rcNone && !field.Computed && field.Source != nullptr) {
      const TRunSource& source = src_.Run(*field.Source);
      // A source whose run is at its end contributes NULL to the column.
      if (source.AtEnd) {
        result_.PutPhysicalField(column, record, nullptr);
      } else if (def.DataType == dtBlob) {
        TExpToken& value = *a_;
        value.Initialize();
        value.FieldNumber = field.SourceField;
        value.Source = field.Source;
        // The BLOB value is read from the source table named in the token.
        src_.Read(nullptr, value);
        // A NULL or zero-length BLOB becomes NULL rather than an empty BLOB.
        if (value.IsNull || value.DataSize <= 0) {
          result_.PutPhysicalField(column, record, nullptr);
        } else {
          // A new BLOB of the result record, owned until the record is appended.
          Check(result_.OpenBlob(column, record, 0, /*physical=*/true, /*owner=*/true));
          Check(result_.PutBlob(column, record, /*physical=*/true, value.DataSize, value.ValueData(), 0));
        }
      } else {
        // Each record in its own stored form: an auto-increment source
        // column is the record ID, its result column a plain integer.
        CopyFieldValue(sourceDefs_[column - 1u], source.Record.data(), def, record);
      }
      continue;
    }
    // A computed column without an aggregate is evaluated against the sources into value_, then
    // converted by PutToken.
    if (field.Calculation == rcNone) {
      EvaluateExpressionInto(*field.Expression, nullptr, &src_, q_.SortID, q_.LanguageID, *value_);
      PutToken(column, record, *value_);
      continue;
    }
    // Each row of COUNT(*) contributes 1. FoldInto adds these up, so a group of three rows ends
    // with 3.
    if (field.Calculation == rcCount && field.CountAll) {
      const std::int32_t one = 1;
      result_.PutPhysicalField(column, record, reinterpret_cast<const std::uint8_t*>(&one));
      continue;
    }
    // The row's own contribution: the argument's value, read straight from
    // its source record when the argument is a column.
    const TExpToken* value = nullptr;
    // When the aggregate's argument is a column, a_ is described with the source field's own type
    // and read straight from the source record.
    if (field.Source != nullptr) {
      const TFieldDefinition& from = sourceDefs_[column - 1u];
      TExpToken& read = *a_;
      read.NodeClass = enFIELD;
      read.FieldNumber = field.SourceField;
      read.Source = field.Source;
      read.DataType = from.DataType;
      read.SubType = from.SubType;
      read.DataSize = from.PhysicalSize;
      read.Decimals = from.PhysicalDecimals;
      src_.Read(nullptr, read);
      value = &read;
    } else {
      // Otherwise the first argument of the aggregate expression is evaluated for this row.
      EvaluateExpressionInto(*field.Expression->GetArgumentExpToken(0), nullptr, &src_, q_.SortID, q_.LanguageID,
                             *value_);
      value = value_.get();
    }
    // COUNT(x) stores 1 for a non-NULL argument and NULL otherwise. FoldInto adds only the
    // non-NULL values.
    if (field.Calculation == rcCount) {
      const std::int32_t one = 1;
      result_.PutPhysicalField(column, record, value->IsNull ? nullptr : reinterpret_cast<const std::uint8_t*>(&one));
      continue;
    }
    const bool isNull = value->IsNull;
    PutToken(column, record, *value);
    // AVG also writes 0 or 1 into its hidden count column, so the count follows the same row as
    // the value.
    if (field.Calculation == rcAvg) {
      const std::int32_t counted = isNull ? 0 : 1;
      result_.PutPhysicalField(field.AvgCountColumn, record, reinterpret_cast<const std::uint8_t*>(&counted));
    }
  }
}

// --- grouping ----------------------------------------------------------------------------------

void TSelectExecution::StartGroup(std::uint8_t* record, TAverage* into) {
  // Resets the average of every AVG column from the group's first record. A NULL value starts at
  // sum 0 and count 0. The into array is either averages_ or nextAverages_, indexed by number
  // minus one.
  for (const TResultField& field : q_.ResultFields) {
    if (field.Calculation != rcAvg) continue;
    ReadColumn(field.Number, record, *a_);
    TAverage& average = into[field.Number - 1u];
    average = {};
    if (!a_->IsNull) {
      average.Sum = NumericValue(*a_);
      average.Count = 1;
    }
  }
}

// For each running-sum column, the next group starts from the previous group's total plus its own
// first value. For example, a total of 10 followed by a first value of 4 gives 14. A NULL previous
// total leaves the next group as it is.
void TSelectExecution::CarryRunningSums(const std::uint8_t* group, std::uint8_t* next) {
  for (const TResultField& field : q_.ResultFields) {
    if (field.Calculation != rcRunSum) continue;
    ReadColumn(field.Number, group, *a_);
    if (a_->IsNull) continue;
    ReadColumn(field.Number, next, *b_);
    if (!b_->IsNull) AddInto(*a_, *b_);
    result_.PutPhysicalField(field.Number, next, a_->ValueData());
  }
}

// Folds one record into its group. NULL inputs are skipped. AVG is summed in averages_ rather than
// in the record. A group column that is still NULL takes the record's value as it stands.
void TSelectExecution::FoldInto(const std::uint8_t* record, std::uint8_t* group) {
  for (const TResultField& field : q_.ResultFields) {
    if (field.Calculation == rcNone) continue;
    ReadColumn(field.Number, record, *a_);
    if (a_->IsNull) continue;
    if (field.Calculation == rcAvg) {
      TAverage& average = averages_[field.Number - 1u];
      average.Sum += NumericValue(*a_);
      ++average.Count;
      continue;
    }
    ReadColumn(field.Number, group, *b_);
    if (b_->IsNull) {
      result_.PutPhysicalField(field.Number, group, a_->ValueData());
      continue;
    }
    // SUM, running sums and COUNT add in the column's type. MIN and MAX keep the smaller or larger
    // value, compared with the plan's sort and language IDs.
    switch (field.Calculation) {
      case rcSum:
      case rcRunSum:
      case rcCount:
        AddInto(*b_, *a_);
        result_.PutPhysicalField(field.Number, group, b_->ValueData());
        break;
      case rcMin:
        if (EvaluateComparison(eoLT, *a_, *b_, q_.SortID, q_.LanguageID)) {
          result_.PutPhysicalField(field.Number, group, a_->ValueData());
        }
        break;
      case rcMax:
        if (EvaluateComparison(eoGT, *a_, *b_, q_.SortID, q_.LanguageID)) {
          result_.PutPhysicalField(field.Number, group, a_->ValueData());
        }
        break;
      default:
        break;
    }
  }
}

// Writes sum / count into each AVG column through StoreNumeric, so a column of an integer type
// keeps the truncated average. For example, 1 and 2 give 1.5, stored as 1. A count of 0 stores 0,
// and the count is also written to the hidden column.
void TSelectExecution::FinishAverages(std::uint8_t* group) {
  for (const TResultField& field : q_.ResultFields) {
    if (field.Calculation != rcAvg) continue;
    const TAverage& average = averages_[field.Number - 1u];
    ReadColumn(field.Number, group, *a_);
    a_->IsNull = false;
    // StoreNumeric writes only the bytes of the column's type, so the buffer is cleared first and
    // the rest of it stays zero.
    std::memset(a_->ValueData(), 0, a_->ValueCapacity());
    StoreNumeric(*a_, average.Count == 0 ? 0.0 : average.Sum / average.Count);
    result_.PutPhysicalField(field.Number, group, a_->ValueData());
    result_.PutPhysicalField(field.AvgCountColumn, group, reinterpret_cast<const std::uint8_t*>(&average.Count));
  }
  // The group that follows (already opened by the sort) becomes current.
  averages_.swap(nextAverages_);
}

// Evaluates the reduced HAVING tree against the closed group record, through the result cursor's
// column binder. Without a tree, every group passes.
bool TSelectExecution::Having(std::uint8_t* group) {
  if (!q_.HavingTree) return true;
  TExpTokenPtr value = EvaluateExpressionToken(*q_.HavingTree, group, &result_.ColumnBinder(), q_.SortID, q_.LanguageID);
  return IsTrueValue(*value);
}

// The record sort opens a group with (record, record) for its first record
// and with (group, next) for each later one, then folds each further record
// of the group with (record, group), averages and tests the group when it
// closes. Averages are summed in doubles beside the records: the column
// keeps its argument's type.
TSortCallbacks TSelectExecution::GroupCallbacks() {
  // A callback is set only when it is needed. Average requires HasAverages, and Having requires a
  // HAVING tree.
  TSortCallbacks callbacks;
  callbacks.Group = [this](bool open, std::uint8_t* a, std::uint8_t* b) {
    if (!open) {
      FoldInto(a, b);
    } else if (a == b) {
      StartGroup(a, averages_.data());
    } else {
      CarryRunningSums(a, b);
      StartGroup(b, nextAverages_.data());
    }
  };
  if (q_.HasAverages) callbacks.Average = [this](std::uint8_t* group) { FinishAverages(group); };
  if (q_.HavingTree) callbacks.Having = [this](std::uint8_t* group) { return Having(group); };
  return callbacks;
}

// Copies the result definitions of the listed 1-based columns and marks each one descending or
// ascending, as the sort expects.
std::vector<TFieldDefinition> TSelectExecution::SortFields(
    const std::vector<std::pair<std::uint16_t, bool>>& columns) const {
  std::vector<TFieldDefinition> fields;
  for (const auto& [column, descending] : columns) {
    TFieldDefinition def = resultDefs_[column - 1u];
    def.Working.SortDescending = descending;
    fields.push_back(def);
  }
  return fields;
}

// --- the row loops -------------------------------------------------------------------------------

std::int64_t TSelectExecution::FinalLimit() const {
  // Takes the smaller of the non-negative values of Top and MaxRowCount, or -1 when both are
  // negative. For example, Top 10 with MaxRowCount -1 gives 10, and Top 10 with MaxRowCount 5
  // gives 5.
  std::int64_t limit = -1;
  for (const std::int64_t bound : {q_.Top, q_.MaxRowCount}) {
    if (bound >= 0 && (limit < 0 || bound < limit)) limit = bound;
  }
  return limit;
}

// Produces exactly one record: aggregates without GROUP BY, folded in memory as the rows arrive.
void TSelectExecution::RunSingleRow() {
  std::vector<std::uint8_t> row(template_.size());
  std::vector<std::uint8_t> group(template_.size());
  bool haveGroup = false;
  // A simple count reads the first source table's record count, with no walk, and stores it as a
  // 32-bit integer in column 1.
  if (q_.SimpleCount) {
    std::memcpy(group.data(), template_.data(), template_.size());
    const std::int32_t count = src_.Run(*q_.SourceTables.front()).Cursor->GetRecordCount();
    result_.PutPhysicalField(1, group.data(), reinterpret_cast<const std::uint8_t*>(&count));
    result_.AppendRecord(group.data(), {.Reposition = false});
    return;
  }
  TWalkReadRuns runs(rows_);
  // The walk stops when ReportProgress returns true and skips rows that fail PassesScan.
  if (rows_.First()) {
    do {
      if (rows_.ReportProgress()) break;
      if (!rows_.PassesScan()) continue;
      BuildResultRecord(row.data());
      // The first passing row becomes the group, and every later row is folded into it.
      if (!haveGroup) {
        group = row;
        StartGroup(group.data(), averages_.data());
        haveGroup = true;
      } else {
        FoldInto(row.data(), group.data());
      }
    } while (rows_.Next());
  }
  // Averages are finished only when at least one row was folded.
  if (haveGroup) {
    if (q_.HasAverages) FinishAverages(group.data());
  } else {
    // No rows: every aggregate is NULL, and a count is 0.
    std::memcpy(group.data(), template_.data(), template_.size());
    for (const TResultField& field : q_.ResultFields) {
      if (field.Calculation == rcCount) {
        const std::int32_t zero = 0;
        result_.PutPhysicalField(field.Number, group.data(), reinterpret_cast<const std::uint8_t*>(&zero));
      } else {
        result_.PutPhysicalField(field.Number, group.data(), nullptr);
      }
    }
  }
  // The single record is appended in both cases.
  result_.AppendRecord(group.data(), {.Reposition = false});
}

// The row loop appends one result record per passing combined row.
void TSelectExecution::RunRows() {
  // Without a later step to apply them, TOP and the row bound cut the rows here.
  const bool laterStep = q_.Distinct || q_.HasGroupBy || q_.HasOrderBy;
  const std::int64_t limit = laterStep ? -1 : FinalLimit();
  // Counting starts from the records the result table already holds, so the limit covers those
  // records too.
  std::int64_t rows = result_.GetRecordCount();
  std::vector<std::uint8_t> row(template_.size());
  if (limit >= 0 && rows >= limit) return;
  TWalkReadRuns runs(rows_);
  if (!rows_.First()) return;
  do {
    if (rows_.ReportProgress()) break;
    if (!rows_.PassesScan()) continue;
    BuildResultRecord(row.data());
    result_.AppendRecord(row.data(), {.Reposition = false});
    // With BLOB results, FreeAllBlobs is called after each append, before the next record opens
    // new BLOBs.
    if (q_.HasBlobResults) result_.FreeAllBlobs(/*all=*/false);
    // For example, a limit of 3 on an empty table stops the walk right after the third append.
    if (limit >= 0 && ++rows >= limit) break;
  } while (rows_.Next());
}

// The later steps run as sorts of the result table, in this order: DISTINCT, then GROUP BY with
// its callbacks, then ORDER BY. The first two get the row limit only when no ORDER BY sort follows
// them, and -1 otherwise.
void TSelectExecution::PostProcess() {
  // When the plan already delivers the rows in order, the ORDER BY sort is skipped.
  const bool order = q_.HasOrderBy && !q_.OrderSatisfied;
  const std::int64_t limit = FinalLimit();
  if (q_.Distinct) {
    std::vector<std::pair<std::uint16_t, bool>> columns;
    // DISTINCT compares every result column in ascending order.
    for (const TResultField& field : q_.ResultFields) columns.emplace_back(field.Number, false);
    TSortOptions options;
    options.Distinct = true;
    result_.SortRecords(SortFields(columns), order ? -1 : limit, {}, options);
  }
  if (q_.HasGroupBy) {
    std::vector<std::pair<std::uint16_t, bool>> columns;
    for (const TGroupByField& item : q_.GroupBy) columns.emplace_back(item.ResultColumn, false);
    result_.SortRecords(SortFields(columns), order ? -1 : limit, GroupCallbacks(), {});
  }
  if (order) {
    std::vector<std::pair<std::uint16_t, bool>> columns;
    for (const TOrderByField& item : q_.OrderBy) columns.emplace_back(item.ResultColumn, item.Descending);
    TSortOptions options;
    options.CaseInsensitive = q_.CaseInsensitiveOrder;
    result_.SortRecords(SortFields(columns), limit, {}, options);
  }
  rows_.ReportEnd();
}

// Clears the sources' filters and refreshes their cursors before each execution, then prepares the
// result table. A plan whose UnionPart is set keeps the records already in that table.
void TSelectExecution::Run() {
  src_.ResetAllSourceFilters();
  for (TRunSource* source : src_.Order()) source->Cursor->Refresh();
  if (q_.UnionPart == nullptr) {
    result_.DropAllFilters();
    // A new result table is empty already; truncating its files anyway
    // would only make the file system write them out when they close.
    if (result_.GetPhysicalRecordsUsed() > 0) result_.EmptyTable();
  }
  LoadFieldDefinitions();

  rows_.SetReadInBlocks(true);
  rows_.Prepare(q_.SimpleCount);
  if (q_.SingleRowResult) {
    RunSingleRow();
  } else {
    RunRows();
  }
  // Union parts and single-row answers skip the final sorts.
  if (!q_.IsUnionPart && !q_.SingleRowResult) PostProcess();
}

// --- TSelectExecutor --------------------------------------------------------------------------

namespace {

// Holds the WITH LOCKS read locks of the source tables for one execution.
class TSourceReadLocks {
 public:
  // Nothing is locked without WITH LOCKS. Otherwise each source is read-locked in walk order and
  // recorded, so that only the recorded cursors are unlocked.
  TSourceReadLocks(const TSelectPlan& plan, const TRowSources& rows) {
    if (!plan.WithLocks) return;
    for (TRunSource* source : rows.Order()) {
      source->Cursor->UserReadLockTable();
      locked_.push_back(source->Cursor.get());
    }
  }
  // The destructor must not throw, so engine errors from unlocking are swallowed.
  ~TSourceReadLocks() {
    for (TDataCursor* cursor : locked_) {
      try {
        cursor->UserReadUnlockTable();
      } catch (const ETarnEngineError&) {
        // The lock goes with the cursor when it closes.
      }
    }
  }
  // The class is not copyable, so the locks are released exactly once.
  TSourceReadLocks(const TSourceReadLocks&) = delete;
  TSourceReadLocks& operator=(const TSourceReadLocks&) = delete;

 private:
  std::vector<TDataCursor*> locked_;
};

}  // namespace

// Attaching the rows to the plan fills slots, and only afterwards are the statement's parameters
// bound to them. A live answer uses the first source's own cursor as the result, mapped to the
// select list unless the query is SELECT *. Any other plan except a union part gets its own result
// table.
TSelectExecutor::TSelectExecutor(TQueryStatement& statement, const TSelectPlan& plan,
                                 std::unique_ptr<TRowSources> rows)
    : statement_(statement), plan_(plan), rows_(std::move(rows)) {
  TPlaceholderNodes slots;
  rows_->Attach(plan_, slots);
  statement_.BindParameterSlots(slots);
  if (plan_.LiveResult) {
    TDataCursor& cursor = *rows_->Run(*plan_.SourceTables.front()).Cursor;
    cursor.SetIsResultSet(true);
    if (!plan_.SelectStar) cursor.SetFieldMapping(plan_.LiveFieldMapping);
    resultCursor_ = &cursor;
  } else if (!plan_.IsUnionPart) {
    CreateResultTable();
  }
}

TSelectExecutor::~TSelectExecutor() { FreeResultTable(); }

// Chooses the result table's directory. An in-memory result uses the memory directory. A named
// result uses the statement's directory, or its own database's directory when one is named.
// Anything else goes to the session's private directory.
void TSelectExecutor::CreateResultTable() {
  TDataSession& session = statement_.GetDataSession();
  if (plan_.InMemoryResult) {
    resultDirectory_ = &session.OpenDataDirectory("Memory", "");
  } else if (!plan_.ResultTableName.empty()) {
    TSourceTableSyntax named;
    named.SetTableName(plan_.ResultTableName);
    resultDirectory_ = named.DatabaseName.empty() ? &statement_.Directory()
                                                  : &session.OpenDataDirectory(named.DatabaseName, named.DatabaseName);
  } else {
    const std::string path = session.GetPrivateDirectory();
    resultDirectory_ = &session.OpenDataDirectory(path, path);
  }
  // Sharing the statement's directory raises its use count, and FreeResultTable lowers it again
  // instead of closing the directory.
  if (resultDirectory_ == &statement_.Directory()) resultDirectory_->IncUseCount();
  if (plan_.ResultTableName.empty()) {
    std::string name = resultDirectory_->GetTempDataTableName(plan_.InMemoryResult);
    if (name.size() > 4) name.resize(name.size() - 4);
    resultName_ = name;
    resultTemporary_ = true;
  } else {
    TSourceTableSyntax named;
    named.SetTableName(plan_.ResultTableName);
    resultName_ = named.TableName;
    resultTemporary_ = false;
  }

  // The table has one empty index definition. It is encrypted only when both encryption and a
  // password are given. Overwrite is set only for a named, non-temporary table.
  TDataCursor::TCreateTableArguments arguments;
  arguments.LanguageID = plan_.LanguageID;
  arguments.SortID = plan_.SortID;
  arguments.BlobBlockSize = 512;
  arguments.Indexes.push_back(MakeEmptyIndexDefinition());
  arguments.Encrypted = plan_.Encrypted && !plan_.Password.empty();
  arguments.Password = arguments.Encrypted ? plan_.Password : std::string();
  arguments.Overwrite = !resultTemporary_;
  arguments.Fields = plan_.ResultTableFields;
  auto cursor = std::make_unique<TDataCursor>(*resultDirectory_);
  cursor->SetTableName(resultName_);
  cursor->SetInMemory(plan_.InMemoryResult);
  cursor->SetIsTemporary(resultTemporary_);
  cursor->SetIsResultSet(true);
  cursor->SetExclusive(true);
  cursor->CreateTable(arguments);
  // For an encrypted table, the password is added to the session only if the session lacks it. It
  // is removed again after the open, whether the open succeeded or threw.
  const bool addPassword = arguments.Encrypted && !session.CheckForPassword(plan_.Password);
  if (addPassword) session.AddPassword(plan_.Password);
  try {
    cursor->OpenCursor();
  } catch (...) {
    if (addPassword) session.DeletePassword(plan_.Password);
    throw;
  }
  if (addPassword) session.DeletePassword(plan_.Password);
  // The mapping exposes physical fields 1..ResultFields.size(), so the hidden AVG count columns
  // must be numbered after them.
  if (plan_.HasAverages) {
    // The readers of the result see its columns; the counts of the averages
    // stay hidden behind them.
    std::vector<TFieldDefinition> visible;
    for (std::uint16_t f = 1; f <= plan_.ResultFields.size(); ++f) {
      TFieldDefinition def;
      cursor->GetPhysicalFieldDefinition(f, def);
      def.Working.SourceFieldNumber = static_cast<std::int16_t>(f);
      visible.push_back(def);
    }
    cursor->SetFieldMapping(visible);
  }
  // The executor takes ownership only after the table has been created and opened.
  ownedResult_ = std::move(cursor);
  resultCursor_ = ownedResult_.get();
}

// Closes and drops the owned result table, then releases the directory in the way
// CreateResultTable took it. A second call finds both cleared and does nothing.
void TSelectExecutor::FreeResultTable() noexcept {
  if (ownedResult_) {
    try {
      ownedResult_->CloseCursor();
    } catch (const ETarnEngineError&) {
      // A result table that cannot be closed cleanly is dropped with its cursor.
    }
    ownedResult_.reset();
  }
  resultCursor_ = nullptr;
  if (resultDirectory_ == nullptr) return;
  if (resultDirectory_ == &statement_.Directory()) {
    resultDirectory_->DecUseCount();
  } else {
    statement_.GetDataSession().CloseDataDirectory(*resultDirectory_);
  }
  resultDirectory_ = nullptr;
}

// A live answer filters the first source's cursor in place instead of filling a result table. The
// plan's order index is selected first, when there is one.
void TSelectExecutor::ExecuteLive() {
  TRowSources& rows = *rows_;
  TRunSource& source = rows.Run(*plan_.SourceTables.front());
  TDataCursor& cursor = *source.Cursor;
  rows.ResetAllSourceFilters();
  if (plan_.HasLiveOrderIndex) cursor.SetIndexPos(plan_.LiveOrderIndex);
  // The WHERE tree is verified and must be boolean. It is then turned into a filter with
  // NoPartialCompare and the plan's sort and language IDs, and activated on the cursor.
  if (rows.WhereTree) {
    VerifyExpressionToken(TARN_SQLPARSE, statement_.Directory().Name(), {}, true, &rows, nullptr, *rows.WhereTree,
                          kWhereClause);
    if (rows.WhereTree->DataType != dtBoolean) RaiseSqlError("WHERE or JOIN clause must be a boolean expression");
    TFilterCompare compare;
    compare.NoPartialCompare = true;
    compare.SortID = plan_.SortID;
    compare.LanguageID = plan_.LanguageID;
    TAddFilterOptions options;
    options.Tree = BuildNextFilterExpression(*rows.WhereTree, &rows, compare);
    const TFilterHandle handle = cursor.AddFilter(std::move(options));
    cursor.ActivateFilter(handle);
    source.Filters.push_back(handle);
  }
  cursor.SetToBegin();
}

// Clears the sub-select cache so that Contains reloads it. The read locks are held only inside the
// block, around the run itself.
std::int64_t TSelectExecutor::Execute() {
  subSelectValues_.clear();
  subSelectLoaded_ = false;
  {
    TSourceReadLocks locks(plan_, *rows_);
    if (plan_.LiveResult) {
      ExecuteLive();
    } else {
      TSelectExecution(plan_, *rows_, *resultCursor_).Run();
    }
  }
  // After the run the result is rewound. A canned result is also refreshed before its record count
  // is returned.
  resultCursor_->SetToBegin();
  if (!plan_.LiveResult) resultCursor_->Refresh();
  return resultCursor_->GetRecordCount();
}

// Answers membership in the sub-select's first result column. The values are loaded once per
// execution and then compared one by one with eoEQ, using the plan's sort and language IDs. With
// no result cursor, the answer is false.
bool TSelectExecutor::Contains(const TExpToken& value) {
  if (resultCursor_ == nullptr) return false;
  if (!subSelectLoaded_) {
    // The answer's first column, read once per execution.
    TDataCursor& cursor = *resultCursor_;
    std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
    TFieldDefinition def;
    cursor.GetFieldDefinition(1, def);
    cursor.SetToBegin();
    // Records are read until GetNextRecord returns non-zero.
    while (cursor.GetNextRecord(record.data()) == 0) {
      TExpTokenPtr token = GetNewExpTokenInstance();
      token->NodeClass = enFIELD;
      token->FieldNumber = def.FieldNumber;
      token->DataType = def.DataType;
      token->SubType = def.SubType;
      token->DataSize = def.PhysicalSize;
      token->Decimals = def.PhysicalDecimals;
      cursor.ColumnBinder().Read(record.data(), *token);
      // Each token is read as a field of the current record, then relabelled enCONST before it is
      // kept.
      token->NodeClass = enCONST;
      subSelectValues_.push_back(std::move(token));
    }
    subSelectLoaded_ = true;
  }
  for (const TExpTokenPtr& candidate : subSelectValues_) {
    if (EvaluateComparison(eoEQ, value, *candidate, plan_.SortID, plan_.LanguageID)) return true;
  }
  return false;
}

}  // namespace tarn

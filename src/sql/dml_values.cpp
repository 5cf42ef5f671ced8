// Binding of INSERT, UPDATE and DELETE (BindDataChange): the tables opened
// writable, the joins and WHERE parts of the walk, the assigned columns
// resolved and typed, the values verified and constants checked against
// their columns, the values of INSERT ... SELECT; and storing one evaluated
// value into a record at execution.
#include "sql/dml_values.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "expressions/ansi_text_forms.h"
#include "expressions/exp_token_stack.h"
#include "expressions/expression_types.h"
#include "expressions/expression_verifier.h"
#include "expressions/value_conversion.h"
#include "platform/code_page.h"
#include "sql/data_query.h"
#include "sql/placeholders.h"
#include "sql/query_statement.h"
#include "sql/row_sources.h"
#include "sql/select_plan.h"
#include "sql/sql_errors.h"
#include "storage/formats/data_types.h"

namespace tarn {

namespace {

// The names of the parts of the statement that the error messages cite.
constexpr std::string_view kTableColumns = "table columns";
constexpr std::string_view kUpdateValues = "update values";

std::string Quote(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string InvalidColumnMessage(const std::string& column, const std::string& table, std::string_view where) {
  return "Invalid column name " + Quote(column) + " or table correlation name " + Quote(table) + " specified in " +
         std::string(where);
}

bool IsTemporalType(std::uint8_t type) { return type == dtDate || type == dtTime || type == dtTimeStamp; }

// How a value is named in messages: a string constant by its text, anything
// else as written.
std::string ValueDisplayText(const TExpToken& value, const std::string& written) {
  // The text is read from the value buffer with strnlen bounded by its capacity, so a buffer
  // without a zero byte ends at the capacity.
  if (value.NodeClass == enCONST && value.DataType == dtString && !value.IsNull && !value.IsParameter) {
    return std::string(reinterpret_cast<const char*>(value.ValueData()),
                       strnlen(reinterpret_cast<const char*>(value.ValueData()), value.ValueCapacity()));
  }
  return written;
}

// Converts a string constant holding a date, time or timestamp literal into
// that type in place; false when the text is not such a literal.
bool ConvertTemporalConstant(TExpToken& value, std::uint8_t type, std::int32_t size) {
  // Callers pass only non-null, non-parameter string constants here, so text is the constant's own
  // text and the empty fallback is not used.
  const std::string text = ValueDisplayText(value, {});
  // Eight bytes hold either the 32-bit date or time number or the double timestamp.
  std::uint8_t bytes[8] = {};
  if (type == dtDate || type == dtTime) {
    std::int32_t number = 0;
    if (!(type == dtDate ? TryStrToAnsiDate(text, number) : TryStrToAnsiTime(text, number))) return false;
    std::memcpy(bytes, &number, sizeof number);
  } else {
    double stamp = 0;
    if (!TryStrToAnsiDateTime(text, stamp)) return false;
    std::memcpy(bytes, &stamp, sizeof stamp);
  }
  value.DataType = type;
  value.SubType = dstNone;
  value.SetDataSize(size);
  // The buffer is zeroed first, so the bytes after a 4-byte date or time are 0.
  std::memset(value.ValueData(), 0, value.ValueCapacity());
  std::memcpy(value.ValueData(), bytes, std::min<std::size_t>(sizeof bytes, value.ValueCapacity()));
  value.DataSize = size;
  value.Decimals = 0;
  return true;
}

// Copies the definition's physical size and decimals. ColumnText and Column are left to the
// caller.
void FillFromDefinition(TUpdateField& field, TPlanSource& source, const TFieldDefinition& def) {
  field.Source = &source;
  field.ColumnName = def.Name.Str();
  field.CorrelationName = source.CorrelationName;
  field.FieldNumber = def.FieldNumber;
  field.DataType = def.DataType;
  field.SubType = def.SubType;
  field.Size = def.PhysicalSize;
  field.Decimals = def.PhysicalDecimals;
}

// The bytes a BLOB receives from a value: text without its final zero byte.
std::int32_t BlobByteCount(const TExpToken& value) {
  // Strings, memos and formatted memos count up to their first zero byte; any other BLOB value
  // counts DataSize. Example: DataSize 10 over "abc" gives 3, and a negative DataSize gives 0.
  // Both are capped at the buffer capacity.
  const bool text = value.DataType == dtString || (value.DataType == dtBlob && value.SubType == dstMemo) ||
                    (value.DataType == dtBlob && value.SubType == dstFormattedMemo);
  std::int32_t count = std::max<std::int32_t>(value.DataSize, 0);
  count = std::min<std::int32_t>(count, static_cast<std::int32_t>(value.ValueCapacity()));
  if (text) {
    count = static_cast<std::int32_t>(
        strnlen(reinterpret_cast<const char*>(value.ValueData()), static_cast<std::size_t>(count)));
  }
  return count;
}

// --- binding ----------------------------------------------------------------------------------

// Resolves and types the column items (INSERT expands its '*'), then checks
// that there are as many values as columns.
void VerifyUpdateFields(TDataChangePlan& plan, bool insert) {
  TPlanSource* const TargetTable = plan.Target;
  // The list is rebuilt so that a '*' expands in place. Example: INSERT INTO t with columns a, b,
  // c and no column list becomes the items a, b, c, in definition order.
  std::vector<TUpdateField> items;
  for (TUpdateField& item : plan.UpdateFields) {
    // Only '*' with no table name counts; for an UPDATE it is reported as an invalid column.
    const bool star = item.Column && item.Column->NodeClass == enFIELD && item.Column->FieldName == "*" &&
                      item.Column->TableName.empty();
    if (star) {
      if (!insert) RaiseSqlError(InvalidColumnMessage("*", item.CorrelationName, kTableColumns));
      for (const TFieldDefinition& def : TargetTable->Fields) {
        TUpdateField column;
        FillFromDefinition(column, *TargetTable, def);
        column.ColumnText = column.ColumnName;
        items.push_back(std::move(column));
      }
      continue;
    }
    // The column's table: the one its correlation name names, else the
    // updated table, else (for the message) the first table having it.
    TPlanSource* source = nullptr;
    TFieldDefinition def{};
    // When the column is found, find also copies its definition into def.
    const auto find = [&](TPlanSource& table) {
      const TFieldDefinition* found = table.FindField(item.ColumnName);
      if (found != nullptr) def = *found;
      return found != nullptr;
    };
    if (item.Column && item.Column->NodeClass == enFIELD) {
      // With a correlation name, only the table it names is searched; an unknown name or a missing
      // column leaves source null.
      if (!item.CorrelationName.empty()) {
        TPlanSource* named = plan.FindSourceTable(item.CorrelationName);
        if (named != nullptr && find(*named)) source = named;
      } else if (find(*TargetTable)) {
        source = TargetTable;
      } else {
        for (const auto& table : plan.SourceTables) {
          if (find(*table)) {
            source = table.get();
            break;
          }
        }
      }
    }
    if (source == nullptr) RaiseSqlError(InvalidColumnMessage(item.ColumnName, item.CorrelationName, kTableColumns));
    // Every value is stored into the updated table's record: a column of
    // another table cannot be assigned.
    if (source != TargetTable) {
      RaiseSqlError("Column " + Quote(source->CorrelationName + "." + def.Name.Str()) +
                    " cannot be assigned: only columns of table " + Quote(TargetTable->CorrelationName) +
                    " can be changed");
    }
    // The item keeps its written text and parsed token, while its name and type come from the
    // definition. So a column written 'name' takes the definition's spelling.
    const std::string written = item.ColumnText;
    TExpTokenPtr column = std::move(item.Column);
    FillFromDefinition(item, *source, def);
    item.ColumnText = written;
    item.Column = std::move(column);
    items.push_back(std::move(item));
  }
  // The count check runs after expansion. Example: three table columns with VALUES (1, 2) gives 3
  // fields against 2 values and raises.
  plan.UpdateFields = std::move(items);
  if (plan.UpdateFields.size() != plan.UpdateValues.size())
    RaiseSqlError("The number of values must match the number of table columns");
}

// Verifies the values and checks constants against their columns.
void VerifyUpdateValues(TQueryStatement& statement, TDataChangePlan& plan) {
  // VerifyUpdateFields made both lists the same size, so index i pairs a column with its value.
  for (std::size_t i = 0; i < plan.UpdateValues.size(); ++i) {
    TUpdateValue& item = plan.UpdateValues[i];
    const TUpdateField& field = plan.UpdateFields[i];
    TExpToken& value = *item.Expression;
    // The values of INSERT ... SELECT are column references built from the result fields and are
    // not verified here.
    if (plan.InsertSelect == nullptr) {
      // Only UPDATE passes the plan, so its values may refer to columns of the source tables;
      // INSERT values get no tables.
      const bool lookup = plan.Kind == skUpdate;
      VerifyExpressionToken(TARN_SQLPARSE, statement.Directory().Name(), {}, false, lookup ? &plan : nullptr, nullptr,
                            value, kUpdateValues);
    }
    // Only non-null, non-parameter constants whose type differs from the column's type are checked
    // further.
    if (value.NodeClass != enCONST || value.DataType == field.DataType || value.IsNull || value.IsParameter) {
      continue;
    }
    // A string constant assigned to a date, time or timestamp column is converted here once,
    // before execution.
    if (IsTemporalType(field.DataType) && value.DataType == dtString) {
      if (!ConvertTemporalConstant(value, field.DataType, field.Size)) {
        RaiseSqlError("Date, time, or timestamp expression expected, instead found " +
                      Quote(ValueDisplayText(value, item.ValueText)) + " in update values");
      }
      continue;
    }
    // A constant passes when the = comparison between the two types is allowed.
    if (!CheckBinaryTypes(eoEQ, field.DataType, field.SubType, value.SubType, value.DataType)) {
      RaiseSqlError("Type mismatch between column " + Quote(field.ColumnName) + " and constant " +
                    Quote(ValueDisplayText(value, item.ValueText)) + " in update values");
    }
  }
}

// The INSERT values of a SELECT: one column reference per result column.
void ProcessSubSelectUpdateValues(TDataChangePlan& plan) {
  // INSERT ... SELECT parsed no VALUES. Each result column becomes a field reference with its
  // number, type and size. Example: SELECT a, b gives two values, checked against the column
  // count.
  plan.UpdateValues.clear();
  for (const TResultField& column : plan.InsertSelect->SelectPlan().ResultFields) {
    TUpdateValue value;
    value.ValueText = column.ExpressionText;
    value.Expression = GetNewExpTokenInstance();
    TExpToken& node = *value.Expression;
    node.NodeClass = enFIELD;
    node.Text = column.Name;
    node.FieldName = column.Name;
    node.FieldNumber = column.Number;
    node.DataType = column.DataType;
    node.SubType = column.SubType;
    node.DataSize = column.Size;
    node.Decimals = column.Decimals;
    plan.UpdateValues.push_back(std::move(value));
  }
}

}  // namespace

std::unique_ptr<TDataChangePlan> BindDataChange(TQueryStatement& statement, TStatementKind kind,
                                                const TFromSyntax& syntax, TRowSources& rows) {
  auto owned = std::make_unique<TDataChangePlan>();
  TDataChangePlan& plan = *owned;
  const TPlaceholderNodes& parsed = statement.Parameters();
  plan.Kind = kind;
  plan.HasJoins = syntax.HasJoins;
  plan.NoJoinOptimize = syntax.NoJoinOptimize;
  // The plan works on its own copies of the parsed trees, made with the statement's parameter list
  // and plan.Placeholders.
  plan.WhereTree = CopyWithPlaceholders(syntax.WhereTree.get(), parsed, plan.Placeholders);
  const auto copyAssignments = [&](const std::vector<TAssignedColumnSyntax>& columns,
                                   const std::vector<TAssignedValueSyntax>& values) {
    for (const TAssignedColumnSyntax& column : columns) {
      TUpdateField field;
      field.ColumnName = column.ColumnName;
      field.CorrelationName = column.CorrelationName;
      field.ColumnText = column.ColumnText;
      field.Column = CopyWithPlaceholders(column.Column.get(), parsed, plan.Placeholders);
      plan.UpdateFields.push_back(std::move(field));
    }
    for (const TAssignedValueSyntax& value : values) {
      TUpdateValue copy;
      copy.ValueText = value.ValueText;
      copy.Expression = CopyWithPlaceholders(value.Expression.get(), parsed, plan.Placeholders);
      plan.UpdateValues.push_back(std::move(copy));
    }
  };
  if (kind == skInsert) {
    const auto& insert = static_cast<const TInsertSyntax&>(syntax);
    copyAssignments(insert.Columns, insert.Values);
    plan.InsertSelect = insert.Select;
    plan.SuppressAutoInc = insert.SuppressAutoInc;
    plan.Commit = insert.Commit;
  } else if (kind == skUpdate) {
    const auto& update = static_cast<const TUpdateSyntax&>(syntax);
    copyAssignments(update.Columns, update.Values);
    plan.SuppressAutoInc = update.SuppressAutoInc;
    plan.Commit = update.Commit;
  } else {
    // DELETE has no assigned columns or values; only its COMMIT clause is taken.
    plan.Commit = static_cast<const TDeleteSyntax&>(syntax).Commit;
  }

  plan.AddSources(syntax.Sources);
  // The sources are opened writable. The first run's cursor supplies the language and sort IDs
  // used for comparisons.
  rows.Open(plan, /*readOnly=*/false);
  const TDataCursor& first = *rows.RunAt(0).Cursor;
  plan.LanguageID = first.GetLanguageID();
  plan.SortID = first.GetSortID();
  // The first source is the target: the INSERT table, the UPDATE table, or the first DELETE FROM
  // table.
  plan.Target = plan.SourceTables.front().get();
  if (kind == skInsert) {
    // The values of the SELECT are built before VerifyUpdateFields, whose count check needs them.
    if (plan.InsertSelect != nullptr) ProcessSubSelectUpdateValues(plan);
    VerifyUpdateFields(plan, /*insert=*/true);
    VerifyUpdateValues(statement, plan);
    return owned;
  }
  // The changed table keeps driving the walk.
  plan.DataChangeTarget = plan.Target;
  // The join and WHERE steps run in this order only for UPDATE and DELETE; an INSERT has a single
  // table and returned above.
  plan.SetupDefaultTableJoins();
  plan.ReduceWhereExpression();
  plan.ReduceDefaultTableJoins();
  plan.SortJoinOrders();
  if (kind == skUpdate) {
    // UPDATE verification runs after the joins are set up, so its values can refer to joined
    // tables.
    VerifyUpdateFields(plan, /*insert=*/false);
    VerifyUpdateValues(statement, plan);
  }
  return owned;
}

// --- execution ---------------------------------------------------------------------------------

void StoreUpdateValue(TDataCursor& cursor, std::uint8_t* record, const TUpdateField& field,
                      const TExpToken& value, std::string_view valueText, const TStoreValueOptions& options) {
  if (value.IsNull) {
    // A NULL value is stored by passing no data.
    cursor.PutField(field.FieldNumber, record, nullptr);
    return;
  }
  if (field.DataType == dtBlob) {
    // Any nonzero code from the cursor raises, naming the table.
    const auto check = [&](std::uint16_t code) {
      if (code != 0) RaiseError(code, {.Table = cursor.TableName()});
    };
    check(cursor.OpenBlob(field.FieldNumber, record, 0, /*physical=*/true, /*owner=*/true));
    // For UPDATE the old contents go first. With count 0 nothing is written, so '' leaves the BLOB
    // empty.
    if (options.TruncateBlob) check(cursor.TruncateBlob(field.FieldNumber, record, /*physical=*/true, 0));
    const std::int32_t count = BlobByteCount(value);
    if (count > 0) check(cursor.PutBlob(field.FieldNumber, record, /*physical=*/true, count, value.ValueData(), 0));
    return;
  }
  // The value is copied into a zeroed work buffer of fixed size, capped at the buffer size, and
  // conversion happens there.
  std::uint8_t work[kConvertBufferSize] = {};
  std::memcpy(work, value.ValueData(), std::min(value.ValueCapacity(), kConvertBufferSize));
  // Conversion runs only when the value's type differs from the column's. DoesNotFit and any other
  // non-Converted result raise different messages.
  if (value.DataType != field.DataType) {
    const TConversionResult result = ConvertValue(value.DataType, value.DataSize, value.Decimals, work, sizeof work,
                                                  field.Decimals, field.Size, field.DataType);
    if (result == TConversionResult::DoesNotFit) {
      RaiseSqlError("Value " + std::string(valueText) + " does not fit column " + field.ColumnName + " in " +
                    std::string(options.Statement) + " statement");
    }
    if (result != TConversionResult::Converted) {
      RaiseSqlError("Type mismatch between column " + field.ColumnName + " and constant value " +
                    std::string(valueText) + " in " + std::string(options.Statement) + " statement");
    }
  }
  // Text longer than the column is cut to it, keeping the final zero byte.
  if (field.DataType == dtString && field.Size > 0 && static_cast<std::size_t>(field.Size) <= sizeof work) {
    // Example: a column of Size 11 gets a zero at index 10, so it keeps at most 10 characters.
    work[field.Size - 1] = 0;
  }
  cursor.PutField(field.FieldNumber, record, work);
}

}  // namespace tarn

// SELECT preparation: opening the source tables, resolving and typing the
// select list, choosing between a live and a canned result, checking the
// ORDER BY, GROUP BY and DISTINCT columns, and creating the empty result
// table of a canned result in the session's private directory.
#include <algorithm>
#include <string>

#include "core/errors.h"
#include "cursor/table_structure.h"
#include "engine/data_session.h"
#include "expressions/exp_token_stack.h"
#include "expressions/exp_tree.h"
#include "expressions/expression_verifier.h"
#include "platform/code_page.h"
#include "sql/data_query.h"
#include "sql/query_statement.h"
#include "sql/sql_errors.h"
#include "storage/formats/data_types.h"

namespace tarn {

namespace {

// Clause names used in error texts after "specified in ".
constexpr std::string_view kSourceColumns = "source columns";
constexpr std::string_view kHavingClause = "HAVING clause";

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// For example, column "x", table "t" and "source columns" give: Invalid column name 'x' or table
// correlation name 't' specified in source columns.
std::string InvalidColumnMessage(const std::string& column, const std::string& table, std::string_view where) {
  return "Invalid column name " + Quote(column) + " or table correlation name " + Quote(table) + " specified in " +
         std::string(where);
}

// The name prefix of an aggregate column.
std::string_view AggregatePrefix(TResultCalculation calculation) {
  // Only aggregates get a prefix; rcNone yields an empty view, so a plain column's name is used
  // unchanged.
  switch (calculation) {
    case rcSum:
      return "Sum Of ";
    case rcRunSum:
      return "Running Sum Of ";
    case rcMin:
      return "Min Of ";
    case rcMax:
      return "Max Of ";
    case rcAvg:
      return "Average Of ";
    case rcCount:
      return "Count Of ";
    case rcNone:
      break;
  }
  return {};
}

// The password callback of source cursors: the statement asks its component.
bool AskStatementForPassword(void* userData, TDataCursor& cursor) {
  // userData is the statement pointer that OpenSourceTables registers together with this callback.
  return static_cast<TQueryStatement*>(userData)->AskForPassword(cursor.TableName());
}

// Builds an unbound field node for one physical column, named correlation.field. Source, number
// and type are filled in later when VerifyResultFields runs the verifier over it.
TExpTokenPtr MakeColumnNode(const TSourceTable& source, const TFieldDefinition& def) {
  TExpTokenPtr node = GetNewExpTokenInstance();
  node->NodeClass = enFIELD;
  node->Text = source.CorrelationName + "." + def.Name.Str();
  node->TableName = source.CorrelationName;
  node->FieldName = def.Name.Str();
  return node;
}

}  // namespace

// --- source tables ---------------------------------------------------------------------

void TDataQuery::OpenSourceTables() {
  TDataSession& session = statement_.GetDataSession();
  int position = 0;
  for (auto& source : SourceTables) {
    // Positions are 1-based in SourceTables order.
    source->Position = ++position;
    // There are three directory choices: the memory directory, a named database, or the
    // statement's own directory. Each is undone by ReleaseDirectory in the matching way.
    if (source->InMemory) {
      source->Directory = &session.OpenDataDirectory("Memory", "");
    } else if (!source->DatabaseName.empty()) {
      source->Directory = &session.OpenDataDirectory(source->DatabaseName, source->DatabaseName);
    } else {
      // The statement's own directory: counted here, given back by ReleaseDirectory.
      source->Directory = &statement_.Directory();
      source->Directory->IncUseCount();
    }
    auto cursor = std::make_unique<TDataCursor>(*source->Directory);
    cursor->SetTableName(source->TableName);
    cursor->SetIsSourceTable(true);
    // Source cursors can be written through only when a live answer was requested.
    cursor->SetReadOnly(!RequestLive);
    cursor->SetExclusive(false);
    cursor->SetInMemory(source->InMemory);
    cursor->SetPasswordCallback(&statement_, &AskStatementForPassword);
    cursor->OpenCursor();
    // The row buffer is sized to the open cursor's record and zero-filled, so the cursor must be
    // opened before it is sized.
    source->Record.assign(cursor->GetRecordBufferSize(), 0);
    source->Cursor = std::move(cursor);
  }
  // Language and sort default to the first source's, unless the query set them.
  if (!SourceTables.empty()) {
    const TDataCursor& first = *SourceTables.front()->Cursor;
    if (!LanguageGiven) LanguageID = first.GetLanguageID();
    if (!SortGiven) SortID = first.GetSortID();
    if (!LanguageGiven && !SortGiven) SortID = first.GetSortID();
  }
}

// Safe to call on a null or already released pointer. It nulls the pointer, so a second call does
// nothing.
void TDataQuery::ReleaseDirectory(TDataDirectory*& directory) noexcept {
  if (directory == nullptr) return;
  if (directory == &statement_.Directory()) {
    directory->DecUseCount();
  } else {
    // Opened through the session, which counts its users and closes it with
    // the last.
    statement_.GetDataSession().CloseDataDirectory(*directory);
  }
  directory = nullptr;
}

// --- the select list ------------------------------------------------------------------------

void TDataQuery::VerifyResultFields() {
  // A '*' item, not aggregated and not computed, is replaced by one column per physical field: of
  // every source, or only of the source whose correlation name matches. All other items are kept
  // in order.
  std::vector<TResultField> expanded;
  for (TResultField& item : ResultFields) {
    if (item.Calculation == rcNone && item.ColumnName == "*" && !item.Computed) {
      // A column alias on '*' or 't.*' is rejected before any expansion.
      if (!item.NoAlias) {
        RaiseSqlError("Invalid use of column correlation name " + Quote(item.Alias) + " for " +
                      Quote(item.TableName.empty() ? std::string("*") : item.TableName + ".*") +
                      " specified in source columns");
      }
      for (const auto& source : SourceTables) {
        if (!item.TableName.empty() && !AnsiSameText(item.TableName, source->CorrelationName)) continue;
        for (std::uint16_t f = 1; f <= source->Cursor->GetPhysicalFieldCount(); ++f) {
          TFieldDefinition def;
          source->Cursor->GetPhysicalFieldDefinition(f, def);
          TResultField column;
          column.TableName = source->CorrelationName;
          column.ColumnName = def.Name.Str();
          column.ExpressionText = column.ColumnName;
          column.Expression = MakeColumnNode(*source, def);
          expanded.push_back(std::move(column));
        }
      }
      // An unknown correlation name matches no source and adds no columns; it is reported only
      // after the loop.
      if (!item.TableName.empty() && FindSourceTable(item.TableName) == nullptr) {
        RaiseSqlError(InvalidColumnMessage("*", item.TableName, kSourceColumns));
      }
      continue;
    }
    expanded.push_back(std::move(item));
  }
  ResultFields = std::move(expanded);
  // Checked after expansion. For example, two '*' items over tables of 600 fields each give 1200
  // columns and fail.
  if (ResultFields.size() > kMaxResultColumns) {
    RaiseSqlError("Maximum number of columns (" + std::to_string(kMaxResultColumns) + ") in result set exceeded");
  }

  bool anyAggregate = false;
  bool anyPlain = false;
  HasAverages = false;
  HasComputedColumns = false;
  for (TResultField& field : ResultFields) {
    TExpToken& expression = *field.Expression;
    // The column an item (or its aggregate) is based on.
    TExpToken* column = nullptr;
    // An aggregate's base column is its first argument. An aggregate with no arguments has none
    // and is treated as not column-based.
    if (field.Calculation != rcNone) {
      column = expression.ArgumentCount() > 0 ? expression.GetArgumentExpToken(0) : nullptr;
    } else {
      column = &expression;
    }
    bool columnBased = column != nullptr && column->NodeClass == enFIELD;
    // COUNT(*) is rewritten to the first physical field of its table, or of the first source when
    // no table is named. CountAll records that every row counts.
    if (columnBased && column->FieldName == "*") {
      // COUNT(*): based on the first column of its table, counting every row.
      TSourceTable* source =
          column->TableName.empty() ? SourceTables.front().get() : FindSourceTable(column->TableName);
      if (source == nullptr) RaiseSqlError(InvalidColumnMessage("*", column->TableName, kSourceColumns));
      TFieldDefinition def;
      source->Cursor->GetPhysicalFieldDefinition(1, def);
      column->FieldName = def.Name.Str();
      column->TableName = source->CorrelationName;
      field.CountAll = true;
    }
    // Checks the base column before the full verification, so an unknown column gets the
    // invalid-column message naming it.
    if (columnBased && VerifyExpressionFieldData(this, *column) == false) {
      RaiseSqlError(InvalidColumnMessage(column->FieldName, column->TableName, kSourceColumns));
    }
    // Binds and types the whole item, filling Source, FieldNumber and the type fields that
    // TypeResultField reads.
    VerifyExpressionToken(TARN_SQLPARSE, statement_.Directory().Name(), {}, false, &VerifyExpressionFieldData, this,
                          nullptr, expression, kSourceColumns);
    // A quoted name that the verifier found to be a column is that column, as a
    // bare name would be: it gets the column's name and its source.
    if (!columnBased && field.Calculation == rcNone && expression.NodeClass == enFIELD &&
        expression.Source != nullptr) {
      column = &expression;
      columnBased = true;
    }
    // A plain field, or an aggregate over a column, reads its source field directly and is not
    // evaluated as a computed expression.
    if (field.Computed && (expression.NodeClass == enFIELD ||
                           (field.Calculation != rcNone && columnBased))) {
      field.Computed = false;
    }
    // Column-based items take their table and column names from the bound source, replacing what
    // was written; for example, an alias-qualified column gets the correlation name.
    if (columnBased) {
      field.Source = static_cast<TSourceTable*>(column->Source);
      field.SourceField = column->FieldNumber;
      field.TableName = field.Source->CorrelationName;
      field.ColumnName = column->FieldName;
    } else {
      field.Source = nullptr;
      field.SourceField = 0;
    }
    if (field.Computed) HasComputedColumns = true;
    if (field.Calculation == rcAvg) HasAverages = true;
    if (field.Calculation != rcNone) {
      anyAggregate = true;
    } else {
      anyPlain = true;
    }
    TypeResultField(field, column);
  }
  // Mixing aggregate and plain columns without GROUP BY is rejected here, before the columns are
  // named.
  if (anyAggregate && anyPlain && !HasGroupBy) {
    RaiseSqlError("Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
  }
  // Naming runs after every column is typed and resolved, because names depend on Source and
  // Calculation.
  NameResultFields();

  // Union parts must agree on column count and, position by position, on DataType. Sizes and
  // subtypes may differ.
  if (UnionPart != nullptr) {
    const std::string word = UnionType == utUnionAll ? "UNION ALL" : "UNION";
    if (UnionPart->ResultFields.size() != ResultFields.size()) {
      RaiseSqlError("The number of columns  in the " + word + " query must match the " +
                    " number of columns in the master query");
    }
    for (std::size_t i = 0; i < ResultFields.size(); ++i) {
      const TResultField& part = UnionPart->ResultFields[i];
      if (part.DataType != ResultFields[i].DataType) {
        RaiseSqlError("Type mismatch between column expression " + Quote(part.ExpressionText) + " in the " + word +
                      " query and " + "column expression " + Quote(ResultFields[i].ExpressionText) +
                      " in the master query");
      }
    }
  }
}

void TDataQuery::TypeResultField(TResultField& field, const TExpToken* column) {
  const TExpToken& expression = *field.Expression;
  // The plain value's type: the column's for a column-based item, the
  // expression's otherwise (an aggregate's argument).
  const TExpToken& valueNode =
      field.Calculation != rcNone && expression.ArgumentCount() > 0 ? *expression.GetArgumentExpToken(0) : expression;
  (void)column;
  // Starts from the plain value's type. For an aggregate this is its argument's type, which the
  // calculation then widens or replaces.
  field.DataType = valueNode.DataType;
  // A result column never keeps the auto-increment subtype.
  field.SubType = valueNode.SubType == dstAutoInc ? static_cast<std::uint8_t>(dstNone) : valueNode.SubType;
  field.Size = valueNode.DataSize;
  field.Decimals = valueNode.Decimals;
  switch (field.Calculation) {
    case rcSum:
    case rcRunSum:
      // Sums widen to avoid a narrower total: SmallInt or Word becomes 4-byte Integer, and Integer
      // becomes 8-byte LargeInt. Other types stay as they are, and only the money subtype is kept.
      if (field.DataType == dtSmallInt || field.DataType == dtWord) {
        field.DataType = dtInteger;
        field.Size = 4;
      } else if (field.DataType == dtInteger) {
        field.DataType = dtLargeInt;
        field.Size = 8;
      }
      field.SubType = field.SubType == dstMoney ? field.SubType : static_cast<std::uint8_t>(dstNone);
      break;
    case rcCount:
      // COUNT is always a 4-byte integer with no decimals, whatever it counts.
      field.DataType = dtInteger;
      field.SubType = dstNone;
      field.Size = 4;
      field.Decimals = 0;
      break;
    default:
      break;
  }
  if (field.DataType == dtBlob) HasBlobResults = true;
  // A string over 251: an expression-based column is rejected, while a source column is cut to
  // 251. For example, a size-300 table column becomes 251, but a size-300 computed item raises an
  // error.
  if (field.DataType == dtString && field.Size > kMaxResultStringSize) {
    if (field.Size >= kMaxResultStringSize + 1 && field.Source == nullptr) {
      RaiseSqlError("Column expression " + Quote(field.ExpressionText) + " exceeds the maximum allowable field size");
    }
    field.Size = kMaxResultStringSize;
  }
  // Byte columns over 250 are rejected whether or not they come from a source.
  if ((field.DataType == dtBytes || field.DataType == dtVarBytes) && field.Size > kMaxResultBytesSize) {
    RaiseSqlError("Column expression " + Quote(field.ExpressionText) + " exceeds the maximum allowable field size");
  }
}

// Name priority is: alias, then prefix plus column name ("Sum Of Price"), then prefix plus "Expr",
// then "Expression". An alias over 30 characters keeps its last 30; any other long name keeps its
// first 30.
void TDataQuery::NameResultFields() {
  std::uint16_t number = 0;
  for (TResultField& field : ResultFields) {
    field.Number = ++number;
    std::string name;
    if (!field.NoAlias && !field.Alias.empty()) {
      name = field.Alias.size() > kMaxColumnNameLength ? field.Alias.substr(field.Alias.size() - kMaxColumnNameLength)
                                                       : field.Alias;
    } else if (field.Source != nullptr) {
      name = std::string(AggregatePrefix(field.Calculation)) + field.ColumnName;
    } else if (field.Calculation != rcNone) {
      name = std::string(AggregatePrefix(field.Calculation)) + "Expr";
    } else {
      name = "Expression";
    }
    if (name.size() > kMaxColumnNameLength) name.resize(kMaxColumnNameLength);
    // Compares only with earlier columns, since the loop stops at the current one. Earlier names
    // are therefore final, and duplicates are renamed in list order.
    const auto taken = [&](const std::string& candidate) {
      for (const TResultField& other : ResultFields) {
        if (&other == &field) break;
        if (AnsiSameText(other.Name, candidate)) return true;
      }
      return false;
    };
    if (taken(name)) {
      // Tries _1, _2 and so on, trimming the base from its front to stay within 30. For example,
      // two "Expression" columns give "Expression" and "Expression_1".
      for (int counter = 1;; ++counter) {
        const std::string suffix = "_" + std::to_string(counter);
        std::string base = name;
        if (base.size() + suffix.size() > kMaxColumnNameLength) {
          base.erase(0, base.size() + suffix.size() - kMaxColumnNameLength);
        }
        if (!taken(base + suffix)) {
          name = base + suffix;
          break;
        }
      }
    }
    field.Name = name;
  }
}

// --- live or canned -------------------------------------------------------------------------

bool TDataQuery::FindOrderIndex(std::uint8_t& position) const {
  // Only indexes of the first source are examined. Slot 0 is the primary index and is skipped when
  // the table has none; slots 1 up to GetIndexCount are secondaries.
  if (!HasOrderBy) return false;
  const TDataCursor& cursor = *SourceTables.front()->Cursor;
  TDataTable& table = *cursor.Table();
  for (std::uint8_t slot = 0; slot <= kMaxTableSecondaryIndexes; ++slot) {
    if (slot == 0 && !table.HasPrimaryIndex()) continue;
    if (slot > 0 && slot > cursor.GetIndexCount()) break;
    TIndexDefinition def;
    table.IndexFile().GetIndexDefinition(slot, def);
    // An index qualifies only with exactly as many key fields as ORDER BY items and the same case
    // sensitivity.
    if (def.KeyFieldCount != OrderBy.size()) continue;
    if ((def.CaseInsensitive != 0) != CaseInsensitiveOrder) continue;
    bool matches = true;
    for (std::size_t i = 0; i < OrderBy.size() && matches; ++i) {
      // Needs ResultColumn already resolved (1-based). PrepareQuery resolves ORDER BY before
      // asking for a live result for this reason.
      const TResultField& column = ResultFields[OrderBy[i].ResultColumn - 1u];
      // The key's effective direction combines the index-wide flag with the per-key flag: a
      // descending index with a descending key field sorts that field ascending.
      const bool descending = (def.Descending != 0) != (def.KeyFieldDescending[i] != 0);
      matches = column.Calculation == rcNone && !column.Computed && column.Source != nullptr &&
                def.KeyFields[i] == column.SourceField && descending == OrderBy[i].Descending;
    }
    if (matches) {
      position = slot;
      return true;
    }
  }
  return false;
}

// A live answer needs one source, no result table, grouping, DISTINCT, HAVING, aggregates or
// computed columns, no sub-select or union, and a single query in the statement. Any ORDER BY must
// be served by an index.
bool TDataQuery::CanReturnLiveResult() const {
  if (!RequestLive || !ResultTableName.empty() || InMemoryResult || Distinct || SourceTables.size() != 1) return false;
  if (HasGroupBy || HasHaving || SingleRowResult || HasComputedColumns || IsSubSelect || IsUnionPart) return false;
  if (statement_.Queries().size() != 1) return false;
  for (const TResultField& field : ResultFields) {
    // Every column must be a plain source column, because the live cursor can only map source
    // fields.
    if (field.Calculation != rcNone || field.Source == nullptr) return false;
  }
  std::uint8_t position = 0;
  return !HasOrderBy || FindOrderIndex(position);
}

// Sets ResultColumn for each item, from its 1-based number or by name. An unqualified name matches
// a result column's name; otherwise it matches a plain source column, checking the table when one
// is given. The first match wins.
void TDataQuery::ResolveOrderColumns(std::vector<TOrderByField>& items, std::string_view clause, bool allowBlobs) {
  const std::string where = "specified in " + std::string(clause);
  for (TOrderByField& item : items) {
    std::uint16_t found = 0;
    if (item.ColumnNumber != 0) {
      if (item.ColumnNumber > ResultFields.size()) {
        RaiseSqlError("Invalid column number " + Quote(std::to_string(item.ColumnNumber)) + " " + where);
      }
      found = item.ColumnNumber;
    } else {
      for (const TResultField& field : ResultFields) {
        const bool byName = item.TableName.empty() && AnsiSameText(field.Name, item.ColumnName);
        const bool byColumn = field.Calculation == rcNone && field.Source != nullptr &&
                              AnsiSameText(field.ColumnName, item.ColumnName) &&
                              (item.TableName.empty() || AnsiSameText(field.TableName, item.TableName));
        if (byName || byColumn) {
          found = field.Number;
          break;
        }
      }
      // Drops the 13 characters of "specified in ", because InvalidColumnMessage adds them itself.
      if (found == 0) RaiseSqlError(InvalidColumnMessage(item.ColumnName, item.TableName, where.substr(13)));
    }
    // BLOB columns cannot be ordered or grouped. Numbered items and ORDER BY items report the
    // column number; named GROUP BY items report the BLOB column by name.
    if (!allowBlobs && ResultFields[found - 1u].DataType == dtBlob) {
      if (item.ColumnNumber != 0 || &items == &OrderBy) {
        RaiseSqlError("Invalid column number " + Quote(std::to_string(found)) + " " + where);
      }
      RaiseSqlError("Invalid BLOB column " + Quote(item.ColumnName) + " " + where);
    }
    item.ResultColumn = found;
  }
}

void TDataQuery::PrepareQuery(bool requestLive, std::int64_t maxRowCount) {
  CopySyntaxForPreparation();
  // Live stays requested only if both the statement text and the caller ask for it.
  RequestLive = RequestLive && requestLive;
  MaxRowCount = maxRowCount;
  if (kind_ == skInsert || kind_ == skUpdate || kind_ == skDelete) {
    PrepareDataChangeQuery();
    return;
  }
  if (kind_ != skSelect) {
    PrepareDefinitionQuery();
    return;
  }
  // DISTINCT is dropped under GROUP BY, since grouping already gives one row per group.
  if (Distinct && HasGroupBy) Distinct = false;
  // Sources must be open before the select list is verified, because '*' expansion and COUNT(*)
  // read their physical fields.
  OpenSourceTables();
  VerifyResultFields();
  if (HasHaving && !HasGroupBy) RaiseSqlError("A GROUP BY clause must exist in order to use the HAVING clause");
  // One row when every column is an aggregate and there is no GROUP BY. An empty select list is
  // never single-row.
  SingleRowResult = !HasGroupBy && !ResultFields.empty() &&
                    std::all_of(ResultFields.begin(), ResultFields.end(),
                                [](const TResultField& f) { return f.Calculation != rcNone; });
  // Only COUNT(*) alone over a single table qualifies, so the answer can be the table's filtered
  // record count.
  SimpleCount = SingleRowResult && SourceTables.size() == 1 && ResultFields.size() == 1 && ResultFields[0].CountAll &&
                ResultFields[0].Calculation == rcCount;
  // Resolved early only when a live answer is possible, because FindOrderIndex reads ResultColumn.
  if (RequestLive && HasOrderBy) ResolveOrderColumns(OrderBy, "ORDER BY clause", /*allowBlobs=*/false);
  LiveResult = CanReturnLiveResult();
  if (LiveResult) {
    PrepareLiveResult();
    return;
  }
  // The canned path: joins are set up and reduced, and the WHERE is reduced, before HAVING, which
  // needs the bound sources.
  SetupDefaultTableJoins();
  ReduceWhereExpression();
  ReduceDefaultTableJoins();
  SortJoinOrders();
  if (HasHaving) {
    VerifyExpressionToken(TARN_SQLPARSE, statement_.Directory().Name(), {}, true, &VerifyExpressionFieldData, this,
                          nullptr, *HavingTree, kHavingClause);
    if (HavingTree->DataType != dtBoolean) RaiseSqlError("HAVING clause must be a boolean expression");
    ReduceHavingExpression();
    // Must follow the reduction, so only the GROUP BY columns left in the tree are remapped to
    // result columns.
    MapHavingColumns();
  }
  const auto checkCount = [](std::size_t count, std::string_view clause) {
    if (count > kMaxResultColumns) {
      RaiseSqlError("Maximum number of columns (" + std::to_string(kMaxResultColumns) + ") in " + std::string(clause) +
                    " exceeded");
    }
  };
  checkCount(OrderBy.size(), "ORDER BY clause ");
  ResolveOrderColumns(OrderBy, "ORDER BY clause", /*allowBlobs=*/false);
  checkCount(GroupBy.size(), "GROUP BY clause ");
  // GROUP BY items are copied into ORDER BY items so ResolveOrderColumns can resolve them; only
  // the resolved column numbers are copied back.
  std::vector<TOrderByField> groupItems;
  for (const TGroupByField& item : GroupBy) {
    TOrderByField copy;
    static_cast<TGroupByField&>(copy) = item;
    groupItems.push_back(copy);
  }
  ResolveOrderColumns(groupItems, "GROUP BY clause", /*allowBlobs=*/false);
  for (std::size_t i = 0; i < GroupBy.size(); ++i) GroupBy[i].ResultColumn = groupItems[i].ResultColumn;
  if (Distinct) {
    checkCount(ResultFields.size(), "DISTINCT clause ");
    for (const TResultField& field : ResultFields) {
      if (field.DataType == dtBlob)
        RaiseSqlError("Invalid BLOB column " + Quote(field.Name) + " specified in DISTINCT clause");
    }
  }
  // Must run after both ORDER BY and GROUP BY are resolved, since it compares their result column
  // numbers.
  OrderSatisfied = ComputeOrderSatisfied();
  // A union part creates no result table of its own.
  if (!IsUnionPart) {
    AssignResultTableParams();
    CreateResultTable();
  }
}

// Ascending, case-sensitive order only. Under GROUP BY, ORDER BY must list exactly the GROUP BY
// columns in the same sequence. Under DISTINCT it must list every column as 1, 2, ... n; for
// example, with three columns ORDER BY 1,2,3 is satisfied but 2,1,3 is not.
bool TDataQuery::ComputeOrderSatisfied() const {
  if (!HasOrderBy) return false;
  if (CaseInsensitiveOrder) return false;
  if (std::any_of(OrderBy.begin(), OrderBy.end(), [](const TOrderByField& o) { return o.Descending; })) return false;
  if (HasGroupBy) {
    if (OrderBy.size() != GroupBy.size()) return false;
    for (std::size_t i = 0; i < OrderBy.size(); ++i) {
      if (OrderBy[i].ResultColumn != GroupBy[i].ResultColumn) return false;
    }
    return true;
  }
  if (Distinct) {
    if (OrderBy.size() != ResultFields.size()) return false;
    for (std::size_t i = 0; i < OrderBy.size(); ++i) {
      if (OrderBy[i].ResultColumn != i + 1) return false;
    }
    return true;
  }
  return false;
}

void TDataQuery::MapHavingColumns() {
  // Columns left in the reduced HAVING tree (GROUP BY columns) read the
  // grouped result record too: each becomes the result column showing it.
  std::vector<TExpToken*> pending{HavingTree.get()};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    // A remaining column must match a plain, non-computed result column with the same source and
    // field; otherwise the HAVING clause is rejected.
    if (node->NodeClass == enFIELD && node->Source != nullptr) {
      const auto* source = static_cast<const TSourceTable*>(node->Source);
      const TResultField* match = nullptr;
      for (const TResultField& field : ResultFields) {
        if (field.Calculation == rcNone && !field.Computed && field.Source == source &&
            field.SourceField == node->FieldNumber) {
          match = &field;
          break;
        }
      }
      if (match == nullptr) RaiseSqlError("Expression in HAVING clause not found in source columns");
      // FieldNumber now names the result column, and clearing Source marks the node as reading the
      // grouped record rather than a source.
      node->FieldNumber = match->Number;
      node->Source = nullptr;
      node->TableName.clear();
    }
    if (node->Left) pending.push_back(node->Left.get());
    if (node->Right) pending.push_back(node->Right.get());
    if (node->ThirdOperand) pending.push_back(node->ThirdOperand.get());
    for (auto& argument : node->Arguments) {
      if (argument) pending.push_back(argument.get());
    }
  }
}

// A live answer is the source cursor itself, not owned by the query. The mapping renumbers and
// renames fields as result columns; under SELECT * the cursor keeps its physical layout instead.
void TDataQuery::PrepareLiveResult() {
  TSourceTable& source = *SourceTables.front();
  TDataCursor& cursor = *source.Cursor;
  cursor.SetIsResultSet(true);
  std::vector<TFieldDefinition> mapping;
  for (const TResultField& field : ResultFields) {
    TFieldDefinition def;
    cursor.GetPhysicalFieldDefinitionByNumber(field.SourceField, def);
    def.FieldNumber = field.Number;
    def.Name.Assign(field.Name);
    def.Working.SourceFieldNumber = static_cast<std::int16_t>(field.SourceField);
    mapping.push_back(def);
  }
  if (!SelectStar) cursor.SetFieldMapping(mapping);
  resultCursor_ = &cursor;
}

// --- the result table -----------------------------------------------------------------------

void TDataQuery::AssignResultTableParams() {
  // The result goes to the memory directory, to the INTO target's directory (the statement's own
  // when no database is named), or to the session's private directory.
  TDataSession& session = statement_.GetDataSession();
  if (InMemoryResult) {
    resultDirectory_ = &session.OpenDataDirectory("Memory", "");
  } else if (!ResultTableName.empty()) {
    TSourceTable named;
    named.SetTableName(ResultTableName);
    resultDirectory_ = named.DatabaseName.empty() ? &statement_.Directory()
                                                  : &session.OpenDataDirectory(named.DatabaseName, named.DatabaseName);
  } else {
    const std::string path = session.GetPrivateDirectory();
    resultDirectory_ = &session.OpenDataDirectory(path, path);
  }
  // Counts the statement's directory here so that ReleaseDirectory's decrement in FreeResultTable
  // balances.
  if (resultDirectory_ == &statement_.Directory()) resultDirectory_->IncUseCount();
  if (ResultTableName.empty() || (InMemoryResult && ResultTableName.empty())) {
    // With no INTO name, the directory supplies a temporary name; its last four characters are
    // dropped before use.
    std::string name = resultDirectory_->GetTempDataTableName(InMemoryResult);
    if (name.size() > 4) name.resize(name.size() - 4);
    resultName_ = name;
    resultTemporary_ = true;
  } else {
    TSourceTable named;
    named.SetTableName(ResultTableName);
    resultName_ = named.TableName;
    resultTemporary_ = false;
  }
}

void TDataQuery::CreateResultTable() {
  TDataCursor::TCreateTableArguments arguments;
  arguments.LanguageID = LanguageID;
  arguments.SortID = SortID;
  arguments.BlobBlockSize = 512;
  arguments.Indexes.push_back(MakeEmptyIndexDefinition());
  // Encryption applies only with a non-empty password.
  arguments.Encrypted = Encrypted && !Password.empty();
  arguments.Password = arguments.Encrypted ? Password : std::string();
  // Only a named INTO table may overwrite an existing one; temporary names do not.
  arguments.Overwrite = !resultTemporary_;
  for (const TResultField& field : ResultFields) {
    TFieldDefinition def = MakeEmptyFieldDefinition();
    // A plain column copies its source field's physical definition, but without defaults, limits,
    // required flag, case rule or auto-increment. It records table.column as its origin.
    if (field.Calculation == rcNone && !field.Computed && field.Source != nullptr) {
      field.Source->Cursor->GetPhysicalFieldDefinitionByNumber(field.SourceField, def);
      def.DefaultValue.Assign("");
      def.MinValue.Assign("");
      def.MaxValue.Assign("");
      def.Required = 0;
      def.CharCase = fcNoChange;
      def.Working = TFieldWorkingData{};
      def.Working.OriginName.Assign(field.Source->TableName + "." + field.ColumnName);
      if (IsAutoIncField(def)) def.SubType = dstNone;
    } else {
      def.DataType = field.DataType;
      def.SubType = field.SubType;
      if (field.DataType == dtString) {
        // The result size includes the zero byte, the definition's does not. For example,
        // field.Size 251 gives 250, and anything below 2 gives 1.
        def.Size = static_cast<std::uint8_t>(std::clamp(field.Size - 1, 1, kMaxResultStringSize - 1));
      } else if (HasDeclaredSize(field.DataType)) {
        def.Size = static_cast<std::uint8_t>(std::clamp(field.Size, 1, kMaxResultBytesSize));
      }
      def.Decimals = field.Decimals;
    }
    def.Name.Assign(field.Name);
    def.FieldNumber = field.Number;
    arguments.Fields.push_back(def);
  }
  // Each AVG gets a hidden integer count column after all visible columns. For example, three
  // columns with AVG in column 2 add Sys__Avg__Count2 as field 4, and AvgCountColumn becomes 4.
  for (TResultField& field : ResultFields) {
    if (field.Calculation != rcAvg) continue;
    TFieldDefinition def = MakeEmptyFieldDefinition();
    def.DataType = dtInteger;
    def.Name.Assign("Sys__Avg__Count" + std::to_string(field.Number));
    def.FieldNumber = static_cast<std::uint16_t>(arguments.Fields.size() + 1);
    field.AvgCountColumn = def.FieldNumber;
    arguments.Fields.push_back(def);
  }
  auto cursor = std::make_unique<TDataCursor>(*resultDirectory_);
  cursor->SetTableName(resultName_);
  cursor->SetInMemory(InMemoryResult);
  cursor->SetIsTemporary(resultTemporary_);
  cursor->SetIsResultSet(true);
  cursor->SetExclusive(true);
  cursor->CreateTable(arguments);
  TDataSession& session = statement_.GetDataSession();
  // The password is added to the session only if it is not already known. It is removed again
  // after opening, whether or not the open throws.
  const bool addPassword = arguments.Encrypted && !session.CheckForPassword(Password);
  if (addPassword) session.AddPassword(Password);
  try {
    cursor->OpenCursor();
  } catch (...) {
    if (addPassword) session.DeletePassword(Password);
    throw;
  }
  if (addPassword) session.DeletePassword(Password);
  // The mapping covers only the first ResultFields.size() fields, so readers do not see the count
  // columns.
  if (HasAverages) {
    // The readers of the result see its columns; the counts of the averages
    // stay hidden behind them.
    std::vector<TFieldDefinition> visible;
    for (std::uint16_t f = 1; f <= ResultFields.size(); ++f) {
      TFieldDefinition def;
      cursor->GetPhysicalFieldDefinition(f, def);
      def.Working.SourceFieldNumber = static_cast<std::int16_t>(f);
      visible.push_back(def);
    }
    cursor->SetFieldMapping(visible);
  }
  // The query owns this cursor, unlike a live answer's; FreeResultTable closes and drops it.
  ownedResult_ = std::move(cursor);
  resultCursor_ = ownedResult_.get();
}

void TDataQuery::FreeResultTable() noexcept {
  if (ownedResult_) {
    // An engine error while closing is ignored; the cursor is dropped and the directory released
    // regardless.
    try {
      ownedResult_->CloseCursor();
    } catch (const ETarnEngineError&) {
      // A result table that cannot be closed cleanly is dropped with its cursor.
    }
    ownedResult_.reset();
  }
  resultCursor_ = nullptr;
  ReleaseDirectory(resultDirectory_);
}

}  // namespace tarn

// SELECT binding: TSelectBinder turns a SELECT's parse result into its plan.
// It opens the source tables (their definitions bind the columns), copies
// the parse result's trees into the plan, resolves and types the select
// list, chooses between a live and a canned answer, reduces the WHERE
// condition to joins, filters and per-row conditions, resolves HAVING,
// ORDER BY, GROUP BY and DISTINCT to result columns and lays out the result
// table.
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
#include "sql/row_sources.h"
#include "sql/select_binding.h"
#include "sql/sql_errors.h"
#include "storage/formats/data_types.h"

namespace tarn {

namespace {

// Only function nodes with one of these six operators count as aggregates; any other node,
// function or not, is not.
bool IsAggregate(const TExpToken& node) {
  if (node.NodeClass != enFUNC) return false;
  switch (node.Operator) {
    case eoSUM:
    case eoRUNSUM:
    case eoCOUNT:
    case eoMIN:
    case eoMAX:
    case eoAVG:
      return true;
    default:
      return false;
  }
}

constexpr std::string_view kSourceColumns = "source columns";
constexpr std::string_view kHavingClause = "HAVING clause";

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string InvalidColumnMessage(const std::string& column, const std::string& table, std::string_view where) {
  return "Invalid column name " + Quote(column) + " or table correlation name " + Quote(table) + " specified in " +
         std::string(where);
}

// The name prefix of an aggregate column.
std::string_view AggregatePrefix(TResultCalculation calculation) {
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

// The node is built unbound, text "correlation.field". It is resolved like any other column-based
// item when VerifyResultFields reaches it.
TExpTokenPtr MakeColumnNode(const TPlanSource& source, const TFieldDefinition& def) {
  TExpTokenPtr node = GetNewExpTokenInstance();
  node->NodeClass = enFIELD;
  node->Text = source.CorrelationName + "." + def.Name.Str();
  node->TableName = source.CorrelationName;
  node->FieldName = def.Name.Str();
  return node;
}

}  // namespace

// --- the select list ------------------------------------------------------------------------

void TSelectBinder::VerifyResultFields() {
  std::vector<TResultField> expanded;
  for (TResultField& item : plan_.ResultFields) {
    // A plain star item expands into one column per physical field of every source whose
    // correlation name matches, or of all sources when it is unqualified, in the current
    // SourceTables order. An alias on a star raises an error.
    if (item.Calculation == rcNone && item.ColumnName == "*" && !item.Computed) {
      if (!item.NoAlias) {
        RaiseSqlError("Invalid use of column correlation name " + Quote(item.Alias) + " for " +
                      Quote(item.TableName.empty() ? std::string("*") : item.TableName + ".*") +
                      " specified in source columns");
      }
      for (const auto& source : plan_.SourceTables) {
        if (!item.TableName.empty() && !AnsiSameText(item.TableName, source->CorrelationName)) continue;
        for (const TFieldDefinition& def : source->Fields) {
          TResultField column;
          column.TableName = source->CorrelationName;
          column.ColumnName = def.Name.Str();
          column.ExpressionText = column.ColumnName;
          column.Expression = MakeColumnNode(*source, def);
          expanded.push_back(std::move(column));
        }
      }
      // A qualifier matching no source yields no columns in the loop above and raises here.
      if (!item.TableName.empty() && plan_.FindSourceTable(item.TableName) == nullptr) {
        RaiseSqlError(InvalidColumnMessage("*", item.TableName, kSourceColumns));
      }
      continue;
    }
    expanded.push_back(std::move(item));
  }
  plan_.ResultFields = std::move(expanded);
  // The column limit is checked after expansion, so a star can push an otherwise short list over
  // kMaxResultColumns.
  if (plan_.ResultFields.size() > kMaxResultColumns) {
    RaiseSqlError("Maximum number of columns (" + std::to_string(kMaxResultColumns) + ") in result set exceeded");
  }

  bool anyAggregate = false;
  bool anyPlain = false;
  plan_.HasAverages = false;
  plan_.HasComputedColumns = false;
  for (TResultField& field : plan_.ResultFields) {
    TExpToken& expression = *field.Expression;
    // The column an item (or its aggregate) is based on.
    TExpToken* column = nullptr;
    // For an aggregate the underlying column is its first argument. With no arguments, column
    // stays null and the item is not column-based.
    if (field.Calculation != rcNone) {
      column = expression.ArgumentCount() > 0 ? expression.GetArgumentExpToken(0) : nullptr;
    } else {
      column = &expression;
    }
    bool columnBased = column != nullptr && column->NodeClass == enFIELD;
    // COUNT(*) is rewritten to the first field of its table: the named table, or else
    // SourceTables.front(), which is still the first table as written because the joins are not
    // sorted yet. CountAll marks that every row counts.
    if (columnBased && column->FieldName == "*") {
      // COUNT(*): based on the first column of its table, counting every row.
      TPlanSource* source =
          column->TableName.empty() ? plan_.SourceTables.front().get() : plan_.FindSourceTable(column->TableName);
      if (source == nullptr) RaiseSqlError(InvalidColumnMessage("*", column->TableName, kSourceColumns));
      column->FieldName = source->Fields.front().Name.Str();
      column->TableName = source->CorrelationName;
      field.CountAll = true;
    }
    // Column-based items are resolved against the plan first, so the verifier below meets already
    // typed column nodes.
    if (columnBased && !plan_.ResolveColumn(*column)) {
      RaiseSqlError(InvalidColumnMessage(column->FieldName, column->TableName, kSourceColumns));
    }
    // The verifier, with the plan as column binder, types the whole item expression, including
    // aggregates and computed parts.
    VerifyExpressionToken(TARN_SQLPARSE, statement_.Directory().Name(), {}, false, &plan_, nullptr, expression,
                          kSourceColumns);
    // A quoted name that the verifier found to be a column is that column, as a
    // bare name would be: it gets the column's name and its source.
    if (!columnBased && field.Calculation == rcNone && expression.NodeClass == enFIELD &&
        expression.Source != nullptr) {
      column = &expression;
      columnBased = true;
    }
    // An item flagged as computed whose expression turned out to be a bare column, or an aggregate
    // over a column, is treated as not computed, so it can take its source column's definition.
    if (field.Computed && (expression.NodeClass == enFIELD ||
                           (field.Calculation != rcNone && columnBased))) {
      field.Computed = false;
    }
    // A column-based item takes its table and column names from the resolved node, so an
    // unqualified name gains its table's correlation name.
    if (columnBased) {
      field.Source = PlanSourceOf(*column);
      field.SourceField = column->FieldNumber;
      field.TableName = field.Source->CorrelationName;
      field.ColumnName = column->FieldName;
    } else {
      field.Source = nullptr;
      field.SourceField = 0;
    }
    if (field.Computed) plan_.HasComputedColumns = true;
    if (field.Calculation == rcAvg) plan_.HasAverages = true;
    if (field.Calculation != rcNone) {
      anyAggregate = true;
    } else {
      anyPlain = true;
    }
    // Typing runs after Source is set, because an over-long string is truncated or rejected
    // depending on whether Source is null.
    TypeResultField(field, column);
  }
  // Plain columns and aggregates may appear together only with GROUP BY.
  if (anyAggregate && anyPlain && !plan_.HasGroupBy) {
    RaiseSqlError("Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
  }
  NameResultFields();

  // The union part's result columns must already be bound. Only their count and each position's
  // data type are compared; sizes and names are not.
  if (plan_.UnionPart != nullptr) {
    const std::vector<TResultField>& partFields = plan_.UnionPart->SelectPlan().ResultFields;
    const std::vector<TResultField>& ResultFields = plan_.ResultFields;
    const std::string word = plan_.UnionType == utUnionAll ? "UNION ALL" : "UNION";
    if (partFields.size() != ResultFields.size()) {
      RaiseSqlError("The number of columns  in the " + word + " query must match the " +
                    " number of columns in the master query");
    }
    for (std::size_t i = 0; i < ResultFields.size(); ++i) {
      const TResultField& part = partFields[i];
      if (part.DataType != ResultFields[i].DataType) {
        RaiseSqlError("Type mismatch between column expression " + Quote(part.ExpressionText) + " in the " + word +
                      " query and " + "column expression " + Quote(ResultFields[i].ExpressionText) +
                      " in the master query");
      }
    }
  }
}

void TSelectBinder::TypeResultField(TResultField& field, const TExpToken* column) {
  const TExpToken& expression = *field.Expression;
  // The plain value's type: the column's for a column-based item, the
  // expression's otherwise (an aggregate's argument).
  const TExpToken& valueNode =
      field.Calculation != rcNone && expression.ArgumentCount() > 0 ? *expression.GetArgumentExpToken(0) : expression;
  (void)column;
  field.DataType = valueNode.DataType;
  // A result column is never auto-increment, so that sub type is dropped.
  field.SubType = valueNode.SubType == dstAutoInc ? static_cast<std::uint8_t>(dstNone) : valueNode.SubType;
  field.Size = valueNode.DataSize;
  field.Decimals = valueNode.Decimals;
  switch (field.Calculation) {
    case rcSum:
    case rcRunSum:
      // SUM and running sum widen integers: SmallInt and Word become 4-byte Integer, and Integer
      // becomes 8-byte LargeInt. Other types stay as they are, and only the money sub type
      // survives.
      if (field.DataType == dtSmallInt || field.DataType == dtWord) {
        field.DataType = dtInteger;
        field.Size = 4;
      } else if (field.DataType == dtInteger) {
        field.DataType = dtLargeInt;
        field.Size = 8;
      }
      field.SubType = field.SubType == dstMoney ? field.SubType : static_cast<std::uint8_t>(dstNone);
      break;
    // COUNT is always a 4-byte integer with no sub type or decimals, whatever its argument's type.
    case rcCount:
      field.DataType = dtInteger;
      field.SubType = dstNone;
      field.Size = 4;
      field.Decimals = 0;
      break;
    default:
      break;
  }
  if (field.DataType == dtBlob) plan_.HasBlobResults = true;
  // Over-long strings are an error for expressions (no Source) but are cut to kMaxResultStringSize
  // for column-based items. Over-long byte fields are always an error.
  if (field.DataType == dtString && field.Size > kMaxResultStringSize) {
    if (field.Size >= kMaxResultStringSize + 1 && field.Source == nullptr) {
      RaiseSqlError("Column expression " + Quote(field.ExpressionText) + " exceeds the maximum allowable field size");
    }
    field.Size = kMaxResultStringSize;
  }
  if ((field.DataType == dtBytes || field.DataType == dtVarBytes) && field.Size > kMaxResultBytesSize) {
    RaiseSqlError("Column expression " + Quote(field.ExpressionText) + " exceeds the maximum allowable field size");
  }
}

void TSelectBinder::NameResultFields() {
  // Numbers are 1-based in list order. Name choice: the alias, keeping its last
  // kMaxColumnNameLength characters when too long; else the aggregate prefix plus the column name
  // for column-based items (e.g. "Count Of Name"); else the prefix plus "Expr" for an aggregate of
  // an expression; else "Expression".
  std::uint16_t number = 0;
  std::vector<TResultField>& ResultFields = plan_.ResultFields;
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
    // Only earlier fields are compared, so the first holder keeps a name and later ones get
    // suffixes. Example: three unaliased expressions become "Expression", "Expression_1" and
    // "Expression_2", because "_1" is already taken when the third is named.
    const auto taken = [&](const std::string& candidate) {
      for (const TResultField& other : ResultFields) {
        if (&other == &field) break;
        if (AnsiSameText(other.Name, candidate)) return true;
      }
      return false;
    };
    if (taken(name)) {
      for (int counter = 1;; ++counter) {
        const std::string suffix = "_" + std::to_string(counter);
        std::string base = name;
        // The base is trimmed from its front so that base plus suffix fits kMaxColumnNameLength.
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

bool TSelectBinder::FindOrderIndex(std::uint8_t& position) const {
  // Looks on the first source for an index whose key fields are exactly the ORDER BY columns, in
  // order and with the same direction and case sensitivity, each a plain source column. Slot 0 is
  // the primary index, tried only if the table has one; slots 1 to GetIndexCount are the secondary
  // ones. OrderBy's ResultColumn must already be resolved.
  if (!plan_.HasOrderBy) return false;
  const TDataCursor& cursor = *rows_.Run(*plan_.SourceTables.front()).Cursor;
  const std::vector<TOrderByField>& OrderBy = plan_.OrderBy;
  TDataTable& table = *cursor.Table();
  for (std::uint8_t slot = 0; slot <= kMaxTableSecondaryIndexes; ++slot) {
    if (slot == 0 && !table.HasPrimaryIndex()) continue;
    if (slot > 0 && slot > cursor.GetIndexCount()) break;
    TIndexDefinition def;
    table.IndexFile().GetIndexDefinition(slot, def);
    if (def.KeyFieldCount != OrderBy.size()) continue;
    if ((def.CaseInsensitive != 0) != plan_.CaseInsensitiveOrder) continue;
    bool matches = true;
    for (std::size_t i = 0; i < OrderBy.size() && matches; ++i) {
      const TResultField& column = plan_.ResultFields[OrderBy[i].ResultColumn - 1u];
      // A key field's effective direction is the index's flag XOR the field's own flag. Example: a
      // descending index with a descending key field orders that field ascending.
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

bool TSelectBinder::CanReturnLiveResult() const {
  const TSelectPlan& p = plan_;
  // A live answer needs one source table, plain columns only, no grouping, HAVING, DISTINCT,
  // computed columns, sub-select or union part. It also needs a statement of one query, no result
  // table, and, with ORDER BY, an index that gives that order.
  if (!p.RequestLive || !p.ResultTableName.empty() || p.InMemoryResult || p.Distinct || p.SourceTables.size() != 1)
    return false;
  if (p.HasGroupBy || syntax_.HavingTree || p.SingleRowResult || p.HasComputedColumns || p.IsSubSelect ||
      p.IsUnionPart)
    return false;
  if (statement_.Queries().size() != 1) return false;
  for (const TResultField& field : p.ResultFields) {
    if (field.Calculation != rcNone || field.Source == nullptr) return false;
  }
  std::uint8_t position = 0;
  return !p.HasOrderBy || FindOrderIndex(position);
}

void TSelectBinder::ResolveOrderColumns(std::vector<TOrderByField>& items, std::string_view clause, bool allowBlobs) {
  const std::string where = "specified in " + std::string(clause);
  const std::vector<TResultField>& ResultFields = plan_.ResultFields;
  for (TOrderByField& item : items) {
    std::uint16_t found = 0;
    // A column number is 1-based and checked only against the upper bound. A name matches a result
    // column's own name when unqualified, or a plain column's underlying name with an optional
    // matching qualifier; the first match wins.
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
      // substr(13) drops the leading "specified in ", because InvalidColumnMessage adds those
      // words itself.
      if (found == 0) RaiseSqlError(InvalidColumnMessage(item.ColumnName, item.TableName, where.substr(13)));
    }
    if (!allowBlobs && ResultFields[found - 1u].DataType == dtBlob) {
      // A BLOB chosen by number, or any BLOB in ORDER BY, reports the column number. Only a GROUP
      // BY item named by column gets the BLOB-name message, since groupItems is not plan_.OrderBy.
      if (item.ColumnNumber != 0 || &items == &plan_.OrderBy) {
        RaiseSqlError("Invalid column number " + Quote(std::to_string(found)) + " " + where);
      }
      RaiseSqlError("Invalid BLOB column " + Quote(item.ColumnName) + " " + where);
    }
    item.ResultColumn = found;
  }
}

std::unique_ptr<TSelectPlan> TSelectBinder::Bind(bool requestLive, std::int64_t maxRowCount) {
  TSelectPlan& p = plan_;
  const TSelectSyntax& s = syntax_;
  p.IsSubSelect = s.IsSubSelect;
  p.IsUnionPart = s.IsUnionPart;
  p.UnionType = s.UnionType;
  p.UnionPart = s.UnionPart;
  // Live results are requested only when the syntax allows them and the caller asks.
  p.RequestLive = s.LiveAllowed && requestLive;
  p.MaxRowCount = maxRowCount;
  p.Top = s.Top;
  p.WithLocks = s.WithLocks;
  p.HasJoins = s.HasJoins;
  p.NoJoinOptimize = s.NoJoinOptimize;
  p.SelectStar = s.SelectStar;
  p.HasGroupBy = s.HasGroupBy;
  // Grouping leaves one row per group: DISTINCT has nothing to remove.
  p.Distinct = s.Distinct && !s.HasGroupBy;
  p.HasOrderBy = s.HasOrderBy;
  p.CaseInsensitiveOrder = s.CaseInsensitiveOrder;
  p.ResultTableName = s.ResultTableName;
  p.InMemoryResult = s.InMemoryResult;
  p.Encrypted = s.Encrypted;
  p.Password = s.Password;
  for (const TSelectItemSyntax& item : s.SelectList) {
    TResultField field;
    field.TableName = item.TableName;
    field.ColumnName = item.ColumnName;
    field.Alias = item.Alias;
    field.NoAlias = item.NoAlias;
    field.Calculation = item.Calculation;
    field.Computed = item.Computed;
    field.ExpressionText = item.ExpressionText;
    // Every tree is copied, with the statement's parameters' placeholders collected into the
    // plan's Placeholders.
    field.Expression = CopyWithPlaceholders(item.Expression.get(), statement_.Parameters(), p.Placeholders);
    p.ResultFields.push_back(std::move(field));
  }
  p.WhereTree = CopyWithPlaceholders(s.WhereTree.get(), statement_.Parameters(), p.Placeholders);
  p.HavingTree = CopyWithPlaceholders(s.HavingTree.get(), statement_.Parameters(), p.Placeholders);
  for (const TColumnReferenceSyntax& item : s.GroupBy) {
    TGroupByField copy;
    copy.TableName = item.TableName;
    copy.ColumnName = item.ColumnName;
    copy.ColumnNumber = item.ColumnNumber;
    p.GroupBy.push_back(copy);
  }
  for (const TOrderItemSyntax& item : s.OrderBy) {
    TOrderByField copy;
    copy.TableName = item.TableName;
    copy.ColumnName = item.ColumnName;
    copy.ColumnNumber = item.ColumnNumber;
    copy.Descending = item.Descending;
    p.OrderBy.push_back(copy);
  }

  p.AddSources(s.Sources);
  // The sources must be open before VerifyResultFields, because their field definitions bind the
  // columns. They are read-only unless a live answer is requested.
  rows_.Open(p, /*readOnly=*/!p.RequestLive);
  // Language and sort come from the first table as written unless the statement gives them.
  if (!p.SourceTables.empty()) {
    const TDataCursor& first = *rows_.RunAt(0).Cursor;
    p.LanguageID = s.LanguageGiven ? s.LanguageID : first.GetLanguageID();
    p.SortID = s.SortGiven ? s.SortID : first.GetSortID();
  } else {
    p.LanguageID = s.LanguageID;
    p.SortID = s.SortID;
  }

  VerifyResultFields();
  if (p.HavingTree && !p.HasGroupBy) RaiseSqlError("A GROUP BY clause must exist in order to use the HAVING clause");
  // A single-row result means no GROUP BY and every item an aggregate. SimpleCount further needs
  // exactly one COUNT(*) over a single table.
  p.SingleRowResult = !p.HasGroupBy && !p.ResultFields.empty() &&
                      std::all_of(p.ResultFields.begin(), p.ResultFields.end(),
                                  [](const TResultField& f) { return f.Calculation != rcNone; });
  p.SimpleCount = p.SingleRowResult && p.SourceTables.size() == 1 && p.ResultFields.size() == 1 &&
                  p.ResultFields[0].CountAll && p.ResultFields[0].Calculation == rcCount;
  // FindOrderIndex reads ResultColumn, so the live check needs ORDER BY resolved first. The canned
  // path resolves it again below.
  if (p.RequestLive && p.HasOrderBy) ResolveOrderColumns(p.OrderBy, "ORDER BY clause", /*allowBlobs=*/false);
  p.LiveResult = CanReturnLiveResult();
  // A live answer skips join reduction, HAVING and the result-table layout and returns the plan as
  // it stands.
  if (p.LiveResult) {
    PrepareLiveResult();
    return std::move(owned_);
  }
  // The four reduction steps must run in this order.
  p.SetupDefaultTableJoins();
  p.ReduceWhereExpression();
  p.ReduceDefaultTableJoins();
  p.SortJoinOrders();
  if (p.HavingTree) {
    // HAVING is verified with the plan as binder and must be boolean. Its aggregates then become
    // result columns, and the remaining columns are mapped to the result columns showing them.
    VerifyExpressionToken(TARN_SQLPARSE, statement_.Directory().Name(), {}, true, &p, nullptr, *p.HavingTree,
                          kHavingClause);
    if (p.HavingTree->DataType != dtBoolean) RaiseSqlError("HAVING clause must be a boolean expression");
    ReduceHavingExpression(p);
    MapHavingColumns();
  }
  const auto checkCount = [](std::size_t count, std::string_view clause) {
    if (count > kMaxResultColumns) {
      RaiseSqlError("Maximum number of columns (" + std::to_string(kMaxResultColumns) + ") in " + std::string(clause) +
                    " exceeded");
    }
  };
  checkCount(p.OrderBy.size(), "ORDER BY clause ");
  ResolveOrderColumns(p.OrderBy, "ORDER BY clause", /*allowBlobs=*/false);
  checkCount(p.GroupBy.size(), "GROUP BY clause ");
  std::vector<TOrderByField> groupItems;
  // GROUP BY items are copied into order items so that ResolveOrderColumns can resolve them. The
  // results are copied back by position.
  for (const TGroupByField& item : p.GroupBy) {
    TOrderByField copy;
    static_cast<TGroupByField&>(copy) = item;
    groupItems.push_back(copy);
  }
  ResolveOrderColumns(groupItems, "GROUP BY clause", /*allowBlobs=*/false);
  for (std::size_t i = 0; i < p.GroupBy.size(); ++i) p.GroupBy[i].ResultColumn = groupItems[i].ResultColumn;
  if (p.Distinct) {
    checkCount(p.ResultFields.size(), "DISTINCT clause ");
    for (const TResultField& field : p.ResultFields) {
      if (field.DataType == dtBlob)
        RaiseSqlError("Invalid BLOB column " + Quote(field.Name) + " specified in DISTINCT clause");
    }
  }
  p.OrderSatisfied = ComputeOrderSatisfied();
  if (!p.IsUnionPart) LayOutResultTable();
  return std::move(owned_);
}

bool TSelectBinder::ComputeOrderSatisfied() const {
  const TSelectPlan& p = plan_;
  // True only for an ascending, case-sensitive ORDER BY that repeats the GROUP BY columns in the
  // same order, or, with DISTINCT, lists result columns 1..n in order. Every other case is false.
  if (!p.HasOrderBy) return false;
  if (p.CaseInsensitiveOrder) return false;
  if (std::any_of(p.OrderBy.begin(), p.OrderBy.end(), [](const TOrderByField& o) { return o.Descending; }))
    return false;
  if (p.HasGroupBy) {
    if (p.OrderBy.size() != p.GroupBy.size()) return false;
    for (std::size_t i = 0; i < p.OrderBy.size(); ++i) {
      if (p.OrderBy[i].ResultColumn != p.GroupBy[i].ResultColumn) return false;
    }
    return true;
  }
  if (p.Distinct) {
    if (p.OrderBy.size() != p.ResultFields.size()) return false;
    for (std::size_t i = 0; i < p.OrderBy.size(); ++i) {
      if (p.OrderBy[i].ResultColumn != i + 1) return false;
    }
    return true;
  }
  return false;
}

// The aggregate's column node takes the result column's name, type, sub
// type, size and decimals.
void ReduceHavingExpression(TSelectPlan& plan) {
  std::vector<TExpToken*> pending;
  if (plan.HavingTree) pending.push_back(plan.HavingTree.get());
  const std::vector<TResultField>& fields = plan.ResultFields;
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    // Each aggregate is matched by CompareExpressionTokens against the aggregate result columns,
    // and the first match wins. The node becomes a column reading that result column by Number,
    // with no Source, and its subtree is not walked further.
    if (IsAggregate(*node)) {
      const auto column = std::find_if(fields.begin(), fields.end(), [&](const TResultField& field) {
        return field.Calculation != rcNone && field.Expression && CompareExpressionTokens(field.Expression.get(), node);
      });
      if (column == fields.end()) RaiseSqlError("Expression in HAVING clause not found in source columns");
      // The aggregate's operands are released before the node is turned into a column, so no
      // argument subtree remains under it.
      node->ReleaseOperands();
      node->NodeClass = enFIELD;
      node->Operator = eoNOTDEFINED;
      node->Text = column->Name;
      node->FieldName = column->Name;
      node->TableName.clear();
      node->FieldNumber = column->Number;
      node->Source = nullptr;
      node->DataType = column->DataType;
      node->SubType = column->SubType;
      node->DataSize = column->Size;
      node->Decimals = column->Decimals;
      node->IsNull = false;
      continue;
    }
    for (auto& argument : node->Arguments)
      if (argument) pending.push_back(argument.get());
    if (node->ThirdOperand) pending.push_back(node->ThirdOperand.get());
    if (node->Right) pending.push_back(node->Right.get());
    if (node->Left) pending.push_back(node->Left.get());
  }
}

void TSelectBinder::MapHavingColumns() {
  // Columns left in the reduced HAVING tree (GROUP BY columns) read the
  // grouped result record too: each becomes the result column showing it.
  std::vector<TExpToken*> pending{plan_.HavingTree.get()};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    // Nodes made from aggregates have a null Source and are skipped. An original column must match
    // a plain, non-computed result column of the same source and physical field, or HAVING is
    // rejected.
    if (node->NodeClass == enFIELD && node->Source != nullptr) {
      const TPlanSource* source = PlanSourceOf(*node);
      const TResultField* match = nullptr;
      for (const TResultField& field : plan_.ResultFields) {
        if (field.Calculation == rcNone && !field.Computed && field.Source == source &&
            field.SourceField == node->FieldNumber) {
          match = &field;
          break;
        }
      }
      if (match == nullptr) RaiseSqlError("Expression in HAVING clause not found in source columns");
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

void TSelectBinder::PrepareLiveResult() {
  const TPlanSource& source = *plan_.SourceTables.front();
  for (const TResultField& field : plan_.ResultFields) {
    // Every result column of a live answer has a Source, so FieldByNumber finds its field. The
    // copy is renumbered and renamed as the result column, while SourceFieldNumber keeps the
    // physical field.
    TFieldDefinition def = *source.FieldByNumber(field.SourceField);
    def.FieldNumber = field.Number;
    def.Name.Assign(field.Name);
    def.Working.SourceFieldNumber = static_cast<std::int16_t>(field.SourceField);
    plan_.LiveFieldMapping.push_back(def);
  }
  plan_.HasLiveOrderIndex = plan_.HasOrderBy && FindOrderIndex(plan_.LiveOrderIndex);
}

// --- the result table -----------------------------------------------------------------------

void TSelectBinder::LayOutResultTable() {
  std::vector<TFieldDefinition>& fields = plan_.ResultTableFields;
  for (const TResultField& field : plan_.ResultFields) {
    TFieldDefinition def = MakeEmptyFieldDefinition();
    // Plain columns copy their source definition without default, limits, required flag, character
    // case or auto-increment. OriginName uses the table name, not the correlation name. Other
    // items are built from their result type.
    if (field.Calculation == rcNone && !field.Computed && field.Source != nullptr) {
      def = *field.Source->FieldByNumber(field.SourceField);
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
        // The stored string size is one less than the result size, clamped to
        // 1..kMaxResultStringSize-1. Example: a result size of 21 gives 20.
        def.Size = static_cast<std::uint8_t>(std::clamp(field.Size - 1, 1, kMaxResultStringSize - 1));
      } else if (HasDeclaredSize(field.DataType)) {
        def.Size = static_cast<std::uint8_t>(std::clamp(field.Size, 1, kMaxResultBytesSize));
      }
      def.Decimals = field.Decimals;
    }
    def.Name.Assign(field.Name);
    def.FieldNumber = field.Number;
    fields.push_back(def);
  }
  // Each AVG gets an extra integer column after all result columns, named by its result number.
  // Example: with three result columns and AVG at position 2, field 4 is "Sys__Avg__Count2" and
  // AvgCountColumn is 4.
  for (TResultField& field : plan_.ResultFields) {
    if (field.Calculation != rcAvg) continue;
    TFieldDefinition def = MakeEmptyFieldDefinition();
    def.DataType = dtInteger;
    def.Name.Assign("Sys__Avg__Count" + std::to_string(field.Number));
    def.FieldNumber = static_cast<std::uint16_t>(fields.size() + 1);
    field.AvgCountColumn = def.FieldNumber;
    fields.push_back(def);
  }
}

}  // namespace tarn

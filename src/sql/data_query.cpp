// TDataQuery's shared parts: construction and teardown, source table names,
// joins, the lookup of a column's source table, and the scan expressions.
#include "sql/data_query.h"

#include <algorithm>
#include <cstring>

#include "engine/data_session.h"
#include "expressions/exp_token_stack.h"
#include "expressions/exp_tree.h"
#include "expressions/text_word_search.h"
#include "platform/code_page.h"
#include "sql/query_statement.h"
#include "sql/sql_errors.h"

namespace tarn {

namespace {

// The name without a directory part and without a ".DAT" extension; the
// directory part (with its trailing separator) goes to directory.
std::string SplitTableName(const std::string& name, std::string& directory) {
  std::string table = name;
  directory.clear();
  const std::size_t slash = table.find_last_of("/\\");
  if (slash != std::string::npos) {
    directory = table.substr(0, slash + 1);
    table.erase(0, slash + 1);
  }
  if (table.size() >= 4 && AnsiSameText(std::string_view(table).substr(table.size() - 4), ".DAT")) {
    table.resize(table.size() - 4);
  }
  return table;
}

TExpTokenPtr JoinTrees(TExpTokenPtr existing, TExpTokenPtr part, TExpOperator parentOperator) {
  if (!part) return existing;
  if (!existing) {
    // The part becomes the whole tree: it no longer has the parent it had
    // where it came from.
    part->Parent = nullptr;
    return part;
  }
  TExpTokenPtr node = GetNewExpTokenInstance();
  node->NodeClass = enBINARY;
  node->Operator = parentOperator == eoOR ? eoOR : eoAND;
  node->Text = node->Operator == eoOR ? "OR" : "AND";
  existing->Parent = node.get();
  part->Parent = node.get();
  node->Left = std::move(existing);
  node->Right = std::move(part);
  return node;
}

}  // namespace

bool FindPhysicalField(const TDataCursor& cursor, const std::string& name, TFieldDefinition& def) {
  const std::uint16_t count = cursor.GetPhysicalFieldCount();
  for (std::uint16_t f = 1; f <= count; ++f) {
    cursor.GetPhysicalFieldDefinition(f, def);
    if (AnsiSameText(def.Name.Str(), name)) return true;
  }
  return false;
}

// --- source tables as written ------------------------------------------------------------

void TSourceTableSyntax::SetTableName(const std::string& name) {
  const bool followName = CorrelationName.empty() || AnsiSameText(CorrelationName, TableName);
  TableName = SplitTableName(name, DatabaseName);
  if (followName) CorrelationName = TableName;
}

void TFromSyntax::CheckForDuplicateSourceTable(const std::string& name, std::size_t skip) const {
  for (std::size_t i = 0; i < Sources.size(); ++i) {
    if (i != skip && AnsiSameText(Sources[i].CorrelationName, name)) {
      RaiseSqlError("Duplicate table correlation name '" + name + "'" + " found in source tables");
    }
  }
}

// --- TSourceTable --------------------------------------------------------------------

void TSourceTable::SetTableName(const std::string& name) {
  const bool followName = CorrelationName.empty() || AnsiSameText(CorrelationName, TableName);
  TableName = SplitTableName(name, DatabaseName);
  if (followName) CorrelationName = TableName;
}

void TSourceTable::SetAliasName(const std::string& name) { CorrelationName = name; }

TTableJoin& TSourceTable::AddJoin(TJoinType type, TExpTokenPtr condition, TSourceTable& inner,
                                  TExpOperator parentOperator) {
  for (const auto& join : Joins) {
    if (join->Inner != &inner) continue;
    if (join->Type != type && join->Type != jtNone) continue;
    join->Type = type;
    if (condition) join->Condition = JoinTrees(std::move(join->Condition), std::move(condition), parentOperator);
    return *join;
  }
  auto join = std::make_unique<TTableJoin>();
  join->Outer = this;
  join->Inner = &inner;
  join->Type = type;
  join->Condition = std::move(condition);
  if (join->Condition) join->Condition->Parent = nullptr;
  Joins.push_back(std::move(join));
  return *Joins.back();
}

// --- TDataQuery ------------------------------------------------------------------------

TDataQuery::TDataQuery(TQueryStatement& statement) : statement_(statement) {}

TDataQuery::~TDataQuery() {
  FreeResultTable();
  for (auto& source : SourceTables) {
    if (source->Cursor) {
      try {
        source->Cursor->CloseCursor();
      } catch (const ETarnEngineError&) {
        // Closing a source table that cannot be closed cleanly leaves nothing
        // of this query's own to keep.
      }
      source->Cursor.reset();
    }
    ReleaseDirectory(source->Directory);
  }
}

void TDataQuery::CopySyntaxForPreparation() {
  const auto copySources = [&](const TFromSyntax& from) {
    SourceTables.clear();
    int position = 0;
    for (const TSourceTableSyntax& written : from.Sources) {
      auto table = std::make_unique<TSourceTable>();
      table->Position = ++position;
      table->JoinOrder = position;
      table->InMemory = written.InMemory;
      table->TableName = written.TableName;
      table->DatabaseName = written.DatabaseName;
      table->CorrelationName = written.CorrelationName;
      SourceTables.push_back(std::move(table));
    }
    WhereTree = statement_.CopyParsedTree(from.WhereTree.get());
    HasWhere = static_cast<bool>(WhereTree);
    HasJoins = from.HasJoins;
    NoJoinOptimize = from.NoJoinOptimize;
  };
  const auto copyAssignments = [&](const std::vector<TAssignedColumnSyntax>& columns,
                                   const std::vector<TAssignedValueSyntax>& values) {
    UpdateFields.clear();
    for (const TAssignedColumnSyntax& column : columns) {
      TUpdateField field;
      field.ColumnName = column.ColumnName;
      field.CorrelationName = column.CorrelationName;
      field.ColumnText = column.ColumnText;
      field.Column = statement_.CopyParsedTree(column.Column.get());
      UpdateFields.push_back(std::move(field));
    }
    UpdateValues.clear();
    for (const TAssignedValueSyntax& value : values) {
      TUpdateValue copy;
      copy.ValueText = value.ValueText;
      copy.Expression = statement_.CopyParsedTree(value.Expression.get());
      UpdateValues.push_back(std::move(copy));
    }
  };
  const auto copyCommit = [&](const TCommitSyntax& commit) {
    CommitInterval = commit.Interval;
    CommitIntervalGiven = commit.IntervalGiven;
    CommitFlush = commit.Flush;
  };
  if (const auto* s = std::get_if<TSelectSyntax>(&syntax_)) {
    copySources(*s);
    IsSubSelect = s->IsSubSelect;
    IsUnionPart = s->IsUnionPart;
    IsInsertSource = s->IsInsertSource;
    RequestLive = s->LiveAllowed;
    Distinct = s->Distinct;
    HasGroupBy = s->HasGroupBy;
    HasOrderBy = s->HasOrderBy;
    CaseInsensitiveOrder = s->CaseInsensitiveOrder;
    SelectStar = s->SelectStar;
    ResultTableName = s->ResultTableName;
    InMemoryResult = s->InMemoryResult;
    WithLocks = s->WithLocks;
    Top = s->Top;
    LanguageID = s->LanguageID;
    SortID = s->SortID;
    LanguageGiven = s->LanguageGiven;
    SortGiven = s->SortGiven;
    Encrypted = s->Encrypted;
    Password = s->Password;
    UnionType = s->UnionType;
    UnionPart = s->UnionPart;
    ResultFields.clear();
    HasComputedColumns = false;
    HasAverages = false;
    for (const TSelectItemSyntax& item : s->SelectList) {
      TResultField field;
      field.TableName = item.TableName;
      field.ColumnName = item.ColumnName;
      field.Alias = item.Alias;
      field.NoAlias = item.NoAlias;
      field.Calculation = item.Calculation;
      field.Computed = item.Computed;
      field.ExpressionText = item.ExpressionText;
      field.Expression = statement_.CopyParsedTree(item.Expression.get());
      HasComputedColumns = HasComputedColumns || item.Computed;
      HasAverages = HasAverages || item.Calculation == rcAvg;
      ResultFields.push_back(std::move(field));
    }
    HavingTree = statement_.CopyParsedTree(s->HavingTree.get());
    HasHaving = static_cast<bool>(HavingTree);
    GroupBy.clear();
    for (const TColumnReferenceSyntax& item : s->GroupBy) {
      TGroupByField copy;
      copy.TableName = item.TableName;
      copy.ColumnName = item.ColumnName;
      copy.ColumnNumber = item.ColumnNumber;
      GroupBy.push_back(copy);
    }
    OrderBy.clear();
    for (const TOrderItemSyntax& item : s->OrderBy) {
      TOrderByField copy;
      copy.TableName = item.TableName;
      copy.ColumnName = item.ColumnName;
      copy.ColumnNumber = item.ColumnNumber;
      copy.Descending = item.Descending;
      OrderBy.push_back(copy);
    }
  } else if (const auto* i = std::get_if<TInsertSyntax>(&syntax_)) {
    copySources(*i);
    copyAssignments(i->Columns, i->Values);
    SubSelectInsert = i->Select != nullptr;
    InsertSelect = i->Select;
    SuppressAutoInc = i->SuppressAutoInc;
    copyCommit(i->Commit);
  } else if (const auto* u = std::get_if<TUpdateSyntax>(&syntax_)) {
    copySources(*u);
    copyAssignments(u->Columns, u->Values);
    SuppressAutoInc = u->SuppressAutoInc;
    copyCommit(u->Commit);
  } else if (const auto* d = std::get_if<TDeleteSyntax>(&syntax_)) {
    copySources(*d);
    copyCommit(d->Commit);
  }
}

TSourceTable* TDataQuery::FindSourceTable(const std::string& correlationName) const {
  for (const auto& source : SourceTables) {
    if (AnsiSameText(source->CorrelationName, correlationName)) return source.get();
  }
  return nullptr;
}

TSourceTable* TDataQuery::FindColumnSource(const TExpToken& column) const {
  if (!column.TableName.empty()) return FindSourceTable(column.TableName);
  for (const auto& source : SourceTables) {
    if (!source->Cursor || !source->Cursor->IsOpen()) continue;
    TFieldDefinition def{};
    if (FindPhysicalField(*source->Cursor, column.FieldName, def)) return source.get();
  }
  return nullptr;
}

bool TDataQuery::ContainsMultipleDataSources(const TExpToken* node, TSourceTable** first) const {
  TSourceTable* found = nullptr;
  bool multiple = false;
  std::vector<const TExpToken*> pending;
  if (node != nullptr) pending.push_back(node);
  while (!pending.empty() && !multiple) {
    const TExpToken* at = pending.back();
    pending.pop_back();
    if (at->NodeClass == enFIELD) {
      TSourceTable* source = FindColumnSource(*at);
      if (source != nullptr) {
        if (found == nullptr) {
          found = source;
        } else if (found != source) {
          multiple = true;
        }
      }
    }
    if (at->ThirdOperand) pending.push_back(at->ThirdOperand.get());
    if (at->Right) pending.push_back(at->Right.get());
    if (at->Left) pending.push_back(at->Left.get());
    for (auto it = at->Arguments.rbegin(); it != at->Arguments.rend(); ++it) {
      if (*it) pending.push_back(it->get());
    }
  }
  if (first != nullptr) *first = found;
  return multiple;
}

bool TDataQuery::ContainsJoins() const {
  return std::any_of(SourceTables.begin(), SourceTables.end(), [](const auto& s) { return !s->Joins.empty(); });
}

bool TDataQuery::ContainsOuterJoins() const {
  for (const auto& source : SourceTables) {
    for (const auto& join : source->Joins) {
      if (join->Type == jtLeftOuter || join->Type == jtRightOuter) return true;
    }
  }
  return false;
}

namespace {
template <typename Predicate>
bool AnyJoinTo(const std::vector<std::unique_ptr<TSourceTable>>& sources, const TSourceTable& table, Predicate p) {
  for (const auto& source : sources) {
    for (const auto& join : source->Joins) {
      if (join->Inner == &table && p(*join)) return true;
    }
  }
  return false;
}
}  // namespace

bool TDataQuery::IsTargetOfJoin(const TSourceTable& table) const {
  return AnyJoinTo(SourceTables, table, [](const TTableJoin&) { return true; });
}

bool TDataQuery::IsTargetOfInnerJoin(const TSourceTable& table) const {
  return AnyJoinTo(SourceTables, table, [](const TTableJoin& j) { return j.Type == jtInner; });
}

bool TDataQuery::IsTargetOfOuterJoin(const TSourceTable& table) const {
  return AnyJoinTo(SourceTables, table,
                   [](const TTableJoin& j) { return j.Type == jtLeftOuter || j.Type == jtRightOuter; });
}

std::int32_t TDataQuery::EvaluateTextSearchData(void* context, const TExpToken& column, std::string_view search,
                                                std::string_view text, bool occurs) {
  const auto& query = *static_cast<const TDataQuery*>(context);
  const auto* source = static_cast<const TSourceTable*>(column.Source);
  const TDataCursor* cursor = source != nullptr && source->Cursor && source->Cursor->IsOpen() ? source->Cursor.get()
                                                                                             : nullptr;
  const TTextIndexParams& params = cursor != nullptr ? cursor->GetTextIndexParams() : TTextIndexParams::Defaults();
  const std::uint16_t language = cursor != nullptr ? cursor->GetLanguageID() : query.LanguageID;
  const std::uint16_t sort = cursor != nullptr ? cursor->GetSortID() : query.SortID;
  if (occurs) return TextOccurs(search, text, params, language, sort);
  return TextSearch(search, text, params, language, sort) ? 1 : 0;
}

bool TDataQuery::VerifyExpressionFieldData(void* context, TExpToken& node) {
  auto& query = *static_cast<TDataQuery*>(context);
  TSourceTable* source = query.FindColumnSource(node);
  if (source == nullptr || !source->Cursor || !source->Cursor->IsOpen()) return false;
  TFieldDefinition def{};
  if (!FindPhysicalField(*source->Cursor, node.FieldName, def)) return false;
  node.FieldNumber = def.FieldNumber;
  node.Source = source;
  node.DataType = def.DataType;
  node.SubType = def.SubType;
  node.DataSize = def.PhysicalSize;
  node.Decimals = def.PhysicalDecimals;
  return true;
}

void TDataQuery::EvaluateExpressionFieldData(void* context, const std::uint8_t* record, TExpToken& node) {
  (void)context;
  (void)record;  // every column reads its own table's current row
  auto* source = static_cast<TSourceTable*>(node.Source);
  if (source == nullptr || source->AtEnd || !source->Cursor) {
    node.IsNull = true;
    node.SetDataSize(0);
    std::memset(node.ValueData(), 0, node.ValueCapacity());
    return;
  }
  TDataCursor& cursor = *source->Cursor;
  cursor.FieldCallback()(cursor.EvaluationContext(), source->Record.data(), node);
}

void TDataQuery::AddScanTokens(TExpTokenPtr part, TExpOperator parentOperator) {
  if (!part) return;
  part->Parent = nullptr;
  ScanExpression = JoinTrees(std::move(ScanExpression), std::move(part), parentOperator);
}

void TDataQuery::AddTempScanTokens(TExpTokenPtr part, TExpOperator parentOperator) {
  if (!part) return;
  part->Parent = nullptr;
  TempScanExpression = JoinTrees(std::move(TempScanExpression), std::move(part), parentOperator);
}

}  // namespace tarn

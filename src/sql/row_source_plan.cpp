// TRowSourcePlan: the bound source tables, column lookup by the tables'
// definitions, the joins between the tables and the column callback of
// verification. The WHERE reduction is in where_reduction.cpp.
#include "sql/row_source_plan.h"

#include "expressions/exp_token_stack.h"
#include "platform/code_page.h"
#include "sql/sql_errors.h"

namespace tarn {

// Either side may be empty. An empty part returns existing unchanged, and an empty existing makes
// part the whole tree. Otherwise a new binary node takes existing on the left and part on the
// right. Any operator other than eoOR, eoNOTDEFINED included, gives AND.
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
  // Both subtrees get the new node as their parent before they are moved into it, so an upward
  // walk from either side reaches the combining node.
  existing->Parent = node.get();
  part->Parent = node.get();
  node->Left = std::move(existing);
  node->Right = std::move(part);
  return node;
}

// --- TPlanSource -----------------------------------------------------------------------------

const TFieldDefinition* TPlanSource::FindField(const std::string& name) const {
  // A linear scan in position order where the first name that matches without regard to case wins,
  // so with duplicate names only the earlier field is ever found.
  for (const TFieldDefinition& def : Fields) {
    if (AnsiSameText(def.Name.Str(), name)) return &def;
  }
  return nullptr;
}

const TFieldDefinition* TPlanSource::FieldByNumber(std::uint16_t number) const {
  // Matches on FieldNumber rather than on the vector position, so the lookup does not depend on
  // Fields being stored as 1..n.
  for (const TFieldDefinition& def : Fields) {
    if (def.FieldNumber == number) return &def;
  }
  return nullptr;
}

TTableJoin& TPlanSource::AddJoin(TJoinType type, TExpTokenPtr condition, TPlanSource& inner,
                                 TExpOperator parentOperator) {
  // An existing join to the same inner table is reused when its type matches or is still jtNone (a
  // default cross-product join). It takes the new type, and the new condition is joined onto the
  // old one. Example: a default join A→B of type jtNone, then an inner-join condition between A
  // and B, yields one inner join A→B with that condition, not a second join.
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
  // The condition was cut out of a larger tree; clearing its parent makes it the root of the
  // join's own condition tree.
  if (join->Condition) join->Condition->Parent = nullptr;
  Joins.push_back(std::move(join));
  return *Joins.back();
}

// --- TRowSourcePlan ------------------------------------------------------------------------

void TRowSourcePlan::AddSources(const std::vector<TSourceTableSyntax>& sources) {
  for (const TSourceTableSyntax& written : sources) {
    auto table = std::make_unique<TPlanSource>();
    // New sources continue numbering from the current list size. Fields stays empty here and is
    // filled by TRowSources::Open from the opened cursor.
    table->Index = SourceTables.size();
    table->Position = static_cast<int>(SourceTables.size()) + 1;
    table->JoinOrder = table->Position;
    table->InMemory = written.InMemory;
    table->TableName = written.TableName;
    table->DatabaseName = written.DatabaseName;
    table->CorrelationName = written.CorrelationName;
    SourceTables.push_back(std::move(table));
  }
}

void TRowSourcePlan::AddScanTokens(TExpTokenPtr part, TExpOperator parentOperator) {
  if (!part) return;
  // The part is detached from the tree it was cut from before it is joined onto the scan
  // expression.
  part->Parent = nullptr;
  ScanExpression = JoinTrees(std::move(ScanExpression), std::move(part), parentOperator);
}

TPlanSource* TRowSourcePlan::FindSourceTable(const std::string& correlationName) const {
  for (const auto& source : SourceTables) {
    if (AnsiSameText(source->CorrelationName, correlationName)) return source.get();
  }
  return nullptr;
}

TPlanSource* TRowSourcePlan::FindColumnSource(const TExpToken& column) const {
  // A qualified column is looked up by correlation name only. A qualifier naming a table that
  // lacks the column still returns that table, and ResolveColumn then fails on FindField.
  if (!column.TableName.empty()) return FindSourceTable(column.TableName);
  // An unqualified name goes to the first source in the current SourceTables order that has it. An
  // ambiguous name is not reported here, and after SortJoinOrders that order is join order, not
  // the order as written.
  for (const auto& source : SourceTables) {
    if (source->FindField(column.FieldName) != nullptr) return source.get();
  }
  return nullptr;
}

bool TRowSourcePlan::ContainsMultipleDataSources(const TExpToken* node, TPlanSource** first) const {
  TPlanSource* found = nullptr;
  bool multiple = false;
  // Depth-first walk with an explicit stack that stops at the second distinct table. Columns that
  // resolve to no table are ignored. Example: for a.x = b.y, the walk meets a, then b, returns
  // true and sets first to a.
  std::vector<const TExpToken*> pending;
  if (node != nullptr) pending.push_back(node);
  while (!pending.empty() && !multiple) {
    const TExpToken* at = pending.back();
    pending.pop_back();
    if (at->NodeClass == enFIELD) {
      TPlanSource* source = FindColumnSource(*at);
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
  // When several tables are found, first still holds the first table met, not the one that made
  // the result true.
  if (first != nullptr) *first = found;
  return multiple;
}

bool TRowSourcePlan::ResolveColumn(TExpToken& node) const {
  TPlanSource* source = FindColumnSource(node);
  // On failure the node is left untouched; on success its number, source and type all come from
  // the physical field definition.
  if (source == nullptr) return false;
  const TFieldDefinition* def = source->FindField(node.FieldName);
  if (def == nullptr) return false;
  node.FieldNumber = def->FieldNumber;
  node.Source = source;
  node.DataType = def->DataType;
  node.SubType = def->SubType;
  node.DataSize = def->PhysicalSize;
  node.Decimals = def->PhysicalDecimals;
  return true;
}

void TRowSourcePlan::Read(const std::uint8_t* record, TExpToken& result) {
  (void)record;
  // A plan's trees are never evaluated against rows, so reaching this means a column was read
  // outside an executor's TRowSources.
  RaiseSqlError("Internal error: Column '" + result.FieldName + "' specified illegally");
}

}  // namespace tarn

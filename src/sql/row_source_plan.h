// TRowSourcePlan: the bound source tables of a SELECT, UPDATE or DELETE and
// what binding made of their WHERE condition: the joins between the tables
// (a tree from the driving table, each join with its condition), the
// conditions over several tables evaluated per combined row (the scan
// expression), and what is left of the WHERE tree (parts of one table each,
// placed as filters at execution). The source table TPlanSource and the join
// TTableJoin are declared here too. Binding builds the plan once per
// preparation from the parse result; executors read it and never change it.
//
// Columns are bound to the plan, which is the column binder of its trees
// (TColumnBinder::Resolve): a bound column node's Source is its TPlanSource
// (its FieldNumber the physical field number). Executors keep the run-time
// state of each source (cursor, current row) by the source's Index and read
// the columns through their TRowSources.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cassert>

#include "expressions/column_binder.h"
#include "expressions/column_source.h"
#include "expressions/exp_token.h"
#include "sql/placeholders.h"
#include "sql/select_syntax.h"
#include "storage/formats/field_definition.h"

namespace tarn {

class TPlanSource;

// A join from an outer table to an inner (joined) table. The outer table
// owns it.
struct TTableJoin {
  TPlanSource* Outer = nullptr;
  TPlanSource* Inner = nullptr;
  TJoinType Type = jtNone;
  TExpTokenPtr Condition;  // none for a default (cross product) join
};

// One table of FROM or JOIN, bound: its definitions as read when it was
// opened for the preparation. It is the Source of the column nodes bound to
// it.
class TPlanSource final : public TColumnSource {
 public:
  std::size_t Index = 0;  // 0-based, in source list order as written
  int Position = 0;       // 1-based, in source list order as written
  bool InMemory = false;
  std::string TableName;
  std::string DatabaseName;
  std::string CorrelationName;
  int JoinOrder = 0;
  std::vector<TFieldDefinition> Fields;  // the physical fields, in position order
  std::vector<std::unique_ptr<TTableJoin>> Joins;  // joins whose outer table this is

  // The physical field of that name (without regard to case), of that
  // physical field number; null when there is none.
  const TFieldDefinition* FindField(const std::string& name) const;
  const TFieldDefinition* FieldByNumber(std::uint16_t number) const;

  TTableJoin& AddJoin(TJoinType type, TExpTokenPtr condition, TPlanSource& inner, TExpOperator parentOperator);
  // Renumbers every table reached from this one through joins with a
  // condition so that each comes after its outer table (inner order at least
  // outer order + 1).
  void BumpJoinOrders();
};

class TRowSourcePlan : public TColumnBinder {
 public:
  TRowSourcePlan() = default;
  TRowSourcePlan(const TRowSourcePlan&) = delete;
  TRowSourcePlan& operator=(const TRowSourcePlan&) = delete;
  ~TRowSourcePlan() override = default;

  // The sources in join order once binding is done (the driving table
  // first); each keeps its Index in the list as written.
  std::vector<std::unique_ptr<TPlanSource>> SourceTables;
  bool HasJoins = false;
  bool NoJoinOptimize = false;
  TExpTokenPtr WhereTree;       // the single-table parts left of the WHERE tree
  TExpTokenPtr ScanExpression;  // conditions over several tables, per combined row
  // UPDATE and DELETE: the table whose rows change. It keeps driving, so join
  // optimisation never picks it or a table its inner joins reach as the new
  // driving table. Null for SELECT.
  const TPlanSource* DataChangeTarget = nullptr;
  std::uint16_t LanguageID = 0;
  std::uint16_t SortID = 0;
  // The '?' nodes in the plan's trees.
  TPlaceholderNodes Placeholders;

  // --- binding ------------------------------------------------------------------------
  // Adds the sources as written (Position and JoinOrder in list order).
  void AddSources(const std::vector<TSourceTableSyntax>& sources);
  // Preparation of the walk over combined rows calls, in this order:
  // SetupDefaultTableJoins (each table joined to the next as a cross
  // product), ReduceWhereExpression (join conditions to joins, multi-table
  // functions and predicates to the scan expression), ReduceDefaultTableJoins
  // (cross products a join condition makes needless dropped; the joins form a
  // tree from the table that drives) and SortJoinOrders (the source list in
  // join order, equal orders keeping their list order).
  void SetupDefaultTableJoins();
  void ReduceWhereExpression();
  void ReduceDefaultTableJoins();
  void SortJoinOrders();
  void AddScanTokens(TExpTokenPtr part, TExpOperator parentOperator);

  // --- column lookup -------------------------------------------------------------------
  TPlanSource* FindSourceTable(const std::string& correlationName) const;
  // The source table a column node refers to: by correlation name when the
  // node names one, else the first source table having a column of that name;
  // null when there is none.
  TPlanSource* FindColumnSource(const TExpToken& column) const;
  // Whether the columns of the subtree come from more than one source table;
  // the first table met is returned in first (null when there is no column).
  bool ContainsMultipleDataSources(const TExpToken* node, TPlanSource** first = nullptr) const;
  // The column binding of verification: finds the column
  // (FindColumnSource), sets Source to its TPlanSource, FieldNumber to its
  // physical field number and types the node from the field.
  bool ResolveColumn(TExpToken& node) const;

  // --- TColumnBinder ----------------------------------------------------------------
  // Resolve is ResolveColumn. A plan has no rows: its trees are evaluated
  // through an executor's TRowSources, so Read raises an internal error.
  bool Resolve(TExpToken& node) override { return ResolveColumn(node); }
  void Read(const std::uint8_t* record, TExpToken& result) override;

 private:
  // WHERE reduction of the subtree held by slot (where_reduction.cpp); the
  // slot is emptied when the subtree left the WHERE tree.
  void ReduceNextWhereExpressionToken(TExpTokenPtr& slot, TExpToken* parent);
  // Makes the comparison held by slot a join between the tables of its sides
  // and takes it out of the WHERE tree.
  void MakeJoinCondition(TExpTokenPtr& slot, TExpToken* parent, TPlanSource& leftTable, TPlanSource& rightTable);
};

// The plan source of a column node bound by a plan (null when it has none).
// Every column of a plan's trees and of its executors' copies is resolved by
// the plan (TRowSourcePlan::ResolveColumn), so its Source is a TPlanSource.
inline TPlanSource* PlanSourceOf(const TExpToken& node) {
  assert(node.Source == nullptr || dynamic_cast<TPlanSource*>(node.Source) != nullptr);
  return static_cast<TPlanSource*>(node.Source);
}

// Swaps the two sides of a comparison and mirrors its operator, so that it
// reads the same (a < b becomes b > a; = and <> stay).
void MirrorComparison(TExpToken& node);

// The tree a and b joined by a new node with the operator parentOperator
// (AND when it is eoNOTDEFINED); either may be empty.
TExpTokenPtr JoinTrees(TExpTokenPtr existing, TExpTokenPtr part, TExpOperator parentOperator);

}  // namespace tarn

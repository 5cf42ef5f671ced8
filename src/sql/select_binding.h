// TSelectBinder: builds the plan of one SELECT from its parse result. The
// source tables are opened on the executor-to-be's row sources, since their
// definitions bind the columns; the parse result is only read.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "sql/select_plan.h"
#include "sql/select_syntax.h"

namespace tarn {

class TQueryStatement;
class TRowSources;

// Every aggregate of the plan's HAVING tree becomes a column node of the
// result column holding the same aggregate: FieldNumber is the result
// column's number, Source is null and TableName empty, so the tree is
// evaluated with a result record as the row through the result cursor's field
// callback. Raises when the select list has no such aggregate.
void ReduceHavingExpression(TSelectPlan& plan);

class TSelectBinder {
 public:
  TSelectBinder(TQueryStatement& statement, const TSelectSyntax& syntax, TRowSources& rows)
      : statement_(statement), syntax_(syntax), rows_(rows), owned_(std::make_unique<TSelectPlan>()), plan_(*owned_) {}
  TSelectBinder(const TSelectBinder&) = delete;
  TSelectBinder& operator=(const TSelectBinder&) = delete;

  // requestLive: whether the caller wants a live answer (the text may still
  // forbid one); maxRowCount: the caller's bound on the rows, -1 for none.
  std::unique_ptr<TSelectPlan> Bind(bool requestLive, std::int64_t maxRowCount);

 private:
  // Expands '*', resolves and types every result column and names them;
  // checks the UNION part's columns against them.
  void VerifyResultFields();
  void TypeResultField(TResultField& field, const TExpToken* column);
  void NameResultFields();
  // The index of the single source whose keys give the ORDER BY.
  bool FindOrderIndex(std::uint8_t& position) const;
  bool CanReturnLiveResult() const;
  void ResolveOrderColumns(std::vector<TOrderByField>& items, std::string_view clause, bool allowBlobs);
  bool ComputeOrderSatisfied() const;
  // The GROUP BY columns left in the reduced HAVING tree become the result
  // columns showing them.
  void MapHavingColumns();
  void PrepareLiveResult();
  void LayOutResultTable();

  TQueryStatement& statement_;
  const TSelectSyntax& syntax_;
  TRowSources& rows_;
  std::unique_ptr<TSelectPlan> owned_;
  TSelectPlan& plan_;
};

}  // namespace tarn

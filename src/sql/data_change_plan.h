// TDataChangePlan: what binding makes of an INSERT, UPDATE or DELETE, const
// once the statement is prepared: the bound target and other source tables
// with the joins and WHERE parts of the walk (TRowSourcePlan), the assigned
// columns resolved and typed, their values (constants checked and converted
// to their columns), and the statement's options. The assigned column
// TUpdateField and value TUpdateValue are declared here too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql/data_change_syntax.h"
#include "sql/row_source_plan.h"
#include "sql/statement_kind.h"

namespace tarn {

class TQueryStatement;
class TRowSources;

// One assigned column: the INSERT column list ('*' expanded) or the left
// side of a SET item.
struct TUpdateField {
  TPlanSource* Source = nullptr;  // the table holding the column
  std::string ColumnName;
  std::uint16_t FieldNumber = 0;  // physical, 1-based
  std::string CorrelationName;
  std::uint8_t DataType = 0;
  std::uint8_t SubType = 0;
  std::int32_t Size = 0;
  std::uint8_t Decimals = 0;
  std::string ColumnText;  // as written, for messages
  TExpTokenPtr Column;     // the parsed column reference
};

// One assigned value, verified; INSERT ... SELECT: a column of the SELECT's
// result.
struct TUpdateValue {
  std::string ValueText;  // as written, line breaks removed
  TExpTokenPtr Expression;
};

class TDataChangePlan final : public TRowSourcePlan {
 public:
  TStatementKind Kind = skNone;
  TPlanSource* Target = nullptr;  // the table whose rows change (the first source)
  std::vector<TUpdateField> UpdateFields;
  std::vector<TUpdateValue> UpdateValues;  // one per field
  TDataQuery* InsertSelect = nullptr;      // INSERT ... SELECT: the query giving the rows
  bool SuppressAutoInc = false;
  TCommitSyntax Commit;
};

// Binds the parse result of an INSERT, UPDATE or DELETE (the query's syntax)
// on rows, which opens the tables writable.
std::unique_ptr<TDataChangePlan> BindDataChange(TQueryStatement& statement, TStatementKind kind,
                                                const TFromSyntax& syntax, TRowSources& rows);

}  // namespace tarn

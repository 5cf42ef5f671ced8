// TSelectPlan: what binding and preparation make of one SELECT's parse
// result, immutable once the query is prepared: the bound sources, joins and
// WHERE parts (TRowSourcePlan), the resolved and typed result columns, the
// GROUP BY, HAVING, ORDER BY and DISTINCT steps on result columns, how the
// answer is given (live, single row, simple count or a result table) and the
// layout of the result table. Its trees are its own copies of the parse
// result's, bound to the plan's sources. The result column TResultField and
// the resolved GROUP BY / ORDER BY items are declared here too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql/row_source_plan.h"
#include "sql/select_syntax.h"
#include "storage/formats/field_definition.h"

namespace tarn {

// Largest number of result, ORDER BY, GROUP BY and DISTINCT columns.
inline constexpr std::size_t kMaxResultColumns = 1024;
// Longest result column name.
inline constexpr std::size_t kMaxColumnNameLength = 30;
// Longest string column of a result (size with its zero byte).
inline constexpr std::int32_t kMaxResultStringSize = 251;
inline constexpr std::int32_t kMaxResultBytesSize = 250;

// One result column: a select-list item ('*' expanded) resolved and typed.
struct TResultField {
  std::string TableName;  // of the column the item is based on, when it is one
  std::string ColumnName;
  std::string Alias;
  bool NoAlias = true;
  TResultCalculation Calculation = rcNone;
  bool Computed = false;       // evaluated per row from Expression
  std::string ExpressionText;  // the item as written, line breaks removed
  TExpTokenPtr Expression;     // bound; for an aggregate: the function node

  std::uint16_t Number = 0;  // 1-based result column
  std::string Name;
  std::uint8_t DataType = 0;
  std::uint8_t SubType = 0;
  std::int32_t Size = 0;
  std::uint8_t Decimals = 0;
  // A plain column or a column-based aggregate: the source table and its
  // physical field number.
  TPlanSource* Source = nullptr;
  std::uint16_t SourceField = 0;
  bool CountAll = false;             // COUNT(*): every row counts
  std::uint16_t AvgCountColumn = 0;  // AVG: the hidden column holding its count
};

struct TGroupByField {
  std::string TableName;
  std::string ColumnName;
  std::uint16_t ColumnNumber = 0;  // 1-based; 0 when named
  std::uint16_t ResultColumn = 0;  // resolved
};

struct TOrderByField : TGroupByField {
  bool Descending = false;
};

class TSelectPlan final : public TRowSourcePlan {
 public:
  // Where the query stands.
  bool IsSubSelect = false;
  bool IsUnionPart = false;
  TUnionType UnionType = utNone;
  TDataQuery* UnionPart = nullptr;  // the query of the SELECT after UNION

  // The source cursors are opened for reading only unless a live answer was
  // asked for.
  bool RequestLive = false;
  std::int64_t MaxRowCount = -1;  // the caller's bound on the answer's rows
  std::int64_t Top = -1;
  bool WithLocks = false;

  std::vector<TResultField> ResultFields;
  bool SelectStar = false;
  bool HasComputedColumns = false;
  bool HasAverages = false;
  bool HasBlobResults = false;
  bool Distinct = false;  // DISTINCT (or UNION) without GROUP BY
  bool HasGroupBy = false;
  std::vector<TGroupByField> GroupBy;
  // Aggregates replaced by the result columns holding them, GROUP BY columns
  // by the result columns showing them: evaluated on grouped result records.
  TExpTokenPtr HavingTree;
  bool HasOrderBy = false;
  std::vector<TOrderByField> OrderBy;
  bool CaseInsensitiveOrder = false;
  bool OrderSatisfied = false;  // grouping or duplicate removal leaves the order asked for

  // How the answer is given.
  bool LiveResult = false;       // the source cursor, filtered
  bool SingleRowResult = false;  // only aggregates: one row
  bool SimpleCount = false;      // COUNT(*) of one table: its filtered record count
  // Live: the index that gives the ORDER BY, and the result's columns as
  // fields of the source (unless SELECT *).
  bool HasLiveOrderIndex = false;
  std::uint8_t LiveOrderIndex = 0;
  std::vector<TFieldDefinition> LiveFieldMapping;

  // The result table: its columns (the averages' hidden counts after the
  // visible columns), where it goes and its encryption.
  std::vector<TFieldDefinition> ResultTableFields;
  std::string ResultTableName;  // INTO name as written
  bool InMemoryResult = false;
  bool Encrypted = false;
  std::string Password;

  // Every part of the plan as text, for comparing plans.
  std::string Describe() const;
};

}  // namespace tarn

// The parse results of SELECT and of the FROM/JOIN/WHERE part it shares with
// UPDATE and DELETE: what the text said, as written (names are not looked
// up, nothing is opened). Binding reads them to build a plan and never
// changes them; their trees are copied into the plan, never bound in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "expressions/exp_token.h"
#include "sql/statement_kind.h"

namespace tarn {

class TDataQuery;

enum TResultCalculation : std::uint8_t { rcNone, rcSum, rcRunSum, rcMin, rcMax, rcAvg, rcCount };

enum TUnionType : std::uint8_t { utNone, utUnion, utUnionAll };

// One table of FROM or JOIN (or the target of INSERT, UPDATE, DELETE).
struct TSourceTableSyntax {
  bool InMemory = false;
  std::string TableName;        // directory and ".DAT" removed
  std::string DatabaseName;     // a directory given with the name; empty: the statement's
  std::string CorrelationName;  // the table name unless one was given

  // Sets TableName (and DatabaseName from a directory part) from the name as
  // written; the correlation name follows unless one was set.
  void SetTableName(const std::string& name);
  void SetAliasName(const std::string& name) { CorrelationName = name; }
};

// The source tables and the WHERE condition of SELECT, UPDATE and DELETE.
struct TFromSyntax {
  // In list order; a RIGHT JOIN's table is put first, so that it drives.
  std::vector<TSourceTableSyntax> Sources;
  // Every ON condition and the WHERE condition joined by AND, in the order
  // read; ON comparisons between columns carry their join type.
  TExpTokenPtr WhereTree;
  bool HasJoins = false;  // more than one source table
  bool NoJoinOptimize = false;

  // Raises when a source other than the one at index skip already has the
  // correlation name (without regard to case).
  void CheckForDuplicateSourceTable(const std::string& name, std::size_t skip) const;
};

// One select-list item.
struct TSelectItemSyntax {
  std::string TableName;  // of the column the item is based on, when it is one
  std::string ColumnName;
  std::string Alias;
  bool NoAlias = true;
  TResultCalculation Calculation = rcNone;
  bool Computed = false;       // not a column nor an aggregate of a column
  std::string ExpressionText;  // the item as written, line breaks removed
  TExpTokenPtr Expression;     // the whole item (for an aggregate: the function node)
};

// A GROUP BY or ORDER BY item: a column name (maybe qualified) or number.
struct TColumnReferenceSyntax {
  std::string TableName;
  std::string ColumnName;
  std::uint16_t ColumnNumber = 0;  // 1-based; 0 when named
};

struct TOrderItemSyntax : TColumnReferenceSyntax {
  bool Descending = false;
};

struct TSelectSyntax : TFromSyntax {
  // Where the SELECT stands: the master query, a sub-select of IN, a UNION
  // part, or the rows of INSERT ... SELECT.
  bool IsSubSelect = false;
  bool IsUnionPart = false;
  bool IsInsertSource = false;

  std::vector<TSelectItemSyntax> SelectList;
  bool SelectStar = false;  // the list is a single bare '*'
  bool Distinct = false;  // DISTINCT, or UNION without ALL

  bool HasGroupBy = false;
  std::vector<TColumnReferenceSyntax> GroupBy;
  TExpTokenPtr HavingTree;
  bool HasOrderBy = false;
  std::vector<TOrderItemSyntax> OrderBy;
  bool CaseInsensitiveOrder = false;  // NOCASE after ORDER BY

  // INTO: a result table of that name (or INTO MEMORY with or without one);
  // the answer can then not be live. The rows of INSERT are never live either.
  bool LiveAllowed = true;
  std::string ResultTableName;
  bool InMemoryResult = false;
  std::int64_t Top = -1;
  bool WithLocks = false;
  bool LanguageGiven = false;
  bool SortGiven = false;
  std::uint16_t LanguageID = 0;
  std::uint16_t SortID = 0;
  bool Encrypted = false;
  std::string Password;

  TUnionType UnionType = utNone;
  // The query of the SELECT after UNION (registered with the statement,
  // which owns it).
  TDataQuery* UnionPart = nullptr;
};

}  // namespace tarn

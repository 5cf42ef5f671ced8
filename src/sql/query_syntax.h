// TQuerySyntax: the parse result of one query of an SQL statement: its
// statement kind and the parse result of that kind (a SELECT or
// data-changing statement, or a definition statement), with the role the
// query's text plays in the statement (TQueryRole). The SQL parser writes it;
// the query owns it and hands it out read only.
#pragma once

#include <cstdint>
#include <variant>

#include "sql/data_change_syntax.h"
#include "sql/definition_syntax.h"
#include "sql/select_syntax.h"
#include "sql/statement_kind.h"

namespace tarn {

// Where a query's text stands: a statement of its own, the sub-select of an
// IN, a UNION part, or the rows of INSERT ... SELECT (and their UNION parts).
enum class TQueryRole : std::uint8_t { Statement, SubSelect, UnionPart, InsertSource, InsertSourceUnionPart };

// The parse result of a SELECT or data-changing statement.
using TStatementSyntax = std::variant<std::monostate, TSelectSyntax, TInsertSyntax, TUpdateSyntax, TDeleteSyntax>;

struct TQuerySyntax {
  TStatementKind Kind = skNone;
  TStatementSyntax Statement;    // SELECT, INSERT, UPDATE, DELETE
  TDefinitionSyntax Definition;  // CREATE, ALTER, DROP (monostate for other kinds)
};

}  // namespace tarn

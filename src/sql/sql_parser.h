// TSqlParser: the SQL statement grammars. It reads one statement from the
// statement's shared token stream (TQueryStatement::Parser(), whose current
// token is the statement's first keyword, up to ';' or the end of the text)
// into a query's parse result and writes nothing else. A sub-select, a UNION
// part and the rows of INSERT ... SELECT become further queries of the
// statement, each read by a parser of its own on the same token stream.
// Dispatch is in sql_parser.cpp, the grammars in select_parser.cpp,
// dml_parser.cpp and ddl_parser.cpp.
#pragma once

#include <string_view>

#include "expressions/exp_token.h"
#include "sql/query_syntax.h"

namespace tarn {

class TQueryStatement;
class TExpressionParser;

class TSqlParser {
 public:
  // result: the parse result of the query being read.
  TSqlParser(TQueryStatement& statement, TQuerySyntax& result);
  TSqlParser(const TSqlParser&) = delete;
  TSqlParser& operator=(const TSqlParser&) = delete;

  // Chooses the statement kind from the first keywords and reads the
  // statement. A query in any role but Statement must be a SELECT.
  void ParseQuery(TQueryRole role);

 private:
  // SELECT (select_parser.cpp).
  void ParseSelectQuery(TQueryRole role);
  void ParseSelectList(TSelectSyntax& s);
  // One select-list item into field: its tree, its text as written and what
  // it is (a column, an aggregate of a column, or computed).
  void ParseSelectColumnExpression(TSelectItemSyntax& field);
  void ParseIntoClause(TSelectSyntax& s);
  void ParseFromClause(TFromSyntax& from);
  void ParseJoinClauses(TFromSyntax& from);
  TSourceTableSyntax ParseSourceTable(const TFromSyntax& from, std::string_view missingNameMessage);
  // Adds a source table at the end (or first).
  static void AddSourceTable(TFromSyntax& from, TSourceTableSyntax table, bool first);
  bool ParsingInsertSource() const;
  void ParseWithLocks(TSelectSyntax& s);
  void ParseColumnReference(TColumnReferenceSyntax& item, std::string_view missingMessage);
  // A WHERE (isWhere) or ON condition; sub-selects only in WHERE.
  TExpTokenPtr ParseWhereExpression(bool isWhere);
  TExpTokenPtr ParseHavingExpression();
  // Marks every node of an ON condition as a join expression and gives each
  // comparison with columns on both sides the join type of its clause.
  void PrepareNextJoinExpression(TJoinType joinType, TExpToken* node);

  // INSERT, UPDATE and DELETE (dml_parser.cpp).
  void ParseInsertQuery(TInsertSyntax& s);
  void ParseUpdateQuery(TUpdateSyntax& s);
  void ParseDeleteQuery(TDeleteSyntax& s);
  void ParseInsertColumnExpression(TAssignedColumnSyntax& field);
  void ParseUpdateColumnExpression(TAssignedColumnSyntax& field);
  // An INSERT value or the right side of a SET item.
  void ParseValueExpression(TAssignedValueSyntax& value);

  // CREATE, ALTER and DROP (ddl_parser.cpp): each starts at the word after
  // CREATE, ALTER or DROP (TABLE, INDEX, UNIQUE ...).
  void ParseCreateTableQuery();
  void ParseCreateIndexQuery();
  void ParseAlterTableQuery();
  void ParseDropTableQuery();
  void ParseDropIndexQuery();

  TQueryStatement& statement_;
  TExpressionParser& parser_;
  TQuerySyntax& result_;
};

}  // namespace tarn

// The grammar of INSERT, UPDATE and DELETE: the target table, the column and
// value lists, SET assignments, the FROM, JOIN and WHERE clauses shared with
// SELECT, NOAUTOINC, the COMMIT clause and NOJOINOPTIMIZE, read from the
// statement's shared tokenizer into the query.
#include <charconv>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "expressions/exp_token_stack.h"
#include "expressions/expression_parser.h"
#include "platform/code_page.h"
#include "sql/data_query.h"
#include "sql/sql_parser.h"
#include "sql/query_statement.h"
#include "sql/sql_grammar.h"
#include "storage/formats/data_types.h"

namespace tarn {

using namespace sql_grammar;

namespace {

// Descriptions handed to the expression parser through TDescriptionScope while it reads a column
// item or an assigned value.
constexpr std::string_view kColumnDescription = "table column";
constexpr std::string_view kValueDescription = "value expression";

// A quoted column name ('Name') names the column: the constant becomes a
// column reference. Parameters and the empty string stay what they are.
void TurnStringIntoColumn(TExpToken& node) {
  // Example: the constant 'Name' becomes the column Name. A parameter, a non-string constant or ''
  // is returned unchanged and stays a value.
  if (node.NodeClass != enCONST || node.IsParameter || node.DataType != dtString || node.Text.empty()) return;
  // The constant's type, size and decimals are cleared because the node no longer holds a value.
  // The column's real type comes from its table definition in VerifyUpdateFields.
  node.NodeClass = enFIELD;
  node.FieldName = node.Text;
  node.TableName.clear();
  node.DataType = 0;
  node.SubType = 0;
  node.DataSize = 0;
  node.Decimals = 0;
  node.IsNull = false;
}

// Fills the item's names from its parsed column reference.
void NameColumnItem(TAssignedColumnSyntax& field) {
  const TExpToken& root = *field.Column;
  if (root.NodeClass == enFIELD) {
    field.ColumnName = root.FieldName;
    field.CorrelationName = root.TableName;
  } else {
    // Anything that is not a column reference, such as a+1, keeps its written text as its name.
    // VerifyUpdateFields finds no table for it and raises the invalid-column message.
    field.ColumnName = field.ColumnText;
  }
}

}  // namespace

// --- shared clauses ------------------------------------------------------------------------

namespace {

// NOAUTOINC, when allowed and present.
void ParseNoAutoInc(TExpressionParser& parser, bool& suppress) {
  // When the keyword is absent, suppress is not touched, so the caller's default stays.
  if (!parser.CheckTokenSymbol("NOAUTOINC")) return;
  suppress = true;
  parser.NextToken();
}

// COMMIT INTERVAL n [FLUSH] or COMMIT FLUSH. The interval must be a positive
// 32-bit integer: an interval of 0 would never commit.
void ParseCommitClause(TExpressionParser& parser, TCommitSyntax& commit) {
  // When COMMIT is absent, commit is left untouched and no token is consumed.
  if (!parser.CheckTokenSymbol("COMMIT")) return;
  parser.NextToken();
  if (parser.CheckTokenSymbol("INTERVAL")) {
    parser.NextToken();
    if (!parser.CheckToken(tkInteger)) {
      RaiseFoundError(parser, "Integer value expected after INTERVAL keyword, instead found '");
    }
    // The token text is parsed as a 64-bit integer so that out-of-range values can be told apart.
    // A trailing character (ptr != last), 0, or 2147483648 (above the 32-bit maximum) all raise
    // the second message.
    const std::string text = parser.TokenAsString();
    std::int64_t value = 0;
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), last, value);
    if (ec != std::errc() || ptr != last || value < 1 || value > std::numeric_limits<std::int32_t>::max()) {
      RaiseFoundError(parser, "Commit interval must be a positive integer, instead found '");
    }
    // The range check above makes this narrowing exact.
    commit.Interval = static_cast<std::int32_t>(value);
    commit.IntervalGiven = true;
    // After INTERVAL n, FLUSH is optional; without INTERVAL, FLUSH alone must follow.
    parser.NextToken();
    if (parser.CheckTokenSymbol("FLUSH")) {
      commit.Flush = true;
      parser.NextToken();
    }
    return;
  }
  if (parser.CheckTokenSymbol("FLUSH")) {
    commit.Flush = true;
    parser.NextToken();
    return;
  }
  // A bare COMMIT, or COMMIT followed by anything else, ends up here.
  RaiseFoundError(parser, "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found '");
}

// Ends a statement with an optional ';' or at end of text. Any other token raises message. Only
// the ';' is consumed.
void ParseStatementEnd(TExpressionParser& parser, std::string_view message) {
  if (parser.CheckToken(';')) {
    parser.NextToken();
  } else if (!parser.CheckToken(tkEndOfText)) {
    RaiseFoundError(parser, message);
  }
}

// Reads [MEMORY] name into table; message when the name is missing.
void ParseTableName(TExpressionParser& parser, TSourceTableSyntax& table, std::string_view message,
                    std::string_view memoryMessage) {
  // The two messages tell a name missing after MEMORY apart from a name missing altogether.
  if (parser.CheckTokenSymbol("MEMORY")) {
    table.InMemory = true;
    parser.NextToken();
    if (!IsTableNameToken(parser)) RaiseFoundError(parser, memoryMessage);
  } else if (!IsTableNameToken(parser)) {
    RaiseFoundError(parser, message);
  }
  table.SetTableName(parser.TokenAsString());
  // Tables read with MEMORY get the database name Memory; others keep whatever SetTableName set.
  if (table.InMemory) table.DatabaseName = "Memory";
  parser.NextToken();
}

// A right outer join puts its table first, where it would become the table
// whose rows change: the join clauses must leave the statement's own table
// (first) where it was.
void RefuseRightJoins(const TFromSyntax& from, const std::string& firstCorrelation, std::string_view statement) {
  // Only the correlation name is compared. The caller captures it before ParseJoinClauses runs and
  // checks it afterwards, so this sees which table the join clauses left at the front.
  if (from.Sources.front().CorrelationName != firstCorrelation) {
    RaiseSqlError("Right outer joins are currently not supported in Tarn SQL " + std::string(statement) +
                  " statements");
  }
}

}  // namespace

// --- INSERT ----------------------------------------------------------------------------------

void TSqlParser::ParseInsertQuery(TInsertSyntax& s) {
  TExpressionParser& parser = parser_;
  // The caller leaves the tokenizer on the INSERT keyword itself.
  parser.NextToken();  // INSERT
  if (!parser.CheckTokenSymbol("INTO")) RaiseFoundError(parser, "INTO keyword expected, instead found '");
  parser.NextToken();

  TSourceTableSyntax table;
  ParseTableName(parser, table, "Table name expected after INTO clause, instead found '",
                 "Table name expected after INTO keyword, instead found '");
  // A following identifier is taken as the alias unless it is VALUES or SELECT; a quoted string is
  // always an alias. Example: INSERT INTO t VALUES (1) has no alias, while INSERT INTO t x VALUES
  // (1) has alias x.
  if ((parser.CheckToken(tkIdentifier) && !IsAnySymbol(parser, {"VALUES", "SELECT"})) ||
      parser.CheckToken(tkQuotedString)) {
    table.SetAliasName(parser.TokenAsString());
    parser.NextToken();
  }
  // The target is the only source table of an INSERT, and BindDataChange takes the first source as
  // the target.
  AddSourceTable(s, std::move(table), /*first=*/false);

  // The loop stops at the first item not followed by a comma. An empty list () reaches
  // ParseInsertColumnExpression and raises 'Table column name is empty'.
  if (parser.CheckToken('(')) {
    parser.NextToken();
    for (;;) {
      TAssignedColumnSyntax field;
      ParseInsertColumnExpression(field);
      s.Columns.push_back(std::move(field));
      if (!parser.CheckToken(',')) break;
      parser.NextToken();
    }
    if (!parser.CheckToken(')')) {
      RaiseFoundError(parser, "Right parentheses expected after list of table columns, instead found '");
    }
    parser.NextToken();
  } else {
    // Every column of the table, in definition order.
    TAssignedColumnSyntax all;
    // A '*' field with no table name is the exact shape VerifyUpdateFields expands into the
    // table's columns.
    all.Column = GetNewExpTokenInstance();
    all.Column->NodeClass = enFIELD;
    all.Column->FieldName = "*";
    all.Column->Text = "*";
    all.ColumnName = "*";
    all.ColumnText = "*";
    s.Columns.push_back(std::move(all));
  }

  // The number of values is not checked here; binding compares it with the number of columns after
  // '*' is expanded.
  if (parser.CheckTokenSymbol("VALUES")) {
    parser.NextToken();
    if (!parser.CheckToken('(')) {
      RaiseFoundError(parser, "Left parentheses expected after VALUES keyword, instead found '");
    }
    parser.NextToken();
    for (;;) {
      TAssignedValueSyntax value;
      ParseValueExpression(value);
      s.Values.push_back(std::move(value));
      if (!parser.CheckToken(',')) break;
      parser.NextToken();
    }
    if (!parser.CheckToken(')')) {
      RaiseFoundError(parser, "Right parentheses expected after list of values, instead found '");
    }
    parser.NextToken();
  } else if (parser.CheckTokenSymbol("SELECT")) {
    // The SELECT is the statement's second query, which the statement runs
    // before this one.
    TDataQuery& select = statement_.NewQuery();
    // ParseQuery reads the SELECT from the same tokenizer, so parsing resumes after it for
    // NOAUTOINC and COMMIT.
    select.ParseQuery(TQueryRole::InsertSource);
    s.Select = &select;
  } else {
    RaiseFoundError(parser, "VALUES or SELECT  keyword expected, instead found '");
  }

  // The trailing clauses are optional but fixed in order: NOAUTOINC, then COMMIT. COMMIT before
  // NOAUTOINC leaves NOAUTOINC for the end check, which raises.
  ParseNoAutoInc(parser, s.SuppressAutoInc);
  ParseCommitClause(parser, s.Commit);
  ParseStatementEnd(parser, "End of INSERT statement expected, instead found '");
}

void TSqlParser::ParseInsertColumnExpression(TAssignedColumnSyntax& field) {
  TExpressionParser& parser = parser_;
  TDescriptionScope description(parser, kColumnDescription);
  if (AtEmptyExpression(parser)) RaiseSqlError("Table column name is empty");
  // ColumnText below is the text the parser returns for the expression read from this mark, cut to
  // kMaxShortString.
  parser.MarkExpressionLiteral();
  // Flags are 0, so unlike a value, a column item gets no pmAllowParameters.
  field.Column = parser.ParseExpression1(0);
  LinkParents(field.Column.get());
  field.ColumnText = CutToLength(parser.ExpressionAsString(), kMaxShortString);
  TurnStringIntoColumn(*field.Column);
  NameColumnItem(field);
}

// One assigned value: an INSERT value or the right side of a SET item.
void TSqlParser::ParseValueExpression(TAssignedValueSyntax& value) {
  TExpressionParser& parser = parser_;
  TDescriptionScope description(parser, kValueDescription);
  if (AtEmptyExpression(parser)) RaiseSqlError("Value expression is empty");
  parser.MarkExpressionLiteral();
  // Values may be parameters; TurnStringIntoColumn is not applied, so a quoted string here stays a
  // constant.
  value.Expression = parser.ParseExpression1(pmAllowParameters);
  LinkParents(value.Expression.get());
  value.ValueText = CutToLength(parser.ExpressionAsString(), kMaxShortString);
}

// --- UPDATE ----------------------------------------------------------------------------------

void TSqlParser::ParseUpdateQuery(TUpdateSyntax& s) {
  TExpressionParser& parser = parser_;
  parser.NextToken();  // UPDATE

  TSourceTableSyntax table;
  // After UPDATE, the same message is used whether or not MEMORY was given.
  ParseTableName(parser, table, "Table name expected, instead found '", "Table name expected, instead found '");
  if (parser.CheckTokenSymbol("AS")) {
    parser.NextToken();
    if (!IsNameToken(parser)) RaiseFoundError(parser, "Symbol or string expected after AS keyword, instead found '");
    table.SetAliasName(parser.TokenAsString());
    parser.NextToken();
  } else if ((parser.CheckToken(tkIdentifier) && !parser.CheckTokenSymbol("SET")) ||
             parser.CheckToken(tkQuotedString)) {
    table.SetAliasName(parser.TokenAsString());
    parser.NextToken();
  }
  // These are copied before the table is moved into the syntax, because they are needed to check
  // the FROM list's first table.
  const std::string targetName = table.TableName;
  const std::string targetCorrelation = table.CorrelationName;
  const bool targetInMemory = table.InMemory;
  AddSourceTable(s, std::move(table), /*first=*/false);

  if (!parser.CheckTokenSymbol("SET")) RaiseFoundError(parser, "SET keyword expected, instead found '");
  parser.NextToken();
  // Columns and Values are pushed in pairs, so index i of one always belongs to index i of the
  // other.
  for (;;) {
    TAssignedColumnSyntax field;
    ParseUpdateColumnExpression(field);
    if (!parser.CheckToken('=')) {
      RaiseFoundError(parser, "Assignment (=) operator expected after column name, instead found '");
    }
    parser.NextToken();
    TAssignedValueSyntax value;
    ParseValueExpression(value);
    s.Columns.push_back(std::move(field));
    s.Values.push_back(std::move(value));
    if (!parser.CheckToken(',')) break;
    parser.NextToken();
  }

  if (parser.CheckTokenSymbol("FROM")) {
    parser.NextToken();
    // The FROM list opens with the updated table itself.
    TSourceTableSyntax first;
    ParseTableName(parser, first, "Table name expected after FROM keyword, instead found '",
                   "Table name expected after FROM keyword, instead found '");
    // The name is compared with AnsiSameText and the MEMORY flag must also agree. Example: UPDATE
    // t x SET ... FROM t x passes, FROM t passes, and FROM t y raises.
    bool matches = AnsiSameText(first.TableName, targetName) && first.InMemory == targetInMemory;
    // This first FROM table is parsed only for the check and then dropped; the updated table was
    // already added as the first source.
    std::string correlation;
    bool hasCorrelation = false;
    if (parser.CheckTokenSymbol("AS")) {
      parser.NextToken();
      if (!IsNameToken(parser)) RaiseFoundError(parser, "Symbol or string expected after AS keyword, instead found '");
      correlation = parser.TokenAsString();
      hasCorrelation = true;
      parser.NextToken();
    } else if ((parser.CheckToken(tkIdentifier) &&
                !IsAnySymbol(parser, {"LEFT", "RIGHT", "INNER", "JOIN", "ON", "WHERE", "NOAUTOINC", "COMMIT",
                                      "NOJOINOPTIMIZE"})) ||
               parser.CheckToken(tkQuotedString)) {
      correlation = parser.TokenAsString();
      hasCorrelation = true;
      parser.NextToken();
    }
    if (hasCorrelation && !AnsiSameText(correlation, targetCorrelation)) matches = false;
    if (!matches) {
      RaiseSqlError(
          "The first source table specified in FROM clause must match the table being updated in the UPDATE "
          "statement");
    }
    ParseJoinClauses(s);
    // Each comma adds another source table, with its own join clauses, and marks the statement as
    // joined.
    while (parser.CheckToken(',')) {
      parser.NextToken();
      s.HasJoins = true;
      AddSourceTable(s, ParseSourceTable(s, "Table name expected after FROM keyword, instead found '"),
                     /*first=*/false);
      ParseJoinClauses(s);
    }
    RefuseRightJoins(s, targetCorrelation, "UPDATE");
  }

  if (parser.CheckTokenSymbol("WHERE")) {
    parser.NextToken();
    // AndInto combines the condition with anything already in WhereTree instead of replacing it.
    AndInto(s.WhereTree, ParseWhereExpression(/*isWhere=*/true));
  }
  // The trailing clauses keep this order: NOAUTOINC, COMMIT, then NOJOINOPTIMIZE.
  ParseNoAutoInc(parser, s.SuppressAutoInc);
  ParseCommitClause(parser, s.Commit);
  if (parser.CheckTokenSymbol("NOJOINOPTIMIZE")) {
    s.NoJoinOptimize = true;
    parser.NextToken();
  }
  ParseStatementEnd(parser, "End of UPDATE statement expected, instead found '");
}

void TSqlParser::ParseUpdateColumnExpression(TAssignedColumnSyntax& field) {
  TExpressionParser& parser = parser_;
  TDescriptionScope description(parser, kColumnDescription);
  // SET = 1 is reported as an empty column name rather than as a parse error.
  if (AtEmptyExpression(parser) || parser.CheckToken('=')) RaiseSqlError("Table column name is empty");
  parser.MarkExpressionLiteral();
  // Level 8 with pmAllowAllFields is read instead of level 1. The '=' that follows must be left
  // unread for the assignment check in ParseUpdateQuery.
  field.Column = parser.ParseExpression8(pmAllowAllFields);
  LinkParents(field.Column.get());
  field.ColumnText = CutToLength(parser.ExpressionAsString(), kMaxShortString);
  TurnStringIntoColumn(*field.Column);
  NameColumnItem(field);
}

// --- DELETE ----------------------------------------------------------------------------------

void TSqlParser::ParseDeleteQuery(TDeleteSyntax& s) {
  TExpressionParser& parser = parser_;
  parser.NextToken();  // DELETE
  if (!parser.CheckTokenSymbol("FROM")) RaiseFoundError(parser, "FROM keyword expected, instead found '");
  parser.NextToken();
  // The source tables as SELECT reads them; the first is the table whose rows
  // are deleted.
  AddSourceTable(s, ParseSourceTable(s, "Table name expected after FROM keyword, instead found '"), /*first=*/false);
  // The correlation name is captured before the join clauses run so that RefuseRightJoins can see
  // whether the first table moved.
  const std::string target = s.Sources.front().CorrelationName;
  ParseJoinClauses(s);
  while (parser.CheckToken(',')) {
    parser.NextToken();
    s.HasJoins = true;
    AddSourceTable(s, ParseSourceTable(s, "Table name expected after FROM keyword, instead found '"),
                   /*first=*/false);
    ParseJoinClauses(s);
  }
  RefuseRightJoins(s, target, "DELETE");
  if (parser.CheckTokenSymbol("WHERE")) {
    parser.NextToken();
    AndInto(s.WhereTree, ParseWhereExpression(/*isWhere=*/true));
  }
  // DELETE takes no NOAUTOINC; the keyword would reach the end check and raise.
  ParseCommitClause(parser, s.Commit);
  if (parser.CheckTokenSymbol("NOJOINOPTIMIZE")) {
    s.NoJoinOptimize = true;
    parser.NextToken();
  }
  ParseStatementEnd(parser, "End of DELETE statement expected, instead found '");
}

}  // namespace tarn

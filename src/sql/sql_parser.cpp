// TSqlParser's statement dispatch (see sql_parser.h): the first keywords
// choose the statement kind and its grammar.
#include "sql/sql_parser.h"

#include "expressions/expression_parser.h"
#include "sql/query_statement.h"
#include "sql/sql_errors.h"
#include "sql/sql_grammar.h"

namespace tarn {

using namespace sql_grammar;

// The parser reference is taken from the statement, so every grammar method reads and advances the
// same token stream as the statement's other queries.
TSqlParser::TSqlParser(TQueryStatement& statement, TQuerySyntax& result)
    : statement_(statement), parser_(statement.Parser()), result_(result) {}

// --- statement dispatch ---------------------------------------------------------------

void TSqlParser::ParseQuery(TQueryRole role) {
  TExpressionParser& parser = parser_;
  // Sub-selects, UNION parts and INSERT row sources accept only SELECT; any other word raises,
  // with the current token appended to the message.
  if (role != TQueryRole::Statement) {
    if (!parser.CheckTokenSymbol("SELECT")) RaiseFoundError(parser, "SELECT keyword expected, instead found '");
    ParseSelectQuery(role);
    return;
  }
  if (parser.CheckTokenSymbol("SELECT")) {
    ParseSelectQuery(role);
    return;
  }
  if (parser.CheckTokenSymbol("INSERT")) {
    // Kind is set before the grammar runs, and emplace gives the grammar a fresh default
    // TInsertSyntax to fill in place.
    result_.Kind = skInsert;
    ParseInsertQuery(result_.Statement.emplace<TInsertSyntax>());
    return;
  }
  if (parser.CheckTokenSymbol("UPDATE")) {
    result_.Kind = skUpdate;
    ParseUpdateQuery(result_.Statement.emplace<TUpdateSyntax>());
    return;
  }
  if (parser.CheckTokenSymbol("DELETE")) {
    result_.Kind = skDelete;
    ParseDeleteQuery(result_.Statement.emplace<TDeleteSyntax>());
    return;
  }
  // CREATE, ALTER and DROP look at their second word without taking it: the
  // statement's own grammar starts there.
  if (parser.CheckTokenSymbol("CREATE")) {
    parser.NextToken();
    if (parser.CheckTokenSymbol("TABLE")) {
      result_.Kind = skCreateTable;
      ParseCreateTableQuery();
    } else if (IsAnySymbol(parser, {"INDEX", "IF", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE"})) {
      result_.Kind = skCreateIndex;
      ParseCreateIndexQuery();
    } else {
      RaiseFoundError(parser, "TABLE or INDEX keyword expected, instead found '");
    }
    return;
  }
  if (parser.CheckTokenSymbol("ALTER")) {
    parser.NextToken();
    // ALTER has only a TABLE form, so any other second word raises.
    if (!parser.CheckTokenSymbol("TABLE")) RaiseFoundError(parser, "TABLE keyword expected, instead found '");
    result_.Kind = skAlterTable;
    ParseAlterTableQuery();
    return;
  }
  if (parser.CheckTokenSymbol("DROP")) {
    parser.NextToken();
    if (parser.CheckTokenSymbol("TABLE")) {
      result_.Kind = skDropTable;
      ParseDropTableQuery();
    } else if (parser.CheckTokenSymbol("INDEX")) {
      result_.Kind = skDropIndex;
      ParseDropIndexQuery();
    } else {
      RaiseFoundError(parser, "TABLE or INDEX keyword expected, instead found '");
    }
    return;
  }
  // Any other first word raises here, including the end of the text when the statement is empty.
  RaiseFoundError(parser, "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found '");
}

}  // namespace tarn

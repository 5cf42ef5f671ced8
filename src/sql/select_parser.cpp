// The SELECT grammar of TSqlParser: ParseSelectQuery reads one SELECT
// (select list, INTO, FROM with joins, WHERE, UNION, GROUP BY, HAVING, ORDER
// BY and the result options) from the statement's shared tokenizer into the
// query's parse result. The ON conditions are marked as join expressions here; turning
// them into joins, checking names against the tables and running the query
// belong to preparation and execution.
#include <charconv>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "expressions/exp_token_stack.h"
#include "expressions/expression_messages.h"
#include "expressions/expression_parser.h"
#include "platform/code_page.h"
#include "sql/data_query.h"
#include "sql/sql_parser.h"
#include "sql/query_statement.h"
#include "sql/sql_grammar.h"
#include "storage/formats/data_types.h"
#include "storage/keys/languages.h"

namespace tarn {

using namespace sql_grammar;

namespace {

// Set through TDescriptionScope for the span of the select item, the WHERE or ON condition, or the
// HAVING clause being read; ON conditions share the WHERE description because ParseWhereExpression
// reads both.
constexpr std::string_view kColumnDescription = "source column expression";
constexpr std::string_view kWhereDescription = "WHERE or JOIN clause";
constexpr std::string_view kHavingDescription = "HAVING clause";

// Words that end a table reference instead of becoming its correlation name,
// for the statement kind that reads the table. ON is among them so that a
// joined table can be followed by its condition; FULL is not, so that it
// names the table it follows. The SELECT that gives an INSERT its rows may
// be followed by the INSERT's own NOAUTOINC and COMMIT clauses.
bool EndsTableReference(const TExpressionParser& parser, TStatementKind kind, bool insertSource) {
  // The UPDATE and DELETE list lacks UNION, ORDER, GROUP, HAVING, TOP, RANGE, WITH, ENCRYPTED and
  // LANGUAGE, so in those statements such an identifier after a table name is taken as its
  // correlation name.
  if (kind == skUpdate || kind == skDelete) {
    return IsAnySymbol(parser,
                       {"LEFT", "RIGHT", "INNER", "JOIN", "ON", "WHERE", "NOAUTOINC", "COMMIT", "NOJOINOPTIMIZE"});
  }
  // Checked before the general list: in "INSERT ... SELECT * FROM t COMMIT", COMMIT ends the
  // reference and stays for the INSERT. In a plain SELECT it would become t's correlation name.
  if (insertSource && IsAnySymbol(parser, {"NOAUTOINC", "COMMIT"})) return true;
  return IsAnySymbol(parser, {"LEFT", "RIGHT", "INNER", "JOIN", "ON", "WHERE", "UNION", "ORDER", "GROUP", "HAVING",
                              "TOP", "RANGE", "WITH", "ENCRYPTED", "LANGUAGE", "NOJOINOPTIMIZE"});
}

// The statement name the join messages use.
std::string_view StatementWord(TStatementKind kind) {
  // Any kind other than UPDATE and DELETE, including SELECT itself, reads as SELECT.
  switch (kind) {
    case skUpdate:
      return "UPDATE";
    case skDelete:
      return "DELETE";
    default:
      return "SELECT";
  }
}

bool IsComparison(const TExpToken& node) {
  // Relies on the comparison operators lying contiguously from eoEQ to eoLE in TExpOperator. Any
  // operator placed inside that range would also count as a comparison.
  return node.NodeClass == enBINARY && node.Operator >= eoEQ && node.Operator <= eoLE;
}

// Calls visit for every node of the tree (operands and arguments), without
// recursing, so long chains are safe.
template <typename Visit>
void VisitTree(TExpToken* root, Visit visit) {
  // An explicit stack replaces recursion. Nodes are visited depth-first, with the last pushed
  // child first. No caller here depends on that order. A null root visits nothing.
  std::vector<TExpToken*> pending;
  if (root != nullptr) pending.push_back(root);
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    visit(*node);
    if (node->Left) pending.push_back(node->Left.get());
    if (node->Right) pending.push_back(node->Right.get());
    if (node->ThirdOperand) pending.push_back(node->ThirdOperand.get());
    for (const auto& argument : node->Arguments) {
      if (argument) pending.push_back(argument.get());
    }
  }
}

bool ContainsColumn(TExpToken* root) {
  bool found = false;
  // There is no early exit: once found is set, the walk still visits every remaining node.
  VisitTree(root, [&](TExpToken& node) { found = found || node.NodeClass == enFIELD; });
  return found;
}

bool IsAggregate(const TExpToken& node) {
  // Only function nodes are considered. The operator of any other node class is never looked at.
  if (node.NodeClass != enFUNC) return false;
  switch (node.Operator) {
    case eoSUM:
    case eoRUNSUM:
    case eoMIN:
    case eoMAX:
    case eoAVG:
    case eoCOUNT:
      return true;
    default:
      return false;
  }
}

// A null root (an aggregate with no arguments) answers false.
bool ContainsAggregate(TExpToken* root) {
  bool found = false;
  VisitTree(root, [&](TExpToken& node) { found = found || IsAggregate(node); });
  return found;
}

// Covers the same six operators as IsAggregate. It is only called after IsAggregate has matched,
// so rcNone is not reached from this file.
TResultCalculation CalculationOf(TExpOperator op) {
  switch (op) {
    case eoSUM:
      return rcSum;
    case eoRUNSUM:
      return rcRunSum;
    case eoMIN:
      return rcMin;
    case eoMAX:
      return rcMax;
    case eoAVG:
      return rcAvg;
    case eoCOUNT:
      return rcCount;
    default:
      return rcNone;
  }
}

// The value of an integer token in [low, high]; false when it is out of
// range or not a plain integer.
bool ReadIntegerToken(const TExpressionParser& parser, std::int64_t low, std::int64_t high, std::int64_t& value) {
  // The token kind is checked first. from_chars then rejects a literal too large for int64 (an
  // error code instead of wrapping) and any trailing characters (ptr short of last). For example,
  // "ORDER BY 0" fails the low bound of 1, and "TOP 5" gives 5.
  if (!parser.CheckToken(tkInteger)) return false;
  const std::string text = parser.TokenAsString();
  const char* last = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), last, value);
  return ec == std::errc() && ptr == last && value >= low && value <= high;
}

// Sub-selects and UNION parts are read by recursion: their depth on this
// thread is bounded like the nesting of expressions, so that hostile text
// raises instead of exhausting the stack. A statement is parsed on one thread.
thread_local int selectNesting = 0;

class TSelectNestingGuard {
 public:
  // The count is raised before the check. If RaiseParseError leaves by an exception, the
  // destructor of an object whose constructor threw never runs, so the count is undone here first.
  explicit TSelectNestingGuard(const TExpressionParser& parser) {
    ++selectNesting;
    if (selectNesting > kMaxExpressionNesting) {
      --selectNesting;
      parser.RaiseParseError(expmsg::kNestedTooDeeply);
    }
  }
  // Runs on every exit from ParseSelectQuery, including exceptions from deeper parsing, so the
  // thread's count returns to its previous value.
  ~TSelectNestingGuard() { --selectNesting; }
  TSelectNestingGuard(const TSelectNestingGuard&) = delete;
  TSelectNestingGuard& operator=(const TSelectNestingGuard&) = delete;
};

}  // namespace

// --- SELECT -------------------------------------------------------------------------------

void TSqlParser::ParseSelectQuery(TQueryRole role) {
  TExpressionParser& parser = parser_;
  // Constructed first, so every recursive entry (a sub-select or a UNION part) counts toward the
  // depth.
  const TSelectNestingGuard nesting(parser);
  // Only the top-level statement may use INTO and must end at ';' or end of text.
  const bool master = role == TQueryRole::Statement;
  result_.Kind = skSelect;
  // Replaces whatever statement syntax result_ held. s refers into result_.Statement for the rest
  // of the parse, and ParsingInsertSource reads the flags set just below.
  TSelectSyntax& s = result_.Statement.emplace<TSelectSyntax>();
  // An INSERT source counts as a sub-select. Its UNION parts count as both UNION parts and insert
  // sources.
  s.IsSubSelect = role == TQueryRole::SubSelect || role == TQueryRole::InsertSource;
  s.IsUnionPart = role == TQueryRole::UnionPart || role == TQueryRole::InsertSourceUnionPart;
  s.IsInsertSource = role == TQueryRole::InsertSource || role == TQueryRole::InsertSourceUnionPart;
  // The rows of an INSERT are always a result table of their own, so rows
  // appended to a table the SELECT reads are never read back.
  if (role == TQueryRole::InsertSource) s.LiveAllowed = false;
  // Precondition: the current token is SELECT. It is skipped without a check.
  parser.NextToken();  // SELECT

  // ALL is the default, so it is only consumed.
  if (parser.CheckTokenSymbol("ALL")) parser.NextToken();
  if (parser.CheckTokenSymbol("DISTINCT")) {
    s.Distinct = true;
    parser.NextToken();
  }

  ParseSelectList(s);

  if (parser.CheckTokenSymbol("INTO")) {
    if (!master) RaiseSqlError("The INTO clause can only be used with the master query");
    ParseIntoClause(s);
  }

  // FROM is mandatory, and INTO is only accepted before it.
  if (!parser.CheckTokenSymbol("FROM")) RaiseFoundError(parser, "FROM keyword expected, instead found '");
  parser.NextToken();
  ParseFromClause(s);

  if (parser.CheckTokenSymbol("WHERE")) {
    parser.NextToken();
    // The ON conditions read by ParseFromClause are already in s.WhereTree. WHERE is combined with
    // them by AND, and the IsJoinExpression marks keep the two apart.
    AndInto(s.WhereTree, ParseWhereExpression(/*isWhere=*/true));
  }
  // WITH LOCKS is accepted both here, before UNION, and again after TOP.
  ParseWithLocks(s);
  if (parser.CheckTokenSymbol("NOJOINOPTIMIZE")) {
    s.NoJoinOptimize = true;
    parser.NextToken();
  }
  // Plain UNION also sets Distinct on this query, while UNION ALL leaves Distinct as the select
  // list set it.
  if (parser.CheckTokenSymbol("UNION")) {
    parser.NextToken();
    if (parser.CheckTokenSymbol("ALL")) {
      s.UnionType = utUnionAll;
      parser.NextToken();
    } else {
      s.UnionType = utUnion;
      s.Distinct = true;
    }
    // The part is a new query of the same statement, parsed by recursion. For "A UNION B UNION C",
    // B parses C, and both parts return at the IsUnionPart check, so GROUP BY, ORDER BY and the
    // options that follow land on A.
    TDataQuery& part = statement_.NewQuery();
    s.UnionPart = &part;
    part.ParseQuery(s.IsInsertSource ? TQueryRole::InsertSourceUnionPart : TQueryRole::UnionPart);
  }
  // A UNION part ends here: what follows belongs to the query it follows.
  if (s.IsUnionPart) return;

  if (parser.CheckTokenSymbol("GROUP")) {
    parser.NextToken();
    if (!parser.CheckTokenSymbol("BY"))
      RaiseFoundError(parser, "BY keyword expected after GROUP keyword, instead found '");
    parser.NextToken();
    s.HasGroupBy = true;
    for (;;) {
      TColumnReferenceSyntax item;
      // An item is a name, a table.name pair, or a 1-based column number up to 65535.
      ParseColumnReference(item, "Column name or column number expected in GROUP BY clause, instead found '");
      s.GroupBy.push_back(std::move(item));
      if (!parser.CheckToken(',')) break;
      parser.NextToken();
    }
  }

  if (parser.CheckTokenSymbol("HAVING")) {
    parser.NextToken();
    // Aggregates are allowed here, but parameters and sub-selects are not, unlike WHERE.
    s.HavingTree = ParseHavingExpression();
  }

  if (parser.CheckTokenSymbol("ORDER")) {
    parser.NextToken();
    if (!parser.CheckTokenSymbol("BY"))
      RaiseFoundError(parser, "BY keyword expected after ORDER keyword, instead found '");
    parser.NextToken();
    s.HasOrderBy = true;
    for (;;) {
      TOrderItemSyntax item;
      ParseColumnReference(item, "Column name or column number expected in ORDER BY clause, instead found '");
      // ASC is the default, so it is only consumed.
      if (IsAnySymbol(parser, {"ASC", "ASCENDING"})) {
        parser.NextToken();
      } else if (IsAnySymbol(parser, {"DESC", "DESCENDING"})) {
        item.Descending = true;
        parser.NextToken();
      }
      s.OrderBy.push_back(std::move(item));
      if (!parser.CheckToken(',')) break;
      parser.NextToken();
    }
    // NOCASE follows the last item and applies to the whole ORDER BY list.
    if (parser.CheckTokenSymbol("NOCASE")) {
      s.CaseInsensitiveOrder = true;
      parser.NextToken();
    }
  }

  if (parser.CheckTokenSymbol("TOP")) {
    parser.NextToken();
    std::int64_t count = 0;
    // TOP 0 passes the range check, as does any value up to the int64 maximum.
    if (!ReadIntegerToken(parser, 0, std::numeric_limits<std::int64_t>::max(), count)) {
      RaiseFoundError(parser, "Integer value expected after TOP keyword, instead found '");
    }
    s.Top = count;
    parser.NextToken();
  }

  ParseWithLocks(s);

  if (parser.CheckTokenSymbol("LANGUAGE")) {
    parser.NextToken();
    // The text is read before the kind check, so the error message quotes whatever token was
    // found.
    const std::string language = parser.TokenAsString();
    if ((!parser.CheckToken(tkIdentifier) && !parser.CheckToken(tkQuotedString)) ||
        !IsValidLanguageConstant(language)) {
      RaiseSqlError("Invalid language constant '" + language + "'" + " specified after LANGUAGE keyword");
    }
    // The sort constant is validated against this language, so SORT is only read right after
    // LANGUAGE.
    s.LanguageID = ConvertLanguageConstantToID(language);
    s.LanguageGiven = true;
    parser.NextToken();
    if (parser.CheckTokenSymbol("SORT")) {
      parser.NextToken();
      const std::string sort = parser.TokenAsString();
      if ((!parser.CheckToken(tkIdentifier) && !parser.CheckToken(tkQuotedString)) ||
          !IsValidSortConstant(s.LanguageID, sort)) {
        RaiseSqlError("Invalid sort constant '" + sort + "'" + " specified after SORT keyword");
      }
      s.SortID = ConvertSortConstantToID(s.LanguageID, sort);
      s.SortGiven = true;
      parser.NextToken();
    }
  }

  if (parser.CheckTokenSymbol("ENCRYPTED")) {
    parser.NextToken();
    if (!parser.CheckTokenSymbol("WITH")) {
      RaiseFoundError(parser, "WITH keyword expected after ENCRYPTED keyword, instead found '");
    }
    parser.NextToken();
    // The token is taken as the password whatever its kind. An empty text leaves Encrypted false,
    // but the token is still consumed.
    s.Password = parser.TokenAsString();
    s.Encrypted = !s.Password.empty();
    parser.NextToken();
  }

  // Like WITH LOCKS, NOJOINOPTIMIZE is accepted both before UNION and at the end.
  if (parser.CheckTokenSymbol("NOJOINOPTIMIZE")) {
    s.NoJoinOptimize = true;
    parser.NextToken();
  }

  // A sub-select returns to the IN that called it, which expects its closing
  // parenthesis.
  if (!master) return;
  // Tokens after the ';' are not examined here.
  if (parser.CheckToken(';')) {
    parser.NextToken();
  } else if (!parser.CheckToken(tkEndOfText)) {
    RaiseFoundError(parser, "End of SELECT statement expected, instead found '");
  }
}

void TSqlParser::ParseSelectList(TSelectSyntax& s) {
  TExpressionParser& parser = parser_;
  for (;;) {
    TSelectItemSyntax field;
    ParseSelectColumnExpression(field);
    bool aliased = false;
    if (parser.CheckTokenSymbol("AS")) {
      parser.NextToken();
      if (!IsNameToken(parser)) RaiseFoundError(parser, "Symbol or string expected after AS keyword, instead found '");
      aliased = true;
    } else if (IsNameToken(parser) && !parser.CheckTokenSymbol("INTO") && !parser.CheckTokenSymbol("FROM")) {
      aliased = true;
    }
    if (aliased) {
      // Aliases longer than kMaxShortString are cut, not rejected.
      field.Alias = CutToLength(parser.TokenAsString(), kMaxShortString);
      field.NoAlias = false;
      parser.NextToken();
      // "alias.name": the name after the '.' is the alias.
      if (parser.CheckToken('.')) {
        parser.NextToken();
        if (!IsNameToken(parser)) {
          RaiseFoundError(parser, "Symbol or string expected after table correlation name, instead found '");
        }
        field.Alias = CutToLength(parser.TokenAsString(), kMaxShortString);
        parser.NextToken();
      }
    }
    s.SelectList.push_back(std::move(field));
    if (!parser.CheckToken(',')) break;
    parser.NextToken();
  }
  // front() is always valid, because the loop pushes an item before it can break.
  const TSelectItemSyntax& first = s.SelectList.front();
  // Only a single unqualified "*" sets SelectStar. "t.*" and "*, a" do not.
  s.SelectStar = s.SelectList.size() == 1 && first.Expression && first.Expression->NodeClass == enFIELD &&
               first.Expression->TableName.empty() && first.Expression->FieldName == "*";
}

void TSqlParser::ParseSelectColumnExpression(TSelectItemSyntax& field) {
  TExpressionParser& parser = parser_;
  TDescriptionScope description(parser, kColumnDescription);
  // The select list ends at FROM or INTO: an item that starts there is empty.
  if (AtEmptyExpression(parser) || parser.CheckTokenSymbol("FROM") || parser.CheckTokenSymbol("INTO")) {
    RaiseSqlError("Source column expression is empty");
  }
  parser.MarkExpressionLiteral();
  field.Expression = parser.ParseExpression1(pmAllowAggregates | pmAllowAllFields | pmAllowExtPredicates);
  LinkParents(field.Expression.get());
  // The item's source text is kept for later use, cut to kMaxShortString.
  field.ExpressionText = CutToLength(parser.ExpressionAsString(), kMaxShortString);
  TExpToken& root = *field.Expression;
  // A bare column records its table and column and stays non-computed.
  if (root.NodeClass == enFIELD) {
    field.TableName = root.TableName;
    field.ColumnName = root.FieldName;
    return;
  }
  // A top-level aggregate records its calculation. SUM(a) records column a, while SUM(a+b) or an
  // aggregate without arguments is Computed. SUM(MAX(a)) is rejected as nesting.
  if (IsAggregate(root)) {
    field.Calculation = CalculationOf(root.Operator);
    TExpToken* argument = root.Arguments.empty() ? nullptr : root.Arguments.front().get();
    if (ContainsAggregate(argument)) RaiseSqlError("Aggregate functions cannot be nested");
    if (argument != nullptr && argument->NodeClass == enFIELD) {
      field.TableName = argument->TableName;
      field.ColumnName = argument->FieldName;
    } else {
      field.Computed = true;
    }
    return;
  }
  // An aggregate below a non-aggregate root, such as SUM(a)+1, is rejected.
  if (ContainsAggregate(&root)) RaiseSqlError("Aggregate functions cannot be used within expressions");
  field.Computed = true;
}

void TSqlParser::ParseIntoClause(TSelectSyntax& s) {
  TExpressionParser& parser = parser_;
  parser.NextToken();  // INTO
  // FROM is excluded so that "INTO MEMORY FROM t" leaves FROM for the FROM clause instead of
  // naming the result table after it.
  auto isTableName = [&] {
    return (parser.CheckToken(tkIdentifier) && !parser.CheckTokenSymbol("FROM")) || parser.CheckToken(tkQuotedString);
  };
  if (parser.CheckTokenSymbol("MEMORY")) {
    s.InMemoryResult = true;
    parser.NextToken();
    // Without a name the result table gets a generated one.
    if (isTableName()) {
      s.ResultTableName = CutToLength(parser.TokenAsString(), kMaxShortString);
      parser.NextToken();
    }
  } else {
    if (!isTableName()) RaiseFoundError(parser, "Result table name expected in INTO clause, instead found '");
    s.ResultTableName = CutToLength(parser.TokenAsString(), kMaxShortString);
    parser.NextToken();
  }
  // Any INTO forces a result table of its own instead of a live answer.
  s.LiveAllowed = false;
}

void TSqlParser::ParseFromClause(TFromSyntax& from) {
  TExpressionParser& parser = parser_;
  for (;;) {
    // Comma-separated tables are appended in the order written.
    AddSourceTable(from, ParseSourceTable(from, "Table name expected after FROM keyword, instead found '"),
                   /*first=*/false);
    ParseJoinClauses(from);
    if (!parser.CheckToken(',')) break;
    parser.NextToken();
    // A comma between tables also marks the query as having joins.
    from.HasJoins = true;
  }
}

void TSqlParser::ParseJoinClauses(TFromSyntax& from) {
  TExpressionParser& parser = parser_;
  bool afterJoin = false;
  for (;;) {
    // After a join, FULL is rejected with the statement's name in the message. Before any join,
    // EndsTableReference does not list FULL, so it has already become the first table's
    // correlation name.
    if (afterJoin && parser.CheckTokenSymbol("FULL")) {
      RaiseSqlError("Full outer joins are currently not supported in Tarn SQL " + std::string(StatementWord(result_.Kind)) +
                    " statements");
    }
    TJoinType type;
    // Every branch leaves the JOIN token current, and it is consumed once below.
    if (parser.CheckTokenSymbol("JOIN")) {
      type = jtInner;
    } else if (parser.CheckTokenSymbol("INNER")) {
      type = jtInner;
      parser.NextToken();
      if (!parser.CheckTokenSymbol("JOIN")) {
        RaiseFoundError(parser, "JOIN keyword expected after INNER keyword, instead found '");
      }
    } else if (parser.CheckTokenSymbol("LEFT") || parser.CheckTokenSymbol("RIGHT")) {
      const bool left = parser.CheckTokenSymbol("LEFT");
      type = left ? jtLeftOuter : jtRightOuter;
      parser.NextToken();
      if (parser.CheckTokenSymbol("OUTER")) parser.NextToken();
      if (!parser.CheckTokenSymbol("JOIN")) {
        RaiseFoundError(parser, left ? "JOIN keyword expected after LEFT or OUTER keyword, instead found '"
                                     : "JOIN keyword expected after RIGHT or OUTER keyword, instead found '");
      }
    } else {
      return;
    }
    parser.NextToken();  // JOIN
    from.HasJoins = true;
    // A right outer join's table is placed first, so that it drives and the
    // join becomes a left outer join from it.
    AddSourceTable(from, ParseSourceTable(from, "Table name expected after JOIN keyword, instead found '"),
                   /*first=*/type == jtRightOuter);
    if (!parser.CheckTokenSymbol("ON")) RaiseFoundError(parser, "ON keyword expected in JOIN clause, instead found '");
    parser.NextToken();
    TExpTokenPtr condition = ParseWhereExpression(/*isWhere=*/false);
    // The condition is marked before it is ANDed into the shared tree, where it would otherwise be
    // indistinguishable from WHERE.
    PrepareNextJoinExpression(type, condition.get());
    AndInto(from.WhereTree, std::move(condition));
    afterJoin = true;
  }
}

TSourceTableSyntax TSqlParser::ParseSourceTable(const TFromSyntax& from, std::string_view missingNameMessage) {
  TExpressionParser& parser = parser_;
  TSourceTableSyntax table;
  // The MEMORY prefix also sets DatabaseName to "Memory" once the table name is known.
  if (parser.CheckTokenSymbol("MEMORY")) {
    table.InMemory = true;
    parser.NextToken();
  }
  // A bracketed name is not a table name.
  if (!parser.CheckToken(tkIdentifier) && !parser.CheckToken(tkQuotedString)) {
    RaiseFoundError(parser, missingNameMessage);
  }
  table.SetTableName(parser.TokenAsString());
  if (table.InMemory) table.DatabaseName = "Memory";
  parser.NextToken();
  if (parser.CheckTokenSymbol("AS")) {
    parser.NextToken();
    if (!IsNameToken(parser)) RaiseFoundError(parser, "Symbol or string expected after AS keyword, instead found '");
    table.SetAliasName(parser.TokenAsString());
    parser.NextToken();
  } else if ((parser.CheckToken(tkIdentifier) && !EndsTableReference(parser, result_.Kind, ParsingInsertSource())) ||
             parser.CheckToken(tkQuotedString)) {
    table.SetAliasName(parser.TokenAsString());
    parser.NextToken();
  }
  // The check runs before the table is added. The count of sources so far is passed, even for a
  // right-joined table that is then inserted first.
  from.CheckForDuplicateSourceTable(table.CorrelationName, from.Sources.size());
  return table;
}

void TSqlParser::AddSourceTable(TFromSyntax& from, TSourceTableSyntax table, bool first) {
  if (first) {
    from.Sources.insert(from.Sources.begin(), std::move(table));
  } else {
    from.Sources.push_back(std::move(table));
  }
}

bool TSqlParser::ParsingInsertSource() const {
  // Reads the statement currently held in result_. During ParseSelectQuery this is the
  // TSelectSyntax emplaced there, so it reflects the role of the query being parsed.
  const auto* select = std::get_if<TSelectSyntax>(&result_.Statement);
  return select != nullptr && select->IsInsertSource;
}

void TSqlParser::ParseWithLocks(TSelectSyntax& s) {
  TExpressionParser& parser = parser_;
  if (!parser.CheckTokenSymbol("WITH")) return;
  parser.NextToken();
  if (!parser.CheckTokenSymbol("LOCKS"))
    RaiseFoundError(parser, "LOCKS keyword expected after WITH keyword, instead found '");
  parser.NextToken();
  s.WithLocks = true;
}

void TSqlParser::ParseColumnReference(TColumnReferenceSyntax& item, std::string_view missingMessage) {
  TExpressionParser& parser = parser_;
  if (parser.CheckToken(tkInteger)) {
    std::int64_t number = 0;
    // A number from 1 to 65535 names a column by position. 0, larger values and malformed literals
    // raise missingMessage.
    if (!ReadIntegerToken(parser, 1, std::numeric_limits<std::uint16_t>::max(), number)) {
      RaiseFoundError(parser, missingMessage);
    }
    item.ColumnNumber = static_cast<std::uint16_t>(number);
    parser.NextToken();
    return;
  }
  if (!IsNameToken(parser)) RaiseFoundError(parser, missingMessage);
  item.ColumnName = CutToLength(parser.TokenAsString(), kMaxShortString);
  parser.NextToken();
  if (!parser.CheckToken('.')) return;
  parser.NextToken();
  if (!IsNameToken(parser)) RaiseFoundError(parser, missingMessage);
  // In "t.c" the first name moves into TableName and c becomes ColumnName.
  item.TableName = std::move(item.ColumnName);
  item.ColumnName = CutToLength(parser.TokenAsString(), kMaxShortString);
  parser.NextToken();
}

TExpTokenPtr TSqlParser::ParseWhereExpression(bool isWhere) {
  TExpressionParser& parser = parser_;
  TDescriptionScope description(parser, kWhereDescription);
  if (AtEmptyExpression(parser)) RaiseSqlError("WHERE or JOIN clause is empty");
  // Only WHERE may contain sub-selects (IN with a SELECT). ON conditions may not.
  TParseModifiers modifiers = pmAllowExtPredicates | pmAllowParameters;
  if (isWhere) modifiers |= pmAllowSubSelects;
  TExpTokenPtr tree = parser.ParseExpression1(modifiers);
  LinkParents(tree.get());
  return tree;
}

TExpTokenPtr TSqlParser::ParseHavingExpression() {
  TExpressionParser& parser = parser_;
  TDescriptionScope description(parser, kHavingDescription);
  if (AtEmptyExpression(parser)) RaiseSqlError("HAVING clause is empty");
  TExpTokenPtr tree = parser.ParseExpression1(pmAllowAggregates);
  LinkParents(tree.get());
  return tree;
}

void TSqlParser::PrepareNextJoinExpression(TJoinType joinType, TExpToken* node) {
  VisitTree(node, [&](TExpToken& at) {
    at.IsJoinExpression = true;
    // Every node of the condition gets IsJoinExpression. JoinType is set only on comparisons whose
    // two sides both reference a column, so a.x = b.y is set while a.x = 5 is not.
    if (IsComparison(at) && ContainsColumn(at.Left.get()) && ContainsColumn(at.Right.get())) at.JoinType = joinType;
  });
}

}  // namespace tarn

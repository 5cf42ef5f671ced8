// The grammar of CREATE TABLE, CREATE INDEX, ALTER TABLE, DROP TABLE and DROP
// INDEX: reads one statement from the statement's shared tokenizer into its
// parse result (definition_syntax.h). Names are not checked against any table here; that
// happens when the statement runs.
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "expressions/exp_token_stack.h"
#include "expressions/expression_evaluator.h"
#include "expressions/expression_parser.h"
#include "expressions/expression_verifier.h"
#include "platform/code_page.h"
#include "sql/data_query.h"
#include "sql/sql_parser.h"
#include "sql/definition_syntax.h"
#include "sql/query_statement.h"
#include "sql/sql_grammar.h"
#include "storage/formats/data_types.h"
#include "storage/formats/index_definition.h"
#include "storage/keys/languages.h"

namespace tarn {

using namespace sql_grammar;

namespace {

constexpr std::string_view kTableColumnDescription = "table column";
constexpr std::string_view kIndexColumnDescription = "index column";
constexpr std::string_view kCharacterSetDescription = "character set";
constexpr std::string_view kAutoIncDescription = "next auto-increment number";
constexpr std::string_view kIndexNameDescription = "index name expression";

// Takes the keyword when it is the current token, else raises message.
void ExpectSymbol(TExpressionParser& parser, std::string_view word, std::string_view message) {
  if (!parser.CheckTokenSymbol(word)) RaiseFoundError(parser, message);
  parser.NextToken();
}

void ExpectCharacter(TExpressionParser& parser, char character, std::string_view message) {
  if (!parser.CheckToken(character)) RaiseFoundError(parser, message);
  parser.NextToken();
}

// The text of one value token (a quoted string without its quotes), taken.
std::string TakeValue(TExpressionParser& parser) {
  std::string value = CutToLength(parser.TokenAsString(), kMaxShortString);
  parser.NextToken();
  return value;
}

// The value of an integer token in [low, high], taken; message otherwise.
std::int64_t TakeInteger(TExpressionParser& parser, std::int64_t low, std::int64_t high, std::string_view message) {
  std::int64_t value = 0;
  bool valid = parser.CheckToken(tkInteger);
  if (valid) {
    const std::string text = parser.TokenAsString();
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), last, value);
    valid = ec == std::errc() && ptr == last && value >= low && value <= high;
  }
  if (!valid) RaiseFoundError(parser, message);
  parser.NextToken();
  return value;
}

// The name a parsed primary stands for: a quoted string gives its text, any
// other node its column name (empty for a node that names nothing).
std::string NodeName(const TExpToken& node) {
  if (node.NodeClass == enCONST && node.DataType == dtString && !node.IsNull) return node.StringValue();
  return node.FieldName;
}

// An identifier or a quoted string can name a table.
bool AtTableName(const TExpressionParser& parser) {
  return parser.CheckToken(tkIdentifier) || parser.CheckToken(tkQuotedString);
}

// Reads [MEMORY] name; missingMessage when no name follows the statement's
// keywords.
void ParseDefinitionTableName(TExpressionParser& parser, TTableNameSyntax& table, std::string_view missingMessage) {
  if (parser.CheckTokenSymbol("MEMORY")) {
    table.InMemory = true;
    parser.NextToken();
    if (!AtTableName(parser)) RaiseFoundError(parser, "Table name expected, instead found '");
  } else if (!AtTableName(parser)) {
    RaiseFoundError(parser, missingMessage);
  }
  table.Name = CutToLength(parser.TokenAsString(), kMaxShortString);
  parser.NextToken();
}

// ";" (taken) or the end of the text closes a statement.
void ParseStatementEnd(TExpressionParser& parser, std::string_view message) {
  if (parser.CheckToken(';')) {
    parser.NextToken();
  } else if (!parser.CheckToken(tkEndOfText)) {
    RaiseFoundError(parser, message);
  }
}

// Words that end the column list of CREATE TABLE where a column would start.
bool EndsColumnList(const TExpressionParser& parser) {
  return parser.CheckToken(')') ||
         IsAnySymbol(parser, {"CONSTRAINT", "PRIMARY", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE",
                              "TEXT", "DESCRIPTION", "BLOB", "LANGUAGE", "ENCRYPTED", "USER"});
}

// Words that start a primary key clause.
bool StartsPrimaryKey(const TExpressionParser& parser) {
  return IsAnySymbol(parser, {"CONSTRAINT", "PRIMARY", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE"});
}

// [UNIQUE] [ASC | ASCENDING | DESC | DESCENDING] [NOCASE] into index.
void ParseIndexAttributes(TExpressionParser& parser, TIndexSyntax& index) {
  if (parser.CheckTokenSymbol("UNIQUE")) {
    index.Unique = true;
    parser.NextToken();
  }
  if (IsAnySymbol(parser, {"ASC", "ASCENDING"})) {
    parser.NextToken();
  } else if (IsAnySymbol(parser, {"DESC", "DESCENDING"})) {
    index.Descending = true;
    parser.NextToken();
  }
  if (parser.CheckTokenSymbol("NOCASE")) {
    index.CaseInsensitive = true;
    parser.NextToken();
  }
}

// [COMPRESS FULL | DUPBYTE | TRAILBYTE | NONE] into index.
void ParseIndexCompression(TExpressionParser& parser, TIndexSyntax& index) {
  if (!parser.CheckTokenSymbol("COMPRESS")) return;
  parser.NextToken();
  if (parser.CheckTokenSymbol("FULL")) {
    index.Compression = icFull;
  } else if (parser.CheckTokenSymbol("DUPBYTE")) {
    index.Compression = icDuplicateByte;
  } else if (parser.CheckTokenSymbol("TRAILBYTE")) {
    index.Compression = icTrailingByte;
  } else if (parser.CheckTokenSymbol("NONE")) {
    index.Compression = icNone;
  } else {
    RaiseFoundError(parser,
                    "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found '");
  }
  parser.NextToken();
}

void ParseIndexColumn(TExpressionParser& parser, TIndexSyntax& index);

// "(" columns ")" of an index; the messages are those of the PRIMARY KEY
// clause, which CREATE INDEX shares.
void ParseIndexColumnList(TExpressionParser& parser, TIndexSyntax& index, std::string_view leftMessage,
                          std::string_view rightMessage) {
  ExpectCharacter(parser, '(', leftMessage);
  for (;;) {
    ParseIndexColumn(parser, index);
    if (!parser.CheckToken(',')) break;
    parser.NextToken();
  }
  ExpectCharacter(parser, ')', rightMessage);
}

// Splits the STOP WORDS value at blanks.
std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != ' ') ++pos;
    if (pos > start) words.emplace_back(text.substr(start, pos - start));
  }
  return words;
}

// --- items --------------------------------------------------------------------------

// A column's name and, required when create is true, its data type. With
// checkEmpty a missing name raises the empty-name message; without it the
// primary level reports the token it cannot read. tableName names the table in
// type messages.
void ParseColumnHead(TQueryStatement& statement, const std::string& tableName, TColumnSyntax& field, bool create,
                     bool checkEmpty = true) {
  TExpressionParser& parser = statement.Parser();
  const TDescriptionScope description(parser, kTableColumnDescription);
  if (checkEmpty && AtEmptyExpression(parser)) RaiseSqlError("Table column name is empty");
  parser.MarkExpressionLiteral();
  const TExpTokenPtr column = parser.ParseExpression8(0);
  field.Name = CutToLength(NodeName(*column), kMaxShortString);

  TExpTokenPtr type = GetNewExpTokenInstance();
  parser.ParseDataTypeExpression(*type, 0, /*optional=*/!create);
  field.ColumnText = CutToLength(parser.ExpressionAsString(), kMaxShortString);
  field.DataType = 0;
  field.SubType = 0;
  field.Size = 0;
  field.Decimals = 0;
  if (type->DataType == 0) return;
  VerifyDataTypeToken(TARN_SQLPARSE, statement.Directory().Name(), tableName, *type, kTableColumnDescription);
  field.DataType = type->DataType;
  field.SubType = type->SubType;
  switch (type->DataType) {
    case dtString:
      field.Size = static_cast<std::uint8_t>(type->DataSize - 1);
      break;
    case dtBytes:
    case dtVarBytes:
      field.Size = static_cast<std::uint8_t>(type->DataSize);
      break;
    case dtBCD:
      field.Decimals = type->Decimals;
      break;
    default:
      break;
  }
}

// The options of a column, each optional, in their order; atPosition, when
// given (ALTER TABLE), receives AT n, which comes first. The options of a
// column directly followed by "," are not looked for.
void ParseColumnOptions(TExpressionParser& parser, TColumnSyntax& field, std::uint16_t* atPosition = nullptr) {
  if (parser.CheckToken(',')) return;
  if (atPosition != nullptr && parser.CheckTokenSymbol("AT")) {
    parser.NextToken();
    *atPosition = static_cast<std::uint16_t>(TakeInteger(parser, 0, std::numeric_limits<std::uint16_t>::max(),
                                                         "Integer value expected after AT keyword, instead found '"));
  }
  if (parser.CheckTokenSymbol("DESCRIPTION")) {
    parser.NextToken();
    field.Description = TakeValue(parser);
    field.DescriptionGiven = true;
  }
  if (parser.CheckTokenSymbol("NOT")) {
    parser.NextToken();
    ExpectSymbol(parser, "NULL", "NULL keyword expected after NOT keyword, instead found '");
    field.Required = true;
    field.RequiredGiven = true;
  }
  if (parser.CheckTokenSymbol("DEFAULT")) {
    parser.NextToken();
    field.DefaultValue = TakeValue(parser);
    field.DefaultGiven = true;
  }
  if (IsAnySymbol(parser, {"MIN", "MINIMUM"})) {
    parser.NextToken();
    field.MinValue = TakeValue(parser);
    field.MinGiven = true;
  }
  if (IsAnySymbol(parser, {"MAX", "MAXIMUM"})) {
    parser.NextToken();
    field.MaxValue = TakeValue(parser);
    field.MaxGiven = true;
  }
  if (parser.CheckTokenSymbol("CHARCASE")) {
    parser.NextToken();
    if (parser.CheckTokenSymbol("UPPER")) {
      field.CharCase = fcUpperCase;
    } else if (parser.CheckTokenSymbol("LOWER")) {
      field.CharCase = fcLowerCase;
    } else if (parser.CheckTokenSymbol("NOCHANGE")) {
      field.CharCase = fcNoChange;
    } else {
      RaiseFoundError(parser, "UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found '");
    }
    field.CharCaseGiven = true;
    parser.NextToken();
  }
}

// One column of CREATE TABLE: name, data type and options.
void ParseColumn(TQueryStatement& statement, const std::string& tableName, TColumnSyntax& field) {
  ParseColumnHead(statement, tableName, field, /*create=*/true);
  ParseColumnOptions(statement.Parser(), field);
}

void ParseIndexColumn(TExpressionParser& parser, TIndexSyntax& index) {
  const TDescriptionScope description(parser, kIndexColumnDescription);
  if (AtEmptyExpression(parser)) RaiseSqlError("Index column name is empty");
  const TExpTokenPtr column = parser.ParseExpression8(0);
  // A key holds at most 16 fields: a longer list is refused before any
  // definition is built from it.
  if (index.Columns.size() >= kMaxKeyFields) {
    RaiseSqlError("Maximum number of index columns (" + std::to_string(kMaxKeyFields) + ") exceeded");
  }
  index.Columns.push_back(CutToLength(NodeName(*column), kMaxShortString));
}

TIndexSyntax ParsePrimaryKey(TExpressionParser& parser) {
  TIndexSyntax index;
  if (parser.CheckTokenSymbol("CONSTRAINT")) {
    // The constraint name is not kept.
    parser.NextToken();
    parser.NextToken();
  }
  ParseIndexAttributes(parser, index);
  ExpectSymbol(parser, "PRIMARY", "PRIMARY keyword expected, instead found '");
  ExpectSymbol(parser, "KEY", "KEY keyword expected after PRIMARY keyword, instead found '");
  ParseIndexColumnList(parser, index, "Left parentheses expected after KEY keyword, instead found '",
                       "Right parentheses expected after PRIMARY KEY clause, instead found '");
  ParseIndexCompression(parser, index);
  return index;
}

std::int32_t ParseAutoIncValue(TExpressionParser& parser) {
  const TDescriptionScope description(parser, kAutoIncDescription);
  if (AtEmptyExpression(parser)) RaiseSqlError("Next auto-increment number is empty");
  const TExpTokenPtr term = parser.ParseExpression7(0);
  // An integer constant, with its sign when one is written, gives the value;
  // any other term gives 0.
  const TExpToken* constant = term.get();
  bool negative = false;
  if (constant->NodeClass == enUNARY && (constant->Operator == eoMINUS || constant->Operator == eoPLUS) &&
      constant->Left) {
    negative = constant->Operator == eoMINUS;
    constant = constant->Left.get();
  }
  if (constant->NodeClass != enCONST || constant->IsNull) return 0;
  std::int64_t value = 0;
  if (constant->DataType == dtInteger) {
    std::int32_t small = 0;
    std::memcpy(&small, constant->ValueData(), sizeof small);
    value = small;
  } else if (constant->DataType == dtLargeInt) {
    std::memcpy(&value, constant->ValueData(), sizeof value);
  } else {
    return 0;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(value);
}

std::bitset<256> ParseCharSet(TQueryStatement& statement, const std::string& tableName) {
  TExpressionParser& parser = statement.Parser();
  const TDescriptionScope description(parser, kCharacterSetDescription);
  if (AtEmptyExpression(parser)) RaiseSqlError("Character set is empty");
  TExpTokenPtr tree = parser.ParseExpression5(0);
  // Evaluated without columns: a column in the set is an unknown name.
  VerifyExpressionToken(TARN_SQLPARSE, statement.Directory().Name(), tableName, false, nullptr, nullptr, *tree,
                        kCharacterSetDescription);
  if (tree->DataType != dtString) RaiseSqlError("Character set must be a string expression");
  const TExpTokenPtr value = EvaluateExpressionToken(*tree, nullptr, nullptr, 0, 0);
  std::bitset<256> set;
  if (!value->IsNull) {
    for (const char c : value->StringValue()) set.set(static_cast<unsigned char>(c));
  }
  return set;
}

void ParseTableOptions(TQueryStatement& statement, const std::string& tableName, TTableOptionsSyntax& options) {
  TExpressionParser& parser = statement.Parser();
  if (parser.CheckTokenSymbol("TEXT")) {
    parser.NextToken();
    ExpectSymbol(parser, "INDEX", "INDEX keyword expected after TEXT keyword, instead found '");
    TIndexSyntax& textIndex = options.TextIndex.emplace();
    ParseIndexColumnList(parser, textIndex, "Left parentheses expected after TEXTINDEX keyword, instead found '",
                         "Right parentheses expected after TEXT INDEX clause, instead found '");
    if (parser.CheckTokenSymbol("STOP")) {
      parser.NextToken();
      ExpectSymbol(parser, "WORDS", "WORDS keyword expected after STOP keyword, instead found '");
      options.StopWords = SplitWords(TakeValue(parser));
    }
    if (parser.CheckTokenSymbol("SPACE")) {
      parser.NextToken();
      ExpectSymbol(parser, "CHARS", "CHARS keyword expected after SPACE keyword, instead found '");
      options.SpaceChars = ParseCharSet(statement, tableName);
    }
    if (parser.CheckTokenSymbol("INCLUDE")) {
      parser.NextToken();
      ExpectSymbol(parser, "CHARS", "CHARS keyword expected after INCLUDE keyword, instead found '");
      options.IncludeChars = ParseCharSet(statement, tableName);
    }
  }
  if (parser.CheckTokenSymbol("DESCRIPTION")) {
    parser.NextToken();
    options.DescriptionGiven = true;
    options.Description = TakeValue(parser);
  }
  if (parser.CheckTokenSymbol("BLOB")) {
    parser.NextToken();
    ExpectSymbol(parser, "BLOCK", "BLOCK keyword expected after BLOB keyword, instead found '");
    ExpectSymbol(parser, "SIZE", "SIZE keyword expected after BLOCK keyword, instead found '");
    options.BlobBlockSizeGiven = true;
    options.BlobBlockSize =
        static_cast<std::uint16_t>(TakeInteger(parser, 0, std::numeric_limits<std::uint16_t>::max(),
                                               "Integer value expected after SIZE keyword, instead found '"));
  }
  if (parser.CheckTokenSymbol("LANGUAGE")) {
    parser.NextToken();
    const std::string language = parser.TokenAsString();
    if (!AtTableName(parser) || !IsValidLanguageConstant(language)) {
      RaiseSqlError("Invalid language constant '" + language + "'" + " specified after LANGUAGE keyword");
    }
    options.LanguageID = ConvertLanguageConstantToID(language);
    options.LanguageGiven = true;
    options.SortID = 0;
    parser.NextToken();
    if (parser.CheckTokenSymbol("SORT")) {
      parser.NextToken();
      const std::string sort = parser.TokenAsString();
      if (!AtTableName(parser) || !IsValidSortConstant(options.LanguageID, sort)) {
        RaiseSqlError("Invalid sort constant '" + sort + "'" + " specified after SORT keyword");
      }
      options.SortID = ConvertSortConstantToID(options.LanguageID, sort);
      options.SortGiven = true;
      parser.NextToken();
    }
  }
  if (parser.CheckTokenSymbol("ENCRYPTED")) {
    parser.NextToken();
    ExpectSymbol(parser, "WITH", "WITH keyword expected after ENCRYPTED keyword, instead found '");
    options.EncryptionGiven = true;
    options.Password = TakeValue(parser);
    options.Encrypted = !options.Password.empty();
  }
  // USER MAJOR VERSION n, then USER MINOR VERSION n; USER MINOR alone skips
  // the major version.
  bool minorPending = false;
  if (parser.CheckTokenSymbol("USER")) {
    parser.NextToken();
    if (parser.CheckTokenSymbol("MINOR")) {
      minorPending = true;
    } else {
      ExpectSymbol(parser, "MAJOR", "MAJOR keyword expected after USER keyword, instead found '");
      ExpectSymbol(parser, "VERSION", "VERSION keyword expected after MAJOR keyword, instead found '");
      options.UserMajorVersionGiven = true;
      options.UserMajorVersion =
          static_cast<std::uint16_t>(TakeInteger(parser, 0, std::numeric_limits<std::uint16_t>::max(),
                                                 "Integer value expected after VERSION keyword, instead found '"));
      if (parser.CheckTokenSymbol("USER")) {
        parser.NextToken();
        if (!parser.CheckTokenSymbol("MINOR")) {
          RaiseFoundError(parser, "MINOR keyword expected after USER keyword, instead found '");
        }
        minorPending = true;
      }
    }
  }
  if (minorPending) {
    parser.NextToken();  // MINOR
    ExpectSymbol(parser, "VERSION", "VERSION keyword expected after MINOR keyword, instead found '");
    options.UserMinorVersionGiven = true;
    options.UserMinorVersion =
        static_cast<std::uint16_t>(TakeInteger(parser, 0, std::numeric_limits<std::uint16_t>::max(),
                                               "Integer value expected after VERSION keyword, instead found '"));
  }
  if (parser.CheckTokenSymbol("LAST")) {
    parser.NextToken();
    ExpectSymbol(parser, "AUTOINC", "AUTOINC keyword expected after LAST keyword, instead found '");
    options.LastAutoIncValue = ParseAutoIncValue(parser);
  }
}

// [MEMORY] table.index into drop.
void ParseDropIndexName(TExpressionParser& parser, TDropIndexSyntax& drop) {
  if (parser.CheckTokenSymbol("MEMORY")) {
    drop.Table.InMemory = true;
    parser.NextToken();
    if (!AtTableName(parser)) RaiseFoundError(parser, "Table name expected, instead found '");
  } else if (!AtTableName(parser)) {
    RaiseFoundError(parser, "Table name expected after INDEX keyword, instead found '");
  }
  const TDescriptionScope description(parser, kIndexNameDescription);
  if (AtEmptyExpression(parser)) RaiseSqlError("Index name expression is empty");
  const TExpTokenPtr name = parser.ParseExpression8(0);
  // Only table.index names an index: a bare index name would leave the table
  // to guess.
  if (name->NodeClass != enFIELD || name->TableName.empty()) {
    RaiseSqlError("Table name expected before index name in DROP INDEX statement");
  }
  // The node's text keeps the table part as written, directory included.
  const std::string& written = name->Text;
  drop.Table.Name = CutToLength(written.substr(0, written.size() - name->FieldName.size() - 1), kMaxShortString);
  drop.IndexName = CutToLength(name->FieldName, kMaxShortString);
}

// Words after the first column of a REDEFINE item that belong to that
// column; any other token starts the column's new name.
bool EndsRedefinedColumn(const TExpressionParser& parser) {
  return parser.CheckToken(tkEndOfText) || parser.CheckToken(',') ||
         IsAnySymbol(parser, {"AT", "DESCRIPTION", "NOT", "DEFAULT", "MIN", "MINIMUM", "MAX", "MAXIMUM", "CHARCASE"});
}

// ADD or REDEFINE, taken: a primary key clause or a column.
void ParseAlterAddOrRedefine(TQueryStatement& statement, const std::string& tableName, TAlterItemSyntax& item) {
  TExpressionParser& parser = statement.Parser();
  if (StartsPrimaryKey(parser)) {
    item.Target = TAlterItemSyntax::atPrimaryKey;
    item.PrimaryKey = ParsePrimaryKey(parser);
    return;
  }
  if (parser.CheckTokenSymbol("COLUMN")) parser.NextToken();
  if (item.Action == TAlterItemSyntax::aaAdd) {
    ParseColumnHead(statement, tableName, item.Column, /*create=*/true);
  } else {
    ParseColumnHead(statement, tableName, item.Column, /*create=*/false);
    if (!EndsRedefinedColumn(parser)) {
      // REDEFINE old new [type]: the type is the one after the last name.
      TColumnSyntax renamed;
      ParseColumnHead(statement, tableName, renamed, /*create=*/false, /*checkEmpty=*/false);
      item.NewName = renamed.Name;
      item.Column.DataType = renamed.DataType;
      item.Column.SubType = renamed.SubType;
      item.Column.Size = renamed.Size;
      item.Column.Decimals = renamed.Decimals;
      item.Column.ColumnText = renamed.ColumnText;
    }
  }
  ParseColumnOptions(parser, item.Column, &item.AtPosition);
}

// DROP, taken: [CONSTRAINT token] PRIMARY KEY, or [COLUMN] a column name
// (a data type written after it is read and ignored).
void ParseAlterDrop(TQueryStatement& statement, const std::string& tableName, TAlterItemSyntax& item) {
  TExpressionParser& parser = statement.Parser();
  if (IsAnySymbol(parser, {"CONSTRAINT", "PRIMARY"})) {
    if (parser.CheckTokenSymbol("CONSTRAINT")) {
      // The constraint name is not kept.
      parser.NextToken();
      parser.NextToken();
    }
    item.Target = TAlterItemSyntax::atPrimaryKey;
    ExpectSymbol(parser, "PRIMARY", "PRIMARY keyword expected, instead found '");
    ExpectSymbol(parser, "KEY", "KEY keyword expected after PRIMARY keyword, instead found '");
    return;
  }
  if (parser.CheckTokenSymbol("COLUMN")) parser.NextToken();
  ParseColumnHead(statement, tableName, item.Column, /*create=*/false);
}

}  // namespace

// --- statements ---------------------------------------------------------------------

void TSqlParser::ParseCreateTableQuery() {
  TExpressionParser& parser = parser_;
  TCreateTableSyntax& create = result_.Definition.emplace<TCreateTableSyntax>();
  parser.NextToken();  // TABLE
  if (parser.CheckTokenSymbol("IF")) {
    parser.NextToken();
    ExpectSymbol(parser, "NOT", "NOT keyword expected after IF keyword, instead found '");
    ExpectSymbol(parser, "EXISTS", "EXISTS keyword expected after NOT keyword, instead found '");
    create.IfNotExists = true;
  }
  ParseDefinitionTableName(parser, create.Table, "Table name expected after CREATE TABLE keywords, instead found '");
  ExpectCharacter(parser, '(', "Left parentheses expected before list of table columns, instead found '");
  while (!EndsColumnList(parser)) {
    // A table holds at most 1024 fields: a longer list is refused before any
    // definition is built from it.
    if (create.Columns.size() >= kMaxLogicalFields) {
      RaiseSqlError("Maximum number of table columns (" + std::to_string(kMaxLogicalFields) + ") exceeded");
    }
    TColumnSyntax column;
    ParseColumn(statement_, create.Table.Name, column);
    create.Columns.push_back(std::move(column));
    if (!parser.CheckToken(',')) break;
    parser.NextToken();
  }
  if (StartsPrimaryKey(parser)) create.PrimaryKey = ParsePrimaryKey(parser);
  ParseTableOptions(statement_, create.Table.Name, create.Options);
  ExpectCharacter(parser, ')', "Right parentheses expected after CREATE TABLE statement, instead found '");
  ParseStatementEnd(parser, "End of CREATE TABLE statement expected, instead found '");
}

void TSqlParser::ParseCreateIndexQuery() {
  TExpressionParser& parser = parser_;
  TCreateIndexSyntax& create = result_.Definition.emplace<TCreateIndexSyntax>();
  if (parser.CheckTokenSymbol("IF")) {
    parser.NextToken();
    ExpectSymbol(parser, "NOT", "NOT keyword expected after IF keyword, instead found '");
    ExpectSymbol(parser, "EXISTS", "EXISTS keyword expected after NOT keyword, instead found '");
    create.IfNotExists = true;
  }
  TIndexSyntax& index = create.Index;
  ParseIndexAttributes(parser, index);
  ExpectSymbol(parser, "INDEX", "INDEX keyword expected, instead found '");
  if (!AtTableName(parser)) RaiseFoundError(parser, "Index name expected after INDEX keyword, instead found '");
  index.Name = CutToLength(parser.TokenAsString(), kMaxShortString);
  parser.NextToken();
  ExpectSymbol(parser, "ON", "ON keyword expected after index name, instead found '");
  ParseDefinitionTableName(parser, create.Table, "Table name expected after ON keyword, instead found '");
  ParseIndexColumnList(parser, index, "Left parentheses expected after KEY keyword, instead found '",
                       "Right parentheses expected after PRIMARY KEY clause, instead found '");
  ParseIndexCompression(parser, index);
  ParseStatementEnd(parser, "End of CREATE INDEX statement expected, instead found '");
}

void TSqlParser::ParseAlterTableQuery() {
  TExpressionParser& parser = parser_;
  TAlterTableSyntax& alter = result_.Definition.emplace<TAlterTableSyntax>();
  parser.NextToken();  // TABLE
  ParseDefinitionTableName(parser, alter.Table, "Table name expected after ALTER TABLE keywords, instead found '");
  std::size_t added = 0;
  for (;;) {
    TAlterItemSyntax item;
    if (parser.CheckTokenSymbol("ADD")) {
      item.Action = TAlterItemSyntax::aaAdd;
    } else if (parser.CheckTokenSymbol("REDEFINE")) {
      item.Action = TAlterItemSyntax::aaRedefine;
    } else if (parser.CheckTokenSymbol("DROP")) {
      item.Action = TAlterItemSyntax::aaDrop;
    } else {
      break;  // the items end; the table options may follow
    }
    parser.NextToken();
    if (item.Action == TAlterItemSyntax::aaDrop) {
      ParseAlterDrop(statement_, alter.Table.Name, item);
    } else {
      ParseAlterAddOrRedefine(statement_, alter.Table.Name, item);
    }
    // A statement adding more columns than a table holds is refused here;
    // the table's own columns are counted when it runs.
    if (item.Action == TAlterItemSyntax::aaAdd && item.Target == TAlterItemSyntax::atColumn &&
        ++added > kMaxLogicalFields) {
      RaiseSqlError("Maximum number of table columns (" + std::to_string(kMaxLogicalFields) + ") exceeded");
    }
    alter.Items.push_back(std::move(item));
    if (!parser.CheckToken(',')) break;
    parser.NextToken();
  }
  ParseTableOptions(statement_, alter.Table.Name, alter.Options);
  if (parser.CheckTokenSymbol("NOBACKUP")) {
    alter.NoBackup = true;
    parser.NextToken();
  }
  ParseStatementEnd(parser, "End of ALTER TABLE statement expected, instead found '");
}

void TSqlParser::ParseDropTableQuery() {
  TExpressionParser& parser = parser_;
  TDropTableSyntax& drop = result_.Definition.emplace<TDropTableSyntax>();
  parser.NextToken();  // TABLE
  if (parser.CheckTokenSymbol("IF")) {
    parser.NextToken();
    ExpectSymbol(parser, "EXISTS", "EXISTS keyword expected after IF keyword, instead found '");
    drop.IfExists = true;
  }
  ParseDefinitionTableName(parser, drop.Table, "Table name expected after TABLE keyword, instead found '");
  ParseStatementEnd(parser, "End of DROP TABLE statement expected, instead found '");
}

void TSqlParser::ParseDropIndexQuery() {
  TExpressionParser& parser = parser_;
  TDropIndexSyntax& drop = result_.Definition.emplace<TDropIndexSyntax>();
  parser.NextToken();  // INDEX
  if (parser.CheckTokenSymbol("IF")) {
    parser.NextToken();
    ExpectSymbol(parser, "EXISTS", "EXISTS keyword expected after IF keyword, instead found '");
    drop.IfExists = true;
  }
  ParseDropIndexName(parser, drop);
  ParseStatementEnd(parser, "End of DROP INDEX statement expected, instead found '");
}

}  // namespace tarn

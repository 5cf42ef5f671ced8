// TDataQuery: one SELECT of an SQL statement (the master query, a sub-select
// or a UNION part) with what parsing gives it (select list, source tables,
// WHERE, GROUP BY, HAVING, ORDER BY, options) and what preparation and
// execution add (source cursors, joins, the result table). The select-list
// item TResultField, the FROM entry TSourceTable, the join TTableJoin and the
// GROUP BY / ORDER BY items are declared here too: they are the query's parts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cursor/data_cursor.h"
#include "expressions/exp_token.h"
#include "sql/data_change_syntax.h"
#include "sql/definition_syntax.h"
#include "sql/select_syntax.h"
#include "sql/statement_kind.h"

namespace tarn {

class TQueryStatement;
class TDataQuery;
class TSourceTable;

// Where a query's text stands: a statement of its own, the sub-select of an
// IN, a UNION part, or the rows of INSERT ... SELECT (and their UNION parts).
enum class TQueryRole : std::uint8_t { Statement, SubSelect, UnionPart, InsertSource, InsertSourceUnionPart };

// The parse result of a SELECT or data-changing statement.
using TStatementSyntax = std::variant<std::monostate, TSelectSyntax, TInsertSyntax, TUpdateSyntax, TDeleteSyntax>;

// Largest number of result, ORDER BY, GROUP BY and DISTINCT columns.
inline constexpr std::size_t kMaxResultColumns = 1024;
// Longest result column name.
inline constexpr std::size_t kMaxColumnNameLength = 30;
// Longest string column of a result (size with its zero byte).
inline constexpr std::int32_t kMaxResultStringSize = 251;
inline constexpr std::int32_t kMaxResultBytesSize = 250;

// One select-list item and, after preparation, its result column.
struct TResultField {
  // --- parsing --------------------------------------------------------------
  std::string TableName;   // of the column the item is based on, when it is one
  std::string ColumnName;
  std::string Alias;
  bool NoAlias = true;
  TResultCalculation Calculation = rcNone;
  bool Computed = false;       // evaluated per row from Expression
  std::string ExpressionText;  // the item as written, line breaks removed
  TExpTokenPtr Expression;     // the whole item (for an aggregate: the function node)

  // --- preparation ------------------------------------------------------------
  std::uint16_t Number = 0;  // 1-based result column
  std::string Name;
  std::uint8_t DataType = 0;
  std::uint8_t SubType = 0;
  std::int32_t Size = 0;
  std::uint8_t Decimals = 0;
  // A plain column or a column-based aggregate: the source table and its
  // physical field number.
  TSourceTable* Source = nullptr;
  std::uint16_t SourceField = 0;
  bool CountAll = false;           // COUNT(*): every row counts
  std::uint16_t AvgCountColumn = 0;  // AVG: the hidden column holding its count
};

// A join from an outer table to an inner (joined) table. The outer table
// owns it.
struct TTableJoin {
  TSourceTable* Outer = nullptr;
  TSourceTable* Inner = nullptr;
  TJoinType Type = jtNone;
  TExpTokenPtr Condition;         // none for a default (cross product) join
  TFilterHandle FilterHandle = 0;  // the join filter placed on the inner cursor
};

// One table of FROM or JOIN.
class TSourceTable {
 public:
  // --- parsing --------------------------------------------------------------
  int Position = 0;  // 1-based, in source order
  bool InMemory = false;
  std::string TableName;        // directory and ".DAT" removed
  std::string DatabaseName;     // a directory given with the name; empty: the statement's
  std::string CorrelationName;  // the table name unless one was given
  int JoinOrder = 0;

  // Sets TableName (and DatabaseName from a directory part) from the name as
  // written; the correlation name follows unless one was set.
  void SetTableName(const std::string& name);
  void SetAliasName(const std::string& name);

  // --- preparation and execution ----------------------------------------------------
  TDataDirectory* Directory = nullptr;  // opened through the session; closed with the query
  std::unique_ptr<TDataCursor> Cursor;
  std::vector<std::uint8_t> Record;     // the current row
  bool AtEnd = false;                   // no current row: every column reads NULL
  std::vector<std::unique_ptr<TTableJoin>> Joins;  // joins whose outer table this is
  std::vector<TFilterHandle> Filters;   // WHERE filters placed on the cursor

  TTableJoin& AddJoin(TJoinType type, TExpTokenPtr condition, TSourceTable& inner, TExpOperator parentOperator);
  // Renumbers every table reached from this one through joins with a
  // condition so that each comes after its outer table (inner order at least
  // outer order + 1).
  void BumpJoinOrders();
};

struct TGroupByField {
  std::string TableName;
  std::string ColumnName;
  std::uint16_t ColumnNumber = 0;  // 1-based; 0 when named
  std::uint16_t ResultColumn = 0;  // resolved at preparation
};

struct TOrderByField : TGroupByField {
  bool Descending = false;
};

// The physical field of the cursor's table with that name (without regard to
// case); false when there is none.
bool FindPhysicalField(const TDataCursor& cursor, const std::string& name, TFieldDefinition& def);

class TDataQuery final : public TExpSubQuery {
 public:
  explicit TDataQuery(TQueryStatement& statement);
  ~TDataQuery() override;
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  TQueryStatement& Statement() const noexcept { return statement_; }

  // --- parsing (select_parser.cpp, dml_parser.cpp, ddl_parser.cpp) ------------------
  // Reads one statement from the statement's parser, whose current token is
  // its first keyword, into the query's parse result. A query in any role
  // but Statement must be a SELECT.
  void ParseQuery(TQueryRole role);
  TStatementKind StatementKind() const noexcept { return kind_; }
  // The parse results; each throws std::bad_variant_access for another kind.
  const TStatementSyntax& Syntax() const noexcept { return syntax_; }
  const TSelectSyntax& SelectSyntax() const { return std::get<TSelectSyntax>(syntax_); }
  const TInsertSyntax& InsertSyntax() const { return std::get<TInsertSyntax>(syntax_); }
  const TUpdateSyntax& UpdateSyntax() const { return std::get<TUpdateSyntax>(syntax_); }
  const TDeleteSyntax& DeleteSyntax() const { return std::get<TDeleteSyntax>(syntax_); }

  // --- preparation and execution (select_preparation.cpp, select_execution.cpp) ------
  // Prepares the parsed query. requestLive: whether the caller wants a live
  // answer (the master SELECT's; true for every other query, whose own text
  // decides); maxRowCount: the caller's bound on the rows of the answer, -1
  // for none.
  void PrepareQuery(bool requestLive, std::int64_t maxRowCount);
  // Runs the query; for a master SELECT the result cursor is set.
  void ExecuteQuery(TDataCursor*& result);
  TDataCursor* ResultCursor() const noexcept { return resultCursor_; }
  // Drops every filter placed on the source cursors and every join filter and
  // clears the at-end flags.
  void ResetAllSourceFilters();
  void FreeResultTable() noexcept;

  // --- WHERE reduction and joins (where_reduction.cpp, join_planning.cpp) ------------
  // Preparation of a canned result calls, in this order: SetupDefaultTableJoins
  // (each table joined to the next as a cross product), ReduceWhereExpression
  // (join conditions to joins, multi-table functions and predicates to the
  // scan expression), ReduceDefaultTableJoins (cross products a join
  // condition makes needless dropped; the joins form a tree from the table
  // that drives) and SortJoinOrders (the source list in join order, equal
  // orders keeping their list order).
  void SetupDefaultTableJoins();
  void ReduceWhereExpression();
  void ReduceDefaultTableJoins();
  void SortJoinOrders();
  // Between the filter passes: whether a table reached by inner joins may
  // drive instead (not with NOJOINOPTIMIZE), and the change of driving table
  // when one has fewer records (as filtered) than the driving table.
  bool CanOptimizeTableJoins() const;
  void OptimizeTableJoins();
  // Every aggregate of the HAVING tree becomes a column node of the result
  // column holding the same aggregate: FieldNumber is the result column's
  // number, Source is null and TableName empty, so the tree is evaluated with
  // a result record as the row through the result cursor's field callback.
  void ReduceHavingExpression();
  // The source table a column node refers to: by correlation name when the
  // node names one, else the first source table having a column of that name;
  // null when there is none.
  TSourceTable* FindColumnSource(const TExpToken& column) const;
  TSourceTable* FindSourceTable(const std::string& correlationName) const;
  // Whether the columns of the subtree come from more than one source table;
  // the first table met is returned in first (null when there is no column).
  bool ContainsMultipleDataSources(const TExpToken* node, TSourceTable** first = nullptr) const;
  bool ContainsJoins() const;
  bool ContainsOuterJoins() const;
  bool IsTargetOfJoin(const TSourceTable& table) const;
  bool IsTargetOfInnerJoin(const TSourceTable& table) const;
  bool IsTargetOfOuterJoin(const TSourceTable& table) const;
  // The join filter for the current row of the outer table (see
  // BuildNextJoinFilter in join_planning.cpp).
  TExpTokenPtr BuildNextJoinFilter(const TTableJoin& join);

  // UPDATE and DELETE: the table whose rows change. It keeps driving, so join
  // optimisation never picks it or a table its inner joins reach as the new
  // driving table. Null for SELECT.
  TSourceTable* DataChangeTarget = nullptr;

  // Column callbacks of the query's trees. Verification finds the column
  // (FindColumnSource), sets Source to its TSourceTable, FieldNumber to its
  // physical field number and types the node from the field; evaluation
  // reads the value from that table's current row (NULL when the table is
  // at its end). The context is the TDataQuery.
  static bool VerifyExpressionFieldData(void* context, TExpToken& node);
  static void EvaluateExpressionFieldData(void* context, const std::uint8_t* record, TExpToken& node);
  // TEXTSEARCH/TEXTOCCURS on a column of a source table: the words follow
  // that table's text-index parameters, as its text index and filters do.
  static std::int32_t EvaluateTextSearchData(void* context, const TExpToken& column, std::string_view search,
                                             std::string_view text, bool occurs);

  // --- TExpSubQuery ---------------------------------------------------------------
  int SubSelectColumnCount() const override;
  bool TypeSubSelectColumn(TExpToken& node) override;
  bool SubSelectContains(const TExpToken& value) override;

  // --- data-changing statements: INSERT, UPDATE, DELETE (dml_parser.cpp,
  // dml_values.cpp, dml_execution.cpp) ------------------------------------------------
  // Parsing starts at the statement's keyword; preparation and execution
  // are called by PrepareQuery and ExecuteQuery for their kinds.
  void PrepareDataChangeQuery();
  void ExecuteDataChangeQuery();

  // One assigned column: the INSERT column list or the left side of a SET item.
  struct TUpdateField {
    TSourceTable* Source = nullptr;  // the table holding the column (set at preparation)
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
  // One assigned value.
  struct TUpdateValue {
    std::string ValueText;  // as written, line breaks removed
    TExpTokenPtr Expression;
  };

  // Resolves and types the column items (INSERT expands its '*'), then
  // checks that there are as many values as columns.
  void VerifyUpdateFields(bool insert);
  // Verifies the values and checks constants against their columns.
  void VerifyUpdateValues();
  // The INSERT values of a SELECT: one column reference per result column.
  void ProcessSubSelectUpdateValues();

  std::vector<TUpdateField> UpdateFields;
  std::vector<TUpdateValue> UpdateValues;
  bool SubSelectInsert = false;
  TDataQuery* InsertSelect = nullptr;  // the SELECT of INSERT ... SELECT (owned by the statement)
  bool SuppressAutoInc = false;        // NOAUTOINC
  std::int32_t CommitInterval = 0;     // rows between two commits, positive when given
  bool CommitIntervalGiven = false;
  bool CommitFlush = false;  // FLUSH: each commit forces the data to disk
  TSourceTable* TargetTable = nullptr;
  friend class TDataChangeExecution;
  // (end of data-changing statements)

  // --- data-definition statements: CREATE, ALTER and DROP (ddl_parser.cpp, ddl_statements.cpp) ---
  // Parsing starts at the word after CREATE, ALTER or DROP (TABLE, INDEX, UNIQUE ...)
  // and fills the statement's parse result; preparation and execution read it.
  void ParseCreateTableQuery();
  void ParseCreateIndexQuery();
  void ParseAlterTableQuery();
  void ParseDropTableQuery();
  void ParseDropIndexQuery();
  void PrepareDefinitionQuery();
  void ExecuteDefinitionQuery();

  // The directory and the cursor a definition statement works on; the cursor
  // is closed and the directory given back when the query goes.
  struct TDefinitionTarget {
    TQueryStatement* Statement = nullptr;
    TDataDirectory* Directory = nullptr;
    std::unique_ptr<TDataCursor> Cursor;
    TDefinitionTarget() = default;
    TDefinitionTarget(const TDefinitionTarget&) = delete;
    TDefinitionTarget& operator=(const TDefinitionTarget&) = delete;
    ~TDefinitionTarget();
  };

  void ExecuteCreateTableQuery();
  void ExecuteCreateIndexQuery();
  void ExecuteAlterTableQuery();
  void ExecuteDropTableQuery();
  void ExecuteDropIndexQuery();

  // The parse result of a definition statement (monostate for other kinds).
  const TDefinitionSyntax& Definition() const noexcept { return definition_; }
  TDefinitionTarget DefinitionTarget;
  // (end of data-definition statements)

  // --- what preparation copies from the parse result ---------------------------------------
  bool IsSubSelect = false;
  bool IsUnionPart = false;
  // The rows of an INSERT (its UNION parts included): NOAUTOINC and COMMIT,
  // which follow the SELECT there, end a table reference instead of naming it.
  bool IsInsertSource = false;
  bool RequestLive = true;  // cleared by INTO; the statement's flag applies to the master
  std::int64_t MaxRowCount = -1;
  bool Distinct = false;
  bool HasJoins = false;
  bool HasWhere = false;
  bool HasGroupBy = false;
  bool HasHaving = false;
  bool HasOrderBy = false;
  bool CaseInsensitiveOrder = false;  // NOCASE after ORDER BY
  bool SelectStar = false;
  bool HasComputedColumns = false;
  bool HasAverages = false;
  std::string ResultTableName;        // INTO name
  bool InMemoryResult = false;        // INTO MEMORY
  bool WithLocks = false;
  bool NoJoinOptimize = false;
  std::int64_t Top = -1;
  std::uint16_t LanguageID = 0;
  std::uint16_t SortID = 0;
  bool LanguageGiven = false;
  bool SortGiven = false;
  bool Encrypted = false;
  std::string Password;
  TUnionType UnionType = utNone;
  TDataQuery* UnionPart = nullptr;  // registered with the statement, which owns it
  std::vector<std::unique_ptr<TSourceTable>> SourceTables;
  std::vector<TResultField> ResultFields;
  TExpTokenPtr WhereTree;
  TExpTokenPtr HavingTree;
  std::vector<TGroupByField> GroupBy;
  std::vector<TOrderByField> OrderBy;

  // --- what preparation and execution keep -------------------------------------------
  TExpTokenPtr ScanExpression;      // conditions over several tables, per combined row
  TExpTokenPtr TempScanExpression;  // single-table conditions no filter serves, per row
  bool LiveResult = false;
  bool SingleRowResult = false;
  bool SimpleCount = false;
  bool OrderSatisfied = false;
  bool HasBlobResults = false;
  std::int64_t RowsAffected = 0;
  double ExecutionTime = 0;

  // Adds part to the scan (or temporary scan) expression, joined to what is
  // there by a new node with the operator parentOperator (AND when it is
  // eoNOTDEFINED).
  void AddScanTokens(TExpTokenPtr part, TExpOperator parentOperator);
  void AddTempScanTokens(TExpTokenPtr part, TExpOperator parentOperator);

 private:
  // Preparation steps (select_preparation.cpp).
  void OpenSourceTables();
  void ReleaseDirectory(TDataDirectory*& directory) noexcept;
  void VerifyResultFields();
  void TypeResultField(TResultField& field, const TExpToken* column);
  void NameResultFields();
  bool FindOrderIndex(std::uint8_t& position) const;
  bool CanReturnLiveResult() const;
  void ResolveOrderColumns(std::vector<TOrderByField>& items, std::string_view clause, bool allowBlobs);
  bool ComputeOrderSatisfied() const;
  void MapHavingColumns();
  void PrepareLiveResult();
  void AssignResultTableParams();
  void CreateResultTable();
  // Execution of a live result (select_execution.cpp).
  void ExecuteLiveQuery();
  // The statement grammars (select_parser.cpp, dml_parser.cpp).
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
  void ParseInsertQuery(TInsertSyntax& s);
  void ParseUpdateQuery(TUpdateSyntax& s);
  void ParseDeleteQuery(TDeleteSyntax& s);
  void ParseInsertColumnExpression(TAssignedColumnSyntax& field);
  void ParseUpdateColumnExpression(TAssignedColumnSyntax& field);
  // An INSERT value or the right side of a SET item.
  void ParseValueExpression(TAssignedValueSyntax& value);
  // Copies the parse result into the fields preparation works on.
  void CopySyntaxForPreparation();

  friend class TQueryStatement;
  friend class TSelectExecution;

  // WHERE reduction of the subtree held by slot (where_reduction.cpp); the
  // slot is emptied when the subtree left the WHERE tree.
  void ReduceNextWhereExpressionToken(TExpTokenPtr& slot, TExpToken* parent);
  // Makes the comparison held by slot a join between the tables of its sides
  // and takes it out of the WHERE tree.
  void MakeJoinCondition(TExpTokenPtr& slot, TExpToken* parent, TSourceTable& leftTable, TSourceTable& rightTable);
  // Join optimisation (join_planning.cpp): reverses the chain of joins from
  // the driving table down to table, which then drives.
  void FlipJoins(TSourceTable& table);
  void FlipJoin(TTableJoin& join);
  TQueryStatement& statement_;
  TStatementKind kind_ = skNone;
  TStatementSyntax syntax_;
  TDefinitionSyntax definition_;
  TDataCursor* resultCursor_ = nullptr;       // the canned result's or the live source's cursor
  std::unique_ptr<TDataCursor> ownedResult_;  // a canned result's cursor
  TDataDirectory* resultDirectory_ = nullptr;
  std::string resultName_;
  bool resultTemporary_ = true;
  // A sub-select's answer, read once per execution for IN.
  std::vector<TExpTokenPtr> subSelectValues_;
  bool subSelectLoaded_ = false;
};

// Swaps the two sides of a comparison and mirrors its operator, so that it
// reads the same (a < b becomes b > a; = and <> stay).
void MirrorComparison(TExpToken& node);

}  // namespace tarn

// Preparation and execution of CREATE TABLE, CREATE INDEX, ALTER TABLE, DROP
// TABLE and DROP INDEX: the target directory and cursor, the field and index
// definitions built from what the grammar read (names resolved against the
// new or existing columns), and the cursor's table operations that make the
// change. The statements change no rows and report none.
#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>

#include "core/errors.h"
#include "engine/data_session.h"
#include "platform/code_page.h"
#include "sql/data_query.h"
#include "sql/query_statement.h"
#include "sql/sql_errors.h"
#include "storage/formats/data_types.h"
#include "storage/formats/field_definition.h"
#include "storage/formats/index_definition.h"
#include "storage/tables/data_table.h"

namespace tarn {

namespace {

// Name of the text-index definition.
constexpr std::string_view kSysTextIndexName = "Sys Text";

// The password callback of the target cursor: the statement asks its component.
bool AskStatementForPassword(void* userData, TDataCursor& cursor) {
  return static_cast<TQueryStatement*>(userData)->AskForPassword(cursor.TableName());
}

// Field numbers of the index columns among fields (names without regard to
// case, the first match in field order); invalidMessage(column) raises for a
// name no field has.
template <typename Raise>
void ResolveKeyFields(const TIndexSyntax& index, const std::vector<TFieldDefinition>& fields, TIndexDefinition& def,
                      Raise invalid) {
  std::size_t k = 0;
  for (const std::string& column : index.Columns) {
    std::uint16_t number = 0;
    for (const TFieldDefinition& field : fields) {
      if (AnsiSameText(field.Name.Str(), column)) {
        number = field.FieldNumber;
        break;
      }
    }
    if (number == 0) invalid(column);
    def.KeyFields[k++] = number;
  }
  def.KeyFieldCount = static_cast<std::uint8_t>(k);
}

TIndexDefinition BuildIndexDefinition(const TIndexSyntax& index, const std::vector<TFieldDefinition>& fields) {
  TIndexDefinition def = MakeEmptyIndexDefinition();
  def.Name.Assign(index.Name);
  def.Unique = index.Unique ? 1 : 0;
  def.Descending = index.Descending ? 1 : 0;
  def.CaseInsensitive = index.CaseInsensitive ? 1 : 0;
  def.Compression = index.Compression;
  ResolveKeyFields(index, fields, def, [&](const std::string& column) {
    RaiseSqlError("Invalid field name '" + column + "'" + " specified for index " + "'" + index.Name + "'");
  });
  return def;
}

// The text index over the named columns.
TIndexDefinition BuildTextIndexDefinition(const TIndexSyntax& index, const std::vector<TFieldDefinition>& fields) {
  TIndexDefinition text = MakeEmptyIndexDefinition();
  text.Name.Assign(kSysTextIndexName);
  text.Compression = icFull;
  ResolveKeyFields(index, fields, text, [](const std::string& column) {
    RaiseSqlError("Invalid field name '" + column + "'" + " specified for text index");
  });
  return text;
}

[[noreturn]] void RaiseTooManyColumns() {
  RaiseSqlError("Maximum number of table columns (" + std::to_string(kMaxLogicalFields) + ") exceeded");
}

// Where in fields the column of that name is (without regard to case);
// "Column <name> not found" when none is.
std::size_t FindColumn(const std::vector<TFieldDefinition>& fields, const std::string& name) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (AnsiSameText(fields[i].Name.Str(), name)) return i;
  }
  RaiseSqlError("Column " + name + " not found");
}

// Inserts def at the 1-based position at, or appends it when at is 0 or
// beyond the last column.
void PlaceColumn(std::vector<TFieldDefinition>& fields, TFieldDefinition def, std::uint16_t at) {
  if (at == 0 || at > fields.size()) {
    fields.push_back(def);
  } else {
    fields.insert(fields.begin() + (at - 1), def);
  }
}

// A REDEFINE item applied to the column's stored definition: the type when
// one was written, the new name when given, each option only when written.
void RedefineColumn(TFieldDefinition& def, const TAlterItemSyntax& item) {
  const TColumnSyntax& column = item.Column;
  if (column.DataType != 0) {
    const TFieldDefinition typed = column.BuildFieldInfo(def.FieldNumber);
    def.DataType = typed.DataType;
    def.SubType = typed.SubType;
    def.Size = typed.Size;
    def.Decimals = typed.Decimals;
  }
  if (!item.NewName.empty()) def.Name.Assign(item.NewName);
  if (column.DescriptionGiven) def.Description.Assign(column.Description);
  if (column.RequiredGiven) def.Required = column.Required ? 1 : 0;
  if (column.CharCaseGiven) def.CharCase = column.CharCase;
  if (column.DefaultGiven) def.DefaultValue.Assign(column.DefaultValue);
  if (column.MinGiven) def.MinValue.Assign(column.MinValue);
  if (column.MaxGiven) def.MaxValue.Assign(column.MaxValue);
  def.Computed = 0;
}

// The field definitions of an open cursor's table, in column order.
std::vector<TFieldDefinition> TableFields(const TDataCursor& cursor) {
  std::vector<TFieldDefinition> fields;
  for (std::uint16_t f = 1; f <= cursor.GetPhysicalFieldCount(); ++f) {
    TFieldDefinition def;
    cursor.GetPhysicalFieldDefinition(f, def);
    fields.push_back(def);
  }
  return fields;
}

// Opens the target cursor exclusively and closes it when the scope ends,
// also when the operation raises.
class TExclusiveOpen {
 public:
  explicit TExclusiveOpen(TDataCursor& cursor) : cursor_(cursor) { cursor_.OpenCursor(); }
  ~TExclusiveOpen() {
    try {
      cursor_.CloseCursor();
    } catch (const ETarnEngineError&) {
      // The operation's own outcome (or its error) is what the caller hears.
    }
  }
  TExclusiveOpen(const TExclusiveOpen&) = delete;
  TExclusiveOpen& operator=(const TExclusiveOpen&) = delete;

 private:
  TDataCursor& cursor_;
};

}  // namespace

// --- the parsed items -----------------------------------------------------------------

TFieldDefinition TColumnSyntax::BuildFieldInfo(std::uint16_t number) const {
  TFieldDefinition def = MakeEmptyFieldDefinition();
  def.FieldNumber = number;
  def.Name.Assign(Name);
  def.Description.Assign(Description);
  def.DataType = DataType;
  def.SubType = SubType;
  def.Size = (DataType == dtString || DataType == dtBytes || DataType == dtVarBytes) ? Size : 0;
  def.Decimals = DataType == dtBCD ? Decimals : 0;
  def.Required = Required ? 1 : 0;
  def.CharCase = CharCase;
  def.DefaultValue.Assign(DefaultValue);
  def.MinValue.Assign(MinValue);
  def.MaxValue.Assign(MaxValue);
  def.Computed = 0;
  return def;
}

TDataQuery::TDefinitionTarget::~TDefinitionTarget() {
  if (Cursor) {
    try {
      if (Cursor->IsOpen()) Cursor->CloseCursor();
    } catch (const ETarnEngineError&) {
      // Nothing of the statement's own is left to keep.
    }
    Cursor.reset();
  }
  if (Directory != nullptr && Statement != nullptr) {
    // The statement's own directory was only counted; one opened by name is
    // closed again, unless tables of it are still open elsewhere.
    if (Directory == &Statement->Directory() || (Directory->UseCount() == 1 && Directory->GetHasOpenTables())) {
      Directory->DecUseCount();
    } else {
      Statement->GetDataSession().CloseDataDirectory(*Directory);
    }
  }
  Directory = nullptr;
}

// --- preparation ----------------------------------------------------------------------------

void TDataQuery::PrepareDefinitionQuery() {
  if (DefinitionTarget.Cursor) return;
  const TTableNameSyntax& table = *DefinitionTable(parsed_.Definition);
  TSourceTableSyntax name;
  name.SetTableName(table.Name);
  TDataDirectory* directory = nullptr;
  if (table.InMemory) {
    directory = &statement_.GetDataSession().OpenDataDirectory("Memory", "");
  } else if (!name.DatabaseName.empty()) {
    directory = &statement_.GetDataSession().OpenDataDirectory(name.DatabaseName, name.DatabaseName);
  } else {
    directory = &statement_.Directory();
    directory->IncUseCount();
  }
  DefinitionTarget.Statement = &statement_;
  DefinitionTarget.Directory = directory;
  DefinitionTarget.Cursor = std::make_unique<TDataCursor>(*directory);
  DefinitionTarget.Cursor->SetTableName(name.TableName);
  DefinitionTarget.Cursor->SetPasswordCallback(&statement_, &AskStatementForPassword);
}

// --- execution --------------------------------------------------------------------------------

void TDataQuery::ExecuteDefinitionQuery() {
  rowsAffected_ = 0;
  TDataCursor& cursor = *DefinitionTarget.Cursor;
  cursor.SetExclusive(true);
  cursor.SetInMemory(DefinitionTable(parsed_.Definition)->InMemory);
  cursor.SetIsTemporary(false);
  cursor.SetIsResultSet(false);
  switch (parsed_.Kind) {
    case skCreateTable:
      ExecuteCreateTableQuery();
      break;
    case skCreateIndex:
      ExecuteCreateIndexQuery();
      break;
    case skAlterTable:
      ExecuteAlterTableQuery();
      break;
    case skDropTable:
      ExecuteDropTableQuery();
      break;
    case skDropIndex:
      ExecuteDropIndexQuery();
      break;
    default:
      break;
  }
}

void TDataQuery::ExecuteCreateTableQuery() {
  const TCreateTableSyntax& create = std::get<TCreateTableSyntax>(parsed_.Definition);
  const TTableOptionsSyntax& options = create.Options;
  TDataCursor& cursor = *DefinitionTarget.Cursor;
  TDataCursor::TCreateTableArguments arguments;
  arguments.LanguageID = options.LanguageID;
  arguments.SortID = options.SortID;
  arguments.UserMajorVersion = options.UserMajorVersion;
  arguments.UserMinorVersion = options.UserMinorVersion;
  arguments.Encrypted = options.Encrypted;
  arguments.Password = options.Password;
  arguments.Description = options.Description;
  arguments.BlobBlockSize = options.BlobBlockSize;
  arguments.Fields.reserve(create.Columns.size());
  for (std::size_t i = 0; i < create.Columns.size(); ++i) {
    arguments.Fields.push_back(create.Columns[i].BuildFieldInfo(static_cast<std::uint16_t>(i + 1)));
  }
  // Slot 0: the PRIMARY KEY clause, or a definition without key fields (the
  // table then has no primary index). There are no secondary indexes.
  arguments.Indexes.push_back(create.PrimaryKey ? BuildIndexDefinition(*create.PrimaryKey, arguments.Fields)
                                                : MakeEmptyIndexDefinition());
  if (options.TextIndex) {
    arguments.HasTextIndex = true;
    arguments.TextIndex = BuildTextIndexDefinition(*options.TextIndex, arguments.Fields);
  }
  if (create.IfNotExists && cursor.Directory().DataTableExists(cursor.TableName(), create.Table.InMemory)) return;
  arguments.AllowEmptyPrimaryIndex = true;
  arguments.StopWords = options.StopWords ? &*options.StopWords : nullptr;
  arguments.SpaceChars = options.SpaceChars;
  arguments.IncludeChars = options.IncludeChars;
  arguments.Overwrite = false;
  cursor.CreateTable(arguments);
}

void TDataQuery::ExecuteCreateIndexQuery() {
  TDataCursor& cursor = *DefinitionTarget.Cursor;
  const TExclusiveOpen open(cursor);
  const TCreateIndexSyntax& create = std::get<TCreateIndexSyntax>(parsed_.Definition);
  const TIndexSyntax& index = create.Index;
  TIndexDefinition def = BuildIndexDefinition(index, TableFields(cursor));
  if (create.IfNotExists && cursor.IndexExists(index.Name)) return;
  cursor.AddSecondaryIndex(def);
}

void TDataQuery::ExecuteAlterTableQuery() {
  const TAlterTableSyntax& alter = std::get<TAlterTableSyntax>(parsed_.Definition);
  const TTableOptionsSyntax& options = alter.Options;
  TDataCursor& cursor = *DefinitionTarget.Cursor;
  TDataCursor::TRestructureArguments arguments;
  {
    // The table is read, and every name checked, before it is changed; it
    // is closed again for the restructure, also when a check fails.
    const TExclusiveOpen open(cursor);
    TDataTable& table = *cursor.Table();
    const TDataFile& data = table.DataFile();
    arguments.Encrypted = options.EncryptionGiven ? options.Encrypted : data.GetEncrypted();
    arguments.Password = options.EncryptionGiven ? options.Password : data.GetPassword();
    arguments.LanguageID = options.LanguageGiven ? options.LanguageID : cursor.GetLanguageID();
    arguments.SortID = options.LanguageGiven ? options.SortID : cursor.GetSortID();
    arguments.BlobBlockSize =
        options.BlobBlockSizeGiven ? options.BlobBlockSize : static_cast<std::uint16_t>(data.GetBlobBlockSize());
    arguments.Description = options.DescriptionGiven ? options.Description : data.GetDescription();
    arguments.UserMajorVersion = options.UserMajorVersionGiven ? options.UserMajorVersion : data.GetUserMajorVersion();
    arguments.UserMinorVersion = options.UserMinorVersionGiven ? options.UserMinorVersion : data.GetUserMinorVersion();

    // The columns, in the order the items are written. A column keeps its
    // field number, by which the restructure finds its values; an added one
    // gets the next number not in use.
    std::vector<TFieldDefinition>& fields = arguments.Fields;
    fields = TableFields(cursor);
    std::uint16_t highest = 0;
    for (TFieldDefinition& def : fields) {
      def.Working = TFieldWorkingData{};
      highest = std::max(highest, def.FieldNumber);
    }
    for (const TAlterItemSyntax& item : alter.Items) {
      if (item.Target != TAlterItemSyntax::atColumn) continue;
      switch (item.Action) {
        case TAlterItemSyntax::aaAdd:
          if (fields.size() >= kMaxLogicalFields || highest == UINT16_MAX) RaiseTooManyColumns();
          PlaceColumn(fields, item.Column.BuildFieldInfo(++highest), item.AtPosition);
          break;
        case TAlterItemSyntax::aaRedefine: {
          const std::size_t at = FindColumn(fields, item.Column.Name);
          TFieldDefinition def = fields[at];
          RedefineColumn(def, item);
          // The position counts the columns before this one is taken out.
          const std::uint16_t position = item.AtPosition > fields.size() ? 0 : item.AtPosition;
          fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(at));
          PlaceColumn(fields, def, position);
          break;
        }
        case TAlterItemSyntax::aaDrop:
          fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(FindColumn(fields, item.Column.Name)));
          break;
      }
    }

    // The indexes: the primary key items replace slot 0; the secondary
    // indexes stay as they are.
    TIndexFile& index = table.IndexFile();
    TIndexDefinition primary = MakeEmptyIndexDefinition();
    if (table.HasPrimaryIndex()) index.GetIndexDefinition(0, primary);
    arguments.Indexes.push_back(primary);
    for (std::uint8_t slot = 1; slot <= index.GetIndexCount(); ++slot) {
      TIndexDefinition def;
      index.GetIndexDefinition(slot, def);
      arguments.Indexes.push_back(def);
    }
    bool primaryDropped = false;
    for (const TAlterItemSyntax& item : alter.Items) {
      if (item.Target != TAlterItemSyntax::atPrimaryKey) continue;
      if (item.Action == TAlterItemSyntax::aaDrop) {
        arguments.Indexes[0] = MakeEmptyIndexDefinition();
        primaryDropped = true;
        continue;
      }
      if (item.Action == TAlterItemSyntax::aaAdd && table.HasPrimaryIndex() && !primaryDropped) {
        RaiseSqlError("Cannot REDEFINE the primary key using the ADD keyword");
      }
      arguments.Indexes[0] = BuildIndexDefinition(item.PrimaryKey, fields);
    }

    TIndexDefinition text = MakeEmptyIndexDefinition();
    index.GetIndexDefinition(kTextIndex, text);
    if (options.TextIndex) text = BuildTextIndexDefinition(*options.TextIndex, fields);
    arguments.HasTextIndex = text.KeyFieldCount > 0;
    arguments.TextIndex = text;
  }
  arguments.AllowEmptyPrimaryIndex = true;
  arguments.LastAutoIncValue = options.LastAutoIncValue;
  arguments.StopWords = options.StopWords ? &*options.StopWords : nullptr;
  arguments.SpaceChars = options.SpaceChars;
  arguments.IncludeChars = options.IncludeChars;
  arguments.NoBackup = alter.NoBackup;
  // A statement has no one to ask about losses: values of a dropped column
  // and values that do not convert to a new type are what the statement
  // asked for, but a record that a new key or a validity check would leave
  // out whole stops it, and the table stays as it was.
  cursor.SetDataLostCallback([](TDataCursor::TDataLossCause cause, const std::string&, bool& goOn, bool&) {
    goOn = cause == TDataCursor::dlFieldDeletion || cause == TDataCursor::dlFieldConversion;
  });
  cursor.RestructureTable(arguments);
}

void TDataQuery::ExecuteDropTableQuery() {
  TDataCursor& cursor = *DefinitionTarget.Cursor;
  const TDropTableSyntax& drop = std::get<TDropTableSyntax>(parsed_.Definition);
  if (drop.IfExists && !cursor.Directory().DataTableExists(cursor.TableName(), drop.Table.InMemory)) return;
  cursor.DeleteTable();
}

void TDataQuery::ExecuteDropIndexQuery() {
  TDataCursor& cursor = *DefinitionTarget.Cursor;
  const TExclusiveOpen open(cursor);
  const TDropIndexSyntax& drop = std::get<TDropIndexSyntax>(parsed_.Definition);
  if (AnsiSameText(drop.IndexName, "PRIMARY")) {
    // The primary index has the empty name.
    if (drop.IfExists && !cursor.Table()->HasPrimaryIndex()) return;
    cursor.DeleteIndex("", TDataCursor::TIndexDefinitionRemoval::idRemove);
    return;
  }
  if (drop.IfExists && !cursor.IndexExists(drop.IndexName)) return;
  cursor.DeleteIndex(drop.IndexName, TDataCursor::TIndexDefinitionRemoval::idRemove);
}

}  // namespace tarn

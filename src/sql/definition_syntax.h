// The parse results of the data-definition statements: what CREATE TABLE,
// CREATE INDEX, DROP TABLE, DROP INDEX and ALTER TABLE say, as written (names
// are not looked up, nothing is opened). Execution reads them and never
// changes them.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "storage/formats/field_definition.h"

namespace tarn {

// One column of CREATE TABLE (or of an ALTER TABLE item).
struct TColumnSyntax {
  std::string Name;
  std::uint8_t DataType = 0;  // 0: no type written (ALTER TABLE REDEFINE)
  std::uint8_t SubType = 0;
  std::uint8_t Size = 0;      // declared length of strings and bytes
  std::uint8_t Decimals = 0;  // declared scale of BCD
  std::string Description;
  bool Required = false;
  std::uint8_t CharCase = 0;  // TFieldCharCase
  std::string MinValue;
  std::string MaxValue;
  std::string DefaultValue;
  // Which options were written: REDEFINE replaces only those.
  bool DescriptionGiven = false;
  bool RequiredGiven = false;
  bool CharCaseGiven = false;
  bool DefaultGiven = false;
  bool MinGiven = false;
  bool MaxGiven = false;
  std::string ColumnText;  // the column as written
  // The stored definition of the column at 1-based position number.
  TFieldDefinition BuildFieldInfo(std::uint16_t number) const;
};

// An index as written: the PRIMARY KEY clause, TEXT INDEX or CREATE INDEX.
struct TIndexSyntax {
  std::string Name;
  bool Descending = false;
  bool Unique = false;
  bool CaseInsensitive = false;
  std::uint8_t Compression = 0;      // TIndexCompression
  std::vector<std::string> Columns;  // column names in key order
};

// The table a definition statement names.
struct TTableNameSyntax {
  std::string Name;       // as written: may carry a directory and ".DAT"
  bool InMemory = false;  // MEMORY
};

// The table options of CREATE TABLE and ALTER TABLE, with the defaults of a
// new table for those not written.
struct TTableOptionsSyntax {
  std::optional<TIndexSyntax> TextIndex;
  std::optional<std::vector<std::string>> StopWords;
  std::bitset<256> SpaceChars;    // empty: the default word separators
  std::bitset<256> IncludeChars;  // empty: the default word characters
  bool DescriptionGiven = false;
  std::string Description;
  bool BlobBlockSizeGiven = false;
  std::uint16_t BlobBlockSize = 512;
  bool LanguageGiven = false;
  bool SortGiven = false;
  std::uint16_t LanguageID = 0;
  std::uint16_t SortID = 0;
  bool EncryptionGiven = false;
  bool Encrypted = false;  // an empty password means not encrypted
  std::string Password;
  bool UserMajorVersionGiven = false;
  std::uint16_t UserMajorVersion = 1;
  bool UserMinorVersionGiven = false;
  std::uint16_t UserMinorVersion = 0;
  std::int32_t LastAutoIncValue = -1;  // LAST AUTOINC; -1 when not written
};

struct TCreateTableSyntax {
  TTableNameSyntax Table;
  bool IfNotExists = false;
  std::vector<TColumnSyntax> Columns;
  std::optional<TIndexSyntax> PrimaryKey;
  TTableOptionsSyntax Options;
};

struct TCreateIndexSyntax {
  TTableNameSyntax Table;
  bool IfNotExists = false;
  TIndexSyntax Index;
};

struct TDropTableSyntax {
  TTableNameSyntax Table;
  bool IfExists = false;
};

struct TDropIndexSyntax {
  TTableNameSyntax Table;  // the part before the dot of table.index
  bool IfExists = false;
  std::string IndexName;  // PRIMARY (in any case) names the primary index
};

// One item of ALTER TABLE, in the order written.
struct TAlterItemSyntax {
  enum TAction : std::uint8_t { aaAdd, aaRedefine, aaDrop };
  enum TTarget : std::uint8_t { atColumn, atPrimaryKey };
  TAction Action = aaAdd;
  TTarget Target = atColumn;
  TColumnSyntax Column;          // ADD and REDEFINE of a column; DROP: its name
  std::string NewName;           // REDEFINE a b: the column's new name, else empty
  std::uint16_t AtPosition = 0;  // AT n (1-based); 0 when absent
  TIndexSyntax PrimaryKey;      // ADD or REDEFINE of the primary key
};

struct TAlterTableSyntax {
  TTableNameSyntax Table;
  std::vector<TAlterItemSyntax> Items;
  TTableOptionsSyntax Options;
  bool NoBackup = false;
};

// The parse result of one definition statement; monostate for the other
// statement kinds.
using TDefinitionSyntax = std::variant<std::monostate, TCreateTableSyntax, TCreateIndexSyntax, TDropTableSyntax,
                                       TDropIndexSyntax, TAlterTableSyntax>;

// The table a definition statement names; null for monostate.
inline const TTableNameSyntax* DefinitionTable(const TDefinitionSyntax& syntax) {
  return std::visit(
      [](const auto& statement) -> const TTableNameSyntax* {
        if constexpr (std::is_same_v<std::decay_t<decltype(statement)>, std::monostate>) {
          return nullptr;
        } else {
          return &statement.Table;
        }
      },
      syntax);
}

}  // namespace tarn

// CREATE TABLE-like descriptions of tables for the tarn shell. Names are
// written as double-quoted strings and option values as single-quoted ones,
// the forms the DDL statements read them in.
#include "tools/table_schema.h"

#include <bitset>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "expressions/text_word_search.h"
#include "storage/formats/data_types.h"
#include "storage/formats/index_definition.h"
#include "storage/keys/languages.h"

namespace tarn::tools {

namespace {

// The quote character is doubled inside, so a"b with '"' becomes "a""b".
std::string Quoted(std::string_view text, char quote) {
  std::string result(1, quote);
  for (const char c : text) {
    if (c == quote) result += quote;
    result += c;
  }
  result += quote;
  return result;
}

std::string Name(std::string_view name) { return Quoted(name, '"'); }
std::string Value(std::string_view value) { return Quoted(value, '\''); }

// The options of an index before its INDEX or PRIMARY KEY keywords.
std::string IndexFlags(const TIndexDefinition& def, bool primary) {
  std::string text;
  // UNIQUE is left out of the primary index, whose line already says PRIMARY KEY.
  if (def.Unique != 0 && !primary) text += "UNIQUE ";
  if (def.Descending != 0) text += "DESC ";
  if (def.CaseInsensitive != 0) text += "NOCASE ";
  return text;
}

std::string IndexColumns(const TIndexDefinition& def, std::span<const TFieldDefinition> fields) {
  std::string text = "(";
  // At most kMaxKeyFields entries of KeyFields are read, however large KeyFieldCount is.
  const std::size_t count = std::min<std::size_t>(def.KeyFieldCount, kMaxKeyFields);
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) text += ", ";
    const std::uint16_t number = def.KeyFields[k];
    // A key field that matches no column shows as #n. With key fields {2, 5}, where only column 2,
    // Name, exists, the result is ("Name", #5).
    std::string column = "#" + std::to_string(number);
    for (const TFieldDefinition& field : fields)
      if (field.FieldNumber == number) column = Name(field.Name.View());
    text += column;
  }
  return text + ")";
}

// Any other compression value adds nothing.
std::string Compression(const TIndexDefinition& def) {
  switch (def.Compression) {
    case icDuplicateByte:
      return " COMPRESS DUPBYTE";
    case icTrailingByte:
      return " COMPRESS TRAILBYTE";
    case icFull:
      return " COMPRESS FULL";
    default:
      return {};
  }
}

// The options come in a fixed order. A required SMALLINT column Qty with default 1 gives   "Qty"
// SMALLINT NOT NULL DEFAULT '1'.
std::string ColumnText(const TFieldDefinition& def) {
  std::string text = "  " + Name(def.Name.View()) + " " + SqlTypeText(def);
  if (!def.Description.View().empty()) text += " DESCRIPTION " + Value(def.Description.View());
  if (def.Required != 0) text += " NOT NULL";
  if (!def.DefaultValue.View().empty()) text += " DEFAULT " + Value(def.DefaultValue.View());
  if (!def.MinValue.View().empty()) text += " MIN " + Value(def.MinValue.View());
  if (!def.MaxValue.View().empty()) text += " MAX " + Value(def.MaxValue.View());
  if (def.CharCase == fcUpperCase) text += " CHARCASE UPPER";
  if (def.CharCase == fcLowerCase) text += " CHARCASE LOWER";
  return text;
}

// LANGUAGE and SORT for a table whose language is not the default one.
std::string LanguageText(std::uint16_t languageID, std::uint16_t sortID, TSchemaUse use) {
  // A language ID and sort ID that are both zero write no line at all.
  if (languageID == 0 && sortID == 0) return {};
  const int languageIndex = GetIndexFromLanguageID(languageID);
  // An unknown language makes a dump refuse, while a description only notes the number in a
  // comment.
  if (languageIndex < 0) {
    if (use == TSchemaUse::Dump)
      throw std::runtime_error("its language " + std::to_string(languageID) + " has no name SQL knows");
    return "  /* language " + std::to_string(languageID) + " */\n";
  }
  std::string text = "  LANGUAGE " + Value(GetLanguageNameFromIndex(languageIndex));
  const int sortIndex = GetIndexFromSortID(languageIndex, sortID);
  // A sort index of 0 or below writes no SORT clause.
  if (sortIndex > 0) text += " SORT " + Value(GetSortIDStringFromIndex(languageIndex, sortIndex));
  return text + "\n";
}

// A character set as the sum of its characters' codes (#9 + #32 + ...).
std::string CharacterSetText(const std::bitset<256>& set) {
  std::string text;
  // Character 0 is never listed, because the loop starts at 1. The set {9, 32} gives #9 + #32.
  for (std::size_t c = 1; c < set.size(); ++c) {
    if (!set.test(c)) continue;
    if (!text.empty()) text += " + ";
    text += "#" + std::to_string(c);
  }
  return text;
}

// STOP WORDS, SPACE CHARS and INCLUDE CHARS where they differ from the
// defaults a new text index gets.
std::string TextIndexParamsText(const TTextIndexParams& params) {
  const TTextIndexParams& defaults = TTextIndexParams::Defaults();
  std::string text;
  if (params.StopWords != defaults.StopWords) {
    std::string words;
    // All stop words are joined by single spaces into one quoted value.
    for (const std::string& word : params.StopWords) words += (words.empty() ? "" : " ") + word;
    text += " STOP WORDS " + Value(words);
  }
  // An empty set stands for the defaults: a table cannot have one.
  if (params.SpaceChars != defaults.SpaceChars && params.SpaceChars.any())
    text += " SPACE CHARS " + CharacterSetText(params.SpaceChars);
  if (params.IncludeChars != defaults.IncludeChars && params.IncludeChars.any())
    text += " INCLUDE CHARS " + CharacterSetText(params.IncludeChars);
  return text;
}

// The types SQL has no words for.
bool SqlCanCreate(const TFieldDefinition& def) {
  // CARDINAL, EXTENDED, VARBYTES and any type that SqlTypeText writes as TYPEn are refused when
  // dumping.
  return def.DataType != dtCardinal && def.DataType != dtExtended && def.DataType != dtVarBytes &&
         SqlTypeText(def).rfind("TYPE", 0) != 0;
}

}  // namespace

std::string SqlName(std::string_view name) { return Name(name); }

// def.Size is used only for CHAR, BYTES, VARBYTES and the TYPEn fallback.
std::string SqlTypeText(const TFieldDefinition& def) {
  const std::string size = std::to_string(def.Size);
  switch (def.DataType) {
    case dtString:
      return "CHAR(" + size + ")";
    case dtDate:
      return "DATE";
    case dtBlob: {
      // The BLOB kind is the sub type less 21 (1 memo, 2 binary, 3 formatted
      // memo, 5 graphic, 7 typed binary).
      const int kind = def.SubType > 21 ? def.SubType - 21 : 0;
      // SubType 22 gives BLOB(0,1), and a SubType of 21 or less gives BLOB(0,0).
      return "BLOB(0," + std::to_string(kind) + ")";
    }
    case dtBoolean:
      return "BOOLEAN";
    case dtSmallInt:
      return "SMALLINT";
    case dtInteger:
      return def.SubType == dstAutoInc ? "AUTOINC" : "INTEGER";
    case dtFloat:
      if (def.SubType == dstMoney) return "MONEY";
      // A float with 2 decimals gives FLOAT(15,2), and a money sub type always gives MONEY.
      return def.Decimals == 0 ? "FLOAT" : "FLOAT(15," + std::to_string(def.Decimals) + ")";
    case dtBCD:
      return "DECIMAL(32," + std::to_string(def.Decimals) + ")";
    case dtBytes:
      return "BYTES(" + size + ")";
    case dtTime:
      return "TIME";
    case dtTimeStamp:
      return "TIMESTAMP";
    case dtWord:
      return "WORD";
    case dtCardinal:
      return "CARDINAL";
    case dtExtended:
      return "EXTENDED";
    case dtVarBytes:
      return "VARBYTES(" + size + ")";
    case dtLargeInt:
      return "LARGEINT";
    default:
      return "TYPE" + std::to_string(def.DataType) + "(" + size + ")";
  }
}

// The columns come first, then the PRIMARY KEY and TEXT INDEX lines, then the table options, all
// inside the CREATE TABLE. Each secondary index becomes a separate CREATE INDEX. Every refusal
// throws with the table's name before anything is returned.
TTableSql TableSql(TDataCursor& cursor, TSchemaUse use) {
  std::vector<TFieldDefinition> fields(cursor.GetFieldCount());
  // Field numbers run from 1, while the vector is indexed from 0.
  for (std::uint16_t f = 1; f <= fields.size(); ++f) cursor.GetFieldDefinition(f, fields[f - 1]);
  TDataTable& table = *cursor.Table();
  TIndexFile& indexes = table.IndexFile();
  TDataFile& data = table.DataFile();
  const std::string name = cursor.TableName();
  auto refuse = [&](const std::string& reason) {
    throw std::runtime_error("Table '" + name + "' cannot be written as SQL: " + reason);
  };

  TTableSql sql;
  std::string& text = sql.CreateTable;
  text = "CREATE TABLE " + Name(name) + " (\n";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Only a dump checks each type; a description shows every column, TYPEn included.
    if (use == TSchemaUse::Dump && !SqlCanCreate(fields[i]))
      refuse("column '" + fields[i].Name.Str() + "' has the type " + SqlTypeText(fields[i]) +
             ", which CREATE TABLE cannot make");
    text += ColumnText(fields[i]);
    text += i + 1 < fields.size() ? ",\n" : "\n";
  }
  TIndexDefinition primary;
  // Slot 0 holds the primary index, and a KeyFieldCount of 0 writes no PRIMARY KEY line.
  indexes.GetIndexDefinition(0, primary);
  if (primary.KeyFieldCount > 0) {
    text += "  " + IndexFlags(primary, /*primary=*/true) + "PRIMARY KEY " + IndexColumns(primary, fields) +
            Compression(primary) + "\n";
  }
  TIndexDefinition textIndex;
  indexes.GetIndexDefinition(kTextIndex, textIndex);
  if (textIndex.KeyFieldCount > 0)
    text += "  TEXT INDEX " + IndexColumns(textIndex, fields) + TextIndexParamsText(cursor.GetTextIndexParams()) + "\n";
  if (!data.GetDescription().empty()) text += "  DESCRIPTION " + Value(data.GetDescription()) + "\n";
  // The block size is written only for a table with BLOB fields whose size is not 512.
  if (data.GetBlobFieldCount() > 0 && data.GetBlobBlockSize() != 512)
    text += "  BLOB BLOCK SIZE " + std::to_string(data.GetBlobBlockSize()) + "\n";
  try {
    text += LanguageText(data.GetLanguageID(), data.GetSortID(), use);
  } catch (const std::runtime_error& error) {
    // A language error is thrown again through refuse, so it reads "Table 'T' cannot be written as
    // SQL: its language …".
    refuse(error.what());
  }
  if (data.GetEncrypted()) {
    // Described, the password stays out of the text: only the fact is shown.
    // Dumped, the new table gets it again, so it stays as closed as this one.
    text += use == TSchemaUse::Dump ? "  ENCRYPTED WITH " + Value(data.GetPassword()) + "\n" : "  /* ENCRYPTED */\n";
  }
  // Both versions are written together, so major 1 with minor 2 still writes both lines.
  if (data.GetUserMajorVersion() > 1 || data.GetUserMinorVersion() != 0) {
    text += "  USER MAJOR VERSION " + std::to_string(data.GetUserMajorVersion()) + "\n";
    text += "  USER MINOR VERSION " + std::to_string(data.GetUserMinorVersion()) + "\n";
  }
  text += ");\n";

  // Slots 1 through GetIndexCount each become one CREATE INDEX statement after the table.
  for (std::size_t slot = 1; slot <= indexes.GetIndexCount(); ++slot) {
    TIndexDefinition index;
    indexes.GetIndexDefinition(slot, index);
    sql.CreateIndexes += "CREATE " + IndexFlags(index, /*primary=*/false) + "INDEX " + Name(index.Name.View()) +
                         " ON " + Name(name) + " " + IndexColumns(index, fields) + Compression(index) + ";\n";
  }
  return sql;
}

// The table is opened read-only and described in the Describe form, which refuses nothing for its
// types or language. Both parts are returned joined.
std::string TableSchemaText(TDataDirectory& directory, const std::string& tableName) {
  TDataCursor cursor(directory);
  cursor.SetTableName(tableName);
  cursor.SetReadOnly(true);
  cursor.OpenCursor();
  TTableSql sql = TableSql(cursor, TSchemaUse::Describe);
  cursor.CloseCursor();
  return sql.CreateTable + sql.CreateIndexes;
}

}  // namespace tarn::tools

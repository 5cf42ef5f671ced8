// Field definitions from a cursor and the mapping between field kinds and
// engine types.
#include "components/field_definitions.h"

#include "components/db_messages.h"
#include "core/errors.h"
#include "cursor/data_cursor.h"
#include "platform/code_page.h"

namespace tarn {

// Any value with no case of its own, ftUnknown included, gives "Unknown".
const char* FieldTypeName(TFieldType kind) noexcept {
  switch (kind) {
    case ftString:
      return "String";
    case ftSmallint:
      return "SmallInt";
    case ftInteger:
      return "Integer";
    case ftWord:
      return "Word";
    case ftBoolean:
      return "Boolean";
    case ftFloat:
      return "Float";
    case ftCurrency:
      return "Currency";
    case ftBCD:
      return "BCD";
    case ftDate:
      return "Date";
    case ftTime:
      return "Time";
    case ftDateTime:
      return "DateTime";
    case ftBytes:
      return "Bytes";
    case ftVarBytes:
      return "VarBytes";
    case ftAutoInc:
      return "AutoInc";
    case ftBlob:
      return "Blob";
    case ftMemo:
      return "Memo";
    case ftGraphic:
      return "Graphic";
    case ftFmtMemo:
      return "FmtMemo";
    case ftTypedBinary:
      return "TypedBinary";
    case ftFixedChar:
      return "FixedChar";
    case ftWideString:
      return "WideString";
    case ftLargeint:
      return "LargeInt";
    case ftGuid:
      return "Guid";
    default:
      return "Unknown";
  }
}

// Only these five kinds count as BLOB; ftBytes and ftVarBytes are stored inline and are not BLOB
// kinds.
bool IsBlobFieldType(TFieldType kind) noexcept {
  return kind == ftBlob || kind == ftMemo || kind == ftGraphic || kind == ftFmtMemo || kind == ftTypedBinary;
}

// Both outputs are reset to 0 first, so only string, bytes, variable bytes and BCD types report a
// size. For example, dtBCD with Decimals 2 gives size 2 and precision 32.
TFieldType FieldTypeOf(const TFieldDefinition& def, int& size, int& precision) noexcept {
  size = 0;
  precision = 0;
  switch (def.DataType) {
    case dtString:
      size = def.Size;
      return ftString;
    case dtDate:
      return ftDate;
    case dtBlob:
      // The sub type picks the BLOB kind; any sub type not listed here falls back to plain ftBlob.
      switch (def.SubType) {
        case dstMemo:
          return ftMemo;
        case dstFormattedMemo:
          return ftFmtMemo;
        case dstGraphic:
          return ftGraphic;
        case dstTypedBinary:
          return ftTypedBinary;
        default:
          return ftBlob;
      }
    case dtBoolean:
      return ftBoolean;
    case dtSmallInt:
      return ftSmallint;
    case dtInteger:
      return def.SubType == dstAutoInc ? ftAutoInc : ftInteger;
    case dtFloat:
      return def.SubType == dstMoney ? ftCurrency : ftFloat;
    case dtBCD:
      size = def.Decimals;
      precision = 32;
      return ftBCD;
    case dtBytes:
      size = def.Size;
      return ftBytes;
    case dtTime:
      return ftTime;
    case dtTimeStamp:
      return ftDateTime;
    case dtWord:
      return ftWord;
    // Cardinal fields become ftInteger, and EngineTypeOf(ftInteger) gives dtInteger, so this
    // mapping does not round-trip.
    case dtCardinal:
      return ftInteger;
    case dtVarBytes:
      size = def.Size;
      return ftVarBytes;
    case dtLargeInt:
      return ftLargeint;
    default:
      return ftUnknown;
  }
}

// subType starts as dstNone, so kinds without a variant report none. ftGuid, ftFixedChar and
// ftWideString all encode to dtString, and FieldTypeOf reads every dtString back as ftString.
bool EngineTypeOf(TFieldType kind, std::uint8_t& dataType, std::uint8_t& subType) noexcept {
  subType = dstNone;
  switch (kind) {
    case ftString:
    case ftGuid:
      dataType = dtString;
      return true;
    case ftFixedChar:
      dataType = dtString;
      subType = dstFixedChar;
      return true;
    case ftWideString:
      dataType = dtString;
      subType = dstWideString;
      return true;
    case ftSmallint:
      dataType = dtSmallInt;
      return true;
    case ftInteger:
      dataType = dtInteger;
      return true;
    case ftAutoInc:
      dataType = dtInteger;
      subType = dstAutoInc;
      return true;
    case ftWord:
      dataType = dtWord;
      return true;
    case ftBoolean:
      dataType = dtBoolean;
      return true;
    case ftFloat:
      dataType = dtFloat;
      return true;
    case ftCurrency:
      dataType = dtFloat;
      subType = dstMoney;
      return true;
    case ftBCD:
      dataType = dtBCD;
      return true;
    case ftDate:
      dataType = dtDate;
      return true;
    case ftTime:
      dataType = dtTime;
      return true;
    case ftDateTime:
      dataType = dtTimeStamp;
      return true;
    case ftBytes:
      dataType = dtBytes;
      return true;
    case ftVarBytes:
      dataType = dtVarBytes;
      return true;
    case ftLargeint:
      dataType = dtLargeInt;
      return true;
    case ftBlob:
      dataType = dtBlob;
      return true;
    case ftMemo:
      dataType = dtBlob;
      subType = dstMemo;
      return true;
    case ftGraphic:
      dataType = dtBlob;
      subType = dstGraphic;
      return true;
    case ftFmtMemo:
      dataType = dtBlob;
      subType = dstFormattedMemo;
      return true;
    case ftTypedBinary:
      dataType = dtBlob;
      subType = dstTypedBinary;
      return true;
    // On false, EncodeFieldDefinition raises kUnsupportedFieldType.
    default:
      dataType = dtUnknown;
      return false;
  }
}

namespace {

// Compares names with AnsiSameText, so "ID" and "id" count as the same name.
bool NameTaken(const std::vector<TFieldDef>& defs, const std::string& name) {
  for (const TFieldDef& def : defs)
    if (AnsiSameText(def.Name, name)) return true;
  return false;
}

}  // namespace

// Walks engine field numbers 1 to count. Because fields of unknown type are skipped, a
// definition's FieldNo can differ from its position in the result.
std::vector<TFieldDef> BuildFieldDefs(const TDataCursor& cursor) {
  std::vector<TFieldDef> defs;
  const std::uint16_t count = cursor.GetFieldCount();
  for (std::uint16_t n = 1; n <= count; ++n) {
    TFieldDefinition engine;
    cursor.GetFieldDefinition(n, engine);
    TFieldDef def;
    def.DataType = FieldTypeOf(engine, def.Size, def.Precision);
    // A field whose engine type has no kind gets no definition at all.
    if (def.DataType == ftUnknown) continue;
    const std::string base = engine.Name.Str();
    def.Name = base;
    // Tries base_1, base_2, ... until a free name turns up. Three fields named "ID" become "ID",
    // "ID_1" and "ID_2". A suffix already taken by an earlier field is skipped as well.
    for (int suffix = 1; NameTaken(defs, def.Name); ++suffix) def.Name = base + "_" + IntToStr(suffix);
    def.FieldNo = n;
    def.Required = engine.Required != 0;
    def.Origin = engine.Working.OriginName.Str();
    def.Description = engine.Description.Str();
    // The whole engine definition is kept so values can later be read in the engine's own format.
    def.Engine = engine;
    defs.push_back(std::move(def));
  }
  return defs;
}

TFieldDefinition EncodeFieldDefinition(const std::string& name, TFieldType kind, int size, bool required,
                                       std::uint16_t fieldNumber) {
  std::uint8_t dataType = 0;
  std::uint8_t subType = 0;
  if (!EngineTypeOf(kind, dataType, subType))
    throw EDatabaseError(FormatMessage(db_messages::kUnsupportedFieldType, name));
  // Starts from an empty definition, so attributes not set here keep their empty values.
  TFieldDefinition def = MakeEmptyFieldDefinition();
  def.FieldNumber = fieldNumber;
  def.Name.Assign(name);
  def.DataType = dataType;
  def.SubType = subType;
  // Clamps to the one-byte range: 300 becomes 255 and -1 becomes 0.
  const auto clamp = [](int value) { return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value)); };
  // For every other type the size argument is ignored.
  if (dataType == dtString || dataType == dtBytes || dataType == dtVarBytes) def.Size = clamp(size);
  // For BCD the size argument holds the decimals, matching FieldTypeOf, which reads Decimals back
  // as size.
  if (dataType == dtBCD) def.Decimals = clamp(size);
  def.Required = required ? 1 : 0;
  return def;
}

}  // namespace tarn

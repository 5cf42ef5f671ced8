// Delimited import and export: a table with a field of every data type (GBK
// text in strings and memos included) exported and imported again into an
// empty table of the same structure gives the same rows, with the default
// forms and with other delimiters, decimal separators and date and time
// formats; each kind of bad import data raises its message and leaves the
// table as it was; the reader splits GBK text whose trail byte equals the
// delimiter correctly.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "cursor/delimited_text.h"
#include "cursor/maintenance/maintenance_fixture.h"
#include "cursor/maintenance_support.h"
#include "expressions/bcd_values.h"
#include "expressions/date_time_values.h"
#include "support/raised_code.h"

namespace tarn::cursor_testing {
namespace {

using tarn::test_support::MakeField;
using tarn::test_support::RaisedCode;

// GBK bytes above 0x7F in a string field, which the export quotes and the import must give back
// unchanged.
const std::string kGbkName = "\xD5\xC5\xC8\xFD";              // 张三
// Holds a quote, a comma and CRLF, so the memo only comes back whole if the export quotes it and
// the import reads the quoted line break as text.
const std::string kGbkNote = "\xC5\xE4\xB6\xEE \"quoted\", \r\n\xCA\xA3\xD3\xE0";  // 配额 "quoted", CRLF 剩余

// Fields are numbered 1 to 19 in the listed order, the numbers AppendEveryType writes to; field 1
// is the auto-increment ID under a unique primary index.
TCreateArguments EveryTypeArguments() {
  TCreateArguments a;
  a.Fields = {MakeField("ID", dtInteger, 0, dstAutoInc), MakeField("S", dtString, 20),
              MakeField("D", dtDate),                    MakeField("MEMO", dtBlob, 0, dstMemo),
              MakeField("BIN", dtBlob, 0, dstBinary),    MakeField("B", dtBoolean),
              MakeField("SI", dtSmallInt),               MakeField("I", dtInteger),
              MakeField("F", dtFloat),                   MakeField("BCD", dtBCD),
              MakeField("BY", dtBytes, 4),               MakeField("T", dtTime),
              MakeField("TS", dtTimeStamp),              MakeField("W", dtWord),
              MakeField("C", dtCardinal),                MakeField("E", dtExtended),
              MakeField("VB", dtVarBytes, 6),            MakeField("LI", dtLargeInt),
              MakeField("MONEY", dtFloat, 0, dstMoney)};
  // Fields[9] is field 10, the BCD field, kept to 2 decimals, hence 9876.54 in the export.
  a.Fields[9].Decimals = 2;
  for (std::size_t i = 0; i < a.Fields.size(); ++i) a.Fields[i].FieldNumber = static_cast<std::uint16_t>(i + 1);
  TIndexDefinition primary = MakeEmptyIndexDefinition();
  primary.KeyFields[0] = 1;
  primary.Unique = 1;
  a.Indexes = {primary};
  return a;
}

template <typename T>
void Put(TDataCursor& c, std::uint16_t f, std::uint8_t* r, T v) {
  // A zeroed buffer larger than any value passed here, so PutField finds zeros past sizeof v.
  std::array<std::uint8_t, 40> bytes{};
  std::memcpy(bytes.data(), &v, sizeof v);
  c.PutField(f, r, bytes.data());
}

// Variant 0 writes high values and GBK text, variant 1 low or extreme values with delimiters and a
// quote in the text, variant 2 nothing, leaving only the ID the table assigns.
void AppendEveryType(TDataCursor& c, int variant) {
  std::vector<std::uint8_t> r(c.GetRecordBufferSize());
  c.InitRecord(r.data());
  if (variant == 2) {  // every field null
    c.AppendRecord(r.data(), {.Reposition = false});
    return;
  }
  const bool low = variant == 1;
  PutString(c, 2, r.data(), low ? std::string("O'Brien; a,b") : kGbkName);
  std::int32_t day = 0;
  // 2024-02-29 is a leap day the import must accept; variant 1 uses 0001-01-01.
  TryEncodeDate(low ? 1 : 2024, low ? 1 : 2, low ? 1 : 29, day);
  Put(c, 3, r.data(), day);
  PutMemo(c, 4, r.data(), low ? std::string("plain memo") : kGbkNote);
  // The explicit length keeps the bytes after the zero: 7 bytes in all, the zero and 0xFF
  // included.
  PutMemo(c, 5, r.data(), std::string("\x00\x01\xFF\x7F" "bin", 7));
  Put<std::uint16_t>(c, 6, r.data(), low ? 0 : 1);
  Put<std::int16_t>(c, 7, r.data(), low ? -32768 : 32767);
  Put<std::int32_t>(c, 8, r.data(), low ? std::numeric_limits<std::int32_t>::min() : 123456789);
  // 0.1 + 0.2 is exported as 0.30000000000000004, enough digits for the row to come back equal.
  Put<double>(c, 9, r.data(), low ? -1.0e-300 : 0.1 + 0.2);
  std::array<std::uint8_t, 34> bcd{};
  FixedToBcd(low ? -12345 : 98765432, 2, bcd.data());  // -1.2345 rounds to -1.23; 9876.5432 to 9876.54
  c.PutField(10, r.data(), bcd.data());
  const std::uint8_t by[4] = {0, 0xAB, 0x7C, 0xFF};
  c.PutField(11, r.data(), by);
  // 13 h 45 min 7.250 s is 46800000 + 2700000 + 7000 + 250 = 49507250 ms, which the export writes
  // as 13:45:07.250.
  Put<std::int32_t>(c, 12, r.data(), low ? 0 : 13 * 3600000 + 45 * 60000 + 7 * 1000 + 250);
  // The day's start in milliseconds plus 86399999, the last millisecond of that day
  // (23:59:59.999), or plus 1 in variant 1.
  Put<double>(c, 13, r.data(), static_cast<double>(day) * 86400000.0 + (low ? 1 : 86399999));
  Put<std::uint16_t>(c, 14, r.data(), 65535);
  Put<std::uint32_t>(c, 15, r.data(), low ? 0u : 4294967295u);
  long double e = low ? -LDBL_MIN : 1.0L / 3.0L;
  std::array<std::uint8_t, 10> ext{};
  std::memcpy(ext.data(), &e, 10);
  c.PutField(16, r.data(), ext.data());
  const std::uint8_t vb[6] = {1, 2, 3, 0, 0, 0};
  c.PutField(17, r.data(), vb);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so this value only returns if LI
  // never passes through a double.
  Put<std::int64_t>(c, 18, r.data(), low ? std::numeric_limits<std::int64_t>::min() : 9007199254740993LL);
  Put<double>(c, 19, r.data(), low ? 0.01 : 1234.5);
  c.AppendRecord(r.data(), {.Reposition = false});
}

class ImportExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateItems(*session_.session.directory, "every", EveryTypeArguments());
    auto cursor = session_.Cursor("every");
    // Three rows, with IDs 1 to 3 from the auto-increment field.
    for (int variant = 0; variant < 3; ++variant) AppendEveryType(*cursor, variant);
  }
  // An empty table of the same structure.
  void CreateEmpty(const std::string& name) { CreateItems(*session_.session.directory, name, EveryTypeArguments()); }
  std::string File(const std::string& name) const { return dir_.Path() + name; }

  TempDirectory dir_;
  // Declared after dir_, so the directory exists before the session opens and is removed only
  // after the session is destroyed.
  CursorSession session_{dir_.Path()};
};

TEST_F(ImportExportTest, EveryTypeMakesTheRoundTrip) {
  const TRows before = RowsOf(dir_.Path(), "every");
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(before.at(1).at("S"), kGbkName);
  TDataCursor::TDelimitedTextArguments args;
  args.FileName = File("every.csv");
  EXPECT_EQ(session_.Cursor("every")->ExportTable(args), 3);
  const std::string text = ReadFileBytes(args.FileName);
  // The defaults give a header of field names, a comma delimiter and CRLF line ends.
  EXPECT_TRUE(text.starts_with("ID,S,D,MEMO,BIN,B,SI,I,F,BCD,BY,T,TS,W,C,E,VB,LI,MONEY\r\n")) << text;
  // Strings are quoted and dates take the yyyy-mm-dd form by default.
  EXPECT_NE(text.find("1,\"" + kGbkName + "\",2024-02-29,"), std::string::npos) << text;
  EXPECT_NE(text.find(",13:45:07.250,2024-02-29 23:59:59.999,"), std::string::npos) << text;
  EXPECT_NE(text.find(",9876.54,00AB7CFF,"), std::string::npos) << text;
  EXPECT_NE(text.find(",0.30000000000000004,"), std::string::npos) << text;
  // The row of NULLs: its ID and nothing else.
  EXPECT_NE(text.find("\r\n3,,,,,,,,,,,,,,,,,,\r\n"), std::string::npos) << text;

  CreateEmpty("again");
  // Importing into an empty table gives the same rows, ID values included.
  EXPECT_EQ(session_.Cursor("again")->ImportTable(args), 3);
  EXPECT_EQ(RowsOf(dir_.Path(), "again"), before);
  // An empty Soundness result means no problem was found in the table.
  EXPECT_EQ(Soundness(dir_.Path(), "again"), "");
}

TEST_F(ImportExportTest, OtherDelimiterSeparatorAndFormats) {
  const TRows before = RowsOf(dir_.Path(), "every");
  TDataCursor::TDelimitedTextArguments args;
  args.FileName = File("every.txt");
  // Pipe delimiter, comma decimal separator, a day-first date and a time form with quoted literal
  // text, and no header line, so the file starts with data.
  args.Delimiter = '|';
  args.DecimalSeparator = ',';
  args.DateFormat = "dd.mm.yyyy";
  args.TimeFormat = "hh\"h\"nn'm'ss.zzz";
  args.WithFieldNames = false;
  EXPECT_EQ(session_.Cursor("every")->ExportTable(args), 3);
  const std::string text = ReadFileBytes(args.FileName);
  EXPECT_TRUE(text.starts_with("1|\"" + kGbkName + "\"|29.02.2024|")) << text;
  // A timestamp joins the date form and the time form with a space.
  EXPECT_NE(text.find("|13h45m07.250|29.02.2024 23h59m59.999|"), std::string::npos) << text;
  EXPECT_NE(text.find("|9876,54|"), std::string::npos) << text;
  CreateEmpty("again");
  EXPECT_EQ(session_.Cursor("again")->ImportTable(args), 3);
  EXPECT_EQ(RowsOf(dir_.Path(), "again"), before);
}

TEST_F(ImportExportTest, ChosenFieldsAndHeaderNames) {
  TDataCursor::TDelimitedTextArguments args;
  args.FileName = File("some.csv");
  // FieldNumbers picks the exported fields and their order: I, then S.
  args.FieldNumbers = {8, 2};
  auto every = session_.Cursor("every");
  EXPECT_EQ(every->ExportTable(args), 3);
  EXPECT_EQ(ReadFileBytes(args.FileName),
            "I,S\r\n123456789,\"" + kGbkName + "\"\r\n-2147483648,\"O'Brien; a,b\"\r\n,\r\n");
  // On import the header names choose the fields, in any letter case.
  WriteFileBytes(args.FileName, "s,i\n\"x\",5\ny,\n");
  CreateEmpty("named");
  TDataCursor::TDelimitedTextArguments in;
  in.FileName = args.FileName;
  EXPECT_EQ(session_.Cursor("named")->ImportTable(in), 2);
  const TRows rows = RowsOf(dir_.Path(), "named");
  EXPECT_EQ(rows.at(1), (TRow{{"ID", "1"}, {"S", "x"}, {"I", "5"}}));
  EXPECT_EQ(rows.at(2), (TRow{{"ID", "2"}, {"S", "y"}}));
  WriteFileBytes(args.FileName, "S,NOSUCH\n\"x\",5\n");
  // A header name that matches no field is refused with TARN_OUTOFRANGE.
  EXPECT_EQ(RaisedCode([&] { session_.Cursor("named")->ImportTable(in); }), TARN_OUTOFRANGE);
}

struct BadImport {
  const char* Name;
  std::string Text;
  std::string_view Message;
  std::string At;  // the rest of the error text
};

TEST_F(ImportExportTest, BadDataIsRefusedWithItsMessageAndChangesNothing) {
  // Each case is imported into the filled table and must fail with TARN_IMPORTERROR and its
  // message with line and field, changing no rows.
  const std::vector<BadImport> cases = {
      {"CarriageReturnAlone", "S,I\n\"a\",1\r\"b\",2\n", delimited::kMissingLineFeed, " at line 2"},
      {"CarriageReturnInQuotes", "S,I\n\"a\r\",1\n", delimited::kMissingLineFeed, " at line 2"},
      {"EmbeddedNull", std::string("S,I\n\"a\",1\n\"b\0\",2\n", 17), delimited::kEmbeddedNull, " at line 3"},
      {"TooFewFields", "S,I\n\"a\",1\n\"b\"\n", delimited::kInvalidFieldCount, " at line 3"},
      {"TooManyFields", "S,I\n\"a\",1,2\n", delimited::kInvalidFieldCount, " at line 2"},
      {"NotAnInteger", "S,I\n\"a\",1\n\"b\",12a\n", delimited::kInvalidDataValue, " at line 3, field I"},
      {"IntegerTooLarge", "S,I\n\"a\",2147483648\n", delimited::kInvalidDataValue, " at line 2, field I"},
      {"StringTooLong", "S,I\n\"" + std::string(21, 'x') + "\",1\n", delimited::kInvalidDataValue,
       " at line 2, field S"},
      {"NotADate", "S,D\n\"a\",2023-02-29\n", delimited::kInvalidDataValue, " at line 2, field D"},
      {"TextAfterQuote", "S,I\n\"a\"b,1\n", delimited::kInvalidDataValue, " at line 2"},
      {"UnendedQuote", "S,I\n\"a,1\n", delimited::kInvalidDataValue, " at line 2"},
  };
  const TRows before = RowsOf(dir_.Path(), "every");
  const auto files = Snapshot(dir_.Path());
  for (const BadImport& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(File("bad.csv"), c.Text);
    TDataCursor::TDelimitedTextArguments args;
    args.FileName = File("bad.csv");
    // A fresh cursor for each case; after the failure this same cursor must still see only the old
    // rows.
    auto cursor = session_.Cursor("every");
    try {
      cursor->ImportTable(args);
      ADD_FAILURE() << "imported";
    } catch (const ETarnEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), TARN_IMPORTERROR);
      EXPECT_EQ(e.ErrorText(), std::string(c.Message) + c.At);
      EXPECT_EQ(e.ErrorTableName(), "every");
    }
    EXPECT_EQ(ReadRows(*cursor), before) << "the cursor sees rows of a failed import";
  }
  // Read again from the files, which must also pass the soundness check.
  EXPECT_EQ(RowsOf(dir_.Path(), "every"), before);
  EXPECT_EQ(Soundness(dir_.Path(), "every"), "");
}

TEST_F(ImportExportTest, ProgressAndCounts) {
  session_.session.session.SetProgress(2);
  TDataCursor::TDelimitedTextArguments args;
  args.FileName = File("every.csv");
  args.ProgressWanted = true;
  auto cursor = session_.Cursor("every");
  std::vector<int> exported, imported;
  cursor->SetExportProgressCallback([&](int p) { exported.push_back(p); });
  cursor->ExportTable(args);
  // The 3 rows give 66, that is 2 × 100 / 3 cut to a whole number, then 100 at the end.
  EXPECT_EQ(exported, (std::vector<int>{66, 100}));
  CreateEmpty("again");
  auto again = session_.Cursor("again");
  again->SetImportProgressCallback([&](int p) { imported.push_back(p); });
  again->ImportTable(args);
  ASSERT_FALSE(imported.empty());
  EXPECT_EQ(imported.back(), 100);
  EXPECT_EQ(again->GetRecordCount(), 3);
}

TEST(DelimitedReader, GbkTrailBytesNeverEndAField) {
  // 0x81 0x7C is one character whose trail byte is '|'.
  const std::string text = "\x81\x7C|x\r\n\"q\"\"\"|\n\n";
  // The third argument reads the text as GBK, so lead and trail bytes stay together.
  delimited::TRecordReader reader(text, '|', true);
  std::vector<delimited::TCell> cells;
  ASSERT_TRUE(reader.Next(cells));
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].Text, "\x81\x7C");
  EXPECT_EQ(cells[1].Text, "x");
  ASSERT_TRUE(reader.Next(cells));
  ASSERT_EQ(cells.size(), 2u);
  // The doubled quote reads as one quote, and the cell is marked as quoted.
  EXPECT_EQ(cells[0].Text, "q\"");
  EXPECT_TRUE(cells[0].Quoted);
  EXPECT_EQ(cells[1].Text, "");
  // The empty last line yields no record.
  EXPECT_FALSE(reader.Next(cells));
  // Read as single bytes, the same line has three fields.
  delimited::TRecordReader bytes(text, '|', false);
  ASSERT_TRUE(bytes.Next(cells));
  EXPECT_EQ(cells.size(), 3u);
}

TEST(DelimitedForms, DatesAndTimesByFormat) {
  std::int32_t day = 0;
  ASSERT_TRUE(TryEncodeDate(1999, 12, 31, day));
  // An empty format gives yyyy-mm-dd.
  EXPECT_EQ(delimited::FormatDate(day, ""), "1999-12-31");
  EXPECT_EQ(delimited::FormatDate(day, "d/m/yy"), "31/12/99");
  std::int32_t back = 0;
  // The two-digit 99 parses back to 1999, the year that was formatted.
  EXPECT_TRUE(delimited::ParseDate("31/12/99", "d/m/yy", back));
  EXPECT_EQ(back, day);
  EXPECT_TRUE(delimited::ParseDate("1/2/49", "d/m/yy", back));
  // The separators must match the format.
  EXPECT_FALSE(delimited::ParseDate("31.12.1999", "d/m/yyyy", back));
  EXPECT_FALSE(delimited::ParseDate("1999-02-30", "", back));
  std::int32_t ms = 0;
  // Seconds may be left out and the hour written with one digit.
  EXPECT_TRUE(delimited::ParseTime("7:05", "", ms));
  EXPECT_EQ(ms, 7 * 3600000 + 5 * 60000);
  EXPECT_TRUE(delimited::ParseTime("07:05:09.5", "", ms));
  EXPECT_EQ(ms, 7 * 3600000 + 5 * 60000 + 9000 + 500);
  // A 12-hour time with PM is read by the default form: 01:45 PM is 13:45.
  EXPECT_TRUE(delimited::ParseTime("01:45 PM", "", ms));
  EXPECT_EQ(ms, 13 * 3600000 + 45 * 60000);
  EXPECT_FALSE(delimited::ParseTime("24:00", "", ms));
  EXPECT_EQ(delimited::FormatTime(ms, ""), "13:45:00");
  // Single letters print without padding: 0 seconds as 0 and 7 ms as 7.
  EXPECT_EQ(delimited::FormatTime(ms + 7, "h.n.s.z"), "13.45.0.7");
}

}  // namespace
}  // namespace tarn::cursor_testing

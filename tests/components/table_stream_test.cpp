// The two streams: a BLOB field of the active record read and written as a
// byte stream, and an in-memory table saved to and loaded from a stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/tarn_blob_stream.h"
#include "components/tarn_table_stream.h"
#include "table_fixture.h"

namespace tarn::component_testing {
namespace {

using Strings = std::vector<std::string>;

class TableStreamTest : public TableTest {
 protected:
  // Creates the notes table (integer primary key, memo body) and opens it exclusively; the tests
  // pass "Memory" as the database name when they need InMemory() to hold.
  TTarnTable& MakeNotes(const std::string& database = "DB") {
    TTarnTable& table = NewTable("notes");
    table.SetDatabaseName(database);
    table.AddFieldDef("ID", ftInteger, 0, true);
    table.AddFieldDef("BODY", ftMemo);
    table.IndexDefs().Add("", "ID", ixPrimary | ixUnique);
    table.CreateTable();
    table.SetExclusive(true);
    table.Open();
    return table;
  }
  // Reads from the current position until a Read returns 0, appending only the count each Read
  // returns, so a short read near the end adds just the bytes it got.
  static std::string ReadAll(TStream& stream, std::int64_t chunk) {
    std::string text;
    std::vector<char> buffer(static_cast<std::size_t>(chunk));
    for (;;) {
      const std::int64_t n = stream.Read(buffer.data(), chunk);
      if (n == 0) break;
      text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return text;
  }
};

TEST_F(TableStreamTest, ABlobStreamRoundTripsAndReadsPastItsEndWithoutError) {
  TTarnTable& table = MakeNotes();
  std::string body;
  // 3000 bytes of a repeating alphabet, so a chunk written or read at the wrong offset changes the
  // content, not only the length.
  for (int i = 0; i < 3000; ++i) body += static_cast<char>('a' + i % 26);
  table.Append();
  table.FieldByName("ID").SetAsInteger(1);
  {
    TTarnBlobStream stream(table.FieldByName("BODY"), bmWrite);
    // Two unequal writes show the stream appends at its position; the stream is destroyed at the
    // end of the block, before Post.
    EXPECT_EQ(stream.Write(body.data(), 1000), 1000);
    EXPECT_EQ(stream.Write(body.data() + 1000, 2000), 2000);
    EXPECT_EQ(stream.Size(), 3000);
  }
  // Writing through the stream marks the record as modified, just as setting the field would.
  EXPECT_TRUE(table.Modified());
  table.Post();
  table.First();
  {
    TTarnBlobStream stream(table.FieldByName("BODY"), bmRead);
    // 700 does not divide 3000, so after four full reads the fifth returns 200 bytes and the sixth
    // returns 0.
    EXPECT_EQ(ReadAll(stream, 700), body);
    // Past the end: the rest, then 0.
    stream.Seek(-10, soEnd);
    char tail[64];
    // Ten bytes remain after seeking 10 back from the end, so a 64-byte request returns 10 and the
    // next returns 0 rather than raising.
    EXPECT_EQ(stream.Read(tail, 64), 10);
    EXPECT_EQ(std::string(tail, 10), body.substr(2990));
    EXPECT_EQ(stream.Read(tail, 64), 0);
    // A position beyond the end is allowed; reading there returns 0.
    stream.Seek(5000, soBeginning);
    EXPECT_EQ(stream.Read(tail, 64), 0);
  }
  // Reading left the record as it was; a read-write stream truncates at its position.
  EXPECT_EQ(table.FieldByName("BODY").AsString(), body);
  table.Edit();
  {
    TTarnBlobStream stream(table.FieldByName("BODY"), bmReadWrite);
    // Truncating at position 5 keeps bytes 0 to 4; seeking to the new end then appends, giving the
    // first 5 bytes followed by XY.
    stream.Seek(5, soBeginning);
    stream.Truncate();
    stream.Seek(0, soEnd);
    EXPECT_EQ(stream.Write("XY", 2), 2);
  }
  table.Post();
  EXPECT_EQ(table.FieldByName("BODY").AsString(), body.substr(0, 5) + "XY");
}

TEST_F(TableStreamTest, WritingABlobStreamNeedsTheEditOrInsertState) {
  TTarnTable& table = MakeNotes();
  table.Append();
  table.FieldByName("ID").SetAsInteger(1);
  table.FieldByName("BODY").SetAsString("kept");
  table.Post();
  // After Post the table is no longer editing, so opening a write stream raises at construction.
  EXPECT_EQ(ErrorOf([&] { TTarnBlobStream stream(table.FieldByName("BODY"), bmWrite); }),
            "Table is not in edit or insert mode.");
  // Even in edit state a read-only field refuses a write stream; Cancel then leaves the posted
  // body unchanged.
  table.FieldByName("BODY").SetReadOnly(true);
  table.Edit();
  EXPECT_EQ(ErrorOf([&] { TTarnBlobStream stream(table.FieldByName("BODY"), bmWrite); }),
            "Field BODY cannot be modified.");
  table.Cancel();
  EXPECT_EQ(table.FieldByName("BODY").AsString(), "kept");
}

TEST_F(TableStreamTest, AnInMemoryTableRoundTripsThroughAStream) {
  TTarnTable& table = MakeNotes("Memory");
  ASSERT_TRUE(table.InMemory());
  // Bodies grow by 20 dots per record (20 to 800), so the image holds records of many sizes.
  for (int id = 1; id <= 40; ++id) {
    table.Append();
    table.FieldByName("ID").SetAsInteger(id);
    table.FieldByName("BODY").SetAsString("note " + std::to_string(id) + std::string(static_cast<std::size_t>(id * 20), '.'));
    table.Post();
  }
  const Strings before = Column(table, "BODY");
  TMemoryStream saved;
  table.SaveToStream(saved);
  ASSERT_GT(saved.Size(), 0);
  table.EmptyTable();
  ASSERT_EQ(table.RecordCount(), 0);
  // SaveToStream left the position at the end; without rewinding, the load would start past the
  // image.
  saved.Seek(0, soBeginning);
  table.LoadFromStream(saved);
  EXPECT_EQ(table.RecordCount(), 40);
  EXPECT_EQ(Column(table, "BODY"), before);
  EXPECT_TRUE(table.FindKey({std::int64_t{17}}));
  // Saving the loaded table gives the same image.
  TMemoryStream again;
  table.SaveToStream(again);
  // Saving the loaded table must give the same bytes as the first save.
  EXPECT_EQ(again.Bytes(), saved.Bytes());
  // A table on disk has no image to stream.
  table.Close();
  // MakePeople adds the on-disk people table to tables_, so tables_.back() is that table.
  MakePeople();
  EXPECT_EQ(ErrorOf([&] { tables_.back()->SaveToStream(again); }), "Table people is not an in-memory table.");
}

TEST_F(TableStreamTest, AnImageThatIsNotATableIsRefusedAndTheTableKept) {
  TTarnTable& table = MakeNotes("Memory");
  table.Append();
  table.FieldByName("ID").SetAsInteger(1);
  table.Post();
  TMemoryStream junk;
  const std::string bytes(100, '\x7f');
  junk.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  junk.Seek(0, soBeginning);
  // Only that some error is raised is checked; Refresh then shows the one record still there.
  EXPECT_NE(ErrorOf([&] { table.LoadFromStream(junk); }), "");
  table.Refresh();
  EXPECT_EQ(table.RecordCount(), 1);
}

}  // namespace
}  // namespace tarn::component_testing

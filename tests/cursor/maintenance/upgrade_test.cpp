// Upgrading tables: a version-4 table (plain and password-protected, whose
// index and BLOB headers are scrambled) becomes a version-5 table that opens
// and is sound, with every stage logged and the old files kept as backups; a
// table at the engine's version, at a newer one, or at a version the format
// does not describe is refused with its log line and left as it is.
#include <gtest/gtest.h>

#include "cursor/maintenance/maintenance_fixture.h"
#include "support/raised_code.h"

namespace tarn::cursor_testing {
namespace {

using tarn::test_support::RaisedCode;

// Byte offset of the version byte in the header of each of the table's three files, as written by
// SetVersion.
constexpr std::size_t kVersionAt = 8;
// The index and BLOB headers of a password-protected table are scrambled:
// the version byte is XORed with this.
constexpr std::uint8_t kScrambled = (0x5A + 8) ^ (0xC3 - 8);

class UpgradeTest : public ::testing::Test {
 protected:
  // Creates "items" with 40 rows. For the encrypted case it also gives the session the password,
  // so later reads through session_ can open the table. rows_ is captured here, while the table is
  // still at the engine's version. After SetVersion(4) the same read raises TARN_OLDVERSION.
  void Make(bool encrypted) {
    TCreateArguments args = ItemsArguments();
    if (encrypted) {
      args.Encrypted = true;
      args.Password = "secret";
      session_.session.session.AddPassword("secret");
    }
    CreateItems(*session_.session.directory, "items", args);
    FillItems(*session_.session.directory, "items", 40);
    rows_ = Rows();
  }
  // Through the test's session, which knows the password.
  TRows Rows() { return ReadRows(*session_.Cursor("items")); }
  // Joins the structure check's findings one per line, so an empty string means the check found
  // nothing.
  std::string Sound() {
    std::string text;
    for (const std::string& finding : CheckTableStructure(*session_.Cursor("items")->Table())) text += finding + "\n";
    return text;
  }
  // Rewrites the version byte in .DAT, .IDX and .BLB. For an encrypted table only the index and
  // BLOB headers are XORed with kScrambled; the data header gets the plain value. For example,
  // SetVersion(4, false) writes 4 at offset 8 of all three files.
  void SetVersion(std::uint8_t version, bool encrypted) {
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
      std::string bytes = ReadFileBytes(dir_.Path() + "items" + extension);
      const bool scrambled = encrypted && std::string(extension) != ".DAT";
      bytes[kVersionAt] = static_cast<char>(scrambled ? version ^ kScrambled : version);
      WriteFileBytes(dir_.Path() + "items" + extension, bytes);
    }
  }
  // Upgrades through a new, unopened, exclusive cursor, so the cursor from session_ is not the one
  // that does it. Each log line from the first callback is collected in order. An expected code of
  // 0 means UpgradeTable must not raise, and the lines are returned even when it does.
  std::vector<std::string> Upgrade(TarnErrorCode expected = 0) {
    std::vector<std::string> lines;
    TDataCursor cursor(*session_.session.directory);
    cursor.SetTableName("items");
    cursor.SetExclusive(true);
    cursor.SetUpgradeCallbacks([&](const std::string& line) { lines.push_back(line); }, {});
    EXPECT_EQ(RaisedCode([&] { cursor.UpgradeTable(false, true); }), expected);
    return lines;
  }

  TempDirectory dir_;
  // Declared after dir_ so that the directory exists when the session is built on its path.
  CursorSession session_{dir_.Path()};
  TRows rows_;
};

// The lines without the times of the first and last.
std::vector<std::string> WithoutTimes(std::vector<std::string> lines) {
  // Cuts a timed line just after " at". For example, "... started at 20…" becomes "... started
  // at".
  for (std::string& line : lines)
    if (const std::size_t at = line.find(" at 20"); at != std::string::npos) line.resize(at + 3);
  return lines;
}

TEST_F(UpgradeTest, VersionFourBecomesFive) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    if (encrypted) {
      // The encrypted pass starts from an empty directory, so CreateItems does not meet the files
      // of the plain pass.
      std::filesystem::remove_all(dir_.Path());
      std::filesystem::create_directory(dir_.Path());
    }
    Make(encrypted);
    SetVersion(4, encrypted);
    // Snapshot of the version-4 files, which the upgrade must keep as .DBK, .IBK and .BBK.
    const auto old = Snapshot(dir_.Path());
    EXPECT_EQ(RaisedCode([&] { Rows(); }), TARN_OLDVERSION);
    const std::vector<std::string> lines = Upgrade();
    EXPECT_EQ(WithoutTimes(lines), (std::vector<std::string>{
                                       "Upgrade of table items to version 5 started at",
                                       "Upgrading field definitions for items",
                                       "Field definitions of items upgraded to latest table version 5",
                                       "Upgrading records for items",
                                       "40 records of items upgraded to latest table version 5",
                                       "Upgrading index definitions for items",
                                       "Index definitions of items upgraded to latest table version 5",
                                       "Index header of items upgraded to latest table version 5",
                                       "BLOB header of items upgraded to latest table version 5",
                                       "Upgrading BLOB blocks for items",
                                       lines.size() > 10 ? lines[10] : "",
                                       "Upgrade of table items to version 5 completed at",
                                   }));
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_TRUE(lines[10].ends_with(" BLOB blocks of items upgraded to latest table version 5")) << lines[10];
    EXPECT_EQ(Rows(), rows_);
    EXPECT_EQ(Sound(), "");
    EXPECT_EQ(ReadFileBytes(dir_.Path() + "items.DBK"), old.at("items.DAT"));
    EXPECT_EQ(ReadFileBytes(dir_.Path() + "items.IBK"), old.at("items.IDX"));
    EXPECT_EQ(ReadFileBytes(dir_.Path() + "items.BBK"), old.at("items.BLB"));
  }
}

TEST_F(UpgradeTest, VersionsThatCannotBeUpgradedAreRefused) {
  Make(false);
  auto files = Snapshot(dir_.Path());
  // A table already at version 5 logs its line but raises nothing. The unchanged snapshot shows
  // that no backups were written.
  EXPECT_EQ(Upgrade(), (std::vector<std::string>{"items is already at the highest table version of 5, upgrade aborted"}));
  EXPECT_EQ(Snapshot(dir_.Path()), files);
  SetVersion(6, false);
  files = Snapshot(dir_.Path());
  EXPECT_EQ(Upgrade(TARN_OLDVERSION),
            (std::vector<std::string>{
                "items is already at a higher table version then the current engine version, upgrade aborted"}));
  EXPECT_EQ(Snapshot(dir_.Path()), files);
  // Version 3 is below 4 yet still refused, with its own line.
  SetVersion(3, false);
  files = Snapshot(dir_.Path());
  EXPECT_EQ(Upgrade(TARN_OLDVERSION),
            (std::vector<std::string>{
                "items is at table version 3, which the table format does not describe, upgrade aborted"}));
  EXPECT_EQ(Snapshot(dir_.Path()), files);
}

TEST_F(UpgradeTest, UpgradeNeedsAClosedExclusiveCursor) {
  Make(false);
  TDataCursor cursor(*session_.session.directory);
  cursor.SetTableName("items");
  // The cursor is neither open nor exclusive.
  EXPECT_EQ(RaisedCode([&] { cursor.UpgradeTable(false, false); }), TARN_NEEDEXCLACCESS);
}

}  // namespace
}  // namespace tarn::cursor_testing

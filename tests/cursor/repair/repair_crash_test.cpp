// A writer killed at a random file change while it appends, modifies and
// deletes records with journaling off (so a killed flush may leave the files
// torn), then verification and repair: the repaired table verifies clean and
// holds every change the writer had committed. The writer is a forked child
// that reports each change on a pipe before and after it makes it, so the
// test knows which changes were committed and which one was in flight.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <random>

#include "cursor/cursor_fixture.h"
#include "engine/data_session.h"
#include "expressions/text_word_search.h"
#include "support/faulty_file_system.h"

namespace tarn::cursor_testing {
namespace {

using tarn::testing::TFaultyFileSystem;

constexpr std::uint16_t kDocId = 1, kTitle = 2;

void CreateDocs(CursorSession& session) {
  using test_support::MakeField;
  TDataCursor::TCreateTableArguments arguments;
  arguments.Fields = {MakeField("ID", dtInteger), MakeField("TITLE", dtString, 40)};
  test_support::LayOut(arguments.Fields);
  arguments.Indexes.push_back(test_support::MakeIndex("", {kDocId}, arguments.Fields, true));
  arguments.Indexes.push_back(test_support::MakeIndex("ByTitle", {kTitle}, arguments.Fields, false));
  TIndexDefinition text = MakeEmptyIndexDefinition();
  text.Name.Assign("Sys Text");
  text.Compression = icFull;
  text.KeyFields[0] = kTitle;
  text.KeyFieldCount = 1;
  arguments.HasTextIndex = true;
  arguments.TextIndex = text;
  TDataCursor creator(*session.session.directory);
  creator.SetTableName("docs");
  creator.SetExclusive(true);
  creator.CreateTable(arguments);
}

// One change as the child reports it: kind ('A'ppend, 'M'odify, 'D'elete),
// the document and its new title number; phase 0 before, 1 after the change.
struct Report {
  char Kind = 0;
  char Phase = 0;
  std::int32_t Id = 0;
  std::int32_t Title = 0;
};

std::string TitleText(std::int32_t n) { return "title " + std::to_string(n) + " words"; }

std::vector<std::uint8_t> Record(TDataCursor& cursor, std::int32_t id, std::int32_t title) {
  std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
  cursor.InitRecord(buffer.data());
  std::uint8_t value[4];
  StoreInt32(value, id);
  cursor.PutField(kDocId, buffer.data(), value);
  std::string text = TitleText(title);
  text.resize(41, '\0');
  cursor.PutField(kTitle, buffer.data(), reinterpret_cast<const std::uint8_t*>(text.data()));
  return buffer;
}

bool FindDoc(TDataCursor& cursor, std::int32_t id, std::vector<std::uint8_t>& buffer) {
  cursor.SetIndexPos(0);
  buffer = Record(cursor, id, 0);
  std::vector<std::uint8_t> key(cursor.GetKeyEntrySize());
  cursor.GetKeyValues(buffer.data(), key.data());
  if (!cursor.FindIndexKey(key.data(), false, false)) return false;
  return cursor.GetCurrentRecord(buffer.data()) == 0;
}

// The child: a stream of changes, each reported before and after.
[[noreturn]] void Writer(const std::string& path, int fd, std::int64_t killAfter, unsigned seed) {
  TFaultyFileSystem dying;
  TScopedFileSystem installed(dying);
  try {
    CursorSession session(path);
    session.session.session.SetFlushJournaling(TFlushJournaling::fjOff);
    auto cursor = session.Cursor("docs");
    dying.KillAfterChanges(killAfter);
    std::mt19937 random(seed);
    std::vector<std::int32_t> live;
    std::int32_t nextId = 1, nextTitle = 1;
    for (int step = 0; step < 400; ++step) {
      Report report;
      const int op = static_cast<int>(random() % 10);
      if (op < 6 || live.size() < 3) {
        report = {'A', 0, nextId++, nextTitle++};
      } else {
        const std::size_t at = random() % live.size();
        report = {op < 8 ? 'M' : 'D', 0, live[at], nextTitle++};
      }
      if (write(fd, &report, sizeof report) != sizeof report) _exit(3);
      std::vector<std::uint8_t> buffer;
      if (report.Kind == 'A') {
        buffer = Record(*cursor, report.Id, report.Title);
        cursor->AppendRecord(buffer.data());
        live.push_back(report.Id);
      } else if (!FindDoc(*cursor, report.Id, buffer)) {
        _exit(4);
      } else if (report.Kind == 'M') {
        std::vector<std::uint8_t> changed = Record(*cursor, report.Id, report.Title);
        cursor->ModifyRecord(changed.data());
      } else {
        cursor->DeleteRecord(buffer.data());
        std::erase(live, report.Id);
      }
      report.Phase = 1;
      if (write(fd, &report, sizeof report) != sizeof report) _exit(3);
    }
  } catch (...) {
    _exit(2);
  }
  _exit(0);
}

TEST(RepairAfterCrash, RepairKeepsEveryCommittedChange) {
  int damaged = 0;  // runs whose verification found faults
  for (unsigned run = 0; run < 6; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    TempDirectory dir;
    {
      CursorSession session(dir.Path());
      CreateDocs(session);
    }
    std::mt19937 random(2026 + run);
    const std::int64_t killAfter = 20 + static_cast<std::int64_t>(random() % 1500);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      Writer(dir.Path(), pipeFds[1], killAfter, 77 + run);
    }
    close(pipeFds[1]);
    // The committed state, and the change in flight when the writer died.
    std::map<std::int32_t, std::int32_t> committed;
    std::int32_t inFlightId = -1;  // none
    Report report;
    while (read(pipeFds[0], &report, sizeof report) == sizeof report) {
      if (report.Phase == 0) {
        inFlightId = report.Id;
        continue;
      }
      inFlightId = -1;
      if (report.Kind == 'D') {
        committed.erase(report.Id);
      } else {
        committed[report.Id] = report.Title;
      }
    }
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

    CursorSession session(dir.Path());
    auto run1 = [&](bool verifyOnly) {
      TDataCursor cursor(*session.session.directory);
      cursor.SetTableName("docs");
      cursor.SetExclusive(true);
      return cursor.RepairTable(verifyOnly, false, false, false, false);
    };
    if (!run1(true)) ++damaged;
    (void)run1(false);
    EXPECT_TRUE(run1(true));

    auto cursor = session.Cursor("docs");
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
    std::map<std::int32_t, std::string> found;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0) {
      bool isNull = false;
      std::uint8_t id[4] = {};
      cursor->GetField(kDocId, buffer.data(), id, isNull);
      std::string title(41, '\0');
      cursor->GetField(kTitle, buffer.data(), reinterpret_cast<std::uint8_t*>(title.data()), isNull);
      found[LoadInt32(id)] = title.c_str();
    }
    // The document being written when the writer died: either state is right.
    for (const auto& [id, title] : committed) {
      if (id == inFlightId) continue;
      ASSERT_EQ(found.count(id), 1u) << "committed document " << id << " lost";
      EXPECT_EQ(found[id], TitleText(title)) << id;
    }
    // The text index answers as the records do.
    TAddFilterOptions filter;
    filter.Text = "TEXTSEARCH('words' IN TITLE)";
    cursor->ActivateFilter(cursor->AddFilter(std::move(filter)));
    std::size_t withWord = 0;
    for (const auto& [id, title] : found) withWord += TextSearch("words", title, TTextIndexParams::Defaults(), 0, 0);
    EXPECT_EQ(WalkIds(*cursor).size(), withWord);
  }
  // The kill points are fixed by the seeds; some of them leave damage.
  EXPECT_GT(damaged, 0) << "no run left anything for the repair to do";
}

}  // namespace
}  // namespace tarn::cursor_testing

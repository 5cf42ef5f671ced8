// Temporary disk files that stay in memory until they outgrow their bound: no
// file on disk before the bound, the same bytes after the spill, and a spill
// whose writes fail keeps every byte in memory and leaves no file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_test_support.h"
#include "storage/files/file_list.h"
#include "storage/files/spill_file.h"
#include "support/faulty_file_system.h"

namespace tarn::testing_support {
namespace {

using testing::TCallKind;
constexpr std::int64_t kBound = 10000;

// Bytes that differ at every position, so a misplaced block shows.
std::string Pattern(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
  return bytes;
}

class SpillFile : public ::testing::Test {
 protected:
  TFileHandler& Create() {
    handler_.SetFileName(dir_ / "ANSWER.DAT");
    handler_.SetTemporary(true);
    handler_.SetMemoryBound(kBound);
    handler_.CreateFile();
    return handler_;
  }
  bool OnDisk() const { return std::filesystem::exists(dir_ / "ANSWER.DAT"); }
  std::string Contents() {
    std::string bytes(static_cast<std::size_t>(handler_.GetSize()), '\0');
    handler_.Seek(0, 0);
    handler_.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return bytes;
  }

  TScratchDir dir_;
  TFileHandler handler_;
};

TEST_F(SpillFile, StaysInMemoryUpToItsBoundThenGoesToDiskWithEveryByte) {
  TFileHandler& file = Create();
  const std::string first = Pattern(6000, 1);
  file.Write(first.data(), static_cast<std::int64_t>(first.size()));
  // Overwriting inside the file and extending it up to the bound stays in memory.
  const std::string patch = Pattern(3000, 2);
  file.Seek(0, 5000);
  file.Write(patch.data(), static_cast<std::int64_t>(patch.size()));
  std::string expected = first.substr(0, 5000) + patch;
  EXPECT_FALSE(OnDisk());
  EXPECT_EQ(file.GetSize(), 8000);
  EXPECT_EQ(Contents(), expected);

  // The write past the bound spills: the file on disk holds everything.
  const std::string more = Pattern(4000, 3);
  file.Seek(0, 8000);
  file.Write(more.data(), static_cast<std::int64_t>(more.size()));
  expected += more;
  EXPECT_TRUE(OnDisk());
  EXPECT_EQ(Contents(), expected);
  file.CloseFile();
  EXPECT_EQ(ReadAll(dir_ / "ANSWER.DAT"), expected);
}

TEST_F(SpillFile, ATemporaryFileGoesAtItsLastCloseAfterBeingOpened) {
  TFileHandler& file = Create();
  const std::string bytes = Pattern(100, 4);
  file.Write(bytes.data(), 100);
  file.CloseFile();
  // Closed after its creation it is kept (in memory) for the opener to come.
  TFileHandler reader;
  reader.SetFileName(dir_ / "ANSWER.DAT");
  reader.SetTemporary(true);
  ASSERT_TRUE(TFileList::Instance().FileExists(dir_ / "ANSWER.DAT", false));
  reader.OpenFile();
  std::string read(100, '\0');
  reader.Read(read.data(), 100);
  EXPECT_EQ(read, bytes);
  reader.CloseFile();
  EXPECT_FALSE(TFileList::Instance().FileExists(dir_ / "ANSWER.DAT", false));
  EXPECT_FALSE(OnDisk());
}

TEST_F(SpillFile, ARenamedFileInMemoryIsWrittenToDiskUnderItsNewName) {
  TFileHandler& file = Create();
  const std::string bytes = Pattern(300, 5);
  file.Write(bytes.data(), 300);
  file.CloseFile();
  ASSERT_EQ(TFileList::Instance().RenameFile(dir_ / "ANSWER.DAT", false, dir_ / "KEPT.DAT"), 0);
  EXPECT_FALSE(OnDisk());
  EXPECT_EQ(ReadAll(dir_ / "KEPT.DAT"), bytes);
  // A name that exists already is refused and the file stays as it was.
  MakeFile(dir_ / "OTHER.DAT", "x");
  Create();
  handler_.Write(bytes.data(), 300);
  handler_.CloseFile();
  EXPECT_EQ(TFileList::Instance().RenameFile(dir_ / "ANSWER.DAT", false, dir_ / "OTHER.DAT"), -TARN_TABLEEXISTS);
  EXPECT_EQ(ReadAll(dir_ / "OTHER.DAT"), "x");
  EXPECT_TRUE(TFileList::Instance().FileExists(dir_ / "ANSWER.DAT", false));
  EXPECT_EQ(TFileList::Instance().DeleteFile(dir_ / "ANSWER.DAT", false), 0);
  EXPECT_FALSE(TFileList::Instance().FileExists(dir_ / "ANSWER.DAT", false));
}

// Every write and lock of a spill fails in turn: the write that needed the
// spill fails with the engine's error, every byte written before is still
// there, a spill that did not complete leaves no file on disk, and the next
// write succeeds.
TEST_F(SpillFile, EveryFailedStepOfASpillLosesNothing) {
  const std::string before = Pattern(9000, 6);
  const std::string after = Pattern(5000, 7);
  for (TCallKind kind : {TCallKind::ckWrite, TCallKind::ckLock}) {
    for (std::int64_t n = 1;; ++n) {
      SCOPED_TRACE("call " + std::to_string(n) + (kind == TCallKind::ckWrite ? " (write)" : " (lock)"));
      TFileHandler& file = Create();
      file.Write(before.data(), static_cast<std::int64_t>(before.size()));
      testing::TFaultyFileSystem faulty;
      faulty.FailNth(kind, n, kind == TCallKind::ckWrite ? testing::TFault::fkENOSPC : testing::TFault::fkRefuseLock);
      bool failed = false;
      {
        TScopedFileSystem scope(faulty);
        try {
          file.Write(after.data(), static_cast<std::int64_t>(after.size()));
        } catch (const ETarnEngineError&) {
          failed = true;
        }
      }
      const bool fired = faulty.Fired();
      if (failed) {
        // The first write and the first lock are the spill's own.
        if (n == 1) {
          EXPECT_FALSE(OnDisk());
        }
        EXPECT_EQ(Contents(), before);
        file.Seek(0, static_cast<std::int64_t>(before.size()));
        file.Write(after.data(), static_cast<std::int64_t>(after.size()));
      }
      EXPECT_TRUE(OnDisk());
      EXPECT_EQ(Contents(), before + after);
      file.CloseFile();
      TFileList::Instance().DeleteFile(dir_ / "ANSWER.DAT", false);
      EXPECT_EQ(failed, fired);
      if (!fired) break;
    }
  }
}

}  // namespace
}  // namespace tarn::testing_support

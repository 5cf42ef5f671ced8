// File handlers on disk and memory files: sharing through the file list,
// exclusive use, reads, writes, truncation, seeks, positions per handle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "file_test_support.h"
#include "platform/os_file.h"
#include "storage/files/file_errors.h"
#include "storage/files/file_list.h"
#include "storage/files/memory_file.h"
#include "storage/files/physical_file.h"

namespace tarn {
namespace {

using testing_support::MakeFile;
using testing_support::RaisedCode;
using testing_support::ReadAll;
using testing_support::TScratchDir;

class FileKinds : public ::testing::TestWithParam<bool> {
 protected:
  bool InMemory() const { return GetParam(); }
  // Memory names get the prefix "MEM/", so "share.DAT" becomes "MEM/share.DAT". Disk names are
  // joined to the scratch directory with the directory's operator/.
  std::string Name(const std::string& bare) const { return InMemory() ? "MEM/" + bare : dir_ / bare; }
  // Stops the test early when the scratch directory has no path, because every disk name is built
  // from it.
  void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }
  void TearDown() override {
    // Results are discarded because a test may already have deleted or renamed a name it recorded.
    // A failed delete must not fail the teardown.
    for (const auto& n : created_) (void)TFileList::Instance().DeleteFile(n, InMemory());
  }
  // Creates the file in this run's kind and records its name, so teardown removes it even when the
  // test stops early.
  std::string Made(const std::string& bare, const std::string& bytes) {
    const std::string name = Name(bare);
    MakeFile(name, bytes, InMemory());
    created_.push_back(name);
    return name;
  }
  // The name, kind and exclusive flag are all set before OpenFile, so the open uses them. Any
  // error raised by OpenFile passes to the caller.
  void Open(TFileHandler& h, const std::string& name, bool exclusive = false) {
    h.SetFileName(name);
    h.SetInMemory(InMemory());
    h.SetExclusive(exclusive);
    h.OpenFile();
  }

  TScratchDir dir_;
  // Names to delete in TearDown. Tests also add names here that they create indirectly, such as
  // rename targets and copy destinations.
  std::vector<std::string> created_;
};

// Runs each TEST_P of this fixture twice, with the suffix "Disk" for false and "Memory" for true.
INSTANTIATE_TEST_SUITE_P(DiskAndMemory, FileKinds, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

// Two opens of one name share one file object through the list, while each handler keeps its own
// handle. The object's OpenCount counts the open handlers.
TEST_P(FileKinds, TwoHandlersShareOneFileObject) {
  const std::string name = Made("share.DAT", "0123456789");
  TFileHandler a, b;
  Open(a, name);
  Open(b, name);
  ASSERT_NE(a.File(), nullptr);
  EXPECT_EQ(a.File(), b.File());
  EXPECT_NE(a.Handle(), b.Handle());
  EXPECT_EQ(a.File()->OpenCount(), 2);
  if (!InMemory()) {
    // The cast is valid only in the disk case, where the shared object is a TPhysicalFile owning
    // the OS descriptor.
    const int fd = static_cast<TPhysicalFile*>(a.File())->Descriptor();
    EXPECT_GE(fd, 0);
    a.CloseFile();
    // The OS file stays open for the second handler.
    EXPECT_EQ(static_cast<TPhysicalFile*>(b.File())->Descriptor(), fd);
  } else {
    a.CloseFile();
  }
  char buffer[4] = {};
  // Origin 0 counts from the start, so position 6 of "0123456789" reads "6789". This shows the
  // second handler still reads after the first one closed.
  b.Seek(0, 6);
  EXPECT_EQ(b.Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  // The pointer is kept after the last close only to compare it with what the list returns for a
  // memory file.
  TAbstractFile* object = b.File();
  b.CloseFile();
  // A disk object leaves the list with its last handle; a memory file stays.
  TFileList& list = TFileList::Instance();
  // Calls the list directly, inside LockFileList/UnlockFileList. OpenFile fills open, media and
  // the file object and returns a positive handle. CloseFile with that same object and handle
  // answers 0.
  list.LockFileList();
  bool open = false, media = false;
  TAbstractFile* again = nullptr;
  const auto handle = list.OpenFile(name, {.InMemory = InMemory()}, open, media, again);
  ASSERT_GT(handle, 0);
  if (InMemory()) {
    EXPECT_EQ(again, object);
  }
  EXPECT_EQ(list.CloseFile(again, InMemory(), handle), 0);
  list.UnlockFileList();
}

// A case row: whether each opener asks for exclusive use, and the code expected from the second
// open, where 0 means it succeeds.
struct TExclusiveCase {
  bool firstExclusive;
  bool secondExclusive;
  TarnErrorCode expected;
};

class ExclusiveUse : public FileKinds {};

// Only two shared opens coexist. Exclusive use on either side makes the second open raise
// TARN_OSEACCES.
TEST_P(ExclusiveUse, ExclusiveRequestsAreRefusedWhileTheNameIsInUse) {
  const TExclusiveCase cases[] = {
      {false, false, 0}, {true, false, TARN_OSEACCES}, {false, true, TARN_OSEACCES}, {true, true, TARN_OSEACCES}};
  const std::string name = Made("excl.DAT", "x");
  for (const auto& c : cases) {
    // The handlers are declared inside the loop, so each case starts from fresh ones. The next
    // case's exclusive first open only succeeds if the previous ones are no longer open.
    TFileHandler first, second;
    Open(first, name, c.firstExclusive);
    second.SetFileName(name);
    second.SetInMemory(InMemory());
    second.SetExclusive(c.secondExclusive);
    // RaisedCode answers the code raised by the lambda, and 0 when nothing is raised, as the first
    // case shows.
    const auto code = RaisedCode([&] { second.OpenFile(); });
    EXPECT_EQ(code, c.expected) << c.firstExclusive << c.secondExclusive;
    EXPECT_EQ(second.IsOpen(), c.expected == 0);
    // Creating, deleting or renaming a name in use is refused as well.
    EXPECT_EQ(TFileList::Instance().DeleteFile(name, InMemory()), -TARN_OSEACCES);
    EXPECT_EQ(TFileList::Instance().RenameFile(name, InMemory(), Name("other.DAT")), -TARN_OSEACCES);
    TAbstractFile* f = nullptr;
    EXPECT_EQ(TFileList::Instance().CreateFile(name, {.InMemory = InMemory()}, f), -TARN_OSEACCES);
  }
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, ExclusiveUse, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

// Ranges held in the process refuse every range overlapping one of them, at
// either end, inside or around it, and only those; a range given back is free
// again and one never held cannot be given back.
TEST_P(FileKinds, HeldRangesRefuseExactlyTheRangesOverlappingThem) {
  // The file has only 64 bytes, yet ranges far past its end are held and tested.
  const std::string name = Made("locks.bin", std::string(64, 'x'));
  TFileHandler holder;
  Open(holder, name);
  // Many held ranges [1000 + 10i, 1000 + 10i + 4], so a lookup among them matters.
  for (std::int64_t i = 0; i < 2000; ++i) ASSERT_EQ(holder.TryLockRegion(1000 + 10 * i, 5), TLockResult::lrLocked);
  TFileHandler other;
  Open(other, name);
  struct RangeCase {
    std::int64_t Offset;
    std::int64_t Length;
    bool Free;
  };
  // Ranges are inclusive from Offset to Offset + Length - 1. For example, {0, 1001} covers bytes 0
  // through 1000 and so touches the first range's byte 1000. {1005, 6} reaches 1010, the second
  // range's first byte.
  const RangeCase cases[] = {
      {0, 1000, true},      // ends just before the first held range
      {0, 1001, false},     // reaches its first byte
      {1004, 1, false},     // its last byte
      {1005, 5, true},      // the gap between two ranges, whole
      {1005, 6, false},     // the gap and the next range's first byte
      {1002, 2, false},     // inside a range
      {995, 30, false},     // around several ranges
      {20995, 100, true},   // after the last range
      {20994, 1, false},    // the last range's last byte
  };
  for (const RangeCase& c : cases) {
    const TLockResult result = other.TryLockRegion(c.Offset, c.Length);
    EXPECT_EQ(result, c.Free ? TLockResult::lrLocked : TLockResult::lrBusy) << c.Offset << "+" << c.Length;
    // A range that was granted is given back at once, so it cannot refuse later cases or the final
    // whole-span lock.
    if (result == TLockResult::lrLocked) {
      EXPECT_TRUE(other.LockRegion(false, c.Offset, c.Length));
    }
  }
  // LockRegion(false, ...) gives back only a range exactly as it was held. Offset 1000 with length
  // 4 is a part of [1000, 1004], so it is refused.
  EXPECT_FALSE(holder.LockRegion(false, 1000, 4));  // not a held range: a part of one
  EXPECT_TRUE(holder.LockRegion(false, 1010, 5));
  // With [1010, 1014] given back, bytes 1008 through 1017 lie wholly in the free span [1005,
  // 1019].
  EXPECT_EQ(other.TryLockRegion(1008, 10), TLockResult::lrLocked);
  EXPECT_TRUE(other.LockRegion(false, 1008, 10));
  for (std::int64_t i = 0; i < 2000; ++i) {
    if (i == 1) continue;  // given back above
    EXPECT_TRUE(holder.LockRegion(false, 1000 + 10 * i, 5));
  }
  // With every range given back, [0, 29999] covers all former ranges and is granted.
  EXPECT_EQ(other.TryLockRegion(0, 30000), TLockResult::lrLocked);
  EXPECT_TRUE(other.LockRegion(false, 0, 30000));
}

TEST_P(FileKinds, MissingFileRaisesOSENOENTWithTheFileName) {
  TFileHandler h;
  h.SetFileName(Name("missing.DAT"));
  h.SetInMemory(InMemory());
  try {
    h.OpenFile();
    FAIL();
  } catch (const ETarnEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), TARN_OSENOENT);
    // The error carries the file name exactly as it was given to the handler.
    EXPECT_EQ(e.ErrorTableName(), Name("missing.DAT"));
  }
  EXPECT_FALSE(h.IsOpen());
}

// A zero-byte Write sets the file's end at the current position. Eight bytes cut at position 3
// leave 3, and a later zero-byte write at position 6 pads the file with zeros.
TEST_P(FileKinds, ZeroByteWriteTruncatesAtThePosition) {
  const std::string name = Made("trunc.DAT", "abcdefgh");
  TFileHandler h;
  Open(h, name);
  h.Seek(0, 3);
  h.Write(nullptr, 0);
  EXPECT_EQ(h.GetSize(), 3);
  // Extending with a zero-byte write beyond the end gives zero bytes.
  h.Seek(0, 6);
  h.Write(nullptr, 0);
  h.Seek(0, 0);
  char buffer[6];
  ASSERT_EQ(h.Read(buffer, 6), 6);
  EXPECT_EQ(std::string(buffer, 6), std::string("abc\0\0\0", 6));
}

TEST_P(FileKinds, ReadsPastTheEndAreShort) {
  const std::string name = Made("short.DAT", "abc");
  TFileHandler h;
  Open(h, name);
  char buffer[8] = {};
  h.Seek(0, 1);
  // With the third argument true, a read past the end is short and answers its count. From
  // position 1 of "abc" it gets 2 bytes, then 0.
  EXPECT_EQ(h.Read(buffer, 8, true), 2);
  EXPECT_EQ(h.Read(buffer, 8, true), 0);
  h.Seek(0, 100);
  EXPECT_EQ(h.Read(buffer, 8, true), 0);
  // Without that argument, a read that cannot be filled raises TARN_READERR.
  EXPECT_EQ(RaisedCode([&] { h.Read(buffer, 1); }), TARN_READERR);
  // A negative position reads nothing.
  h.Seek(0, -5);
  EXPECT_EQ(h.Read(buffer, 1, true), 0);
}

TEST_P(FileKinds, WritesAtANegativePositionFailAndChangeNothing) {
  const std::string name = Made("neg.DAT", "abc");
  {
    TFileHandler h;
    Open(h, name);
    // Seek answers the new position and does not clamp it, so -1 comes back.
    EXPECT_EQ(h.Seek(0, -1), -1);
    // Plain writes, zero-byte truncations and negative counts all raise TARN_WRITEERR here,
    // leaving the file as "abc".
    EXPECT_EQ(RaisedCode([&] { h.Write("zz", 2); }), TARN_WRITEERR);
    EXPECT_EQ(RaisedCode([&] { h.Write(nullptr, 0); }), TARN_WRITEERR);
    EXPECT_EQ(RaisedCode([&] { h.Write("zz", -2); }), TARN_WRITEERR);
  }
  EXPECT_EQ(ReadAll(name, InMemory()), "abc");
}

// Origin 0 counts from the start, 1 from the current position and 2 from the end.
struct TSeekCase {
  int origin;
  std::int64_t offset;
  std::int64_t expected;
};

TEST_P(FileKinds, SeekOrigins) {
  const std::string name = Made("seek.DAT", std::string(100, 'q'));
  TFileHandler h;
  Open(h, name);
  // The cases trace 10, then 10+5=15, then 15-15=0, then the end at 100, then 100-20=80, then
  // 80+1=81, and finally back to 0.
  const TSeekCase cases[] = {{0, 10, 10}, {1, 5, 15}, {1, -15, 0}, {2, 0, 100}, {2, -20, 80}, {1, 1, 81}, {0, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(h.Seek(c.origin, c.offset), c.expected) << c.origin << " " << c.offset;
    EXPECT_EQ(h.GetPos(), c.expected);
  }
  EXPECT_EQ(RaisedCode([&] { h.Seek(3, 0); }), TARN_OSUNKNOWN);
  TFileHandler closed;
  // A handler that was never opened answers 0 from Seek instead of raising.
  EXPECT_EQ(closed.Seek(0, 10), 0);
}

// Both handlers share one file object, but each read starts at its own handle's position and
// advances only that handle, by 1.
TEST_P(FileKinds, PositionsArePerHandle) {
  const std::string name = Made("pos.DAT", "0123456789");
  TFileHandler a, b;
  Open(a, name);
  Open(b, name);
  a.Seek(0, 2);
  b.Seek(0, 7);
  char ca, cb;
  a.Read(&ca, 1);
  b.Read(&cb, 1);
  EXPECT_EQ(ca, '2');
  EXPECT_EQ(cb, '7');
  EXPECT_EQ(a.GetPos(), 3);
  EXPECT_EQ(b.GetPos(), 8);
}

// CreateFile on an existing name empties it and holds it exclusively, so even a shared open is
// refused.
TEST_P(FileKinds, CreateEmptiesAndHoldsExclusively) {
  const std::string name = Made("create.DAT", "old contents");
  TFileHandler h;
  h.SetFileName(name);
  h.SetInMemory(InMemory());
  h.CreateFile();
  EXPECT_EQ(h.GetSize(), 0);
  EXPECT_TRUE(h.File()->Exclusive());
  TFileHandler other;
  other.SetFileName(name);
  other.SetInMemory(InMemory());
  EXPECT_EQ(RaisedCode([&] { other.OpenFile(); }), TARN_OSEACCES);
}

// Rename and delete work by name on a handler that was never opened. Once the file is gone, both
// raise TARN_OSENOENT.
TEST_P(FileKinds, DeleteAndRename) {
  const std::string name = Made("del.DAT", "abc");
  const std::string other = Made("keep.DAT", "keep");
  TFileHandler h;
  h.SetFileName(name);
  h.SetInMemory(InMemory());
  // Renaming onto an existing name never replaces it.
  EXPECT_EQ(RaisedCode([&] { h.RenameFile(other); }), TARN_TABLEEXISTS);
  EXPECT_EQ(ReadAll(other, InMemory()), "keep");
  EXPECT_EQ(ReadAll(name, InMemory()), "abc");
  const std::string renamed = Name("renamed.DAT");
  // The target is recorded before the rename, so teardown removes it even if a later check stops
  // the test.
  created_.push_back(renamed);
  h.RenameFile(renamed);
  EXPECT_EQ(h.FileName(), renamed);
  EXPECT_FALSE(TFileList::Instance().FileExists(name, InMemory()));
  EXPECT_EQ(ReadAll(renamed, InMemory()), "abc");
  h.DeleteFile();
  EXPECT_FALSE(h.Exists());
  EXPECT_EQ(RaisedCode([&] { h.DeleteFile(); }), TARN_OSENOENT);
  EXPECT_EQ(RaisedCode([&] { h.RenameFile(Name("x.DAT")); }), TARN_OSENOENT);
}

TEST_P(FileKinds, CopyToAndFromFileWithProgress) {
  std::string bytes(200000, '\0');
  // Each byte depends on its position, so a copy with misplaced chunks would differ.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 300);
  const std::string name = Made("copy.DAT", bytes);
  const std::string backup = Name("copy.IBK");
  created_.push_back(backup);
  TFileHandler h;
  Open(h, name);
  std::vector<int> reports;
  h.CopyToFile(backup, InMemory(), 25, [&](int p) { reports.push_back(p); });
  EXPECT_EQ(ReadAll(backup, InMemory()), bytes);
  // 65536-byte chunks of 200000 bytes: 32%, 65%, 98%, 100%.
  EXPECT_EQ(reports, (std::vector<int>{32, 65, 98}));
  // Copying back replaces the contents and cuts the file to the copied length.
  h.Seek(0, 0);
  // Growing the file to 300000 bytes shows that CopyFromFile cuts it back to the 200000 bytes
  // copied.
  h.Write(std::string(300000, 'z').data(), 300000);
  reports.clear();
  h.CopyFromFile(backup, InMemory(), 1, [&](int p) { reports.push_back(p); });
  EXPECT_EQ(reports, (std::vector<int>{32, 65, 98, 100}));
  EXPECT_EQ(h.GetSize(), 200000);
  h.CloseFile();
  EXPECT_EQ(ReadAll(name, InMemory()), bytes);
  // CopyToFile on a closed handler raises TARN_OSEBADF.
  EXPECT_EQ(RaisedCode([&] { h.CopyToFile(backup, InMemory()); }), TARN_OSEBADF);
}

TEST(MemoryFiles, NonTemporaryKeepsItsContentsTemporaryDisappears) {
  MakeFile("MEM/keep.DAT", "kept", true);
  // Memory names match regardless of case, and a memory file made by MakeFile stays in the list
  // after MakeFile is done.
  EXPECT_TRUE(TFileList::Instance().FileExists("mem/KEEP.dat", true));
  EXPECT_EQ(ReadAll("MEM/keep.DAT", true), "kept");
  EXPECT_EQ(TFileList::Instance().DeleteFile("MEM/keep.DAT", true), 0);
  EXPECT_FALSE(TFileList::Instance().FileExists("MEM/keep.DAT", true));

  TFileHandler temp;
  temp.SetFileName("MEM/temp.DAT");
  temp.SetInMemory(true);
  temp.SetTemporary(true);
  temp.CreateFile();
  temp.Write("t", 1);
  EXPECT_TRUE(temp.Exists());
  temp.CloseFile();
  // A temporary memory file leaves the list at its close.
  EXPECT_FALSE(temp.Exists());
  // A memory name asked for as a disk file is not found.
  EXPECT_EQ(TFileList::Instance().FileExists("MEM/none.DAT", false), false);
}

// Capacity starts at 0 and grows in 4096-byte steps. Writing 1 byte gives 4096, and writing at
// position 4096 needs 4097 bytes, giving 8192.
TEST(MemoryFiles, BufferGrowsIn4096ByteSteps) {
  TFileHandler h;
  h.SetFileName("MEM/grow.DAT");
  h.SetInMemory(true);
  h.SetTemporary(true);
  h.CreateFile();
  auto* file = static_cast<TMemoryFile*>(h.File());
  EXPECT_EQ(file->Capacity(), 0);
  h.Write("a", 1);
  EXPECT_EQ(file->Capacity(), 4096);
  h.Seek(0, 4096);
  h.Write("b", 1);
  EXPECT_EQ(file->Capacity(), 8192);
  h.Seek(0, 1);
  // Cutting the size back to 1 leaves the capacity at 8192.
  h.Write(nullptr, 0);
  EXPECT_EQ(h.GetSize(), 1);
  EXPECT_EQ(file->Capacity(), 8192);
}

class DiskFiles : public ::testing::Test {
 protected:
  TScratchDir dir_;
};

// A file with mode 0444 opens read-only and reports read-only media. Reads work, writes raise, and
// Flush does not raise.
TEST_F(DiskFiles, ReadOnlyFileOpensReadOnly) {
  const std::string name = dir_ / "ro.DAT";
  MakeFile(name, "read me");
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  TFileHandler h;
  h.SetFileName(name);
  h.OpenFile();
  EXPECT_TRUE(h.OpenedReadOnly());
  EXPECT_TRUE(h.ReadOnlyMedia());
  char buffer[7];
  EXPECT_EQ(h.Read(buffer, 7), 7);
  EXPECT_EQ(std::string(buffer, 7), "read me");
  EXPECT_EQ(RaisedCode([&] { h.Write("x", 1); }), TARN_WRITEERR);
  EXPECT_NO_THROW(h.Flush());
  h.CloseFile();
  // A read-only file is not deleted.
  EXPECT_EQ(RaisedCode([&] { h.DeleteFile(); }), TARN_OSEACCES);
  EXPECT_TRUE(h.Exists());
}

TEST_F(DiskFiles, NamesResolveWithoutRegardToCase) {
  MakeFile(dir_ / "Customer.DAT", "cust");
  EXPECT_TRUE(TFileList::Instance().FileExists(dir_ / "CUSTOMER.dat", false));
  EXPECT_EQ(ReadAll(dir_ / "customer.Dat"), "cust");
  {
    TFileHandler a, b;
    a.SetFileName(dir_ / "customer.dat");
    b.SetFileName(dir_ / "CUSTOMER.DAT");
    a.OpenFile();
    b.OpenFile();
    // Names that differ only in case resolve to one shared file object.
    EXPECT_EQ(a.File(), b.File());
  }
  // Creating under another case reaches the existing file.
  MakeFile(dir_ / "CUSTOMER.DAT", "again");
  EXPECT_EQ(ReadAll(dir_ / "Customer.DAT"), "again");
  // Two files whose names differ only in case make other spellings ambiguous:
  // then only the exact names are found.
  for (const char* twin : {"twin.dat", "TWIN.DAT"}) {
    TUniqueFd fd;
    ASSERT_EQ(OSFileCreate(dir_ / twin, true, fd), 0);
    // The lowercase name gets "lower" and the uppercase one gets "upper", each 5 bytes written at
    // offset 0.
    const std::string bytes = twin[0] == 't' ? "lower" : "upper";
    ASSERT_EQ(OSFileWrite(fd.Get(), bytes.data(), 5, 0), 5);
  }
  EXPECT_EQ(ReadAll(dir_ / "twin.dat"), "lower");
  EXPECT_EQ(ReadAll(dir_ / "TWIN.DAT"), "upper");
  EXPECT_FALSE(TFileList::Instance().FileExists(dir_ / "Twin.Dat", false));
}

TEST_F(DiskFiles, BackslashesAndBlanksInNames) {
  MakeFile(dir_ / "slash.DAT", "s");
  // Every '/' of the full path becomes '\\', and blanks are added at both ends. The name still
  // resolves to the same file.
  std::string windowsName = "  " + dir_.Path() + "slash.DAT ";
  for (auto& c : windowsName)
    if (c == '/') c = '\\';
  EXPECT_EQ(ReadAll(windowsName), "s");
}

// A directory carrying a file-like name is reported as missing on open, and deleting it raises
// TARN_OSEACCES.
TEST_F(DiskFiles, DirectoriesAreNotFiles) {
  ASSERT_EQ(::mkdir((dir_ / "sub.DAT").c_str(), 0700), 0);
  EXPECT_FALSE(TFileList::Instance().FileExists(dir_ / "sub.DAT", false));
  TFileHandler h;
  h.SetFileName(dir_ / "sub.DAT");
  EXPECT_EQ(RaisedCode([&] { h.OpenFile(); }), TARN_OSENOENT);
  EXPECT_EQ(RaisedCode([&] { h.DeleteFile(); }), TARN_OSEACCES);
}

TEST_F(DiskFiles, GetFileNames) {
  MakeFile(dir_ / "alpha.DAT", "a");
  MakeFile(dir_ / "beta.dat", "b");
  MakeFile(dir_ / "gamma.IDX", "g");
  ASSERT_EQ(::mkdir((dir_ / "dir.DAT").c_str(), 0700), 0);
  std::vector<std::string> names;
  // Extension matching ignores case, so "beta.dat" matches "*.DAT", and the directory "dir.DAT" is
  // skipped. With the third argument true, names keep their extension.
  ASSERT_EQ(TFileList::Instance().GetFileNames(false, dir_ / "*.DAT", true, names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alpha.DAT", "beta.dat"}));
  // The list is refilled rather than extended, and with false the extension is dropped, leaving
  // "gamma".
  ASSERT_EQ(TFileList::Instance().GetFileNames(false, dir_ / "?amma.*", false, names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"gamma"}));

  MakeFile("LIST/one.DAT", "1", true);
  MakeFile("LIST/two.IDX", "2", true);
  MakeFile("OTHER/three.DAT", "3", true);
  // For memory files the pattern ignores case and '\\' acts as the separator. Only LIST's .DAT
  // file matches.
  ASSERT_EQ(TFileList::Instance().GetFileNames(true, "list\\*.dat", false, names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"one"}));
  for (const char* n : {"LIST/one.DAT", "LIST/two.IDX", "OTHER/three.DAT"})
    EXPECT_EQ(TFileList::Instance().DeleteFile(n, true), 0);
}

// Opening an existing disk file as temporary deletes it from disk at the last close.
TEST_F(DiskFiles, TemporaryOpenIsDeletedAtLastClose) {
  const std::string name = dir_ / "gone.DAT";
  MakeFile(name, "tmp");
  TFileHandler h;
  h.SetFileName(name);
  h.SetTemporary(true);
  h.OpenFile();
  EXPECT_TRUE(OSFileExists(name));
  h.CloseFile();
  EXPECT_FALSE(OSFileExists(name));
}

// Another process sees the share modes: an exclusive holder keeps everyone
// out, a shared holder keeps exclusive openers out and forbids shortening.
TEST_F(DiskFiles, ShareModesBetweenProcesses) {
  const std::string name = dir_ / "shared.DAT";
  MakeFile(name, "0123456789");
  // The child's exit code encodes the outcome: 0 means success, 1 TARN_OSEACCES, 2 TARN_WRITEERR
  // and 3 any other engine error. The parent reads 99 if the child did not exit normally.
  auto childOpen = [&](bool exclusive, bool truncate) -> int {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child starts without the parent's file objects (and descriptors).
      TFileList::Instance().Clear();
      int code = 0;
      try {
        TFileHandler h;
        h.SetFileName(name);
        h.SetExclusive(exclusive);
        h.OpenFile();
        if (truncate) {
          h.Seek(0, 2);
          h.Write(nullptr, 0);
        }
      } catch (const ETarnEngineError& e) {
        code = e.ErrorCode() == TARN_OSEACCES ? 1 : e.ErrorCode() == TARN_WRITEERR ? 2 : 3;
      }
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
  };
  {
    TFileHandler holder;
    holder.SetFileName(name);
    holder.OpenFile();
    EXPECT_EQ(childOpen(false, false), 0);
    EXPECT_EQ(childOpen(true, false), 1);
    // Cutting the size to 2 while the parent holds the file shared raises TARN_WRITEERR in the
    // child.
    EXPECT_EQ(childOpen(false, true), 2);  // shortening refused while shared
    // With no other process holding the file, this process may shorten it.
    holder.Seek(0, 8);
    holder.Write(nullptr, 0);
    EXPECT_EQ(holder.GetSize(), 8);
  }
  {
    TFileHandler holder;
    holder.SetFileName(name);
    holder.SetExclusive(true);
    holder.OpenFile();
    EXPECT_EQ(childOpen(false, false), 1);
    EXPECT_EQ(childOpen(true, false), 1);
  }
  // Once the parent's exclusive holder has closed, a child's exclusive open succeeds.
  EXPECT_EQ(childOpen(true, false), 0);
}

// Several OS errors share one engine code: ENOENT and ENOTDIR both map to TARN_OSENOENT. EIO and
// ENOSPC map to TARN_OSUNKNOWN, and 0 maps to 0.
TEST(OSErrorMapping, OneTable) {
  struct TCase {
    int osError;
    TarnErrorCode code;
  };
  const TCase cases[] = {{0, 0},
                         {ENOENT, TARN_OSENOENT},
                         {ENOTDIR, TARN_OSENOENT},
                         {EMFILE, TARN_OSEMFILE},
                         {ENFILE, TARN_OSEMFILE},
                         {EACCES, TARN_OSEACCES},
                         {EPERM, TARN_OSEACCES},
                         {EROFS, TARN_OSEACCES},
                         {EBADF, TARN_OSEBADF},
                         {ENOMEM, TARN_OSENOMEM},
                         {ENODEV, TARN_OSENODEV},
                         {EXDEV, TARN_OSENOTSAM},
                         {EEXIST, TARN_TABLEEXISTS},
                         {EIO, TARN_OSUNKNOWN},
                         {ENOSPC, TARN_OSUNKNOWN}};
  for (const auto& c : cases) EXPECT_EQ(OSLastNativeError(c.osError), c.code) << c.osError;
}

}  // namespace
}  // namespace tarn

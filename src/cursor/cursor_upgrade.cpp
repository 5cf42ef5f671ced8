// TDataCursor::UpgradeTable: bringing a table of an older version to the
// engine's (docs/file-format.md, "Older table versions"). The only older
// version the format describes is 4, whose files are laid out as version 5's;
// a table at the engine's version, at a newer one, or at one the format does
// not describe is refused with its log line. The upgrade works on copies of
// the files in the private directory, checks the result as every opener does,
// and moves it into place through the backup names, so a failure leaves the
// table as it was and a success keeps the old files as .DBK, .IBK and .BBK.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "cursor/data_cursor.h"
#include "cursor/maintenance_support.h"
#include "engine/data_session.h"
#include "platform/file_system.h"
#include "storage/files/file_errors.h"
#include "storage/formats/data_header.h"
#include "storage/formats/field_definition.h"
#include "storage/tables/data_table.h"
#include "storage/tables/structure_check.h"

namespace tarn {

namespace {

constexpr std::uint8_t kCurrentVersion = kTableVersion;
constexpr std::uint8_t kUpgradableVersion = 4;
// The version byte of every header, and where the data header keeps the
// encrypted flag.
constexpr std::int64_t kVersionOffset = 8;
constexpr std::int64_t kEncryptedOffset = 86;
// Index and BLOB headers are scrambled as one buffer with the record seeds
// (0x5A, 0xC3) when the table is encrypted: the byte at offset 8 is XORed
// with (0x5A + 8) ^ (0xC3 - 8).
constexpr std::uint8_t kScrambleAtVersion = static_cast<std::uint8_t>((0x5A + 8) ^ (0xC3 - 8));

struct TTableFile {
  const char* Extension;
  bool Scrambled;  // its header is scrambled in an encrypted table
};
constexpr TTableFile kFiles[] = {{".DAT", false}, {".IDX", true}, {".BLB", true}};

[[noreturn]] void RaiseOS(int e, const std::string& database, const std::string& table) {
  RaiseError(OSLastNativeError(e), {.Database = database, .Table = table});
}

// Reads count bytes at offset; false when the file is shorter.
bool ReadAt(const std::string& path, std::int64_t offset, void* buffer, std::int64_t count, int& error) {
  TFileSystem& fs = CurrentFileSystem();
  TUniqueFd fd;
  error = fs.Open(path, false, fd);
  if (error != 0) return false;
  const std::int64_t n = fs.PRead(fd.Get(), buffer, count, offset);
  fs.Close(fd);
  if (n < 0) error = static_cast<int>(-n);
  return n == count;
}

std::int64_t FileSize(const std::string& path) {
  TFileSystem& fs = CurrentFileSystem();
  TUniqueFd fd;
  if (fs.Open(path, false, fd) != 0) return 0;
  std::int64_t size = 0;
  (void)fs.Size(fd.Get(), size);
  fs.Close(fd);
  return size;
}

// Copies a whole file; the OS error, or 0.
int CopyFile(const std::string& from, const std::string& to) {
  TFileSystem& fs = CurrentFileSystem();
  TUniqueFd in, out;
  if (const int e = fs.Open(from, false, in); e != 0) return e;
  if (const int e = fs.Create(to, true, out); e != 0) {
    fs.Close(in);
    return e;
  }
  std::vector<std::uint8_t> buffer(1 << 16);
  std::int64_t at = 0;
  int error = 0;
  for (;;) {
    const std::int64_t n = fs.PRead(in.Get(), buffer.data(), static_cast<std::int64_t>(buffer.size()), at);
    if (n < 0) {
      error = static_cast<int>(-n);
      break;
    }
    if (n == 0) break;
    if (fs.PWrite(out.Get(), buffer.data(), n, at) != n) {
      error = EIO;
      break;
    }
    at += n;
  }
  if (error == 0 && fs.Sync(out.Get()) != 0) error = EIO;
  fs.Close(in);
  fs.Close(out);
  return error;
}

// Rewrites the version byte of a header (scrambled or not: the scramble is
// an XOR with a constant there, so the new byte is old ^ oldVersion ^ new).
int SetVersion(const std::string& path, std::uint8_t from, std::uint8_t to) {
  TFileSystem& fs = CurrentFileSystem();
  TUniqueFd fd;
  if (const int e = fs.Open(path, true, fd); e != 0) return e;
  std::uint8_t stored = 0;
  int error = 0;
  if (fs.PRead(fd.Get(), &stored, 1, kVersionOffset) != 1) error = EIO;
  if (error == 0) {
    stored = static_cast<std::uint8_t>(stored ^ from ^ to);
    if (fs.PWrite(fd.Get(), &stored, 1, kVersionOffset) != 1 || fs.Sync(fd.Get()) != 0) error = EIO;
  }
  fs.Close(fd);
  return error;
}

}  // namespace

void TDataCursor::UpgradeTable(bool progressWanted, bool logWanted) {
  CheckNotOpen();
  CheckExclusive();
  // No session of this process keeps the table open meanwhile.
  directory_.GiveUpKeptTable(tableName_);
  CheckNotReadOnly();
  const std::string name = tableName_;
  auto log = [&](const std::string& line) {
    if (logWanted && upgradeLog_) upgradeLog_(line);
  };
  int reported = -1;
  const int step = std::max(1, directory_.Session().GetProgressPercent());
  auto progress = [&](int percent, const std::string& text) {
    if (!progressWanted || !upgradeProgress_) return;
    if (percent != 0 && percent != 100 && percent - reported < step) return;
    reported = percent;
    upgradeProgress_(percent, text);
  };
  const std::string version = std::to_string(kCurrentVersion);
  const std::string latest = std::string(" upgraded to ") + "latest table version " + version;

  // In-memory tables are made by this engine only: they are always current.
  if (inMemory_) {
    log(name + " is already at the highest " + "table version of " + version + ", upgrade aborted");
    return;
  }

  // The version of each file, read as the bytes are (no header check).
  const std::string stem = directory_.Path() + name;
  TFileSystem& fs = CurrentFileSystem();
  std::uint8_t encrypted = 0;
  std::uint8_t versions[3] = {0, 0, 0};
  bool present[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    const std::string path = stem + kFiles[i].Extension;
    if (i > 0 && !fs.Exists(path)) continue;
    int error = 0;
    if (!ReadAt(path, kVersionOffset, &versions[i], 1, error) ||
        (i == 0 && !ReadAt(path, kEncryptedOffset, &encrypted, 1, error))) {
      if (error != 0) RaiseOS(error, directory_.Name(), name);
      Raise(TARN_HEADERCORRUPT);
    }
    if (kFiles[i].Scrambled && encrypted == 1) versions[i] ^= kScrambleAtVersion;
    present[i] = true;
  }
  std::uint8_t highest = 0, lowest = 255;
  for (int i = 0; i < 3; ++i) {
    if (!present[i]) continue;
    highest = std::max(highest, versions[i]);
    lowest = std::min(lowest, versions[i]);
  }
  if (highest > kCurrentVersion) {
    log(name + " is already at a higher " + "table version then the current engine version" + ", upgrade aborted");
    Raise(TARN_OLDVERSION);
  }
  if (lowest == kCurrentVersion) {
    log(name + " is already at the highest " + "table version of " + version + ", upgrade aborted");
    return;
  }
  if (lowest < kUpgradableVersion) {
    log(name + " is at table version " + std::to_string(lowest) +
        ", which the table format does not describe" + ", upgrade aborted");
    Raise(TARN_OLDVERSION);
  }

  log("Upgrade of table " + name + " to version " + version + " started at " + maintenance::LogTimeText());
  // The work copy in the private directory.
  TDataSession& session = directory_.Session();
  maintenance::TTemporaryDirectory temporary(session, false);
  std::string workName = temporary.Get().GetTempDataTableName(false);
  workName.resize(workName.size() - 4);
  const std::string workStem = temporary.Get().Path() + workName;
  struct TRemoveWork {
    std::string Stem;
    bool Keep = false;
    ~TRemoveWork() {
      if (Keep) return;
      for (const TTableFile& file : kFiles) (void)CurrentFileSystem().Delete(Stem + file.Extension);
    }
  } removeWork{workStem};
  for (int i = 0; i < 3; ++i) {
    if (!present[i]) continue;
    if (const int e = CopyFile(stem + kFiles[i].Extension, workStem + kFiles[i].Extension); e != 0)
      RaiseOS(e, directory_.Name(), name);
  }
  auto upgradeFile = [&](int i) {
    if (!present[i] || versions[i] == kCurrentVersion) return;
    if (const int e = SetVersion(workStem + kFiles[i].Extension, versions[i], kCurrentVersion); e != 0)
      RaiseOS(e, directory_.Name(), name);
  };

  // Field definitions and records: version 4 lays them out as version 5.
  const char* fieldsText = "Upgrading field definitions";
  progress(0, fieldsText);
  log("Upgrading field definitions for " + name);
  upgradeFile(0);
  log("Field definitions of " + name + latest);
  progress(100, fieldsText);
  const char* recordsText = "Upgrading records";
  progress(0, recordsText);
  log("Upgrading records for " + name);
  TDataHeader header{};
  {
    std::array<std::uint8_t, kDataHeaderSize> bytes{};
    int error = 0;
    if (!ReadAt(workStem + ".DAT", 0, bytes.data(), kDataHeaderSize, error)) Raise(TARN_HEADERCORRUPT);
    header = ReadDataHeader(bytes);
  }
  const std::int64_t records = std::max<std::int64_t>(0, header.NextRecordNumber - 1);
  log(std::to_string(records) + " records of " + name + latest);
  progress(100, recordsText);
  const char* indexText = "Upgrading index definitions";
  progress(0, indexText);
  log("Upgrading index definitions for " + name);
  log("Index definitions of " + name + latest);
  upgradeFile(1);
  log("Index header of " + name + latest);
  progress(100, indexText);
  if (present[2]) {
    upgradeFile(2);
    log("BLOB header of " + name + latest);
    const char* blocksText = "Upgrading BLOB blocks";
    progress(0, blocksText);
    log("Upgrading BLOB blocks for " + name);
    const std::int64_t blockSize = header.BlobBlockSize == 0 ? 512 : header.BlobBlockSize;
    const std::int64_t blocks = std::max<std::int64_t>(0, (FileSize(workStem + ".BLB") - 512) / blockSize);
    log(std::to_string(blocks) + " BLOB blocks of " + name + latest);
    progress(100, blocksText);
  }

  // The upgraded copy must open as any table does (every header checked, the
  // default and limit texts read by today's rules) and be sound.
  {
    TDataCursor check(temporary.Get());
    check.SetTableName(workName);
    check.SetExclusive(true);
    check.OpenCursor();
    const TFindings findings = CheckTableStructure(*check.Table());
    check.CloseCursor();
    if (!findings.empty()) Raise(TARN_HEADERCORRUPT);
  }
  maintenance::TTableFileSwap swap(false);
  swap.MoveOut(stem, /*toBackupNames=*/true);
  swap.MoveIn(workStem, stem);
  swap.Commit(stem);
  removeWork.Keep = true;
  log("Upgrade of table " + name + " to version " + version + " completed at " + maintenance::LogTimeText());
}

}  // namespace tarn

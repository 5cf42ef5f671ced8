// The pieces the table maintenance operations (optimise, copy, restructure,
// upgrade, import) share: progress at the session's step, the work table in
// the temporary directory that goes on every path, the exchange of a table's
// files for the work table's (through backup names, undone when it fails),
// and the transfer of one record's values into a record of another table
// with the conversions a restructure needs. Internal to the cursor layer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cursor/data_cursor.h"
#include "engine/data_directory.h"
#include "engine/data_session.h"

namespace tarn::maintenance {

// Reports percentages to a callback when they have grown by at least the
// step since the last report; 100 once at the end.
class TProgressReporter {
 public:
  TProgressReporter(const TDataCursor::TPercentCallback* callback, bool wanted, int step)
      : callback_(wanted && callback != nullptr && *callback ? callback : nullptr), step_(step < 1 ? 1 : step) {}
  void Report(std::int64_t done, std::int64_t total);
  void Finish();

 private:
  const TDataCursor::TPercentCallback* callback_;
  int step_;
  int reported_ = 0;
};

// The temporary directory of a session: its private directory, or for
// in-memory tables the in-memory directory named by the process-identifier
// hook (none is installed: the empty path). Closed again with the object.
class TTemporaryDirectory {
 public:
  TTemporaryDirectory(TDataSession& session, bool inMemory);
  ~TTemporaryDirectory();
  TTemporaryDirectory(const TTemporaryDirectory&) = delete;
  TTemporaryDirectory& operator=(const TTemporaryDirectory&) = delete;
  TDataDirectory& Get() const noexcept { return *directory_; }

 private:
  TDataSession& session_;
  TDataDirectory* directory_ = nullptr;
};

// The work table of one operation: a new table under a temporary name in the
// temporary directory with a cursor on it (exclusive, a work table: its
// changes stay in the caches until the close writes them, without a journal).
// Unless it was moved into place (Installed), its files go when the object
// goes, whatever happened.
class TWorkTable {
 public:
  TWorkTable(TDataSession& session, bool inMemory);
  ~TWorkTable();
  TWorkTable(const TWorkTable&) = delete;
  TWorkTable& operator=(const TWorkTable&) = delete;

  // Creates the table (Overwrite is set) and opens the cursor on it, appends
  // keeping the record IDs they are given.
  void Create(TDataCursor::TCreateTableArguments arguments);
  TDataCursor& Cursor() noexcept { return *cursor_; }
  // Writes everything and closes the cursor: the files are complete.
  void Close();
  // directory path + name, without extension.
  std::string FileStem() const;
  bool InMemory() const noexcept { return inMemory_; }
  // The files now live elsewhere: nothing to remove.
  void Installed() noexcept { installed_ = true; }

 private:
  void Remove() noexcept;

  TTemporaryDirectory directory_;
  bool inMemory_;
  std::string name_;
  std::unique_ptr<TDataCursor> cursor_;
  bool created_ = false;
  bool installed_ = false;
};

// Moves table files by name, all or nothing: unless committed, every move is
// undone in reverse order when the object goes. The files of a table are
// stem + ".DAT", ".IDX" and ".BLB" (the BLOB file only when present).
class TTableFileSwap {
 public:
  explicit TTableFileSwap(bool inMemory) : inMemory_(inMemory) {}
  ~TTableFileSwap();
  TTableFileSwap(const TTableFileSwap&) = delete;
  TTableFileSwap& operator=(const TTableFileSwap&) = delete;

  // Moves the table's files out of its names: to its backup names (.DBK,
  // .IBK, .BBK; older backups are moved aside first and deleted at Commit), or
  // aside to temporary names (deleted at Commit).
  void MoveOut(const std::string& stem, bool toBackupNames);
  // Moves the work table's files to the target's names.
  void MoveIn(const std::string& workStem, const std::string& targetStem);
  // Everything is in place: the files moved aside are deleted, and the
  // target's old rollback journal (inactive: the table was closed cleanly)
  // goes, so that it never meets the new table.
  void Commit(const std::string& targetStem);

 private:
  void Move(const std::string& from, const std::string& to);
  std::string MoveAside(const std::string& name);

  bool inMemory_;
  std::vector<std::pair<std::string, std::string>> done_;
  std::vector<std::string> deleteAtCommit_;
};

// Raises a negative engine result with the table's names.
void Check(std::int32_t result, const TDataDirectory& directory, const std::string& table);

// How one field of the target record gets its value: from the source field
// (0: none, the target's default stays).
struct TFieldTransfer {
  std::uint16_t Target = 0;
  std::uint16_t Source = 0;
  TFieldDefinition TargetDef{};
  TFieldDefinition SourceDef{};
};

// Told of a value that could not be kept whole (the field is null, or holds
// what fitted of a string or bytes).
using TLossHandler = std::function<void(const TFieldDefinition& targetField)>;

// Fills the target record (initialised by the caller) from the source
// record: the record ID, then every transferred field, converting values
// whose type or size changed (the value conversions of CAST; memos and strings
// into each other). BLOB contents go into new BLOB buffers on the target
// record, which its post consumes.
void TransferRecord(TDataCursor& source, std::uint8_t* from, TDataCursor& target, std::uint8_t* to,
                    std::span<const TFieldTransfer> fields, const TLossHandler& onLoss);

// The create arguments that give a new table the open cursor's parameters,
// fields (the logical ones, numbered by position) and, when wanted, its
// indexes, text index and text-index parameters (stored into params, which
// the arguments point to).
TDataCursor::TCreateTableArguments TableArguments(TDataCursor& cursor, bool withIndexes, TTextIndexParams& params);

// "YYYY-MM-DD HH:MM:SS" in local time, as the repair and upgrade logs give it.
std::string LogTimeText();

}  // namespace tarn::maintenance

// TTablePool: the shared tables one data session keeps open between their uses.
// When the last user of a shared disk table closes it, the table is parked (its
// locks released, its files' share modes given up, its caches kept) and kept
// here under its data file's path; the session's next open of that table takes
// it back, and change detection at its first lock brings it up to date, as
// after any lock. Sessions of one process share no table objects: each session
// has its own pool.
//
// A pooled table never stands in anyone's way. Holding no share mode, it lets
// other processes open the table exclusively, replace, rename or delete it (a
// replaced or deleted file is noticed when the table is taken back, and the
// table is then opened afresh). Within the process, every operation that needs
// a table to itself first has every session's pool give that table up
// (GiveUpEverywhere).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/tables/data_table.h"

namespace tarn {

class TTablePool {
 public:
  // Tables kept per session; the one parked longest ago goes first.
  static constexpr std::size_t Capacity = 64;

  TTablePool();
  ~TTablePool();
  TTablePool(const TTablePool&) = delete;
  TTablePool& operator=(const TTablePool&) = delete;

  // The key of a table: its data file's path, in upper case (names on disk
  // are found without regard to case).
  static std::string Key(const std::string& directoryPath, const std::string& tableName);

  // Keeps a parked table.
  void Put(const std::string& key, std::unique_ptr<TDataTable> table);
  // The parked table kept under key, taken out of the pool, or null.
  std::unique_ptr<TDataTable> Take(const std::string& key);
  // Closes the pooled table kept under key, if any.
  void GiveUp(const std::string& key);
  // Closes every pooled table.
  void Clear();
  std::size_t Size() const;

  // Every session's pool of the process gives up the table kept under key.
  static void GiveUpEverywhere(const std::string& key);

 private:
  struct TEntry {
    std::string key;
    std::unique_ptr<TDataTable> table;
  };
  mutable std::mutex lock_;
  std::vector<TEntry> entries_;  // oldest first
};

}  // namespace tarn

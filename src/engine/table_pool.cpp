// The per-session pool of parked shared tables and the process's list of pools.
#include "engine/table_pool.h"

#include <algorithm>

#include "platform/code_page.h"
#include "platform/file_names.h"
#include "platform/no_destructor.h"
#include "storage/formats/object_names.h"

namespace tarn {
namespace {

// Every pool of the process, so that an operation needing a table to itself
// can have them all give it up. Taken before any pool's own lock.
struct TPoolRegistry {
  std::mutex lock;
  std::vector<TTablePool*> pools;
};

TPoolRegistry& Registry() {
  // Never destroyed: sessions held by static objects go after it at exit.
  static TNoDestructor<TPoolRegistry> registry;
  return *registry;
}

}  // namespace

TTablePool::TTablePool() {
  TPoolRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  registry.pools.push_back(this);
}

TTablePool::~TTablePool() {
  {
    TPoolRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    std::erase(registry.pools, this);
  }
  Clear();
}

std::string TTablePool::Key(const std::string& directoryPath, const std::string& tableName) {
  std::string name(TrimName(tableName));
  if (name.size() >= 4 && AnsiSameText(std::string_view(name).substr(name.size() - 4), ".DAT"))
    name.resize(name.size() - 4);
  // A name with a path of its own is not in the directory.
  const bool hasPath = name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
  return AnsiUpperCase(NormalizeFileName((hasPath ? std::string() : directoryPath) + name + ".DAT"));
}

void TTablePool::Put(const std::string& key, std::unique_ptr<TDataTable> table) {
  std::vector<TEntry> leaving;
  {
    std::lock_guard guard(lock_);
    auto same = std::find_if(entries_.begin(), entries_.end(), [&](const TEntry& e) { return e.key == key; });
    if (same != entries_.end()) {
      leaving.push_back(std::move(*same));
      entries_.erase(same);
    }
    entries_.push_back({key, std::move(table)});
    while (entries_.size() > Capacity) {
      leaving.push_back(std::move(entries_.front()));
      entries_.erase(entries_.begin());
    }
  }
  // The tables that leave close their files outside the pool's lock.
}

std::unique_ptr<TDataTable> TTablePool::Take(const std::string& key) {
  std::lock_guard guard(lock_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const TEntry& e) { return e.key == key; });
  if (it == entries_.end()) return nullptr;
  std::unique_ptr<TDataTable> table = std::move(it->table);
  entries_.erase(it);
  return table;
}

void TTablePool::GiveUp(const std::string& key) {
  std::unique_ptr<TDataTable> leaving = Take(key);
}

void TTablePool::Clear() {
  std::vector<TEntry> leaving;
  std::lock_guard guard(lock_);
  leaving.swap(entries_);
}

std::size_t TTablePool::Size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

void TTablePool::GiveUpEverywhere(const std::string& key) {
  TPoolRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  for (TTablePool* pool : registry.pools) pool->GiveUp(key);
}

}  // namespace tarn

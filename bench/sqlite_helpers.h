// What the benchmarks beside SQLite share: a scratch directory, and SQLite
// statements run or prepared with any failure ending the program (a benchmark
// of a failing statement would measure nothing).
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench_support {

// A new directory under the system's temporary directory, with a trailing '/'.
inline std::string MakeTempDirectory(const char* stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    std::fprintf(stderr, "cannot make a temporary directory\n");
    std::abort();
  }
  return std::string(buffer.data()) + "/";
}

inline void SqliteExec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "SQLite: %s in %s\n", message != nullptr ? message : "?", sql.c_str());
    std::abort();
  }
}

inline sqlite3_stmt* SqlitePrepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "SQLite: %s in %s\n", sqlite3_errmsg(db), sql.c_str());
    std::abort();
  }
  return statement;
}

}  // namespace bench_support

// What the benchmarks beside SQLite share: a scratch directory, SQLite
// statements run or prepared with any failure ending the program (a benchmark
// of a failing statement would measure nothing), a prepared statement freed
// with its scope, and a statement stepped through every row it answers.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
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

// A prepared statement, finalized at the end of its scope.
struct TSqliteStatement {
  sqlite3_stmt* s;
  TSqliteStatement(sqlite3* db, const std::string& sql) : s(SqlitePrepare(db, sql)) {}
  ~TSqliteStatement() { sqlite3_finalize(s); }
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;
};

// Steps the statement through every row, reading each column as its type,
// then resets it; answers the rows and folds the values into sum so nothing
// is optimised away. A step that fails ends the program.
inline std::int64_t StepAll(sqlite3_stmt* statement, std::int64_t& sum) {
  const int columns = sqlite3_column_count(statement);
  std::int64_t rows = 0;
  int rc = 0;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < columns; ++c) {
      if (sqlite3_column_type(statement, c) == SQLITE_TEXT) {
        const unsigned char* text = sqlite3_column_text(statement, c);
        sum += text != nullptr ? text[0] : 0;
      } else {
        sum += sqlite3_column_int64(statement, c);
      }
    }
  }
  if (rc != SQLITE_DONE) {
    std::fprintf(stderr, "SQLite: %s\n", sqlite3_errmsg(sqlite3_db_handle(statement)));
    std::abort();
  }
  sqlite3_reset(statement);
  return rows;
}

}  // namespace bench_support

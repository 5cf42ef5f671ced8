// Whole SQL workloads beside SQLite, both as prepared statements in this one
// process, on the same rows: orders(ID integer primary key, GRP integer with
// an index, NAME string(20), AMOUNT float, DAY date) of 100,000 rows and
// groups2(GRP integer primary key, LABEL string(20)) of 1,000 rows. SQLite runs
// with journal_mode=PERSIST and synchronous=OFF: a kept rollback journal and
// no syncs, as Tarn's default flush keeps a journal without syncing. Each
// statement runs on its own (SQLite in autocommit), as a shell runs them.
// Workloads:
//  - insert: 100,000 single-row INSERT statements into an empty table;
//  - point: 1,000 SELECTs of one row by key;
//  - count: COUNT(*) with a condition on an unindexed column;
//  - group: GROUP BY into 1,000 groups with ORDER BY;
//  - join: the 1,000-row table joined to the big one through its GRP index,
//    50 groups (about 5,000 rows);
//  - order: ORDER BY an unindexed column, every row read;
//  - insert select: INSERT ... SELECT of the 100,000 rows into an empty table;
//  - update, delete: 10 % of the rows chosen through the GRP index (each
//    delete run takes the next tenth of a copy made again every five runs).
// Times are wall-clock times per workload (writers write whole files); after
// the runs the program prints each workload's time, the ratio ours / SQLite
// and the geometric mean of the ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sqlite_helpers.h"
#include "wall_times.h"
#include "cursor/data_cursor.h"
#include "engine/data_session.h"
#include "sql/query_statement.h"

namespace {

using bench_support::MakeTempDirectory;
using bench_support::Now;
using bench_support::Seconds;
using bench_support::SqliteExec;
using bench_support::StepAll;
using bench_support::TSqliteStatement;

using namespace tarn;

constexpr std::int32_t kRows = 100'000;
constexpr std::int32_t kGroups = 1'000;
constexpr std::int32_t kPointSelects = 1'000;
constexpr std::int32_t kFirstDay = 738'000;  // a day number in 2021

struct TRow {
  std::int32_t Id;
  std::int32_t Group;
  std::string Name;
  double Amount;
  std::int32_t Day;
};

std::vector<TRow> MakeRows() {
  std::mt19937 random(25);
  std::vector<TRow> rows;
  rows.reserve(kRows);
  for (std::int32_t id = 1; id <= kRows; ++id) {
    std::string name(1, static_cast<char>('A' + random() % 26));
    while (name.size() < 12) name.push_back(static_cast<char>('a' + random() % 26));
    rows.push_back({id, static_cast<std::int32_t>(random() % kGroups), std::move(name),
                    static_cast<double>(random() % 100'000) / 100.0, kFirstDay + static_cast<std::int32_t>(random() % 1000)});
  }
  return rows;
}

// Runs a prepared statement of ours and reads every field of every row of its
// answer; answers the rows (the rows affected for a statement without one).
std::int64_t RunOurs(TQueryStatement& statement, std::int64_t& sum) {
  TDataCursor* result = nullptr;
  statement.ExecuteStatement(result, false);
  if (result == nullptr) return statement.RowsAffected();
  std::vector<std::uint8_t> record(result->GetRecordBufferSize());
  std::uint8_t value[256];
  std::int64_t rows = 0;
  result->SetToBegin();
  while (result->GetNextRecord(record.data()) == 0) {
    ++rows;
    for (std::uint16_t f = 1; f <= result->GetFieldCount(); ++f) {
      bool isNull = false;
      result->GetField(f, record.data(), value, isNull);
      sum += isNull ? 0 : value[0];
    }
  }
  return rows;
}

const char* kOrdersColumns = "(ID INTEGER, GRP INTEGER, NAME CHAR(20), AMOUNT FLOAT, DAY DATE, PRIMARY KEY (ID))";
const char* kSqliteOrdersColumns = "(ID INTEGER PRIMARY KEY, GRP INTEGER, NAME TEXT, AMOUNT REAL, DAY INTEGER)";

struct TFixture {
  std::string path = MakeTempDirectory("bench-sql-workloads");
  std::string privatePath = MakeTempDirectory("bench-sql-workloads-private");
  TDataSession session;
  TDataDirectory* directory = nullptr;
  sqlite3* db = nullptr;
  std::vector<TRow> rows = MakeRows();
  int deleteRuns[2] = {0, 0};  // delete runs so far, per side

  TFixture() {
    session.SetPrivateDirectory(privatePath);
    directory = &session.OpenDataDirectory("", path);
    if (sqlite3_open((path + "bench.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
    SqliteExec(db, "PRAGMA journal_mode=PERSIST; PRAGMA synchronous=OFF;");
    Ours("CREATE TABLE orders " + std::string(kOrdersColumns));
    Ours("CREATE INDEX BYGRP ON orders (GRP)");
    Ours("CREATE TABLE groups2 (GRP INTEGER, LABEL CHAR(20), PRIMARY KEY (GRP))");
    SqliteExec(db, "CREATE TABLE orders " + std::string(kSqliteOrdersColumns) +
                       "; CREATE INDEX bygrp ON orders (GRP);"
                       "CREATE TABLE groups2 (GRP INTEGER PRIMARY KEY, LABEL TEXT)");
    directory->StartTransaction();
    SqliteExec(db, "BEGIN");
    Insert("orders", rows.size());
    {
      TQueryStatement ours(*directory);
      ours.PrepareStatement("INSERT INTO groups2 VALUES (?, ?)");
      TSqliteStatement theirs(db, "INSERT INTO groups2 VALUES (?, ?)");
      std::int64_t sum = 0;
      for (std::int32_t g = 0; g < kGroups; ++g) {
        const std::string label = "group " + std::to_string(g);
        const TQueryParameter values[] = {TQueryParameter::Integer(g), TQueryParameter::String(label)};
        ours.SetStatementParameters(values);
        RunOurs(ours, sum);
        sqlite3_bind_int(theirs.s, 1, g);
        sqlite3_bind_text(theirs.s, 2, label.c_str(), -1, SQLITE_TRANSIENT);
        StepAll(theirs.s, sum);
      }
    }
    directory->CommitTransaction({.EndTransaction = true});
    SqliteExec(db, "COMMIT");
  }
  ~TFixture() {
    sqlite3_close(db);
    for (const std::string& dir : {path, privatePath}) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }
  TFixture(const TFixture&) = delete;
  TFixture& operator=(const TFixture&) = delete;

  void Ours(const std::string& sql) {
    TQueryStatement statement(*directory);
    statement.PrepareStatement(sql);
    std::int64_t sum = 0;
    RunOurs(statement, sum);
  }
  // Inserts the first count rows into the table, each an INSERT statement of
  // its own on both sides.
  void Insert(const std::string& table, std::size_t count) {
    const std::string sql = "INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?)";
    TQueryStatement ours(*directory);
    ours.PrepareStatement(sql);
    TSqliteStatement theirs(db, sql);
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const TRow& row = rows[i];
      const TQueryParameter values[] = {TQueryParameter::Integer(row.Id), TQueryParameter::Integer(row.Group),
                                        TQueryParameter::String(row.Name), TQueryParameter::Float(row.Amount),
                                        TQueryParameter::Date(row.Day)};
      ours.SetStatementParameters(values);
      RunOurs(ours, sum);
      sqlite3_bind_int(theirs.s, 1, row.Id);
      sqlite3_bind_int(theirs.s, 2, row.Group);
      sqlite3_bind_text(theirs.s, 3, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
      sqlite3_bind_double(theirs.s, 4, row.Amount);
      sqlite3_bind_int(theirs.s, 5, row.Day);
      StepAll(theirs.s, sum);
    }
  }
  // An empty copy of orders under name (with the GRP index), on both sides.
  void EmptyCopy(const std::string& name) {
    if (directory->DataTableExists(name, false)) Ours("DROP TABLE " + name);
    Ours("CREATE TABLE " + name + " " + kOrdersColumns);
    Ours("CREATE INDEX BYGRP ON " + name + " (GRP)");
    SqliteExec(db, "DROP TABLE IF EXISTS " + name + "; CREATE TABLE " + name + " " + kSqliteOrdersColumns +
                       "; CREATE INDEX " + name + "_bygrp ON " + name + " (GRP)");
  }
};

std::unique_ptr<TFixture>& FixtureSlot() {
  static std::unique_ptr<TFixture> fixture;
  return fixture;
}

TFixture& Fixture() {
  if (!FixtureSlot()) FixtureSlot() = std::make_unique<TFixture>();
  return *FixtureSlot();
}

enum class TSide { Tarn, SQLite };

const char* SideName(TSide side) { return side == TSide::Tarn ? "Tarn" : "SQLite"; }

// A workload: what runs untimed before each run, and the timed run itself
// answering its rows.
struct TWorkload {
  const char* Name;
  std::function<void(TFixture&, TSide)> Setup;
  std::function<std::int64_t(TFixture&, TSide)> Run;
  std::int64_t ExpectedRows;  // -1: not checked
};

// One statement, prepared once, run once per run.
std::function<std::int64_t(TFixture&, TSide)> Statement(std::string sql) {
  return [sql](TFixture& f, TSide side) -> std::int64_t {
    std::int64_t sum = 0;
    if (side == TSide::Tarn) {
      TQueryStatement statement(*f.directory);
      statement.PrepareStatement(sql);
      return RunOurs(statement, sum);
    }
    TSqliteStatement statement(f.db, sql);
    const std::int64_t rows = StepAll(statement.s, sum);
    return rows > 0 ? rows : sqlite3_changes(f.db);
  };
}

void NoSetup(TFixture&, TSide) {}

std::int64_t PointSelects(TFixture& f, TSide side) {
  const std::string sql = "SELECT * FROM orders WHERE ID = ?";
  std::mt19937 random(7);
  std::int64_t rows = 0, sum = 0;
  if (side == TSide::Tarn) {
    TQueryStatement statement(*f.directory);
    statement.PrepareStatement(sql);
    for (std::int32_t i = 0; i < kPointSelects; ++i) {
      const TQueryParameter key[] = {TQueryParameter::Integer(1 + static_cast<std::int32_t>(random() % kRows))};
      statement.SetStatementParameters(key);
      rows += RunOurs(statement, sum);
    }
    return rows;
  }
  TSqliteStatement statement(f.db, sql);
  for (std::int32_t i = 0; i < kPointSelects; ++i) {
    sqlite3_bind_int(statement.s, 1, 1 + static_cast<std::int32_t>(random() % kRows));
    rows += StepAll(statement.s, sum);
  }
  return rows;
}

const std::vector<TWorkload>& Workloads() {
  static const std::vector<TWorkload> workloads = {
      {"insert", [](TFixture& f, TSide) { f.EmptyCopy("loaded"); },
       [](TFixture& f, TSide side) -> std::int64_t {
         // Only this side's statements: the other side's table stays empty.
         const std::string sql = "INSERT INTO loaded VALUES (?, ?, ?, ?, ?)";
         std::int64_t sum = 0;
         if (side == TSide::Tarn) {
           TQueryStatement ours(*f.directory);
           ours.PrepareStatement(sql);
           for (const TRow& row : f.rows) {
             const TQueryParameter values[] = {TQueryParameter::Integer(row.Id), TQueryParameter::Integer(row.Group),
                                               TQueryParameter::String(row.Name), TQueryParameter::Float(row.Amount),
                                               TQueryParameter::Date(row.Day)};
             ours.SetStatementParameters(values);
             RunOurs(ours, sum);
           }
         } else {
           TSqliteStatement theirs(f.db, sql);
           for (const TRow& row : f.rows) {
             sqlite3_bind_int(theirs.s, 1, row.Id);
             sqlite3_bind_int(theirs.s, 2, row.Group);
             sqlite3_bind_text(theirs.s, 3, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
             sqlite3_bind_double(theirs.s, 4, row.Amount);
             sqlite3_bind_int(theirs.s, 5, row.Day);
             StepAll(theirs.s, sum);
           }
         }
         return static_cast<std::int64_t>(f.rows.size());
       },
       kRows},
      {"point", NoSetup, PointSelects, kPointSelects},
      {"count", NoSetup, Statement("SELECT COUNT(*) FROM orders WHERE AMOUNT > 500"), 1},
      {"group", NoSetup, Statement("SELECT GRP, COUNT(*), SUM(AMOUNT) FROM orders GROUP BY GRP ORDER BY GRP"),
       kGroups},
      {"join", NoSetup,
       Statement("SELECT g.LABEL, o.ID, o.AMOUNT FROM groups2 g INNER JOIN orders o ON o.GRP = g.GRP "
                 "WHERE g.GRP >= 100 AND g.GRP < 150"),
       -1},
      {"order", NoSetup, Statement("SELECT ID, NAME FROM orders ORDER BY NAME"), kRows},
      {"insert select", [](TFixture& f, TSide) { f.EmptyCopy("copied"); },
       Statement("INSERT INTO copied SELECT * FROM orders"), kRows},
      {"update", NoSetup, Statement("UPDATE orders SET AMOUNT = AMOUNT + 1 WHERE GRP >= 200 AND GRP < 300"), -1},
      // Each run deletes the next tenth of the groups of a copy of orders,
      // made again once five runs have emptied half of it.
      {"delete",
       [](TFixture& f, TSide side) {
         int& runs = f.deleteRuns[static_cast<int>(side)];
         if (runs % 5 == 0) {
           f.EmptyCopy("trimmed");
           Statement("INSERT INTO trimmed SELECT * FROM orders")(f, side);
         }
       },
       [](TFixture& f, TSide side) {
         const int first = 100 * (f.deleteRuns[static_cast<int>(side)]++ % 5);
         return Statement("DELETE FROM trimmed WHERE GRP >= " + std::to_string(first) + " AND GRP < " +
                          std::to_string(first + 100))(f, side);
       },
       -1},
  };
  return workloads;
}

void RunWorkload(benchmark::State& state, const TWorkload& workload, TSide side) {
  TFixture& f = Fixture();
  double total = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    workload.Setup(f, side);
    state.ResumeTiming();
    const double start = Now();
    const std::int64_t rows = workload.Run(f, side);
    total += Now() - start;
    ++runs;
    if (workload.ExpectedRows >= 0 && rows != workload.ExpectedRows) {
      state.SkipWithError("unexpected row count");
      return;
    }
    state.counters["rows"] = static_cast<double>(rows);
  }
  Seconds()[std::string(workload.Name) + " " + SideName(side)] = total / static_cast<double>(runs);
}

void RegisterAll() {
  for (const TWorkload& workload : Workloads()) {
    for (const TSide side : {TSide::Tarn, TSide::SQLite}) {
      const std::string name = std::string("BM_") + workload.Name + "/" + SideName(side);
      // The insert workload is long: one run a side. WORKLOAD_RUNS sets the
      // runs of the others (more runs for a profile of one workload).
      const char* runs = std::getenv("WORKLOAD_RUNS");
      const int iterations = std::string(workload.Name) == "insert" ? 1 : runs != nullptr ? std::atoi(runs) : 3;
      benchmark::RegisterBenchmark(name.c_str(), [&workload, side](benchmark::State& state) {
        RunWorkload(state, workload, side);
      })->Unit(benchmark::kMillisecond)->Iterations(iterations)->UseRealTime();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::vector<std::string> names;
  for (const TWorkload& workload : Workloads()) names.emplace_back(workload.Name);
  bench_support::PrintRatios(names);
  FixtureSlot().reset();
  return 0;
}

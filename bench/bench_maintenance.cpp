// Table maintenance beside SQLite on 100,000 records: ID integer (primary
// index), NAME string(40) and CITY string(20) with secondary indexes, N
// integer, NOTE memo of about 200 bytes; every tenth record deleted. SQLite
// holds the same rows in a table with the same two secondary indexes and runs
// with its rollback journal and synchronous=OFF, as Tarn's default flushes
// keep a journal without syncing.
//  - OptimizeTable (no backup kept) beside VACUUM;
//  - ImportTable of the 100,000 rows of a CSV file into an empty table with
//    the same indexes beside SQLite inserting the same rows, already split,
//    in one transaction through a prepared statement;
//  - ALTER TABLE moving the N column first and changing its type (a rewrite
//    of every record and index) beside SQLite's way to such a change: a new
//    table filled by INSERT ... SELECT, the old one dropped, the new one
//    renamed and its indexes made, in one transaction.
// Times are wall-clock times (both write whole files); after the runs the
// program prints each workload's time and the ratio ours / SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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
#include "storage/formats/data_types.h"
#include "support/field_builders.h"

namespace {

using bench_support::MakeTempDirectory;
using bench_support::Now;
using bench_support::Seconds;
using bench_support::SqliteExec;

using namespace tarn;

// Both engines use this row count. ImportTable's result is checked against it, so a CSV file that
// is only partly read marks the import run as failed.
constexpr std::int32_t kRows = 100'000;

// One generated row, kept in memory so that Build, InsertSqlite and WriteCsv all write the same
// values to both engines and to the CSV file.
struct TRow {
  std::int32_t Id;
  std::string Name;
  std::int32_t N;
  std::string City;
  std::string Note;
};

// The fixed seed makes every run produce the same rows, with IDs 1..kRows in order. NAME is "user"
// plus a number below 1,000,000, so names can repeat and the ByName index is non-unique.
std::vector<TRow> MakeRows() {
  std::mt19937 random(58);
  static const char* const cities[] = {"Shanghai", "Beijing", "Chengdu", "Wuhan", "Xi'an", "Hangzhou", "Nanjing"};
  std::vector<TRow> rows;
  rows.reserve(kRows);
  for (std::int32_t id = 1; id <= kRows; ++id) {
    TRow row;
    row.Id = id;
    row.Name = "user" + std::to_string(random() % 1'000'000);
    row.N = static_cast<std::int32_t>(random() % 10'000);
    row.City = cities[random() % 7];
    // The note is the ID plus 190 to 209 copies of one letter. For example, id 27 gets "note 27 "
    // followed by copies of 'b' (27 % 26 = 1).
    row.Note = "note " + std::to_string(id) + " " + std::string(190 + random() % 20, static_cast<char>('a' + id % 26));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Key fields are 1-based positions in Fields: {1} is ID, {2} NAME and {4} CITY. The unnamed first
// index is the unique one. The sizes 40 and 20 match the 41- and 21-byte buffers that Build fills.
TDataCursor::TCreateTableArguments Arguments() {
  using test_support::MakeField;
  TDataCursor::TCreateTableArguments arguments;
  arguments.Fields = {MakeField("ID", dtInteger), MakeField("NAME", dtString, 40), MakeField("N", dtInteger),
                      MakeField("CITY", dtString, 20), MakeField("NOTE", dtBlob, 0, dstMemo)};
  test_support::LayOut(arguments.Fields);
  arguments.Indexes.push_back(test_support::MakeIndex("", {1}, arguments.Fields, true));
  arguments.Indexes.push_back(test_support::MakeIndex("ByName", {2}, arguments.Fields, false));
  arguments.Indexes.push_back(test_support::MakeIndex("ByCity", {4}, arguments.Fields, false));
  return arguments;
}

// The same two secondary indexes as ByName and ByCity, with id as INTEGER PRIMARY KEY in place of
// the primary index.
const char* kSqliteSchema =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER, city TEXT, note TEXT);"
    "CREATE INDEX by_name ON t(name); CREATE INDEX by_city ON t(city);";

// Built lazily by Fixture and shared by every benchmark. Construction builds both tables and the
// CSV file; the destructor closes SQLite and removes both scratch directories.
struct TFixture {
  std::string path = MakeTempDirectory("bench-maint");
  std::string privatePath = MakeTempDirectory("bench-maint-private");
  TDataSession session;
  TDataDirectory* directory = nullptr;
  sqlite3* db = nullptr;
  std::vector<TRow> rows = MakeRows();
  // Members are initialised in declaration order, so csv must stay declared after path, from which
  // it is built.
  std::string csv = path + "rows.csv";

  TFixture() {
    session.SetPrivateDirectory(privatePath);
    directory = &session.OpenDataDirectory("", path);
    // If the SQLite file cannot be opened, the program aborts, since no SQLite benchmark could run
    // without it.
    if (sqlite3_open((path + "bench.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
    SqliteExec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF;");
    Build();
    WriteCsv();
  }
  ~TFixture() {
    sqlite3_close(db);
    for (const std::string& dir : {path, privatePath}) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }
  // Overwrite lets BM_ImportTarn call this on "imported" in every iteration, replacing the
  // previous run's table with an empty one.
  void CreateTarn(const std::string& name) {
    TDataCursor creator(*directory);
    creator.SetTableName(name);
    creator.SetExclusive(true);
    TDataCursor::TCreateTableArguments arguments = Arguments();
    arguments.Overwrite = true;
    creator.CreateTable(arguments);
  }
  // SQLITE_STATIC holds because the bound strings belong to rows, which outlives each step. A
  // single BEGIN/COMMIT wraps all rows rather than committing each insert.
  void InsertSqlite(const char* table) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + table + " VALUES (?, ?, ?, ?, ?)").c_str(), -1, &insert,
                       nullptr);
    SqliteExec(db, "BEGIN");
    for (const TRow& row : rows) {
      sqlite3_bind_int(insert, 1, row.Id);
      sqlite3_bind_text(insert, 2, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
      sqlite3_bind_int(insert, 3, row.N);
      sqlite3_bind_text(insert, 4, row.City.c_str(), static_cast<int>(row.City.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 5, row.Note.c_str(), static_cast<int>(row.Note.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    SqliteExec(db, "COMMIT");
    sqlite3_finalize(insert);
  }
  void Build() {
    CreateTarn("items");
    {
      TDataCursor cursor(*directory);
      cursor.SetTableName("items");
      cursor.SetExclusive(true);
      cursor.OpenCursor();
      std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
      for (const TRow& row : rows) {
        cursor.InitRecord(record.data());
        // Zeroed once per row; integer fields use only its first four bytes.
        std::uint8_t value[64] = {};
        StoreInt32(value, row.Id);
        cursor.PutField(1, record.data(), value);
        std::string text = row.Name;
        // Strings are NUL-padded to the field size plus one, so PutField reads a full terminated
        // buffer even for short names.
        text.resize(41, '\0');
        cursor.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>(text.data()));
        StoreInt32(value, row.N);
        cursor.PutField(3, record.data(), value);
        text = row.City;
        text.resize(21, '\0');
        cursor.PutField(4, record.data(), reinterpret_cast<const std::uint8_t*>(text.data()));
        // The memo is attached to the record buffer through OpenBlob and PutBlob before
        // AppendRecord stores the record.
        cursor.OpenBlob(5, record.data(), 0, false, false);
        cursor.PutBlob(5, record.data(), false, static_cast<std::int32_t>(row.Note.size()),
                       reinterpret_cast<const std::uint8_t*>(row.Note.data()), 0);
        cursor.AppendRecord(record.data(), {.Reposition = false});
      }
      // Every tenth record goes again, in both.
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record.data()) == 0)
        if (LoadInt32(record.data() + 10) % 10 == 0) cursor.DeleteRecord(record.data(), {.Reposition = true});
      cursor.CloseCursor();
    }
    SqliteExec(db, kSqliteSchema);
    InsertSqlite("t");
    // This removes ids 10, 20, and so on, leaving 90,000 rows in t, matching items.
    SqliteExec(db, "DELETE FROM t WHERE id % 10 = 0");
  }
  // All 100,000 rows are written, including those deleted from items, with a header and CRLF line
  // ends. None of the generated strings holds a double quote, so quoting needs no escaping.
  void WriteCsv() {
    std::ofstream out(csv, std::ios::binary);
    out << "ID,NAME,N,CITY,NOTE\r\n";
    for (const TRow& row : rows)
      out << row.Id << ",\"" << row.Name << "\"," << row.N << ",\"" << row.City << "\",\"" << row.Note << "\"\r\n";
  }
};

// Kept apart from Fixture so that main can destroy the fixture before static destruction.
std::unique_ptr<TFixture>& FixtureSlot() {
  static std::unique_ptr<TFixture> fixture;
  return fixture;
}

// The first benchmark to call this pays for the whole build, outside its timed loop.
TFixture& Fixture() {
  if (!FixtureSlot()) FixtureSlot() = std::make_unique<TFixture>();
  return *FixtureSlot();
}

// All three iterations optimise the same table, so every run after the first starts from an
// already optimised file, as with VACUUM. Cursor construction falls inside the timed span.
void BM_OptimizeTarn(benchmark::State& state) {
  TFixture& f = Fixture();
  double total = 0;
  std::int64_t operations = 0;
  for (auto _ : state) {
    const double start = Now();
    TDataCursor cursor(*f.directory);
    cursor.SetTableName("items");
    cursor.SetExclusive(true);
    cursor.OptimizeTable("", true, false);
    total += Now() - start;
    ++operations;
  }
  // The average per operation; for example, a total of 0.9 s over 3 operations stores 0.3 s. The
  // key's first word matches a prefix that main passes to PrintRatios.
  Seconds()["optimise Tarn"] = total / static_cast<double>(operations);
}

void BM_VacuumSqlite(benchmark::State& state) {
  TFixture& f = Fixture();
  double total = 0;
  std::int64_t operations = 0;
  for (auto _ : state) {
    const double start = Now();
    SqliteExec(f.db, "VACUUM");
    total += Now() - start;
    ++operations;
  }
  Seconds()["optimise SQLite"] = total / static_cast<double>(operations);
}

// Creating the table and opening the cursor run while timing is paused, so Now brackets only
// ImportTable and closing the cursor.
void BM_ImportTarn(benchmark::State& state) {
  TFixture& f = Fixture();
  double total = 0;
  std::int64_t operations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.CreateTarn("imported");
    TDataCursor cursor(*f.directory);
    cursor.SetTableName("imported");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    TDataCursor::TDelimitedTextArguments args;
    args.FileName = f.csv;
    state.ResumeTiming();
    const double start = Now();
    // The count must equal kRows: every CSV line except the header, including rows that were
    // deleted from items.
    if (cursor.ImportTable(args) != kRows) state.SkipWithError("rows missing");
    cursor.CloseCursor();
    total += Now() - start;
    ++operations;
  }
  Seconds()["import Tarn"] = total / static_cast<double>(operations);
}

// Dropping and recreating the indexed table while paused mirrors the engine's import into an empty
// indexed table.
void BM_InsertSqlite(benchmark::State& state) {
  TFixture& f = Fixture();
  double total = 0;
  std::int64_t operations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SqliteExec(f.db,
               "DROP TABLE IF EXISTS imported;"
               "CREATE TABLE imported (id INTEGER PRIMARY KEY, name TEXT, n INTEGER, city TEXT, note TEXT);"
               "CREATE INDEX imported_name ON imported(name); CREATE INDEX imported_city ON imported(city);");
    state.ResumeTiming();
    const double start = Now();
    f.InsertSqlite("imported");
    total += Now() - start;
    ++operations;
  }
  Seconds()["import SQLite"] = total / static_cast<double>(operations);
}

// Each run moves N to the other end and to the other integer type.
void BM_AlterTarn(benchmark::State& state) {
  TFixture& f = Fixture();
  double total = 0;
  std::int64_t operations = 0;
  // wide starts false and flips first, so the 1st and 3rd runs move N to position 1 as LARGEINT,
  // and the 2nd and 4th put it back as INTEGER at position 3.
  bool wide = false;
  for (auto _ : state) {
    wide = !wide;
    const std::string sql = wide ? "ALTER TABLE items REDEFINE N LARGEINT AT 1 NOBACKUP"
                                 : "ALTER TABLE items REDEFINE N INTEGER AT 3 NOBACKUP";
    const double start = Now();
    // A new statement is prepared on every run, and the preparation is timed with the execution.
    TQueryStatement statement(*f.directory);
    statement.PrepareStatement(sql);
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result);
    total += Now() - start;
    ++operations;
  }
  Seconds()["alter Tarn"] = total / static_cast<double>(operations);
}

// After DROP TABLE t, the names by_name and by_city are free again, so every run can recreate the
// indexes under the same names.
void BM_AlterSqlite(benchmark::State& state) {
  TFixture& f = Fixture();
  double total = 0;
  std::int64_t operations = 0;
  bool wide = false;
  for (auto _ : state) {
    wide = !wide;
    const std::string sql =
        wide ? "BEGIN; CREATE TABLE t2 (n BIGINT, id INTEGER PRIMARY KEY, name TEXT, city TEXT, note TEXT);"
               "INSERT INTO t2 SELECT n, id, name, city, note FROM t;"
             : "BEGIN; CREATE TABLE t2 (id INTEGER PRIMARY KEY, name TEXT, n INTEGER, city TEXT, note TEXT);"
               "INSERT INTO t2 SELECT id, name, n, city, note FROM t;";
    const double start = Now();
    // One transaction spans from the BEGIN inside sql to the COMMIT at the end of this script.
    SqliteExec(f.db, sql +
                         "DROP TABLE t; ALTER TABLE t2 RENAME TO t;"
                         "CREATE INDEX by_name ON t(name); CREATE INDEX by_city ON t(city); COMMIT;");
    total += Now() - start;
    ++operations;
  }
  Seconds()["alter SQLite"] = total / static_cast<double>(operations);
}

// The iteration counts are fixed because each run rewrites whole files. The alter benchmarks use
// an even count (4), so N ends where it began.
BENCHMARK(BM_OptimizeTarn)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VacuumSqlite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportTarn)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_InsertSqlite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AlterTarn)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_AlterSqlite)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace

// PrintRatios runs only after all benchmarks have filled in their times. Resetting the fixture
// last closes SQLite and removes both scratch directories.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench_support::PrintRatios({"optimise", "import", "alter"});
  FixtureSlot().reset();
  return 0;
}

// The table component's cost over the cursor it drives, and beside SQLite, on
// 100,000 records (ID integer primary key, NAME string(20), AMOUNT integer
// with the secondary index ByAmount taking 1,000 values, about 100 records
// each). Two workloads, each run three ways over the same rows:
//  - a point lookup by primary key: TTarnTable::FindKey, then ID and NAME read
//    through the field objects; the cursor's Find on a key built from a record
//    buffer, then GetField of both; SQLite's prepared
//    "SELECT ID, NAME FROM t WHERE ID = ?";
//  - a range walk over five AMOUNT values (about 500 records): SetRange, then
//    First/Next to Eof reading ID and NAME; the cursor's SetRange, then
//    GetNextRecord and GetField; SQLite's prepared
//    "SELECT ID, NAME FROM t WHERE AMOUNT BETWEEN ? AND ? ORDER BY AMOUNT".
// The table is made through the component and filled through a cursor in
// transactions of 2,000 records; the component opens it through the default
// session with the directory as its database name, the cursor through a data
// session of its own. Both engines read warm files in one scratch directory;
// SQLite runs with synchronous=OFF and its default page cache. After the
// benchmarks the program prints the CPU time per operation and the ratios
// component / cursor (the component's overhead) and component / SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "components/tarn_session.h"
#include "components/tarn_session_list.h"
#include "components/tarn_table.h"
#include "cursor/data_cursor.h"
#include "engine/data_directory.h"
#include "engine/data_session.h"
#include "sqlite_helpers.h"

namespace {

using namespace tarn;
using bench_support::MakeTempDirectory;
using bench_support::SqliteExec;
using bench_support::SqlitePrepare;

constexpr std::int32_t kRecords = 100'000;
constexpr std::int32_t kAmountValues = 1'000;
constexpr std::int32_t kRangeWidth = 5;  // AMOUNT values a range walk covers
constexpr std::int32_t kTransactionSize = 2'000;
constexpr std::uint16_t kIdField = 1, kNameField = 2, kAmountField = 3;
constexpr std::uint8_t kPrimary = 0, kByAmount = 1;

// Thread CPU time (user and system): the machine's cores are shared, and the
// ratios should not depend on what else runs beside the benchmark.
struct Clock {
  using time_point = double;
  static double now() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
};

// Seconds per operation by "<workload> <way>".
std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

void Record(const std::string& key, Clock::time_point start, std::int64_t operations) {
  Seconds()[key] = operations > 0 ? (Clock::now() - start) / static_cast<double>(operations) : 0.0;
}

struct Row {
  std::int32_t Id;
  std::string Name;
  std::int32_t Amount;
};

std::vector<Row> MakeRows() {
  std::vector<Row> rows;
  rows.reserve(kRecords);
  std::mt19937 random(20261213);
  for (std::int32_t id = 1; id <= kRecords; ++id) {
    std::string name(1, static_cast<char>('A' + random() % 26));
    while (name.size() < static_cast<std::size_t>(6 + id % 9)) name.push_back(static_cast<char>('a' + random() % 26));
    rows.push_back({id, std::move(name), static_cast<std::int32_t>(random() % kAmountValues)});
  }
  return rows;
}

// Operands drawn once, the same for every way.
const std::vector<std::int32_t>& LookupIds() {
  static const std::vector<std::int32_t> ids = [] {
    std::vector<std::int32_t> v(20'000);
    std::mt19937 random(99);
    for (auto& n : v) n = static_cast<std::int32_t>(1 + random() % kRecords);
    return v;
  }();
  return ids;
}
const std::vector<std::int32_t>& RangeStarts() {
  static const std::vector<std::int32_t> starts = [] {
    std::vector<std::int32_t> v(2'000);
    std::mt19937 random(7);
    for (auto& n : v) n = static_cast<std::int32_t>(random() % (kAmountValues - kRangeWidth));
    return v;
  }();
  return starts;
}

// --- the shared fixture ----------------------------------------------------

struct TFixture {
  std::string dir = MakeTempDirectory("bench-table-component");
  TDataSession session{false};
  TDataDirectory* directory = nullptr;
  sqlite3* db = nullptr;

  TFixture() {
    const std::vector<Row> rows = MakeRows();
    {
      TTarnTable table(nullptr);
      table.SetDatabaseName(dir);
      table.SetTableName("people");
      table.AddFieldDef("ID", ftInteger, 0, true);
      table.AddFieldDef("NAME", ftString, 20);
      table.AddFieldDef("AMOUNT", ftInteger);
      table.IndexDefs().Add("", "ID", ixPrimary | ixUnique);
      table.IndexDefs().Add("ByAmount", "AMOUNT", 0);
      table.CreateTable();
    }
    directory = &session.OpenDataDirectory("", dir);
    {
      TDataCursor cursor(*directory);
      cursor.SetTableName("people");
      cursor.SetExclusive(true);
      cursor.OpenCursor();
      std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
      char name[21];
      for (std::size_t i = 0; i < rows.size(); i += kTransactionSize) {
        directory->StartTransaction();
        for (std::size_t j = i; j < std::min(rows.size(), i + kTransactionSize); ++j) {
          cursor.InitRecord(record.data());
          cursor.PutField(kIdField, record.data(), reinterpret_cast<const std::uint8_t*>(&rows[j].Id));
          std::snprintf(name, sizeof name, "%s", rows[j].Name.c_str());
          cursor.PutField(kNameField, record.data(), reinterpret_cast<const std::uint8_t*>(name));
          cursor.PutField(kAmountField, record.data(), reinterpret_cast<const std::uint8_t*>(&rows[j].Amount));
          cursor.AppendRecord(record.data(), {.Reposition = false});
        }
        directory->CommitTransaction({.EndTransaction = true});
      }
    }
    if (sqlite3_open((dir + "people.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
    SqliteExec(db, "PRAGMA synchronous=OFF");
    SqliteExec(db, "CREATE TABLE t(ID INTEGER PRIMARY KEY, NAME TEXT, AMOUNT INTEGER); BEGIN");
    sqlite3_stmt* insert = SqlitePrepare(db, "INSERT INTO t VALUES (?, ?, ?)");
    for (const Row& row : rows) {
      sqlite3_bind_int(insert, 1, row.Id);
      sqlite3_bind_text(insert, 2, row.Name.data(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
      sqlite3_bind_int(insert, 3, row.Amount);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    SqliteExec(db, "COMMIT; CREATE INDEX t_amount ON t(AMOUNT); ANALYZE");
  }
  ~TFixture() {
    sqlite3_close(db);
    session.CloseDataDirectory(*directory);
  }
  TFixture(const TFixture&) = delete;
  TFixture& operator=(const TFixture&) = delete;

  // The component on the table with the given index ("" the primary).
  std::unique_ptr<TTarnTable> Table(const std::string& index, bool exclusive) {
    auto table = std::make_unique<TTarnTable>(nullptr);
    table->SetDatabaseName(dir);
    table->SetTableName("people");
    table->SetExclusive(exclusive);
    table->SetIndexName(index);
    table->Open();
    return table;
  }
  std::unique_ptr<TDataCursor> Cursor(std::uint8_t index, bool exclusive) {
    auto cursor = std::make_unique<TDataCursor>(*directory);
    cursor->SetTableName("people");
    cursor->SetExclusive(exclusive);
    cursor->OpenCursor();
    cursor->SetIndexPos(index);
    return cursor;
  }
};

std::unique_ptr<TFixture>& FixtureSlot() {
  static std::unique_ptr<TFixture> fixture;
  return fixture;
}

TFixture& Fixture() {
  auto& fixture = FixtureSlot();
  if (!fixture) fixture = std::make_unique<TFixture>();
  return *fixture;
}

// The key of the given index for a record whose one key field holds value.
std::vector<std::uint8_t> KeyFor(TDataCursor& cursor, std::uint16_t field, std::int32_t value) {
  std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
  std::vector<std::uint8_t> key(std::max<std::size_t>(cursor.GetKeyEntrySize(), kMaxKeySize), 0);
  cursor.InitRecord(record.data());
  cursor.PutField(field, record.data(), reinterpret_cast<const std::uint8_t*>(&value));
  cursor.GetKeyValues(record.data(), key.data());
  return key;
}

// The workload's name with the table's share mode ("shared" or "exclusive").
std::string Mode(const benchmark::State& state, const char* workload) {
  return std::string(workload) + (state.range(0) != 0 ? " exclusive" : " shared");
}

// --- point lookups ---------------------------------------------------------

void BM_FindKey_Component(benchmark::State& state) {
  auto table = Fixture().Table("", state.range(0) != 0);
  TField& id = table->FieldByName("ID");
  TField& name = table->FieldByName("NAME");
  const auto& ids = LookupIds();
  std::size_t i = 0;
  std::int64_t sum = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    const std::int32_t wanted = ids[i++ % ids.size()];
    if (!table->FindKey({std::int64_t{wanted}})) state.SkipWithError("key not found");
    sum += id.AsInteger() + static_cast<std::int64_t>(name.AsString().size());
  }
  Record(Mode(state, "point lookup") + " component", start, state.iterations());
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_FindKey_Cursor(benchmark::State& state) {
  auto cursor = Fixture().Cursor(kPrimary, state.range(0) != 0);
  std::vector<std::uint8_t> record(cursor->GetRecordBufferSize());
  std::vector<std::uint8_t> key(std::max<std::size_t>(cursor->GetKeyEntrySize(), kMaxKeySize), 0);
  const auto& ids = LookupIds();
  std::size_t i = 0;
  std::int64_t sum = 0;
  std::int32_t id = 0;
  char name[21];
  bool isNull = false;
  TFindOptions options;
  options.IsKey = true;
  options.FieldCount = 1;
  const auto start = Clock::now();
  for (auto _ : state) {
    const std::int32_t wanted = ids[i++ % ids.size()];
    cursor->InitRecord(record.data());
    cursor->PutField(kIdField, record.data(), reinterpret_cast<const std::uint8_t*>(&wanted));
    cursor->GetKeyValues(record.data(), key.data());
    if (!cursor->Find(key.data(), options, record.data())) state.SkipWithError("key not found");
    cursor->GetField(kIdField, record.data(), reinterpret_cast<std::uint8_t*>(&id), isNull);
    cursor->GetField(kNameField, record.data(), reinterpret_cast<std::uint8_t*>(name), isNull);
    sum += id + static_cast<std::int64_t>(std::string(name).size());
  }
  Record(Mode(state, "point lookup") + " cursor", start, state.iterations());
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_FindKey_SQLite(benchmark::State& state) {
  sqlite3_stmt* select = SqlitePrepare(Fixture().db, "SELECT ID, NAME FROM t WHERE ID = ?");
  const auto& ids = LookupIds();
  std::size_t i = 0;
  std::int64_t sum = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    sqlite3_bind_int(select, 1, ids[i++ % ids.size()]);
    if (sqlite3_step(select) != SQLITE_ROW) state.SkipWithError("row not found");
    sum += sqlite3_column_int(select, 0) +
           static_cast<std::int64_t>(std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 1))).size());
    sqlite3_reset(select);
  }
  Record("point lookup SQLite", start, state.iterations());
  sqlite3_finalize(select);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

// --- range walks -----------------------------------------------------------

void BM_RangeWalk_Component(benchmark::State& state) {
  auto table = Fixture().Table("ByAmount", state.range(0) != 0);
  TField& id = table->FieldByName("ID");
  TField& name = table->FieldByName("NAME");
  const auto& starts = RangeStarts();
  std::size_t i = 0;
  std::int64_t rows = 0, sum = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    const std::int64_t low = starts[i++ % starts.size()];
    table->SetRange({low}, {low + kRangeWidth - 1});
    for (table->First(); !table->Eof(); table->Next()) {
      sum += id.AsInteger() + static_cast<std::int64_t>(name.AsString().size());
      ++rows;
    }
  }
  Record(Mode(state, "range walk") + " component", start, state.iterations());
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(rows);
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void BM_RangeWalk_Cursor(benchmark::State& state) {
  auto cursor = Fixture().Cursor(kByAmount, state.range(0) != 0);
  std::vector<std::uint8_t> record(cursor->GetRecordBufferSize());
  const auto& starts = RangeStarts();
  std::size_t i = 0;
  std::int64_t rows = 0, sum = 0;
  std::int32_t id = 0;
  char name[21];
  bool isNull = false;
  const auto start = Clock::now();
  for (auto _ : state) {
    const std::int32_t low = starts[i++ % starts.size()];
    const std::vector<std::uint8_t> from = KeyFor(*cursor, kAmountField, low);
    const std::vector<std::uint8_t> to = KeyFor(*cursor, kAmountField, low + kRangeWidth - 1);
    cursor->SetRange({from.data(), 1, true}, {to.data(), 1, true});
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      cursor->GetField(kIdField, record.data(), reinterpret_cast<std::uint8_t*>(&id), isNull);
      cursor->GetField(kNameField, record.data(), reinterpret_cast<std::uint8_t*>(name), isNull);
      sum += id + static_cast<std::int64_t>(std::string(name).size());
      ++rows;
    }
  }
  Record(Mode(state, "range walk") + " cursor", start, state.iterations());
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(rows);
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void BM_RangeWalk_SQLite(benchmark::State& state) {
  sqlite3_stmt* select =
      SqlitePrepare(Fixture().db, "SELECT ID, NAME FROM t WHERE AMOUNT BETWEEN ? AND ? ORDER BY AMOUNT");
  const auto& starts = RangeStarts();
  std::size_t i = 0;
  std::int64_t rows = 0, sum = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    const std::int32_t low = starts[i++ % starts.size()];
    sqlite3_bind_int(select, 1, low);
    sqlite3_bind_int(select, 2, low + kRangeWidth - 1);
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int(select, 0) +
             static_cast<std::int64_t>(
                 std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 1))).size());
      ++rows;
    }
    sqlite3_reset(select);
  }
  Record("range walk SQLite", start, state.iterations());
  sqlite3_finalize(select);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(rows);
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

}  // namespace

// Argument: 0 the table opened shared, 1 exclusive.
BENCHMARK(BM_FindKey_Component)->Arg(0)->Arg(1)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindKey_Cursor)->Arg(0)->Arg(1)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindKey_SQLite)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangeWalk_Component)->Arg(0)->Arg(1)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangeWalk_Cursor)->Arg(0)->Arg(1)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangeWalk_SQLite)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& s = Seconds();
  for (const char* workload : {"point lookup", "range walk"}) {
    for (const char* mode : {" shared", " exclusive"}) {
      const std::string w = std::string(workload) + mode;
      const auto component = s.find(w + " component");
      if (component == s.end()) continue;
      const auto cursor = s.find(w + " cursor");
      const auto sqlite = s.find(std::string(workload) + " SQLite");
      std::printf("%-23s component %10.1f ns", w.c_str(), component->second * 1e9);
      if (cursor != s.end() && cursor->second > 0)
        std::printf("  cursor %10.1f ns  component/cursor %.3f", cursor->second * 1e9,
                    component->second / cursor->second);
      if (sqlite != s.end() && sqlite->second > 0)
        std::printf("  SQLite %10.1f ns  component/SQLite %.3f", sqlite->second * 1e9,
                    component->second / sqlite->second);
      std::printf("\n");
    }
  }
  std::string dir;
  if (FixtureSlot()) dir = FixtureSlot()->dir;
  FixtureSlot().reset();
  Session().Close();
  std::error_code ignored;
  if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  return 0;
}

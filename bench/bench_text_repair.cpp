// Text search and table verify/repair beside SQLite, on 100,000 documents:
// ID (primary index), TITLE string(60) with a secondary index, N integer with
// a secondary index, BODY memo, and a text index over TITLE and BODY. SQLite
// holds the same rows in a table with the same two secondary indexes and an
// FTS5 table over title and body. Both keep their files in a scratch
// directory under the system temp directory, warm in the OS cache; SQLite
// runs with journal_mode=OFF and synchronous=OFF.
//  - TEXTSEARCH('w' IN BODY) through SQL (every answer row read), and as a
//    cursor filter (every answer record read), beside FTS5 `MATCH 'body:w'`
//    for a rare word, a common word and a prefix;
//  - RepairTable verifying beside PRAGMA integrity_check plus the FTS5
//    integrity-check, and RepairTable repairing (backups, record walk, free
//    list and every index rebuilt) beside REINDEX plus the FTS5 rebuild.
// Times are the thread's CPU time; after the runs the program prints each
// workload's time and the ratio ours / SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sqlite_helpers.h"
#include "cursor/data_cursor.h"
#include "engine/data_session.h"
#include "sql/query_statement.h"
#include "storage/formats/data_types.h"
#include "support/field_builders.h"

namespace {

using bench_support::MakeTempDirectory;
using bench_support::SqliteExec;

using namespace tarn;

// Number of documents written to both engines, with IDs running from 1 to kDocs.
constexpr std::int32_t kDocs = 100'000;
// Words are drawn by rank from 1 up to just under kVocabulary, so word numbers run from 0 to
// 19,998 and have at most five digits.
constexpr int kVocabulary = 20'000;
// Words per body; the body loop puts a ". " after the 5th and 10th words and a single space after
// every other word.
constexpr int kBodyWords = 12;

// Per-thread CPU time in seconds, so work on other cores or in other processes does not count
// toward a benchmark's time.
double ThreadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Seconds per operation, keyed "<workload> Tarn" or "<workload> SQLite"; benchmarks fill it and
// main reads it after every run has finished.
std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

// Word i of the vocabulary; documents draw words with a skewed (Zipf-like)
// distribution, so low numbers are common and high ones rare.
std::string Word(int i) {
  static const char* const syllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "ve", "zu"};
  // Digits of i are taken least significant first, each becoming a syllable, then "x" is appended;
  // e.g. 12 gives "mi", then "lo", so the word is "milox".
  std::string w;
  int n = i;
  // A do-while, so that word 0 still gets one syllable: "kax".
  do {
    w += syllables[n % 10];
    n /= 10;
  } while (n > 0);
  return w + "x";
}

// Holds both engines' copies of the same documents. The Tarn table lives in path, with a second
// scratch directory set as the session's private directory, and the SQLite file is also in path.
struct TFixture {
  std::string path = MakeTempDirectory("bench-text");
  std::string privatePath = MakeTempDirectory("bench-text-private");
  TDataSession session;
  TDataDirectory* directory = nullptr;
  sqlite3* db = nullptr;

  TFixture() {
    // The private directory is set on the session before the data directory is opened through it.
    session.SetPrivateDirectory(privatePath);
    directory = &session.OpenDataDirectory("", path);
    if (sqlite3_open((path + "bench.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
    // No rollback journal and no syncs, so SQLite's bulk load and its rebuild runs skip journal
    // writes and fsyncs.
    SqliteExec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    Build();
  }
  // Closes SQLite first, because its file lies inside path; then both scratch directories are
  // removed, ignoring any errors.
  ~TFixture() {
    sqlite3_close(db);
    for (const std::string& dir : {path, privatePath}) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }

  // Creates the Tarn table through a short-lived cursor, then fills both engines in one pass, so
  // every row and word draw is shared by the two.
  void Build() {
    using test_support::MakeField;
    TDataCursor::TCreateTableArguments arguments;
    // Fields are numbered 1 to 4 in this order; PutField and the index definitions below refer to
    // those numbers.
    arguments.Fields = {MakeField("ID", dtInteger), MakeField("TITLE", dtString, 60), MakeField("N", dtInteger),
                        MakeField("BODY", dtBlob, 0, dstMemo)};
    test_support::LayOut(arguments.Fields);
    // A unique primary index on field 1 (ID) and non-unique secondary indexes on fields 2 (TITLE)
    // and 3 (N).
    arguments.Indexes.push_back(test_support::MakeIndex("", {1}, arguments.Fields, true));
    arguments.Indexes.push_back(test_support::MakeIndex("ByTitle", {2}, arguments.Fields, false));
    arguments.Indexes.push_back(test_support::MakeIndex("ByN", {3}, arguments.Fields, false));
    // The text index keys fields 2 and 4, TITLE and BODY, the same columns FTS5 indexes.
    TIndexDefinition text = MakeEmptyIndexDefinition();
    text.Name.Assign("Sys Text");
    text.Compression = icFull;
    text.KeyFields[0] = 2;
    text.KeyFields[1] = 4;
    text.KeyFieldCount = 2;
    arguments.HasTextIndex = true;
    arguments.TextIndex = text;
    {
      // Scoped so that the creating cursor is destroyed before the filling cursor opens the table.
      TDataCursor creator(*directory);
      creator.SetTableName("docs");
      creator.SetExclusive(true);
      creator.CreateTable(arguments);
    }
    // The SQLite schema mirrors the Tarn table, plus an FTS5 table whose rowid is set to the
    // document ID on insert.
    SqliteExec(db,
               "CREATE TABLE docs (id INTEGER PRIMARY KEY, title TEXT, n INTEGER, body TEXT);"
               "CREATE INDEX by_title ON docs(title); CREATE INDEX by_n ON docs(n);"
               "CREATE VIRTUAL TABLE docs_fts USING fts5(title, body);");
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* insertFts = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO docs VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO docs_fts (rowid, title, body) VALUES (?, ?, ?)", -1, &insertFts, nullptr);
    // All SQLite inserts go into one transaction, committed after the loop.
    SqliteExec(db, "BEGIN");

    TDataCursor cursor(*directory);
    cursor.SetTableName("docs");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
    std::mt19937 random(26);
    // Rank r drawn with probability about 1/r: exp of a uniform log.
    std::uniform_real_distribution<double> logRank(0.0, std::log(static_cast<double>(kVocabulary)));
    // Subtracting 1 makes word 0 the most common: any draw below log 2 (about 0.69), e.g. 0.5 →
    // exp 1.65 → 1, yields Word(0).
    auto word = [&] { return Word(static_cast<int>(std::exp(logRank(random))) - 1); };
    for (std::int32_t id = 1; id <= kDocs; ++id) {
      // At most 35 characters: three words of up to 11 characters each, plus two spaces.
      std::string title = word() + " " + word() + " " + word();
      std::string body;
      for (int i = 0; i < kBodyWords; ++i) body += word() + (i % 5 == 4 ? ". " : " ");
      // N is uniform over 0 to 999.
      const std::int32_t n = static_cast<std::int32_t>(random() % 1000);
      cursor.InitRecord(record.data());
      // StoreInt32 fills the 4-byte buffer that PutField then copies from.
      std::uint8_t value[4];
      StoreInt32(value, id);
      cursor.PutField(1, record.data(), value);
      std::string titleField = title;
      // Since titles never exceed 35 characters, this only pads with NULs to 61 bytes, the
      // 60-character field plus at least one terminator.
      titleField.resize(61, '\0');
      cursor.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>(titleField.data()));
      StoreInt32(value, n);
      cursor.PutField(3, record.data(), value);
      // The memo is opened on the record before PutBlob writes the whole body at offset 0.
      cursor.OpenBlob(4, record.data(), 0, false, false);
      cursor.PutBlob(4, record.data(), false, static_cast<std::int32_t>(body.size()),
                     reinterpret_cast<const std::uint8_t*>(body.data()), 0);
      cursor.AppendRecord(record.data(), {.Reposition = false});

      sqlite3_bind_int(insert, 1, id);
      // SQLITE_TRANSIENT makes SQLite copy the text, because title and body are rebuilt on each
      // loop pass.
      sqlite3_bind_text(insert, 2, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, n);
      sqlite3_bind_text(insert, 4, body.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
      // The FTS5 rowid is the document ID, so both engines answer with the same numbers.
      sqlite3_bind_int(insertFts, 1, id);
      sqlite3_bind_text(insertFts, 2, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insertFts, 3, body.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insertFts);
      sqlite3_reset(insertFts);
    }
    cursor.CloseCursor();
    SqliteExec(db, "COMMIT");
    sqlite3_finalize(insert);
    sqlite3_finalize(insertFts);
  }
};

// Built lazily on the first Fixture() call; every benchmark calls it before taking its start time,
// so the bulk load is never timed.
std::unique_ptr<TFixture>& FixtureSlot() {
  static std::unique_ptr<TFixture> fixture;
  return fixture;
}
TFixture& Fixture() {
  if (!FixtureSlot()) FixtureSlot() = std::make_unique<TFixture>();
  return *FixtureSlot();
}

// One search in both syntaxes; Name is the key prefix under which its times are stored.
struct TSearch {
  const char* Name;
  std::string Ours;    // the TEXTSEARCH text
  std::string Theirs;  // the FTS5 query
};
const TSearch& Search(int i) {
  // Indexed by the benchmark argument 0 to 2. Word 4321 is rank 4322 of about 20,000, so it is
  // rare; Word 3 is rank 4. "milo*" matches every word whose number ends in the digits 12, e.g. 12
  // "milox" and 112 "milolox".
  static const TSearch searches[] = {
      {"rare word", Word(4321), "body:" + Word(4321)},
      {"common word", Word(3), "body:" + Word(3)},
      {"prefix", Word(12).substr(0, 4) + "*", "body:" + Word(12).substr(0, 4) + "*"},
  };
  return searches[i];
}

void BM_TextSearchTarn(benchmark::State& state) {
  TFixture& f = Fixture();
  const TSearch& search = Search(static_cast<int>(state.range(0)));
  const std::string sql = "SELECT ID FROM docs WHERE TEXTSEARCH('" + search.Ours + "' IN BODY)";
  std::int64_t rows = 0, operations = 0;
  const double start = ThreadSeconds();
  // Each iteration prepares and executes a new statement and reads every result row, so parsing
  // and building the result are timed too.
  for (auto _ : state) {
    TQueryStatement statement(*f.directory);
    statement.PrepareStatement(sql);
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result);
    std::vector<std::uint8_t> record(result->GetRecordBufferSize());
    result->SetToBegin();
    // Reset each iteration, so the counter shows one search's answer count rather than a running
    // total.
    rows = 0;
    while (result->GetNextRecord(record.data()) == 0) ++rows;
    ++operations;
  }
  Seconds()[std::string(search.Name) + " Tarn"] = (ThreadSeconds() - start) / static_cast<double>(operations);
  state.counters["rows"] = static_cast<double>(rows);
}

// The same search as a filter on a cursor of the table (the text index builds
// the records bitmap; each answer's ID is read from its record), without the
// SQL statement and its result table.
void BM_TextSearchTarnCursor(benchmark::State& state) {
  TFixture& f = Fixture();
  const TSearch& search = Search(static_cast<int>(state.range(0)));
  TDataCursor cursor(*f.directory);
  cursor.SetTableName("docs");
  cursor.OpenCursor();
  // Records are walked in physical order rather than through an index.
  cursor.SetIndexPos(kPhysicalOrder);
  std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
  std::int64_t rows = 0, operations = 0;
  const double start = ThreadSeconds();
  for (auto _ : state) {
    // The filter is added, activated and dropped in every iteration, so its work is repeated and
    // timed each time.
    TAddFilterOptions options;
    options.Text = "TEXTSEARCH('" + search.Ours + "' IN BODY)";
    const TFilterHandle handle = cursor.AddFilter(std::move(options));
    cursor.ActivateFilter(handle);
    cursor.SetToBegin();
    rows = 0;
    std::int64_t sum = 0;
    while (cursor.GetNextRecord(record.data()) == 0) {
      ++rows;
      // Sums a 4-byte integer from byte 10 of each record buffer; DoNotOptimize keeps the read
      // from being dropped.
      sum += LoadInt32(record.data() + 10);
    }
    benchmark::DoNotOptimize(sum);
    cursor.DropFilter(handle);
    ++operations;
  }
  Seconds()[std::string(search.Name) + " cursor Tarn"] = (ThreadSeconds() - start) / static_cast<double>(operations);
  // Copies the FTS5 time under the cursor workload's key so that main can pair the two.
  // Registration puts BM_TextSearchFts5 first; otherwise operator[] stores 0 and main skips the
  // row.
  Seconds()[std::string(search.Name) + " cursor SQLite"] = Seconds()[std::string(search.Name) + " SQLite"];
  state.counters["rows"] = static_cast<double>(rows);
  cursor.CloseCursor();
}

void BM_TextSearchFts5(benchmark::State& state) {
  TFixture& f = Fixture();
  const TSearch& search = Search(static_cast<int>(state.range(0)));
  // "body:" restricts the match to the body column, as IN BODY does on the Tarn side.
  const std::string sql = "SELECT rowid FROM docs_fts WHERE docs_fts MATCH '" + search.Theirs + "'";
  std::int64_t rows = 0, operations = 0;
  const double start = ThreadSeconds();
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    // Prepared and finalized inside the loop, matching the Tarn side's per-iteration
    // PrepareStatement.
    sqlite3_prepare_v2(f.db, sql.c_str(), -1, &statement, nullptr);
    rows = 0;
    std::int64_t sum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      ++rows;
      sum += sqlite3_column_int64(statement, 0);
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(statement);
    ++operations;
  }
  Seconds()[std::string(search.Name) + " SQLite"] = (ThreadSeconds() - start) / static_cast<double>(operations);
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_VerifyTarn(benchmark::State& state) {
  TFixture& f = Fixture();
  std::int64_t operations = 0;
  const double start = ThreadSeconds();
  for (auto _ : state) {
    // A fresh exclusive cursor is used for each run; a false result from RepairTable marks the
    // benchmark as errored.
    TDataCursor cursor(*f.directory);
    cursor.SetTableName("docs");
    cursor.SetExclusive(true);
    if (!cursor.RepairTable(true, false, false, false, false)) state.SkipWithError("table not sound");
    ++operations;
  }
  Seconds()["verify Tarn"] = (ThreadSeconds() - start) / static_cast<double>(operations);
}

void BM_VerifySqlite(benchmark::State& state) {
  TFixture& f = Fixture();
  std::int64_t operations = 0;
  const double start = ThreadSeconds();
  for (auto _ : state) {
    // The database-wide check plus FTS5's own integrity-check together cover the text index as
    // well as the table and its indexes.
    SqliteExec(f.db, "PRAGMA integrity_check");
    SqliteExec(f.db, "INSERT INTO docs_fts(docs_fts) VALUES('integrity-check')");
    ++operations;
  }
  Seconds()["verify SQLite"] = (ThreadSeconds() - start) / static_cast<double>(operations);
}

void BM_RepairTarn(benchmark::State& state) {
  TFixture& f = Fixture();
  std::int64_t operations = 0;
  const double start = ThreadSeconds();
  for (auto _ : state) {
    TDataCursor cursor(*f.directory);
    cursor.SetTableName("docs");
    cursor.SetExclusive(true);
    // Each repair rewrites the table in place, so the second iteration works on the first one's
    // output.
    if (!cursor.RepairTable(false, false, true, false, false)) state.SkipWithError("table not sound");
    ++operations;
  }
  Seconds()["repair Tarn"] = (ThreadSeconds() - start) / static_cast<double>(operations);
}

void BM_RepairSqlite(benchmark::State& state) {
  TFixture& f = Fixture();
  std::int64_t operations = 0;
  const double start = ThreadSeconds();
  for (auto _ : state) {
    // REINDEX rebuilds every SQLite index, and FTS5's 'rebuild' regenerates its index from the
    // stored rows.
    SqliteExec(f.db, "REINDEX");
    SqliteExec(f.db, "INSERT INTO docs_fts(docs_fts) VALUES('rebuild')");
    ++operations;
  }
  Seconds()["repair SQLite"] = (ThreadSeconds() - start) / static_cast<double>(operations);
}

// Whole-table verify and repair runs are slow, so they use fixed iteration counts instead of
// letting the library pick them.
BENCHMARK(BM_TextSearchTarn)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextSearchFts5)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextSearchTarnCursor)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifyTarn)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerifySqlite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RepairTarn)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RepairSqlite)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& s = Seconds();
  // Keys are built as workload plus " Tarn" or " SQLite", e.g. "rare word cursor Tarn"; a workload
  // is printed only if both keys exist and the SQLite time is positive.
  for (const char* workload : {"rare word", "common word", "prefix", "rare word cursor", "common word cursor",
                               "prefix cursor", "verify", "repair"}) {
    const auto ours = s.find(std::string(workload) + " Tarn");
    const auto theirs = s.find(std::string(workload) + " SQLite");
    if (ours == s.end() || theirs == s.end() || theirs->second <= 0) continue;
    std::printf("%-14s Tarn %14.1f us  SQLite %14.1f us  ratio ours/SQLite %.2f\n", workload, ours->second * 1e6,
                theirs->second * 1e6, ours->second / theirs->second);
  }
  // Destroying the fixture closes SQLite and removes both scratch directories before the program
  // exits.
  FixtureSlot().reset();
  return 0;
}

// The whole quota status request in one process, beside an SQLite-backed
// handler doing the same work on the same rows.
//
// The quota tables hold 2,000 users with two limit rows each (all printers and
// one printer), 30 printers and the setting row. BM_StatusRequest posts a user
// name to the extension, which connects its database, prepares and runs the
// page's three statements and builds the GBK page. BM_StatusRequestSQLite
// prepares the same three queries per request on its own connection (one per
// thread, opened before the timing), reads every row by column name and
// builds a page of the same shape. After the runs the program prints the time
// per request of each and the ratio ours / SQLite per thread count.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "extension_client.h"
#include "web/quota_database.h"
#include "web/web_application.h"

namespace {

constexpr int kUsers = 2000;
constexpr int kPrinters = 30;
const char* const kUserName = "u1234";

std::string UserName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "U%04d", i);
  return name;
}
std::string PrinterName(int i) { return "Printer-" + std::to_string(i); }

// --- the extension ------------------------------------------------------------

using bench_support::ControlBlock;
using bench_support::Sink;

struct TarnSide {
  dovecrest::testing::QuotaDatabase db;
  dovecrest::testing::ConfigDir config;
  std::unique_ptr<dovecrest::TWebApplication> app;

  TarnSide() {
    db.CreateTables();
    for (int i = 0; i < kUsers; ++i) {
      const std::string user = "'" + UserName(i) + "'";
      db.Exec("INSERT INTO \"user\" VALUES (" + user + ", '', 500, " + std::to_string(i % 600) + ", 1)");
      db.Exec("INSERT INTO \"user\" VALUES (" + user + ", '" + PrinterName(i % kPrinters) + "', 200, " +
              std::to_string(i % 250) + ", 3)");
    }
    for (int i = 0; i < kPrinters; ++i)
      db.Exec("INSERT INTO printer VALUES ('" + PrinterName(i) + "', 300, 10000, " + std::to_string(i * 97) + ", 1)");
    db.Exec("INSERT INTO setting VALUES (1, 2, 150, 4)");
    config.Write("[Setting]\nDBPath=" + db.Path() + "\n");
    app = std::make_unique<dovecrest::TWebApplication>();
  }
  ~TarnSide() {
    app->Unload();
    app.reset();
  }
};

// --- SQLite ---------------------------------------------------------------------

void Check(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "SQLite: %s: %s\n", what, sqlite3_errmsg(db));
    std::abort();
  }
}

struct SQLiteSide {
  tarn::testing_support::TTempDir dir{"status-sqlite"};
  std::string path = dir.Path() + "quota.db";

  SQLiteSide() {
    sqlite3* db = nullptr;
    Check(db, sqlite3_open(path.c_str(), &db), "open");
    const char* schema =
        "CREATE TABLE user (USER CHAR(20), NAME CHAR(40), LIMIT_P INTEGER, USED_P INTEGER, HOWTODO INTEGER);"
        "CREATE INDEX ByUser ON user (USER COLLATE NOCASE);"
        "CREATE TABLE printer (NAME CHAR(40), D_LIMIT INTEGER, TOTALP_LIMIT INTEGER, TOTALP_USE INTEGER, "
        "HOWTODO INTEGER);"
        "CREATE TABLE setting (L_SCOPE INTEGER, L_VALTYPE INTEGER, FIX_VAL INTEGER, HOWTODO INTEGER);"
        "BEGIN;";
    Check(db, sqlite3_exec(db, schema, nullptr, nullptr, nullptr), "schema");
    sqlite3_stmt* user = nullptr;
    Check(db, sqlite3_prepare_v2(db, "INSERT INTO user VALUES (?, ?, ?, ?, ?)", -1, &user, nullptr), "prepare");
    const auto row = [&](const std::string& name, const std::string& printer, int limit, int used, int how) {
      sqlite3_bind_text(user, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(user, 2, printer.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(user, 3, limit);
      sqlite3_bind_int(user, 4, used);
      sqlite3_bind_int(user, 5, how);
      Check(db, sqlite3_step(user), "insert");
      sqlite3_reset(user);
    };
    for (int i = 0; i < kUsers; ++i) {
      row(UserName(i), "", 500, i % 600, 1);
      row(UserName(i), PrinterName(i % kPrinters), 200, i % 250, 3);
    }
    sqlite3_finalize(user);
    for (int i = 0; i < kPrinters; ++i) {
      const std::string insert = "INSERT INTO printer VALUES ('" + PrinterName(i) + "', 300, 10000, " +
                                 std::to_string(i * 97) + ", 1)";
      Check(db, sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), "printer");
    }
    Check(db, sqlite3_exec(db, "INSERT INTO setting VALUES (1, 2, 150, 4); COMMIT;", nullptr, nullptr, nullptr),
          "setting");
    sqlite3_close(db);
  }
};

// The value of a column by name, as text (the page reads fields by name too).
std::string Column(sqlite3_stmt* statement, const char* name) {
  for (int i = 0, n = sqlite3_column_count(statement); i < n; ++i) {
    if (std::strcmp(sqlite3_column_name(statement, i), name) == 0) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      return text != nullptr ? reinterpret_cast<const char*>(text) : "";
    }
  }
  return {};
}

// The page of the SQLite handler: the three statements prepared and stepped,
// every value placed in cells as the extension's page places them.
std::string SQLitePage(sqlite3* db, const std::string& userName) {
  std::string page = "<html><body><table border='0' width='750'>\n";
  sqlite3_stmt* statement = nullptr;
  Check(db, sqlite3_prepare_v2(db, "SELECT * FROM user WHERE USER = ? COLLATE NOCASE", -1, &statement, nullptr),
        "prepare user");
  sqlite3_bind_text(statement, 1, userName.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const int limit = std::stoi(Column(statement, "LIMIT_P"));
    const int used = std::stoi(Column(statement, "USED_P"));
    page += "<tr>\n<td bgcolor='#C8EDFF' width='120'>" + Column(statement, "USER") +
            "</td><td bgcolor='#C8EDFF' width='200'>" + Column(statement, "NAME") + "</td>\n<td bgcolor='#C8EDFF'>" +
            std::to_string(limit) + "</td>\n<td bgcolor='#C8EDFF'>" + std::to_string(used) +
            "</td>\n<td bgcolor='#C8EDFF'>" + std::to_string(limit - used) + "</td>\n<td bgcolor='#66CCFF'>" +
            Column(statement, "HOWTODO") + "</td>\n</tr>\n";
  }
  sqlite3_finalize(statement);
  Check(db, sqlite3_prepare_v2(db, "SELECT * FROM printer", -1, &statement, nullptr), "prepare printer");
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const int limit = std::stoi(Column(statement, "TOTALP_LIMIT"));
    const int used = std::stoi(Column(statement, "TOTALP_USE"));
    page += "<tr>\n<td bgcolor='#C8EDFF' colspan='2' >" + Column(statement, "NAME") + "(" +
            Column(statement, "D_LIMIT") + ")</td><td bgcolor='#C8EDFF'>" + std::to_string(limit) +
            "</td>\n<td bgcolor='#C8EDFF'>" + std::to_string(used) + "</td>\n<td bgcolor='#C8EDFF'>" +
            std::to_string(limit - used) + "</td>\n<td bgcolor='#C8EDFF'>" + Column(statement, "HOWTODO") +
            "</td>\n</tr>\n";
  }
  sqlite3_finalize(statement);
  Check(db, sqlite3_prepare_v2(db, "SELECT * FROM setting", -1, &statement, nullptr), "prepare setting");
  if (sqlite3_step(statement) == SQLITE_ROW) {
    page += "<tr>\n<td bgcolor='#C8EDFF' width='120'>" + userName + "</td><td bgcolor='#C8EDFF' width='200'>" +
            Column(statement, "L_SCOPE") + "</td>\n<td bgcolor='#C8EDFF'>" + Column(statement, "FIX_VAL") +
            "</td>\n<td bgcolor='#C8EDFF'>" + Column(statement, "HOWTODO") + "</td>\n</tr>\n";
  }
  sqlite3_finalize(statement);
  return page + "</table>\n</body></html>\n";
}

// --- the fixtures and the benchmarks ------------------------------------------

std::unique_ptr<TarnSide>& Tarn() {
  static std::unique_ptr<TarnSide> side;
  return side;
}
std::unique_ptr<SQLiteSide>& SQLite() {
  static std::unique_ptr<SQLiteSide> side;
  return side;
}
std::once_flag tarnMade, sqliteMade;

std::mutex resultsLock;
std::map<std::string, double> secondsPerRequest;  // "<side>/<threads>"

// A status request's control block writing into the sink.
EXTENSION_CONTROL_BLOCK StatusRequest(Sink& sink) {
  static const std::string body = std::string("UNAME=") + kUserName;
  return ControlBlock(sink, "POST", "/Query", body);
}

void BM_StatusRequest(benchmark::State& state) {
  std::call_once(tarnMade, [] { Tarn() = std::make_unique<TarnSide>(); });
  auto& app = *Tarn()->app;
  Sink sink;
  EXTENSION_CONTROL_BLOCK ecb = StatusRequest(sink);
  for (auto _ : state) {
    if (app.HttpExtensionProc(ecb) != HSE_STATUS_SUCCESS) state.SkipWithError("request failed");
  }
  if (sink.bytes < 3000 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("not the status page");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusRequest)->Threads(1)->Threads(2)->UseRealTime();

void BM_StatusRequestSQLite(benchmark::State& state) {
  std::call_once(sqliteMade, [] { SQLite() = std::make_unique<SQLiteSide>(); });
  sqlite3* db = nullptr;
  Check(db, sqlite3_open_v2(SQLite()->path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
        "open");
  std::size_t bytes = 0;
  for (auto _ : state) bytes += SQLitePage(db, kUserName).size();
  sqlite3_close(db);
  if (bytes < 3000 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("not the status page");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusRequestSQLite)->Threads(1)->Threads(2)->UseRealTime();

// Prints each run's time per request and, per thread count, ours / SQLite.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const std::string name = run.benchmark_name();
      const bool sqlite = name.find("SQLite") != std::string::npos;
      const std::string key = std::string(sqlite ? "SQLite" : "Tarn") + "/" + std::to_string(run.threads);
      // Real time per request across the threads: wall time / requests.
      secondsPerRequest[key] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // STATUS_REQUESTS=n serves n status requests and stops, without timing:
  // scripts/syscalls_per_request.sh counts their system calls.
  if (const char* count = std::getenv("STATUS_REQUESTS")) {
    Tarn() = std::make_unique<TarnSide>();
    Sink sink;
    EXTENSION_CONTROL_BLOCK ecb = StatusRequest(sink);
    for (long i = std::strtol(count, nullptr, 10); i > 0; --i)
      if (Tarn()->app->HttpExtensionProc(ecb) != HSE_STATUS_SUCCESS) return 1;
    Tarn().reset();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int threads : {1, 2}) {
    const std::string n = std::to_string(threads);
    if (secondsPerRequest.count("Tarn/" + n) && secondsPerRequest.count("SQLite/" + n)) {
      const double ours = secondsPerRequest["Tarn/" + n], theirs = secondsPerRequest["SQLite/" + n];
      std::printf("status request, %d thread%s: Tarn %.1f us, SQLite %.1f us, ratio %.2f\n", threads,
                  threads == 1 ? "" : "s", ours * 1e6, theirs * 1e6, ours / theirs);
    }
  }
  Tarn().reset();
  SQLite().reset();
  benchmark::Shutdown();
  return 0;
}

// The built tarn program's progress bar (.export, .verify, .repair): drawn on
// standard error when it is a terminal (a pseudo-terminal here) and ended
// before the count or a log line is printed; nothing of it when standard
// error is a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sql/sql_fixture.h"

namespace tarn::tools {
namespace {

using sql_testing::SqlDatabase;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs tarn with standard output in a file and standard error either on a
// pseudo-terminal (answered) or in a file; answers what standard error got
// and the exit status.
std::pair<std::string, int> RunTarn(std::vector<std::string> args, bool terminal, const std::string& dir) {
  const std::string out = dir + "out", errFile = dir + "err";
  int master = -1;
  std::string slaveName;
  if (terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {"no pseudo-terminal", -1};
    slaveName = ptsname(master);
  }
  args.insert(args.begin(), TARN_PATH);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = terminal ? open(slaveName.c_str(), O_RDWR | O_NOCTTY)
                           : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    if (master >= 0) close(master);
    execv(TARN_PATH, argv.data());
    _exit(127);
  }
  std::string err;
  if (terminal) {
    // Read until the child's side is closed (EIO once no process holds it).
    char chunk[512];
    for (;;) {
      const ssize_t n = read(master, chunk, sizeof chunk);
      if (n > 0) {
        err.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    close(master);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!terminal) err = ReadFile(errFile);
  return {err, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// One command run at a terminal and with standard error in a file.
struct BarCase {
  std::string Command;
  // On the terminal: the bar as it is ended before what follows it.
  std::string Ended;
  // Drawn more than once, at this stage.
  std::string Stage;
  // Standard error in a file: no bar, only this.
  std::string InFile;
  // A line of the log on standard output, the same either way; when there is
  // one, five stray bytes are put after the records before each run.
  std::string Logged;
  int Code = 0;
};

// The bar of .export ends before the count; .verify and .repair draw their
// stages while the log goes to standard output, and the bar is ended before
// each log line (here at the start of the header stage, whose line tells of
// the stray bytes).
TEST(MaintenanceTerminal, TheProgressBarIsDrawnOnlyAtATerminal) {
  SqlDatabase db;
  std::vector<std::string> create = {"-c", "CREATE TABLE t (ID INTEGER, NAME CHAR(10), PRIMARY KEY (ID))", db.Path()};
  for (int i = 1; i <= 40; ++i) {
    create.insert(create.end() - 1, "-c");
    create.insert(create.end() - 1, "INSERT INTO t VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
  }
  ASSERT_EQ(RunTarn(create, false, db.Path()).second, 0);

  const std::string bar = "\r[##############################] 100% ";
  const BarCase cases[] = {
      {".export t " + db.Path() + "t.csv", bar + "exporting\x1b[K\r\n40 rows exported\r\n", "% exporting",
       "40 rows exported\n", ""},
      {".verify t", "0% Verifying headers\x1b[K\r\n", "% Verifying record and BLOB data", "",
       "Physical records not aligned on even record size boundaries\n", 1},
      {".repair t", bar + "Rebuilding indexes\x1b[K\r\n", "% Repairing record and BLOB data", "",
       "Physical records not aligned on even record size boundaries, error fixed\n"},
  };
  for (const BarCase& c : cases) {
    SCOPED_TRACE(c.Command);
    for (const bool terminal : {true, false}) {
      if (!c.Logged.empty()) std::ofstream(db.Path() + "t.DAT", std::ios::binary | std::ios::app) << "12345";
      const auto [err, code] = RunTarn({"-c", c.Command, db.Path()}, terminal, db.Path());
      const std::string out = ReadFile(db.Path() + "out");
      EXPECT_EQ(code, c.Code) << err;
      if (terminal) {
        // The terminal turns each LF into CR LF.
        EXPECT_NE(err.find(c.Ended), std::string::npos) << err;
        EXPECT_NE(err.find(c.Stage), err.rfind(c.Stage)) << "drawn more than once\n" << err;
      } else {
        EXPECT_EQ(err, c.InFile);
      }
      EXPECT_NE(("\n" + out).find("\n" + c.Logged), std::string::npos) << out;
    }
  }
  // The repairs left a sound table.
  EXPECT_EQ(RunTarn({"-c", ".verify t", db.Path()}, false, db.Path()).second, 0);
}

}  // namespace
}  // namespace tarn::tools

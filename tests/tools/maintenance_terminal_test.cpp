// The built tarn program's progress bar: drawn on standard error when it is a
// terminal (a pseudo-terminal here) and ended before the count is printed;
// nothing of it when standard error is a file.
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

TEST(MaintenanceTerminal, TheProgressBarIsDrawnOnlyAtATerminal) {
  SqlDatabase db;
  std::vector<std::string> create = {"-c", "CREATE TABLE t (ID INTEGER, NAME CHAR(10), PRIMARY KEY (ID))", db.Path()};
  for (int i = 1; i <= 40; ++i) {
    create.insert(create.end() - 1, "-c");
    create.insert(create.end() - 1, "INSERT INTO t VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
  }
  ASSERT_EQ(RunTarn(create, false, db.Path()).second, 0);

  const auto [atTerminal, code] = RunTarn({"-c", ".export t " + db.Path() + "t.csv", db.Path()}, true, db.Path());
  EXPECT_EQ(code, 0) << atTerminal;
  // The terminal turns each LF into CR LF: the bar is ended before the count.
  EXPECT_NE(atTerminal.find("\r[##############################] 100% exporting\x1b[K\r\n40 rows exported\r\n"),
            std::string::npos)
      << atTerminal;
  EXPECT_NE(atTerminal.find("% exporting"), atTerminal.rfind("% exporting")) << "drawn more than once";

  const auto [inFile, fileCode] = RunTarn({"-c", ".export t " + db.Path() + "t.csv", db.Path()}, false, db.Path());
  EXPECT_EQ(fileCode, 0);
  EXPECT_EQ(inFile, "40 rows exported\n");
}

}  // namespace
}  // namespace tarn::tools

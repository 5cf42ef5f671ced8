// The built tarn program at a pseudo-terminal: lines are edited through
// libedit (the up arrow brings back the line before), every entered line is
// kept in ~/.tarn_history, and a new shell starts with that history. The test
// learns where the shell stands from what it writes (its prompts) and from
// the terminal's mode, never from sleeping. A history file that cannot be
// written does not stop the shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <termios.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sql/sql_fixture.h"

namespace tarn::tools {
namespace {

using sql_testing::SqlDatabase;

// The arrow key up as a terminal sends it.
constexpr const char* kUp = "\x1b[A";

// A tarn process whose standard input, output and error are a pseudo-terminal.
class TTerminalShell {
 public:
  TTerminalShell(const std::string& directory, const std::string& home) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string slave = ptsname(master_);
    std::vector<std::string> environment = {"HOME=" + home, "TERM=vt100", "LC_ALL=C.UTF-8"};
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = TARN_PATH;
    std::string dir = directory;
    char* argv[] = {program.data(), dir.data(), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      // A session of its own, whose controlling terminal the slave becomes.
      setsid();
      const int fd = open(slave.c_str(), O_RDWR);
      if (fd < 0 || dup2(fd, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
      close(master_);
      execve(TARN_PATH, argv, envp.data());
      _exit(127);
    }
  }
  ~TTerminalShell() {
    if (pid_ > 0) Finish();
    if (master_ >= 0) close(master_);
  }
  TTerminalShell(const TTerminalShell&) = delete;
  TTerminalShell& operator=(const TTerminalShell&) = delete;

  bool Started() const { return master_ >= 0 && pid_ > 0; }
  // Reads what the shell writes until text has appeared (count times in all)
  // or the terminal closes; the poll limit only keeps a broken shell from
  // hanging the test.
  bool WaitFor(const std::string& text, int count = 1) {
    for (;;) {
      if (Count(text) >= count) return true;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
      char chunk[512];
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n > 0) {
        seen_.append(chunk, static_cast<std::size_t>(n));
      } else if (!(n < 0 && errno == EINTR)) {
        closed_ = true;
        return Count(text) >= count;
      }
    }
  }
  // Waits until the shell has put the terminal into the raw mode of line
  // editing (libedit writes the prompt first): keys typed before would be
  // taken by the terminal's own line discipline. The terminal's settings are
  // read from the master side, where the shell's changes show at once.
  bool WaitForEditing() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
      termios settings{};
      if (tcgetattr(master_, &settings) != 0) return false;
      if ((settings.c_lflag & ICANON) == 0) return true;
      sched_yield();
    }
    return false;
  }
  // Types the keys once line editing is on.
  void Send(const std::string& keys) {
    ASSERT_TRUE(WaitForEditing()) << seen_;
    const ssize_t n = write(master_, keys.data(), keys.size());
    EXPECT_EQ(n, static_cast<ssize_t>(keys.size()));
  }
  // Reads to the end and answers the exit status. A shell that is still
  // there (a test that failed half-way) loses its terminal and is killed.
  int Finish() {
    WaitFor("\x01never\x01");
    int status = 0;
    if (!closed_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (std::size_t at = seen_.find(text); at != std::string::npos; at = seen_.find(text, at + text.size())) ++n;
    return n;
  }
  const std::string& Seen() const { return seen_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool closed_ = false;  // every process closed its side of the terminal
  std::string seen_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(LineEditingTerminal, TheUpArrowAndTheHistoryFile) {
  SqlDatabase db;
  db.CreateTable("t", {{"ID", dtInteger}, {"NAME", dtString, 10}}, {{"", {1}}});
  db.Insert("t", {{std::int64_t{1}, std::string("apple")}, {std::int64_t{2}, std::string("pear")}});
  const std::string home = db.PrivatePath();
  const std::string apple = "apple\r\n";
  const std::string pear = "pear\r\n";
  {
    TTerminalShell shell(db.Path(), home);
    ASSERT_TRUE(shell.Started());
    ASSERT_TRUE(shell.WaitFor("tarn> ")) << shell.Seen();
    shell.Send("SELECT NAME FROM t WHERE ID = 1;\r");
    ASSERT_TRUE(shell.WaitFor(apple)) << shell.Seen();
    ASSERT_TRUE(shell.WaitFor("tarn> ", 2)) << shell.Seen();
    // Edited: the line before brought back, its end rubbed out and retyped.
    shell.Send(std::string(kUp) + "\b\b2;\r");
    ASSERT_TRUE(shell.WaitFor(pear)) << shell.Seen();
    ASSERT_TRUE(shell.WaitFor("tarn> ", 3)) << shell.Seen();
    // A statement over two lines gets the continuation prompt.
    shell.Send("SELECT NAME\r");
    ASSERT_TRUE(shell.WaitFor("   ...> ")) << shell.Seen();
    shell.Send("FROM t WHERE ID = 1;\r");
    ASSERT_TRUE(shell.WaitFor(apple, 2)) << shell.Seen();
    ASSERT_TRUE(shell.WaitFor("tarn> ", 4)) << shell.Seen();
    shell.Send(".quit\r");
    EXPECT_EQ(shell.Finish(), 0) << shell.Seen();
  }
  // Each entered line, as libedit writes its history (blanks as \040).
  const std::string history = ReadFile(home + ".tarn_history");
  for (const char* entry : {"SELECT\\040NAME\\040FROM\\040t\\040WHERE\\040ID\\040=\\0401;",
                            "SELECT\\040NAME\\040FROM\\040t\\040WHERE\\040ID\\040=\\0402;", "\nSELECT\\040NAME\n",
                            "\nFROM\\040t\\040WHERE\\040ID\\040=\\0401;\n", "\n.quit\n"})
    EXPECT_NE(history.find(entry), std::string::npos) << entry << "\n" << history;

  // A new shell starts with that history: four lines back is the edited one.
  TTerminalShell again(db.Path(), home);
  ASSERT_TRUE(again.Started());
  ASSERT_TRUE(again.WaitFor("tarn> ")) << again.Seen();
  again.Send(std::string(kUp) + kUp + kUp + kUp + "\r");
  ASSERT_TRUE(again.WaitFor(pear)) << again.Seen();
  EXPECT_EQ(again.Count(apple), 0) << again.Seen();
  ASSERT_TRUE(again.WaitFor("tarn> ", 2)) << again.Seen();
  // The end of the input (Ctrl-D) ends the shell.
  again.Send("\x04");
  EXPECT_EQ(again.Finish(), 0) << again.Seen();
}

// A history file that cannot be written (HOME names no directory) costs the
// history, not the shell.
TEST(LineEditingTerminal, AHistoryThatCannotBeSavedIsNoFailure) {
  SqlDatabase db;
  db.CreateTable("t", {{"ID", dtInteger}, {"NAME", dtString, 10}}, {{"", {1}}});
  db.Insert("t", {{std::int64_t{1}, std::string("apple")}});
  const std::string home = db.PrivatePath() + "no/such/home/";
  TTerminalShell shell(db.Path(), home);
  ASSERT_TRUE(shell.Started());
  ASSERT_TRUE(shell.WaitFor("tarn> ")) << shell.Seen();
  shell.Send("SELECT NAME FROM t;\r");
  ASSERT_TRUE(shell.WaitFor("apple\r\n")) << shell.Seen();
  ASSERT_TRUE(shell.WaitFor("tarn> ", 2)) << shell.Seen();
  shell.Send(".quit\r");
  EXPECT_EQ(shell.Finish(), 0) << shell.Seen();
  EXPECT_FALSE(std::filesystem::exists(home));
}

}  // namespace
}  // namespace tarn::tools

// Data session settings, passwords and the opening and closing of directories.
#include "engine/data_session.h"

#include <algorithm>
#include <atomic>

#include "core/errors.h"
#include "engine/data_directory.h"
#include "engine/table_pool.h"
#include "platform/code_page.h"
#include "platform/file_names.h"
#include "platform/os_process.h"
#include "platform/profile_file.h"
#include "storage/files/file_errors.h"

namespace tarn {
namespace {

// Names, passwords and directory paths are cut to this many bytes.
constexpr std::size_t kMaxText = 255;

// Counts sessions built minus sessions destroyed; atomic, so sessions made and ended on different
// threads are counted correctly.
std::atomic<int> gLiveSessions{0};

}  // namespace

int LiveDataSessions() noexcept { return gLiveSessions.load(); }

std::string NormalizeDirectoryPath(const std::string& path) {
  std::string result = NormalizeFileName(path);
  if (!result.empty() && result.back() != '/') result += '/';
  return CutToLength(result, kMaxText);
}

TDataSession::TDataSession(bool server)
    : server_(server),
      tablePool_(std::make_unique<TTablePool>()),
      defaultDirectory_(NormalizeDirectoryPath(OSCurrentDirectory())) {
  ++gLiveSessions;
}

// Turning the setting off also closes every table parked in the pool so far.
void TDataSession::SetKeepTablesOpen(bool value) {
  keepTablesOpen_ = value;
  if (!value) tablePool_->Clear();
}

// The session leaves the live count before its directories and tables are torn down.
TDataSession::~TDataSession() {
  --gLiveSessions;
  DeleteAllPasswords();
  // Directories go last-opened first; each rolls back its transaction and frees its tables.
  while (!directories_.empty()) directories_.pop_back();
}

void TDataSession::SetPrivateDirectory(const std::string& directory) {
  if (directory.empty()) return;
  std::string path = NormalizeDirectoryPath(directory);
  // Setting the same normalized path again changes nothing.
  if (path != privateDirectory_) privateDirectory_ = path;
}

// The process directory is not stored in privateDirectory_, so each call without a set directory
// asks the process again.
std::string TDataSession::GetPrivateDirectory() const {
  if (!privateDirectory_.empty()) return privateDirectory_;
  std::string path;
  if (int e = OSProcessPrivateDirectory(path); e != 0) RaiseError(OSLastNativeError(e), {.Database = GetTempPath()});
  return NormalizeDirectoryPath(path);
}

void TDataSession::AddPassword(const std::string& password) {
  // Empty and already-known passwords are ignored.
  if (password.empty() || CheckForPassword(password)) return;
  passwords_.push_back(CutToLength(password, kMaxText));
}

void TDataSession::DeletePassword(const std::string& password) {
  // Only the first equal entry goes; an unknown password is ignored.
  auto it = std::find(passwords_.begin(), passwords_.end(), password);
  if (it != passwords_.end()) passwords_.erase(it);
}

bool TDataSession::CheckForPassword(const std::string& password) const {
  return std::find(passwords_.begin(), passwords_.end(), password) != passwords_.end();
}

// A disk database with no path gets the session's default directory, while the in-memory one keeps
// an empty path, so it is shared only with other directories of empty path. The path is compared
// without regard to case and the name not at all: a second name for a known path gets the first
// directory.
TDataDirectory& TDataSession::OpenDataDirectory(const std::string& name, const std::string& path, bool) {
  std::string dirPath = NormalizeDirectoryPath(path);
  if (!IsMemoryDatabaseName(name) && dirPath.empty()) dirPath = defaultDirectory_;
  for (auto& directory : directories_) {
    if (AnsiSameText(directory->Path(), dirPath)) {
      directory->IncUseCount();
      return *directory;
    }
  }
  // A new directory starts with a use count of 1.
  directories_.push_back(std::make_unique<TDataDirectory>(*this, CutToLength(name, kMaxText), dirPath));
  directories_.back()->IncUseCount();
  return *directories_.back();
}

void TDataSession::CloseDataDirectory(TDataDirectory& directory, bool) {
  auto it = std::find_if(directories_.begin(), directories_.end(),
                         [&directory](const auto& d) { return d.get() == &directory; });
  if (it == directories_.end()) return;
  // An unknown directory is ignored; the last close destroys the directory, which rolls back its
  // transaction and frees its tables.
  if ((*it)->UseCount() > 0) (*it)->DecUseCount();
  if ((*it)->UseCount() == 0) directories_.erase(it);
}

// Without an installed hook, each Do... call leaves the caller's value as it was.
void TDataSession::DoGetProcessID(std::string& processID) const {
  if (getProcessID_) getProcessID_(processID);
}

void TDataSession::DoGetPath(const std::string& databaseName, std::string& path) const {
  if (getPath_) getPath_(databaseName, path);
}

void TDataSession::DoGetRights(const std::string& databaseName, std::uint8_t& rights) const {
  if (getRights_) getRights_(databaseName, rights);
}

void TDataSession::DoCheckRights(TDataDirectory& directory, int rightCode) const {
  if (checkRights_) checkRights_(directory, rightCode);
}

}  // namespace tarn

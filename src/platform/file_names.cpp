// File-name handling for table files.
#include "platform/file_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/code_page.h"
#include "platform/os_process.h"

namespace tarn {

// Trims spaces and tabs at both ends, then turns each single-byte backslash into a slash, e.g. "
// dir\\t.dbf\t" becomes "dir/t.dbf"; bytes inside multi-byte characters, as CharLength measures
// them, are left alone.
std::string NormalizeFileName(std::string_view name) {
  std::size_t first = 0;
  std::size_t last = name.size();
  while (first < last && (name[first] == ' ' || name[first] == '\t')) ++first;
  while (last > first && (name[last - 1] == ' ' || name[last - 1] == '\t')) --last;
  name = name.substr(first, last - first);
  std::string result(name);
  for (std::size_t pos = 0; pos < result.size();) {
    const std::size_t width = CharLength(result, pos);
    if (width == 1 && result[pos] == '\\') result[pos] = '/';
    // A width of 0 still advances one byte, so the loop always ends.
    pos += width == 0 ? 1 : width;
  }
  return result;
}

// The directory keeps its trailing slash so directory + name rebuilds the path: "data/t.dbf" gives
// "data/" and "t.dbf", "t.dbf" gives "" and "t.dbf", "data/" gives "data/" and "".
void SplitFileName(std::string_view path, std::string& directory, std::string& name) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    directory.clear();
    name = std::string(path);
  } else {
    directory = std::string(path.substr(0, slash + 1));
    name = std::string(path.substr(slash + 1));
  }
}

std::string RemoveFileExtension(std::string_view name) {
  const auto slash = name.rfind('/');
  const auto dot = name.rfind('.');
  // A dot before the last slash belongs to a directory: "v1.2/t" is returned unchanged,
  // "a/t.tar.gz" becomes "a/t.tar".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string(name);
  return std::string(name.substr(0, dot));
}

namespace {

struct TDirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// '*' matches any run of whole characters, '?' one character of any byte width, and every other
// character must match byte for byte; e.g. "T*.D?F" matches "TAB.DBF" once the star has tried
// starts up to ".DBF".
bool MatchFrom(std::string_view name, std::size_t n, std::string_view pattern, std::size_t p) {
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      if (p == pattern.size()) return true;
      for (std::size_t start = n; start <= name.size(); start = NextCharPos(name, start)) {
        if (MatchFrom(name, start, pattern, p)) return true;
        // The end position is tried once, for a star matching the rest of the name, and then the
        // loop stops.
        if (start == name.size()) break;
      }
      return false;
    }
    if (n >= name.size()) return false;
    const std::size_t pw = CharLength(pattern, p);
    const std::size_t nw = CharLength(name, n);
    if (!(pw == 1 && c == '?')) {
      if (pw != nw || name.compare(n, nw, pattern.substr(p, pw)) != 0) return false;
    }
    n += nw;
    p += pw;
  }
  return n == name.size();
}

}  // namespace

// An existing path is returned as is; otherwise the directory is searched for exactly one
// case-insensitive match, e.g. missing "Data/T.DBF" beside "t.dbf" gives "Data/t.dbf". No match,
// two matches or an unreadable directory return the path unchanged.
std::string ResolveFileName(const std::string& path) {
  std::string directory, name;
  SplitFileName(path, directory, name);
  // Every name in the process's private directory was made here, in the case
  // the engine writes it: no other spelling can exist, so nothing is asked of
  // the file system. (Result tables come and go there with every statement.)
  if (!name.empty() && OSIsProcessPrivateDirectory(directory)) return path;
  if (PathExists(path)) return path;
  if (name.empty()) return path;
  std::unique_ptr<DIR, TDirCloser> dir(::opendir(directory.empty() ? "." : directory.c_str()));
  if (!dir) return path;
  std::string match;
  int matches = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (AnsiSameText(entry->d_name, name)) {
      match = entry->d_name;
      if (++matches > 1) return path;
    }
  }
  return matches == 1 ? directory + match : path;
}

bool MatchesWildcard(std::string_view name, std::string_view pattern) {
  // Both sides are uppercased first, so the match ignores case.
  const std::string upperName = AnsiUpperCase(name);
  const std::string upperPattern = AnsiUpperCase(pattern);
  return MatchFrom(upperName, 0, upperPattern, 0);
}

int ListDirectory(const std::string& directory, std::string_view pattern, std::vector<std::string>& names) {
  names.clear();
  std::unique_ptr<DIR, TDirCloser> dir(::opendir(directory.empty() ? "." : directory.c_str()));
  // An unopenable directory returns errno with names empty; otherwise 0, even when nothing
  // matched.
  if (!dir) return errno;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (!MatchesWildcard(entryName, pattern)) continue;
    // The directory is joined without a separator, so it must be empty or end in '/'; stat follows
    // links, so links to regular files are listed and directories are not.
    if (!IsRegularFile(directory + std::string(entryName))) continue;
    names.emplace_back(entryName);
  }
  return 0;
}

}  // namespace tarn

// Whole-file reads and writes for converted imports and exports.
#include "tools/encoded_files.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/file_system.h"

namespace tarn::tools {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  // error is an errno value, turned into its text by strerror.
  throw std::runtime_error("Cannot " + what + " '" + path + "': " + std::strerror(error));
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  TFileSystem& fs = CurrentFileSystem();
  TUniqueFd fd;
  if (const int e = fs.Open(path, false, fd); e != 0) Fail("open", path, e);
  std::int64_t size = 0;
  if (const int e = fs.Size(fd.Get(), size); e != 0) {
    fs.Close(fd);
    Fail("read", path, e);
  }
  // The buffer is sized from the file's size, then cut to the bytes actually read: a PRead of 0
  // stops early if the file shrank, and growth past the first size is not read.
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::int64_t at = 0;
  while (at < size) {
    // A negative result is the negated errno.
    const std::int64_t n = fs.PRead(fd.Get(), bytes.data() + at, size - at, at);
    if (n < 0) {
      // The descriptor is closed before raising, as on every other exit.
      fs.Close(fd);
      Fail("read", path, static_cast<int>(-n));
    }
    if (n == 0) break;
    at += n;
  }
  fs.Close(fd);
  bytes.resize(static_cast<std::size_t>(at));
  return bytes;
}

void WriteWholeFile(const std::string& path, const std::string& bytes, bool exclusiveNew) {
  TFileSystem& fs = CurrentFileSystem();
  TUniqueFd fd;
  if (const int e = fs.Create(path, exclusiveNew, fd); e != 0) Fail("create", path, e);
  int error = 0;
  const auto size = static_cast<std::int64_t>(bytes.size());
  std::int64_t at = 0;
  while (error == 0 && at < size) {
    const std::int64_t n = fs.PWrite(fd.Get(), bytes.data() + at, size - at, at);
    // A write of zero bytes counts as EIO, so the loop cannot spin without progress.
    if (n <= 0) error = n < 0 ? static_cast<int>(-n) : EIO;
    if (n > 0) at += n;
  }
  // Truncating to the written size leaves no bytes of a longer earlier file past the new end.
  if (error == 0) error = fs.Truncate(fd.Get(), size);
  if (error == 0) error = fs.Sync(fd.Get());
  fs.Close(fd);
  if (error != 0) {
    // On any failure the path is deleted, so no partly written file stays at it.
    fs.Delete(path);
    Fail("write", path, error);
  }
}

TTemporaryFile::TTemporaryFile(const std::string& directory) {
  static std::atomic<unsigned> counter{0};
  TFileSystem& fs = CurrentFileSystem();
  for (;;) {
    // The name joins the process id and a process-wide counter; the counter advances until a name
    // no file has.
    path_ = directory + "tarn-shell-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".txt";
    if (!fs.Exists(path_)) return;
  }
}

TTemporaryFile::~TTemporaryFile() {
  TFileSystem& fs = CurrentFileSystem();
  // Removed only if it exists, since the caller may never have made the file.
  if (fs.Exists(path_)) fs.Delete(path_);
}

}  // namespace tarn::tools

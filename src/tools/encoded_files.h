// Whole files read and written through the file-system interface (so tests
// can inject faults), for the shell's import and export in an encoding other
// than the table's: the file is converted in memory, the engine works on a
// temporary copy in the session's private directory, and a converted export
// reaches its destination only after the conversion succeeded.
#pragma once

#include <string>

namespace tarn::tools {

// The file's bytes; a failure raises std::runtime_error naming the file and
// the reason.
std::string ReadWholeFile(const std::string& path);

// Makes (or empties) the file and writes the bytes; a failure raises
// std::runtime_error and removes what was written, so no half file stays.
// With exclusiveNew an existing file is an error.
void WriteWholeFile(const std::string& path, const std::string& bytes, bool exclusiveNew);

// A file name in a directory that no file has yet, removed (when it was made)
// at the end of the scope.
class TTemporaryFile {
 public:
  // directory ends with '/'.
  explicit TTemporaryFile(const std::string& directory);
  ~TTemporaryFile();
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;
  const std::string& Path() const noexcept { return path_; }

 private:
  std::string path_;
};

}  // namespace tarn::tools

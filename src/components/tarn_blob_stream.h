// TTarnBlobStream: a BLOB field of a dataset's active record as a byte
// stream. Writing needs a writable field in the edit or insert state; the
// engine BLOB is opened on the record buffer (once: an open one is reused),
// a write-mode stream starts truncated, and closing a modified stream marks
// the record modified while an unmodified BLOB is given back.
#pragma once

#include <cstdint>

#include "components/stream.h"

namespace tarn {

class TField;
class TTarnDataSet;

enum TBlobStreamMode : std::uint8_t { bmRead, bmWrite, bmReadWrite };

class TTarnBlobStream final : public TStream {
 public:
  TTarnBlobStream(TField& field, TBlobStreamMode mode);
  ~TTarnBlobStream() override;
  TTarnBlobStream(const TTarnBlobStream&) = delete;
  TTarnBlobStream& operator=(const TTarnBlobStream&) = delete;

  // At the end: the bytes that remain, then 0 (no error).
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  // Cuts the BLOB at the position.
  void Truncate();

 private:
  TField& field_;
  TTarnDataSet& dataset_;
  TBlobStreamMode mode_;
  std::uint8_t* record_ = nullptr;
  bool opened_ = false;
  bool modified_ = false;
  std::int64_t position_ = 0;
};

}  // namespace tarn

// TTarnTableStream: the contents of an in-memory table as one byte stream.
// In save mode the bytes written become the table (the image starts empty
// and is put in place when the stream closes); in load mode the table's image
// is read. The table component's LoadFromStream and SaveToStream use it.
#pragma once

#include <cstdint>

#include "components/stream.h"

namespace tarn {

class TDataCursor;

enum TTableStreamMode : std::uint8_t { smLoad, smSave };

class TTarnTableStream final : public TStream {
 public:
  TTarnTableStream(TDataCursor& cursor, TTableStreamMode mode);
  ~TTarnTableStream() override;
  TTarnTableStream(const TTarnTableStream&) = delete;
  TTarnTableStream& operator=(const TTarnTableStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  // Ends the save (the image becomes the table) or the load; the destructor
  // does it when not called, swallowing a failure.
  void Close();

 private:
  TDataCursor& cursor_;
  TTableStreamMode mode_;
  bool open_ = true;
  std::int64_t position_ = 0;
};

}  // namespace tarn

// The in-memory table as a byte stream, and the table component's loading
// and saving through it.
#include "components/tarn_table_stream.h"

#include <algorithm>

#include "components/db_messages.h"
#include "components/tarn_table.h"
#include "core/errors.h"
#include "cursor/data_cursor.h"

namespace tarn {

TTarnTableStream::TTarnTableStream(TDataCursor& cursor, TTableStreamMode mode) : cursor_(cursor), mode_(mode) {
  if (mode_ == smSave) {
    cursor_.BeginBufferSave();
    // Runs right after the save begins and writes zero bytes at offset 0, before any Write call.
    // The header describes a save image as starting empty.
    cursor_.SaveToBuffer(nullptr, 0, 0);
  } else {
    cursor_.BeginBufferLoad();
  }
}

TTarnTableStream::~TTarnTableStream() {
  try {
    Close();
  } catch (...) {
    // A failure at the end of a stream nobody closed cannot be reported here.
  }
}

void TTarnTableStream::Close() {
  // This guard lets Close run more than once, so the destructor's call after an explicit Close
  // does nothing.
  if (!open_) return;
  // The flag is cleared before the End call. If that call throws, the destructor does not try it
  // again.
  open_ = false;
  if (mode_ == smSave) {
    cursor_.EndBufferSave();
  } else {
    cursor_.EndBufferLoad();
  }
}

std::int64_t TTarnTableStream::Read(void* buffer, std::int64_t count) {
  // In save mode, after Close, or for a count of zero or less, this answers 0, which a copying
  // caller sees as end of data.
  if (mode_ != smLoad || !open_ || count <= 0) return 0;
  const std::int64_t n = cursor_.LoadFromBuffer(buffer, position_, count);
  // The position advances only by the bytes the cursor actually moved, so a short read near the
  // end leaves it at the end.
  position_ += n;
  return n;
}

std::int64_t TTarnTableStream::Write(const void* buffer, std::int64_t count) {
  if (mode_ != smSave || !open_ || count <= 0) return 0;
  const std::int64_t n = cursor_.SaveToBuffer(buffer, position_, count);
  position_ += n;
  return n;
}

std::int64_t TTarnTableStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // For example, with Size 100, soEnd and offset -10 give 90; soCurrent at 5 with offset -20 gives
  // -15, which is clamped to 0. There is no upper clamp.
  const std::int64_t base = origin == soBeginning ? 0 : (origin == soCurrent ? position_ : Size());
  position_ = std::max<std::int64_t>(0, base + offset);
  return position_;
}

std::int64_t TTarnTableStream::Size() { return cursor_.GetBufferSize(); }

void TTarnTable::SaveToStream(TStream& stream) {
  if (!inMemory_) throw EDatabaseError(FormatMessage(db_messages::kNotInMemory, tableName_));
  if (Active()) CheckBrowseMode();
  auto use = UseCursor(TCursorUse::Exclusive);
  if (Active()) UpdateCursorPos();
  // Saving the table reads its image, so the stream opens in load mode and the caller's stream
  // copies from it.
  TTarnTableStream image(use->Cursor(), smLoad);
  stream.CopyFrom(image, 0);
  // An explicit Close lets a failure of EndBufferLoad reach the caller instead of being swallowed
  // by the destructor.
  image.Close();
}

void TTarnTable::LoadFromStream(TStream& stream) {
  if (!inMemory_) throw EDatabaseError(FormatMessage(db_messages::kNotInMemory, tableName_));
  if (Active()) CheckBrowseMode();
  {
    auto use = UseCursor(TCursorUse::Exclusive);
    TTarnTableStream image(use->Cursor(), smSave);
    image.CopyFrom(stream, 0);
    image.Close();
  }
  StaleDefs();
  // For an open table, index information is re-read and the table moves to the first record,
  // because the loaded image replaced the records its position referred to.
  if (Active()) {
    ReadIndexInformation();
    First();
  }
}

}  // namespace tarn

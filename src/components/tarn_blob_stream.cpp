// The BLOB stream over a field of a dataset's active record.
#include "components/tarn_blob_stream.h"

#include <algorithm>

#include "components/db_messages.h"
#include "components/tarn_dataset.h"
#include "core/errors.h"
#include "cursor/data_cursor.h"

namespace tarn {

// Both write modes check the field and the dataset state before any engine call. A read-only field
// raises even in the edit state, and a writable field raises outside edit and insert.
TTarnBlobStream::TTarnBlobStream(TField& field, TBlobStreamMode mode)
    : field_(field), dataset_(dynamic_cast<TTarnDataSet&>(field.DataLink())), mode_(mode) {
  if (mode_ != bmRead) {
    if (field_.ReadOnly()) throw EDatabaseError(FormatMessage(db_messages::kFieldReadOnly, field_.Name()));
    if (dataset_.State() != dsEdit && dataset_.State() != dsInsert)
      throw EDatabaseError(db_messages::kNotEditing);
  }
  record_ = dataset_.SourceBuffer();
  // With no record buffer (browse with no active record) or no cursor, the stream stays unbound.
  // Read, Size and Truncate then return at once, and the destructor does nothing.
  if (record_ == nullptr || dataset_.Handle() == nullptr) return;
  // An open BLOB (the field was already written) is taken as it is.
  const bool wasOpen = dataset_.Handle()->ValidBlobHandle(field_.FieldNo(), record_, false);
  // The engine gets 0 for a read stream and 1 for bmWrite and bmReadWrite.
  const std::uint16_t code = dataset_.Handle()->OpenBlob(field_.FieldNo(), record_, mode_ == bmRead ? 0 : 1, false, false);
  if (code != 0) DbiError(code);
  // Only a BLOB that this stream itself opened is freed by the destructor. One that was already
  // open belongs to the pending edit and is left alone.
  opened_ = !wasOpen;
  // Truncate cuts at position 0 here, so a bmWrite stream replaces the whole content, while
  // bmReadWrite keeps the old bytes.
  if (mode_ == bmWrite) Truncate();
}

TTarnBlobStream::~TTarnBlobStream() {
  if (record_ == nullptr || dataset_.Handle() == nullptr) return;
  // A written BLOB stays open so that the record's Post carries it. The dataset is only flagged
  // modified.
  if (modified_) {
    dataset_.modified_ = true;
  } else if (opened_) {
    dataset_.Handle()->FreeBlob(field_.FieldNo(), record_, false, true);
  }
}

std::int64_t TTarnBlobStream::Read(void* buffer, std::int64_t count) {
  if (record_ == nullptr || count <= 0) return 0;
  std::int32_t read = 0;
  const std::uint16_t code =
      dataset_.Handle()->GetBlob(field_.FieldNo(), record_, false, read,
                                 static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX)),
                                 static_cast<std::uint8_t*>(buffer), static_cast<std::int32_t>(position_));
  // A read starting past the end yields 0 bytes instead of raising.
  if (code == TARN_INVALIDBLOBOFFSET) return 0;
  if (code != 0 && code != TARN_ENDOFBLOB) DbiError(code);
  position_ += std::max(read, 0);
  return std::max(read, 0);
}

std::int64_t TTarnBlobStream::Write(const void* buffer, std::int64_t count) {
  if (mode_ == bmRead) throw EDatabaseError(FormatMessage(db_messages::kFieldReadOnly, field_.Name()));
  if (record_ == nullptr || count <= 0) return 0;
  const std::uint16_t code =
      dataset_.Handle()->PutBlob(field_.FieldNo(), record_, false, static_cast<std::int32_t>(count),
                                 static_cast<const std::uint8_t*>(buffer), static_cast<std::int32_t>(position_));
  if (code != 0) DbiError(code);
  position_ += count;
  modified_ = true;
  return count;
}

std::int64_t TTarnBlobStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // Only soEnd asks the engine, through Size. For example, size 10 with offset -3 from soEnd gives
  // 7, and any result below 0 becomes 0.
  const std::int64_t base = origin == soBeginning ? 0 : (origin == soCurrent ? position_ : Size());
  position_ = std::max<std::int64_t>(0, base + offset);
  return position_;
}

std::int64_t TTarnBlobStream::Size() {
  if (record_ == nullptr) return 0;
  std::int32_t size = 0;
  const std::uint16_t code = dataset_.Handle()->GetBlobSize(field_.FieldNo(), record_, false, size);
  if (code != 0) DbiError(code);
  return size;
}

void TTarnBlobStream::Truncate() {
  if (record_ == nullptr) return;
  const std::uint16_t code =
      dataset_.Handle()->TruncateBlob(field_.FieldNo(), record_, false, static_cast<std::int32_t>(position_));
  if (code != 0) DbiError(code);
  // The stream counts as modified even when nothing was cut, so the destructor marks the record
  // changed.
  modified_ = true;
}

}  // namespace tarn

// Byte streams: copying between streams and the memory stream.
#include "components/stream.h"

#include <algorithm>
#include <cstring>

namespace tarn {

// A count of 0 or less means the whole source: it is rewound and Size() bytes are copied.
std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count <= 0) {
    source.Seek(0, soBeginning);
    count = source.Size();
  }
  std::vector<std::uint8_t> chunk(64 * 1024);
  std::int64_t copied = 0;
  while (copied < count) {
    const std::int64_t want = std::min<std::int64_t>(count - copied, static_cast<std::int64_t>(chunk.size()));
    const std::int64_t read = source.Read(chunk.data(), want);
    // Stops early when the source runs dry.
    if (read <= 0) break;
    const std::int64_t written = Write(chunk.data(), read);
    copied += written;
    // Stops when the destination takes fewer bytes than offered. The result counts bytes written,
    // not bytes read.
    if (written < read) break;
  }
  return copied;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  // Gives 0 when the position is at or past the end, or when count is negative.
  const std::int64_t n = std::clamp<std::int64_t>(Size() - position_, 0, std::max<std::int64_t>(count, 0));
  if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Growing the vector zero-fills any gap between the old end and a position sought beyond it.
  if (position_ + count > Size()) bytes_.resize(static_cast<std::size_t>(position_ + count));
  std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ += count;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == soBeginning ? 0 : (origin == soCurrent ? position_ : Size());
  // A seek before the start clamps to 0. A seek past the end is allowed and does not grow the
  // buffer until a write.
  position_ = std::max<std::int64_t>(0, base + offset);
  return position_;
}

}  // namespace tarn

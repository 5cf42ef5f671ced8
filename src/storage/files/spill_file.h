// TSpillFile: a temporary disk file (a result table's or a work table's file in
// the private directory) whose bytes stay in memory until they outgrow a bound.
// Only then is the file made on disk, everything written so far is written to
// it, and from there on it is an ordinary disk file. Nothing outside the
// process ever sees such a file before it spills: it is new, temporary and held
// exclusively, so keeping it in memory changes no behaviour but its cost.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/files/physical_file.h"

namespace tarn {

class TSpillFile final : public TPhysicalFile {
 public:
  explicit TSpillFile(std::int64_t memoryBound) : bound_(memoryBound) {}

  // Whether the bytes live on disk now.
  bool Spilled() const noexcept;

  std::int32_t CreateNew() override;
  std::int32_t Open() override;
  std::int32_t Close(std::int32_t handle) override;
  // Renaming or deleting a file still in memory: a rename writes it to disk
  // under the new name (a renamed file is meant to stay); a delete drops the bytes.
  std::int32_t Rename(const std::string& newName) override;
  std::int32_t Delete() override;
  std::int64_t Read(std::int32_t handle, void* buffer, std::int64_t count) override;
  std::int64_t Write(std::int32_t handle, const void* buffer, std::int64_t count) override;
  std::int32_t Flush() override;
  std::int64_t GetSize() override;
  TLockResult Lock(std::int64_t offset, std::int64_t length, TLockKind kind) override;
  bool RangeLocked(std::int64_t offset, std::int64_t length) override;
  bool Unlock(std::int64_t offset, std::int64_t length) override;
  bool StaysListedWhenClosed() const noexcept override;
  bool MayBeOnDisk() const noexcept override { return spilled_; }

 protected:
  bool ReleaseLockedSpan(std::int64_t offset, std::int64_t length) override;

 private:
  // Makes the disk file under the current name and writes the bytes to it.
  // On failure the bytes stay in memory, no file is left, and the negative
  // engine code is answered.
  std::int32_t Spill();

  std::int64_t bound_;
  bool spilled_ = false;
  bool dropped_ = false;  // deleted, or closed for the last time as a temporary file
  std::vector<std::uint8_t> bytes_;
};

}  // namespace tarn

// TTableCursor: the cursor one operation of a table component runs on: the
// component's own cursor while it is open, otherwise a temporary cursor on the
// same table that the operation opens (or leaves for the engine operation to
// open) and that goes when the operation ends. The component's database is
// held for the operation's duration and released with the object.
#pragma once

#include <functional>
#include <memory>

namespace tarn {

class TDataCursor;

enum class TCursorUse : std::uint8_t {
  Shared,     // opened shared
  Exclusive,  // opened exclusively
  Closed,     // exclusive, left closed; the table component must be closed
};

class TTableCursor {
 public:
  TTableCursor(std::function<void()> release, TDataCursor* open, std::unique_ptr<TDataCursor> temporary,
               bool openTemporary);
  ~TTableCursor();
  TTableCursor(const TTableCursor&) = delete;
  TTableCursor& operator=(const TTableCursor&) = delete;

  TDataCursor& Cursor() const noexcept { return *cursor_; }
  bool Temporary() const noexcept { return temporary_ != nullptr; }

 private:
  std::function<void()> release_;
  std::unique_ptr<TDataCursor> temporary_;
  TDataCursor* cursor_;
};

}  // namespace tarn

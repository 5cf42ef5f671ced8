// TStatementKind: what the first keywords of an SQL statement choose.
#pragma once

#include <cstdint>

namespace tarn {

enum TStatementKind : std::uint8_t {
  skNone = 0,
  skSelect = 1,
  skInsert = 2,
  skUpdate = 3,
  skDelete = 4,
  skCreateTable = 5,
  skAlterTable = 6,
  skDropTable = 7,
  skCreateIndex = 8,
  skDropIndex = 9,
};

}  // namespace tarn

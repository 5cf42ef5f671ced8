// TColumnSource: what a bound column node refers to as its Source: the
// table, cursor or source of a plan that the column belongs to. The
// expressions layer only tells whether a column has one; the layer that
// bound the column knows the class and reads it back from its own binder.
#pragma once

namespace tarn {

class TColumnSource {
 public:
  virtual ~TColumnSource() = default;

 protected:
  TColumnSource() = default;
  TColumnSource(const TColumnSource&) = default;
  TColumnSource& operator=(const TColumnSource&) = default;
};

}  // namespace tarn

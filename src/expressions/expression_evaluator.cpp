// Per-record evaluation of expression trees.
#include "expressions/expression_evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/code_page.h"
#include "platform/locale_services.h"
#include "expressions/bcd_values.h"
#include "expressions/builtin_function_rules.h"
#include "expressions/date_time_values.h"
#include "expressions/exp_token_stack.h"
#include "expressions/expression_layer.h"
#include "expressions/expression_types.h"
#include "expressions/text_code_page.h"
#include "expressions/text_word_search.h"
#include "expressions/value_conversion.h"
#include "storage/formats/data_types.h"

namespace tarn {

namespace {

bool IsIntegerType(std::uint8_t t) {
  return t == dtSmallInt || t == dtWord || t == dtInteger || t == dtLargeInt;
}

bool IsTextValue(const TExpToken& n) { return n.DataType == dtString || n.DataType == dtBlob; }

// Strings and BLOBs, memos included, both count as text for concatenation and for the text
// comparison paths below.
template <typename T>
T Read(const TExpToken& n) {
  // The bytes are copied rather than cast, so the value buffer needs no particular alignment; only
  // the first sizeof(T) bytes are read, whatever the node's data size.
  T v{};
  std::memcpy(&v, n.Value.data(), sizeof(T));
  return v;
}

template <typename T>
void Write(TExpToken& n, T v) {
  // The data size is set before the copy, so the node's recorded size always matches the width
  // just written.
  n.SetDataSize(static_cast<std::int32_t>(sizeof(T)));
  std::memcpy(n.Value.data(), &v, sizeof(T));
}

// The text of a string or memo value (up to its zero byte), without copying.
std::string_view TextOf(const TExpToken& n) {
  // A NULL node answers an empty view, so callers that treat NULL as empty text (concatenation,
  // ordering comparisons, search arguments) need no separate check.
  if (n.IsNull) return {};
  return std::string_view(reinterpret_cast<const char*>(n.Value.data()), n.StringLength());
}

std::int64_t IntValue(const TExpToken& n) {
  // Each type is read at its stored width: booleans as 16 bits, dates and times as their 32-bit
  // counts, and any other type (strings, BCD) as 0.
  switch (n.DataType) {
    case dtSmallInt: return Read<std::int16_t>(n);
    case dtWord: case dtBoolean: return Read<std::uint16_t>(n);
    case dtInteger: case dtDate: case dtTime: return Read<std::int32_t>(n);
    case dtLargeInt: return Read<std::int64_t>(n);
    case dtFloat: case dtTimeStamp: {
      const double d = Read<double>(n);
      // Floats and timestamps truncate toward zero (3.9 gives 3, -3.9 gives -3); a NaN, an
      // infinity or a magnitude at or above 9.2e18, near the int64 limit, gives 0 instead of an
      // out-of-range cast.
      return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<std::int64_t>(d) : 0;
    }
    default: return 0;
  }
}

[[noreturn]] void NumericOverflow(const TExpToken& node) {
  // The three raisers are [[noreturn]], so callers can use them in place of a return value or
  // after a switch without a fallthrough result.
  RaiseError(TARN_SQLPARSE, {.Text = "Numeric overflow in expression '" + node.Text + "'"});
}

[[noreturn]] void DoesNotFit(const TExpToken& node) {
  RaiseError(TARN_SQLPARSE, {.Text = "Value out of range for the result type of expression '" + node.Text + "'"});
}

[[noreturn]] void NotEvaluable(const TExpToken& node) {
  RaiseError(TARN_SQLPARSE, {.Text = "Internal error: '" + node.Text + "' cannot be evaluated"});
}

// A BCD, integer or boolean value as 4-decimal fixed point.
std::int64_t FixedValue(const TExpToken& n, const TExpToken& context) {
  // context is only the node named in the overflow error, not the value read. BCD and floats have
  // their own conversions; every other type goes through IntValue first, so a string converts as 0
  // and a date as its day count.
  std::int64_t fixed = 0;
  if (n.DataType == dtBCD) {
    if (!BcdToFixed(n.Value.data(), fixed)) NumericOverflow(context);
  } else if (n.DataType == dtFloat) {
    if (!FloatToFixed(Read<double>(n), fixed)) NumericOverflow(context);
  } else if (!IntegerToFixed(IntValue(n), fixed)) {
    NumericOverflow(context);
  }
  return fixed;
}

double FloatValue(const TExpToken& n) {
  // Timestamps are returned as their raw double, not split into days; a BCD value too large for
  // fixed point raises with n itself as the named expression.
  if (n.DataType == dtFloat || n.DataType == dtTimeStamp) return Read<double>(n);
  if (n.DataType == dtBCD) {
    std::int64_t fixed = 0;
    if (!BcdToFixed(n.Value.data(), fixed)) NumericOverflow(n);
    return FixedToFloat(fixed);
  }
  return static_cast<double>(IntValue(n));
}

// Stores an integer in the width of the node's type; wraps (low-order bits).
void WriteInteger(TExpToken& n, std::uint64_t v) {
  // Only the low bits of v are kept for the node's own type: 70000 into a dtSmallInt keeps 70000
  // mod 65536 = 4464. The default branch stores 32 bits, so dtInteger and any non-integer result
  // type (dates, times) land there.
  switch (n.DataType) {
    case dtSmallInt: Write(n, static_cast<std::int16_t>(static_cast<std::uint16_t>(v))); break;
    case dtWord: Write(n, static_cast<std::uint16_t>(v)); break;
    case dtLargeInt: Write(n, static_cast<std::int64_t>(v)); break;
    default: Write(n, static_cast<std::int32_t>(static_cast<std::uint32_t>(v))); break;
  }
}

void WriteFixed(TExpToken& n, std::int64_t fixed) {
  // The BCD is written at the node's own Decimals in a fixed physical size, whatever the scale of
  // the operands that produced the fixed value.
  n.SetDataSize(kBcdPhysicalSize);
  FixedToBcd(fixed, n.Decimals, n.Value.data());
}

void SetNull(TExpToken& n) {
  // Type and data size stay as they were; at most the first 256 bytes are zeroed, so a later raw
  // read of a NULL node sees zeros in that range.
  n.IsNull = true;
  std::fill(n.Value.begin(), n.Value.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(n.Value.size(), 256)),
            std::uint8_t{0});
}

void SetBoolean(TExpToken& n, bool v) {
  // The node becomes a boolean whatever type it declared, which is how comparisons and predicates
  // overwrite an operator node's copied type.
  n.DataType = dtBoolean;
  n.SubType = 0;
  n.IsNull = false;
  n.SetBooleanValue(v);
}

// NULL reads as false, so NOT NULL is true and a NULL condition selects the else branch of IF.
bool BooleanValue(const TExpToken& n) { return !n.IsNull && Read<std::uint16_t>(n) != 0; }

// Stores text in the node; an empty text is NULL. The node's declared size
// is kept when it is larger (the verified size of the expression).
void SetText(TExpToken& n, std::string_view s) {
  // Example: a node declared with size 20 that receives "ab" keeps size 20 rather than the smaller
  // size the string setter records.
  const std::int32_t declared = n.DataSize;
  n.SetStringValue(s.data(), s.size());
  if (declared > n.DataSize) n.SetDataSize(declared);
  n.IsNull = s.empty();
}

// memcpy that accepts an empty source (an empty view may have no data).
void CopyBytes(void* to, const void* from, std::size_t n) {
  // Passing a null pointer to memcpy is undefined even with a zero count, which an empty
  // string_view may hold.
  if (n != 0) std::memcpy(to, from, n);
}

// Longest text an expression may produce; REPLACE and concatenation of
// hostile expressions could otherwise grow without bound.
constexpr std::size_t kMaxTextResult = 16 * 1024 * 1024;

// Makes room for length text bytes plus the zero byte and answers the buffer.
char* PrepareText(TExpToken& n, std::size_t length) {
  // The limit is checked before the buffer is resized, so an oversized REPLACE or concatenation
  // raises before allocating.
  if (length >= kMaxTextResult)
    RaiseError(TARN_SQLPARSE, {.Text = "Result of expression '" + n.Text + "' is too large"});
  const std::int32_t declared = n.DataSize;
  // The size is the larger of length plus the zero byte and the declared size: length 5 with a
  // declared 30 stays 30, length 40 gives 41; a negative declared size counts as 0.
  n.SetDataSize(static_cast<std::int32_t>(std::max<std::size_t>(length + 1, static_cast<std::size_t>(std::max(declared, 0)))));
  return reinterpret_cast<char*>(n.Value.data());
}

void FinishText(TExpToken& n, std::size_t length) {
  // The buffer must come from PrepareText with at least this length, so index length is inside it;
  // a zero length marks the node NULL.
  n.Value[length] = 0;
  n.IsNull = length == 0;
}

// A NaN on either side fails both tests and compares as equal.
int Sign(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

int CompareValues(const TExpToken& l, const TExpToken& r) {
  const std::uint8_t lt = l.DataType, rt = r.DataType;
  // This branch takes exactly one timestamp against one date: the date's day count times
  // kMillisecondsPerDay is compared with the timestamp's milliseconds.
  if ((lt == dtTimeStamp || rt == dtTimeStamp) && (lt == dtDate || rt == dtDate)) {
    auto ms = [](const TExpToken& n) {
      return n.DataType == dtDate ? static_cast<double>(Read<std::int32_t>(n)) * kMillisecondsPerDay : Read<double>(n);
    };
    return Sign(ms(l), ms(r));
  }
  if (lt == dtBoolean && rt == dtBoolean) {
    const bool a = Read<std::uint16_t>(l) != 0, b = Read<std::uint16_t>(r) != 0;
    // True orders after false.
    return a == b ? 0 : (a ? 1 : -1);
  }
  // Integers, dates and times on both sides compare as exact int64 values, so a date against an
  // integer compares the raw day count.
  const bool exact = (IsIntegerType(lt) || lt == dtDate || lt == dtTime) &&
                     (IsIntegerType(rt) || rt == dtDate || rt == dtTime);
  if (exact) {
    const std::int64_t a = IntValue(l), b = IntValue(r);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  if (lt == dtBCD || rt == dtBCD) {
    // 4-decimal fixed point: a float side is scaled by 10000 and rounded;
    // one too large for fixed point is compared as a float.
    if (lt == dtFloat || rt == dtFloat) {
      // Here exactly one side is a float (two floats never reach this branch) and the other is BCD
      // or another type read through FixedValue.
      const TExpToken& f = lt == dtFloat ? l : r;
      std::int64_t scaled = 0;
      if (!FloatToFixed(Read<double>(f), scaled)) return Sign(FloatValue(l), FloatValue(r));
      const std::int64_t a = lt == dtFloat ? scaled : FixedValue(l, l);
      const std::int64_t b = rt == dtFloat ? scaled : FixedValue(r, r);
      return a < b ? -1 : (a > b ? 1 : 0);
    }
    const std::int64_t a = FixedValue(l, l), b = FixedValue(r, r);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  if (lt == dtBytes || lt == dtVarBytes) {
    // Bytes compare over the common prefix of the shorter data size, clamped to both buffers; on a
    // tie the shorter value orders first. Only the left type selects this branch.
    const auto size = static_cast<std::size_t>(std::max(0, std::min(l.DataSize, r.DataSize)));
    const int c = std::memcmp(l.Value.data(), r.Value.data(), std::min({size, l.Value.size(), r.Value.size()}));
    return c < 0 ? -1 : (c > 0 ? 1 : (l.DataSize < r.DataSize ? -1 : (l.DataSize > r.DataSize ? 1 : 0)));
  }
  // Every remaining pair, mixed numeric types and timestamps against numbers included, compares as
  // doubles; a non-numeric side reads as 0.
  return Sign(FloatValue(l), FloatValue(r));
}

bool Holds(TExpOperator op, int c) {
  switch (op) {
    case eoEQ: return c == 0;
    case eoNE: return c != 0;
    case eoGT: return c > 0;
    case eoLT: return c < 0;
    case eoGE: return c >= 0;
    // The default covers eoLE and any operator outside the comparison range.
    default: return c <= 0;
  }
}

void Arithmetic(TExpOperator op, const TExpToken& l, const TExpToken& r, TExpToken& out) {
  out.IsNull = false;
  if (op == eoADD && IsTextValue(l) && IsTextValue(r)) {
    // Concatenation treats NULL as empty.
    const std::string_view a = TextOf(l), b = TextOf(r);
    // Concatenation happens before the NULL check below, so 'ab' + NULL is 'ab'; both NULL gives
    // an empty, hence NULL, result.
    char* p = PrepareText(out, a.size() + b.size());
    CopyBytes(p, a.data(), a.size());
    CopyBytes(p + a.size(), b.data(), b.size());
    FinishText(out, a.size() + b.size());
    // The declared size becomes the sum of both declared sizes less one shared zero byte, e.g. 11
    // + 6 - 1 = 16, unless the result already needs more.
    out.SetDataSize(std::max<std::int32_t>(out.DataSize, l.DataSize + r.DataSize - 1));
    return;
  }
  // For every other operator a NULL operand makes the result NULL.
  if (l.IsNull || r.IsNull) return SetNull(out);
  const std::uint8_t lt = l.DataType, rt = r.DataType;
  // Dates, times and timestamps.
  if (lt == dtTimeStamp || rt == dtTimeStamp || lt == dtDate || rt == dtDate || lt == dtTime || rt == dtTime) {
    auto low32 = [](const TExpToken& n) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(IntValue(n))); };
    const double msPerDay = static_cast<double>(kMillisecondsPerDay);
    // Two timestamps always write left minus right in milliseconds as a double.
    if (lt == dtTimeStamp && rt == dtTimeStamp) return Write(out, Read<double>(l) - Read<double>(r));
    if (lt == dtTimeStamp && rt == dtDate) {
      // Timestamp minus date works in whole days: the timestamp's day is floored, so a time before
      // midnight of a negative day still counts as that day; days beyond 4e9 make the result NULL
      // rather than overflow the int64 cast.
      const double days = std::floor(Read<double>(l) / msPerDay);
      if (!std::isfinite(days) || std::fabs(days) > 4e9) return SetNull(out);
      return WriteInteger(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(days) - Read<std::int32_t>(r)));
    }
    if (lt == dtTimeStamp && rt == dtTime) {
      // fmod keeps the sign of the timestamp, so a negative timestamp gives a negative time-of-day
      // part before the time is subtracted.
      const double part = std::fmod(Read<double>(l), msPerDay);
      if (!std::isfinite(part)) return SetNull(out);
      return WriteInteger(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(part) - Read<std::int32_t>(r)));
    }
    if (lt == dtTimeStamp || rt == dtTimeStamp) {
      const bool stampLeft = lt == dtTimeStamp;
      const double stamp = Read<double>(stampLeft ? l : r);
      // The non-timestamp side is taken as a day count in its low 32 bits and scaled to
      // milliseconds; eoSUB subtracts and any other operator adds, e.g. stamp + 2 adds two days of
      // kMillisecondsPerDay.
      const double days = static_cast<double>(low32(stampLeft ? r : l)) * msPerDay;
      return Write(out, op == eoSUB ? stamp - days : stamp + days);
    }
    if ((lt == dtDate && rt == dtDate) || (lt == dtTime && rt == dtTime))
      return WriteInteger(out, static_cast<std::uint32_t>(Read<std::int32_t>(l)) - static_cast<std::uint32_t>(Read<std::int32_t>(r)));
    const bool temporalLeft = lt == dtDate || lt == dtTime;
    const std::uint32_t base = static_cast<std::uint32_t>(Read<std::int32_t>(temporalLeft ? l : r));
    const std::uint32_t n = static_cast<std::uint32_t>(low32(temporalLeft ? r : l));
    // A date or time with a number (or a date with a time) shifts the temporal value's count by
    // the other side's low 32 bits, e.g. date 10 - 3 gives 7; the unsigned arithmetic wraps and
    // the result is written as 32 bits.
    return Write(out, static_cast<std::int32_t>(op == eoSUB ? base - n : base + n));
  }
  // The result type chosen by the verifier, not the operand types, selects fixed-point arithmetic,
  // so integer and float operands are converted to fixed point here.
  if (out.DataType == dtBCD) {
    // 4-decimal fixed point with 128-bit intermediates; overflow raises.
    const std::int64_t a = FixedValue(l, out), b = FixedValue(r, out);
    std::int64_t v = 0;
    bool fits = true;
    switch (op) {
      case eoADD: fits = FixedAdd(a, b, v); break;
      case eoSUB: fits = FixedSub(a, b, v); break;
      case eoMUL: fits = FixedMul(a, b, v); break;
      case eoDIV:
        // Division by zero gives NULL rather than raising.
        if (b == 0) return SetNull(out);
        fits = FixedDiv(a, b, v);
        break;
      default: NotEvaluable(out);
    }
    if (!fits) NumericOverflow(out);
    return WriteFixed(out, v);
  }
  // Division always works in doubles unless the result is BCD, and the result type is forced to
  // float: integers 7 / 2 give 3.5.
  if (op == eoDIV || out.DataType == dtFloat) {
    const double a = FloatValue(l), b = FloatValue(r);
    double v = 0;
    switch (op) {
      case eoADD: v = a + b; break;
      case eoSUB: v = a - b; break;
      case eoMUL: v = a * b; break;
      case eoDIV:
        if (b == 0) return SetNull(out);
        v = a / b;
        break;
      default: NotEvaluable(out);
    }
    out.DataType = dtFloat;
    return Write(out, v);
  }
  // Integers wrap in the width of the result type.
  const auto a = static_cast<std::uint64_t>(IntValue(l)), b = static_cast<std::uint64_t>(IntValue(r));
  switch (op) {
    case eoADD: return WriteInteger(out, a + b);
    case eoSUB: return WriteInteger(out, a - b);
    case eoMUL: return WriteInteger(out, a * b);
    default: NotEvaluable(out);
  }
}

bool Comparison(TExpOperator op, const TExpToken& left, const TExpToken& right, const TTextCodePage& codePage) {
  // Text rules apply when the left side is text and the right is text or untyped (DataType 0).
  if (IsTextValue(left) && (IsTextValue(right) || right.DataType == 0)) {
    if ((op == eoEQ || op == eoNE) && (left.IsNull || right.IsNull)) {
      const bool equal = left.IsNull && right.IsNull;
      // For equality only NULL equals NULL; a NULL against an empty text is not equal.
      return op == eoEQ ? equal : !equal;
    }
    return Holds(op, codePage.Compare(TextOf(left), TextOf(right), false));  // NULL counts as empty
  }
  // For non-text values an ordering test with one NULL side is false, while two NULLs fall through
  // and compare their values.
  if (left.IsNull || right.IsNull) {
    if (op == eoEQ) return left.IsNull && right.IsNull;
    if (op == eoNE) return !(left.IsNull && right.IsNull);
    if (!(left.IsNull && right.IsNull)) return false;
  }
  // An untyped operand makes every non-text test false.
  if (left.DataType == 0 || right.DataType == 0) return false;
  return Holds(op, CompareValues(left, right));
}

void BinaryOperation(TExpOperator op, const TExpToken& left, const TExpToken& right, const TTextCodePage& codePage,
                     TExpToken& result) {
  // This relies on the comparison operators lying contiguously from eoEQ to eoLE in the operator
  // enumeration.
  if (op >= eoEQ && op <= eoLE) return SetBoolean(result, Comparison(op, left, right, codePage));
  if (op == eoAND || op == eoOR) {
    // A NULL operand counts as false, so NULL OR TRUE is true and NULL AND TRUE is false.
    const bool a = BooleanValue(left), b = BooleanValue(right);
    return SetBoolean(result, op == eoAND ? (a && b) : (a || b));
  }
  Arithmetic(op, left, right, result);
}

// The enCOMPARE test: eoEQ / eoNE over the first partialLength bytes of both
// texts (cut at a character boundary of the table's code page), optionally
// without regard to case.
void CompareText(TExpOperator op, std::int32_t partialLength, bool caseInsensitive, const TTextCodePage& codePage,
                 TExpToken& result, const TExpToken& right, const TExpToken& left) {
  // The operands arrive right before left. Two NULLs are equal and a single NULL is unequal; any
  // operator other than eoNE answers equality.
  if (left.IsNull || right.IsNull) {
    const bool equal = left.IsNull && right.IsNull;
    return SetBoolean(result, op == eoNE ? !equal : equal);
  }
  std::string_view a = TextOf(left), b = TextOf(right);
  if (partialLength > 0) {
    const auto n = static_cast<std::size_t>(partialLength);
    // Each side is cut independently at a character boundary no longer than the partial length, so
    // a multibyte character is never split.
    a = a.substr(0, codePage.CutLength(a, n));
    b = b.substr(0, codePage.CutLength(b, n));
  }
  const bool equal = codePage.Compare(a, b, caseInsensitive) == 0;
  SetBoolean(result, op == eoNE ? !equal : equal);
}

// LIKE: '%' any run of characters, '_' one character, characters as the
// table's code page delimits them.
bool MatchLike(std::string_view value, std::string_view pattern, const TTextCodePage& codePage) {
  // The match is greedy with backtracking to the last '%' only: starP is the pattern position
  // after that '%', starV the value position it currently absorbs up to. There is no escape
  // character.
  std::size_t v = 0, p = 0;
  std::size_t starP = std::string_view::npos, starV = 0;
  while (v < value.size()) {
    // Example: "abc" against "a%c": 'a' matches; '%' sets starP 2 and starV 1; 'b' fails against
    // 'c', so '%' absorbs 'b' (starV 2) and 'c' then matches, leaving p at the pattern's end.
    if (p < pattern.size() && pattern[p] == '%') {
      starP = ++p;
      starV = v;
      continue;
    }
    const std::size_t vLen = codePage.CharLength(value, v);
    if (p < pattern.size()) {
      const std::size_t pLen = codePage.CharLength(pattern, p);
      // '_' matches one whole character of any byte length; other characters match only when their
      // byte lengths agree and the code page judges them the same.
      if ((pLen == 1 && pattern[p] == '_') ||
          (pLen == vLen && codePage.SameChar(value.substr(v, vLen), pattern.substr(p, pLen)))) {
        v += vLen;
        p += pLen;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    // Let the last '%' absorb one more character and retry.
    starV += codePage.CharLength(value, starV);
    v = starV;
    p = starP;
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

// Byte position of the first occurrence of what in text at a character
// boundary of the table's code page, or npos. An empty search text is never
// found.
std::size_t FindText(const TTextCodePage& codePage, std::string_view text, std::string_view what, std::size_t from) {
  if (what.empty()) return std::string_view::npos;
  // The scan steps by whole characters, so a match never starts inside a multibyte character; the
  // byte comparison is case-sensitive.
  for (std::size_t i = from; i + what.size() <= text.size(); i = codePage.NextCharPos(text, i))
    if (text.compare(i, what.size(), what) == 0) return i;
  return std::string_view::npos;
}

// Intermediate values live in scratch nodes kept per thread and reused
// between evaluations, so evaluating a record takes only its result node from
// the shared pool. A thread keeps at most kMaxScratchNodes spares; beyond that,
// and while the thread ends, nodes come from and go back to the shared pool.
constexpr std::size_t kMaxScratchNodes = 64;

// The state of this thread's list; constant-initialised, so it is valid
// before the list is made and after it is destroyed.
enum class TScratchState : std::uint8_t { None, Alive, Gone };
// While the state is None the list has not been built; TakeScratchNode builds it on first use, and
// TScratchReturn sends nodes to the shared pool until then.
thread_local TScratchState tScratchState = TScratchState::None;

// A per-thread free list: Take hands out a spare or a new node, Give keeps a node if it is small
// and leaf-like, else returns it to the shared pool.
class TScratchNodes {
 public:
  TScratchNodes() {
    free_.reserve(kMaxScratchNodes);
    tScratchState = TScratchState::Alive;
  }
  ~TScratchNodes() { tScratchState = TScratchState::Gone; }
  TScratchNodes(const TScratchNodes&) = delete;
  TScratchNodes& operator=(const TScratchNodes&) = delete;

  TExpToken* Take() {
    // With no spare a fresh node comes from the shared pool; otherwise the most recently returned
    // node is reused.
    if (free_.empty()) return GetNewExpTokenInstance().release();
    TExpToken* node = free_.back().release();
    free_.pop_back();
    return node;
  }
  // A kept node's fields are all overwritten by the next Copy. A node with
  // operands, or with a buffer grown for a long text or BLOB, goes back
  // through the shared pool, which frees or trims it.
  void Give(TExpToken* node) noexcept {
    if (free_.size() >= kMaxScratchNodes || node->Value.size() > kMaxPooledValueCapacity || node->Left ||
        node->Right || node->ThirdOperand || !node->Arguments.empty()) {
      ReturnExpTokenInstance(node);
      return;
    }
    free_.emplace_back(node);  // within the reserved capacity: does not allocate
  }

 private:
  std::vector<std::unique_ptr<TExpToken>> free_;
};

TScratchNodes& ThreadScratchNodes() {
  // Built on the first call in each thread; its constructor marks the state Alive and its
  // destructor Gone at thread exit.
  thread_local TScratchNodes nodes;
  return nodes;
}

struct TScratchReturn {
  void operator()(TExpToken* node) const noexcept {
    // The state check keeps a node released during thread teardown, or before the list exists,
    // away from the list and sends it to the shared pool.
    if (tScratchState == TScratchState::Alive) ThreadScratchNodes().Give(node);
    else ReturnExpTokenInstance(node);
  }
};
using TScratchPtr = std::unique_ptr<TExpToken, TScratchReturn>;

TScratchPtr TakeScratchNode() {
  // While the thread ends (its list destroyed) the shared pool serves.
  if (tScratchState == TScratchState::Gone) return TScratchPtr(GetNewExpTokenInstance().release());
  // Calling ThreadScratchNodes here constructs the list if the state is still None.
  return TScratchPtr(ThreadScratchNodes().Take());
}

}  // namespace

// Evaluates one tree for one record; the evaluators of the built-in
// functions use its services.
class TExpressionEvaluator {
 public:
  // record and binder are kept as given; a null binder makes column reads raise and text search
  // fall back to default index parameters. The code page is built once per evaluator.
  TExpressionEvaluator(const std::uint8_t* record, TColumnBinder* binder, std::uint16_t sortID,
                       std::uint16_t languageID)
      : record_(record), binder_(binder), sortID_(sortID), languageID_(languageID), codePage_(languageID, sortID) {}

  // Makes out a constant copy of node holding the node's value. Chains of
  // unary and binary operators are followed with a list of pending frames
  // instead of recursion, so their length does not matter; functions and
  // extended predicates evaluate their arguments by calling this again.
  void EvaluateInto(const TExpToken& node, TExpToken& out);

  // For the evaluators of functions: the value of node in a scratch node of
  // this thread, an argument and its value, conversion, word search, and the
  // table's code page.
  TScratchPtr Evaluate(const TExpToken& node) {
    // The node goes back to this thread's list when the returned pointer is released.
    TScratchPtr out = TakeScratchNode();
    EvaluateInto(node, *out);
    return out;
  }
  const TExpToken& Argument(const TExpToken& node, std::size_t i) const {
    const TExpToken* a = node.GetArgumentExpToken(i);
    // A missing argument raises rather than being treated as NULL.
    if (a == nullptr) NotEvaluable(node);
    return *a;
  }
  TScratchPtr ArgumentValue(const TExpToken& node, std::size_t i) { return Evaluate(Argument(node, i)); }
  // Converts value to out's type (CAST and IF).
  void Convert(const TExpToken& node, const TExpToken& value, TExpToken& out, bool raiseOnMismatch);
  // TEXTSEARCH (1 for a match, else 0) and TEXTOCCURS (the number of matches)
  // in the text of the column node.
  std::int32_t TextMatches(const TExpToken& columnNode, std::string_view search, std::string_view text, bool occurs);
  const TTextCodePage& CodePage() const noexcept { return codePage_; }

 private:
  // A unary or binary operator node whose operands are being evaluated.
  struct TFrame {
    const TExpToken* node;
    TExpToken* out;
    TScratchPtr first;   // the operand evaluated first (AND and OR: the right one)
    TScratchPtr second;  // the other operand of a binary node
    std::uint8_t stage;
  };
  // The frames of this thread; evaluations started from within a function
  // stack theirs above the caller's. The capacity is kept between records.
  static std::vector<TFrame>& ThreadFrames() {
    thread_local std::vector<TFrame> frames;
    return frames;
  }
  // enCOMPARE nodes are binary operators with extra text-comparison settings.
  static bool IsOperator(const TExpToken& node) {
    return node.NodeClass == enUNARY || node.NodeClass == enBINARY || node.NodeClass == enCOMPARE;
  }
  // Starts an operator node: a frame, or at once for any other node.
  void Start(std::vector<TFrame>& frames, const TExpToken& node, TExpToken& out);
  // Every node that is not a unary or binary operator.
  void EvaluateOperand(const TExpToken& node, TExpToken& out);

  bool Extended(const TExpToken& node);
  void Function(const TExpToken& node, TExpToken& out);

  const std::uint8_t* record_;
  TColumnBinder* binder_;
  std::uint16_t sortID_;
  std::uint16_t languageID_;
  TTextCodePage codePage_;
};

namespace {

// Booleans are stored normalised: any value of 2 and above is 1.
void NormaliseBoolean(TExpToken& out) {
  if (out.DataType == dtBoolean && !out.IsNull && Read<std::uint16_t>(out) > 1) out.SetBooleanValue(true);
}

}  // namespace

void TExpressionEvaluator::Start(std::vector<TFrame>& frames, const TExpToken& node, TExpToken& out) {
  if (!IsOperator(node)) return EvaluateOperand(node, out);
  // An operator without its required operands raises; a unary node needs only Left.
  if (!node.Left || (node.NodeClass != enUNARY && !node.Right)) NotEvaluable(node);
  // out is first a constant copy of the operator node, so it carries the declared type, size,
  // decimals and text that the result writers rely on.
  out.Copy(node);
  out.NodeClass = enCONST;
  frames.push_back({&node, &out, {}, {}, 0});
}

// base marks where this evaluation's frames begin, so a nested call from a function only processes
// the frames it pushed.
void TExpressionEvaluator::EvaluateInto(const TExpToken& root, TExpToken& rootOut) {
  std::vector<TFrame>& frames = ThreadFrames();
  const std::size_t base = frames.size();
  // An error leaves no frame of this evaluation behind.
  struct TUnwind {
    std::vector<TFrame>& frames;
    std::size_t base;
    // Popping the frames also releases their scratch nodes, so an exception returns them to the
    // thread's list.
    ~TUnwind() {
      while (frames.size() > base) frames.pop_back();
    }
  } unwind{frames, base};
  Start(frames, root, rootOut);
  // Frames are addressed by position: an operand that is a function grows the
  // list (and may move it) while it is evaluated.
  while (frames.size() > base) {
    const std::size_t top = frames.size() - 1;
    const TExpToken& node = *frames[top].node;
    TExpToken& out = *frames[top].out;
    // Only binary AND and OR short-circuit.
    const bool logical = node.NodeClass != enUNARY && (node.Operator == eoAND || node.Operator == eoOR);
    switch (frames[top].stage) {
      case 0: {
        // The operand of a unary node; for AND and OR the right side first,
        // as it decides alone when it is false (AND) or true (OR).
        frames[top].stage = 1;
        // The scratch node is owned by the frame; if the operand is itself an operator, Start
        // pushes its frame above this one and the loop handles it next.
        frames[top].first = TakeScratchNode();
        TExpToken& value = *frames[top].first;
        Start(frames, node.NodeClass == enUNARY || !logical ? *node.Left : *node.Right, value);
        break;
      }
      case 1: {
        if (node.NodeClass == enUNARY) {
          EvaluateUnary(node.Operator, *frames[top].first, out);
          NormaliseBoolean(out);
          frames.pop_back();
          break;
        }
        if (logical) {
          const bool right = BooleanValue(*frames[top].first);
          frames[top].first.reset();
          // AND with a false right side or OR with a true one finishes without evaluating the
          // left; otherwise the left side alone decides, so the result is its truth value.
          if (node.Operator == eoAND ? !right : right) {
            SetBoolean(out, right);
            frames.pop_back();
            break;
          }
        }
        frames[top].stage = 2;
        frames[top].second = TakeScratchNode();
        TExpToken& value = *frames[top].second;
        Start(frames, logical ? *node.Left : *node.Right, value);
        break;
      }
      default: {
        if (logical) {
          SetBoolean(out, BooleanValue(*frames[top].second));
        } else {
          const TExpToken& l = *frames[top].first;
          const TExpToken& r = *frames[top].second;
          // A compare node whose left value is text uses the partial-length and case settings; any
          // other value goes through the general operation.
          if (node.NodeClass == enCOMPARE && IsTextValue(l))
            CompareText(node.Operator, node.PartialLength, node.CaseInsensitive, codePage_, out, r, l);
          else
            BinaryOperation(node.Operator, l, r, codePage_, out);
          NormaliseBoolean(out);
        }
        frames.pop_back();
        break;
      }
    }
  }
}

void TExpressionEvaluator::EvaluateOperand(const TExpToken& node, TExpToken& out) {
  // The value starts as a constant copy of the node, so constants need no further work and other
  // nodes overwrite only what they produce.
  out.Copy(node);
  out.NodeClass = enCONST;
  switch (node.NodeClass) {
    case enCONST:
      break;
    case enFIELD:
      // A quoted name the verifier resolved to a column (WasConstant) is that
      // column here too; one it turned back into a literal is an enCONST node.
      if (binder_ == nullptr)
        RaiseError(TARN_SQLPARSE, {.Text = "Internal error: Column '" + node.FieldName + "' specified illegally"});
      binder_->Read(record_, out);
      break;
    case enTUPLE:
      // A tuple stays marked as enFIELD in the copy so later steps can tell it from a plain
      // constant.
      out.NodeClass = enFIELD;
      break;
    case enEXTBINARY:
      SetBoolean(out, Extended(node));
      break;
    case enFUNC:
      Function(node, out);
      break;
    default:
      NotEvaluable(node);
  }
  NormaliseBoolean(out);
}

bool TExpressionEvaluator::Extended(const TExpToken& node) {
  // Argument 0 is evaluated once and shared by every test below.
  TScratchPtr value = Evaluate(Argument(node, 0));
  bool result = false;
  switch (node.Operator) {
    case eoLIKE: case eoNOTLIKE: {
      TScratchPtr pattern = Evaluate(Argument(node, 1));
      // A NULL value or pattern never matches LIKE, so NOT LIKE is true for it.
      result = !value->IsNull && !pattern->IsNull && MatchLike(TextOf(*value), TextOf(*pattern), codePage_);
      return node.Operator == eoNOTLIKE ? !result : result;
    }
    case eoIN: case eoNOTIN:
      // List items are evaluated one at a time and the scan stops at the first equal one, so later
      // items are not evaluated.
      for (std::size_t i = 1; i < node.Arguments.size() && !result; ++i)
        result = Comparison(eoEQ, *value, *Evaluate(Argument(node, i)), codePage_);
      return node.Operator == eoNOTIN ? !result : result;
    case eoBETWEEN: case eoNOTBETWEEN:
      // Both bounds are inclusive; the upper bound is not evaluated when the lower test fails.
      result = Comparison(eoGE, *value, *Evaluate(Argument(node, 1)), codePage_) &&
               Comparison(eoLE, *value, *Evaluate(Argument(node, 2)), codePage_);
      return node.Operator == eoNOTBETWEEN ? !result : result;
    case eoSUBIN: case eoNOTSUBIN: {
      const TExpToken& tuple = Argument(node, 1);
      // A subquery membership test needs a subquery attached to its tuple argument, otherwise it
      // raises.
      if (tuple.SubQuery == nullptr) NotEvaluable(node);
      result = tuple.SubQuery->SubSelectContains(*value);
      return node.Operator == eoNOTSUBIN ? !result : result;
    }
    default:
      NotEvaluable(node);
  }
}

// Converts value to out's type (CAST and IF): BLOBs are copied, everything
// else goes through the value conversion. A failed conversion leaves the
// target's zero value; a value out of the target's range raises.
void TExpressionEvaluator::Convert(const TExpToken& node, const TExpToken& value, TExpToken& out,
                                   bool raiseOnMismatch) {
  // The target type and size are captured before out's size is changed below.
  const std::uint8_t targetType = out.DataType;
  const std::int32_t targetSize = out.DataSize;
  out.IsNull = false;
  const bool memoSource = value.DataType == dtBlob && value.SubType == dstMemo;
  // Raw bytes are moved when the source is a non-memo BLOB or the target is a BLOB; memos take the
  // text conversion path instead.
  if ((value.DataType == dtBlob && !memoSource) || targetType == dtBlob) {
    // Bytes are copied; into a string at most its size less one, zero-terminated.
    const auto available = static_cast<std::size_t>(std::max(value.DataSize, 0));
    std::size_t n = std::min(available, value.Value.size());
    if (targetType == dtString) {
      // Into a string at most the declared size less one byte is copied, e.g. a declared size of
      // 10 takes at most 9 bytes, and never past the source's zero byte.
      if (targetSize > 0) n = std::min(n, static_cast<std::size_t>(targetSize - 1));
      const std::string_view bytes(reinterpret_cast<const char*>(value.Value.data()), n);
      const std::size_t length = std::min(n, TextOf(value).size());
      char* p = PrepareText(out, length);
      CopyBytes(p, bytes.data(), length);
      FinishText(out, length);
      return;
    }
    if (targetType == dtBlob) {
      // A string or memo source is copied up to its zero byte, any other source as raw bytes; an
      // empty result is NULL.
      if (memoSource || value.DataType == dtString) n = TextOf(value).size();
      out.SetDataSize(static_cast<std::int32_t>(n));
      std::memcpy(out.Value.data(), value.Value.data(), n);
      out.IsNull = n == 0;
      return;
    }
    // Into any other type the bytes are copied uninterpreted into a zero-filled buffer of the
    // type's fixed size, or its declared size.
    const std::int32_t size = FixedValueSize(targetType) != 0 ? FixedValueSize(targetType) : targetSize;
    out.SetDataSize(std::max(size, 0));
    std::fill(out.Value.begin(), out.Value.end(), std::uint8_t{0});
    std::memcpy(out.Value.data(), value.Value.data(), std::min(n, static_cast<std::size_t>(std::max(size, 0))));
    return;
  }
  const std::uint8_t sourceType = memoSource ? std::uint8_t{dtString} : value.DataType;
  std::int32_t sourceSize = value.DataSize;
  // A string source's size is its text length plus the zero byte, not its declared size.
  if (sourceType == dtString) sourceSize = static_cast<std::int32_t>(TextOf(value).size() + 1);
  // The conversion works in place in out's buffer, so it is sized for the larger of source and
  // target and at least 256 bytes.
  const std::int32_t room = std::max({sourceSize, targetSize, 256});
  out.SetDataSize(room);
  std::memcpy(out.Value.data(), value.Value.data(),
              std::min(static_cast<std::size_t>(std::max(sourceSize, 0)), value.Value.size()));
  const TConversionResult result = ConvertValue(sourceType, sourceSize, value.Decimals, out.Value.data(),
                                                out.Value.size(), out.Decimals, targetSize, targetType);
  // Only an out-of-range result raises, and only when asked; any other result keeps what
  // ConvertValue wrote.
  if (result == TConversionResult::DoesNotFit && raiseOnMismatch) DoesNotFit(node);
  const std::int32_t fixed = FixedValueSize(targetType);
  // After the in-place conversion the size is reset to the target type's fixed size, or its
  // declared size.
  out.DataSize = fixed != 0 ? fixed : targetSize;
  if (targetType == dtString && TextOf(out).empty()) out.IsNull = true;
}

void TExpressionEvaluator::Function(const TExpToken& node, TExpToken& out) {
  const TBuiltinFunction* function = FindBuiltinFunction(node.Operator);
  if (function == nullptr) NotEvaluable(node);
  // IsNull is cleared first, so a function that writes a value without marking NULL produces a
  // non-NULL result.
  out.IsNull = false;
  function->Evaluate(*this, node, out);
}

std::int32_t TExpressionEvaluator::TextMatches(const TExpToken& columnNode, std::string_view search,
                                               std::string_view text, bool occurs) {
  // A binder handles text search for its columns; otherwise the default index parameters are used.
  if (binder_ != nullptr) return binder_->TextSearch(columnNode, search, text, occurs, languageID_, sortID_);
  if (occurs) return TextOccurs(search, text, TTextIndexParams::Defaults(), languageID_, sortID_);
  return TextSearch(search, text, TTextIndexParams::Defaults(), languageID_, sortID_) ? 1 : 0;
}

// The evaluators of the built-in functions (builtin_functions.cpp). A NULL
// argument gives NULL where the function says so; text lengths are bytes.

void EvaluateAggregate(TExpressionEvaluator& evaluator, const TExpToken& node, TExpToken& out) {
  // Only the argument's value for the current record is produced here.
  TScratchPtr v = evaluator.ArgumentValue(node, 0);
  out.Copy(*v);
  out.NodeClass = enCONST;
}

void EvaluateCaseMapping(TExpressionEvaluator& evaluator, const TExpToken& node, TExpToken& out) {
  TScratchPtr v = evaluator.ArgumentValue(node, 0);
  if (v->IsNull) return SetNull(out);
  const std::string_view s = TextOf(*v);
  char* p = PrepareText(out, s.size());
  CopyBytes(p, s.data(), s.size());
  FinishText(out, s.size());
  // The text is copied first and then mapped in place over the same number of bytes, so the length
  // never changes.
  if (node.Operator == eoUPPER) evaluator.CodePage().UpperCase(p, s.size());
  else evaluator.CodePage().LowerCase(p, s.size());
}

void EvaluateLength(TExpressionEvaluator& evaluator, const TExpToken& node, TExpToken& out) {
  TScratchPtr v = evaluator.ArgumentValue(node, 0);
  if (v->IsNull) return SetNull(out);
  // The length counts bytes up to the zero byte, not characters.
  return Write(out, static_cast<std::int32_t>(TextOf(*v).size()));
}

void EvaluateSubstring(TExpressionEvaluator& evaluator, const TExpToken& node, TExpToken& out) {
  TScratchPtr v = evaluator.ArgumentValue(node, 0);
  TScratchPtr from = evaluator.ArgumentValue(node, 1);
  if (v->IsNull || from->IsNull) return SetNull(out);
  const std::string_view s = TextOf(*v);
  // Positions are 1-based and a start below 1 counts as 1. Example: SUBSTRING('abcdef', 3, 2)
  // starts at offset 2 and gives 'cd'.
  const std::int64_t start = std::max<std::int64_t>(IntValue(*from), 1) - 1;
  std::int64_t count = static_cast<std::int64_t>(s.size());
  if (node.Arguments.size() > 2) {
    TScratchPtr length = evaluator.ArgumentValue(node, 2);
    if (length->IsNull) return SetNull(out);
    count = IntValue(*length);
  }
  // A start past the end or a count below 1 gives empty text, which SetText marks NULL; a count
  // past the end is clipped by substr.
  if (count < 1 || start >= static_cast<std::int64_t>(s.size())) return SetText(out, {});
  return SetText(out, s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
}

void EvaluateSearch(TExpressionEvaluator& evaluator, const TExpToken& node, TExpToken& out) {
  const TTextCodePage& codePage = evaluator.CodePage();
  TScratchPtr what = evaluator.ArgumentValue(node, 0);
  TScratchPtr v = evaluator.ArgumentValue(node, 1);
  if (v->IsNull) return SetNull(out);
  // The search text comes first and the searched text second; a NULL search text is empty and so
  // is never found.
  const std::string_view s = TextOf(*v), t = TextOf(*what);
  std::int32_t result = 0;
  if (node.Operator == eoPOS) {
    const std::size_t at = FindText(codePage, s, t, 0);
    // POS answers the 1-based byte position, or 0 when not found.
    result = at == std::string_view::npos ? 0 : static_cast<std::int32_t>(at + 1);
  } else {
    // Occurrences do not overlap, since each search resumes after the previous match: 'aa' occurs
    // twice in 'aaaa'.
    for (std::size_t at = FindText(codePage, s, t, 0); at != std::string_view::npos;
         at = FindText(codePage, s, t, at + t.size()))
      ++result;
  }
  return Write(out, result);
}

void EvaluateReplace(TExpressionEvaluator& evaluator, const TExpToken& node, TExpToken& out) {
  const TTextCodePage& codePage = evaluator.CodePage();
  TScratchPtr what = evaluator.ArgumentValue(node, 0);
  TScratchPtr with = evaluator.ArgumentValue(node, 1);
  TScratchPtr v = evaluator.ArgumentValue(node, 2);
  if (v->IsNull) return SetNull(out);
  const std::string_view s = TextOf(*v), t = TextOf(*what), r = TextOf(*with);
  // An empty search text, or a replacement identical to it, leaves the text unchanged.
  if (t.empty() || t == r) return SetText(out, s);
  std::size_t count = 0;
  for (std::size_t at = FindText(codePage, s, t, 0); at != std::string_view::npos;
       at = FindText(codePage, s, t, at + t.size()))
    ++count;
  // The first pass counts matches so the exact length is known; since the matches lie within s,
  // the unsigned sum cannot go below zero. Example: 'a-b-c' with '-' replaced by '--' gives 5 + 4
  // - 2 = 7 bytes.
  const std::size_t length = s.size() + count * r.size() - count * t.size();
  // PrepareText also enforces the maximum result length before the second pass copies.
  char* p = PrepareText(out, length);
  std::size_t written = 0, last = 0;
  for (std::size_t at = FindText(codePage, s, t, 0); at != std::string_view::npos;
       at = FindText(codePage, s, t, at + t.size())) {
    CopyBytes(p + written, s.data() + last, at - last);
    written += at - last;
    CopyBytes(p + written, r.data(), r.size());
    written += r.size();
    last = at + t.size();
  }
  CopyBytes(p + written, s.data() + last, s.size() - last);
  FinishText(out, length);
}

void EvaluateTrim(TExpressionEvaluator& evaluator, const TExpToken& node, TExpToken& out) {
  TScratchPtr c = evaluator.ArgumentValue(node, 0);
  TScratchPtr v = evaluator.ArgumentValue(node, 1);
  if (v->IsNull) return SetNull(out);
  std::string_view s = TextOf(*v);
  const std::string_view ch = TextOf(*c);
  if (!ch.empty()) {
    // Only the first character of the trim argument is used; an empty or NULL trim argument leaves
    // the text unchanged.
    const std::string_view one = ch.substr(0, evaluator.CodePage().CharLength(ch, 0));
    if (node.Operator != eoTRIMTRAILING)
      while (s.size() >= one.size() && s.substr(0, one.size()) == one) s.remove_prefix(one.size());
    if (node.Operator != eoTRIMLEADING)
      while (s.size() >= one.size() && s.substr(s.size() - one.size()) == one &&
             !(one.size() == 1 && evaluator.CodePage().IsTrailBytePosition(s, s.size() - 1)))
        s.remove_suffix(one.size());
  }
  return SetText(out, s);
}

void EvaluateCast(TExpressionEvaluator& evaluator, const TExpToken& node, TExpToken& out) {
  TScratchPtr v = evaluator.ArgumentValue(node, 0);
  if (v->IsNull) return SetNull(out);
  // CAST raises when the value does not fit the target type; a NULL stays NULL without conversion.
  return evaluator.Convert(node, *v, out, true);
}

void EvaluateAbs(TExpressionEvaluator& evaluator, const TExpToken& node, TExpToken& out) {
  TScratchPtr v = evaluator.ArgumentValue(node, 0);
  if (v->IsNull) return SetNull(out);
  if (v->DataType == dtFloat) return Write(out, std::fabs(Read<double>(*v)));
  if (v->DataType == dtBCD) {
    const std::int64_t fixed = FixedValue(*v, node);
    std::int64_t result = fixed;
    // A negative BCD is negated through the checked subtraction, so the most negative fixed value
    // raises instead of wrapping.
    if (fixed < 0 && !FixedSub(0, fixed, result)) NumericOverflow(node);
    return WriteFixed(out, result);
  }
  const std::int64_t i = IntValue(*v);
  // Integer negation is unsigned and wraps in the result type's width.
  return WriteInteger(out, i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i));
}

void EvaluateRound(TExpressionEvaluator& evaluator, const TExpToken& node, TExpToken& out) {
  TScratchPtr v = evaluator.ArgumentValue(node, 0);
  if (v->IsNull) return SetNull(out);
  std::int64_t places = 0;
  if (node.Arguments.size() > 1 && node.Arguments[1]) {
    TScratchPtr d = evaluator.ArgumentValue(node, 1);
    // The places are clamped to 0..32; a NULL places argument counts as 0.
    places = d->IsNull ? 0 : std::clamp<std::int64_t>(IntValue(*d), 0, 32);
  }
  if (v->DataType == dtBCD) {
    std::int64_t result = 0;
    if (!RoundFixed(FixedValue(*v, node), static_cast<int>(places), result)) NumericOverflow(node);
    return WriteFixed(out, result);
  }
  const double x = FloatValue(*v);
  // Zero is answered at once as 0.0.
  if (x == 0) return Write(out, 0.0);
  double unit = 1;  // 10^-places as repeated products of 0.1
  for (std::int64_t i = 0; i < places; ++i) unit *= 0.1;
  const double scaled = x / unit;
  // Halves round away from zero: with no places 2.5 gives 3 and -2.5 gives -3. Non-BCD results are
  // always floats.
  const double rounded = std::trunc(x > 0 ? scaled + 0.5 : scaled - 0.5) * unit;
  out.DataType = dtFloat;
  return Write(out, rounded);
}

void EvaluateExtract(TExpressionEvaluator& evaluator, const TExpToken& node, TExpToken& out) {
  TScratchPtr v = evaluator.ArgumentValue(node, 0);
  if (v->IsNull) return SetNull(out);
  std::int32_t day = 0, ms = 0;
  // A date has no time parts and a time no date parts; the missing parts answer 0.
  const bool hasDate = v->DataType != dtTime, hasTime = v->DataType != dtDate;
  if (v->DataType == dtDate) {
    day = Read<std::int32_t>(*v);
  } else if (v->DataType == dtTime) {
    ms = Read<std::int32_t>(*v);
  } else {
    const double stamp = Read<double>(*v);
    const double days = std::floor(stamp / static_cast<double>(kMillisecondsPerDay));
    // A timestamp is split into floored days and the milliseconds left over; a day count beyond
    // 4e6 gives NULL.
    if (!std::isfinite(days) || std::fabs(days) > 4e6) return SetNull(out);
    day = static_cast<std::int32_t>(days);
    ms = static_cast<std::int32_t>(stamp - days * static_cast<double>(kMillisecondsPerDay));
  }
  int y, mo, d, h, mi, s, msec;
  DecodeDate(day, y, mo, d);
  DecodeTime(ms, h, mi, s, msec);
  std::int32_t result = 0;
  switch (node.Operator) {
    case eoEXTRACTYEAR: result = hasDate ? y : 0; break;
    case eoEXTRACTMONTH: result = hasDate ? mo : 0; break;
    case eoEXTRACTDAY: result = hasDate ? d : 0; break;
    case eoEXTRACTWEEK: result = hasDate ? WeekOfYear(day) : 0; break;
    case eoEXTRACTDAYOFWEEK: result = hasDate ? DayOfWeek(day) : 0; break;
    case eoEXTRACTHOUR: result = hasTime ? h : 0; break;
    case eoEXTRACTMINUTE: result = hasTime ? mi : 0; break;
    // The default case covers seconds and any other extract operator.
    default: result = hasTime ? s : 0; break;
  }
  return Write(out, result);
}

void EvaluateIf(TExpressionEvaluator& evaluator, const TExpToken& node, TExpToken& out) {
  // Only the chosen branch is evaluated; a NULL condition selects the else branch.
  const bool condition = BooleanValue(*evaluator.ArgumentValue(node, 0));
  TScratchPtr chosen = evaluator.ArgumentValue(node, condition ? 1 : 2);
  if (chosen->IsNull) return SetNull(out);
  // When the branch already has out's type (and for BCD its scale), the value is copied but out
  // keeps its declared type, subtype, decimals and expression text, and the larger size.
  if (chosen->DataType == out.DataType && (out.DataType != dtBCD || chosen->Decimals == out.Decimals)) {
    const std::uint8_t type = out.DataType, subType = out.SubType, decimals = out.Decimals;
    const std::int32_t size = out.DataSize;
    out.Copy(*chosen);
    out.NodeClass = enCONST;
    out.Text = node.Text;
    out.DataType = type;
    out.SubType = subType;
    out.Decimals = decimals;
    out.SetDataSize(std::max(size, chosen->DataSize));
    return;
  }
  return evaluator.Convert(node, *chosen, out, true);
}

void EvaluateTextSearch(TExpressionEvaluator& evaluator, const TExpToken& node, TExpToken& out) {
  const bool occurs = node.Operator == eoTEXTOCCURS;
  TScratchPtr search = evaluator.ArgumentValue(node, 0);
  const TExpToken& columnNode = evaluator.Argument(node, 1);
  TScratchPtr column = evaluator.Evaluate(columnNode);
  // A column argument with no source gives 0 matches.
  const std::int32_t answer =
      columnNode.Source != nullptr ? evaluator.TextMatches(columnNode, TextOf(*search), TextOf(*column), occurs) : 0;
  out.IsNull = false;
  if (occurs) {
    out.DataType = dtInteger;
    return Write(out, answer);
  }
  SetBoolean(out, answer != 0);
}

void EvaluateUnary(TExpOperator op, const TExpToken& v, TExpToken& out) {
  switch (op) {
    // NOT of NULL is true, since NULL reads as false.
    case eoNOT: return SetBoolean(out, !BooleanValue(v));
    case eoISBLANK: return SetBoolean(out, v.IsNull);
    case eoNOTBLANK: return SetBoolean(out, !v.IsNull);
    case eoPLUS: {
      // Unary plus copies the operand but keeps the operator's own expression text, which error
      // messages use.
      const std::string text = out.Text;
      out.Copy(v);
      out.Text = text;
      out.NodeClass = enCONST;
      return;
    }
    case eoMINUS:
      out.IsNull = v.IsNull;
      if (v.IsNull) return SetNull(out);
      if (v.DataType == dtFloat || v.DataType == dtTimeStamp) return Write(out, -Read<double>(v));
      if (v.DataType == dtBCD) {
        std::int64_t result = 0;
        if (!FixedSub(0, FixedValue(v, out), result)) NumericOverflow(out);
        return WriteFixed(out, result);
      }
      // Integer negation wraps: for a dtSmallInt result, -(-32768) gives 32768, whose low 16 bits
      // read back as -32768.
      return WriteInteger(out, 0 - static_cast<std::uint64_t>(IntValue(v)));
    default:
      NotEvaluable(out);
  }
}

void EvaluateBinary(TExpOperator op, const TExpToken& left, const TExpToken& right, std::uint16_t sortID,
                    std::uint16_t languageID, TExpToken& result) {
  // Each of these entry points builds a code page from the IDs for the one call.
  BinaryOperation(op, left, right, TTextCodePage(languageID, sortID), result);
}

void EvaluateCompare(TExpOperator op, std::int32_t partialLength, bool caseInsensitive, std::uint16_t sortID,
                     std::uint16_t languageID, TExpToken& result, const TExpToken& right, const TExpToken& left) {
  CompareText(op, partialLength, caseInsensitive, TTextCodePage(languageID, sortID), result, right, left);
}

bool EvaluateComparison(TExpOperator op, const TExpToken& left, const TExpToken& right, std::uint16_t sortID,
                        std::uint16_t languageID) {
  return Comparison(op, left, right, TTextCodePage(languageID, sortID));
}

bool MatchLikePattern(std::string_view value, std::string_view pattern, std::uint16_t sortID,
                      std::uint16_t languageID) {
  return MatchLike(value, pattern, TTextCodePage(languageID, sortID));
}

std::int32_t WeekOfYear(std::int32_t dayNumber) noexcept {
  int year, month, day;
  DecodeDate(dayNumber, year, month, day);
  // First Monday on or after 1 January, a week earlier when after 4 January.
  auto weekStart = [](int y) {
    const std::int64_t jan1 = DayNumberOfCivil(y, 1, 1);
    // The remainder is made non-negative so day numbers before the epoch still give 0 to 6.
    std::int64_t r = (jan1 - 1) % 7;  // 0 for a Monday
    if (r < 0) r += 7;
    std::int64_t monday = r == 0 ? jan1 : jan1 + (7 - r);
    // A first Monday later than 4 January moves back a week, so week 1 is the week that holds 4
    // January and may start in the previous year.
    if (monday > jan1 + 3) monday -= 7;
    return monday;
  };
  std::int64_t k = dayNumber - weekStart(year);
  // A day before its year's first week is counted in the previous year's weeks.
  if (k < 0) k = dayNumber - weekStart(year - 1);
  // A day exactly 364 days after the week start, week 53 by the formula, answers 1.
  if (k == 364) return 1;
  // Days 0 to 6 after the start give week 1, days 7 to 13 week 2.
  return static_cast<std::int32_t>((k + 1 + 6) / 7);
}

TExpTokenPtr EvaluateExpressionToken(const TExpToken& node, const std::uint8_t* record, TColumnBinder* binder,
                                     std::uint16_t sortID, std::uint16_t languageID) {
  TExpressionEvaluator evaluator(record, binder, sortID, languageID);
  // The result node comes from the shared pool and is owned by the caller; intermediate values use
  // this thread's scratch nodes.
  TExpTokenPtr result = GetNewExpTokenInstance();
  evaluator.EvaluateInto(node, *result);
  return result;
}

void EvaluateExpressionInto(const TExpToken& node, const std::uint8_t* record, TColumnBinder* binder,
                            std::uint16_t sortID, std::uint16_t languageID, TExpToken& out) {
  TExpressionEvaluator evaluator(record, binder, sortID, languageID);
  evaluator.EvaluateInto(node, out);
}

bool EvaluateCondition(const TExpToken& node, const std::uint8_t* record, TColumnBinder* binder,
                       std::uint16_t sortID, std::uint16_t languageID) {
  TExpressionEvaluator evaluator(record, binder, sortID, languageID);
  // The result node is a scratch node and goes back to this thread's list on return.
  const TScratchPtr result = TakeScratchNode();
  evaluator.EvaluateInto(node, *result);
  if (result->IsNull) return false;
  std::uint16_t truth = 0;
  // NULL is false; otherwise any nonzero value in the first two bytes counts as true, whatever the
  // result's type.
  std::memcpy(&truth, result->ValueData(), sizeof truth);
  return truth != 0;
}

}  // namespace tarn

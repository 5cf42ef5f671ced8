// Filter preparation: constant folding, exact constant conversion, bound
// adjustment and the enCOMPARE rewrites.
#include "expressions/filter_preparation.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "platform/code_page.h"
#include "expressions/bcd_values.h"
#include "expressions/date_time_values.h"
#include "expressions/exp_token_stack.h"
#include "expressions/expression_layer.h"
#include "expressions/expression_verifier.h"
#include "expressions/text_code_page.h"
#include "expressions/value_conversion.h"
#include "storage/formats/data_types.h"

namespace tarn {

namespace {

// The four integer types that FitConstant treats as exact: a constant of one of them can be stored
// in a column of another when its value is in range.
bool IsIntegerType(std::uint8_t t) { return t == dtSmallInt || t == dtWord || t == dtInteger || t == dtLargeInt; }

// Only these operators can keep their answers when a constant between two whole values is replaced
// by a nearby whole bound; equality and inequality have no such bound.
bool IsOrdering(TExpOperator op) { return op == eoGT || op == eoLT || op == eoGE || op == eoLE; }

// Copies the first sizeof(T) bytes of the node's value with memcpy, so the buffer needs no
// alignment for T.
template <typename T>
T Read(const TExpToken& n) {
  T v{};
  std::memcpy(&v, n.Value.data(), sizeof v);
  return v;
}

// Widens any integer constant to 64 bits. dtInteger and every type not listed are read as 32-bit,
// so callers pass only integer types, as FitConstant does.
std::int64_t IntegerOf(const TExpToken& n) {
  switch (n.DataType) {
    case dtSmallInt: return Read<std::int16_t>(n);
    case dtWord: return Read<std::uint16_t>(n);
    case dtLargeInt: return Read<std::int64_t>(n);
    default: return Read<std::int32_t>(n);
  }
}

// Range of each integer type; dtLargeInt falls to the default, where every 64-bit value fits. For
// example, 70000 fails for dtWord and passes for dtInteger.
bool FitsInteger(std::uint8_t type, std::int64_t v) {
  switch (type) {
    case dtSmallInt: return v >= -32768 && v <= 32767;
    case dtWord: return v >= 0 && v <= 65535;
    case dtInteger: return v >= INT32_MIN && v <= INT32_MAX;
    default: return true;
  }
}

// Stores an integer that fits the column's type as the constant's value.
void SetIntegerConstant(TExpToken& constant, const TExpToken& column, std::int64_t v) {
  // The constant takes the column's type and subtype, so the comparison then runs between equal
  // types.
  constant.DataType = column.DataType;
  constant.SubType = column.SubType;
  constant.Decimals = 0;
  constant.IsNull = false;
  switch (column.DataType) {
    // The narrowing casts keep the value because every caller checks FitsInteger for this type
    // first.
    case dtSmallInt: { const auto x = static_cast<std::int16_t>(v); constant.SetDataSize(2); std::memcpy(constant.Value.data(), &x, 2); break; }
    case dtWord: { const auto x = static_cast<std::uint16_t>(v); constant.SetDataSize(2); std::memcpy(constant.Value.data(), &x, 2); break; }
    case dtLargeInt: { constant.SetDataSize(8); std::memcpy(constant.Value.data(), &v, 8); break; }
    default: { const auto x = static_cast<std::int32_t>(v); constant.SetDataSize(4); std::memcpy(constant.Value.data(), &x, 4); break; }
  }
}

// A value lying strictly between two whole units of the column's type: an
// ordering comparison keeps its answers with the nearest whole bound
// (< x and <= x become <= floor(x); > x and >= x become >= ceil(x)).
bool AdjustBound(TExpOperator& op, double floorValue, std::int64_t& bound) {
  // Equality has no whole-number substitute (an integer column never equals 2.5), so non-ordering
  // operators return false. For example, < 2.5 becomes <= 2 and > 2.5 becomes >= 3; for -2.5, the
  // floor is -3, so < -2.5 becomes <= -3.
  if (!IsOrdering(op)) return false;
  const bool below = op == eoLT || op == eoLE;
  const double b = below ? floorValue : floorValue + 1;
  // Keeps the cast inside the 64-bit range and rejects NaN. A false result leaves op unchanged,
  // because op is written only below.
  if (!(b > -9.2e18 && b < 9.2e18)) return false;
  bound = static_cast<std::int64_t>(b);
  op = below ? eoLE : eoGE;
  return true;
}

// Brings a comparison constant to the column's type when that is exact,
// adjusting an ordering operator where the constant falls between two
// values of the column's type. False: the constant stays as it is and the
// comparison is answered per record by value.
bool FitConstant(TExpOperator& op, const TExpToken& column, TExpToken& constant) {
  const std::uint8_t target = column.DataType, source = constant.DataType;
  if (IsIntegerType(target)) {
    if (IsIntegerType(source)) {
      // Integer to integer needs only a range check. For example, 100000 against a dtSmallInt
      // column returns false and stays as it is.
      const std::int64_t v = IntegerOf(constant);
      if (!FitsInteger(target, v)) return false;
      SetIntegerConstant(constant, column, v);
      return true;
    }
    double x = 0;
    bool whole = false;
    std::int64_t v = 0;
    // Infinity and NaN are never fitted. A whole value must also lie inside the 64-bit range
    // before it is cast.
    if (source == dtFloat) {
      x = Read<double>(constant);
      if (!std::isfinite(x)) return false;
      whole = x == std::trunc(x) && std::fabs(x) < 9.2e18;
      if (whole) v = static_cast<std::int64_t>(x);
    } else if (source == dtBCD) {
      std::int64_t fixed = 0;
      // BcdToFixed yields a scaled integer with kBcdScale per unit. Integer division truncates
      // toward zero, so v is the whole part and whole is true only when no fraction remains.
      if (!BcdToFixed(constant.Value.data(), fixed)) return false;
      whole = fixed % kBcdScale == 0;
      v = fixed / kBcdScale;
      x = FixedToFloat(fixed);
      if (!whole) {
        // Bound from the exact fixed-point value.
        if (!IsOrdering(op)) return false;
        // Truncation moves a negative fraction up, so one is subtracted to get the floor. For
        // example, -2.5 gives v -2 and floorValue -3, so < -2.5 becomes <= -3 and > -2.5 becomes
        // >= -2.
        const std::int64_t floorValue = fixed < 0 ? v - 1 : v;
        const bool below = op == eoLT || op == eoLE;
        const std::int64_t bound = below ? floorValue : floorValue + 1;
        if (!FitsInteger(target, bound)) return false;
        op = below ? eoLE : eoGE;
        SetIntegerConstant(constant, column, bound);
        return true;
      }
    } else {
      // Strings, dates and other sources are never fitted to an integer column.
      return false;
    }
    if (whole) {
      if (!FitsInteger(target, v)) return false;
      SetIntegerConstant(constant, column, v);
      return true;
    }
    // The operator is adjusted on a copy and written back only when the bound also fits the
    // column. For example, 2.5 with eoLT becomes 2 with eoLE.
    std::int64_t bound = 0;
    TExpOperator adjusted = op;
    if (!AdjustBound(adjusted, std::floor(x), bound) || !FitsInteger(target, bound)) return false;
    op = adjusted;
    SetIntegerConstant(constant, column, bound);
    return true;
  }
  // Every integer up to 2^53 in magnitude is exact in a double, so only those are converted.
  // ConvertConstant gets the constant as both source and destination.
  if (target == dtFloat) {
    if (!IsIntegerType(source)) return false;
    const std::int64_t v = IntegerOf(constant);
    constexpr std::int64_t kExactLimit = std::int64_t{1} << 53;
    if (v > kExactLimit || v < -kExactLimit) return false;
    return ConvertConstant(constant, constant.Value.data(), column, constant);
  }
  // A float is accepted only when its fixed-point form converts back to the same double, so no
  // rounding enters the comparison.
  if (target == dtBCD) {
    std::int64_t fixed = 0;
    if (IsIntegerType(source)) {
      if (!IntegerToFixed(IntegerOf(constant), fixed)) return false;
    } else if (source == dtFloat) {
      const double x = Read<double>(constant);
      if (!FloatToFixed(x, fixed) || FixedToFloat(fixed) != x) return false;
    } else {
      return false;
    }
    std::int64_t unit = 1;
    // unit is the fixed-point step just past the column's last decimal. A remainder means the
    // constant has more decimals than the column holds, so it is left as it is.
    for (int i = column.Decimals; i < kBcdMaxDecimals; ++i) unit *= 10;
    if (fixed % unit != 0) return false;
    constant.DataType = dtBCD;
    constant.SubType = column.SubType;
    constant.Decimals = column.Decimals;
    constant.SetDataSize(kBcdPhysicalSize);
    FixedToBcd(fixed, column.Decimals, constant.Value.data());
    return true;
  }
  // The timestamp's double is divided into days. A whole day fits any operator. A fractional day
  // fits only an ordering operator, through AdjustBound: 1.5 days with > becomes >= 2.
  if (target == dtDate && source == dtTimeStamp) {
    const double days = Read<double>(constant) / static_cast<double>(kMillisecondsPerDay);
    // The 2e9-day limit keeps the day count inside the 32-bit range used for the cast below.
    if (!std::isfinite(days) || std::fabs(days) > 2e9) return false;
    std::int64_t day = 0;
    if (days == std::floor(days)) {
      day = static_cast<std::int64_t>(days);
    } else if (!AdjustBound(op, std::floor(days), day)) {
      return false;
    }
    const auto d = static_cast<std::int32_t>(day);
    constant.DataType = dtDate;
    constant.SubType = column.SubType;
    constant.Decimals = 0;
    constant.SetDataSize(4);
    std::memcpy(constant.Value.data(), &d, 4);
    return true;
  }
  // A date constant against a timestamp column is converted in place by ConvertConstant. Any other
  // pairing of types returns false.
  if (target == dtTimeStamp && source == dtDate) return ConvertConstant(constant, constant.Value.data(), column, constant);
  return false;
}

// Text constants are never type-fitted; only the string equality rewrites below handle them.
bool IsTextType(std::uint8_t t) { return t == dtString || t == dtBlob; }

// Views the constant's bytes up to StringLength, the form the code page uses to find character
// boundaries.
std::string_view TextOfConstant(const TExpToken& n) {
  return std::string_view(reinterpret_cast<const char*>(n.Value.data()), n.StringLength());
}

class TFilterPreparer {
 public:
  TFilterPreparer(TColumnBinder* binder, bool noPartialCompare, bool caseInsensitive, std::uint16_t sortID,
                  std::uint16_t languageID)
      : binder_(binder), noPartialCompare_(noPartialCompare),
        caseInsensitive_(caseInsensitive), sortID_(sortID), languageID_(languageID), codePage_(languageID, sortID) {}

  // The prepared copy of the tree. Nodes still to be copied wait in a list
  // (with the place their copy goes) instead of being reached by recursion,
  // so chains of any length are prepared with a flat stack.
  TExpTokenPtr Prepare(const TExpToken& root);

 private:
  // source is the original node. slot is the owning pointer that receives its copy, either in a
  // parent copy or in Prepare's result. parent becomes the copy's Parent. Argument lists are sized
  // before any slot in them is queued, so queued slots are not moved.
  struct TPending {
    const TExpToken* source;
    TExpTokenPtr* slot;
    TExpToken* parent;
  };

  // Walks Left, Right and every argument with an explicit stack, skipping null links. It returns
  // true at the first tuple found.
  static bool ContainsTuple(const TExpToken* node) {
    std::vector<const TExpToken*> pending{node};
    while (!pending.empty()) {
      const TExpToken* next = pending.back();
      pending.pop_back();
      if (next == nullptr) continue;
      if (next->NodeClass == enTUPLE) return true;
      pending.push_back(next->Left.get());
      pending.push_back(next->Right.get());
      for (const auto& a : next->Arguments) pending.push_back(a.get());
    }
    return false;
  }
  // Only a subtree with no columns and no tuples anywhere, and not already a constant, is
  // evaluated ahead of the records. A null node is never foldable.
  static bool IsFoldable(const TExpToken* node) {
    return node != nullptr && node->NodeClass != enTUPLE && node->NodeClass != enCONST && !ContainsFields(node) &&
           !ContainsTuple(node);
  }
  // The copy of a node, its operands not yet there.
  static TExpTokenPtr CopyOf(const TExpToken& node, TExpToken* parent) {
    // The copy is re-parented into the new tree; its operands arrive later through queued slots.
    TExpTokenPtr copy = GetNewExpTokenInstance();
    copy->Copy(node);
    copy->Parent = parent;
    return copy;
  }
  void Later(const TExpToken& node, TExpTokenPtr& slot, TExpToken* parent) {
    pending_.push_back({&node, &slot, parent});
  }
  // A column-free subtree computed once, or a constant copied; empty for
  // anything else, which is prepared later.
  TExpTokenPtr ConstantNow(const TExpToken& reference, const TExpToken& node, TExpToken* parent) {
    if (node.NodeClass == enCONST) {
      // A placeholder's value is fixed once prepared: the copy is a plain
      // constant, which an index can serve.
      TExpTokenPtr copy = CopyOf(node, parent);
      copy->IsParameter = false;
      return copy;
    }
    if (!IsFoldable(&node)) return {};
    // Computed once with the binder and the table's sort and language, so it is not re-evaluated
    // per record.
    TExpTokenPtr value = EvaluateConstant(reference, node, binder_, sortID_, languageID_);
    value->Parent = parent;
    return value;
  }
  // The argument list of the copy sized as the original's, up to its last entry.
  static void SizeArguments(const TExpToken& node, TExpToken& copy) {
    // Trailing empty arguments are dropped, while empty ones in between keep their places. For
    // example, [a, null, b, null] gives three slots.
    std::size_t count = node.Arguments.size();
    while (count > 0 && !node.Arguments[count - 1]) --count;
    copy.Arguments.resize(count);
  }
  TExpTokenPtr PrepareNode(const TExpToken& node, TExpToken* parent);
  void PrepareComparison(const TExpToken& node, TExpToken& copy);
  void PrepareLike(const TExpToken& node, TExpToken& copy);
  void PrepareList(const TExpToken& node, TExpToken& copy);

  TColumnBinder* binder_;
  bool noPartialCompare_;
  bool caseInsensitive_;
  std::uint16_t sortID_;
  std::uint16_t languageID_;
  TTextCodePage codePage_;  // the table's: what a character is in patterns and prefixes
  std::vector<TPending> pending_;
};

// The root's slot is the local result. Each PrepareNode may queue more nodes, and the loop runs
// until none is left. Clearing the queue first lets one preparer run Prepare again.
TExpTokenPtr TFilterPreparer::Prepare(const TExpToken& root) {
  TExpTokenPtr result;
  pending_.clear();
  Later(root, result, nullptr);
  while (!pending_.empty()) {
    const TPending next = pending_.back();
    pending_.pop_back();
    *next.slot = PrepareNode(*next.source, next.parent);
  }
  return result;
}

TExpTokenPtr TFilterPreparer::PrepareNode(const TExpToken& node, TExpToken* parent) {
  TExpTokenPtr copy = CopyOf(node, parent);
  switch (node.NodeClass) {
    case enBINARY:
    case enCOMPARE:
      // The range check relies on eoEQ through eoLE being consecutive enumerators. A binary node
      // with another operator, or with an operand missing, falls through and has both operands
      // copied as they are.
      if (node.Operator >= eoEQ && node.Operator <= eoLE && node.Left && node.Right) {
        PrepareComparison(node, *copy);
        break;
      }
      [[fallthrough]];
    case enUNARY:
      if (node.Left) Later(*node.Left, copy->Left, copy.get());
      if (node.Right) Later(*node.Right, copy->Right, copy.get());
      break;
    case enFUNC:
      // Column-free arguments are computed once; they keep their own types,
      // which the function expects (a SUBSTRING position stays an integer).
      SizeArguments(node, *copy);
      for (std::size_t i = 0; i < copy->Arguments.size(); ++i) {
        const TExpToken* argument = node.Arguments[i].get();
        if (argument == nullptr) continue;
        copy->Arguments[i] = ConstantNow(*argument, *argument, copy.get());
        if (!copy->Arguments[i]) Later(*argument, copy->Arguments[i], copy.get());
      }
      break;
    case enEXTBINARY:
      if (node.Operator == eoLIKE || node.Operator == eoNOTLIKE)
        PrepareLike(node, *copy);
      else
        PrepareList(node, *copy);
      break;
    // Constants, columns and other leaf classes are copied with nothing further queued.
    default:
      break;
  }
  return copy;
}

void TFilterPreparer::PrepareList(const TExpToken& node, TExpToken& copy) {
  SizeArguments(node, copy);
  for (std::size_t i = 0; i < copy.Arguments.size(); ++i) {
    const TExpToken* argument = node.Arguments[i].get();
    if (argument == nullptr) continue;
    // Argument 0 is the tested value and is always prepared later. For eoSUBIN and eoNOTSUBIN, no
    // argument is folded.
    const bool listValue = i > 0 && node.Operator != eoSUBIN && node.Operator != eoNOTSUBIN;
    TExpTokenPtr value = listValue ? ConstantNow(*node.Arguments[0], *argument, &copy) : TExpTokenPtr{};
    if (!value) {
      Later(*argument, copy.Arguments[i], &copy);
      continue;
    }
    // List values and bounds take the tested value's type when that is
    // exact; otherwise they are compared by value per record.
    if (!value->IsNull && !IsTextType(value->DataType) && value->DataType != node.Arguments[0]->DataType) {
      // For BETWEEN, argument 1 is a lower bound tested with >= and argument 2 an upper bound
      // tested with <=. Other list operators test equality.
      TExpOperator op = node.Operator == eoBETWEEN || node.Operator == eoNOTBETWEEN ? (i == 1 ? eoGE : eoLE) : eoEQ;
      const TExpOperator wanted = op;
      TExpTokenPtr trial = GetNewExpTokenInstance();
      trial->Copy(*value);
      // The fit runs on a trial copy and is adopted only with the wanted operator, since a list
      // entry has no operator of its own. For example, BETWEEN 1.5 AND 3.5 on an integer column
      // becomes BETWEEN 2 AND 3.
      if (FitConstant(op, *node.Arguments[0], *trial) && op == wanted) value->Copy(*trial);
    }
    copy.Arguments[i] = std::move(value);
  }
}

void TFilterPreparer::PrepareComparison(const TExpToken& node, TExpToken& copy) {
  // The left side is always queued; only the right side is folded, and it is fitted to the left
  // side's type as set by verification.
  Later(*node.Left, copy.Left, &copy);
  TExpTokenPtr constant = ConstantNow(*node.Left, *node.Right, &copy);
  if (!constant) {
    Later(*node.Right, copy.Right, &copy);
    return;
  }
  const TExpToken& left = *node.Left;
  if (!constant->IsNull && !IsTextType(constant->DataType) && constant->DataType != left.DataType) {
    TExpOperator op = copy.Operator;
    // The operator is replaced only on success. For example, intcol < 2.5 becomes intcol <= 2.
    if (FitConstant(op, left, *constant)) copy.Operator = op;
  }
  if ((copy.Operator == eoEQ || copy.Operator == eoNE) && !constant->IsNull && constant->DataType == dtString &&
      IsTextType(left.DataType)) {
    const std::size_t length = constant->StringLength();
    // A '*' byte that is the trail byte of a multibyte character is part of that character, not a
    // partial-compare mark.
    const bool star = length > 0 && constant->Value[length - 1] == '*' &&
                      !codePage_.IsTrailBytePosition(TextOfConstant(*constant), length - 1);
    if (star || caseInsensitive_) {
      copy.NodeClass = enCOMPARE;
      copy.CaseInsensitive = caseInsensitive_;
    }
    if (star) {
      // PartialLength is the byte count before the star. For example, 'AB*' becomes 'AB' plus a
      // terminator, with PartialLength 2 and DataSize 3. With noPartialCompare, or with a lone
      // '*', PartialLength is 0 and the star stays in the value.
      copy.PartialLength = noPartialCompare_ ? 0 : static_cast<std::int32_t>(length - 1);
      if (copy.PartialLength > 0) {
        constant->Value[length - 1] = 0;
        constant->DataSize = static_cast<std::int32_t>(length);
      }
    }
  }
  copy.Right = std::move(constant);
}

void TFilterPreparer::PrepareLike(const TExpToken& node, TExpToken& copy) {
  const TExpToken* value = node.GetArgumentExpToken(0);
  const TExpToken* pattern = node.GetArgumentExpToken(1);
  TExpTokenPtr constant = pattern != nullptr ? ConstantNow(*pattern, *pattern, &copy) : TExpTokenPtr{};
  // The arguments as they are, the pattern computed once where possible.
  auto keepArguments = [&] {
    SizeArguments(node, copy);
    for (std::size_t i = 0; i < copy.Arguments.size(); ++i) {
      if (!node.Arguments[i]) continue;
      if (i == 1 && constant)
        copy.Arguments[i] = std::move(constant);
      else
        Later(*node.Arguments[i], copy.Arguments[i], &copy);
    }
  };
  // A missing tested value, or a pattern that is not a non-null string constant, keeps the LIKE
  // with its arguments prepared as they are.
  if (value == nullptr || !constant || constant->NodeClass != enCONST || constant->IsNull ||
      constant->DataType != dtString)
    return keepArguments();
  // A pattern that is a plain prefix followed by one '%' is a partial
  // equality comparison.
  const std::string_view text = TextOfConstant(*constant);
  std::size_t percents = 0, lastPercent = 0;
  bool underscore = false;
  // Steps one character at a time with the code page. Bytes of multibyte characters are skipped,
  // so they are never taken for '%' or '_'.
  for (std::size_t i = 0; i < text.size(); i = codePage_.NextCharPos(text, i)) {
    if (codePage_.CharLength(text, i) != 1) continue;
    if (text[i] == '%') {
      ++percents;
      lastPercent = i;
    } else if (text[i] == '_') {
      underscore = true;
    }
  }
  // Only a pattern with exactly one '%', at its end, no '_', and at least one prefix character is
  // rewritten. For example, 'A%B%' and '%' stay LIKE, while 'AB%' is rewritten.
  if (percents != 1 || underscore || lastPercent + 1 != text.size() || text.size() < 2) return keepArguments();
  const std::size_t prefix = text.size() - 1;
  // For 'AB%', prefix is 2: the value becomes 'AB' plus a terminator and DataSize 3. LIKE becomes
  // an eoEQ partial compare and NOT LIKE becomes eoNE.
  constant->Value[prefix] = 0;
  constant->DataSize = static_cast<std::int32_t>(prefix + 1);
  copy.Arguments.clear();
  copy.NodeClass = enCOMPARE;
  copy.Operator = node.Operator == eoLIKE ? eoEQ : eoNE;
  copy.PartialLength = static_cast<std::int32_t>(prefix);
  // The rewritten compare stays case-sensitive whatever the caseInsensitive_ setting is. The
  // tested value moves to Left and the argument list is emptied.
  copy.CaseInsensitive = false;
  Later(*value, copy.Left, &copy);
  copy.Right = std::move(constant);
}

}  // namespace

// Each call uses a fresh preparer holding the compare settings; the original tree is only read,
// and the prepared copy is returned.
TExpTokenPtr BuildNextFilterExpression(const TExpToken& node, TColumnBinder* binder, const TFilterCompare& compare) {
  TFilterPreparer preparer(binder, compare.NoPartialCompare, compare.CaseInsensitive, compare.SortID,
                           compare.LanguageID);
  return preparer.Prepare(node);
}

TExpTokenPtr EvaluateConstant(const TExpToken& typeReference, const TExpToken& node, TColumnBinder* binder,
                              std::uint16_t sortID, std::uint16_t languageID) {
  (void)typeReference;
  // typeReference is ignored. The node is evaluated with the binder and a null second argument,
  // and the result is marked as a plain constant, not a parameter.
  TExpTokenPtr value = EvaluateExpressionToken(node, nullptr, binder, sortID, languageID);
  value->NodeClass = enCONST;
  value->IsParameter = false;
  return value;
}

bool ConvertConstant(const TExpToken& value, const std::uint8_t* bytes, const TExpToken& typeReference,
                     TExpToken& destination) {
  const std::int32_t sourceSize = FixedValueSize(value.DataType);
  const std::int32_t targetSize = FixedValueSize(typeReference.DataType);
  // A FixedValueSize of 0 for either type makes the conversion return false at once.
  if (sourceSize == 0 || targetSize == 0) return false;
  std::array<std::uint8_t, 64> buffer{};
  // Converting inside a local buffer lets bytes point into destination itself, as in FitConstant's
  // calls, where value and destination are the same token.
  std::memcpy(buffer.data(), bytes, static_cast<std::size_t>(sourceSize));
  const TConversionResult result = ConvertValue(value.DataType, sourceSize, value.Decimals, buffer.data(),
                                                buffer.size(), typeReference.Decimals, targetSize,
                                                typeReference.DataType);
  // A value outside the target type's range raises TARN_SQLPARSE naming both texts. Any other
  // result besides Converted returns false and leaves destination as it was.
  if (result == TConversionResult::DoesNotFit)
    RaiseError(TARN_SQLPARSE,
               {.Text = "Constant '" + value.Text + "' is out of range for the type of '" + typeReference.Text + "'"});
  if (result != TConversionResult::Converted) return false;
  destination.SetDataSize(targetSize);
  std::memcpy(destination.Value.data(), buffer.data(), static_cast<std::size_t>(targetSize));
  destination.DataType = typeReference.DataType;
  destination.SubType = typeReference.SubType;
  destination.Decimals = typeReference.Decimals;
  destination.IsNull = false;
  return true;
}

}  // namespace tarn

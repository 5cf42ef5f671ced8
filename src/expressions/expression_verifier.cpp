// Checking and typing of expression trees.
#include "expressions/expression_verifier.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "expressions/ansi_text_forms.h"
#include "expressions/builtin_function_rules.h"
#include "expressions/exp_token_stack.h"
#include "expressions/exp_tree.h"
#include "expressions/expression_layer.h"
#include "expressions/expression_messages.h"
#include "expressions/expression_types.h"
#include "storage/formats/data_types.h"

namespace tarn {

namespace {

bool IsTemporalType(std::uint8_t type) { return type == dtDate || type == dtTime || type == dtTimeStamp; }

bool IsTextNode(const TExpToken& node) { return IsStringOrMemoType(node.DataType, node.SubType); }

// A parameter is excluded even when it is null, because its value is known only when the
// expression runs.
bool IsNullConstant(const TExpToken& node) {
  return node.NodeClass == enCONST && node.IsNull && !node.IsParameter;
}

// Succeeds only for a non-null, non-parameter integer literal, and reads its value from the first
// four bytes of Value.
bool IsIntegerConstant(const TExpToken* node, std::int32_t& value) {
  if (node == nullptr || node->NodeClass != enCONST || node->IsNull || node->IsParameter ||
      node->DataType != dtInteger)
    return false;
  std::memcpy(&value, node->Value.data(), sizeof value);
  return true;
}

bool IsAggregate(TExpOperator op) {
  const TBuiltinFunction* function = FindBuiltinFunction(op);
  return function != nullptr && function->Aggregate;
}

// Names a node's kind for type-mismatch messages; a kind not listed, such as a comparison or a
// tuple, gives an empty name.
std::string_view KindName(const TExpToken& node) {
  switch (node.NodeClass) {
    case enUNARY: case enBINARY: return "expression";
    case enFIELD: return "column";
    case enCONST: return "constant";
    case enFUNC: return "function";
    default: return "";
  }
}

// Undoes OfferConstantAsColumn: the node is a literal again, with the type, size and scale saved
// when it was taken for a column.
void RevertToConstant(TExpToken& node) {
  node.NodeClass = enCONST;
  node.DataType = node.SavedDataType;
  node.SubType = node.SavedSubType;
  node.DataSize = node.SavedDataSize;
  node.Decimals = node.SavedDecimals;
  node.FieldName.clear();
  node.FieldNumber = 0;
  node.Source = nullptr;
  node.WasConstant = false;
}

// The fixed storage size of a type in bytes; strings and any other variable-sized type give 0, so
// callers set their size separately.
std::int32_t FixedSizeOf(std::uint8_t type) {
  switch (type) {
    case dtDate: case dtInteger: case dtTime: return 4;
    case dtFloat: case dtTimeStamp: case dtLargeInt: case dtBlob: return 8;
    case dtBoolean: case dtSmallInt: case dtWord: return 2;
    case dtBCD: return kBcdPhysicalSize;
    default: return 0;
  }
}

}  // namespace

// Checks and types one tree; the typing rules of the built-in functions
// (below) use its messages and services.
class TExpressionVerifier {
 public:
  // The names and the description are held as views, so the strings behind them must outlive the
  // verifier.
  TExpressionVerifier(TarnErrorCode code, std::string_view database, std::string_view table,
                      TColumnBinder* binder, std::string_view description)
      : code_(code), database_(database), table_(table), binder_(binder), description_(description) {}

  [[noreturn]] void Raise(std::string message) const {
    RaiseError(code_, {.Database = database_, .Table = table_, .Text = message});
  }
  [[noreturn]] void RaiseIn(std::string_view message) const {
    std::string text(message);
    text.append(description_);
    Raise(std::move(text));
  }

  // "Invalid column ..." naming the column and its table.
  [[noreturn]] void RaiseInvalidColumn(const TExpToken& node) const {
    std::string message(expmsg::kInvalidColumn);
    message += node.FieldName;
    message += '\'';
    message += expmsg::kInvalidColumnTable;
    message += '\'';
    message += node.TableName;
    message += '\'';
    message += expmsg::kSpecifiedIn;
    RaiseIn(message);
  }

  // Verifies the subtree children first, walking it with a list of pending
  // steps instead of recursion, so chains of any length are verified with a
  // flat stack.
  void Verify(TExpToken* parent, TExpToken& root, bool transform);
  // Also used on its own by VerifyDataTypeToken, which has no binder.
  void VerifyDataType(TExpToken& node);

  // For the typing rules of functions.
  std::string_view Description() const noexcept { return description_; }
  // The boolean transformation of a function's result, when the function's
  // place asks for it.
  void TransformResult(TExpToken& node) const { MaybeTransform(node, functionTransform_); }

 private:
  // Without a binder no name resolves, so every column raises the invalid-column error.
  bool FindField(TExpToken& node) const { return binder_ != nullptr && binder_->Resolve(node); }
  void OfferConstantAsColumn(TExpToken& node) const;
  void ConvertTemporalConstant(TExpToken& stringSide, const TExpToken& temporalSide) const;
  void VerifyBinary(TExpToken& node);
  // What is checked of a node once its operands are verified.
  void VerifyNode(TExpToken& node, bool transform);
  void VerifyFunction(TExpToken& node, bool transform);
  void VerifyExtended(TExpToken& node);
  void MaybeTransform(TExpToken& node, bool transform) const;

  TarnErrorCode code_;
  std::string_view database_;
  std::string_view table_;
  TColumnBinder* binder_;
  std::string_view description_;
  bool functionTransform_ = false;  // whether the function being typed is transformed
};

// A string literal whose text names a column becomes that column. For example, 'Amount' turns into
// the column Amount when the binder knows it. The literal's type is saved first, so that
// VerifyBinary and LiteralOnly can revert it. Parameters, empty text and "*" are never offered.
void TExpressionVerifier::OfferConstantAsColumn(TExpToken& node) const {
  if (node.NodeClass != enCONST || node.IsParameter || node.DataType != dtString || node.Text.empty() ||
      node.Text == "*")
    return;
  node.FieldName = node.Text;
  node.SavedDataType = node.DataType;
  node.SavedSubType = node.SubType;
  node.SavedDataSize = node.DataSize;
  node.SavedDecimals = node.Decimals;
  if (FindField(node)) {
    node.NodeClass = enFIELD;
    node.WasConstant = true;
  } else {
    node.FieldName.clear();
  }
}

// Replaces a string literal's value with the binary value parsed for the other side's type: a day
// number or milliseconds (4 bytes), or a timestamp double (8 bytes). A non-literal, a parameter, a
// NULL or text that does not parse raises the date-expected error. Only after that does the node
// take the temporal type.
void TExpressionVerifier::ConvertTemporalConstant(TExpToken& stringSide, const TExpToken& temporalSide) const {
  bool valid = stringSide.NodeClass == enCONST && !stringSide.IsParameter && !stringSide.IsNull;
  if (valid) {
    const std::string text = stringSide.StringValue();
    switch (temporalSide.DataType) {
      case dtDate: {
        std::int32_t day = 0;
        valid = TryStrToAnsiDate(text, day);
        if (valid) {
          stringSide.SetDataSize(4);
          std::memcpy(stringSide.Value.data(), &day, 4);
        }
        break;
      }
      case dtTime: {
        std::int32_t ms = 0;
        valid = TryStrToAnsiTime(text, ms);
        if (valid) {
          stringSide.SetDataSize(4);
          std::memcpy(stringSide.Value.data(), &ms, 4);
        }
        break;
      }
      default: {
        double stamp = 0;
        valid = TryStrToAnsiDateTime(text, stamp);
        if (valid) {
          stringSide.SetDataSize(8);
          std::memcpy(stringSide.Value.data(), &stamp, 8);
        }
        break;
      }
    }
  }
  if (!valid) {
    std::string message(expmsg::kDateExpected);
    message += stringSide.Text;
    message += '\'';
    message += expmsg::kIn;
    RaiseIn(message);
  }
  stringSide.DataType = temporalSide.DataType;
  stringSide.SubType = temporalSide.SubType;
  stringSide.DataSize = FixedSizeOf(temporalSide.DataType);
  stringSide.Decimals = temporalSide.Decimals;
}

// Only a boolean at the root of the tree, or directly under NOT, AND or OR, is rewritten to "=
// True". A boolean used as an operand anywhere else keeps its form.
void TExpressionVerifier::MaybeTransform(TExpToken& node, bool transform) const {
  if (!transform || node.DataType != dtBoolean) return;
  const TExpToken* parent = node.Parent;
  if (parent == nullptr || ((parent->NodeClass == enUNARY || parent->NodeClass == enBINARY) &&
                            (parent->Operator == eoNOT || parent->Operator == eoAND || parent->Operator == eoOR)))
    TransformBooleanExpression(node);
}

// An iterative post-order walk. Each step is met twice: the first time it sets the parent, offers
// the constant as a column and pushes the operands; the second time, once every operand is typed,
// it runs VerifyNode.
void TExpressionVerifier::Verify(TExpToken* parent, TExpToken& root, bool transform) {
  struct TStep {
    TExpToken* node;
    TExpToken* parent;
    bool transform;
    bool operandsPushed;
  };
  std::vector<TStep> steps{{&root, parent, transform, false}};
  while (!steps.empty()) {
    // The step is copied, not referenced, because the push_back calls below can reallocate the
    // vector.
    const TStep step = steps.back();
    TExpToken& node = *step.node;
    if (step.operandsPushed) {
      steps.pop_back();
      VerifyNode(node, step.transform);
      continue;
    }
    // The flag is set before anything is pushed, while back() is still this step.
    steps.back().operandsPushed = true;
    node.Parent = step.parent;
    OfferConstantAsColumn(node);
    // Operands are pushed last first, so they are verified in order.
    switch (node.NodeClass) {
      case enUNARY:
        // A missing operand is reported with the nesting message.
        if (!node.Left) RaiseIn(expmsg::kNestedTooDeeply);
        steps.push_back({node.Left.get(), &node, step.transform, false});
        break;
      case enBINARY:
      case enCOMPARE:
        if (!node.Left || !node.Right) RaiseIn(expmsg::kNestedTooDeeply);
        steps.push_back({node.Right.get(), &node, step.transform, false});
        steps.push_back({node.Left.get(), &node, step.transform, false});
        break;
      case enFUNC:
      case enEXTBINARY:
        // An empty argument slot is an absent optional argument and is skipped.
        for (std::size_t i = node.Arguments.size(); i-- > 0;) {
          if (!node.Arguments[i]) continue;
          // A function whose first argument is a condition (IF) transforms
          // only that argument.
          const TBuiltinFunction* function = node.NodeClass == enFUNC ? FindBuiltinFunction(node.Operator) : nullptr;
          // For a condition-first function such as IF, argument 0 is always transformed and the
          // others never are. In IF(a, b, c), a is rewritten if boolean, while b and c are left as
          // they are.
          const bool argumentTransform = function != nullptr && function->ConditionFirst ? i == 0 : step.transform;
          steps.push_back({node.Arguments[i].get(), &node, argumentTransform, false});
        }
        break;
      default:
        break;
    }
  }
}

// Runs after every operand of the node has been typed, so the operands' DataType, SubType and
// sizes are final.
void TExpressionVerifier::VerifyNode(TExpToken& node, bool transform) {
  switch (node.NodeClass) {
    case enUNARY: {
      const TExpToken& operand = *node.Left;
      if (!CheckUnaryTypes(node.Operator, operand.DataType)) {
        std::string message(expmsg::kTypeMismatchBetween);
        message += '\'';
        message += node.Text;
        message += expmsg::kUnaryMismatchOperator;
        message += '\'';
        message += operand.Text;
        message += '\'';
        message += expmsg::kIn;
        RaiseIn(message);
      }
      node.DataType = GetUnaryResultDataType(node.Operator, operand.DataType);
      node.SubType = GetUnaryResultSubType(node.Operator, operand.SubType);
      node.DataSize = operand.DataSize;
      node.Decimals = operand.Decimals;
      // A boolean result is two bytes, whatever the operand's size was.
      if (node.DataType == dtBoolean) node.DataSize = 2;
      break;
    }
    case enBINARY:
    case enCOMPARE:
      VerifyBinary(node);
      break;
    case enFIELD:
      // "*" and literals already resolved as columns are skipped; any other column must resolve
      // now, or the invalid-column error is raised.
      if (node.FieldName != "*" && !node.WasConstant && !FindField(node)) {
        RaiseInvalidColumn(node);
      }
      MaybeTransform(node, transform);
      break;
    case enTUPLE:
      // A tuple must be a sub-select of exactly one column, and the tuple takes that column's type
      // from TypeSubSelectColumn.
      if (node.SubQuery == nullptr || node.SubQuery->SubSelectColumnCount() != 1) RaiseIn(expmsg::kSubSelectColumns);
      if (!node.SubQuery->TypeSubSelectColumn(node)) {
        RaiseInvalidColumn(node);
      }
      break;
    case enFUNC:
      VerifyFunction(node, transform);
      break;
    case enEXTBINARY:
      VerifyExtended(node);
      break;
    default:
      break;
  }
}

// Steps 1 and 2 can change an operand from a column back to a constant, or change its type, so
// they must run before the type check in step 3.
void TExpressionVerifier::VerifyBinary(TExpToken& node) {
  TExpToken* left = node.Left.get();
  TExpToken* right = node.Right.get();
  auto columnOrFunction = [](const TExpToken& n) { return n.NodeClass == enFIELD || n.NodeClass == enFUNC; };
  // 1. Two column-bearing sides where one column was a string constant: that
  // one is a literal again (the right side first; only one is reverted).
  if (columnOrFunction(*left) && columnOrFunction(*right) && ContainsFields(left) && ContainsFields(right)) {
    TExpToken* rightField = GetFieldToken(right);
    TExpToken* leftField = GetFieldToken(left);
    if (rightField != nullptr && rightField->WasConstant)
      RevertToConstant(*rightField);
    else if (leftField != nullptr && leftField->WasConstant)
      RevertToConstant(*leftField);
  }
  // 2. A string constant against a date, time or timestamp becomes that type.
  if (left->NodeClass == enCONST || right->NodeClass == enCONST) {
    if (IsTemporalType(left->DataType) && right->DataType == dtString)
      ConvertTemporalConstant(*right, *left);
    else if (IsTemporalType(right->DataType) && left->DataType == dtString)
      ConvertTemporalConstant(*left, *right);
  }
  // 3. Operand types.
  if (!CheckBinaryTypes(node.Operator, left->DataType, left->SubType, right->SubType, right->DataType)) {
    std::string message(expmsg::kTypeMismatchBetween);
    message += KindName(*left);
    message += " '";
    message += left->Text;
    message += "' and ";
    message += KindName(*right);
    message += " '";
    message += right->Text;
    message += '\'';
    message += expmsg::kIn;
    RaiseIn(message);
  }
  // 4. Result type, size and scale.
  node.DataType = GetBinaryResultDataType(node.Operator, left->DataType, left->SubType, right->SubType, right->DataType);
  node.SubType = GetBinaryResultSubType(node.Operator, left->DataType, left->SubType, right->SubType, right->DataType);
  node.Decimals = 0;
  // Each string size counts one terminating byte (CAST gives length + 1), so concatenating sizes
  // 11 and 21 gives 31: both texts and a single terminator.
  if (node.Operator == eoADD && IsTextNode(*left) && IsTextNode(*right)) {
    node.DataSize = left->DataSize + right->DataSize - 1;
  } else if (node.DataType == dtString) {
    node.DataSize = std::max(left->DataSize, right->DataSize);
  } else {
    node.DataSize = FixedSizeOf(node.DataType);
    // A BCD result keeps the larger scale of its two operands. Any other fixed type has scale 0.
    if (node.DataType == dtBCD) node.Decimals = std::max(left->Decimals, right->Decimals);
  }
}

// An operator without a built-in entry is left untyped. Missing required arguments raise the
// nesting message before the typing rule runs, so rules may dereference arguments 0 to
// MinArguments - 1. functionTransform_ passes this node's transform flag to TransformResult.
void TExpressionVerifier::VerifyFunction(TExpToken& node, bool transform) {
  const TBuiltinFunction* function = FindBuiltinFunction(node.Operator);
  if (function == nullptr) return;
  for (std::size_t i = 0; i < function->MinArguments; ++i)
    if (node.GetArgumentExpToken(i) == nullptr) RaiseIn(expmsg::kNestedTooDeeply);
  functionTransform_ = transform;
  function->Type(*this, node);
}

namespace {

void TakeTypeOf(TExpToken& node, const TExpToken& source) {
  node.DataType = source.DataType;
  node.SubType = source.SubType;
  node.DataSize = source.DataSize;
  node.Decimals = source.Decimals;
}

// A text function's result: a memo for a memo, else a string, of the source's size.
void TextResultOf(TExpToken& node, const TExpToken& source) {
  node.DataType = IsMemoType(source.DataType, source.SubType) ? std::uint8_t{dtBlob} : std::uint8_t{dtString};
  node.SubType = IsMemoType(source.DataType, source.SubType) ? std::uint8_t{dstMemo} : std::uint8_t{0};
  node.DataSize = source.DataSize;
  node.Decimals = 0;
}

void IntegerResult(TExpToken& node) {
  node.DataType = dtInteger;
  node.SubType = 0;
  node.DataSize = 4;
}

// A literal the binder took for a column name is a literal again where
// only a constant makes sense.
void LiteralOnly(TExpToken* n) {
  if (n != nullptr && n->NodeClass == enFIELD && n->WasConstant) RevertToConstant(*n);
}

}  // namespace

// COUNT accepts an argument of any type and is always an integer. Every other aggregate needs a
// numeric or temporal argument and keeps its type, so SUM of a smallint column types as a
// smallint.
void TypeAggregate(TExpressionVerifier& verifier, TExpToken& node) {
  const TExpToken& arg0 = *node.Arguments[0];
  constexpr std::uint8_t kAccepted[] = {dtDate, dtSmallInt, dtInteger, dtFloat, dtBCD,
                                        dtTime, dtTimeStamp, dtWord, dtLargeInt};
  if (node.Operator != eoCOUNT &&
      std::find(std::begin(kAccepted), std::end(kAccepted), arg0.DataType) == std::end(kAccepted)) {
    std::string message = node.Text;
    message += expmsg::kAggregateFunction;
    message += expmsg::kAggregateNumeric;
    verifier.RaiseIn(message);
  }
  // A count is an integer whatever it counts (HAVING COUNT(name) > 1 compares
  // numbers); the other aggregates take their argument's type.
  if (node.Operator == eoCOUNT) {
    IntegerResult(node);
    return;
  }
  TakeTypeOf(node, arg0);
}

// The argument must be a string or a memo. The result is the same kind and the same size.
void TypeCaseMapping(TExpressionVerifier& verifier, TExpToken& node) {
  const TExpToken& arg0 = *node.Arguments[0];
  if (!IsTextNode(arg0)) {
    std::string message(expmsg::kTypeMismatchBetween);
    message += FindBuiltinFunction(node.Operator)->Name;
    message += expmsg::kFunctionArgumentMismatch;
    verifier.RaiseIn(message);
  }
  TextResultOf(node, arg0);
}

// The argument must be text; the result is a 4-byte integer.
void TypeLength(TExpressionVerifier& verifier, TExpToken& node) {
  if (!IsTextNode(*node.Arguments[0])) verifier.RaiseIn(expmsg::kLengthMismatch);
  IntegerResult(node);
}

// FROM must be an integer and the optional FOR too. The result is sized like the whole source
// text.
void TypeSubstring(TExpressionVerifier& verifier, TExpToken& node) {
  const TExpToken& arg0 = *node.Arguments[0];
  const TExpToken* arg2 = node.GetArgumentExpToken(2);
  if (!IsTextNode(arg0)) verifier.RaiseIn(expmsg::kSubstringExpression);
  if (node.Arguments[1]->DataType != dtInteger) verifier.RaiseIn(expmsg::kSubstringFromInteger);
  if (arg2 != nullptr && arg2->DataType != dtInteger) verifier.RaiseIn(expmsg::kSubstringForInteger);
  TextResultOf(node, arg0);
}

// Search and replacement may only be literals, so names taken for columns are reverted. Both must
// be plain strings, while the text searched may be a memo.
void TypeReplace(TExpressionVerifier& verifier, TExpToken& node) {
  TExpToken& search = *node.Arguments[0];
  TExpToken& replacement = *node.Arguments[1];
  const TExpToken& text = *node.Arguments[2];
  LiteralOnly(&search);
  LiteralOnly(&replacement);
  if (!IsTextNode(text)) verifier.RaiseIn(expmsg::kReplaceInString);
  if (search.DataType != dtString) verifier.RaiseIn(expmsg::kReplaceSearch);
  if (replacement.DataType != dtString) verifier.RaiseIn(expmsg::kReplaceReplacement);
  TextResultOf(node, text);
}

// The same rule serves POS and OCCURS, and only the messages differ. The search text must be a
// plain string literal, and the result is an integer.
void TypeSearch(TExpressionVerifier& verifier, TExpToken& node) {
  TExpToken& search = *node.Arguments[0];
  const bool pos = node.Operator == eoPOS;
  LiteralOnly(&search);
  if (!IsTextNode(*node.Arguments[1])) verifier.RaiseIn(pos ? expmsg::kPosInMismatch : expmsg::kOccursInMismatch);
  if (search.DataType != dtString) verifier.RaiseIn(pos ? expmsg::kPosSearchMismatch : expmsg::kOccursSearchMismatch);
  IntegerResult(node);
}

// The trim character must be a non-null string literal exactly one character long, and the result
// follows the text's kind and size.
void TypeTrim(TExpressionVerifier& verifier, TExpToken& node) {
  TExpToken& character = *node.Arguments[0];
  const TExpToken& text = *node.Arguments[1];
  LiteralOnly(&character);
  if (!IsTextNode(text)) verifier.RaiseIn(expmsg::kTrimFromString);
  if (character.NodeClass != enCONST || character.IsParameter || character.IsNull || character.DataType != dtString ||
      character.StringLength() != 1)
    verifier.RaiseIn(expmsg::kTrimCharacter);
  TextResultOf(node, text);
}

// The argument must be a date, time or timestamp; the result is an integer.
void TypeExtract(TExpressionVerifier& verifier, TExpToken& node) {
  if (!IsTemporalType(node.Arguments[0]->DataType)) verifier.RaiseIn(expmsg::kExtractType);
  IntegerResult(node);
}

// The node's own DataType is the target type. VerifyDataType sets its size and scale, and a
// boolean target may then be rewritten like any other boolean result.
void TypeCast(TExpressionVerifier& verifier, TExpToken& node) {
  verifier.VerifyDataType(node);
  verifier.TransformResult(node);
}

// A NULL literal branch takes the other branch's type, as in IF(c, NULL, 5), where the NULL types
// as an integer. If both branches are NULL, no type can be found, so an error is raised. The
// branches must then be comparable by the equality rules.
void TypeIf(TExpressionVerifier& verifier, TExpToken& node) {
  TExpToken& condition = *node.Arguments[0];
  TExpToken& then = *node.Arguments[1];
  TExpToken& otherwise = *node.Arguments[2];
  if (condition.DataType != dtBoolean) verifier.RaiseIn(expmsg::kIfCondition);
  const bool thenNull = IsNullConstant(then);
  const bool elseNull = IsNullConstant(otherwise);
  if (thenNull && elseNull) {
    std::string message(expmsg::kIfBothNull);
    message.append(verifier.Description());
    message += expmsg::kIfBothNullTail;
    verifier.Raise(std::move(message));
  }
  if (thenNull) TakeTypeOf(then, otherwise);
  if (elseNull) TakeTypeOf(otherwise, then);
  if (!CheckBinaryTypes(eoEQ, then.DataType, then.SubType, otherwise.SubType, otherwise.DataType))
    verifier.RaiseIn(expmsg::kIfMismatch);
  node.DataType = then.DataType;
  node.SubType = then.SubType;
  // A string result is sized for the longer branch. Any other type takes the then-branch's size
  // and scale.
  if (then.DataType == dtString) {
    node.DataSize = std::max(then.DataSize, otherwise.DataSize);
    node.Decimals = std::max(then.Decimals, otherwise.Decimals);
  } else {
    node.DataSize = then.DataSize;
    node.Decimals = then.Decimals;
  }
  verifier.TransformResult(node);
}

// Only numeric types are accepted, and the result keeps the argument's type.
void TypeAbs(TExpressionVerifier& verifier, TExpToken& node) {
  const TExpToken& arg0 = *node.Arguments[0];
  constexpr std::uint8_t kAccepted[] = {dtSmallInt, dtInteger, dtFloat, dtBCD, dtWord, dtLargeInt};
  if (std::find(std::begin(kAccepted), std::end(kAccepted), arg0.DataType) == std::end(kAccepted))
    verifier.RaiseIn(expmsg::kAbsType);
  TakeTypeOf(node, arg0);
}

// Only float and BCD can be rounded. Places, when given, must be an integer literal from 0 to 32,
// so a column or parameter is refused.
void TypeRound(TExpressionVerifier& verifier, TExpToken& node) {
  const TExpToken& arg0 = *node.Arguments[0];
  const TExpToken* places = node.GetArgumentExpToken(1);
  if (arg0.DataType != dtFloat && arg0.DataType != dtBCD) verifier.RaiseIn(expmsg::kRoundType);
  if (places != nullptr) {
    std::int32_t value = 0;
    if (!IsIntegerConstant(places, value)) verifier.RaiseIn(expmsg::kRoundPlaces);
    if (value < 0 || value > 32) verifier.RaiseIn(expmsg::kRoundPlacesRange);
  }
  TakeTypeOf(node, arg0);
}

// The search text must be a text literal, and the column must be a column node of text type.
// TEXTSEARCH gives a boolean, which may be rewritten; TEXTOCCURS gives an integer.
void TypeTextSearch(TExpressionVerifier& verifier, TExpToken& node) {
  TExpToken& search = *node.Arguments[0];
  const TExpToken& column = *node.Arguments[1];
  const bool textSearch = node.Operator == eoTEXTSEARCH;
  LiteralOnly(&search);
  if (!IsTextNode(search))
    verifier.RaiseIn(textSearch ? expmsg::kTextSearchTextMismatch : expmsg::kTextOccursTextMismatch);
  if (search.NodeClass != enCONST)
    verifier.RaiseIn(textSearch ? expmsg::kTextSearchConstant : expmsg::kTextOccursConstant);
  if (column.NodeClass != enFIELD) verifier.RaiseIn(textSearch ? expmsg::kTextSearchColumn : expmsg::kTextOccursColumn);
  if (!IsTextNode(column))
    verifier.RaiseIn(textSearch ? expmsg::kTextSearchColumnMismatch : expmsg::kTextOccursColumnMismatch);
  node.SubType = 0;
  node.Decimals = 0;
  if (textSearch) {
    node.DataType = dtBoolean;
    node.DataSize = 2;
    verifier.TransformResult(node);
  } else {
    IntegerResult(node);
  }
}

// Argument 0 is the tested value and the rest are operands. Every extended operator, including any
// not listed below, ends up typed as a 2-byte boolean.
void TExpressionVerifier::VerifyExtended(TExpToken& node) {
  TExpToken* value = node.GetArgumentExpToken(0);
  if (value == nullptr || node.Arguments.size() < 2) RaiseIn(expmsg::kNestedTooDeeply);
  auto mismatch = [&](std::string_view name, const TExpToken& operand) {
    std::string message(expmsg::kTypeMismatchBetween);
    message += name;
    message += expmsg::kOperatorAndExpression;
    message += '\'';
    message += operand.Text;
    message += '\'';
    message += expmsg::kIn;
    RaiseIn(message);
  };
  switch (node.Operator) {
    case eoLIKE:
    case eoNOTLIKE: {
      const std::string_view name = node.Operator == eoLIKE ? "LIKE" : "NOT LIKE";
      TExpToken* pattern = node.GetArgumentExpToken(1);
      if (pattern == nullptr) RaiseIn(expmsg::kNestedTooDeeply);
      if (!IsTextNode(*value)) mismatch(name, *value);
      if (pattern->DataType != dtString) mismatch(name, *pattern);
      break;
    }
    case eoIN: case eoNOTIN: case eoBETWEEN: case eoNOTBETWEEN: {
      const std::string_view name = node.Operator == eoIN      ? "IN"
                                    : node.Operator == eoNOTIN ? "NOT IN"
                                    : node.Operator == eoBETWEEN ? "BETWEEN"
                                                                 : "NOT BETWEEN";
      // Each IN element or BETWEEN bound must be comparable with the value. A string literal
      // against a temporal value is first converted, so BETWEEN on a date column accepts quoted
      // bounds.
      for (std::size_t i = 1; i < node.Arguments.size(); ++i) {
        TExpToken* argument = node.Arguments[i].get();
        if (argument == nullptr) RaiseIn(expmsg::kNestedTooDeeply);
        if (IsTemporalType(value->DataType) && argument->NodeClass == enCONST && argument->DataType == dtString)
          ConvertTemporalConstant(*argument, *value);
        if (!CheckBinaryTypes(eoEQ, value->DataType, value->SubType, argument->SubType, argument->DataType))
          mismatch(name, *argument);
      }
      break;
    }
    case eoSUBIN:
    case eoNOTSUBIN: {
      TExpToken* tuple = node.GetArgumentExpToken(1);
      if (tuple == nullptr) RaiseIn(expmsg::kNestedTooDeeply);
      // The sub-select's single column, typed when the tuple was verified, must be comparable with
      // the value. The error message names no operator.
      if (!CheckBinaryTypes(eoEQ, value->DataType, value->SubType, tuple->SubType, tuple->DataType))
        mismatch("", *tuple);
      break;
    }
    default:
      break;
  }
  node.DataType = dtBoolean;
  node.SubType = 0;
  node.DataSize = 2;
  node.Decimals = 0;
}

// Sets the size and scale of a type. A string length of 1 to 250 is stored as length + 1; a byte
// length is stored as it is. Without a length, the size comes from argument 0, or is 10 when there
// is none. Float and BCD take a scale only when both size and scale are given, and a BCD scale
// must be below 5.
void TExpressionVerifier::VerifyDataType(TExpToken& node) {
  const TExpToken* cast = node.GetArgumentExpToken(0);
  const TExpToken* size = node.GetArgumentExpToken(1);
  const TExpToken* scale = node.GetArgumentExpToken(2);
  node.Decimals = 0;
  std::int32_t value = 0;
  auto lengthRangeError = [&] {
    std::string message(expmsg::kLengthRange);
    message += "250";
    message += expmsg::kIn;
    RaiseIn(message);
  };
  switch (node.DataType) {
    case dtString:
      if (size != nullptr) {
        if (!IsIntegerConstant(size, value)) RaiseIn(expmsg::kLengthInteger);
        if (value < 1 || value > 250) lengthRangeError();
        node.DataSize = value + 1;
      } else {
        node.DataSize = cast != nullptr ? cast->DataSize : 10;
      }
      break;
    case dtBytes:
    case dtVarBytes:
      if (size != nullptr) {
        if (!IsIntegerConstant(size, value)) RaiseIn(expmsg::kLengthInteger);
        if (value < 1 || value > 250) lengthRangeError();
        node.DataSize = value;
      } else {
        node.DataSize = cast != nullptr ? cast->DataSize : 10;
      }
      break;
    case dtFloat:
    case dtBCD:
      node.DataSize = node.DataType == dtFloat ? 8 : kBcdPhysicalSize;
      if (size != nullptr && scale != nullptr) {
        if (!IsIntegerConstant(scale, value) || value < 0 || value > 255) RaiseIn(expmsg::kScaleInteger);
        if (node.DataType == dtBCD && value >= 5) {
          std::string message(expmsg::kBcdScale);
          message.append(description_);
          Raise(std::move(message));
        }
        node.Decimals = static_cast<std::uint8_t>(value);
      }
      break;
    case dtBlob:
      // A blob needs both the size and scale arguments as integer literals. The scale must be 1,
      // 2, 3, 5 or 7, and the subtype is that value plus 21.
      node.DataSize = cast != nullptr ? cast->DataSize : kBlobReferenceSize;
      if (!IsIntegerConstant(size, value)) RaiseIn(expmsg::kBlobFirstInteger);
      if (!IsIntegerConstant(scale, value)) RaiseIn(expmsg::kBlobTypeInteger);
      if (value != 1 && value != 2 && value != 3 && value != 5 && value != 7) RaiseIn(expmsg::kBlobTypeValue);
      node.SubType = static_cast<std::uint8_t>(value + 21);
      break;
    default:
      node.DataSize = FixedSizeOf(node.DataType);
      break;
  }
}

// The entry point: verifies and types the tree rooted at node, with parent as its parent,
// resolving columns through binder.
void VerifyExpressionToken(TarnErrorCode errorCode, std::string_view databaseName, std::string_view tableName,
                           bool transformBooleans, TColumnBinder* binder, TExpToken* parent, TExpToken& node,
                           std::string_view description) {
  TExpressionVerifier verifier(errorCode, databaseName, tableName, binder, description);
  verifier.Verify(parent, node, transformBooleans);
}

// Types a bare data-type node; without a binder, no column is looked up.
void VerifyDataTypeToken(TarnErrorCode errorCode, std::string_view databaseName, std::string_view tableName,
                         TExpToken& node, std::string_view description) {
  TExpressionVerifier verifier(errorCode, databaseName, tableName, nullptr, description);
  verifier.VerifyDataType(node);
}

// Turns a boolean node into "(node) = True" in place. Its contents and children move into a new
// inner node, and the children's Parent pointers are moved to it. The node object stays where it
// was, so the pointer from its own parent stays valid.
void TransformBooleanExpression(TExpToken& node) {
  TExpTokenPtr inner = GetNewExpTokenInstance();
  inner->Copy(node);
  inner->Left = std::move(node.Left);
  inner->Right = std::move(node.Right);
  inner->ThirdOperand = std::move(node.ThirdOperand);
  inner->Arguments = std::move(node.Arguments);
  node.Arguments.clear();
  if (inner->Left) inner->Left->Parent = inner.get();
  if (inner->Right) inner->Right->Parent = inner.get();
  if (inner->ThirdOperand) inner->ThirdOperand->Parent = inner.get();
  for (auto& argument : inner->Arguments)
    if (argument) argument->Parent = inner.get();
  inner->Parent = &node;

  TExpTokenPtr truth = GetNewExpTokenInstance();
  truth->NodeClass = enCONST;
  truth->Text = "True";
  truth->DataType = dtBoolean;
  truth->SetBooleanValue(true);
  truth->Parent = &node;

  // The parent is saved first, because Initialize clears the node.
  TExpToken* parent = node.Parent;
  node.Initialize();
  node.NodeClass = enBINARY;
  node.Operator = eoEQ;
  node.Text = "=";
  node.DataType = dtBoolean;
  node.DataSize = 2;
  node.Parent = parent;
  node.Left = std::move(inner);
  node.Right = std::move(truth);
}

// Iterative search for any column. Constants and tuples are leaves, and null operands are skipped.
bool ContainsFields(const TExpToken* node) {
  std::vector<const TExpToken*> pending{node};
  while (!pending.empty()) {
    const TExpToken* next = pending.back();
    pending.pop_back();
    if (next == nullptr) continue;
    switch (next->NodeClass) {
      case enFIELD:
        return true;
      case enUNARY:
      case enBINARY:
      case enCOMPARE:
        pending.push_back(next->Left.get());
        pending.push_back(next->Right.get());
        break;
      case enFUNC:
      case enEXTBINARY:
        for (const auto& argument : next->Arguments) pending.push_back(argument.get());
        break;
      default:
        break;
    }
  }
  return false;
}

// Walks Left, Right and Arguments of every node, whatever its kind, and stops at the first
// aggregate function.
bool ContainsAggregates(const TExpToken* node) {
  std::vector<const TExpToken*> pending{node};
  while (!pending.empty()) {
    const TExpToken* next = pending.back();
    pending.pop_back();
    if (next == nullptr) continue;
    if (next->NodeClass == enFUNC && IsAggregate(next->Operator)) return true;
    pending.push_back(next->Left.get());
    pending.push_back(next->Right.get());
    for (const auto& argument : next->Arguments) pending.push_back(argument.get());
  }
  return false;
}

// Looks only at the top of the tree, not into AND operands. NOT inverts the answer: NOT(a OR b)
// gives false, and NOT(NOT(a OR b)) gives true.
bool ContainsOrs(const TExpToken* node) {
  if (node == nullptr) return false;
  if (node->NodeClass == enBINARY && node->Operator == eoOR) return true;
  if (node->NodeClass == enUNARY && node->Operator == eoNOT) return !ContainsOrs(node->Left.get());
  return false;
}

// True for a NOT node, or for a binary node that has a NOT above it through a chain of binary
// nodes only. Any other kind of node in between stops the search.
bool ContainsNots(const TExpToken* node) {
  if (node == nullptr) return false;
  if (node->NodeClass == enUNARY && node->Operator == eoNOT) return true;
  if (node->NodeClass != enBINARY) return false;
  for (const TExpToken* p = node->Parent; p != nullptr; p = p->Parent) {
    if (p->NodeClass == enUNARY && p->Operator == eoNOT) return true;
    if (p->NodeClass != enBINARY) return false;
  }
  return false;
}

// A name that is not an aggregate gives eoNOTDEFINED.
TExpOperator GetOperatorForAggregate(std::string_view name) {
  const TBuiltinFunction* function = FindAggregateFunction(name);
  return function != nullptr ? function->Operator : eoNOTDEFINED;
}

}  // namespace tarn

// TSelectPlan::Describe: the plan as text, every part binding and
// preparation decided, so that two plans (or one plan before and after
// executions) can be compared.
#include "sql/select_plan.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tarn {

namespace {

// Writes two lowercase hex digits per byte, high nibble first. For example, byte 58 has high
// nibble 3 and low nibble 10, so it becomes "3a".
void AppendHex(std::string& out, const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
}

// One node per line, indented by depth, operands in order; without
// recursion, so long chains are described with a flat stack.
void DescribeTree(std::string& out, const TExpToken* root, int indent) {
  // An absent tree still writes one "-" line at its indent, so an empty WHERE, scan or HAVING
  // keeps its own line in the text and two plans line up section by section.
  if (root == nullptr) {
    out += std::string(static_cast<std::size_t>(indent), ' ') + "-\n";
    return;
  }
  // Each entry pairs a node with the indent its line gets; children are pushed two spaces deeper
  // than their parent.
  std::vector<std::pair<const TExpToken*, int>> pending{{root, indent}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    std::string line(static_cast<std::size_t>(depth), ' ');
    line += "class=" + std::to_string(node->NodeClass) + " op=" + std::to_string(node->Operator) + " text='" +
            node->Text + "'";
    // A field node also shows table.field#number; once bound to a source, it adds the source's
    // correlation name after "@".
    if (node->NodeClass == enFIELD) {
      line += " column=" + node->TableName + "." + node->FieldName + "#" + std::to_string(node->FieldNumber);
      if (node->Source != nullptr) line += "@" + PlanSourceOf(*node)->CorrelationName;
    }
    line += " type=" + std::to_string(node->DataType) + "/" + std::to_string(node->SubType) + "/" +
            std::to_string(node->DataSize) + "/" + std::to_string(node->Decimals);
    if (node->JoinType != jtNone) line += " join=" + std::to_string(node->JoinType);
    if (node->IsJoinExpression) line += " on";
    if (node->IsParameter) line += " parameter";
    if (node->SubQuery != nullptr) line += " sub-select";
    // A constant shows either " null" or its value bytes in hex, so two constants with equal text
    // but different stored values still differ.
    if (node->NodeClass == enCONST) {
      line += node->IsNull ? " null" : " value=";
      if (!node->IsNull) {
        // The bytes shown are DataSize clamped to 0..256 and then limited to the token's value
        // capacity. For example, DataSize 300 with capacity 512 prints 256 bytes, and DataSize -1
        // prints none.
        const auto size = static_cast<std::size_t>(std::clamp<std::int32_t>(node->DataSize, 0, 256));
        AppendHex(line, node->ValueData(), std::min(size, node->ValueCapacity()));
      }
    }
    out += line + "\n";
    // Pushed in reverse so that they come out in order.
    for (auto it = node->Arguments.rbegin(); it != node->Arguments.rend(); ++it) {
      if (*it) pending.emplace_back(it->get(), depth + 2);
    }
    // Left is pushed last, so it is popped first. Each subtree is fully written before the next:
    // Left, then Right, then ThirdOperand, then the Arguments in their order.
    if (node->ThirdOperand) pending.emplace_back(node->ThirdOperand.get(), depth + 2);
    if (node->Right) pending.emplace_back(node->Right.get(), depth + 2);
    if (node->Left) pending.emplace_back(node->Left.get(), depth + 2);
  }
}

// One definition as name#number, then type as DataType/SubType/Size/Decimals, then the source
// field number it maps to. Used for both the live-field and result-field lines.
std::string FieldText(const TFieldDefinition& def) {
  return def.Name.Str() + "#" + std::to_string(def.FieldNumber) + " type=" + std::to_string(def.DataType) + "/" +
         std::to_string(def.SubType) + "/" + std::to_string(def.Size) + "/" + std::to_string(def.Decimals) +
         " source=" + std::to_string(def.Working.SourceFieldNumber);
}

}  // namespace

// Writes, in order: the header flags, each source with its joins and their conditions, the where
// and scan trees, each result column with its tree, group, having, order, the answer flags, the
// live mapping, and the result table. The password is never written; only the "encrypted" flag
// shows.
std::string TSelectPlan::Describe() const {
  std::string out;
  // Appends " name" only for a true value, so a false flag leaves nothing. Each flag goes on
  // whichever line is open when it is called.
  const auto flag = [&](std::string_view name, bool value) {
    if (value) out += " " + std::string(name);
  };
  out += "select";
  flag("sub-select", IsSubSelect);
  flag("union-part", IsUnionPart);
  flag("live-requested", RequestLive);
  flag("joins", HasJoins);
  flag("no-join-optimize", NoJoinOptimize);
  flag("with-locks", WithLocks);
  // Only the union type and whether a following SELECT exists are shown, not that query's own
  // plan.
  out += " union=" + std::to_string(UnionType) + (UnionPart != nullptr ? "+part" : "");
  out += " max-rows=" + std::to_string(MaxRowCount) + " top=" + std::to_string(Top);
  out += " language=" + std::to_string(LanguageID) + " sort=" + std::to_string(SortID) + "\n";
  // One line per source in SourceTables order, with its joins beneath it at indent 2 and each join
  // condition at indent 4.
  for (const auto& source : SourceTables) {
    out += "source " + std::to_string(source->Index) + " " + source->CorrelationName + " table=" +
           source->DatabaseName + source->TableName + (source->InMemory ? " memory" : "") +
           " order=" + std::to_string(source->JoinOrder) + " fields=" + std::to_string(source->Fields.size()) + "\n";
    for (const auto& join : source->Joins) {
      out += "  join " + join->Outer->CorrelationName + ">" + join->Inner->CorrelationName + " type=" +
             std::to_string(join->Type) + "\n";
      DescribeTree(out, join->Condition.get(), 4);
    }
  }
  out += "where\n";
  DescribeTree(out, WhereTree.get(), 2);
  out += "scan\n";
  DescribeTree(out, ScanExpression.get(), 2);
  // Result columns appear in ResultFields order. Each line gives both the item as written and the
  // resolved source, followed by its bound expression tree.
  for (const TResultField& field : ResultFields) {
    out += "column " + std::to_string(field.Number) + " '" + field.Name + "' item=" + field.TableName + "." +
           field.ColumnName + " alias='" + field.Alias + "' calculation=" + std::to_string(field.Calculation) +
           " type=" + std::to_string(field.DataType) + "/" + std::to_string(field.SubType) + "/" +
           std::to_string(field.Size) + "/" + std::to_string(field.Decimals) + " source=" +
           (field.Source != nullptr ? field.Source->CorrelationName : std::string("-")) + "#" +
           std::to_string(field.SourceField) + " avg-count=" + std::to_string(field.AvgCountColumn) + " text='" +
           field.ExpressionText + "'";
    // These flags land on the column's line before its newline.
    flag("computed", field.Computed);
    flag("count-all", field.CountAll);
    out += "\n";
    DescribeTree(out, field.Expression.get(), 2);
  }
  out += "group";
  // Lists resolved result column numbers, not names; for example, "group 1 3".
  for (const TGroupByField& item : GroupBy) out += " " + std::to_string(item.ResultColumn);
  out += "\nhaving\n";
  DescribeTree(out, HavingTree.get(), 2);
  out += "order";
  for (const TOrderByField& item : OrderBy) {
    // A descending item gets a "d" suffix; for example, "order 2 1d".
    out += " " + std::to_string(item.ResultColumn) + (item.Descending ? "d" : "");
  }
  out += "\nanswer";
  flag("live", LiveResult);
  flag("single-row", SingleRowResult);
  flag("simple-count", SimpleCount);
  flag("distinct", Distinct);
  flag("group-by", HasGroupBy);
  flag("order-by", HasOrderBy);
  flag("nocase", CaseInsensitiveOrder);
  flag("order-satisfied", OrderSatisfied);
  flag("select-star", SelectStar);
  flag("computed", HasComputedColumns);
  flag("averages", HasAverages);
  flag("blobs", HasBlobResults);
  // The index slot is written only when one was chosen, because slot 0 is a valid slot and cannot
  // mean "none".
  if (HasLiveOrderIndex) out += " live-index=" + std::to_string(LiveOrderIndex);
  out += "\n";
  // Empty for a canned answer; for a live answer, one line per result column as the source field
  // it reads.
  for (const TFieldDefinition& def : LiveFieldMapping) out += "live-field " + FieldText(def) + "\n";
  out += "result-table '" + ResultTableName + "'";
  flag("memory", InMemoryResult);
  flag("encrypted", Encrypted);
  out += "\n";
  // Columns of the created result table, including the hidden average counts after the visible
  // columns.
  for (const TFieldDefinition& def : ResultTableFields) out += "result-field " + FieldText(def) + "\n";
  return out;
}

}  // namespace tarn

// Binary literals X'...' found in statements outside strings, names and
// comments, with double-byte characters stepped over whole, and the errors of
// malformed ones.
#include "tools/binary_literals.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "storage/formats/data_types.h"

namespace tarn::tools {
namespace {

TEST(BinaryLiterals, LiteralsBecomePlaceholdersWithTheirBytes) {
  struct Case {
    std::string Statement;
    std::string Text;
    std::vector<std::string> Values;
  };
  const std::vector<Case> cases = {
      {"SELECT 'X''00''' FROM t", "SELECT 'X''00''' FROM t", {}},
      {"INSERT INTO t VALUES (X'00fF41', x'')", "INSERT INTO t VALUES (?, ?)", {std::string("\0\xFF" "A", 3), ""}},
      {"SELECT \"X'00'\", [X'01'] /* X'02' */ FROM t WHERE b = X'03'",
       "SELECT \"X'00'\", [X'01'] /* X'02' */ FROM t WHERE b = ?",
       {"\x03"}},
      // A name that ends in X before a string is no literal.
      {"SELECT MAX'00' FROM t", "SELECT MAX'00' FROM t", {}},
      // The trail byte of a double-byte character may be 'X' (0x58): the
      // string after it is a string.
      {"SELECT '\xB0X' + X'7A' FROM t", "SELECT '\xB0X' + ? FROM t", {"z"}},
      {"SELECT \xB0X'41' FROM t", "SELECT \xB0X'41' FROM t", {}},
      {"VALUES (X'" + std::string(500, 'a') + "', X'" + std::string(502, 'b') + "')",
       "VALUES (?, ?)",
       {std::string(250, '\xAA'), std::string(251, '\xBB')}},
  };
  for (const Case& c : cases) {
    const TBoundStatement bound = BindBinaryLiterals(c.Statement);
    EXPECT_EQ(bound.Text, c.Text) << c.Statement;
    ASSERT_EQ(bound.Values.size(), c.Values.size()) << c.Statement;
    for (std::size_t i = 0; i < c.Values.size(); ++i) {
      // BYTES up to their longest length; empty or longer ones binary BLOBs.
      const bool bytes = !c.Values[i].empty() && c.Values[i].size() <= 250;
      EXPECT_EQ(bound.Values[i].DataType, bytes ? dtBytes : dtBlob) << c.Statement;
      EXPECT_EQ(bound.Values[i].SubType, bytes ? dstNone : dstBinary) << c.Statement;
      EXPECT_EQ(std::string(bound.Values[i].Bytes.begin(), bound.Values[i].Bytes.end()), c.Values[i]) << c.Statement;
    }
  }
}

TEST(BinaryLiterals, MalformedLiteralsAreRefusedWithTheReason) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT X'123' FROM t", "Binary literal X'123' must hold an even number of hexadecimal digits"},
      {"SELECT X'1G' FROM t", "Binary literal X'1G' may hold only hexadecimal digits"},
      {"SELECT X'12", "Binary literal X' is not closed"},
      {"SELECT X'12' FROM t WHERE a = ?", "A statement with binary literals (X'...') cannot also hold ? placeholders"},
  };
  for (const auto& [statement, message] : cases) {
    try {
      BindBinaryLiterals(statement);
      ADD_FAILURE() << statement << " was accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), message) << statement;
    }
  }
  // A statement without literals keeps its placeholders for the engine.
  EXPECT_EQ(BindBinaryLiterals("SELECT a FROM t WHERE b = ?").Text, "SELECT a FROM t WHERE b = ?");
}

TEST(BinaryLiterals, LiteralTextReadsBack) {
  const std::string bytes("\0\x01\xAB\xFF", 4);
  EXPECT_EQ(BinaryLiteral(bytes), "X'0001ABFF'");
  const TBoundStatement bound = BindBinaryLiterals("VALUES (" + BinaryLiteral(bytes) + ")");
  ASSERT_EQ(bound.Values.size(), 1u);
  EXPECT_EQ(std::string(bound.Values[0].Bytes.begin(), bound.Values[0].Bytes.end()), bytes);
}

}  // namespace
}  // namespace tarn::tools

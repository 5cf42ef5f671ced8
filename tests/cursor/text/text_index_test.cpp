// The text index: words and keys of records (stop words, separators, the
// 61-byte cut, GBK characters), key maintenance on append, modify and delete
// of string and memo fields, parameters stored with the table, and a
// differential test over random documents: the filter answered from the text
// index, the same filter evaluated record by record on a table without text
// index, and a model of the word rules give the same records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cursor/cursor_fixture.h"
#include "cursor/cursor_operation.h"
#include "expressions/text_word_search.h"
#include "storage/btree/btree.h"
#include "storage/btree/page_key_comparator.h"
#include "storage/keys/key_encoding.h"
#include "storage/tables/data_table.h"
#include "support/raised_code.h"

namespace tarn::cursor_testing {
namespace {

// Field numbers in the order DocsArguments lays out the fields. TextKeys and the filters refer to
// title and body by these numbers.
constexpr std::uint16_t kDocId = 1, kTitle = 2, kBody = 3;

// Builds the create arguments for a docs table. Index 0 is on ID, and Find and Matching both
// position on it. A text index over TITLE and BODY is added only when textIndex is set. The
// differential test passes no stop words and expects the default ones, as ModelStop assumes.
TDataCursor::TCreateTableArguments DocsArguments(bool textIndex, const std::vector<std::string>* stopWords = nullptr) {
  using test_support::MakeField;
  TDataCursor::TCreateTableArguments arguments;
  // TITLE holds up to 120 bytes, which is why PutTitle writes a 121-byte buffer. BODY is a memo
  // BLOB.
  arguments.Fields = {MakeField("ID", dtInteger), MakeField("TITLE", dtString, 120),
                      MakeField("BODY", dtBlob, 0, dstMemo)};
  test_support::LayOut(arguments.Fields);
  arguments.Indexes.push_back(test_support::MakeIndex("", {kDocId}, arguments.Fields, true));
  if (textIndex) {
    TIndexDefinition text = MakeEmptyIndexDefinition();
    text.Name.Assign("Sys Text");
    text.Compression = icFull;
    // Title is the first key field and body the second. Their keys are told apart by the field
    // number that TextKeys reads back.
    text.KeyFields[0] = kTitle;
    text.KeyFields[1] = kBody;
    text.KeyFieldCount = 2;
    arguments.HasTextIndex = true;
    arguments.TextIndex = text;
  }
  arguments.StopWords = stopWords;
  return arguments;
}

// One document: a title (absent: null) and a body memo (empty: none).
struct Doc {
  std::optional<std::string> Title;
  std::string Body;
};

class DocsTable {
 public:
  // The table is created through a separate exclusive cursor that goes away at the end of the
  // constructor. The cursor kept in cursor_ is then opened by name through the session.
  DocsTable(CursorSession& session, const std::string& name, bool textIndex,
            const std::vector<std::string>* stopWords = nullptr) {
    TDataCursor creator(*session.session.directory);
    creator.SetTableName(name);
    creator.SetExclusive(true);
    creator.CreateTable(DocsArguments(textIndex, stopWords));
    cursor_ = session.Cursor(name);
  }
  TDataCursor& Cursor() { return *cursor_; }

  // Starts from an initialised empty record, so nothing of a previous record leaks into the new
  // one. Fill then writes the title and body.
  void Append(std::int32_t id, const Doc& doc) {
    std::vector<std::uint8_t> buffer(cursor_->GetRecordBufferSize());
    cursor_->InitRecord(buffer.data());
    std::uint8_t value[4];
    StoreInt32(value, id);
    cursor_->PutField(kDocId, buffer.data(), value);
    Fill(buffer, doc);
    cursor_->AppendRecord(buffer.data());
  }
  // Replaces title and body of the document (found by its ID).
  void Modify(std::int32_t id, const Doc& doc) {
    std::vector<std::uint8_t> buffer = Find(id);
    Fill(buffer, doc);
    cursor_->ModifyRecord(buffer.data());
  }
  // Changes only the title (the body's BLOB stays as stored).
  void ModifyTitle(std::int32_t id, const std::optional<std::string>& title) {
    std::vector<std::uint8_t> buffer = Find(id);
    PutTitle(buffer, title);
    cursor_->ModifyRecord(buffer.data());
  }
  void Delete(std::int32_t id) {
    std::vector<std::uint8_t> buffer = Find(id);
    cursor_->DeleteRecord(buffer.data());
  }
  // The IDs the filter text lets through, in ID order; level receives how
  // far the filter is answered from indexes.
  std::vector<std::int32_t> Matching(const std::string& filter, TOptimizeLevel* level = nullptr) {
    TAddFilterOptions options;
    options.Text = filter;
    const TFilterHandle handle = cursor_->AddFilter(std::move(options));
    cursor_->ActivateFilter(handle);
    if (level != nullptr) *level = cursor_->GetFilterOptimizeLevel();
    // Walking along index 0, the ID index, is what puts the result in ID order.
    cursor_->SetIndexPos(0);
    std::vector<std::int32_t> ids = WalkIds(*cursor_);
    cursor_->DropFilter(handle);
    return ids;
  }

 private:
  // Builds a record that holds only the ID and extracts its index-0 key. It positions on that key
  // and returns the whole stored record. A missing ID is reported through EXPECT, so the test goes
  // on with an initialised buffer.
  std::vector<std::uint8_t> Find(std::int32_t id) {
    cursor_->SetIndexPos(0);
    std::vector<std::uint8_t> buffer(cursor_->GetRecordBufferSize());
    cursor_->InitRecord(buffer.data());
    std::uint8_t value[4];
    StoreInt32(value, id);
    cursor_->PutField(kDocId, buffer.data(), value);
    std::vector<std::uint8_t> key(cursor_->GetKeyEntrySize());
    cursor_->GetKeyValues(buffer.data(), key.data());
    EXPECT_TRUE(cursor_->FindIndexKey(key.data(), false, false)) << id;
    EXPECT_EQ(cursor_->GetCurrentRecord(buffer.data()), 0);
    return buffer;
  }
  // Precondition: the title is at most 120 bytes. The zero-filled 121-byte buffer then always
  // keeps a terminator after the copied text. A title that is absent is written as a null field.
  void PutTitle(std::vector<std::uint8_t>& buffer, const std::optional<std::string>& title) {
    if (!title) {
      cursor_->PutField(kTitle, buffer.data(), nullptr);
      return;
    }
    std::vector<std::uint8_t> text(121, 0);
    std::copy(title->begin(), title->end(), text.begin());
    cursor_->PutField(kTitle, buffer.data(), text.data());
  }
  // The BLOB is truncated to zero before writing, so a shorter new body leaves no tail of the old
  // one. An empty Body stays an empty BLOB, which the differential test treats like a null body.
  void Fill(std::vector<std::uint8_t>& buffer, const Doc& doc) {
    PutTitle(buffer, doc.Title);
    ASSERT_EQ(cursor_->OpenBlob(kBody, buffer.data(), 0, false, false), 0);
    ASSERT_EQ(cursor_->TruncateBlob(kBody, buffer.data(), false, 0), 0);
    if (!doc.Body.empty()) {
      ASSERT_EQ(cursor_->PutBlob(kBody, buffer.data(), false, static_cast<std::int32_t>(doc.Body.size()),
                                 reinterpret_cast<const std::uint8_t*>(doc.Body.data()), 0),
                0);
    }
  }

  std::unique_ptr<TDataCursor> cursor_;
};

// The text-index keys as (field, word, record number), read from the tree.
using TextKeyEntry = std::tuple<std::uint16_t, std::string, std::int32_t>;
// Reads every key of the text-index tree, bypassing the cursor's search paths, so tests see
// exactly what is stored. A multiset is used so that a duplicate key shows up as an extra entry
// and breaks equality.
std::multiset<TextKeyEntry> TextKeys(TDataCursor& cursor) {
  TCursorOperation operation(cursor);  // gives back the read lock page reads take
  TIndexFile& file = cursor.Table()->IndexFile();
  TIndexDefinition def;
  file.GetIndexDefinition(kTextIndexSlot, def);
  const TKeyLayout layout = MakeIndexKeyLayout(def, cursor.Table()->DataFile().Fields(), kTextIndexSlot, 0, 0);
  const TLayoutKeyComparator comparator(layout);
  TIndexPath path;
  TBTree tree(file, &cursor, kTextIndexSlot, comparator, path);
  std::multiset<TextKeyEntry> keys;
  tree.ScanKeys([&](const std::uint8_t* key, std::int32_t r) {
    // Every text key must start with byte 1.
    EXPECT_EQ(key[0], 1);
    // Bytes 1 and 2 hold the field number as KeyField encodes it, read big-endian.
    const std::uint16_t field = static_cast<std::uint16_t>((key[1] << 8 | key[2]));
    const char* word = reinterpret_cast<const char*>(key + 3);
    // The word starts at byte 3. It is capped at 61 bytes because a word of full cut length fills
    // its slot with no terminator.
    keys.emplace(field, std::string(word, strnlen(word, 61)), r);
    return true;
  });
  return keys;
}

// Turns a field number into the form it has in text keys: FlipWordBits writes two bytes, which are
// read back big-endian exactly as TextKeys does. This makes the results comparable with TextKeys
// entries.
std::uint16_t KeyField(std::uint16_t n) {
  std::uint8_t b[2];
  FlipWordBits(n, b);
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

class TextIndexTest : public ::testing::Test {
 protected:
  // The session is declared after the directory, so it is built after it and destroyed before it.
  TempDirectory dir_;
  CursorSession session_{dir_.Path()};
};

TEST_F(TextIndexTest, WordsOfTextFollowTheSetsAndTheCut) {
  const TTextIndexParams& p = TTextIndexParams::Defaults();
  auto words = [&](const std::string& text, bool wildcard = false) {
    std::vector<std::string> out;
    // The cases show the list comes back sorted with duplicates dropped. A stop word such as THE
    // is still returned, because the index only leaves such words out of its keys. The apostrophe
    // is dropped without splitting, so CAT'S becomes CATS.
    for (const TTextWord& w : CreateWordsList(text, wildcard, p, 0, 0)) out.push_back(w.Word);
    return out;
  };
  const std::string seventy(70, 'q');
  // GBK: 中文 is D6D0 CEC4; 曜 is EA 40 (trail byte '@'), 乗 is 81 5C (trail '\').
  const std::string zhong = "\xD6\xD0", wen = "\xCE\xC4", yao = "\xEA\x40", back = "\x81\x5C";
  // In the last case the leading 'a' takes one byte, so 1 + 30 × 2 = 61 bytes; a 31st two-byte
  // character would need 63.
  const struct {
    std::string Text;
    std::vector<std::string> Words;
  } cases[] = {
      {"THE CAT'S WHISKERS", {"CATS", "THE", "WHISKERS"}},
      {"E-MAIL", {"E", "MAIL"}},
      {seventy, {std::string(61, 'Q')}},
      {"a+b=c; d/e", {"A", "B", "C", "D", "E"}},
      {zhong + wen + " " + zhong, {zhong, zhong + wen}},
      // A trail byte that would be a letter or a separator stays in its character.
      {yao + back + "x", {yao + back + "X"}},
      // The cut keeps whole characters: 30 characters fit 61 bytes, the 31st does not.
      {std::string("a") + [&] { std::string s; for (int i = 0; i < 31; ++i) s += zhong; return s; }(),
       {std::string("A") + [&] { std::string s; for (int i = 0; i < 30; ++i) s += zhong; return s; }()}},
  };
  for (const auto& c : cases) EXPECT_EQ(words(c.Text), c.Words) << c.Text;
  // With wildcard set, the trailing '*' stays on the word.
  EXPECT_EQ(words("whisk*", true), std::vector<std::string>{"WHISK*"});
  EXPECT_TRUE(TextSearch("whisk*", "the cat's whiskers", p, 0, 0));
  // THE is a stop word, so searching for it matches any text.
  EXPECT_TRUE(TextSearch("THE", "anything else", p, 0, 0));
  // Every search word must occur; "dog" is missing, so the search fails.
  EXPECT_FALSE(TextSearch("dog cat", "cat", p, 0, 0));
  // "cat" counts twice (the case is ignored), and "wh*" counts whisk and whale. "the" matches
  // neither, which gives 4.
  EXPECT_EQ(TextOccurs("cat wh*", "cat CAT whisk whale the", p, 0, 0), 4);
  EXPECT_TRUE(TextSearch(zhong + wen, "x " + zhong + wen, p, 0, 0));
  // A single character does not match a longer word unless a trailing '*' makes it a prefix, as
  // the next line shows.
  EXPECT_FALSE(TextSearch(zhong, zhong + wen, p, 0, 0));
  EXPECT_TRUE(TextSearch(zhong + "*", zhong + wen, p, 0, 0));
}

TEST_F(TextIndexTest, KeysFollowAppendModifyAndDelete) {
  DocsTable docs(session_, "docs", true);
  docs.Append(1, {"red apple", "The cat's whiskers"});
  docs.Append(2, {std::nullopt, "E-mail me"});
  const std::uint16_t title = KeyField(kTitle), body = KeyField(kBody);
  // The body's THE has no key because it is a default stop word. Record 2's null title adds no
  // keys.
  std::multiset<TextKeyEntry> expected = {{title, "RED", 1},  {title, "APPLE", 1}, {body, "CATS", 1},
                                          {body, "WHISKERS", 1}, {body, "E", 2},     {body, "MAIL", 2},
                                          {body, "ME", 2}};
  EXPECT_EQ(TextKeys(docs.Cursor()), expected);

  // Only the title key of record 1 changes. Its body keys stay, because ModifyTitle leaves the
  // BLOB as stored.
  docs.ModifyTitle(1, "green apple");
  expected.erase(expected.find({title, "RED", 1}));
  expected.insert({title, "GREEN", 1});
  EXPECT_EQ(TextKeys(docs.Cursor()), expected);

  // The old body words of record 2 go, and the new title and body words are keyed. WHISKERS now
  // has a key for both record 1 and record 2.
  docs.Modify(2, {"mail", "whiskers only"});
  for (const char* w : {"E", "MAIL", "ME"}) expected.erase(expected.find({body, w, 2}));
  expected.insert({title, "MAIL", 2});
  expected.insert({body, "WHISKERS", 2});
  expected.insert({body, "ONLY", 2});
  EXPECT_EQ(TextKeys(docs.Cursor()), expected);

  docs.Delete(1);
  // Deleting record 1 must remove every key of that record in both fields.
  std::erase_if(expected, [](const TextKeyEntry& e) { return std::get<2>(e) == 1; });
  EXPECT_EQ(TextKeys(docs.Cursor()), expected);
  // whisk* is a prefix of WHISKERS. Record 1 is gone, so only record 2 matches.
  EXPECT_EQ(docs.Matching("TEXTSEARCH('whisk*' IN BODY)"), std::vector<std::int32_t>{2});
}

TEST_F(TextIndexTest, ParametersAreStoredWithTheTable) {
  const std::vector<std::string> stop = {"cat", "Dog", "cat"};
  {
    DocsTable docs(session_, "docs", true, &stop);
    docs.Append(1, {"cat and dog", "a bird"});
    docs.Append(2, {"dog", "fish"});
  }
  auto cursor = session_.Cursor("docs");
  // The stored stop words are uppercased with the duplicate "cat" removed, which leaves two
  // entries.
  EXPECT_EQ(cursor->GetTextStopWords(), (std::vector<std::string>{"CAT", "DOG"}));
  EXPECT_EQ(cursor->GetTextSpaceChars(), TTextIndexParams::Defaults().SpaceChars);
  // "AND" and "A" are no stop words of this table: they are keys.
  const std::multiset<TextKeyEntry> keys = TextKeys(*cursor);
  // The table's stop list replaces the defaults: AND and A are keyed while CAT is not.
  EXPECT_EQ(keys.count({KeyField(kTitle), "AND", 1}), 1u);
  EXPECT_EQ(keys.count({KeyField(kTitle), "CAT", 1}), 0u);
  EXPECT_EQ(keys.count({KeyField(kBody), "A", 1}), 1u);

  // Parameters set on a cursor reach the file when it closes.
  std::bitset<256> space = TTextIndexParams::Defaults().SpaceChars;
  // The apostrophe becomes a space character, so a word like CAT'S would now split.
  space.set('\'');
  const std::vector<std::string> none;
  // An empty stop list is stored as no stop words at all.
  cursor->SetTextIndexParams(&none, space, TTextIndexParams::Defaults().IncludeChars);
  cursor->CloseCursor();
  cursor = session_.Cursor("docs");
  EXPECT_TRUE(cursor->GetTextStopWords().empty());
  EXPECT_TRUE(cursor->GetTextSpaceChars().test('\''));

  // Parameters beyond one page are refused and change nothing.
  const std::vector<std::string> many(200, std::string(40, 'W'));
  // 200 stop words of 40 bytes each come to 8000 bytes of text alone.
  EXPECT_EQ(test_support::RaisedCode([&] { cursor->SetTextIndexParams(&many, space, space); }), TARN_INTERNALLIMIT);
  EXPECT_TRUE(cursor->GetTextStopWords().empty());
}

// --- differential ------------------------------------------------------------------------------------

// An independent model of the default word rules (language 0, GBK).
std::set<std::string> ModelWords(const std::string& text) {
  // Bytes 1 to 32 and these separators end a word. Other bytes outside letters, digits, underscore
  // and 128 to 254 are dropped without ending one: "it's" gives ITS, while "co-op" gives CO and
  // OP.
  static const std::string separators = "*+,-./:;<=>\\`";
  std::set<std::string> words;
  std::string word;
  auto end = [&] {
    if (!word.empty()) words.insert(word);
    word.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A lead byte in 0x81 to 0xFE followed by a valid trail byte is taken as one two-byte
    // character. This keeps a trail byte such as '@' or '\' from acting on its own.
    if (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) {
      const auto t = static_cast<unsigned char>(text[i + 1]);
      if (t >= 0x40 && t <= 0xFE && t != 0x7F) {
        // A two-byte character that would pass 61 bytes is skipped whole rather than split. It is
        // still consumed.
        if (c != 0xFF && word.size() + 2 <= 61) word += text.substr(i, 2);
        i += 2;
        continue;
      }
    }
    if ((c >= 1 && c <= 32) || separators.find(static_cast<char>(c)) != std::string::npos) {
      end();
    } else if (std::isalnum(c) || c == '_' || (c >= 128 && c <= 254)) {
      // Single bytes are uppercased and cut at 61. Seventy l's and 64 l's followed by m both give
      // the same 61-letter word.
      if (word.size() < 61) word += static_cast<char>(std::toupper(c));
    }
    ++i;
  }
  end();
  return words;
}

// w comes from ModelWords, so it is already uppercase when looked up in the default stop list.
bool ModelStop(const std::string& w) {
  const auto& stop = TTextIndexParams::Defaults().StopWords;
  return std::find(stop.begin(), stop.end(), w) != stop.end();
}

// The search must yield at least one word, since the first word of the set is read unchecked; only
// that word is used. A missing text has no words, so only a stop-word search matches it.
bool ModelMatches(const std::string& search, const std::optional<std::string>& text) {
  const std::set<std::string> have = text ? ModelWords(*text) : std::set<std::string>{};
  const bool star = !search.empty() && search.back() == '*';
  // ModelWords treats '*' as a separator, so for "x*" the word is X, used as a prefix.
  const std::string word = *ModelWords(search).begin();
  if (star) return std::any_of(have.begin(), have.end(), [&](const std::string& h) { return h.rfind(word, 0) == 0; });
  // A stop-word search matches every record, including one with a null field, just as "THE"
  // matches any text.
  if (ModelStop(word)) return true;
  return have.count(word) != 0;
}

TEST_F(TextIndexTest, IndexAnswersEqualRecordAnswersEqualTheModel) {
  DocsTable indexed(session_, "docs", true);
  DocsTable plain(session_, "plain", false);
  // The fixed seed makes a failing sequence reproducible.
  std::mt19937 random(2604);
  const std::vector<std::string> vocabulary = {
      "whiskers", "whisk", "Whiskey", "cat", "cats", "the", "and", "of", "mail", "e-mail", "apple", "APPLES",
      "red", "green", "x", "under_score", "42", "data.base", "\xD6\xD0\xCE\xC4", "\xD6\xD0", "\xEA\x40\x81\x5C",
      std::string(70, 'l'), std::string(64, 'l') + "m", "it's", "co-op", "tab\there"};
  const std::string punctuation[] = {" ", " ", " ", ", ", ". ", "; ", "!", "?", "\n", " (", ") ", "'"};
  auto text = [&](int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
      s += vocabulary[random() % vocabulary.size()];
      s += punctuation[random() % std::size(punctuation)];
    }
    return s;
  };
  auto doc = [&] {
    Doc d;
    // One title in five is null. The title is cut to 120 bytes to meet PutTitle's precondition.
    if (random() % 5 != 0) d.Title = text(1 + static_cast<int>(random() % 5)).substr(0, 120);
    // One body in four is left empty. A count of zero words also yields an empty body.
    if (random() % 4 != 0) d.Body = text(static_cast<int>(random() % 120));
    return d;
  };
  std::map<std::int32_t, Doc> model;
  std::int32_t nextId = 1;
  for (int step = 0; step < 300; ++step) {
    const int op = static_cast<int>(random() % 10);
    // 60% of steps append, and appends are forced while fewer than five records exist, so modify
    // and delete always find a record.
    if (op < 6 || model.size() < 5) {
      const Doc d = doc();
      indexed.Append(nextId, d);
      plain.Append(nextId, d);
      // nextId only grows, so a deleted ID is never reused.
      model[nextId++] = d;
      continue;
    }
    // Picks a live record uniformly by its position in the model's ID order.
    auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
    if (op < 8) {
      const Doc d = doc();
      // Op 6 replaces the title and body, op 7 replaces only the title, and ops 8 and 9 delete.
      if (op == 6) {
        indexed.Modify(it->first, d);
        plain.Modify(it->first, d);
        it->second = d;
      } else {
        indexed.ModifyTitle(it->first, d.Title);
        plain.ModifyTitle(it->first, d.Title);
        it->second.Title = d.Title;
      }
    } else {
      indexed.Delete(it->first);
      plain.Delete(it->first);
      model.erase(it);
    }
  }
  std::vector<std::string> searches = {"whisk*", "the", "cat", "APPLE", "apples", "e", "mail", "\xD6\xD0*",
                                       "\xD6\xD0\xCE\xC4", "\xEA\x40\x81\x5C", "x*", "under_score",
                                       std::string(61, 'l'), "l*", "nothing", "base", "it*", "tab"};
  int nonEmpty = 0;
  for (const std::string& s : searches) {
    for (const auto& [field, name] : {std::pair{kTitle, "TITLE"}, std::pair{kBody, "BODY"}}) {
      const std::string filter = "TEXTSEARCH('" + s + "' IN " + name + ")";
      std::vector<std::int32_t> expected;
      for (const auto& [id, d] : model) {
        const std::optional<std::string> value =
            field == kTitle ? d.Title : (d.Body.empty() ? std::nullopt : std::optional(d.Body));
        if (ModelMatches(s, value)) expected.push_back(id);
      }
      // Each level starts at the opposite of the value expected, so a passing check must come from
      // the level Matching stored.
      TOptimizeLevel indexedLevel = olNone, plainLevel = olFull;
      EXPECT_EQ(indexed.Matching(filter, &indexedLevel), expected) << filter;
      EXPECT_EQ(plain.Matching(filter, &plainLevel), expected) << filter;
      EXPECT_EQ(indexedLevel, olFull) << filter;
      EXPECT_EQ(plainLevel, olNone) << filter;
      // Counts filters that matched some but not all live records.
      if (!expected.empty() && expected.size() < model.size()) ++nonEmpty;
    }
  }
  EXPECT_GT(nonEmpty, 10);  // the searches discriminate
  // Every live record's keys are present and nothing else is kept.
  std::size_t expectedKeys = 0;
  for (const auto& [id, d] : model) {
    for (const auto& value : {d.Title, d.Body.empty() ? std::nullopt : std::optional(d.Body)}) {
      if (!value) continue;
      for (const std::string& w : ModelWords(*value)) expectedKeys += ModelStop(w) ? 0 : 1;
    }
  }
  EXPECT_EQ(TextKeys(indexed.Cursor()).size(), expectedKeys);
}

}  // namespace
}  // namespace tarn::cursor_testing

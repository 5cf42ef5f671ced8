// TDataCursor: the text index (index slot 32). Its parameters (stop words,
// space and include characters) live on the slot's data root page, read once
// per open and written at close when they changed; every word of the indexed
// string and memo fields is one 68-byte key (flag, field number, upper-cased
// word, record ID) kept up to date by record changes. The words come from the
// one splitter the record-level TEXTSEARCH/TEXTOCCURS and the filters' index
// search use, so the three answer alike.
#include <algorithm>
#include <utility>
#include <cstring>

#include "core/errors.h"
#include "cursor/cursor_operation.h"
#include "cursor/data_cursor.h"
#include "cursor/field_access.h"
#include "expressions/text_word_search.h"
#include "storage/blobs/blob_buffer.h"
#include "storage/btree/btree.h"
#include "storage/btree/page_header.h"
#include "storage/formats/byte_codec.h"
#include "storage/formats/index_header.h"
#include "storage/formats/record_layout.h"
#include "storage/keys/key_encoding.h"
#include "storage/tables/data_table.h"

namespace tarn {

namespace {

// Bytes for one 256-bit character set, eight characters to a byte.
constexpr std::size_t kSetBytes = 32;
// How often a parameter read starts over when the root page changed under it, before it gives up
// with a lock timeout.
constexpr int kParamsAttempts = 3;

// The stored form of the parameters: int32 stop-word count, each word as
// int32 length and its bytes, then each character set as int32 32 and its
// 32 bytes (bit c is bit c mod 32 of the 32-bit word c div 32).
std::vector<std::uint8_t> EncodeParams(const TTextIndexParams& params) {
  // Integers go least significant byte first, and character c goes to bit c mod 8 of byte c div 8,
  // so character 65 is bit 1 of byte 8. Stop words "A" and "THE" give 4 + (4 + 1) + (4 + 3) + 2 ×
  // (4 + 32) = 88 bytes.
  std::vector<std::uint8_t> out;
  auto putInt = [&](std::int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
  };
  auto putSet = [&](const std::bitset<256>& set) {
    putInt(static_cast<std::int32_t>(kSetBytes));
    for (std::size_t byte = 0; byte < kSetBytes; ++byte) {
      std::uint8_t b = 0;
      for (std::size_t bit = 0; bit < 8; ++bit)
        if (set.test(byte * 8 + bit)) b = static_cast<std::uint8_t>(b | (1u << bit));
      out.push_back(b);
    }
  };
  putInt(static_cast<std::int32_t>(params.StopWords.size()));
  for (const std::string& word : params.StopWords) {
    putInt(static_cast<std::int32_t>(word.size()));
    out.insert(out.end(), word.begin(), word.end());
  }
  putSet(params.SpaceChars);
  putSet(params.IncludeChars);
  return out;
}

// Reads the stored form from a data area; false when it does not fit or is
// not the stored form.
bool DecodeParams(const std::uint8_t* data, std::size_t size, TTextIndexParams& params) {
  // Every read checks the bytes left before it moves at, so at never passes size and size - at
  // cannot wrap. Each stop word must be 1 to kMaxTextWordLength bytes, each set must declare
  // exactly 32 bytes, and bytes after the last set are ignored. The count is capped at size / 4
  // because each word needs at least its 4-byte length.
  std::size_t at = 0;
  auto getInt = [&](std::int32_t& v) {
    if (size - at < 4) return false;
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(data[at + i]) << (8 * i);
    v = static_cast<std::int32_t>(u);
    at += 4;
    return true;
  };
  auto getSet = [&](std::bitset<256>& set) {
    std::int32_t n = 0;
    if (!getInt(n) || n != static_cast<std::int32_t>(kSetBytes) || size - at < kSetBytes) return false;
    set.reset();
    for (std::size_t byte = 0; byte < kSetBytes; ++byte)
      for (std::size_t bit = 0; bit < 8; ++bit)
        if ((data[at + byte] >> bit) & 1u) set.set(byte * 8 + bit);
    at += kSetBytes;
    return true;
  };
  std::int32_t count = 0;
  if (!getInt(count) || count < 0 || static_cast<std::size_t>(count) > size / 4) return false;
  params.StopWords.clear();
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t length = 0;
    if (!getInt(length) || length <= 0 || static_cast<std::size_t>(length) > kMaxTextWordLength ||
        size - at < static_cast<std::size_t>(length))
      return false;
    params.StopWords.emplace_back(reinterpret_cast<const char*>(data + at), static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
  }
  return getSet(params.SpaceChars) && getSet(params.IncludeChars);
}

}  // namespace

// --- parameters -------------------------------------------------------------------------------

const TTextIndexParams& TDataCursor::GetTextIndexParams() const {
  // Loads lazily: the first call after a reset reads the index file, which is why this const
  // method casts constness away.
  if (!textParamsLoaded_) const_cast<TDataCursor*>(this)->ReadTextIndexParams();
  return textParams_;
}

// Resets to the defaults first, so no table or no stored page leaves the defaults. With no table
// the loaded flag stays clear, and the next call reads again. A failed root-page lookup that
// reports a change is retried, up to kParamsAttempts times. One that fails without a change means
// no stored page, and the defaults count as loaded. A page that is not a data page or does not
// decode is put back before the corruption error.
void TDataCursor::ReadTextIndexParams() {
  textParams_ = TTextIndexParams::Defaults();
  textParamsChanged_ = false;
  if (table_ == nullptr) return;
  TIndexFile& file = table_->IndexFile();
  for (int attempt = 0; attempt < kParamsAttempts; ++attempt) {
    TCursorOperation operation(*this);
    TPage* page = nullptr;
    bool changed = false;
    if (!file.GetDataRootPage(this, kTextIndexSlot, page, changed)) {
      if (changed) continue;
      textParamsLoaded_ = true;
      return;
    }
    TTextIndexParams read;
    const bool ok = page->PageType() == ptData && DecodeParams(std::as_const(*page).GetPageDataPtr(), kPageDataSize, read);
    file.PutPage(page);
    if (!ok) Raise(TARN_INDEXCORRUPT, {}, std::string(kTextIndexName));
    textParams_ = std::move(read);
    textParamsLoaded_ = true;
    return;
  }
  Raise(TARN_LOCKTIMEOUT);
}

void TDataCursor::SetTextIndexParams(const std::vector<std::string>* stopWords, const std::bitset<256>& space,
                                     const std::bitset<256>& include) {
  // Changes only the cursor's copy and marks it changed; WriteTextIndexParams stores it. A null
  // stopWords means no stop words. Words are kept as given, without the trimming, sorting and
  // de-duplication TextIndexParamsOf does.
  CheckNotReadOnly();
  TTextIndexParams params;
  if (stopWords != nullptr) params.StopWords = *stopWords;
  params.SpaceChars = space;
  params.IncludeChars = include;
  // The stored form holds one page's data area.
  if (EncodeParams(params).size() > kPageDataSize) Raise(TARN_INTERNALLIMIT, {}, std::string(kTextIndexName));
  textParams_ = std::move(params);
  textParamsLoaded_ = true;
  textParamsChanged_ = true;
}

void TDataCursor::WriteTextIndexParams() {
  // Writes only when the parameters changed. With no root page, a free page is taken and recorded
  // as the slot's data root; a lookup that reports a change raises a lock timeout here instead of
  // retrying. The page is zero-filled first, so nothing of a longer earlier form stays after the
  // new bytes. The flag clears only after the commit, so a failure leaves it set.
  if (!textParamsChanged_ || table_ == nullptr) return;
  const std::vector<std::uint8_t> bytes = EncodeParams(textParams_);
  TIndexFile& file = table_->IndexFile();
  TWriteLockScope scope(*table_);
  TPage* page = nullptr;
  bool changed = false;
  if (!file.GetDataRootPage(this, kTextIndexSlot, page, changed)) {
    if (changed) Raise(TARN_LOCKTIMEOUT);
    if (!file.GetNextFreePage(this, kTextIndexSlot, page)) Raise(TARN_LOCKTIMEOUT);
    file.SetDataRootPageNumber(kTextIndexSlot, page->PageNumber());
  }
  page->SetPageType(ptData);
  std::uint8_t* data = page->GetPageDataPtr();
  std::memset(data, 0, kPageDataSize);
  std::memcpy(data, bytes.data(), bytes.size());
  page->SetDirty(true);
  file.PutPage(page);
  scope.Commit();
  textParamsChanged_ = false;
}

void TDataCursor::StoreTextIndexParams(const TTextIndexParams& params) {
  // The defaults need no page: a table without one reads them.
  if (params == TTextIndexParams::Defaults()) return;
  OpenCursor();
  try {
    SetTextIndexParams(&params.StopWords, params.SpaceChars, params.IncludeChars);
    CloseCursor(TCursorClose::KeepTemporary);
  } catch (...) {
    textParamsChanged_ = false;
    CloseCursor(TCursorClose::KeepTemporary);
    throw;
  }
}

// --- fields and texts ---------------------------------------------------------------------------

std::vector<std::uint16_t> TDataCursor::TextIndexFields() const {
  // The text index's key fields, at most kMaxKeyFields, without numbers outside 1 to the field
  // count; for example, key fields {3, 0} with five fields give {3}. With no key fields the list
  // is empty.
  std::vector<std::uint16_t> fields;
  if (table_ == nullptr) return fields;
  TIndexDefinition def;
  table_->IndexFile().GetIndexDefinition(kTextIndexSlot, def);
  const std::size_t count = std::min<std::size_t>(def.KeyFieldCount, kMaxKeyFields);
  const auto physical = table_->DataFile().Fields();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t n = def.KeyFields[i];
    if (n >= 1 && n <= physical.size()) fields.push_back(n);
  }
  return fields;
}

bool TDataCursor::IsTextIndexed(std::uint16_t fieldNumber) const {
  const std::vector<std::uint16_t> fields = TextIndexFields();
  return std::find(fields.begin(), fields.end(), fieldNumber) != fields.end();
}

// False when the field is null, is neither string nor BLOB, or is a BLOB without contents; an
// empty string still gives true. A string is read into a zeroed buffer one byte longer than its
// physical size and ends at its first zero byte or at that size. A BLOB's int32 reference, one
// byte into the field, is negative for a BLOB open on this cursor, zero for none, and positive for
// one in the BLOB file.
bool TDataCursor::TextOfField(std::uint16_t fieldNumber, const std::uint8_t* record, std::string& text) {
  const TFieldDefinition& def = table_->DataFile().Fields()[fieldNumber - 1u];
  text.clear();
  bool isNull = false;
  if (def.DataType == dtString) {
    std::vector<std::uint8_t> value(def.PhysicalSize + 1u, 0);
    InternalGetField(def, record, value.data(), isNull);
    if (isNull) return false;
    text.assign(reinterpret_cast<const char*>(value.data()),
                strnlen(reinterpret_cast<const char*>(value.data()), def.PhysicalSize));
    return true;
  }
  if (def.DataType != dtBlob) return false;
  InternalGetField(def, record, nullptr, isNull);
  if (isNull) return false;
  const std::int32_t reference = LoadInt32(record + def.FieldOffset + 1);
  if (reference < 0) {
    // A BLOB open on the cursor: its contents are the field's new value.
    const TOpenBlob* open = FindOpenBlob(reference);
    if (open == nullptr) return false;
    const auto contents = open->Buffer->Contents();
    text.assign(reinterpret_cast<const char*>(contents.data()), contents.size());
    return !text.empty();
  }
  if (reference == 0) return false;
  if (!table_->HasBlobFile()) Raise(TARN_MEMOCORRUPT);
  TBlobBuffer blob(table_->BlobFile(), this, LoadInt32(record + kRecordNumberOffset), def.FieldNumber, reference,
                   LoadInt32(record + def.FieldOffset + 5));
  try {
    blob.Read();
  } catch (const ETarnEngineError& error) {
    Raise(static_cast<TarnErrorCode>(error.ErrorCode()));
  }
  const auto contents = blob.Contents();
  text.assign(reinterpret_cast<const char*>(contents.data()), contents.size());
  return !text.empty();
}

// --- keys ---------------------------------------------------------------------------------------

std::vector<std::uint8_t> TDataCursor::TextKey(std::uint16_t fieldNumber, const std::string& word,
                                               std::int32_t recordID) const {
  // The key is kTextIndexKeySize zeroed bytes: flag 1, the field number through FlipWordBits, the
  // word at kTextKeyPrefixBytes cut to kTextKeyWordBytes, then the record ID through
  // FlipIntegerBits. Words whose first kTextKeyWordBytes bytes agree give one key for one field
  // and record.
  std::vector<std::uint8_t> key(kTextIndexKeySize, 0);
  key[0] = 1;
  FlipWordBits(fieldNumber, key.data() + 1);
  std::memcpy(key.data() + kTextKeyPrefixBytes, word.data(), std::min(word.size(), kTextKeyWordBytes));
  FlipIntegerBits(recordID, key.data() + kTextKeyPrefixBytes + kTextKeyWordBytes);
  return key;
}

// Builds the slot's key layout and tree on each call and skips stop words. Add skips a key already
// present, so a word repeated in one text adds one key, and Remove skips an absent key. Verify
// needs allPresent non-null and stops at the first key VerifyIndexKey rejects for record number r.
void TDataCursor::ChangeTextKeys(std::uint16_t fieldNumber, const std::vector<TTextWord>& words, std::int32_t r,
                                 std::int32_t recordID, TTextKeyChange change, bool* allPresent) {
  TIndexDefinition def;
  table_->IndexFile().GetIndexDefinition(kTextIndexSlot, def);
  const TKeyLayout layout = MakeIndexKeyLayout(def, table_->DataFile().Fields(), kTextIndexSlot, languageID_, sortID_);
  const TLayoutKeyComparator comparator(layout);
  TIndexPath path;
  TBTree tree(table_->IndexFile(), this, kTextIndexSlot, comparator, path);
  const TTextIndexParams& params = GetTextIndexParams();
  for (const TTextWord& word : words) {
    if (IsStopWord(word.Word, params, languageID_, sortID_)) continue;
    const std::vector<std::uint8_t> key = TextKey(fieldNumber, word.Word, recordID);
    switch (change) {
      case TTextKeyChange::Add:
        if (!tree.SearchIndexKeys(key.data())) tree.AddIndexKey(key.data(), r);
        break;
      case TTextKeyChange::Remove:
        if (tree.SearchIndexKeys(key.data())) tree.RemoveIndexKey(key.data());
        break;
      case TTextKeyChange::Verify:
        if (!tree.VerifyIndexKey(key.data(), r)) {
          *allPresent = false;
          return;
        }
        break;
    }
  }
}

std::vector<TTextWord> TDataCursor::TextWords(const std::string& text) const {
  return CreateWordsList(text, false, GetTextIndexParams(), languageID_, sortID_);
}

void TDataCursor::UpdateTextIndexEntries(const std::uint8_t* oldRecord, const std::uint8_t* newRecord) {
  const std::vector<std::uint16_t> fields = TextIndexFields();
  if (fields.empty()) return;
  // Either record may be null, for an insert or a delete; the record number comes from whichever
  // is given, and the missing side's ID is 0.
  const std::uint8_t* any = newRecord != nullptr ? newRecord : oldRecord;
  const std::int32_t r = LoadInt32(any + kRecordNumberOffset);
  const std::int32_t oldID = oldRecord != nullptr ? LoadInt32(oldRecord + kRecordIdOffset) : 0;
  const std::int32_t newID = newRecord != nullptr ? LoadInt32(newRecord + kRecordIdOffset) : 0;
  for (const std::uint16_t field : fields) {
    std::string oldText, newText;
    const bool hadOld = oldRecord != nullptr && TextOfField(field, oldRecord, oldText);
    const bool hasNew = newRecord != nullptr && TextOfField(field, newRecord, newText);
    if (!hadOld && !hasNew) continue;
    std::vector<TTextWord> oldWords = hadOld ? TextWords(oldText) : std::vector<TTextWord>{};
    std::vector<TTextWord> newWords = hasNew ? TextWords(newText) : std::vector<TTextWord>{};
    // With the same ID on both sides, only words that differ change keys: old text "red fox" and
    // new "red dog" remove the fox key and add the dog key, and red keeps its key. When the IDs
    // differ, every old key is removed under oldID and every new one added under newID, since the
    // ID is part of the key.
    if (oldRecord != nullptr && newRecord != nullptr && oldID == newID) {
      // Words in both texts keep their keys.
      std::vector<TTextWord> onlyOld, onlyNew;
      auto less = [](const TTextWord& a, const TTextWord& b) { return a.Word < b.Word; };
      std::sort(oldWords.begin(), oldWords.end(), less);
      std::sort(newWords.begin(), newWords.end(), less);
      std::set_difference(oldWords.begin(), oldWords.end(), newWords.begin(), newWords.end(),
                          std::back_inserter(onlyOld), less);
      std::set_difference(newWords.begin(), newWords.end(), oldWords.begin(), oldWords.end(),
                          std::back_inserter(onlyNew), less);
      oldWords.swap(onlyOld);
      newWords.swap(onlyNew);
    }
    ChangeTextKeys(field, oldWords, r, oldID, TTextKeyChange::Remove, nullptr);
    ChangeTextKeys(field, newWords, r, newID, TTextKeyChange::Add, nullptr);
  }
}

// Adds a key for every word of each text-indexed field of a record stored as record number r.
void TDataCursor::CreateTextIndexes(const std::uint8_t* record, std::int32_t r) {
  const std::int32_t id = LoadInt32(record + kRecordIdOffset);
  for (const std::uint16_t field : TextIndexFields()) {
    std::string text;
    if (TextOfField(field, record, text)) ChangeTextKeys(field, TextWords(text), r, id, TTextKeyChange::Add, nullptr);
  }
}

// False as soon as a key for one word of one field is missing; fields without text are skipped.
bool TDataCursor::VerifyTextIndexes(const std::uint8_t* record, std::int32_t r) {
  const std::int32_t id = LoadInt32(record + kRecordIdOffset);
  bool allPresent = true;
  for (const std::uint16_t field : TextIndexFields()) {
    std::string text;
    if (TextOfField(field, record, text))
      ChangeTextKeys(field, TextWords(text), r, id, TTextKeyChange::Verify, &allPresent);
    if (!allPresent) return false;
  }
  return true;
}

// --- record-level search --------------------------------------------------------------------------

// The table's language and sort order apply, not the evaluation's.
std::int32_t TDataCursor::TextSearch(const TExpToken& column, std::string_view searchText,
                                     std::string_view fieldText, bool occurs, std::uint16_t languageID,
                                     std::uint16_t sortID) {
  (void)column;
  (void)languageID;
  (void)sortID;
  // The column and the passed language and sort IDs are unused. With occurs, the result is
  // TextOccurs' count; otherwise it is 1 when the text is found and 0 when not.
  const TTextIndexParams& params = GetTextIndexParams();
  if (occurs) return TextOccurs(searchText, fieldText, params, languageID_, sortID_);
  return tarn::TextSearch(searchText, fieldText, params, languageID_, sortID_) ? 1 : 0;
}

}  // namespace tarn

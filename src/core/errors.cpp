// Raising engine errors: the per-thread error-information record, message
// templates filled from it, and the ETarnEngineError exception.
#include "core/errors.h"

#include <cerrno>
#include <charconv>
#include <mutex>

#include "core/error_table.h"
#include "platform/code_page.h"

namespace tarn {
namespace {

constexpr std::string_view kUnknownError = "An unknown error occurred";
// A filled message is cut to 254 bytes and each context text to 255.
constexpr std::size_t kMessageLength = 254;
constexpr std::size_t kTextLength = 255;

// The error-information record. It is kept per thread: an error raised on one
// thread can never lend its context to an exception built on another.
struct TErrorInformation {
  TarnErrorCode errorCode = 0;
  std::int32_t errorOSCode = 0;
  std::int32_t errorSocketCode = 0;
  // The texts are indexed by TErrorSlot, esRemote through esText (0 to 6).
  std::string texts[7];
};

thread_local TErrorInformation tErrorInformation;
thread_local std::int32_t tLastSocketError = 0;

// A function-local static lock, created on first use. It is recursive, so a thread holding it
// through LockErrorInformation can still call the getters, which lock it again.
std::recursive_mutex& ErrorInformationLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::string NumberText(std::int32_t value) {
  // Sixteen bytes hold any int32 in decimal; the longest is "-2147483648", which has 11
  // characters.
  char buffer[16];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::int32_t TextNumber(const std::string& text) {
  std::int32_t value = 0;
  // On failure from_chars leaves value untouched, so empty or non-numeric text yields 0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

// The base gets an empty message; the real one is set last, once the template is filled.
ETarnEngineError::ETarnEngineError(TarnErrorCode code) : EDatabaseError(std::string()) {
  errorCode_ = code;
  const std::string message = GetErrorString(code);
  errorRemoteLocation_ = GetErrorContext(esRemote);
  errorUserName_ = GetErrorContext(esUser);
  errorDatabaseName_ = GetErrorContext(esDatabase);
  errorTableName_ = GetErrorContext(esTable);
  errorFieldName_ = GetErrorContext(esField);
  errorIndexName_ = GetErrorContext(esIndex);
  errorText_ = GetErrorContext(esText);
  // The OS and socket codes reach the exception as decimal text and are parsed back, so errno 13
  // goes through "13" and becomes 13.
  errorOSCode_ = TextNumber(GetErrorContext(esOSCode));
  errorSocketCode_ = TextNumber(GetErrorContext(esSocketCode));
  SetMessage("Tarn Engine Error # " + NumberText(code) + " " + message);
}

void RaiseError(TarnErrorCode code, const TErrorContext& context) {
  // errno and the socket error are captured first, before clearing and assigning the record can
  // change errno.
  const std::int32_t osCode = errno;
  const std::int32_t socketCode = GetLastSocketError();
  ClearErrorContexts();
  AssignErrorContexts(code, osCode, socketCode, context.Remote, context.User, context.Database, context.Table,
                      context.Field, context.Index, context.Text);
  // DbiError throws, and the record stays filled afterwards, so GetLastErrorNumber still reports
  // this code.
  DbiError(code);
}

void RaiseError(TarnErrorCode code, std::string_view remoteLocation, std::string_view userName,
                std::string_view databaseName, std::string_view tableName, std::string_view fieldName,
                std::string_view indexName, std::string_view extraText) {
  const std::int32_t osCode = errno;
  const std::int32_t socketCode = GetLastSocketError();
  ClearErrorContexts();
  AssignErrorContexts(code, osCode, socketCode, remoteLocation, userName, databaseName, tableName, fieldName,
                      indexName, extraText);
  DbiError(code);
}

void DbiError(TarnErrorCode code) { throw ETarnEngineError(code); }

TarnErrorCode Check(TarnErrorCode code) {
  // A nonzero code throws and never returns; only success reaches the return of 0.
  if (code != 0) DbiError(code);
  return 0;
}

void AssignErrorContexts(TarnErrorCode code, std::int32_t osCode, std::int32_t socketCode,
                         std::string_view remoteLocation, std::string_view userName, std::string_view databaseName,
                         std::string_view tableName, std::string_view fieldName, std::string_view indexName,
                         std::string_view extraText) {
  std::lock_guard guard(ErrorInformationLock());
  TErrorInformation& info = tErrorInformation;
  info.errorCode = code;
  info.errorOSCode = osCode;
  info.errorSocketCode = socketCode;
  // The seven texts are listed in slot order so that the index i matches TErrorSlot.
  const std::string_view texts[7] = {remoteLocation, userName, databaseName, tableName, fieldName, indexName, extraText};
  for (int i = 0; i < 7; ++i) info.texts[i] = CutToLength(texts[i], kTextLength);
}

void ClearErrorContexts() {
  std::lock_guard guard(ErrorInformationLock());
  TErrorInformation& info = tErrorInformation;
  info.errorCode = 0;
  info.errorOSCode = 0;
  info.errorSocketCode = 0;
  for (auto& text : info.texts) text.clear();
}

std::string GetErrorContext(int slot) {
  std::lock_guard guard(ErrorInformationLock());
  const TErrorInformation& info = tErrorInformation;
  if (slot >= esRemote && slot <= esText) return info.texts[slot];
  if (slot == esOSCode) return NumberText(info.errorOSCode);
  if (slot == esSocketCode) return NumberText(info.errorSocketCode);
  return {};
}

TarnErrorCode GetLastErrorNumber() {
  std::lock_guard guard(ErrorInformationLock());
  return tErrorInformation.errorCode;
}

std::string GetErrorString(TarnErrorCode code) {
  std::lock_guard guard(ErrorInformationLock());
  const TErrorEntry* entry = FindErrorEntry(code);
  // A code with no entry, or an entry without a template, gives the fixed unknown-error text.
  if (entry == nullptr || entry->messageTemplate == nullptr) return std::string(kUnknownError);
  // Placeholders are replaced left to right as plain text; values beyond the
  // placeholders are ignored, and placeholders beyond the values stay empty.
  std::string result;
  std::string_view rest = entry->messageTemplate;
  int next = 0;
  for (;;) {
    const auto pos = rest.find("%s");
    if (pos == std::string_view::npos) {
      result.append(rest);
      break;
    }
    result.append(rest.substr(0, pos));
    // entry->slots maps the n-th placeholder to a context slot. For example, "Table %s field %s"
    // with slots {esTable, esField} and texts "orders" and "id" gives "Table orders field id".
    if (next < entry->slotCount) result.append(tErrorInformation.texts[entry->slots[next]]);
    // next still counts past slotCount, so each extra placeholder adds nothing.
    ++next;
    // This skips the two characters of "%s" so the search resumes after them.
    rest.remove_prefix(pos + 2);
  }
  return CutToLength(result, kMessageLength);
}

std::string TranslateErrorConstant(TarnErrorCode code) {
  // Takes no lock, because it reads the error table and no part of the record.
  const TErrorEntry* entry = FindErrorEntry(code);
  return entry == nullptr ? std::string() : std::string(entry->constantName);
}

// These calls must be paired on the same thread; the lock is recursive, so nested pairs are
// allowed.
void LockErrorInformation() { ErrorInformationLock().lock(); }
void UnlockErrorInformation() { ErrorInformationLock().unlock(); }

void SetLastSocketError(std::int32_t code) noexcept { tLastSocketError = code; }
std::int32_t GetLastSocketError() noexcept { return tLastSocketError; }

}  // namespace tarn

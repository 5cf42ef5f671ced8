// The query component: SQL text, preparation, parameters and execution.
#include "components/tarn_query.h"

#include <cstring>

#include "components/db_messages.h"
#include "components/field.h"
#include "components/tarn_session.h"
#include "core/errors.h"
#include "expressions/bcd_values.h"
#include "sql/query_parameter.h"
#include "sql/query_statement.h"

namespace tarn {

namespace {

// Longest string passed as a string; longer ones go as BLOB values.
constexpr std::size_t kMaxStringParameter = 250;

// Adapts the statement's progress callback to OnQueryProgress. userData is the query that Execute
// registers, and stop is passed by reference so a handler that sets it reaches the engine. The
// percent value is narrowed to 16 bits.
void ProgressThunk(void* userData, TQueryStatement& /*statement*/, int percent, bool& stop) {
  auto* query = static_cast<TTarnQuery*>(userData);
  if (query->OnQueryProgress) query->OnQueryProgress(*query, static_cast<std::uint16_t>(percent), stop);
}

// The same adapter for SaveToTable's progress. It has no stop flag, so a save cannot be cancelled
// from OnSaveProgress.
void SaveProgressThunk(void* userData, TQueryStatement& /*statement*/, int percent) {
  auto* query = static_cast<TTarnQuery*>(userData);
  if (query->OnSaveProgress) query->OnSaveProgress(*query, static_cast<std::uint16_t>(percent));
}

}  // namespace

TTarnQuery::TTarnQuery(TComponent* owner) : TTarnDBDataSet(owner) {
  // Every change to the SQL lines runs QueryChanged, so text_, markers_ and params_ always follow
  // the current text.
  sql_.OnChange = [this] { QueryChanged(); };
}

// Close and UnPrepare can throw, and a destructor must not let that escape. The data link is
// removed afterwards so the source no longer calls back into this query.
TTarnQuery::~TTarnQuery() {
  BeginDestroying();
  try {
    Close();
    UnPrepare();
  } catch (...) {
  }
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(*this);
  dataSource_ = nullptr;
}

// --- SQL text and parameters ---------------------------------------------------------------------

void TTarnQuery::QueryChanged() {
  // While loading, the stored parameter values must survive, so names are only added. Otherwise
  // the statement prepared for the old text is dropped before the parameter list is rebuilt.
  if (Loading()) {
    DeriveParams(false);
    return;
  }
  Close();
  UnPrepare();
  DeriveParams(true);
}

void TTarnQuery::DeriveParams(bool recreate) {
  // With paramCheck_ off, the text goes to the engine unparsed, and the markers are the existing
  // parameter names in list order.
  if (!paramCheck_) {
    text_ = sql_.Text();
    markers_.clear();
    for (int i = 0; i < params_.Count(); ++i) markers_.push_back(params_[i].Name());
    return;
  }
  std::vector<std::string> names;
  // ParseSQLParams gives the text to prepare and the marker names in order. PassParams later sends
  // one value per entry of markers_.
  text_ = ParseSQLParams(sql_.Text(), names);
  markers_ = names;
  if (!recreate) {
    for (const std::string& name : names) params_.Add(name);
    return;
  }
  // Rebuilding builds a fresh list in the text's order and takes values from the old list through
  // AssignValues. params_ is then refilled only from that fresh list, so a name no longer in the
  // text disappears.
  TParams fresh;
  for (const std::string& name : names) fresh.Add(name);
  fresh.AssignValues(params_);
  params_.Clear();
  for (int i = 0; i < fresh.Count(); ++i) params_.Add(fresh[i].Name()).AssignValue(fresh[i]);
}

void TTarnQuery::Loaded() {
  TTarnDBDataSet::Loaded();
  // The parameters are derived once streaming has finished, after the base Loaded.
  DeriveParams(false);
}

// --- properties ------------------------------------------------------------------------------------

void TTarnQuery::SetRequestLive(bool value) {
  if (value == requestLive_) return;
  // The live request is handed to the statement only at Prepare, so a change needs a closed
  // dataset and a new preparation.
  CheckInactive();
  UnPrepare();
  requestLive_ = value;
}

void TTarnQuery::SetMaxRowCount(std::int32_t value) {
  maxRowCount_ = value;
  // A prepared statement takes the new limit at once; otherwise Prepare applies it.
  if (statement_) statement_->MaxRowCount = value;
}

void TTarnQuery::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  CheckInactive();
  readOnly_ = value;
}

void TTarnQuery::SetDataSource(TTarnDataSet* source) {
  if (source == dataSource_) return;
  // Walks the chain of query data sources starting from the new source. Only TTarnQuery links are
  // followed. Example: A's source is B and B's source is this query; setting this query's source
  // to A reaches this and throws before anything changes.
  for (TTarnDataSet* link = source; link != nullptr;) {
    if (link == this) throw EDatabaseError(db_messages::kCircularDataLink);
    auto* query = dynamic_cast<TTarnQuery*>(link);
    link = query != nullptr ? query->DataSource() : nullptr;
  }
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(*this);
  dataSource_ = source;
  if (dataSource_ != nullptr) dataSource_->AddDataLink(*this);
}

void TTarnQuery::SourceRecordChanged() {
  // The query is reopened for the source's new record only while both it and its source are open.
  if (!Active() || dataSource_ == nullptr || !dataSource_->Active()) return;
  Close();
  Open();
}

void TTarnQuery::SourceDestroyed(TTarnDataSet& source) {
  // Only the pointer is cleared: the source is going away, so RemoveDataLink is not called on it.
  if (&source == dataSource_) dataSource_ = nullptr;
}

void TTarnQuery::SetDatabaseName(const std::string& name) {
  if (name == DatabaseName()) return;
  // UnPrepare releases dbfPrepared first, so that the base CheckDatabaseClosed does not refuse a
  // query that is merely prepared.
  if (Active()) throw EDatabaseError(db_messages::kDatabaseOpen);
  UnPrepare();
  TTarnDBDataSet::SetDatabaseName(name);
}

TStatementType TTarnQuery::StatementType() const {
  // Without a prepared statement the kind is unknown; engine kinds with no counterpart also map to
  // stUnknown.
  if (!statement_) return stUnknown;
  switch (statement_->Kind()) {
    case skSelect:
      return stSelect;
    case skInsert:
      return stInsert;
    case skUpdate:
      return stUpdate;
    case skDelete:
      return stDelete;
    case skCreateTable:
      return stCreateTable;
    case skAlterTable:
      return stAlterTable;
    case skDropTable:
      return stDropTable;
    case skCreateIndex:
      return stCreateIndex;
    case skDropIndex:
      return stDropIndex;
    default:
      return stUnknown;
  }
}

// RequestLive is only a request: the result counts as live only when the prepared statement
// reports that the engine granted it.
bool TTarnQuery::ResultIsLive() const { return statement_ != nullptr && statement_->LiveGranted(); }

bool TTarnQuery::CanModify() const { return !readOnly_ && ResultIsLive() && TTarnDBDataSet::CanModify(); }

// --- preparing -------------------------------------------------------------------------------------

void TTarnQuery::Prepare() {
  // The flag is set first because the first flag opens the database; Database() at 352 depends on
  // that. Preparing again returns without change once a statement exists.
  SetDBFlag(dbfPrepared, true);
  if (statement_) return;
  try {
    if (Active()) throw EDatabaseError(db_messages::kDataSetOpen);
    // Text of fewer than two characters is rejected as no statement.
    if (text_.size() < 2) throw EDatabaseError(db_messages::kNoSQLStatement);
    TTarnDatabase& database = *Database();
    auto statement = std::make_unique<TQueryStatement>(*database.Handle());
    statement->RequestLive = requestLive_;
    statement->MaxRowCount = maxRowCount_;
    statement->SetPasswordCallback(&database.Session(), &TTarnSession::StatementPasswordCallback);
    statement->PrepareStatement(text_);
    // statement_ is set only after PrepareStatement succeeds, so a failed preparation leaves no
    // half-built statement behind.
    statement_ = std::move(statement);
  } catch (...) {
    // The prepared flag is dropped only if no statement exists and the dataset is closed; an open
    // dataset keeps its hold.
    if (!statement_ && !Active()) SetDBFlag(dbfPrepared, false);
    throw;
  }
}

void TTarnQuery::FreeStatement() { statement_.reset(); }

void TTarnQuery::UnPrepare() {
  // The answer cursor belongs to the statement: the dataset lets go of it first.
  if (Active()) Close();
  // The statement is freed before the flag is cleared, because clearing the last flag gives the
  // database back.
  FreeStatement();
  SetDBFlag(dbfPrepared, false);
}

void TTarnQuery::SetPrepared(bool value) {
  if (value) {
    Prepare();
  } else {
    UnPrepare();
  }
}

void TTarnQuery::SetDBFlag(TDBFlag flag, bool value) {
  // Letting go of the database always frees the statement first.
  if (!value && DBFlag(flag)) {
    bool last = true;
    for (TDBFlag other : {dbfOpened, dbfPrepared, dbfExecSQL})
      if (other != flag && DBFlag(other)) last = false;
    if (last) FreeStatement();
  }
  TTarnDBDataSet::SetDBFlag(flag, value);
}

void TTarnQuery::Disconnect() {
  // Close and UnPrepare run first so the statement is gone before the base clears the remaining
  // flags.
  Close();
  UnPrepare();
  TTarnDBDataSet::Disconnect();
}

// --- executing ---------------------------------------------------------------------------------------

void TTarnQuery::TakeSourceValues() {
  // Only parameters not bound by the user are filled, from the source field with the same name. A
  // name the source lacks leaves its parameter as it was.
  if (dataSource_ == nullptr || !dataSource_->Active()) return;
  for (int i = 0; i < params_.Count(); ++i) {
    TParam& param = params_[i];
    if (param.Bound()) continue;
    TField* field = dataSource_->FindField(param.Name());
    if (field == nullptr) continue;
    // A NULL field gives a cleared parameter of the field's type, so it is passed as a typed NULL.
    if (field->IsNull()) {
      param.SetDataType(field->DataType());
      param.Clear();
    } else {
      switch (field->DataType()) {
        case ftSmallint:
          param.SetAsSmallInt(static_cast<std::int16_t>(field->AsInteger()));
          break;
        case ftWord:
          param.SetAsWord(static_cast<std::uint16_t>(field->AsInteger()));
          break;
        case ftInteger:
        case ftAutoInc:
          param.SetAsInteger(static_cast<std::int32_t>(field->AsLargeInt()));
          break;
        case ftLargeint:
          param.SetAsLargeInt(field->AsLargeInt());
          break;
        case ftFloat:
          param.SetAsFloat(field->AsFloat());
          break;
        case ftCurrency:
          param.SetAsCurrency(field->AsFloat());
          break;
        case ftBCD: {
          std::int64_t fixed = 0;
          // The source field's float value is converted to the fixed value that SetAsBCD takes.
          FloatToFixed(field->AsFloat(), fixed);
          param.SetAsBCD(fixed);
          break;
        }
        case ftBoolean:
          param.SetAsBoolean(field->AsBoolean());
          break;
        case ftDate:
          // Date and time values are truncated from the field's float value to 32-bit integers.
          param.SetAsDate(static_cast<std::int32_t>(field->AsFloat()));
          break;
        case ftTime:
          param.SetAsTime(static_cast<std::int32_t>(field->AsFloat()));
          break;
        case ftDateTime:
          param.SetAsDateTime(field->AsFloat());
          break;
        case ftMemo:
        case ftFmtMemo:
          param.SetAsMemo(field->AsString());
          break;
        case ftBlob:
        case ftGraphic:
        case ftTypedBinary:
          // After SetAsBlob the parameter takes the field's own type back, so graphic and
          // typed-binary kinds keep their BLOB sub type.
          param.SetAsBlob(field->AsString());
          param.SetDataType(field->DataType());
          break;
        default:
          param.SetAsString(field->AsString());
          break;
      }
    }
    // Still the source's to fill at the next record.
    param.SetBound(false);
  }
}

namespace {

// The engine's typed value of one parameter; ftUnknown and kinds the engine
// has no type for raise "No value for parameter".
TQueryParameter ParameterValue(const TParam& param) {
  std::uint8_t dataType = 0;
  std::uint8_t subType = 0;
  if (!EngineTypeOf(param.DataType(), dataType, subType))
    throw EDatabaseError(FormatMessage(db_messages::kNoParameterValue, param.Name()));
  if (dataType != dtBlob) subType = dstNone;  // only BLOB kinds carry their sub type
  const std::string text = param.AsString();
  // Strings are measured in bytes. Example: a 300-byte string goes as a memo BLOB, while a
  // 250-byte string stays a string.
  if (dataType == dtString && text.size() > kMaxStringParameter) {
    dataType = dtBlob;
    subType = dstMemo;
  }
  TQueryParameter value;
  switch (dataType) {
    case dtString:
      value = TQueryParameter::String(text);
      break;
    case dtBlob:
      value = TQueryParameter::Blob(text, subType);
      break;
    case dtSmallInt:
      // Integer kinds are all read through AsLargeInt and narrowed to the engine's width.
      value = TQueryParameter::SmallInt(static_cast<std::int16_t>(param.AsLargeInt()));
      break;
    case dtWord:
      value = TQueryParameter::Word(static_cast<std::uint16_t>(param.AsLargeInt()));
      break;
    case dtInteger:
      value = TQueryParameter::Integer(static_cast<std::int32_t>(param.AsLargeInt()));
      break;
    case dtLargeInt:
      value = TQueryParameter::LargeInt(param.AsLargeInt());
      break;
    case dtBoolean:
      value = TQueryParameter::Boolean(param.AsLargeInt() != 0);
      break;
    case dtFloat:
      value = TQueryParameter::Float(param.AsFloat());
      break;
    case dtTimeStamp:
      value = TQueryParameter::TimeStamp(param.AsFloat());
      break;
    case dtDate:
      value = TQueryParameter::Date(static_cast<std::int32_t>(param.AsLargeInt()));
      break;
    case dtTime:
      value = TQueryParameter::Time(static_cast<std::int32_t>(param.AsLargeInt()));
      break;
    case dtBCD: {
      std::int64_t fixed = param.AsLargeInt();
      // A parameter of type ftBCD already holds the fixed value in AsLargeInt; any other type is
      // converted from its float value.
      if (param.DataType() != ftBCD) FloatToFixed(param.AsFloat(), fixed);
      value = TQueryParameter::BCD(fixed, 4);
      break;
    }
    case dtBytes:
    case dtVarBytes: {
      // At least one byte and at most 255, as a column of the type holds.
      std::string bytes = text.substr(0, 255);
      // An empty value becomes one zero byte.
      if (bytes.empty()) bytes.push_back('\0');
      value = TQueryParameter::Binary(dataType, bytes);
      break;
    }
    default:
      throw EDatabaseError(FormatMessage(db_messages::kNoParameterValue, param.Name()));
  }
  if (param.IsNull()) {
    // NULL keeps its type; a BLOB's NULL has no contents.
    value.IsNull = true;
    if (dataType == dtBlob) value.Bytes.clear();
    // Any other type keeps its byte length, but the bytes are zeroed.
    std::fill(value.Bytes.begin(), value.Bytes.end(), 0);
  }
  return value;
}

}  // namespace

void TTarnQuery::PassParams() {
  // Each marker needs a parameter of the same name. A missing one throws before any value reaches
  // the statement, and text without markers sets no values.
  if (markers_.empty()) return;
  std::vector<TQueryParameter> values;
  values.reserve(markers_.size());
  for (const std::string& marker : markers_) {
    const TParam* param = params_.FindParam(marker);
    if (param == nullptr) throw EDatabaseError(FormatMessage(db_messages::kNoParameterValue, marker));
    values.push_back(ParameterValue(*param));
  }
  statement_->SetStatementParameters(values);
}

TDataCursor* TTarnQuery::Execute() {
  // Source values are taken first so PassParams sees them. statement_ must already be prepared.
  TakeSourceValues();
  PassParams();
  statement_->SetQueryProgressCallback(this, &ProgressThunk);
  TDataCursor* answer = nullptr;
  try {
    statement_->ExecuteStatement(answer);
  } catch (const ETarnEngineError& error) {
    // After a parse error the statement is dropped, so the next run prepares the text again.
    if (error.ErrorCode() == TARN_SQLPARSE) UnPrepare();
    throw;
  }
  // The counts are updated only after a successful run.
  rowsAffected_ = statement_->RowsAffected();
  executionTime_ = statement_->ExecutionTime();
  return answer;
}

TDataCursor* TTarnQuery::CreateHandle(std::unique_ptr<TDataCursor>& /*owned*/) {
  // The answer cursor is returned without being put in owned, because it belongs to the statement.
  if (sql_.Count() == 0 || text_.empty()) throw EDatabaseError(db_messages::kNoSQLStatement);
  Prepare();
  return Execute();
}

void TTarnQuery::ExecSQL() {
  CheckInactive();
  // dbfExecSQL holds the database across Prepare and Execute. Prepare also sets dbfPrepared, so
  // the statement stays prepared after this flag is dropped.
  SetDBFlag(dbfExecSQL, true);
  try {
    Prepare();
    Execute();
  } catch (...) {
    SetDBFlag(dbfExecSQL, false);
    throw;
  }
  SetDBFlag(dbfExecSQL, false);
}

void TTarnQuery::SaveToTable(const std::string& tableName, const std::string& databaseName) {
  // Does nothing unless the query is both prepared and open.
  if (!statement_ || !Active()) return;
  TTarnSession& session = *DBSession();
  // The target database is opened through the query's own session and closed again on both the
  // failing and the succeeding path.
  TTarnDatabase& target = session.OpenDatabase(databaseName, this);
  try {
    statement_->SetSaveProgressCallback(this, &SaveProgressThunk);
    statement_->SaveResultToTable(*target.Handle(), tableName, false);
  } catch (...) {
    session.CloseDatabase(target);
    throw;
  }
  session.CloseDatabase(target);
}

}  // namespace tarn

// The table component's master link: the table shows the records whose
// leading index fields equal the master fields of the master dataset's
// current record, follows the master as it moves, cancels its range when
// the link goes, and gives a new record the master's values.
#include "components/db_messages.h"
#include "components/tarn_query.h"
#include "components/tarn_table.h"
#include "core/errors.h"

namespace tarn {

namespace {

// Copies a value between fields that may be of different kinds.
void AssignField(TField& target, const TField& source) {
  if (source.IsNull()) {
    target.Clear();
    return;
  }
  switch (source.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      target.SetAsLargeInt(source.AsLargeInt());
      break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      target.SetAsFloat(source.AsFloat());
      break;
    case ftBoolean:
      target.SetAsBoolean(source.AsBoolean());
      break;
    default:
      target.SetAsString(source.AsString());
      break;
  }
}

// The dataset a dataset takes its values from, if any.
TTarnDataSet* SourceOf(TTarnDataSet& dataset) {
  if (auto* table = dynamic_cast<TTarnTable*>(&dataset)) return table->MasterSource();
  if (auto* query = dynamic_cast<TTarnQuery*>(&dataset)) return query->DataSource();
  return nullptr;
}

}  // namespace

void TTarnTable::SetMasterSource(TTarnDataSet* source) {
  if (source == masterSource_) return;
  for (TTarnDataSet* link = source; link != nullptr; link = SourceOf(*link))
    if (link == this) throw EDatabaseError(db_messages::kCircularDataLink);
  if (masterSource_ != nullptr) masterSource_->RemoveDataLink(*this);
  masterSource_ = source;
  if (masterSource_ != nullptr) masterSource_->AddDataLink(*this);
  MasterChanged();
}

void TTarnTable::SetMasterFields(const std::string& fields) {
  if (fields == masterFields_) return;
  masterFields_ = fields;
  MasterChanged();
}

bool TTarnTable::MasterLinkActive() const {
  return masterSource_ != nullptr && masterSource_->Active() && !SplitFieldNames(masterFields_).empty();
}

std::vector<TField*> TTarnTable::MasterFieldList() const {
  std::vector<TField*> fields;
  for (const std::string& name : SplitFieldNames(masterFields_)) fields.push_back(&masterSource_->FieldByName(name));
  return fields;
}

void TTarnTable::MasterChanged() {
  if (!Active() || State() == dsSetKey) return;
  if (MasterLinkActive()) {
    if (masterSource_->State() == dsSetKey) return;
    CheckBrowseMode();
    ApplyMasterRange();
    if (SetCursorRange()) First();
  } else if (rangeApplied_) {
    CancelRange();
  }
}

void TTarnTable::SourceRecordChanged() { MasterChanged(); }

void TTarnTable::SourceDestroyed(TTarnDataSet& source) {
  if (&source == masterSource_) masterSource_ = nullptr;
}

void TTarnTable::ApplyMasterRange() {
  const std::vector<TField*> master = MasterFieldList();
  WriteKeyBuffer(kiRangeStart, [&] {
    InitKeyBuffer(kiRangeStart);
    for (std::size_t i = 0; i < master.size(); ++i) AssignField(IndexFields(static_cast<int>(i)), *master[i]);
  });
  SetKeyFieldCountOf(kiRangeStart, static_cast<std::int32_t>(master.size()));
  SetKeyModified(kiRangeStart, true);
  CopyKeyBuffer(kiRangeStart, kiRangeEnd);
}

void TTarnTable::CheckMasterRange() {
  if (!MasterLinkActive()) return;
  ApplyMasterRange();
  SetCursorRange();
}

void TTarnTable::DoOnNewRecord() {
  if (MasterLinkActive()) {
    const std::vector<TField*> master = MasterFieldList();
    for (std::size_t i = 0; i < master.size(); ++i) AssignField(IndexFields(static_cast<int>(i)), *master[i]);
  }
  TTarnDataSet::DoOnNewRecord();
}

}  // namespace tarn

// TRowSources: opening the source cursors, the executor's copies of the
// plan's conditions and joins, resetting the filters between executions and
// the column binding of the trees.
#include "sql/row_sources.h"

#include <cstring>

#include "engine/data_session.h"
#include "expressions/exp_tree.h"
#include "expressions/text_word_search.h"
#include "sql/query_statement.h"

namespace tarn {

namespace {

// The password callback of source cursors: the statement asks its component.
bool AskStatementForPassword(void* userData, TDataCursor& cursor) {
  // userData is the statement registered together with this callback in Open.
  return static_cast<TQueryStatement*>(userData)->AskForPassword(cursor.TableName());
}

}  // namespace

// Each cursor is closed before its directory is given back. Engine errors on close are swallowed
// so the destructor does not throw and the remaining sources are still released.
TRowSources::~TRowSources() {
  for (auto& source : sources_) {
    if (source->Cursor) {
      try {
        source->Cursor->CloseCursor();
      } catch (const ETarnEngineError&) {
        // Closing a source table that cannot be closed cleanly leaves nothing
        // of this executor's own to keep.
      }
      source->Cursor.reset();
    }
    if (source->Directory == nullptr) continue;
    // The statement's own directory was counted up in Open with IncUseCount; any other directory
    // came from the session's OpenDataDirectory.
    if (source->Directory == &statement_.Directory()) {
      source->Directory->DecUseCount();
    } else {
      // Opened through the session, which counts its users and closes it with
      // the last.
      statement_.GetDataSession().CloseDataDirectory(*source->Directory);
    }
    source->Directory = nullptr;
  }
}

void TRowSources::Open(TRowSourcePlan& plan, bool readOnly) {
  TDataSession& session = statement_.GetDataSession();
  // Run() indexes sources_ by the plan source's Index, which matches here because the plan's
  // SourceTables are pushed in their current order. Each run source is stored before its cursor
  // opens, so if OpenCursor throws, the destructor still gives back the directory already taken.
  for (const auto& planned : plan.SourceTables) {
    TPlanSource& source = *planned;
    auto run = std::make_unique<TRunSource>();
    run->Plan = &source;
    TRunSource& opened = *run;
    sources_.push_back(std::move(run));
    if (source.InMemory) {
      // In-memory tables all live in the "Memory" directory. A named database is opened passing
      // its name for both arguments.
      opened.Directory = &session.OpenDataDirectory("Memory", "");
    } else if (!source.DatabaseName.empty()) {
      opened.Directory = &session.OpenDataDirectory(source.DatabaseName, source.DatabaseName);
    } else {
      // The statement's own directory: counted here, given back with the cursor.
      opened.Directory = &statement_.Directory();
      opened.Directory->IncUseCount();
    }
    auto cursor = std::make_unique<TDataCursor>(*opened.Directory);
    cursor->SetTableName(source.TableName);
    cursor->SetIsSourceTable(true);
    cursor->SetReadOnly(readOnly);
    cursor->SetExclusive(false);
    cursor->SetInMemory(source.InMemory);
    cursor->SetPasswordCallback(&statement_, &AskStatementForPassword);
    cursor->OpenCursor();
    opened.Record.assign(cursor->GetRecordBufferSize(), 0);
    // Fields is replaced by the cursor's physical field definitions, numbered from 1, so the
    // plan's column binding reflects the table as opened for this preparation.
    source.Fields.resize(cursor->GetPhysicalFieldCount());
    for (std::uint16_t f = 1; f <= source.Fields.size(); ++f) {
      cursor->GetPhysicalFieldDefinition(f, source.Fields[f - 1u]);
    }
    opened.Cursor = std::move(cursor);
  }
}

void TRowSources::Attach(const TRowSourcePlan& plan, TPlaceholderNodes& slots) {
  // Attach may run again. order_ and each run source's Joins are rebuilt, and the join ends are
  // rewired to run sources so the executor can reverse joins without touching the plan.
  // Placeholders found in the copied trees are added to slots.
  plan_ = &plan;
  WhereTree = CopyWithPlaceholders(plan.WhereTree.get(), plan.Placeholders, slots);
  ScanExpression = CopyWithPlaceholders(plan.ScanExpression.get(), plan.Placeholders, slots);
  order_.clear();
  for (const auto& source : plan.SourceTables) {
    TRunSource& run = Run(*source);
    order_.push_back(&run);
    run.Joins.clear();
    for (const auto& join : source->Joins) {
      auto copy = std::make_unique<TRunJoin>();
      copy->Outer = &run;
      copy->Inner = &Run(*join->Inner);
      copy->Type = join->Type;
      copy->Condition = CopyWithPlaceholders(join->Condition.get(), plan.Placeholders, slots);
      run.Joins.push_back(std::move(copy));
    }
  }
}

void TRowSources::AddTempScanTokens(TExpTokenPtr part, TExpOperator parentOperator) {
  if (!part) return;
  // The part is detached before being joined onto the per-execution scan expression.
  part->Parent = nullptr;
  TempScanExpression = JoinTrees(std::move(TempScanExpression), std::move(part), parentOperator);
}

void TRowSources::ResetAllSourceFilters() {
  for (const auto& source : sources_) {
    // Filters are dropped only on cursors that are still open, but the handle lists are cleared
    // either way. A join filter handle of 0 means none was placed; otherwise it lives on the inner
    // cursor.
    if (source->Cursor && source->Cursor->IsOpen()) {
      for (TFilterHandle handle : source->Filters) source->Cursor->DropFilter(handle);
    }
    source->Filters.clear();
    source->AtEnd = false;
    for (const auto& join : source->Joins) {
      if (join->FilterHandle != 0 && join->Inner->Cursor && join->Inner->Cursor->IsOpen()) {
        join->Inner->Cursor->DropFilter(join->FilterHandle);
      }
      join->FilterHandle = 0;
    }
  }
  TempScanExpression.reset();
}

void TRowSources::Read(const std::uint8_t* record, TExpToken& node) {
  (void)record;  // every column reads its own table's current row
  // A column whose source is at its end (no current row) or has no cursor reads as NULL with a
  // zero size and a zeroed value buffer.
  const TPlanSource* planned = PlanSourceOf(node);
  const TRunSource* source = planned != nullptr ? &Run(*planned) : nullptr;
  if (source == nullptr || source->AtEnd || !source->Cursor) {
    node.IsNull = true;
    node.SetDataSize(0);
    std::memset(node.ValueData(), 0, node.ValueCapacity());
    return;
  }
  // The source's own cursor binder reads the value from that source's current Record, not from the
  // record argument.
  source->Cursor->ColumnBinder().Read(source->Record.data(), node);
}

std::int32_t TRowSources::TextSearch(const TExpToken& column, std::string_view search, std::string_view text,
                                     bool occurs, std::uint16_t languageID, std::uint16_t sortID) {
  (void)languageID;
  (void)sortID;
  const TPlanSource* planned = PlanSourceOf(column);
  const TRunSource* source = planned != nullptr ? &Run(*planned) : nullptr;
  const TDataCursor* cursor =
      source != nullptr && source->Cursor && source->Cursor->IsOpen() ? source->Cursor.get() : nullptr;
  // Without an open cursor the words follow the default text-index parameters and the plan's
  // language and sort; the languageID and sortID arguments are ignored either way.
  const TTextIndexParams& params = cursor != nullptr ? cursor->GetTextIndexParams() : TTextIndexParams::Defaults();
  const std::uint16_t language = cursor != nullptr ? cursor->GetLanguageID() : Plan().LanguageID;
  const std::uint16_t sort = cursor != nullptr ? cursor->GetSortID() : Plan().SortID;
  // With occurs the result is TextOccurs' count; otherwise 1 for a match and 0 for none.
  if (occurs) return TextOccurs(search, text, params, language, sort);
  return tarn::TextSearch(search, text, params, language, sort) ? 1 : 0;
}

}  // namespace tarn

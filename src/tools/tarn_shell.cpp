// The tarn shell: reads options, opens the database directory in a data
// session of its own, reads lines (through line editing at a terminal),
// splits them into statements, runs each through TQueryStatement (each one's
// error reported and counted on its own), runs the dot commands, and prints
// results in the chosen mode (aligned columns, lists or CSV) to standard
// output or the file of .output. Text is converted at these edges between the
// terminal's or the scripts' encoding and the code page of the tables.
#include "tools/tarn_shell.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string_view>

#include "core/errors.h"
#include "cursor/data_cursor.h"
#include "engine/data_directory.h"
#include "engine/data_session.h"
#include "engine/engine_state.h"
#include "sql/data_change_executor.h"
#include "sql/query_statement.h"
#include "sql/select_executor.h"
#include "storage/formats/data_header.h"
#include "storage/tables/data_table.h"
#include "tools/binary_literals.h"
#include "tools/command_words.h"
#include "tools/line_reader.h"
#include "tools/maintenance_commands.h"
#include "tools/progress_bar.h"
#include "tools/result_text.h"
#include "tools/run_timer.h"
#include "tools/statement_splitter.h"
#include "tools/table_dump.h"
#include "tools/table_schema.h"
#include "tools/text_encoding.h"

namespace tarn::tools {

namespace {

constexpr std::string_view kPrompt = "tarn> ";
constexpr std::string_view kContinuationPrompt = "   ...> ";

constexpr std::string_view kDotHelp =
    ".dump [TABLE...]  SQL that makes the tables again with their rows (every table without names)\n"
    ".headers on|off   show the column names above results (on at the start)\n"
    ".help             show this list\n"
    ".mode MODE        how results are shown: column (aligned, the default), list (values\n"
    "                  separated by '|') or csv\n"
    ".output [FILE]    write results to FILE from now on (to standard output without FILE)\n"
    ".quit             leave the shell (also .exit)\n"
    ".read FILE        run the statements and commands of FILE\n"
    ".repair TABLE     repair TABLE (its files are kept as .DBK, .IBK, .BBK first), printing the log\n"
    ".schema [TABLE]   the structure of TABLE (of every table without a name)\n"
    ".tables           the names of the tables, one a line\n"
    ".timer on|off     print the time each statement took\n"
    ".verify TABLE     check TABLE without changing it, printing the log\n";

// How deep .read may nest (a file that reads itself stops here).
constexpr int kMaxReadDepth = 16;

bool IsBlank(char c) { return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A table name as a dot command takes it: bare, or in double quotes or
// brackets as SQL writes names.
std::string UnquotedName(std::string_view name) {
  if (name.size() >= 2 && ((name.front() == '"' && name.back() == '"') || (name.front() == '[' && name.back() == ']')))
    return std::string(name.substr(1, name.size() - 2));
  return std::string(name);
}

std::vector<std::string> SortedTableNames(const TDataDirectory& directory) {
  std::vector<std::string> names = directory.ListTableNames();
  std::sort(names.begin(), names.end());
  return names;
}

bool ChangesRows(TStatementKind kind) { return kind == skInsert || kind == skUpdate || kind == skDelete; }

}  // namespace

std::string RowsAffectedText(std::int64_t rows) {
  return std::to_string(rows) + (rows == 1 ? " row affected\n" : " rows affected\n");
}

namespace {

// Makes a session the calling thread's current one for the shell's run.
class TCurrentSessionScope {
 public:
  explicit TCurrentSessionScope(TDataSession& session) { SetCurrentDataSession(&session); }
  ~TCurrentSessionScope() { SetCurrentDataSession(nullptr); }
  TCurrentSessionScope(const TCurrentSessionScope&) = delete;
  TCurrentSessionScope& operator=(const TCurrentSessionScope&) = delete;
};

// A word of .headers or .timer: on or off.
std::optional<bool> OnOff(std::string_view word) {
  if (word == "on" || word == "yes" || word == "1") return true;
  if (word == "off" || word == "no" || word == "0") return false;
  return std::nullopt;
}

// The encodings of the shell's edges. An empty one passes bytes through as
// the tables store them.
struct TShellEncodings {
  std::optional<TTextEncoding> Terminal;  // what is typed and shown
  std::optional<TTextEncoding> Files;     // scripts, .output, .import and .export files
  TTextEncoding Database{TableEncodingName(0)};  // statement text: the system code page
};

class TShell {
 public:
  TShell(const TShellOptions& options, TDataDirectory& directory, std::ostream& out, std::ostream& err,
         bool progressBar, const TShellEncodings& encodings)
      : directory_(directory),
        terminalOut_(out),
        out_(&out),
        err_(err),
        progressBar_(progressBar),
        encodings_(encodings),
        outEncoding_(&encodings.Terminal) {
    format_.Style = options.Csv ? TResultStyle::Csv : TResultStyle::Aligned;
  }
  ~TShell() { CloseOutputFile(); }
  TShell(const TShell&) = delete;
  TShell& operator=(const TShell&) = delete;

  // Runs every statement and dot command of the input, whose text is in the
  // encoding; false once .quit was met.
  bool RunInput(TLineReader& reader, const std::optional<TTextEncoding>& encoding);
  // Ends the run: a file of .output is closed (a failed write reported).
  void Finish() { CloseOutputFile(); }
  bool Failed() const { return failed_; }

 private:
  // Runs a statement. converted: its text is not the tables' bytes as typed
  // but was converted, into the system code page, or (typed given) is still in
  // that encoding. The text goes to the engine in the code page of the tables
  // it names when they all have one language whose code page is not the
  // system's, else in the system code page.
  void RunStatement(const std::string& text, bool converted, const TTextEncoding* typed);
  std::unique_ptr<TQueryStatement> Prepare(const std::string& text, bool converted, const TTextEncoding* typed);
  // False for .quit. The line is in the input's encoding.
  bool RunDotCommand(std::string_view line, const std::optional<TTextEncoding>& encoding);
  // A message of the shell's own (ASCII, and names as they were typed).
  void ReportError(std::string_view message);
  // A message of the engine, in the system code page.
  void ReportEngineError(std::string_view message);
  // .verify and .repair: the log on out, a progress bar on err at a terminal.
  // A verify that found faults, or a repair after which the table is still
  // not sound, counts as a failure.
  void RunRepair(const std::string& table, bool verifyOnly);
  // .output FILE (a name) or back to standard output (none).
  void SetOutput(const std::optional<std::string>& file);
  void CloseOutputFile();
  // .read FILE; false when the file ended the shell with .quit.
  bool ReadFile(const std::string& file);
  // .dump of the tables (every table when none is named).
  void Dump(const std::vector<std::string>& tables);

  // Text of the engine (in the encoding `from`) as out shows it; what the
  // out's encoding cannot hold is escaped.
  std::string Shown(std::string_view text, const TTextEncoding& from) const;
  std::string Shown(std::string_view text) const { return Shown(text, encodings_.Database); }
  // Typed text in the system code page; raises TEncodingError.
  std::string ToDatabase(std::string_view text, const std::optional<TTextEncoding>& from) const;
  // The encoding of a table language's text, opened once.
  const TTextEncoding& LanguageEncoding(std::uint16_t languageID);

  TDataDirectory& directory_;
  std::ostream& terminalOut_;
  std::ostream* out_;  // where results go: terminalOut_ or outputFile_
  std::unique_ptr<std::ofstream> outputFile_;
  std::string outputName_;
  std::ostream& err_;
  bool progressBar_ = false;
  bool failed_ = false;
  TResultFormat format_;
  bool timer_ = false;
  int readDepth_ = 0;
  const TShellEncodings& encodings_;
  const std::optional<TTextEncoding>* outEncoding_;  // the terminal's or the files'
  std::map<std::uint16_t, TTextEncoding> languageEncodings_;
};

std::string TShell::Shown(std::string_view text, const TTextEncoding& from) const {
  if (!*outEncoding_) return std::string(text);
  return Recode(text, from, **outEncoding_, /*strict=*/false);
}

std::string TShell::ToDatabase(std::string_view text, const std::optional<TTextEncoding>& from) const {
  if (!from) return std::string(text);
  return Recode(text, *from, encodings_.Database, /*strict=*/true);
}

const TTextEncoding& TShell::LanguageEncoding(std::uint16_t languageID) {
  auto found = languageEncodings_.find(languageID);
  if (found == languageEncodings_.end())
    found = languageEncodings_.emplace(languageID, TTextEncoding(TableEncodingName(languageID))).first;
  return found->second;
}

void TShell::RunRepair(const std::string& table, bool verifyOnly) {
  TDataCursor cursor(directory_);
  cursor.SetTableName(table);
  cursor.SetExclusive(true);
  TProgressBar bar(err_);
  cursor.SetRepairCallbacks(
      [&](const std::string& line) {
        bar.Finish();
        *out_ << Shown(line) << '\n' << std::flush;
      },
      [&](int percent, const std::string& text) { bar.Draw(percent, text); });
  const bool sound = cursor.RepairTable(verifyOnly, false, false, true, progressBar_);
  bar.Finish();
  if (verifyOnly) {
    if (!sound) failed_ = true;
    return;
  }
  // Sound afterwards: a verification without log finds nothing.
  TDataCursor check(directory_);
  check.SetTableName(table);
  check.SetExclusive(true);
  if (!check.RepairTable(true, false, false, false, false)) failed_ = true;
}

bool TShell::RunInput(TLineReader& reader, const std::optional<TTextEncoding>& encoding) {
  // Text in an encoding whose bytes below 0x80 are always ASCII is split as
  // it is and each statement converted whole, once the code page of its
  // tables is known; other text (GBK, Big5...) is converted line by line into
  // the system code page first, where the splitter steps over double-byte
  // characters.
  const bool splitAsTyped = encoding && encoding->AsciiSafe();
  const TTextEncoding* typed = splitAsTyped ? &*encoding : nullptr;
  TStatementSplitter splitter(/*doubleByte=*/!splitAsTyped);
  // A line that could not be converted spoils its statement, which is
  // reported once and not run.
  bool spoiled = false;
  for (std::size_t number = 1;; ++number) {
    terminalOut_.flush();
    const std::optional<std::string> read = reader.ReadLine(splitter.Empty() ? kPrompt : kContinuationPrompt);
    if (!read) break;
    const std::string& line = *read;
    // A dot command is a line of its own where no statement is pending.
    if (splitter.Empty() && TrimBlanks(line).starts_with('.')) {
      if (!RunDotCommand(TrimBlanks(line), encoding)) return false;
      continue;
    }
    std::string text = line;
    try {
      if (splitAsTyped) {
        encoding->Decode(line, /*strict=*/true);  // bytes that are not valid are this line's fault
      } else {
        text = ToDatabase(line, encoding);
      }
    } catch (const TEncodingError& error) {
      ReportError("Line " + std::to_string(number) + ": " + error.what() + "; the statement is not run");
      spoiled = true;
      // Read on to the statement's end with what can be read.
      if (!splitAsTyped) text = Recode(line, *encoding, encodings_.Database, /*strict=*/false);
    }
    splitter.Add(text);
    splitter.Add("\n");
    while (std::optional<std::string> statement = splitter.Next()) {
      if (!spoiled) RunStatement(*statement, encoding.has_value(), typed);
      spoiled = false;
    }
  }
  // The last statement may go without its ';'.
  if (std::optional<std::string> rest = splitter.TakeRest())
    if (!spoiled) RunStatement(*rest, encoding.has_value(), typed);
  return true;
}

void TShell::ReportError(std::string_view message) {
  failed_ = true;
  out_->flush();
  terminalOut_.flush();
  err_ << message << '\n';
  err_.flush();
}

void TShell::ReportEngineError(std::string_view message) {
  const std::string shown =
      encodings_.Terminal ? Recode(message, encodings_.Database, *encodings_.Terminal, false) : std::string(message);
  ReportError(shown);
}

// The one language of the tables the statement's queries opened, if they
// share one.
std::optional<std::uint16_t> SourceLanguage(const TQueryStatement& statement) {
  std::optional<std::uint16_t> language;
  for (const auto& query : statement.Queries()) {
    const TRowSources* rows = nullptr;
    if (query->SelectExecutor() != nullptr) rows = &query->SelectExecutor()->Rows();
    if (query->DataChangeExecutor() != nullptr) rows = &query->DataChangeExecutor()->Rows();
    if (rows == nullptr) continue;
    for (std::size_t i = 0; i < rows->Count(); ++i) {
      const TRunSource* source = &rows->RunAt(i);
      if (!source->Cursor || source->Cursor->Table() == nullptr) continue;
      const std::uint16_t id = source->Cursor->Table()->DataFile().GetLanguageID();
      if (language && *language != id) return std::nullopt;
      language = id;
    }
  }
  return language;
}

bool HasNonAscii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::unique_ptr<TQueryStatement> TShell::Prepare(const std::string& text, bool converted,
                                                 const TTextEncoding* typed) {
  // First in the system code page; what it cannot hold is only escaped here,
  // for learning which tables the statement names.
  const std::string system = typed != nullptr ? Recode(text, *typed, encodings_.Database, /*strict=*/false) : text;
  auto statement = std::make_unique<TQueryStatement>(directory_);
  statement->PrepareStatement(system);
  if (!converted || !HasNonAscii(text)) return statement;
  const std::optional<std::uint16_t> language = SourceLanguage(*statement);
  const TTextEncoding& tables = language ? LanguageEncoding(*language) : encodings_.Database;
  std::string final;
  if (typed != nullptr) {
    // From the text as typed: a character the tables' code page lacks is an error.
    final = Recode(text, *typed, tables, /*strict=*/true);
  } else {
    if (tables.SameAs(encodings_.Database)) return statement;
    // Text the tables' code page cannot hold stays in the system's.
    try {
      final = Recode(text, encodings_.Database, tables, /*strict=*/true);
    } catch (const TEncodingError&) {
      return statement;
    }
  }
  if (final == system) return statement;
  statement = std::make_unique<TQueryStatement>(directory_);
  statement->PrepareStatement(final);
  return statement;
}

void TShell::RunStatement(const std::string& text, bool converted, const TTextEncoding* typed) {
  try {
    const TRunTimer timer;
    const TBoundStatement bound = BindBinaryLiterals(text, /*doubleByte=*/typed == nullptr);
    const std::unique_ptr<TQueryStatement> prepared = Prepare(bound.Text, converted, typed);
    TQueryStatement& statement = *prepared;
    if (!bound.Values.empty()) statement.SetStatementParameters(bound.Values);
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result);
    if (result != nullptr) {
      TResultFormat format = format_;
      if (*outEncoding_) {
        const TTextEncoding& from = LanguageEncoding(result->Table()->DataFile().GetLanguageID());
        const TTextEncoding& to = **outEncoding_;
        format.Shown = [&from, this](std::string_view cell) { return Shown(cell, from); };
        format.Width = [&to](std::string_view shown) { return DisplayWidth(to.Decode(shown, false)); };
      }
      WriteResult(*result, format, *out_);
    }
    out_->flush();
    if (ChangesRows(statement.Kind())) err_ << RowsAffectedText(statement.RowsAffected()) << std::flush;
    if (timer_) terminalOut_ << timer.Line() << std::flush;
  } catch (const Exception& error) {
    ReportEngineError(error.Message());
  } catch (const TEncodingError& error) {
    ReportError(std::string(error.what()) + "; the statement is not run");
  } catch (const std::exception& error) {
    ReportError(error.what());
  }
}

void TShell::CloseOutputFile() {
  if (!outputFile_) return;
  outputFile_->flush();
  const bool written = !outputFile_->fail();
  outputFile_.reset();
  out_ = &terminalOut_;
  outEncoding_ = &encodings_.Terminal;
  if (!written) ReportError("Could not write all of '" + outputName_ + "'");
}

void TShell::SetOutput(const std::optional<std::string>& file) {
  CloseOutputFile();
  if (!file) return;
  auto stream = std::make_unique<std::ofstream>(*file, std::ios::binary | std::ios::trunc);
  if (!stream->is_open()) {
    const int error = errno;
    ReportError("Cannot open '" + *file + "' for writing: " + std::strerror(error));
    return;
  }
  outputFile_ = std::move(stream);
  outputName_ = *file;
  out_ = outputFile_.get();
  outEncoding_ = &encodings_.Files;
}

bool TShell::ReadFile(const std::string& file) {
  if (readDepth_ >= kMaxReadDepth) {
    ReportError(".read of '" + file + "' nests deeper than " + std::to_string(kMaxReadDepth) + " files");
    return true;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) {
    const int error = errno;
    ReportError("Cannot open '" + file + "': " + std::strerror(error));
    return true;
  }
  ++readDepth_;
  TStreamLineReader reader(in);
  const bool goOn = RunInput(reader, encodings_.Files);
  --readDepth_;
  if (reader.Failed()) ReportError("Error reading '" + file + "'");
  return goOn;
}

void TShell::Dump(const std::vector<std::string>& tables) {
  // A table that cannot be written is reported; the others still are. Each
  // table's text is made whole before it is written, so a table that fails
  // leaves nothing of itself behind.
  for (const std::string& table : tables.empty() ? SortedTableNames(directory_) : tables) {
    try {
      std::ostringstream text;
      const std::uint16_t language = DumpTable(directory_, table, text);
      // The dump is data: a character the output cannot hold is an error.
      *out_ << (*outEncoding_ ? Recode(text.str(), LanguageEncoding(language), **outEncoding_, /*strict=*/true)
                              : text.str());
    } catch (const Exception& error) {
      ReportEngineError(error.Message());
    } catch (const TEncodingError& error) {
      ReportEngineError("Table '" + table + "' cannot be written: " + error.what());
    } catch (const std::exception& error) {
      ReportEngineError(error.what());
    }
  }
  out_->flush();
}

bool TShell::RunDotCommand(std::string_view line, const std::optional<TTextEncoding>& encoding) {
  const std::vector<std::string> words = SplitCommandWords(line);
  const std::string& command = words.front();
  // A table name as typed, in the tables' code page.
  auto tableName = [&](const std::string& word) { return ToDatabase(UnquotedName(word), encoding); };
  try {
    if (command == ".quit" || command == ".exit") return false;
    if (command == ".help") {
      *out_ << kDotHelp << kMaintenanceHelp << std::flush;
    } else if (command == ".tables") {
      if (words.size() != 1) {
        ReportError("Usage: .tables");
        return true;
      }
      for (const std::string& name : SortedTableNames(directory_)) *out_ << Shown(name) << '\n';
      out_->flush();
    } else if (command == ".schema") {
      if (words.size() > 2) {
        ReportError("Usage: .schema [TABLE]");
        return true;
      }
      const std::vector<std::string> tables =
          words.size() == 2 ? std::vector<std::string>{tableName(words[1])} : SortedTableNames(directory_);
      // A table that cannot be described is reported; the others still are.
      for (const std::string& table : tables) {
        try {
          *out_ << Shown(TableSchemaText(directory_, table));
        } catch (const Exception& error) {
          ReportEngineError(error.Message());
        }
      }
      out_->flush();
    } else if (command == ".dump") {
      std::vector<std::string> tables;
      for (std::size_t i = 1; i < words.size(); ++i) tables.push_back(tableName(words[i]));
      Dump(tables);
    } else if (command == ".mode") {
      static constexpr std::pair<std::string_view, TResultStyle> kModes[] = {
          {"column", TResultStyle::Aligned}, {"list", TResultStyle::List}, {"csv", TResultStyle::Csv}};
      if (words.size() == 1) {
        for (const auto& [name, style] : kModes)
          if (style == format_.Style) terminalOut_ << "current output mode: " << name << '\n' << std::flush;
        return true;
      }
      const auto mode = std::find_if(std::begin(kModes), std::end(kModes),
                                     [&](const auto& entry) { return words.size() == 2 && entry.first == words[1]; });
      if (mode == std::end(kModes)) {
        ReportError("Usage: .mode list|csv|column");
        return true;
      }
      format_.Style = mode->second;
    } else if (command == ".headers" || command == ".timer") {
      const std::optional<bool> on = words.size() == 2 ? OnOff(words[1]) : std::nullopt;
      if (!on) {
        ReportError("Usage: " + command + " on|off");
        return true;
      }
      (command == ".headers" ? format_.Headers : timer_) = *on;
    } else if (command == ".output") {
      if (words.size() > 2) {
        ReportError("Usage: .output [FILE]");
        return true;
      }
      SetOutput(words.size() == 2 ? std::optional<std::string>(words[1]) : std::nullopt);
    } else if (command == ".read") {
      if (words.size() != 2) {
        ReportError("Usage: .read FILE");
        return true;
      }
      return ReadFile(words[1]);
    } else if (IsMaintenanceCommand(command)) {
      const TMaintenanceContext context{
          directory_,
          *out_,
          err_,
          progressBar_,
          [&](const std::string& name) { return ToDatabase(name, encoding); },
          [this](const std::string& text) { return Shown(text); },
          encodings_.Files ? &*encodings_.Files : nullptr,
      };
      if (std::optional<std::string> usage = RunMaintenanceCommand(line, context)) ReportError(*usage);
    } else if (command == ".verify" || command == ".repair") {
      if (words.size() != 2) {
        ReportError("Usage: " + command + " TABLE");
        return true;
      }
      RunRepair(tableName(words[1]), command == ".verify");
    } else {
      ReportError("Unknown command '" + command + "'; enter .help for the list of commands");
    }
  } catch (const Exception& error) {
    ReportEngineError(error.Message());
  } catch (const std::exception& error) {
    ReportError(error.what());
  }
  return true;
}

}  // namespace

std::string ShellVersionText() {
  const int major = kEngineVersionNumber / 10000;
  const int minor = (kEngineVersionNumber / 100) % 100;
  return "tarn (Tarn engine " + std::to_string(major) + (minor < 10 ? ".0" : ".") + std::to_string(minor) + ")";
}

std::string ShellUsageText() {
  return "Usage: tarn [OPTIONS] [DIR]\n"
         "Runs SQL statements on the tables of the database directory DIR (default: the\n"
         "current directory): those of -c, else those read from standard input, each\n"
         "ended by ';'.\n"
         "\n"
         "Options:\n"
         "  -c SQL           run the statements in SQL (separated by ';') and exit\n"
         "  --csv            print results as CSV (as .mode csv does)\n"
         "  --encoding NAME  the encoding of scripts (-c, .read, standard input when it is\n"
         "                   not a terminal) and of the files of .output, .import and\n"
         "                   .export (UTF-8, GBK, GB18030, cp1252...); default: the\n"
         "                   locale's. The terminal always uses the locale's. Text is\n"
         "                   converted to the tables' code page (GBK) and back; a\n"
         "                   character the other side cannot hold is an error\n"
         "  --password PW    add a table password to the session (repeatable)\n"
         "  --help           show this help and exit\n"
         "  --version        show the version and exit\n"
         "\n"
         "Commands (on a line of their own):\n" +
         std::string(kDotHelp) + std::string(kMaintenanceHelp) + "\n" + std::string(kDelimitedOptionsHelp) +
         "\n"
         "In statements X'00FF' is a binary literal, for BYTES and BLOB values.\n"
         "\n"
         "At a terminal, lines can be edited and earlier ones brought back with the\n"
         "arrow keys; the lines entered are kept in ~/.tarn_history.\n"
         "\n"
         "Exit status: 0 when everything ran, 1 when a statement failed (or .verify found\n"
         "faults, or a table is not sound after .repair), 2 for bad options.\n";
}

std::optional<TShellOptions> ParseShellOptions(std::span<const std::string> args, std::string& error) {
  TShellOptions options;
  bool directoryGiven = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto takeValue = [&](std::string& value) {
      if (i + 1 >= args.size()) {
        error = "option '" + arg + "' needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    if (!optionsEnded && arg.size() > 1 && arg.front() == '-') {
      if (arg == "--") {
        optionsEnded = true;
      } else if (arg == "-c") {
        if (!takeValue(options.Commands.emplace_back())) return std::nullopt;
      } else if (arg == "--password") {
        if (!takeValue(options.Passwords.emplace_back())) return std::nullopt;
      } else if (arg.starts_with("--password=")) {
        options.Passwords.push_back(arg.substr(std::string_view("--password=").size()));
      } else if (arg == "--encoding") {
        if (!takeValue(options.Encoding)) return std::nullopt;
      } else if (arg.starts_with("--encoding=")) {
        options.Encoding = arg.substr(std::string_view("--encoding=").size());
      } else if (arg == "--csv") {
        options.Csv = true;
      } else if (arg == "--help" || arg == "-h") {
        options.Help = true;
      } else if (arg == "--version") {
        options.Version = true;
      } else {
        error = "unknown option '" + arg + "'";
        return std::nullopt;
      }
      continue;
    }
    if (directoryGiven) {
      error = "only one database directory may be given ('" + options.Directory + "' and '" + arg + "')";
      return std::nullopt;
    }
    options.Directory = arg;
    directoryGiven = true;
    if (arg.empty()) {
      error = "the database directory name is empty";
      return std::nullopt;
    }
  }
  return options;
}

int RunTarnShell(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
                 const TShellTerminal& terminal) {
  std::string error;
  const std::optional<TShellOptions> options = ParseShellOptions(args, error);
  if (!options) {
    err << "tarn: " << error << "\nTry 'tarn --help' for more information.\n";
    return kExitBadOptions;
  }
  if (options->Help) {
    out << ShellUsageText();
    return kExitOk;
  }
  if (options->Version) {
    out << ShellVersionText() << '\n';
    return kExitOk;
  }
  if (!options->Directory.empty()) {
    std::error_code ignored;
    if (!std::filesystem::is_directory(options->Directory, ignored)) {
      err << "tarn: '" << options->Directory << "' is not a directory\n";
      return kExitBadOptions;
    }
  }

  // The terminal's encoding is the locale's; scripts and files have theirs
  // when --encoding names one. Plain ASCII (the C locale) converts nothing.
  TShellEncodings encodings;
  try {
    const std::string terminalName = terminal.Encoding.empty() ? LocaleEncodingName() : terminal.Encoding;
    if (!IsPlainAsciiName(terminalName)) encodings.Terminal.emplace(terminalName);
    if (!options->Encoding.empty()) {
      encodings.Files.emplace(options->Encoding);
    } else if (encodings.Terminal) {
      encodings.Files.emplace(terminalName);
    }
  } catch (const std::invalid_argument& error) {
    err << "tarn: " << error.what() << "\nTry 'tarn --help' for more information.\n";
    return kExitBadOptions;
  }

  bool failed = false;
  try {
    InitializeTarn();
    TDataSession session;
    TCurrentSessionScope current(session);
    for (const std::string& password : options->Passwords) session.AddPassword(password);
    // An empty path is the session's default directory: the current one.
    TDataDirectory& directory = session.OpenDataDirectory("", options->Directory);
    TShell shell(*options, directory, out, err, terminal.ProgressBar, encodings);
    if (options->Commands.empty()) {
      // At a terminal with line editing, lines come through libedit; a
      // terminal without it gets prompts on out.
      std::unique_ptr<TLineReader> reader;
      if (terminal.Interactive && terminal.LineEditing) reader = OpenTerminalLineReader(terminal.HistoryFile);
      if (!reader) reader = std::make_unique<TStreamLineReader>(in, terminal.Interactive ? &out : nullptr);
      shell.RunInput(*reader, terminal.Interactive ? encodings.Terminal : encodings.Files);
    } else {
      for (const std::string& command : options->Commands) {
        std::istringstream text(command);
        TStreamLineReader reader(text);
        if (!shell.RunInput(reader, encodings.Files)) break;
      }
    }
    shell.Finish();
    failed = shell.Failed();
    session.CloseDataDirectory(directory);
  } catch (const Exception& failure) {
    err << failure.Message() << '\n';
    failed = true;
  } catch (const std::exception& failure) {
    err << "tarn: " << failure.what() << '\n';
    failed = true;
  }
  out.flush();
  return failed ? kExitStatementFailed : kExitOk;
}

}  // namespace tarn::tools

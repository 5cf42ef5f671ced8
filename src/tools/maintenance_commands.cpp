// The shell's maintenance verbs over the cursor's table operations, with
// import and export files converted when their encoding is not the table's.
#include "tools/maintenance_commands.h"

#include <vector>

#include "cursor/data_cursor.h"
#include "engine/data_directory.h"
#include "engine/data_session.h"
#include "storage/tables/data_table.h"
#include "tools/command_words.h"
#include "tools/encoded_files.h"
#include "tools/progress_bar.h"
#include "tools/text_encoding.h"

namespace tarn::tools {

const std::string_view kMaintenanceHelp =
    ".copy TABLE NEW [DIR]         copy TABLE with its indexes to a new table NEW (in DIR)\n"
    ".export TABLE FILE [OPTIONS]  write the rows of TABLE to FILE as delimited text\n"
    ".import FILE TABLE [OPTIONS]  append the rows of the delimited FILE to TABLE (all or none)\n"
    ".optimize TABLE [INDEX]       rewrite TABLE in the order of INDEX without deleted rows\n"
    "                              (its files are kept as .DBK, .IBK, .BBK first)\n"
    ".upgrade TABLE                bring TABLE of an older version to this one, printing the log\n";

const std::string_view kDelimitedOptionsHelp =
    "Options of .import and .export: by default commas between fields and a first\n"
    "line of field names; --delimiter C (a character, or 'tab'), --no-header,\n"
    "--date-format F (default yyyy-mm-dd), --time-format F (default hh:nn:ss, with\n"
    ".zzz when there are milliseconds), --decimal C (default '.'). Formats take\n"
    "yyyy yy m mm d dd h hh n nn s ss z zzz; NULL is an empty field.\n";

namespace {

// RunMaintenanceCommand has branches for .optimize, .copy and .upgrade only; every other verb
// accepted here takes the .import/.export path, and there any verb but .import is an export.
constexpr std::string_view kVerbs[] = {".optimize", ".copy", ".upgrade", ".import", ".export"};

// A table name as a dot command takes it: bare, or in brackets as SQL writes
// names; in the tables' code page.
std::string TableName(const std::string& word, const TMaintenanceContext& context) {
  std::string name = word;
  // Brackets go only when both ends are there: [T] gives T, [T stays as typed, and [] gives an
  // empty name.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  // The conversion to the tables' code page may raise.
  return context.TableName ? context.TableName(name) : name;
}

// The encoding of the open cursor's table text, when the files' encoding is
// another one: the file must be converted.
std::optional<TTextEncoding> TableEncodingFor(TDataCursor& cursor, const TMaintenanceContext& context) {
  // Without a file encoding the file holds the table's own bytes and is never converted.
  if (context.FileEncoding == nullptr) return std::nullopt;
  // The table's encoding comes from the language ID of its data file; when it is the same as the
  // file's, no conversion and no temporary copy are needed.
  TTextEncoding table(TableEncodingName(cursor.Table()->DataFile().GetLanguageID()));
  if (table.SameAs(*context.FileEncoding)) return std::nullopt;
  return table;
}

std::optional<char> OneCharacter(const std::string& value) {
  // Both the word tab and the two characters \t mean a tab; any other value longer than one
  // character is rejected.
  if (value == "tab" || value == "\\t") return '\t';
  if (value.size() == 1) return value[0];
  return std::nullopt;
}

// Reads the options of .import and .export into the arguments and answers
// the other words; a usage text when an option is wrong.
std::optional<std::string> ReadDelimitedOptions(const std::vector<std::string>& words,
                                                TDataCursor::TDelimitedTextArguments& args,
                                                std::vector<std::string>& positional) {
  // words[0] is the verb. Options may stand anywhere among the other words: .import --no-header
  // a.csv T gives the positional words a.csv and T.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!word.starts_with("--")) {
      positional.push_back(word);
      continue;
    }
    if (word == "--no-header") {
      args.WithFieldNames = false;
      continue;
    }
    // Every option but --no-header takes the next word as its value, even one that starts with
    // "--".
    if (i + 1 >= words.size()) return "Option " + word + " needs a value";
    const std::string& value = words[++i];
    if (word == "--delimiter") {
      const std::optional<char> c = OneCharacter(value);
      // A quote or line end as delimiter would clash with the quoting of fields and the ends of
      // rows.
      if (!c || *c == '"' || *c == '\r' || *c == '\n') return "The delimiter must be one character other than a quote";
      args.Delimiter = *c;
    } else if (word == "--decimal") {
      const std::optional<char> c = OneCharacter(value);
      if (!c) return "The decimal separator must be one character";
      args.DecimalSeparator = *c;
    } else if (word == "--date-format") {
      args.DateFormat = value;
    } else if (word == "--time-format") {
      args.TimeFormat = value;
    } else {
      return "Unknown option " + word;
    }
  }
  return std::nullopt;
}

std::string Rows(std::int32_t n, const char* what) {
  // Rows(1, "imported") gives "1 row imported", Rows(0, "imported") gives "0 rows imported".
  return std::to_string(n) + (n == 1 ? " row " : " rows ") + what + "\n";
}

}  // namespace

bool IsMaintenanceCommand(std::string_view command) {
  // The match is exact and case-sensitive: .IMPORT is not a maintenance verb.
  for (const std::string_view verb : kVerbs)
    if (command == verb) return true;
  return false;
}

std::optional<std::string> RunMaintenanceCommand(std::string_view line, const TMaintenanceContext& context) {
  // The line must hold at least its verb, as IsMaintenanceCommand checked, since front() needs a
  // word.
  const std::vector<std::string> words = SplitCommandWords(line);
  const std::string& verb = words.front();
  // The bar is declared before the cursor, so it outlives the cursor that holds its callbacks, and
  // its destructor ends a drawn line even when the engine raises.
  TProgressBar bar(context.Err);
  const bool progress = context.ProgressBar;
  // Each callback holds the bar by reference and the stage text, a string literal that lives for
  // the whole program.
  auto percentDrawn = [&](const char* text) {
    return [&bar, text](int percent) { bar.Draw(percent, text); };
  };
  TDataCursor cursor(context.Directory);

  if (verb == ".optimize") {
    if (words.size() < 2 || words.size() > 3) return "Usage: .optimize TABLE [INDEX]";
    cursor.SetTableName(TableName(words[1], context));
    // .optimize and .upgrade rewrite the table's files, so the table is opened exclusively.
    cursor.SetExclusive(true);
    cursor.SetOptimizeProgressCallback(percentDrawn("optimizing"));
    cursor.OptimizeTable(words.size() == 3 ? words[2] : std::string(), false, progress);
    return std::nullopt;
  }
  if (verb == ".copy") {
    if (words.size() < 3 || words.size() > 4) return "Usage: .copy TABLE NEW [DIR]";
    cursor.SetTableName(TableName(words[1], context));
    cursor.OpenCursor();
    cursor.SetCopyProgressCallback(percentDrawn("copying"));
    // The new name is converted like the source's; DIR is passed as typed, empty when not given.
    cursor.CopyTable(words.size() == 4 ? words[3] : std::string(), TableName(words[2], context), progress, true);
    return std::nullopt;
  }
  if (verb == ".upgrade") {
    if (words.size() != 2) return "Usage: .upgrade TABLE";
    cursor.SetTableName(TableName(words[1], context));
    cursor.SetExclusive(true);
    cursor.SetUpgradeCallbacks(
        [&](const std::string& text) {
          // The bar's line ends before each log line so the text does not land on it; a later Draw
          // starts a new bar line.
          bar.Finish();
          context.Out << (context.Shown ? context.Shown(text) : text) << '\n' << std::flush;
        },
        [&](int percent, const std::string& text) { bar.Draw(percent, text); });
    cursor.UpgradeTable(progress, true);
    return std::nullopt;
  }
  // .import FILE TABLE and .export TABLE FILE.
  TDataCursor::TDelimitedTextArguments args;
  args.ProgressWanted = progress;
  std::vector<std::string> positional;
  // A wrong option is answered before any table is opened.
  if (std::optional<std::string> wrong = ReadDelimitedOptions(words, args, positional)) return wrong;
  const bool import = verb == ".import";
  // The two verbs take their positional words in opposite orders: .import FILE TABLE, .export
  // TABLE FILE.
  if (positional.size() != 2) return import ? "Usage: .import FILE TABLE [OPTIONS]" : "Usage: .export TABLE FILE [OPTIONS]";
  const std::string file = import ? positional[0] : positional[1];
  args.FileName = file;
  cursor.SetTableName(TableName(import ? positional[1] : positional[0], context));
  cursor.OpenCursor();
  // This must follow OpenCursor, as it reads the open table's data file.
  const std::optional<TTextEncoding> tableEncoding = TableEncodingFor(cursor, context);
  std::optional<TTemporaryFile> copy;
  // The copy exists only when conversion is needed; TTemporaryFile removes it when the function
  // ends, also when the engine raises.
  if (tableEncoding) copy.emplace(context.Directory.Session().GetPrivateDirectory());
  if (import) {
    if (copy) {
      // The whole file is converted before the table sees any of it.
      WriteWholeFile(copy->Path(), Recode(ReadWholeFile(file), *context.FileEncoding, *tableEncoding, true), true);
      args.FileName = copy->Path();
    }
    cursor.SetImportProgressCallback(percentDrawn("importing"));
    const std::int32_t n = cursor.ImportTable(args);
    // The bar's line ends first so the count gets a line of its own.
    bar.Finish();
    context.Err << Rows(n, "imported") << std::flush;
  } else {
    // The engine exports into the copy in the table's encoding; the destination is written only
    // after that succeeded.
    if (copy) args.FileName = copy->Path();
    cursor.SetExportProgressCallback(percentDrawn("exporting"));
    const std::int32_t n = cursor.ExportTable(args);
    bar.Finish();
    // false lets the converted export replace an existing destination file.
    if (copy) WriteWholeFile(file, Recode(ReadWholeFile(copy->Path()), *tableEncoding, *context.FileEncoding, true), false);
    context.Err << Rows(n, "exported") << std::flush;
  }
  return std::nullopt;
}

}  // namespace tarn::tools

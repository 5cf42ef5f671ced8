// A strict reader of the Prometheus text exposition format (version 0.0.4) for the
// host tests: every line is a HELP, a TYPE or a sample of a declared family; names,
// label names, escapes and values must be well formed; no sample appears twice; the
// buckets of a histogram are cumulative and end with +Inf equal to its count.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace dovecrest::host_test {

// Parse fills types and samples in one pass of Read over the lines, then CheckHistograms checks
// the finished maps; error holds the first problem, prefixed "line N: " while reading or with the
// family name for histograms, and the maps keep what was read up to that point.
struct PrometheusText {
  // Sample values by "name{label="value",...}" with the labels sorted by name.
  std::map<std::string, double> samples;
  std::map<std::string, std::string> types;  // family -> type
  std::string error;  // empty when the text is valid

  double Value(const std::string& key) const {
    auto it = samples.find(key);
    // A missing key yields NaN, which compares equal to nothing, so an expectation on an absent
    // sample fails.
    return it == samples.end() ? std::nan("") : it->second;
  }
  // Samples of one metric name, by their label part ("{...}" or "").
  std::map<std::string, double> Of(const std::string& name) const {
    std::map<std::string, double> found;
    // The prefix must be followed by '{' or end the key, so "req" does not pick up "req_total";
    // for "x" the key x{a="1"} is returned as {a="1"}.
    for (const auto& [key, value] : samples)
      if (key.compare(0, name.size(), name) == 0 && (key.size() == name.size() || key[name.size()] == '{'))
        found[key.substr(name.size())] = value;
    return found;
  }

  static PrometheusText Parse(const std::string& text) {
    PrometheusText result;
    result.error = result.Read(text);
    return result;
  }

 private:
  static bool NameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }
  // Digits are allowed only after the first character; label names at the sample line further
  // exclude ':'.
  static bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9'); }
  static bool IsMetricName(const std::string& name) {
    if (name.empty() || !NameStart(name[0])) return false;
    for (char c : name)
      if (!NameChar(c)) return false;
    return true;
  }
  static bool ParseValue(const std::string& text, double& value) {
    if (text == "+Inf") value = INFINITY;
    else if (text == "-Inf") value = -INFINITY;
    else if (text == "NaN") value = NAN;
    else {
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      // from_chars must consume the whole text, so "1.5x" or "1 2" is rejected rather than read as
      // 1.5 or 1.
      if (ec != std::errc() || end != text.data() + text.size()) return false;
    }
    return true;
  }

  // The family a sample name belongs to, or "" when none was declared.
  std::string FamilyOf(const std::string& name) const {
    // A name declared by its own TYPE is its own family; only otherwise are the suffixes tried.
    if (types.count(name)) return name;
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      std::string s(suffix);
      if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
        std::string base = name.substr(0, name.size() - s.size());
        auto it = types.find(base);
        // "req_count" belongs to "req" only when req is a histogram or summary; for a counter
        // named req, req_count has no family unless declared itself.
        if (it != types.end() && (it->second == "histogram" || it->second == "summary")) return base;
      }
    }
    return "";
  }

  std::string Read(const std::string& text) {
    // Requiring a final line feed also means the find at the top of each pass always finds one, so
    // end is never npos.
    if (text.empty() || text.back() != '\n') return "the text does not end with a line feed";
    std::set<std::string> helped;
    std::size_t pos = 0;
    int lineNumber = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      ++lineNumber;
      const std::string where = "line " + std::to_string(lineNumber) + ": ";
      // Two line feeds in a row, as in a blank separator line, are refused.
      if (line.empty()) return where + "empty line";
      if (line[0] == '#') {
        std::vector<std::string> parts;
        std::size_t at = 0;
        // At most three parts: "#", the kind and the rest of the line whole, e.g. "# HELP x Some
        // text" gives "#", "HELP", "x Some text"; a lone "#" gives one part and is malformed.
        for (int i = 0; i < 3 && at <= line.size(); ++i) {
          std::size_t space = line.find(' ', at);
          if (i == 2 || space == std::string::npos) space = line.size();
          parts.push_back(line.substr(at, space - at));
          at = space + 1;
        }
        if (parts.size() < 3 || parts[0] != "#") return where + "malformed comment";
        if (!IsMetricName(parts[2].substr(0, parts[2].find(' ')))) return where + "bad metric name";
        const std::string name = parts[2].substr(0, parts[2].find(' '));
        // The first word of the third part is the name; rest is the help text or the type word.
        const std::string rest = parts[2].find(' ') == std::string::npos ? "" : parts[2].substr(parts[2].find(' ') + 1);
        if (parts[1] == "HELP") {
          // The help text itself is not checked; only a second HELP for the same name fails.
          if (!helped.insert(name).second) return where + "second HELP for " + name;
        } else if (parts[1] == "TYPE") {
          if (rest != "counter" && rest != "gauge" && rest != "histogram" && rest != "summary" && rest != "untyped")
            return where + "unknown type '" + rest + "'";
          if (types.count(name)) return where + "second TYPE for " + name;
          // Every sample read so far is mapped to its family, so a TYPE arriving after samples it
          // would cover is refused.
          for (const auto& [key, value] : samples)
            if (FamilyOf(key.substr(0, key.find('{'))) == name) return where + "TYPE after samples of " + name;
          types[name] = rest;
        } else {
          return where + "unknown comment kind";
        }
        continue;
      }
      // A sample: name, optional labels, one space, value (no timestamp here).
      std::size_t i = 0;
      while (i < line.size() && NameChar(line[i])) ++i;
      const std::string name = line.substr(0, i);
      if (!IsMetricName(name)) return where + "bad metric name";
      std::map<std::string, std::string> labels;
      if (i < line.size() && line[i] == '{') {
        ++i;
        while (i < line.size() && line[i] != '}') {
          std::size_t start = i;
          while (i < line.size() && NameChar(line[i]) && line[i] != ':') ++i;
          const std::string label = line.substr(start, i - start);
          if (label.empty() || (label[0] >= '0' && label[0] <= '9')) return where + "bad label name";
          if (line.compare(i, 2, "=\"") != 0) return where + "label without =\"";
          i += 2;
          std::string value;
          for (;;) {
            if (i >= line.size()) return where + "unterminated label value";
            char c = line[i++];
            if (c == '"') break;
            if (c == '\\') {
              if (i >= line.size()) return where + "bad escape";
              char e = line[i++];
              if (e == 'n') value += '\n';
              else if (e == '\\' || e == '"') value += e;
              else return where + "bad escape";
            } else {
              value += c;
            }
          }
          if (!labels.emplace(label, value).second) return where + "label " + label + " twice";
          // After a comma the loop ends if '}' follows, so {a="1",} is accepted.
          if (i < line.size() && line[i] == ',') ++i;
          else if (i >= line.size() || line[i] != '}') return where + "expected , or }";
        }
        if (i >= line.size()) return where + "unterminated labels";
        ++i;
      }
      // Exactly one space: a second one makes the value text start with a space, and a trailing
      // timestamp makes it "1 123"; both fail in ParseValue.
      if (i >= line.size() || line[i] != ' ') return where + "expected one space before the value";
      double value = 0;
      if (!ParseValue(line.substr(i + 1), value)) return where + "bad value '" + line.substr(i + 1) + "'";
      const std::string family = FamilyOf(name);
      if (family.empty()) return where + "sample " + name + " of no declared family";
      // Written as !(value >= 0) so a NaN counter is refused as well as a negative one.
      if (types[family] == "counter" && !(value >= 0)) return where + "negative counter";
      // Labels come out of the map sorted by name, so {b="2",a="1"} and {a="1",b="2"} give one key
      // and a repeat is caught as a duplicate.
      std::string key = name;
      if (!labels.empty()) {
        key += '{';
        bool first = true;
        for (const auto& [label, v] : labels) {
          if (!first) key += ',';
          first = false;
          key += label + "=\"" + v + "\"";
        }
        key += '}';
      }
      if (!samples.emplace(key, value).second) return where + "duplicate sample " + key;
    }
    return CheckHistograms();
  }

  std::string CheckHistograms() const {
    for (const auto& [family, type] : types) {
      if (type != "histogram") continue;
      // Buckets grouped by their other labels.
      std::map<std::string, std::vector<std::pair<double, double>>> series;
      for (const auto& [labels, value] : Of(family + "_bucket")) {
        auto le = labels.find("le=\"");
        if (le == std::string::npos) return family + ": bucket without le";
        // The le value is taken up to the next quote; the Read step already removed escapes.
        auto close = labels.find('"', le + 4);
        double bound = 0;
        if (!ParseValue(labels.substr(le + 4, close - le - 4), bound)) return family + ": bad le";
        // Cutting out le="..." leaves stray commas or braces, e.g. {le="1",m="a"} becomes
        // {,m="a"}.
        std::string rest = labels.substr(0, le) + labels.substr(close + 1);
        series[rest].emplace_back(bound, value);
      }
      for (auto& [rest, buckets] : series) {
        // Pairs sort by bound first, so +Inf comes last and the counts must not decrease along the
        // series.
        std::sort(buckets.begin(), buckets.end());
        for (std::size_t b = 1; b < buckets.size(); ++b)
          if (buckets[b].second < buckets[b - 1].second) return family + ": buckets not cumulative";
        if (buckets.empty() || !std::isinf(buckets.back().first)) return family + ": no +Inf bucket";
        // The +Inf bucket equals the count of the same series.
        std::string labels = rest;
        // Removing one le leaves at most one such junk pair, so one replacement suffices: {,m="a"}
        // becomes {m="a"} and {} becomes "" to match the unlabelled _count key.
        for (auto [junk, clean] : {std::pair{"{,", "{"}, std::pair{",,", ","}, std::pair{",}", "}"}, std::pair{"{}", ""}})
          if (auto at = labels.find(junk); at != std::string::npos) labels.replace(at, 2, clean);
        auto count = samples.find(family + "_count" + labels);
        // The comparison is exact; a _count missing for the series fails just as a differing one
        // does.
        if (count == samples.end() || count->second != buckets.back().second)
          return family + ": +Inf bucket differs from _count" + labels;
        if (!samples.count(family + "_sum" + labels)) return family + ": no _sum" + labels;
      }
    }
    // An empty string is what Parse stores as error for valid text.
    return "";
  }
};

}  // namespace dovecrest::host_test

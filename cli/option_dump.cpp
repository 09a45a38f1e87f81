// SPDX-License-Identifier: MIT
// quavlo_option_table: prints the option table as JSON, from which the build writes the shell
// completions (packaging/completions.py) and the tests check the help against the rows.
#include <cstdio>
#include <string>

#include "cli/option_table.h"

namespace {

// A null pointer becomes the bare word null, so an absent text and an empty one ("") stay apart in
// the JSON. Bytes from 0x20 up pass unchanged, save the quote and the backslash, so UTF-8 text
// keeps its bytes.
std::string Quoted(const char* text) {
  if (text == nullptr) return "null";
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    // Unsigned, since a plain char may be negative: a UTF-8 byte such as 0xC3 would then count as
    // below 0x20 and be escaped.
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += *p;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else {
      out += *p;
    }
  }
  return out + "\"";
}

// The mode's number is the row index, so kModeRows has to list the modes in the order of the enum.
const char* ModeName(quavlo::Mode mode) {
  return quavlo::ModeRows()[static_cast<std::size_t>(mode)].name;
}

const char* Section(quavlo::HelpSection section) {
  switch (section) {
    case quavlo::HelpSection::kModes:
      return "modes";
    case quavlo::HelpSection::kOptions:
      return "options";
    case quavlo::HelpSection::kControls:
      return "controls";
  }
  return "";
}

}  // namespace

int main() {
  using quavlo::Value;
  std::string out = "{\"modes\": [";
  // Empty before the first item and set after it, so no comma leads or trails.
  const char* comma = "";
  for (const quavlo::ModeRow& m : quavlo::ModeRows()) {
    out += comma;
    out += Quoted(m.name);
    comma = ", ";
  }
  out += "],\n \"options\": [\n";
  comma = "";
  for (const quavlo::OptionRow& row : quavlo::OptionRows()) {
    const quavlo::GoesWithRule& rule =
        quavlo::GoesWithRows()[static_cast<std::size_t>(row.goesWith)];
    std::string goesWith = "null";
    // An option bound to no mode prints null rather than a list; the modes of kAny's placeholder
    // rule are not looked at.
    if (row.goesWith != quavlo::GoesWith::kAny) {
      goesWith = "[";
      const char* sep = "";
      for (const quavlo::ModeRow& m : quavlo::ModeRows()) {
        if ((rule.modes & quavlo::ModeBit(m.mode)) == 0) continue;
        goesWith += sep + Quoted(m.name);
        sep = ", ";
      }
      goesWith += "]";
    }
    const char* value = row.value == Value::kNone       ? "none"
                        : row.value == Value::kRequired ? "required"
                                                        : "optional";
    // The table holds the letter alone, with 0 for none: 'h' is printed as "-h", 0 as null.
    const std::string shortName = row.shortName != 0 ? std::string("-") + row.shortName : "";
    out += comma;
    out += "  {\"name\": " + Quoted(row.name) +
           ", \"short\": " + (shortName.empty() ? "null" : Quoted(shortName.c_str())) +
           ", \"value\": \"" + value + "\", \"valueName\": " + Quoted(row.valueName) +
           ", \"mode\": " + (row.mode ? Quoted(ModeName(*row.mode)) : "null") +
           ", \"goesWith\": " + goesWith + ", \"default\": " + Quoted(row.defaultValue) +
           ", \"section\": \"" + Section(row.section) + "\", \"after\": " + Quoted(row.after) +
           ", \"term\": " + Quoted(quavlo::HelpTerm(row).c_str()) +
           ", \"help\": " + Quoted(row.help) + ", \"summary\": " + Quoted(row.summary) +
           ", \"choices\": " + Quoted(row.choices) + ", \"files\": " + Quoted(row.files) + "}";
    comma = ",\n";
  }
  out += "\n]}\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

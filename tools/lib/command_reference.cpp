// The command reference made from the command table, as text for kvasm --commands and as
// the Markdown of tools/COMMANDS.md.
#include "tools/lib/command_reference.h"

#include <cstdio>

#include "tools/lib/command_defs.h"

namespace {

// Pads with spaces to `width` columns, or adds one space when `s` is already that long or longer,
// so the next column stays apart: "abc" at width 5 gives "abc  ", and a 20-character label at
// width 16 gives the label plus one space.
std::string Padded(const std::string& s, size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

// A variable parameter receives a result instead of taking a checked value, so it shows "-". An
// empty range shows "any".
std::string RangeText(const ParamDoc& d) {
  if (d.kind == "variable") return "-";
  return d.range.empty() ? "any" : d.range;
}

// A table cell: a '|' of the text would end it.
std::string Cell(const std::string& s) {
  std::string out;
  for (char c : s) {
    // Escapes each '|' with a backslash, so "a|b" becomes "a\|b".
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Writes one line per command in code order: the name padded to 17 columns, then the code
// right-aligned in three digits and two spaces (code 7 gives "  7  "), then the summary.
std::string CommandListText() {
  std::string out;
  const std::vector<CommandSpec>& specs = CommandSpecs();
  for (size_t c = 0; c < specs.size(); c++) {
    char code[8];
    // A code below 1000 takes 5 characters plus the terminator, which fits in the 8-byte buffer.
    snprintf(code, sizeof code, "%3zu  ", c);
    out += Padded(specs[c].name, 17) + code + specs[c].summary + "\n";
  }
  return out;
}

// Leaves `*out` untouched and returns false for an unknown name. Otherwise the heading uses the
// table's spelling of the name, not the caller's.
bool CommandDetailText(const std::string& name, std::string* out) {
  int code = FindCommandCode(name);
  if (code < 0) return false;
  const CommandSpec& s = CommandSpecs()[(size_t)code];
  *out = s.name + " (command " + std::to_string(code) + "): " + s.summary + "\n";
  // The loop below adds nothing for such a command, so this line is its only body.
  if (s.docs.empty()) *out += "no parameters\n";
  for (const ParamDoc& d : s.docs) {
    *out += "  " + Padded(d.label, 16) + Padded(d.kind, 11) + "default " + Padded(d.byDefault, 10) + "range " +
            RangeText(d) + "\n      " + d.meaning + "\n";
  }
  if (!s.notes.empty()) *out += s.notes + "\n";
  return true;
}

// Builds the page in two passes: an index table whose links point at the `## name` headings, then
// one section per command.
std::string CommandReferenceMarkdown() {
  std::string out =
      "# KIVOR commands\n\n"
      "Made from the command table (`tools/lib/command_defs.cpp`) by `kvasm --commands-markdown`; "
      "`kvasm --commands` lists the same commands and `kvasm --commands NAME` shows one. A command "
      "line is its name and `param=EXPR` pairs in any order (`tools/README.md`). Kinds: integer, "
      "text, expression (the command evaluates it itself), variable (the parameter names a variable "
      "that receives a result: `out=NAME`, or `out=NAME[k]`). Default `-`: without the parameter "
      "nothing of it is changed or done. A *selector* is a parameter of a query or of a command "
      "that does one of several things: the first given one decides, and only whether it is given "
      "counts (`x=1`) unless its text says otherwise. A value outside a checked range stops the game "
      "with its numbered message.\n\n"
      "| command | code | what it does |\n|---|---|---|\n";
  const std::vector<CommandSpec>& specs = CommandSpecs();
  for (size_t c = 0; c < specs.size(); c++)
    out += "| [`" + specs[c].name + "`](#" + specs[c].name + ") | " + std::to_string(c) + " | " +
           Cell(specs[c].summary) + " |\n";
  for (size_t c = 0; c < specs.size(); c++) {
    const CommandSpec& s = specs[c];
    out += "\n## " + s.name + "\n\nCommand " + std::to_string(c) + ": " + s.summary + ".\n";
    if (!s.docs.empty()) {
      out += "\n| parameter | kind | default | range | meaning |\n|---|---|---|---|---|\n";
      for (const ParamDoc& d : s.docs)
        out += "| `" + d.label + "` | " + d.kind + " | " + Cell(d.byDefault) + " | " + Cell(RangeText(d)) + " | " +
               Cell(d.meaning) + " |\n";
    }
    // Notes go after the parameter table rather than in a cell, so they are not escaped.
    if (!s.notes.empty()) out += "\n" + s.notes + "\n";
  }
  return out;
}

// The command table of the compiled set: every command's script name and its parameters
// (name, value type, check kind) in parameter-id order, with what each command and parameter
// does. The assembler writes kvc.kbn from it, `kvasm --commands` and tools/COMMANDS.md describe
// it, and tests use it to find parameter ids by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int COMMAND_DEF_COUNT = 110;

struct ParamSpec {
  std::string name;
  uint8_t valueType;   // 0 integer, 1 string, 2 code
  uint8_t checkKind;   // 0-28
};

// The description of one row of a command's parameters: one parameter, or a run of numbered
// ones ("op1".."op4") that share it.
struct ParamDoc {
  std::string label;       // "x", or "i1..i16" for a run
  int firstId, lastId;     // parameter ids it covers
  std::string kind;        // integer, text, expression (evaluated by the command), variable
  std::string meaning;
  std::string byDefault;   // when not given; "-": nothing is changed or done
  std::string range;       // the check kind's, else the table's; "" any
};

struct CommandSpec {
  std::string name;
  std::vector<ParamSpec> params;
  std::string summary;             // one line
  std::vector<ParamDoc> docs;      // in parameter-id order
  std::string notes;               // selectors, traps, an example ("" none)
};

// The 110 commands by command code (built once from the table).
const std::vector<CommandSpec>& CommandSpecs();
// The code of a command by script name (ASCII case ignored), or -1.
int FindCommandCode(const std::string& name);
// The parameter id of `param` in command `code`, or -1.
int FindParamId(int code, const std::string& param);
// The range a check kind allows, as text ("0-256"); "" for kind 0.
std::string CheckKindRange(uint8_t checkKind);

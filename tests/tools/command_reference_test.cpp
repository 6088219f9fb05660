// The command reference an author reads: kvasm --commands lists every command of the table,
// --commands NAME shows one with each parameter and selector described, and tools/COMMANDS.md is
// the table's own reference, kept in step with it.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "script/task.h"
#include "tests/support/engine_fixture.h"
#include "tests/tools/tools_fixture.h"
#include "tools/lib/command_defs.h"
#include "tools/lib/command_reference.h"

namespace {

TEST(CommandReference, EveryParameterOfEveryCommandIsDescribed) {
  for (const CommandSpec& s : CommandSpecs()) {
    SCOPED_TRACE(s.name);
    EXPECT_FALSE(s.summary.empty());
    int next = 0;
    for (const ParamDoc& d : s.docs) {
      EXPECT_EQ(d.firstId, next) << d.label;   // the descriptions cover the parameters in order
      next = d.lastId + 1;
      EXPECT_FALSE(d.meaning.empty()) << d.label;
      EXPECT_FALSE(d.byDefault.empty()) << d.label;
    }
    EXPECT_EQ(next, (int)s.params.size());
  }
}

// The ranges the reference prints are the ones the runtime's argument checks hold values to:
// each bound passes and the value past it fails.
TEST(CommandReference, CheckKindRangesAreTheRuntimesOwn) {
  for (uint8_t kind = 3; kind <= 25; kind++) {
    SCOPED_TRACE(kind);
    std::string range = CheckKindRange(kind);
    size_t dash = range.find('-', 1);
    ASSERT_NE(dash, std::string::npos) << range;
    int64_t low = std::stoll(range.substr(0, dash), nullptr, 0);
    int64_t high = std::stoll(range.substr(dash + 1), nullptr, 0);
    EXPECT_TRUE(ArgumentCheckPasses(kind, low));
    EXPECT_TRUE(ArgumentCheckPasses(kind, high));
    EXPECT_FALSE(ArgumentCheckPasses(kind, low - 1));
    EXPECT_FALSE(ArgumentCheckPasses(kind, high + 1));
  }
  EXPECT_TRUE(ArgumentCheckPasses(1, 0));
  EXPECT_FALSE(ArgumentCheckPasses(1, -1));
  EXPECT_EQ(CheckKindRange(1), "0 and up");
  EXPECT_TRUE(ArgumentCheckPasses(2, 1));
  EXPECT_FALSE(ArgumentCheckPasses(2, 0));
  EXPECT_EQ(CheckKindRange(2), "1 and up");
  EXPECT_EQ(CheckKindRange(28), "0-3");
  EXPECT_TRUE(ArgumentCheckPasses(28, 3));
  EXPECT_FALSE(ArgumentCheckPasses(28, 4));
}

TEST(CommandReference, TheListHasALinePerCommandInCodeOrder) {
  TempFolder folder;
  Result r = Shell(folder.path(), kTools + "kvasm --commands");
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  std::string line;
  size_t code = 0;
  for (; std::getline(lines, line); code++) {
    ASSERT_LT(code, CommandSpecs().size());
    std::istringstream words(line);
    std::string name, number, first;
    words >> name >> number >> first;
    EXPECT_EQ(name, CommandSpecs()[code].name);
    EXPECT_EQ(number, std::to_string(code));
    EXPECT_FALSE(first.empty()) << line;
  }
  EXPECT_EQ(code, (size_t)COMMAND_DEF_COUNT);
}

// What a new author looked for and could not find.
TEST(CommandReference, OneCommandShowsItsParametersAndSelectors) {
  struct Case {
    const char* command;
    std::vector<std::string> says;
  } cases[] = {
      {"layer", {"layer (command 1):", "priority", "100240", "file ", "blend ", "0-18", "\":W0/\""}},
      {"IMAGEPROCESS", {"imageprocess (command 2):", "op29 ", "op47 ", "brightness", "op74 ", "layer1..layer4", "a "}},
      {"windowquery", {"selector: left on the desktop", "window ", "0-3"}},
      {"messageconfig", {"newpage ", "emptied", "clear ", "what is drawn stays drawn"}},
      {"sound", {"volume ", "0-256", "pan ", "0-512"}},
      {"enginecall", {"51", "iconv -f CP932"}},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    Result r = Shell(folder.path(), kTools + "kvasm --commands " + c.command);
    EXPECT_EQ(r.status, 0) << c.command;
    for (const std::string& s : c.says) EXPECT_NE(r.output.find(s), std::string::npos) << c.command << ": " << s << "\n" << r.output;
  }
  std::string detail;
  ASSERT_TRUE(CommandDetailText("imageprocess", &detail));
  for (int op = 29; op <= 74; op++)
    if (op != 35) EXPECT_NE(detail.find("  op" + std::to_string(op) + " "), std::string::npos) << op;
  Result r = Shell(folder.path(), kTools + "kvasm --commands layr");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("kvasm: no command layr"), std::string::npos) << r.output;
}

// tools/COMMANDS.md is what the table makes: after a change to the table, write it again with
// `kvasm --commands-markdown > tools/COMMANDS.md`.
TEST(CommandReference, CommandsMdAgreesWithTheTable) {
  std::string file = ReadFile(std::string(KIVOR_SOURCE_DIR) + "/tools/COMMANDS.md");
  EXPECT_TRUE(file == CommandReferenceMarkdown())
      << "tools/COMMANDS.md differs from the command table: run kvasm --commands-markdown > tools/COMMANDS.md";
  TempFolder folder;
  Result r = Shell(folder.path(), kTools + "kvasm --commands-markdown");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output == file);
  std::string readme = ReadFile(std::string(KIVOR_SOURCE_DIR) + "/tools/README.md");
  EXPECT_NE(readme.find("(COMMANDS.md)"), std::string::npos) << "tools/README.md links the reference";
}

}  // namespace

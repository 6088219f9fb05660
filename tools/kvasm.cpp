// Assembles a script listing into a compiled project: loose kvbin files, or one pack.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/lib/assembler.h"
#include "tools/lib/command_reference.h"
#include "tools/lib/listing_text.h"
#include "tools/lib/tool_options.h"

namespace {

const char kUsage[] = "kvasm [--pack] LISTING GAME_FOLDER | kvasm --commands [NAME]";
const char kHelp[] =
    "Assembles a script listing into the compiled files of a game.\n"
    "The listing is UTF-8 or UTF-16 with its byte-order mark (converted to code page 932 here; a\n"
    "character without a code page 932 form is refused with its line) or already code page 932.\n"
    "A mistake is told as FILE:LINE and nothing is written. See tools/README.md for the listing\n"
    "language.\n"
    "  --pack      write GAME_FOLDER/data.kpk instead of loose files under GAME_FOLDER/kvbin\n"
    "  --commands  list every command (name, code, what it does); with NAME, that command in\n"
    "              full: each parameter's kind, default, range and meaning, and its selectors\n"
    "  --commands-markdown  the same reference as tools/COMMANDS.md holds it\n"
    "  -h, --help  show this help\n";

// The assembler's "line N: ..." as "FILE:N: ...", the form editors jump to.
std::string Located(const std::string& file, const std::string& error) {
  if (error.compare(0, 5, "line ") == 0) {
    size_t colon = error.find(':');
    if (colon != std::string::npos) return file + ":" + error.substr(5, colon - 5) + error.substr(colon);
  }
  return file + ": " + error;
}

}  // namespace

int main(int argc, char** argv) {
  ToolCommandLine args;
  // A status of 0 or more means parsing already settled the run, and that status is the exit code.
  int status = ParseToolCommandLine(argc, argv, "kvasm", kUsage, kHelp, {{"--pack", false}, {"--commands", false}, {"--commands-markdown", false}}, &args);
  if (status >= 0) return status;
  // With operands, --commands-markdown falls through to the usage check below and exits with 2.
  if (args.Has("--commands-markdown") && args.operands.empty()) {
    fputs(CommandReferenceMarkdown().c_str(), stdout);
    return 0;
  }
  // --commands takes at most one operand, a command name; any more end at the usage check.
  if (args.Has("--commands") && args.operands.size() <= 1) {
    if (args.operands.empty()) {
      fputs(CommandListText().c_str(), stdout);
      return 0;
    }
    std::string detail;
    if (!CommandDetailText(args.operands[0], &detail)) {
      fprintf(stderr, "kvasm: no command %s (kvasm --commands lists them)\n", args.operands[0].c_str());
      return 1;
    }
    fputs(detail.c_str(), stdout);
    return 0;
  }
  // Usage mistakes exit with 2, while read, conversion, assembly and write failures exit with 1.
  if (args.operands.size() != 2 || args.Has("--commands") || args.Has("--commands-markdown")) {
    fprintf(stderr, "usage: %s\n", kUsage);
    return 2;
  }
  const std::string& listingPath = args.operands[0];
  const std::string& folder = args.operands[1];
  // The file is read in binary so its bytes, byte-order mark included, reach TextToCp932
  // unchanged.
  std::ifstream in(listingPath, std::ios::binary);
  if (!in) {
    fprintf(stderr, "kvasm: cannot read %s\n", listingPath.c_str());
    return 1;
  }
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string listing, error;
  if (!TextToCp932(bytes.str(), listingPath, &listing, &error)) {
    fprintf(stderr, "kvasm: %s\n", error.c_str());
    return 1;
  }
  AssembledSet set;
  // The assembler's error gives only a line number; Located adds the listing path.
  if (!AssembleListing(listing, &set)) {
    fprintf(stderr, "kvasm: %s\n", Located(listingPath, set.error).c_str());
    return 1;
  }
  // Writing starts only after conversion and assembly have both succeeded; --pack chooses the
  // single pack file over loose files.
  bool ok = args.Has("--pack") ? WritePackedSet(folder, set) : WriteLooseSet(folder, set);
  if (!ok) {
    fprintf(stderr, "kvasm: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}

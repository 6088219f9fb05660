// The command reference as an author reads it, made from the command table: the list of
// commands, one command in full, and tools/COMMANDS.md.
#pragma once

#include <string>

// Every command, a line each: name, code, what it does.
std::string CommandListText();
// One command in full (name ASCII case ignored): each parameter's kind, default, range and
// meaning, and its notes; false when no command has that name.
bool CommandDetailText(const std::string& name, std::string* out);
// tools/COMMANDS.md: the list, then every command's parameters as a table.
std::string CommandReferenceMarkdown();

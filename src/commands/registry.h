// The registry of the named commands: every name the interface may invoke, once, with its
// dispatch class and, where it is built, its body.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "commands/command.h"

namespace quib::commands {

enum class DispatchClass {
  Quick,     // answered inline on the thread that delivers the invocation
  Task,      // one command task on the runtime's worker threads
  Blocking,  // a command task whose body runs on the runtime's blocking pool
};

struct CommandEntry {
  std::string_view name;
  DispatchClass dispatch;
  Body body;  // null while the command's body is not built: answered like an unknown name
};

inline constexpr std::size_t kCommandCount = 113;

// Every command, in alphabetical order of name.
std::span<const CommandEntry> command_table();
// The entry of exactly this name (case-sensitive), or null.
const CommandEntry* find_command(std::string_view name);

inline constexpr std::string_view kCommandNotFound = "Command {} not found";

}  // namespace quib::commands

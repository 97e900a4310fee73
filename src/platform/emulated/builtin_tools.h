// Internal to the emulated backend: the system tools that the emulated PC answers itself, after
// pc.json's rules, because a module depends on the state such a tool reads or changes (the task
// scheduler's tasks, the registry, the Store packages, shortcut files, …).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/emulated/emulated_state.h"
#include "platform/processes.h"

namespace quib::platform::emulated {

// One run of a built-in tool: its arguments and options, and whether it runs with
// administrator rights (an elevated start, or a run from an elevated process).
struct ToolCall {
  State& state;
  const std::vector<std::string>& args;
  const RunOptions& options;
  bool elevated = false;
};

using BuiltinToolFn = OsResult<ToolRun> (*)(const ToolCall& call);

// The built-in tool for a program path (matched by file name without case), or null.
BuiltinToolFn find_builtin_tool(std::string_view program);

// ----- powershell.exe

// powershell.exe: the script after "-Command" is offered to each of the program's fixed
// scripts in turn (powershell_scripts.cpp); the first that recognises it answers. A script that
// none recognises fails as PowerShell does for an unknown command (exit code 1, the error on
// standard error).
OsResult<ToolRun> run_powershell(const ToolCall& call);

// A fixed script of the program, emulated: nothing when `script` is not this one (the next one
// is asked), else its answer.
using PowerShellScriptFn = std::optional<OsResult<ToolRun>> (*)(const ToolCall& call,
                                                                 std::string_view script);
struct PowerShellScript {
  std::string_view name;  // for reading the list
  PowerShellScriptFn answer;
};
// Every emulated script, in the order they are asked (powershell_scripts.cpp); each is defined
// in a file of its own.
const std::vector<PowerShellScript>& powershell_scripts();

// Reads a single-quoted PowerShell literal at the start of `text` and removes it from `text`:
// each of ' ‘ ’ ‚ ‛ closes it unless the next character is one of them too, in which case the
// pair stands for its first character. Nothing when `text` starts with no quote or the literal
// is not closed.
std::optional<std::string> take_powershell_literal(std::string_view& text);

// The scripts (one file each).
std::optional<OsResult<ToolRun>> answer_appx_removal(const ToolCall& call, std::string_view script);
std::optional<OsResult<ToolRun>> answer_shortcut_listing(const ToolCall& call,
                                                         std::string_view script);
// The three disk-health scripts over state/disks.json (ps_disk_health.cpp).
std::optional<OsResult<ToolRun>> answer_partitions(const ToolCall& call, std::string_view script);
std::optional<OsResult<ToolRun>> answer_physical_disks(const ToolCall& call,
                                                       std::string_view script);
std::optional<OsResult<ToolRun>> answer_disk_reliability(const ToolCall& call,
                                                         std::string_view script);

// ----- reg.exe

// reg.exe's "export" and "delete" (builtin_reg.cpp).
OsResult<ToolRun> run_reg(const ToolCall& call);

}  // namespace quib::platform::emulated

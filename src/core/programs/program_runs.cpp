// The waiting shell open, PowerShell runs and the msiexec path.
#include "core/programs/program_runs.h"

#include <vector>

#include "base/text.h"
#include "core/tool_runners.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

// Relative to System32: run_powershell_script completes it with core::system32_path, so the search
// path has no say in which PowerShell starts.
constexpr std::string_view kPowerShell = "WindowsPowerShell\\v1.0\\powershell.exe";

// The five characters PowerShell reads as a single quote, as UTF-8.
constexpr std::string_view kSingleQuotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99",
                                              "\xE2\x80\x9A", "\xE2\x80\x9B"};

// Works on the bytes of UTF-8 text. Tab and line breaks count as control characters. After a C2
// byte the next one decides: C2 85 is refused, C2 A0 (no-break space) passes.
bool has_control_character(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < value.size()) {
      auto next = static_cast<unsigned char>(value[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// COM is joined once per thread; the thread keeps it, as the shell's later calls on it expect.
void join_com_once() {
  // The flag is set whatever the call returns, so a thread whose request to join failed does not
  // ask again.
  thread_local bool joined = false;
  if (joined) return;
  (void)os().shell().enter_com_apartment(platform::ComApartment::MultiThreaded);
  joined = true;
}

}  // namespace

Result<std::uint32_t, std::string> run_and_wait(
    std::string_view program, std::string_view parameters,
    std::optional<std::chrono::milliseconds> time_limit) {
  join_com_once();
  auto code = os().processes().shell_open_and_wait(program, parameters, time_limit);
  // Only a failure to open or to wait is an error here. A nonzero exit code is returned as a
  // value, and the caller must judge it.
  if (!code) return tl::make_unexpected(code.error().text());
  return *code;
}

std::optional<std::string> powershell_literal(std::string_view value) {
  if (has_control_character(value)) return std::nullopt;
  std::string literal = "'";
  for (std::size_t i = 0; i < value.size();) {
    std::size_t quote = 0;
    for (std::string_view q : kSingleQuotes) {
      // None of the quotes is a prefix of another, so at most one matches; its size is one byte
      // for ' and three for the others.
      if (value.substr(i).starts_with(q)) quote = q.size();
    }
    if (quote > 0) {
      // The quote is copied twice with all its bytes, so a three-byte one is never split: O'Brien
      // becomes 'O''Brien'. An empty value gives '', a valid empty literal.
      literal.append(value.substr(i, quote));
      literal.append(value.substr(i, quote));
      i += quote;
    } else {
      literal.push_back(value[i++]);
    }
  }
  literal.push_back('\'');
  return literal;
}

std::string pinned_powershell_script(std::string_view script) {
  return std::string(kPinModulePath) + std::string(script);
}

OsResult<platform::ToolRun> run_powershell_script(std::string_view script,
                                                  std::chrono::milliseconds time_limit) {
  // -Command must stay last, because PowerShell takes everything after it as command text.
  // -NonInteractive makes a prompt fail instead of waiting for an answer in a run that has no
  // window.
  const std::vector<std::string> args = {"-NoProfile", "-NonInteractive",
                                         "-ExecutionPolicy", "Bypass",
                                         "-Command",         pinned_powershell_script(script)};
  platform::RunOptions options;
  options.time_limit = time_limit;
  options.output_limit = kToolOutputLimit;
  return os().processes().run(core::system32_path(kPowerShell), args, options);
}

std::string with_msiexec_path(std::string_view program) {
  // A slash, backslash or colon means the caller named a place, so even "C:msiexec.exe" is kept.
  // The whole text must be the name: "msiexec.exe /x" with its parameters attached would not
  // match.
  const bool bare = program.find_first_of("\\/:") == std::string_view::npos;
  if (bare && (text::equal_ignoring_case(program, "msiexec.exe") ||
               text::equal_ignoring_case(program, "msiexec"))) {
    return core::system32_path("msiexec.exe");
  }
  return std::string(program);
}

}  // namespace quib::programs

// Who uses a program folder, asked of PowerShell: the processes started from inside it and the
// services whose command line names it. The folder reaches the script only as a quoted literal.
#include <fmt/format.h>

#include "base/text.h"
#include "core/programs/move_classification.h"
#include "core/programs/powershell_runs.h"
#include "core/programs/program_runs.h"

namespace quib::programs {
namespace {

constexpr std::string_view kFolderUsersScript =
    "$f = {}; $p = @(Get-Process | Where-Object {{ $_.Path -and $_.Path.StartsWith($f + '\\', "
    "'OrdinalIgnoreCase') }}).Count; $s = @(Get-CimInstance Win32_Service | Where-Object {{ "
    "$_.PathName -and $_.PathName.IndexOf($f, [StringComparison]::OrdinalIgnoreCase) -ge 0 }})"
    ".Count; \"$p $s\"";

// "0" is false, any other whole number true; anything unreadable counts as in use.
bool count_in_use(const std::vector<std::string>& words, std::size_t index) {
  if (index >= words.size()) return true;
  const std::string& word = words[index];
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return true;
  return word.find_first_not_of('0') != std::string::npos;
}

}  // namespace

std::optional<std::string> folder_users_script(std::string_view folder) {
  auto literal = powershell_literal(folder);
  if (!literal) return std::nullopt;
  return fmt::format(fmt::runtime(kFolderUsersScript), *literal);
}

FolderUsers count_folder_users(std::string_view folder) {
  // A folder that no literal can carry (a control character) is never handed to PowerShell.
  auto script = folder_users_script(folder);
  if (!script) return FolderUsers{true, true};
  auto run = run_powershell_probe(*script);
  if (!run || run->exit_code != 0) return FolderUsers{true, true};
  std::vector<std::string> words = text::split_unicode_whitespace(text::replace_invalid_utf8(run->out));
  return FolderUsers{count_in_use(words, 0), count_in_use(words, 1)};
}

}  // namespace quib::programs

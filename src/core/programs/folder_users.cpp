// Who uses a program folder, asked of PowerShell: the processes started from inside it and the
// services whose command line names it. The folder reaches the script only as a quoted literal.
#include <fmt/format.h>

#include "base/text.h"
#include "core/programs/move_classification.h"
#include "core/programs/powershell_runs.h"

namespace quib::programs {
namespace {

constexpr std::string_view kFolderUsersScript =
    "$f = {}; $p = @(Get-Process | Where-Object {{ $_.Path -and $_.Path.StartsWith($f + '\\', "
    "'OrdinalIgnoreCase') }}).Count; $s = @(Get-CimInstance Win32_Service | Where-Object {{ "
    "$_.PathName -and $_.PathName.IndexOf($f, [StringComparison]::OrdinalIgnoreCase) -ge 0 }})"
    ".Count; \"$p $s\"";

bool has_control_character(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// "0" is false, any other whole number true; anything unreadable counts as in use.
bool count_in_use(const std::vector<std::string>& words, std::size_t index) {
  if (index >= words.size()) return true;
  const std::string& word = words[index];
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return true;
  return word.find_first_not_of('0') != std::string::npos;
}

}  // namespace

std::string folder_users_script(std::string_view folder) {
  return fmt::format(fmt::runtime(kFolderUsersScript), powershell_literal(folder));
}

FolderUsers count_folder_users(std::string_view folder) {
  if (has_control_character(folder)) return FolderUsers{true, true};
  auto run = run_powershell_probe(folder_users_script(folder));
  if (!run || run->exit_code != 0) return FolderUsers{true, true};
  std::vector<std::string> words = text::split_unicode_whitespace(text::replace_invalid_utf8(run->out));
  return FolderUsers{count_in_use(words, 0), count_in_use(words, 1)};
}

}  // namespace quib::programs

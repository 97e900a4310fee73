// Command-line argument checks.
#include "base/cli_args.h"

#include <cstddef>

#include "base/text.h"
#include "base/win_path.h"

namespace quib {
namespace {

constexpr std::size_t kMaxCliTextBytes = 400;

}  // namespace

bool validate_cli_text(std::string_view text) {
  if (text.empty() || text.size() > kMaxCliTextBytes) return false;
  if (text.back() == '\\') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '"') return false;
    // U+0080 to U+009F are written C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

bool validate_cli_folder(std::string_view path) {
  return winpath::is_absolute(path) && validate_cli_text(path) && !winpath::has_dot_dot(path);
}

bool is_db_path_arg(std::string_view path) {
  if (!validate_cli_folder(path)) return false;
  auto name = winpath::file_name(path);
  return name && text::equal_ignoring_case(*name, "quib.db");
}

}  // namespace quib

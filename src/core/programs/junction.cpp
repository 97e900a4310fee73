// The junction is made away from the old path and renamed onto it: a rename either puts the
// finished junction there or leaves the path as it was.
#include "core/programs/junction.h"

#include <array>
#include <cstddef>
#include <string>

#include "base/win_path.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

constexpr std::string_view kTempPrefix = ".tmp";
constexpr std::string_view kJunctionName = "enlace";
constexpr std::size_t kRandomChars = 6;
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

// ".tmp" and six random letters or digits; a failed random source gives the error.
OsResult<std::string> temporary_name() {
  std::array<std::byte, kRandomChars> bytes{};
  TRY(os().random().fill(bytes));
  std::string name(kTempPrefix);
  for (std::byte b : bytes) name += kAlphabet[static_cast<std::size_t>(b) % kAlphabet.size()];
  return name;
}

}  // namespace

Result<void> create_junction_in_place(std::string_view link, std::string_view target) {
  auto parent = winpath::parent(link);
  if (!parent || parent->empty()) return fail(CoreError::invalid(std::string(kErrorNoLinkFolder)));
  auto& files = os().files();
  std::string temp_folder = winpath::join(*parent, TRY(temporary_name()));
  TRY(files.create_directory(temp_folder));
  std::string junction = winpath::join(temp_folder, kJunctionName);
  OsResult<void> made = files.create_junction(junction, target);
  if (made) made = files.rename(junction, link);
  // Whatever happened, nothing may stay beside the old path: the junction itself when the
  // rename failed (removed as a link, never what it leads to), then the temporary folder.
  if (!made) (void)files.remove_directory(junction);
  (void)files.remove_directory(temp_folder);
  if (!made) return fail(CoreError(made.error()));
  return {};
}

}  // namespace quib::programs

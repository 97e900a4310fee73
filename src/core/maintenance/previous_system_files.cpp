// Paths of the previous storage system's files.
#include "core/maintenance/previous_system_files.h"

#include "base/win_path.h"

namespace quib::maintenance {

namespace {
constexpr std::string_view kPreviousSystemFolder = "Sistema gestión almacenamiento";
constexpr std::string_view kAlbumsFileName = "albumes.txt";
}  // namespace

std::string albums_file_path(std::string_view root) {
  return winpath::join(winpath::join(root, kPreviousSystemFolder), kAlbumsFileName);
}

}  // namespace quib::maintenance

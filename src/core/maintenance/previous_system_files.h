// Where the previous self-made storage system kept its files inside the library.
#pragma once

#include <string>
#include <string_view>

namespace quib::maintenance {

// The previous system's albums list: <root>\Sistema gestión almacenamiento\albumes.txt. Builds
// the path only.
std::string albums_file_path(std::string_view root);

}  // namespace quib::maintenance

// The folders a duplicate or big-file search may look into: the library root first, then every
// watched input folder in the order of their carpetas id.
#pragma once

#include <string>
#include <vector>

namespace quib::duplicates {

struct SearchScope {
  std::vector<std::string> folders;  // root, then inputs
  std::string root;
  std::vector<std::string> inputs;
};

}  // namespace quib::duplicates

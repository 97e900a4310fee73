// The helpers a test binary carries, and the choice at start-up between running one and running
// the tests (the same on every backend).
#include <cstdlib>
#include <cstring>

#include "support/helper_process.h"

namespace quib::test {
namespace {

std::map<std::string, HelperFn>& registry() {
  static std::map<std::string, HelperFn> helpers;
  return helpers;
}

}  // namespace

HelperRegistrar::HelperRegistrar(const char* name, HelperFn fn) { registry()[name] = fn; }

std::optional<int> run_helper_if_asked(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "--helper") != 0) {
    const char* child = std::getenv(kChildHelperEnvVar);
    if (child == nullptr || argc < 2) return std::nullopt;
    auto it = registry().find(child);
    if (it == registry().end()) return 127;
    return it->second(std::vector<std::string>(argv, argv + argc));
  }
  auto it = registry().find(argv[2]);
  if (it == registry().end()) return 127;
  std::vector<std::string> args(argv + 3, argv + argc);
  return it->second(args);
}

}  // namespace quib::test

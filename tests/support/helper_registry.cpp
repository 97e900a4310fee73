// The helpers a test binary carries, and the choice at start-up between running one and running
// the tests (the same on every backend).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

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
    if (argc < 2) return std::nullopt;
    if (child == nullptr) {
      // The program starting its own executable (a detached "--copia", a task's mode) with no
      // helper named: the test binary stands in for it and does nothing. Running the tests here
      // would start those children again, each of them running the tests.
      const std::string_view first = argv[1];
      if (first.starts_with("--gtest") || first == "--help" || first == "-h" || first == "-?") {
        return std::nullopt;
      }
      std::fprintf(stderr, "quib_tests: started as the program (%s) with no helper: nothing run\n",
                   argv[1]);
      return kNoHelperExitCode;
    }
    auto it = registry().find(child);
    if (it == registry().end()) return 127;
    return it->second(std::vector<std::string>(argv, argv + argc));
  }
  auto it = registry().find(argv[2]);
  if (it == registry().end()) return 127;
  const std::vector<std::string> all = program_arguments(argc, argv);
  std::vector<std::string> args(all.size() > 3 ? all.begin() + 3 : all.end(), all.end());
  return it->second(args);
}

}  // namespace quib::test

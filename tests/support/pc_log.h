// The log lines of an emulated PC (log/<file>), each parsed as JSON, for tests that check what
// the program asked of the OS.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_pc.h"

namespace quib::test {

inline std::vector<nlohmann::json> log_lines(const TestPc& pc, const char* file) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(pc.dir() / "log" / file);
  std::string line;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

}  // namespace quib::test

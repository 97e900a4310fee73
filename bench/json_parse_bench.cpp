// Measures the bounded JSON parser of the command arguments on wide objects (one key each,
// some of them repeated) and on long arrays, at growing sizes, and prints the time per element:
// it stays flat while the parser is linear. Usage: json_parse_bench [largest] (100,000 by
// default).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/json_in.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string wide_object(long count) {
  std::string text = "{";
  for (long i = 0; i < count; ++i) {
    // Every tenth key repeats the one before it.
    long key = i % 10 == 9 ? i - 1 : i;
    text += "\"key" + std::to_string(key) + "\":" + std::to_string(i) + ",";
  }
  text.back() = '}';
  return text;
}

std::string long_array(long count) {
  std::string text = "[";
  for (long i = 0; i < count; ++i) text += "{\"id\":" + std::to_string(i) + "},";
  text.back() = ']';
  return text;
}

bool measure(const char* what, const std::string& text, long count) {
  auto start = Clock::now();
  auto doc = quib::commands::JsonDoc::parse(text);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!doc) {
    std::fprintf(stderr, "%s: %s\n", what, doc.error().c_str());
    return false;
  }
  std::printf("%-12s %9ld elements  %8.1f KB  %9.3f ms  %7.1f ns/element\n", what, count,
              static_cast<double>(text.size()) / 1024.0, seconds * 1e3,
              seconds * 1e9 / static_cast<double>(count));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long largest = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100'000;
  if (largest < 1'000) largest = 1'000;
  for (long count = 1'000; count <= largest; count *= 10) {
    if (!measure("wide object", wide_object(count), count)) return 1;
    if (!measure("long array", long_array(count), count)) return 1;
  }
  return 0;
}

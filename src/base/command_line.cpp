// Quoting and splitting by the Microsoft C runtime's argument rules. Backslashes mean nothing
// unless a double quote follows them, which is why a run of them is counted before it is
// written.
#include "base/command_line.h"

#include <cstddef>

namespace quib {
namespace {

bool needs_quotes(std::string_view text) {
  return text.empty() || text.find_first_of(" \t\"") != std::string_view::npos;
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, then the quote itself is escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote would escape it: double them.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
}

}  // namespace

ParameterBuilder& ParameterBuilder::bare(std::string_view text) {
  arguments_.push_back({std::string(text), needs_quotes(text)});
  return *this;
}

ParameterBuilder& ParameterBuilder::quoted(std::string_view text) {
  arguments_.push_back({std::string(text), true});
  return *this;
}

Result<std::string> ParameterBuilder::build() const {
  std::string out;
  for (const Argument& argument : arguments_) {
    if (argument.text.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
      return invalid(std::string(kAdminPermissionRefused));
    }
    if (!out.empty()) out.push_back(' ');
    if (argument.quoted) {
      append_quoted(out, argument.text);
    } else {
      out += argument.text;
    }
  }
  return out;
}

std::vector<std::string> split_command_line(std::string_view text) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (true) {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= n) break;
    std::string argument;
    bool in_quotes = false;
    while (i < n) {
      char c = text[i];
      if (!in_quotes && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t run = 0;
        while (i < n && text[i] == '\\') {
          ++run;
          ++i;
        }
        if (i < n && text[i] == '"') {
          argument.append(run / 2, '\\');
          if (run % 2 == 1) {
            argument.push_back('"');
            ++i;
          }
          // With an even run the quote is handled by the next pass as a group delimiter.
        } else {
          argument.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (in_quotes && i + 1 < n && text[i + 1] == '"') {
          argument.push_back('"');
          i += 2;
          continue;
        }
        in_quotes = !in_quotes;
        ++i;
        continue;
      }
      argument.push_back(c);
      ++i;
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace quib

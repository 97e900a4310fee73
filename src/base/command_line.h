// Windows command lines: building one parameter text from separate arguments, and splitting a
// command line back into arguments, both by the rules of the Microsoft C runtime (the rules
// that CommandLineToArgvW also follows).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quib {

// The one error of an elevated start: the user declined, or nothing could be started. A
// parameter text that cannot be built fails with it too, since nothing is started then.
inline constexpr std::string_view kAdminPermissionRefused =
    "no se concedió el permiso de administrador";

// Builds the parameter text of a program from its arguments, so that the program's C runtime
// splits it back into exactly those arguments.
class ParameterBuilder {
 public:
  // Appends an argument written as it is (a flag, an id list "3,12"). One that is empty or
  // holds a space, a tab or a double quote is quoted anyway, since bare it would split
  // differently.
  ParameterBuilder& bare(std::string_view text);
  // Appends an argument between double quotes (a path), escaping backslashes and quotes.
  ParameterBuilder& quoted(std::string_view text);
  // The arguments separated by one space. Fails with CoreError::invalid(kAdminPermissionRefused)
  // when an argument holds NUL, CR or LF, which no command line can carry.
  Result<std::string> build() const;

 private:
  struct Argument {
    std::string text;
    bool quoted = false;
  };
  std::vector<Argument> arguments_;
};

// Splits a parameter text into arguments: spaces and tabs separate, double quotes group;
// 2n backslashes before a quote give n backslashes and the quote opens or closes a group,
// 2n+1 give n backslashes and a literal quote; other backslashes are literal; "" inside a
// group is a literal quote. The text holds parameters only (no program name first).
std::vector<std::string> split_command_line(std::string_view text);

}  // namespace quib

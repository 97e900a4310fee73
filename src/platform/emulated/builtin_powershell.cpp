// The emulated powershell.exe: the frame that hands the "-Command" script to the program's
// fixed scripts, and the literal reader they share.
#include <string>

#include "base/text.h"
#include "platform/emulated/builtin_tools.h"

namespace quib::platform::emulated {
namespace {

// The quote characters that open and close a single-quoted literal, as UTF-8.
constexpr std::string_view kQuotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A",
                                        "\xE2\x80\x9B"};

// The length of the quote character at the start of `text`, or 0.
std::size_t quote_at(std::string_view text) {
  for (std::string_view quote : kQuotes) {
    if (text.starts_with(quote)) return quote.size();
  }
  return 0;
}

}  // namespace

std::optional<std::string> take_powershell_literal(std::string_view& text) {
  std::size_t open = quote_at(text);
  if (open == 0) return std::nullopt;
  std::string value;
  std::size_t i = open;
  while (i < text.size()) {
    std::size_t quote = quote_at(text.substr(i));
    if (quote == 0) {
      value.push_back(text[i++]);
      continue;
    }
    std::size_t next = quote_at(text.substr(i + quote));
    if (next == 0) {
      text.remove_prefix(i + quote);
      return value;
    }
    value.append(text.substr(i, quote));
    i += quote + next;
  }
  return std::nullopt;
}

OsResult<ToolRun> run_powershell(const ToolCall& call) {
  // Everything after -Command, joined with spaces, is the script.
  std::string script;
  bool in_script = false;
  for (const std::string& arg : call.args) {
    if (in_script) {
      if (!script.empty()) script.push_back(' ');
      script += arg;
    } else if (text::equal_ignoring_case(arg, "-Command")) {
      in_script = true;
    }
  }
  // The program's scripts first pin the module path to Windows's own modules; what follows is
  // the script proper.
  constexpr std::string_view kPinModulePath = "$env:PSModulePath = \"$PSHOME\\Modules\"; ";
  if (std::string_view(script).starts_with(kPinModulePath)) script.erase(0, kPinModulePath.size());
  for (const PowerShellScript& known : powershell_scripts()) {
    if (auto answer = known.answer(call, script)) return std::move(*answer);
  }
  std::string first = script.substr(0, script.find(' '));
  return ToolRun{1, {},
                 first + " : El término '" + first +
                     "' no se reconoce como nombre de un cmdlet, función, archivo de script o "
                     "programa ejecutable.\r\n"};
}

}  // namespace quib::platform::emulated

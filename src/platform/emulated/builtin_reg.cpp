// The emulated reg.exe, as far as the program uses it: "export KEY FILE [/y] [/reg:64]" writes
// the key with its values and subkeys as reg export does (UTF-16LE with a byte-order mark,
// "Windows Registry Editor Version 5.00", CRLF line ends), and "delete KEY /f [/reg:64]" deletes
// the key with everything below it; a key of HKLM only with administrator rights. Exit code 0
// on success, 1 on any failure, with reg's messages.
#include <fstream>
#include <string>
#include <vector>

#include "base/utf16.h"
#include "base/text.h"
#include "platform/emulated/builtin_tools.h"
#include "platform/emulated/paths.h"

namespace quib::platform::emulated {
namespace {

constexpr std::string_view kDone = "La operación se completó correctamente.\r\n";
constexpr std::string_view kNoKey =
    "ERROR: El sistema no pudo encontrar la clave o el valor del Registro especificados.\r\n";
constexpr std::string_view kDenied = "ERROR: Acceso denegado.\r\n";
constexpr std::string_view kBadSyntax =
    "ERROR: Sintaxis no válida.\r\nEscriba \"REG /?\" para su uso.\r\n";
constexpr std::string_view kCannotWrite = "ERROR: No se puede escribir en el archivo.\r\n";

ToolRun failed(std::string_view message) { return ToolRun{1, {}, std::string(message)}; }

struct RootName {
  std::string_view short_name;
  std::string_view long_name;
  Hive hive;
};
constexpr RootName kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", Hive::LocalMachine},
    {"HKCU", "HKEY_CURRENT_USER", Hive::CurrentUser},
    {"HKU", "HKEY_USERS", Hive::Users},
    {"HKCR", "HKEY_CLASSES_ROOT", Hive::ClassesRoot},
};

struct KeyName {
  const RootName* root = nullptr;
  std::string path;  // below the hive, without leading or trailing backslashes
};

std::optional<KeyName> parse_key(std::string_view text) {
  auto slash = text.find('\\');
  std::string_view root_text = text.substr(0, slash);
  for (const RootName& root : kRoots) {
    if (text::equal_ignoring_case(root_text, root.short_name) ||
        text::equal_ignoring_case(root_text, root.long_name)) {
      std::string path = slash == std::string_view::npos ? "" : std::string(text.substr(slash + 1));
      while (path.ends_with('\\')) path.pop_back();
      if (path.empty()) return std::nullopt;
      return KeyName{&root, path};
    }
  }
  return std::nullopt;
}

// The switches after the key (and file): /y, /f and /reg:64 (/reg:32 is not used by us).
struct Switches {
  bool yes = false;
  bool force = false;
  bool valid = true;
};
Switches read_switches(const std::vector<std::string>& args, std::size_t from) {
  Switches switches;
  for (std::size_t i = from; i < args.size(); ++i) {
    if (text::equal_ignoring_case(args[i], "/y")) {
      switches.yes = true;
    } else if (text::equal_ignoring_case(args[i], "/f")) {
      switches.force = true;
    } else if (!text::equal_ignoring_case(args[i], "/reg:64")) {
      switches.valid = false;
    }
  }
  return switches;
}

std::string reg_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// "hex(N):" followed by the bytes, two hex digits each, separated by commas.
std::string hex_data(std::string_view prefix, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(prefix);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(',');
    auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string utf16_with_nul(std::string_view text) {
  return text::utf16le_bytes(text) + std::string(2, '\0');
}

std::string value_line(const std::string& name, const RegValue& value) {
  std::string line = name.empty() ? "@" : reg_quoted(name);
  line.push_back('=');
  switch (value.type) {
    case RegType::Sz:
      return line + reg_quoted(value.text);
    case RegType::Dword: {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(value.number));
      return line + "dword:" + digits;
    }
    case RegType::ExpandSz:
      return line + hex_data("hex(2):", utf16_with_nul(value.text));
    case RegType::MultiSz: {
      std::string bytes;
      for (const auto& s : value.strings) bytes += utf16_with_nul(s);
      bytes.append(2, '\0');
      return line + hex_data("hex(7):", bytes);
    }
    case RegType::Qword: {
      std::string bytes;
      for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((value.number >> (8 * i)) & 0xFF));
      return line + hex_data("hex(b):", bytes);
    }
    case RegType::Binary:
      return line + hex_data("hex:", value.bytes);
    case RegType::None:
      return line + hex_data("hex(0):", value.bytes);
  }
  return line;
}

// The text of the key and everything below it, depth first as reg export writes it. Nesting is
// bounded by the registry's own limit of 512 levels.
OsResult<void> export_key(Registry& registry, const KeyName& key, const std::string& path,
                          std::string& text, int depth) {
  if (depth > 512) return {};
  auto values = TRY(registry.values(key.root->hive, path));
  text += "[" + std::string(key.root->long_name) + "\\" + path + "]\r\n";
  for (const auto& [name, value] : values) text += value_line(name, value) + "\r\n";
  text += "\r\n";
  auto subkeys = TRY(registry.subkeys(key.root->hive, path));
  for (const auto& sub : subkeys) TRY(export_key(registry, key, path + "\\" + sub, text, depth + 1));
  return {};
}

OsResult<ToolRun> reg_export(const ToolCall& call) {
  if (call.args.size() < 3) return failed(kBadSyntax);
  auto key = parse_key(call.args[1]);
  Switches switches = read_switches(call.args, 3);
  if (!key || !switches.valid || switches.force) return failed(kBadSyntax);
  Registry& registry = *call.state.registry;
  if (!registry.key_exists(key->root->hive, key->path)) return failed(kNoKey);
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  // Stored names keep their case; the key is written as the caller spelt it, as reg does.
  if (!export_key(registry, *key, key->path, text, 0)) return failed(kNoKey);

  PathResolver paths(call.state);
  auto file = paths.resolve(call.args[2], Need::Parent, LastLink::Follow);
  if (!file) return failed(kCannotWrite);
  // Without /y reg asks before replacing a file; with no one to answer, it does not.
  if (file->exists && !switches.yes) return failed(kCannotWrite);
  std::string bytes = "\xFF\xFE" + text::utf16le_bytes(text);
  std::ofstream out(file->host, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) return failed(kCannotWrite);
  return ToolRun{0, std::string(kDone), {}};
}

OsResult<ToolRun> reg_delete(const ToolCall& call) {
  if (call.args.size() < 2) return failed(kBadSyntax);
  auto key = parse_key(call.args[1]);
  Switches switches = read_switches(call.args, 2);
  if (!key || !switches.valid || switches.yes) return failed(kBadSyntax);
  // Without /f reg asks first; with no one to answer, nothing is deleted.
  if (!switches.force) return failed(kBadSyntax);
  Registry& registry = *call.state.registry;
  if (!registry.key_exists(key->root->hive, key->path)) return failed(kNoKey);
  if (key->root->hive == Hive::LocalMachine && !call.elevated) return failed(kDenied);
  auto deleted = registry.delete_key(key->root->hive, key->path);
  if (!deleted) return failed(deleted.error().code == 2 ? kNoKey : kDenied);
  return ToolRun{0, std::string(kDone), {}};
}

}  // namespace

OsResult<ToolRun> run_reg(const ToolCall& call) {
  if (call.args.empty()) return failed(kBadSyntax);
  if (text::equal_ignoring_case(call.args[0], "export")) return reg_export(call);
  if (text::equal_ignoring_case(call.args[0], "delete")) return reg_delete(call);
  return failed(kBadSyntax);
}

}  // namespace quib::platform::emulated

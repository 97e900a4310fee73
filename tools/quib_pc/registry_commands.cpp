// quib-pc's reg subcommand: the registry's keys and typed values.
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/time_text.h"
#include "platform/emulated/disk_health_state.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/hold.h"
#include "platform/emulated/icon_state.h"
#include "platform/emulated/link_files.h"
#include "platform/emulated/paths.h"
#include "platform/emulated/meta_store.h"
#include "platform/emulated/pc_config.h"
#include "platform/emulated/pc_seed.h"
#include "platform/emulated/scheduled_tasks.h"
#include "platform/emulated/search_scope_state.h"
#include "platform/emulated/state_json.h"
#include "platform/emulated/store_state.h"
#include "quib_pc/tool.h"

namespace quib_pc {

// ----- registry

std::optional<Hive> parse_hive(std::string_view text) {
  // Lowercasing first makes the match ignore case, so "HKLM", "hklm" and "HKEY_Local_Machine" give
  // the same hive. Text that fits no spelling gives nullopt, which parse_key hands on to its
  // caller.
  std::string h = lower(text);
  if (h == "hklm" || h == "hkey_local_machine") return Hive::LocalMachine;
  if (h == "hkcu" || h == "hkey_current_user") return Hive::CurrentUser;
  if (h == "hku" || h == "hkey_users") return Hive::Users;
  if (h == "hkcr" || h == "hkey_classes_root") return Hive::ClassesRoot;
  return std::nullopt;
}

// A key argument split in two. `key` is the path below the hive, without the hive's name and
// without trailing backslashes; it is empty when the argument names the hive alone.
struct KeyPath {
  Hive hive;
  std::string key;
};

std::optional<KeyPath> parse_key(std::string_view text) {
  // The first backslash divides hive from key; later ones belong to the key. With "HKCU" alone
  // `slash` is npos, so substr takes the whole text as the hive.
  auto slash = text.find('\\');
  auto hive = parse_hive(text.substr(0, slash));
  if (!hive) return std::nullopt;
  // npos has to be tested here: npos + 1 wraps to 0, and the hive's own name would become the key.
  std::string key = slash == std::string_view::npos ? "" : std::string(text.substr(slash + 1));
  while (key.ends_with('\\')) key.pop_back();
  return KeyPath{*hive, key};
}

struct TypeName {
  std::string_view name;
  RegType type;
};
// Used for printing through type_name. parse_reg_value compares against its own literals, so a new
// type has to be entered in both places; "none" stands here but is not accepted as input.
constexpr TypeName kTypes[] = {
    {"sz", RegType::Sz},       {"expand_sz", RegType::ExpandSz}, {"dword", RegType::Dword},
    {"qword", RegType::Qword}, {"multi_sz", RegType::MultiSz},   {"binary", RegType::Binary},
    {"none", RegType::None},
};

std::string_view type_name(RegType type) {
  for (const auto& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return "none";
}

// The two characters backslash and 0, not a NUL byte, which a command-line argument cannot carry.
// Parsing and printing share it, so a printed list can be given back to `reg set`.
constexpr std::string_view kMultiSeparator = "\\0";

// Turns a type name and its text into a value. An unknown type and malformed data both give
// nullopt, so the caller reports them with one message. The type ignores case and may carry a
// prefix: "REG_DWORD" becomes "dword".
std::optional<RegValue> parse_reg_value(std::string_view type, std::string_view data) {
  std::string t = lower(type);
  if (t.starts_with("reg_")) t.erase(0, 4);
  RegValue v;
  if (t == "sz" || t == "expand_sz") {
    v.type = t == "sz" ? RegType::Sz : RegType::ExpandSz;
    v.text = data;
  } else if (t == "dword") {
    auto n = parse_integer<std::uint32_t>(data);
    if (!n) return std::nullopt;
    v = RegValue::dword(*n);
  } else if (t == "qword") {
    auto n = parse_integer<std::uint64_t>(data);
    if (!n) return std::nullopt;
    v.type = RegType::Qword;
    v.number = *n;
  } else if (t == "multi_sz") {
    v.type = RegType::MultiSz;
    // Empty data means a list with no strings; without this test the loop would store one empty
    // string.
    if (!data.empty()) {
      for (std::size_t pos = 0;;) {
        auto next = data.find(kMultiSeparator, pos);
        // For a\0b the first pass finds the separator at 1, stores "a" and moves to 3; the second
        // finds none and stores "b". On that last pass the length computed from npos is too long,
        // and substr cuts it at the end of the data.
        v.strings.emplace_back(data.substr(pos, next - pos));
        if (next == std::string_view::npos) break;
        pos = next + kMultiSeparator.size();
      }
    }
  } else if (t == "binary") {
    v.type = RegType::Binary;
    // Spaces are dropped before the digits are paired, so "DE AD" and "DEAD" give the same two
    // bytes. An odd digit count is refused, and empty data gives an empty value.
    std::string digits;
    for (char c : data) {
      if (c != ' ') digits.push_back(c);
    }
    if (digits.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      auto byte = parse_number<unsigned>(std::string_view(digits).substr(i, 2), 16);
      if (!byte) return std::nullopt;
      v.bytes.push_back(static_cast<char>(*byte));
    }
  } else {
    return std::nullopt;
  }
  return v;
}

// The inverse of parse_reg_value for the types that one accepts. Numbers come out in decimal,
// whatever form they were entered in, and a value of type None gives empty text.
std::string format_reg_data(const RegValue& v) {
  switch (v.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      return v.text;
    case RegType::Dword:
    case RegType::Qword:
      return std::to_string(v.number);
    case RegType::MultiSz: {
      std::string out;
      for (std::size_t i = 0; i < v.strings.size(); ++i) {
        if (i > 0) out += kMultiSeparator;
        out += v.strings[i];
      }
      return out;
    }
    case RegType::Binary: {
      std::string out;
      constexpr char kHex[] = "0123456789ABCDEF";
      for (char c : v.bytes) {
        // Where char is signed, a byte such as 0xAB is negative and the shift would give a
        // negative index. As unsigned it splits into 10 and 11, printed "AB".
        auto b = static_cast<unsigned char>(c);
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
      }
      return out;
    }
    case RegType::None:
      break;
  }
  return "";
}

// Takes DIR and the subcommand by position and parses the rest, so `a` holds the key, then a value
// name, then type and data for `set`. The arguments are checked before open_pc, so a usage error
// returns without opening the PC.
int cmd_reg(const std::vector<std::string>& args) {
  if (args.size() < 3) return usage_error("reg needs DIR, a subcommand and HIVE\\KEY");
  Parsed p = parse(std::vector<std::string>(args.begin() + 2, args.end()), {}, {"wow32"});
  if (!p.error.empty()) return usage_error(p.error);
  const std::string& sub = args[1];
  const std::vector<std::string>& a = p.positional;
  RegView view = p.options.contains("wow32") ? RegView::Wow32 : RegView::Native;
  // `set` takes exactly key, name, type and data, and `keys` just the key. `get` and `delete` take
  // a key and an optional value name, which decides between one value and the whole key.
  std::size_t min_args = sub == "set" ? 4 : 1;
  std::size_t max_args = sub == "set" ? 4 : sub == "keys" ? 1 : 2;
  if (sub != "set" && sub != "get" && sub != "keys" && sub != "delete") {
    return usage_error("unknown reg subcommand " + sub);
  }
  if (a.size() < min_args || a.size() > max_args) {
    return usage_error("wrong number of arguments for reg " + sub);
  }
  auto key = parse_key(a[0]);
  if (!key) return usage_error("unknown hive in " + a[0]);
  // Filled for `set` alone, and dereferenced in that branch only.
  std::optional<RegValue> value;
  if (sub == "set") {
    value = parse_reg_value(a[2], a[3]);
    if (!value) return usage_error("invalid " + a[2] + " data: " + a[3]);
  }

  int code = kOk;
  auto pc = open_pc(args[0], code);
  if (!pc) return code;
  quib::platform::Registry& reg = pc->registry();
  if (sub == "set") {
    auto set = reg.set_value(key->hive, key->key, a[1], *value, view);
    if (!set) return failure("cannot set " + a[0] + " " + a[1], set.error());
    return kOk;
  }
  if (sub == "delete") {
    // Two arguments delete the named value; one argument deletes the key itself.
    auto deleted = a.size() == 2 ? reg.delete_value(key->hive, key->key, a[1], view)
                                 : reg.delete_key(key->hive, key->key, view);
    if (!deleted) return failure("cannot delete " + a[0], deleted.error());
    return kOk;
  }
  if (sub == "keys") {
    auto names = reg.subkeys(key->hive, key->key, view);
    if (!names) return failure(a[0], names.error());
    for (const auto& n : *names) std::cout << n << "\n";
    return kOk;
  }
  // With a name, the bare data is printed; without one, every value of the key follows as a line
  // of name, type and data separated by tabs.
  if (a.size() == 2) {
    auto v = reg.value(key->hive, key->key, a[1], view);
    if (!v) return failure(a[0] + " " + a[1], v.error());
    std::cout << format_reg_data(*v) << "\n";
    return kOk;
  }
  auto values = reg.values(key->hive, key->key, view);
  if (!values) return failure(a[0], values.error());
  for (const auto& [name, v] : *values) {
    std::cout << name << "\t" << type_name(v.type) << "\t" << format_reg_data(v) << "\n";
  }
  return kOk;
}

}  // namespace quib_pc

// The registry of the emulated PC: registry.json in the PC folder, one tree per hive
// ({"HKLM": {"keys": {"SOFTWARE": {"keys": {…}, "values": {"DisplayName": {"type": "REG_SZ",
// "data": "…"}}}}}, "HKCU": …, "HKU": …, "HKCR": …}), shared by every process of the PC.
//
// Value types and their "data": REG_SZ and REG_EXPAND_SZ a string, REG_MULTI_SZ an array of
// strings, REG_DWORD and REG_QWORD a number, REG_BINARY and REG_NONE a hex string. Key and
// value names compare without case and keep their stored case; listings come in stored order.
// Reads use a copy read again whenever the file changed; a write takes an exclusive lock on
// registry.json.lock, reads the file afresh, changes it and replaces it atomically, so writes of
// several processes never lose one another. Faults: "RegOpenKeyEx" and "RegSetValue" for
// set_value_in_existing_key, "RegSetValue" for set_value,
// "RegDeleteValue" for delete_value, "RegDeleteTree" for delete_key; "RegOpenKeyEx" also for
// the reads (subkeys, values, value) and open_key, by key path as the caller writes it: a key
// that cannot be opened; "RegCreateKeyEx" for create_key, "RegEnumKeyEx" for enum_subkey and
// "RegCopyTree" for copy_tree.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/emulated/emulated_state.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint32_t kInvalidData = 13;
constexpr std::string_view kKeys = "keys";
constexpr std::string_view kValues = "values";
constexpr std::string_view kWow64Node = "WOW6432Node";

struct TypeName {
  RegType type;
  std::string_view name;
};
constexpr TypeName kTypeNames[] = {
    {RegType::None, "REG_NONE"},          {RegType::Sz, "REG_SZ"},
    {RegType::ExpandSz, "REG_EXPAND_SZ"}, {RegType::Binary, "REG_BINARY"},
    {RegType::Dword, "REG_DWORD"},        {RegType::MultiSz, "REG_MULTI_SZ"},
    {RegType::Qword, "REG_QWORD"},
};

// Windows compares these names without case.
bool same_name(std::string_view a, std::string_view b) { return text::equal_ignoring_case(a, b); }

// The key path's components, with the 32-bit view's redirection of HKLM\SOFTWARE applied.
std::vector<std::string> key_components(Hive hive, std::string_view key, RegView view) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t end = key.find('\\', start);
    if (end == std::string_view::npos) end = key.size();
    if (end > start) parts.emplace_back(key.substr(start, end - start));
    start = end + 1;
  }
  if (view == RegView::Wow32 && hive == Hive::LocalMachine && !parts.empty() &&
      same_name(parts[0], "SOFTWARE") && !(parts.size() > 1 && same_name(parts[1], kWow64Node))) {
    parts.insert(parts.begin() + 1, std::string(kWow64Node));
  }
  return parts;
}

// The member of `object` whose name matches without case: the exact spelling first (an indexed
// lookup, as the real registry's), then the first member that matches without case.
Json::iterator find_named(Json& object, std::string_view name) {
  if (auto exact = object.find(std::string(name)); exact != object.end()) return exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (same_name(it.key(), name)) return it;
  }
  return object.end();
}

// The key's node, or null when a component is missing or the tree is malformed there. A hive's
// root always exists, empty when the file has no tree for it.
Json* find_key(Json& tree, Hive hive, const std::vector<std::string>& parts) {
  static Json empty_hive = Json::object();
  auto root = tree.is_object() ? find_named(tree, hive_name(hive)) : tree.end();
  if (root == tree.end() || !root->is_object()) return parts.empty() ? &empty_hive : nullptr;
  Json* node = &*root;
  for (const std::string& part : parts) {
    auto keys = node->find(kKeys);
    if (keys == node->end() || !keys->is_object()) return nullptr;
    auto child = find_named(*keys, part);
    if (child == keys->end() || !child->is_object()) return nullptr;
    node = &*child;
  }
  return node;
}

// The member `name` of `node` as an object, made when missing.
Json& child_object(Json& node, std::string_view name) {
  Json& child = node[std::string(name)];
  if (!child.is_object()) child = Json::object();
  return child;
}

Json& make_key(Json& tree, Hive hive, const std::vector<std::string>& parts) {
  if (!tree.is_object()) tree = Json::object();
  auto root = find_named(tree, hive_name(hive));
  Json* node = root != tree.end() ? &*root : &tree[std::string(hive_name(hive))];
  if (!node->is_object()) *node = Json::object();
  for (const std::string& part : parts) {
    Json& keys = child_object(*node, kKeys);
    auto child = find_named(keys, part);
    node = child != keys.end() ? &*child : &keys[part];
    if (!node->is_object()) *node = Json::object();
  }
  return *node;
}

// Copies the values and subkeys of `from` into `to`, the way RegCopyTreeW does: a value replaces
// the one of the same name (keeping its place), a subkey merges into one of the same name.
void merge_tree(const Json& from, Json& to) {
  if (auto values = from.find(kValues); values != from.end() && values->is_object()) {
    Json& into = child_object(to, kValues);
    for (auto it = values->begin(); it != values->end(); ++it) {
      auto same = find_named(into, it.key());
      if (same != into.end()) {
        *same = it.value();
      } else {
        into[it.key()] = it.value();
      }
    }
  }
  if (auto keys = from.find(kKeys); keys != from.end() && keys->is_object()) {
    Json& into = child_object(to, kKeys);
    for (auto it = keys->begin(); it != keys->end(); ++it) {
      if (!it->is_object()) continue;
      auto same = find_named(into, it.key());
      Json& child = same != into.end() ? *same : into[it.key()];
      if (!child.is_object()) child = Json::object();
      merge_tree(*it, child);
    }
  }
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = digit(text[i]);
    int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

OsResult<RegValue> value_from_json(const Json& stored) {
  auto bad = [] { return fail(win_error(kInvalidData)); };
  if (!stored.is_object()) return bad();
  auto type_it = stored.find("type");
  auto data = stored.find("data");
  if (type_it == stored.end() || !type_it->is_string()) return bad();
  const auto& type_name = type_it->get_ref<const std::string&>();
  const TypeName* type = nullptr;
  for (const TypeName& t : kTypeNames) {
    if (t.name == type_name) type = &t;
  }
  if (type == nullptr) return bad();
  RegValue value;
  value.type = type->type;
  switch (type->type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      if (data == stored.end()) break;
      if (!data->is_string()) return bad();
      value.text = data->get<std::string>();
      break;
    case RegType::MultiSz:
      if (data == stored.end()) break;
      if (!data->is_array()) return bad();
      for (const Json& item : *data) {
        if (!item.is_string()) return bad();
        value.strings.push_back(item.get<std::string>());
      }
      break;
    case RegType::Dword:
    case RegType::Qword:
      if (data == stored.end()) break;
      if (!data->is_number_unsigned()) return bad();
      value.number = data->get<std::uint64_t>();
      if (type->type == RegType::Dword && value.number > 0xFFFFFFFFULL) return bad();
      break;
    case RegType::Binary:
    case RegType::None: {
      if (data == stored.end()) break;
      if (!data->is_string()) return bad();
      auto bytes = from_hex(data->get_ref<const std::string&>());
      if (!bytes) return bad();
      value.bytes = std::move(*bytes);
      break;
    }
  }
  return value;
}

Json value_to_json(const RegValue& value) {
  Json stored;
  std::string_view type_name = "REG_NONE";
  for (const TypeName& t : kTypeNames) {
    if (t.type == value.type) type_name = t.name;
  }
  stored["type"] = type_name;
  switch (value.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      stored["data"] = value.text;
      break;
    case RegType::MultiSz:
      stored["data"] = value.strings;
      break;
    case RegType::Dword:
      stored["data"] = value.number & 0xFFFFFFFFULL;
      break;
    case RegType::Qword:
      stored["data"] = value.number;
      break;
    case RegType::Binary:
    case RegType::None:
      stored["data"] = to_hex(value.bytes);
      break;
  }
  return stored;
}

// The identity of the file's current version: a rename over it changes the inode, a write in
// place the time or size.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

FileStamp stamp_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

OsResult<std::string> read_whole(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return fail(errno_error(errno));
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail(errno_error(err));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

OsResult<Json> parse_tree(const std::string& text) {
  if (text.empty()) return Json::object();
  Json tree = Json::parse(text, nullptr, false);
  if (tree.is_discarded() || !tree.is_object()) return fail(win_error(kInvalidData));
  return tree;
}

OsResult<void> write_atomically(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::path temp = file;
  temp += ".tmp." + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_error(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(errno_error(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(errno_error(err));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(errno_error(err));
  }
  return {};
}

// Holds the exclusive lock on registry.json.lock for one write.
class WriteLock {
 public:
  explicit WriteLock(const std::filesystem::path& lock_file)
      : fd_(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = errno;
        return;
      }
    }
  }
  ~WriteLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

class EmulatedRegistry final : public Registry {
 public:
  explicit EmulatedRegistry(State& state)
      : state_(state),
        file_(state.pc_dir / "registry.json"),
        lock_file_(state.pc_dir / "registry.json.lock") {}

  bool key_exists(Hive hive, std::string_view key, RegView view) override {
    std::lock_guard lock(mutex_);
    auto tree = current();
    return tree && find_key(**tree, hive, key_components(hive, key, view)) != nullptr;
  }

  OsResult<std::vector<std::string>> subkeys(Hive hive, std::string_view key,
                                             RegView view) override {
    if (auto error = state_.faults.check("RegOpenKeyEx", key)) return fail(*error);
    std::lock_guard lock(mutex_);
    Json* tree = TRY(current());
    Json* node = find_key(*tree, hive, key_components(hive, key, view));
    if (node == nullptr) return fail(win_error(win::kFileNotFound));
    std::vector<std::string> names;
    if (auto keys = node->find(kKeys); keys != node->end() && keys->is_object()) {
      for (auto it = keys->begin(); it != keys->end(); ++it) names.push_back(it.key());
    }
    return names;
  }

  OsResult<std::vector<std::pair<std::string, RegValue>>> values(Hive hive, std::string_view key,
                                                                 RegView view) override {
    if (auto error = state_.faults.check("RegOpenKeyEx", key)) return fail(*error);
    std::lock_guard lock(mutex_);
    Json* tree = TRY(current());
    Json* node = find_key(*tree, hive, key_components(hive, key, view));
    if (node == nullptr) return fail(win_error(win::kFileNotFound));
    std::vector<std::pair<std::string, RegValue>> list;
    if (auto stored = node->find(kValues); stored != node->end() && stored->is_object()) {
      for (auto it = stored->begin(); it != stored->end(); ++it) {
        list.emplace_back(it.key(), TRY(value_from_json(it.value())));
      }
    }
    return list;
  }

  OsResult<RegValue> value(Hive hive, std::string_view key, std::string_view name,
                           RegView view) override {
    if (auto error = state_.faults.check("RegOpenKeyEx", key)) return fail(*error);
    std::lock_guard lock(mutex_);
    Json* tree = TRY(current());
    Json* node = find_key(*tree, hive, key_components(hive, key, view));
    if (node == nullptr) return fail(win_error(win::kFileNotFound));
    auto stored = node->find(kValues);
    if (stored == node->end() || !stored->is_object()) return fail(win_error(win::kFileNotFound));
    auto it = find_named(*stored, name);
    if (it == stored->end()) return fail(win_error(win::kFileNotFound));
    return value_from_json(*it);
  }

  OsResult<void> set_value(Hive hive, std::string_view key, std::string_view name,
                           const RegValue& value, RegView view) override {
    if (auto error = state_.faults.check("RegSetValue")) return fail(*error);
    auto parts = key_components(hive, key, view);
    return write([&](Json& tree) -> OsResult<void> {
      Json& values = child_object(make_key(tree, hive, parts), kValues);
      auto it = find_named(values, name);
      // An existing value keeps its stored name and its place.
      if (it != values.end()) {
        *it = value_to_json(value);
      } else {
        values[std::string(name)] = value_to_json(value);
      }
      return {};
    });
  }

  OsResult<void> set_value_in_existing_key(Hive hive, std::string_view key, std::string_view name,
                                           const RegValue& value, RegView view) override {
    if (auto error = state_.faults.check("RegOpenKeyEx")) return fail(*error);
    auto parts = key_components(hive, key, view);
    {
      std::lock_guard lock(mutex_);
      Json* tree = TRY(current());
      if (find_key(*tree, hive, parts) == nullptr) return fail(win_error(win::kFileNotFound));
    }
    // Only administrators may change HKLM's keys.
    if (hive == Hive::LocalMachine && !state_.elevated) return fail(win_error(win::kAccessDenied));
    if (auto error = state_.faults.check("RegSetValue")) return fail(*error);
    return write([&](Json& tree) -> OsResult<void> {
      Json* node = find_key(tree, hive, parts);
      if (node == nullptr) return fail(win_error(win::kFileNotFound));
      Json& values = child_object(*node, kValues);
      auto it = find_named(values, name);
      if (it != values.end()) {
        *it = value_to_json(value);
      } else {
        values[std::string(name)] = value_to_json(value);
      }
      return {};
    });
  }

  OsResult<void> delete_value(Hive hive, std::string_view key, std::string_view name,
                              RegView view) override {
    if (auto error = state_.faults.check("RegDeleteValue")) return fail(*error);
    auto parts = key_components(hive, key, view);
    return write([&](Json& tree) -> OsResult<void> {
      Json* node = find_key(tree, hive, parts);
      if (node == nullptr) return fail(win_error(win::kFileNotFound));
      auto values = node->find(kValues);
      if (values == node->end() || !values->is_object()) return fail(win_error(win::kFileNotFound));
      auto it = find_named(*values, name);
      if (it == values->end()) return fail(win_error(win::kFileNotFound));
      values->erase(it);
      return {};
    });
  }

  OsResult<void> delete_key(Hive hive, std::string_view key, RegView view) override {
    if (auto error = state_.faults.check("RegDeleteTree")) return fail(*error);
    auto parts = key_components(hive, key, view);
    // A hive itself cannot be deleted.
    if (parts.empty()) return fail(win_error(win::kAccessDenied));
    std::string last = parts.back();
    parts.pop_back();
    return write([&](Json& tree) -> OsResult<void> {
      Json* parent = find_key(tree, hive, parts);
      if (parent == nullptr) return fail(win_error(win::kFileNotFound));
      auto keys = parent->find(kKeys);
      if (keys == parent->end() || !keys->is_object()) return fail(win_error(win::kFileNotFound));
      auto it = find_named(*keys, last);
      if (it == keys->end()) return fail(win_error(win::kFileNotFound));
      keys->erase(it);
      return {};
    });
  }

  OsResult<void> open_key(Hive hive, std::string_view key, KeyAccess access,
                          RegView view) override {
    if (auto error = state_.faults.check("RegOpenKeyEx", key)) return fail(*error);
    {
      std::lock_guard lock(mutex_);
      Json* tree = TRY(current());
      if (find_key(*tree, hive, key_components(hive, key, view)) == nullptr) {
        return fail(win_error(win::kFileNotFound));
      }
    }
    if (access == KeyAccess::ReadWrite) TRY(check_writable(hive));
    return {};
  }

  OsResult<void> create_key(Hive hive, std::string_view key, RegView view) override {
    if (auto error = state_.faults.check("RegCreateKeyEx", key)) return fail(*error);
    TRY(check_writable(hive));
    auto parts = key_components(hive, key, view);
    return write([&](Json& tree) -> OsResult<void> {
      make_key(tree, hive, parts);
      return {};
    });
  }

  OsResult<std::string> enum_subkey(Hive hive, std::string_view key, std::uint32_t index,
                                    RegView view) override {
    if (auto error = state_.faults.check("RegEnumKeyEx", key)) return fail(*error);
    std::lock_guard lock(mutex_);
    Json* tree = TRY(current());
    Json* node = find_key(*tree, hive, key_components(hive, key, view));
    if (node == nullptr) return fail(win_error(win::kFileNotFound));
    auto keys = node->find(kKeys);
    if (keys == node->end() || !keys->is_object() || index >= keys->size()) {
      return fail(win_error(kNoMoreItems));
    }
    auto it = keys->begin();
    std::advance(it, index);
    // The buffer holds the name and its terminating null.
    if (text::utf16_length(it.key()) >= kSubkeyNameBuffer) return fail(win_error(kMoreData));
    return it.key();
  }

  OsResult<void> copy_tree(Hive from_hive, std::string_view from_key, Hive to_hive,
                           std::string_view to_key) override {
    if (auto error = state_.faults.check("RegCopyTree", from_key)) return fail(*error);
    auto from_parts = key_components(from_hive, from_key, RegView::Native);
    auto to_parts = key_components(to_hive, to_key, RegView::Native);
    TRY(check_writable(to_hive));
    return write([&](Json& tree) -> OsResult<void> {
      const Json* from = find_key(tree, from_hive, from_parts);
      if (from == nullptr) return fail(win_error(win::kFileNotFound));
      // A copy of the source first: the destination may lie below it, and making a hive's root
      // moves the tree's members.
      const Json source = *from;
      Json* to = to_parts.empty() ? &make_key(tree, to_hive, to_parts)
                                  : find_key(tree, to_hive, to_parts);
      if (to == nullptr) return fail(win_error(win::kFileNotFound));
      merge_tree(source, *to);
      return {};
    });
  }

 private:
  // Only administrators may change HKLM's keys.
  OsResult<void> check_writable(Hive hive) {
    if (hive == Hive::LocalMachine && !state_.elevated) return fail(win_error(win::kAccessDenied));
    return {};
  }

  // The tree as the file holds it now; the caller holds mutex_.
  OsResult<Json*> current() {
    FileStamp stamp = stamp_of(file_);
    if (!cached_ || !(stamp == cached_stamp_)) {
      std::string text = TRY(read_whole(file_));
      cached_ = TRY(parse_tree(text));
      cached_stamp_ = stamp;
    }
    return &*cached_;
  }

  // Reads the file afresh under the lock, applies `change`, and replaces the file when the
  // change succeeded.
  template <class Change>
  OsResult<void> write(Change&& change) {
    std::lock_guard lock(mutex_);
    WriteLock file_lock(lock_file_);
    if (file_lock.error() != 0) return fail(errno_error(file_lock.error()));
    std::string text = TRY(read_whole(file_));
    Json tree = TRY(parse_tree(text));
    TRY(change(tree));
    TRY(write_atomically(file_, tree.dump(2, ' ', false, Json::error_handler_t::replace)));
    cached_ = std::move(tree);
    cached_stamp_ = stamp_of(file_);
    return {};
  }

  State& state_;
  std::filesystem::path file_;
  std::filesystem::path lock_file_;
  std::mutex mutex_;
  std::optional<Json> cached_;
  FileStamp cached_stamp_;
};

}  // namespace

std::unique_ptr<Registry> make_registry(State& state) {
  return std::make_unique<EmulatedRegistry>(state);
}

}  // namespace quib::platform::emulated

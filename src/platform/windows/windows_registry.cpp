// The registry through the Win32 registry functions, in the 64-bit or the 32-bit view.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/windows/win_util.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

// Lists, reads, writes, copies and deletes registry keys and values that a caller names by hive,
// path and view. The registry object keeps no state: each call opens or creates its key anew with
// the rights its own work needs, and a Key closes the handle on every way out. Data read passes
// through decode into a RegValue, and data written passes through encode back into raw bytes, so
// these two must agree on the layout of each type. System status codes become results through
// check.
HKEY root_of(Hive hive) {
  switch (hive) {
    case Hive::LocalMachine:
      return HKEY_LOCAL_MACHINE;
    case Hive::CurrentUser:
      return HKEY_CURRENT_USER;
    case Hive::Users:
      return HKEY_USERS;
    case Hive::ClassesRoot:
      return HKEY_CLASSES_ROOT;
  }
  // Reached by a value that matches no case above, such as an integer cast to Hive.
  return HKEY_LOCAL_MACHINE;
}

// Every view but Wow32, Native included, asks for the 64-bit view, so the bitness of the calling
// process does not decide which keys are seen.
REGSAM view_of(RegView view) {
  return view == RegView::Wow32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

// Owns one opened key and closes it when the scope ends. It can't be copied, since two copies
// would close the same handle twice. out() does not close a handle already held, so a Key is
// opened into once.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Registry functions return their error code directly, so the code is taken from the status and
// not from GetLastError.
OsResult<void> check(LSTATUS status) {
  if (status != ERROR_SUCCESS) return fail(win_error(static_cast<std::uint32_t>(status)));
  return {};
}

// Opens an existing key and never creates one, so a missing key comes back as an error. The view
// bit is added here; callers pass the access rights alone.
OsResult<void> open(Hive hive, std::string_view key, REGSAM access, RegView view, Key& out) {
  return check(RegOpenKeyExW(root_of(hive), wide(key).c_str(), 0, access | view_of(view), out.out()));
}

// The UTF-8 texts of a REG_MULTI_SZ block: NUL-separated, ended by an empty string.
std::vector<std::string> split_multi(std::wstring_view block) {
  // With the block a NUL b NUL NUL, the first round takes "a" and moves to 2, the second takes "b"
  // and moves to 4, and the empty piece found there ends the loop.
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < block.size()) {
    const std::size_t end = block.find(L'\0', pos);
    const std::wstring_view piece = block.substr(pos, end == std::wstring_view::npos ? block.npos : end - pos);
    if (piece.empty()) break;
    out.push_back(narrow(piece));
    // A block without its last NUL still gives its final text, and the loop must stop here because
    // end + 1 would wrap to 0 and start over.
    if (end == std::wstring_view::npos) break;
    pos = end + 1;
  }
  return out;
}

// The type decides which field is filled: text, strings, number or bytes; the others keep their
// defaults. The numeric type is kept as it was read, even for a type that has no case here.
RegValue decode(DWORD type, const std::vector<BYTE>& data) {
  RegValue value;
  value.type = static_cast<RegType>(type);
  auto text = [&] {
    // Registry data is a count of bytes and may be odd. Halving drops a lone last byte: 7 bytes
    // give 3 characters, and 6 bytes are copied.
    std::wstring w(data.size() / 2, L'\0');
    std::memcpy(w.data(), data.data(), w.size() * 2);
    return w;
  };
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      // Stored strings may end in one NUL, several or none, since the registry keeps whatever the
      // writer gave it; the ones at the end are cut off.
      std::wstring w = text();
      while (!w.empty() && w.back() == L'\0') w.pop_back();
      value.text = narrow(w);
      break;
    }
    case REG_MULTI_SZ:
      value.strings = split_multi(text());
      break;
    case REG_DWORD: {
      std::uint32_t n = 0;
      // Copies no more than is there and no more than fits. Data shorter than 4 bytes leaves the
      // remaining bytes of n at zero.
      std::memcpy(&n, data.data(), std::min<std::size_t>(data.size(), 4));
      value.number = n;
      break;
    }
    case REG_QWORD: {
      std::uint64_t n = 0;
      std::memcpy(&n, data.data(), std::min<std::size_t>(data.size(), 8));
      value.number = n;
      break;
    }
    default:
      value.bytes.assign(reinterpret_cast<const char*>(data.data()), data.size());
      break;
  }
  return value;
}

// The inverse of decode for the types listed. The size of the returned block is what gets stored,
// so terminators must already be in it.
std::vector<BYTE> encode(const RegValue& value) {
  std::vector<BYTE> out;
  auto append_wide = [&](const std::wstring& w) {
    const auto* bytes = reinterpret_cast<const BYTE*>(w.c_str());
    // The + 1 takes in the terminating NUL that c_str() guarantees: "ab" becomes (2 + 1) * 2 = 6
    // bytes.
    out.insert(out.end(), bytes, bytes + (w.size() + 1) * 2);
  };
  switch (value.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      append_wide(wide(value.text));
      break;
    case RegType::MultiSz:
      for (const auto& s : value.strings) append_wide(wide(s));
      // The empty string adds the lone NUL that closes the list. "a" and "b" give 4 + 4 + 2 = 10
      // bytes, and an empty list gives just 2.
      append_wide(L"");
      break;
    case RegType::Dword: {
      // REG_DWORD holds 32 bits, so only the low half of the 64-bit number is kept.
      const auto n = static_cast<std::uint32_t>(value.number);
      out.resize(4);
      std::memcpy(out.data(), &n, 4);
      break;
    }
    case RegType::Qword:
      out.resize(8);
      std::memcpy(out.data(), &value.number, 8);
      break;
    case RegType::Binary:
    case RegType::None:
      out.assign(value.bytes.begin(), value.bytes.end());
      break;
  }
  return out;
}

// Shared by both setters, which differ only in how they get the key. The key must be open with
// KEY_SET_VALUE.
OsResult<void> set_in(HKEY key, std::string_view name, const RegValue& value) {
  const std::vector<BYTE> data = encode(value);
  return check(RegSetValueExW(key, wide(name).c_str(), 0, static_cast<DWORD>(value.type),
                              data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size())));
}

class WindowsRegistry final : public Registry {
 public:
  // True means that the key could be opened for reading; any failure to open it, a refused access
  // included, gives false.
  bool key_exists(Hive hive, std::string_view key, RegView view) override {
    Key k;
    return open(hive, key, KEY_READ, view, k).has_value();
  }

  OsResult<std::vector<std::string>> subkeys(Hive hive, std::string_view key, RegView view) override {
    Key k;
    TRY(open(hive, key, KEY_READ, view, k));
    std::vector<std::string> out;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      // Set again on each round, because the call replaces the buffer size with the length of the
      // name. A key name has at most 255 characters, so 256 leaves room for the NUL.
      DWORD size = 256;
      LSTATUS status = RegEnumKeyExW(k.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      TRY(check(status));
      out.push_back(narrow(std::wstring_view(name, size)));
    }
    return out;
  }

  OsResult<std::vector<std::pair<std::string, RegValue>>> values(Hive hive, std::string_view key,
                                                                 RegView view) override {
    Key k;
    TRY(open(hive, key, KEY_READ, view, k));
    // The longest name (in characters, without its NUL) and the largest data (in bytes) size the
    // buffers for every value, so one call per value is enough.
    DWORD max_name = 0;
    DWORD max_data = 0;
    TRY(check(RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &max_name, &max_data, nullptr, nullptr)));
    std::vector<std::pair<std::string, RegValue>> out;
    for (DWORD i = 0;; ++i) {
      std::wstring name(max_name + 1, L'\0');
      // The two extra bytes keep the buffer from being empty when no value has data.
      std::vector<BYTE> data(max_data + 2);
      DWORD name_size = max_name + 1;
      DWORD data_size = static_cast<DWORD>(data.size());
      DWORD type = 0;
      LSTATUS status = RegEnumValueW(k.get(), i, name.data(), &name_size, nullptr, &type,
                                     data.data(), &data_size);
      if (status == ERROR_NO_MORE_ITEMS) break;
      TRY(check(status));
      // On return the sizes tell what was really written, the name without its NUL; the unused
      // rest must go before decoding.
      name.resize(name_size);
      data.resize(data_size);
      out.emplace_back(narrow(name), decode(type, data));
    }
    return out;
  }

  OsResult<RegValue> value(Hive hive, std::string_view key, std::string_view name,
                           RegView view) override {
    Key k;
    TRY(open(hive, key, KEY_QUERY_VALUE, view, k));
    const std::wstring wname = wide(name);
    DWORD type = 0;
    DWORD size = 0;
    // The first call, without a buffer, only asks for the size; the second fetches the data. If
    // the value grows in between, the second call fails and the error is returned.
    TRY(check(RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, nullptr, &size)));
    std::vector<BYTE> data(size);
    TRY(check(RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, data.data(), &size)));
    data.resize(size);
    return decode(type, data);
  }

  // Creates the key, with missing parents, or opens it if it is there; set_value_in_existing_key
  // fails on a missing key instead.
  OsResult<void> set_value(Hive hive, std::string_view key, std::string_view name,
                           const RegValue& value, RegView view) override {
    Key k;
    TRY(check(RegCreateKeyExW(root_of(hive), wide(key).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | view_of(view), nullptr, k.out(), nullptr)));
    return set_in(k.get(), name, value);
  }

  OsResult<void> set_value_in_existing_key(Hive hive, std::string_view key, std::string_view name,
                                           const RegValue& value, RegView view) override {
    Key k;
    TRY(open(hive, key, KEY_SET_VALUE, view, k));
    return set_in(k.get(), name, value);
  }

  OsResult<void> delete_value(Hive hive, std::string_view key, std::string_view name,
                              RegView view) override {
    Key k;
    TRY(open(hive, key, KEY_SET_VALUE, view, k));
    return check(RegDeleteValueW(k.get(), wide(name).c_str()));
  }

  OsResult<void> delete_key(Hive hive, std::string_view key, RegView view) override {
    // The subtree first (RegDeleteTreeW on the key opened in the view), then the key itself in
    // that same view.
    {
      // This block closes the handle before the key is deleted, since a deleted key goes away only
      // once its last handle is closed.
      Key k;
      TRY(open(hive, key, KEY_READ | KEY_SET_VALUE | DELETE | KEY_ENUMERATE_SUB_KEYS, view, k));
      TRY(check(RegDeleteTreeW(k.get(), nullptr)));
    }
    // RegDeleteKeyExW refuses a key that still has subkeys, hence the emptying above.
    return check(RegDeleteKeyExW(root_of(hive), wide(key).c_str(), view_of(view), 0));
  }

  // Only tests whether the key opens with these rights; the handle is closed again on return.
  OsResult<void> open_key(Hive hive, std::string_view key, KeyAccess access,
                          RegView view) override {
    Key k;
    return open(hive, key, rights_of(access), view, k);
  }

  // Succeeds as well when the key already exists, because the disposition is not asked for.
  OsResult<void> create_key(Hive hive, std::string_view key, RegView view) override {
    Key k;
    return check(RegCreateKeyExW(root_of(hive), wide(key).c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, rights_of(KeyAccess::ReadWrite) | view_of(view),
                                 nullptr, k.out(), nullptr));
  }

  // Running past the last index is an error here (ERROR_NO_MORE_ITEMS), where subkeys treats it as
  // the normal end. The key is opened anew for each index, so changes between calls can shift the
  // numbering.
  OsResult<std::string> enum_subkey(Hive hive, std::string_view key, std::uint32_t index,
                                    RegView view) override {
    Key k;
    TRY(open(hive, key, KEY_ENUMERATE_SUB_KEYS, view, k));
    wchar_t name[kSubkeyNameBuffer];
    DWORD size = kSubkeyNameBuffer;
    TRY(check(RegEnumKeyExW(k.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr)));
    return narrow(std::wstring_view(name, size));
  }

  // Copies the values and subkeys under the source into the target. The target key must exist
  // already, since it is opened and not created.
  OsResult<void> copy_tree(Hive from_hive, std::string_view from_key, Hive to_hive,
                           std::string_view to_key) override {
    Key from;
    TRY(open(from_hive, from_key, KEY_READ, RegView::Native, from));
    Key to;
    TRY(open(to_hive, to_key, rights_of(KeyAccess::ReadWrite), RegView::Native, to));
    return check(RegCopyTreeW(from.get(), nullptr, to.get()));
  }

 private:
  static REGSAM rights_of(KeyAccess access) {
    return access == KeyAccess::Read ? KEY_READ : KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;
  }
};

}  // namespace

std::unique_ptr<Registry> make_registry() { return std::make_unique<WindowsRegistry>(); }

}  // namespace quib::platform::windows

// The Windows registry: keys under a hive, with typed values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace quib::platform {

enum class Hive { LocalMachine, CurrentUser, Users, ClassesRoot };
// Which view of HKLM\SOFTWARE a 64-bit program asks for.
enum class RegView { Native, Wow32 };
enum class RegType : std::uint32_t {
  None = 0,
  Sz = 1,
  ExpandSz = 2,
  Binary = 3,
  Dword = 4,
  MultiSz = 7,
  Qword = 11,
};

struct RegValue {
  RegType type = RegType::Sz;
  std::string text;                  // Sz, ExpandSz
  std::vector<std::string> strings;  // MultiSz
  std::uint64_t number = 0;          // Dword, Qword
  std::string bytes;                 // Binary

  static RegValue sz(std::string value) { return {RegType::Sz, std::move(value), {}, 0, {}}; }
  static RegValue dword(std::uint32_t value) { return {RegType::Dword, {}, {}, value, {}}; }
  bool operator==(const RegValue&) const = default;
};

std::string_view hive_name(Hive hive);  // "HKLM", "HKCU", "HKU", "HKCR"

// What a key is opened for: reading, or reading, creating subkeys and setting values
// (KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE).
enum class KeyAccess { Read, ReadWrite };

// RegEnumKeyExW's answers past the last subkey (ERROR_NO_MORE_ITEMS) and for a name that does
// not fit the buffer (ERROR_MORE_DATA).
inline constexpr std::uint32_t kNoMoreItems = 259;
inline constexpr std::uint32_t kMoreData = 234;
// The name buffer of enum_subkey, in UTF-16 units with the terminating null: the longest key
// name Windows allows (255) fits, a longer one does not.
inline constexpr std::size_t kSubkeyNameBuffer = 256;

class Registry {
 public:
  virtual ~Registry() = default;
  // Key paths are relative to the hive ("SOFTWARE\Microsoft\…") and compare without case.
  virtual bool key_exists(Hive hive, std::string_view key, RegView view = RegView::Native) = 0;
  // Names of the direct subkeys; 2 when the key is missing.
  virtual OsResult<std::vector<std::string>> subkeys(Hive hive, std::string_view key,
                                                     RegView view = RegView::Native) = 0;
  virtual OsResult<std::vector<std::pair<std::string, RegValue>>> values(
      Hive hive, std::string_view key, RegView view = RegView::Native) = 0;
  // One value ("" names the default value); 2 when the key or the value is missing.
  virtual OsResult<RegValue> value(Hive hive, std::string_view key, std::string_view name,
                                   RegView view = RegView::Native) = 0;
  // Creates the key and its parents when missing.
  virtual OsResult<void> set_value(Hive hive, std::string_view key, std::string_view name,
                                   const RegValue& value, RegView view = RegView::Native) = 0;
  // RegOpenKeyExW with KEY_SET_VALUE, then RegSetValueExW: sets a value in a key that exists,
  // creating no key. 2 when the key is missing; 5 for a key of HKLM unless the process runs
  // with administrator rights.
  virtual OsResult<void> set_value_in_existing_key(Hive hive, std::string_view key,
                                                   std::string_view name, const RegValue& value,
                                                   RegView view = RegView::Native) = 0;
  virtual OsResult<void> delete_value(Hive hive, std::string_view key, std::string_view name,
                                      RegView view = RegView::Native) = 0;
  // Deletes the key with everything below it.
  virtual OsResult<void> delete_key(Hive hive, std::string_view key,
                                    RegView view = RegView::Native) = 0;
  // RegOpenKeyExW: whether the key opens with these rights (the handle is not kept). 2 when it
  // is missing; 5 for ReadWrite on a key of HKLM unless the process runs with administrator
  // rights.
  virtual OsResult<void> open_key(Hive hive, std::string_view key, KeyAccess access,
                                  RegView view = RegView::Native) = 0;
  // RegCreateKeyExW, non-volatile, for ReadWrite: opens the key, creating it and its missing
  // parents. 5 under HKLM unless the process runs with administrator rights.
  virtual OsResult<void> create_key(Hive hive, std::string_view key,
                                    RegView view = RegView::Native) = 0;
  // RegEnumKeyExW of the key's subkey at `index` (from 0, in the registry's order) into a name
  // buffer of kSubkeyNameBuffer units: the name; kNoMoreItems past the last subkey; kMoreData
  // when the name is longer than 255 UTF-16 units; 2 when the key is missing.
  virtual OsResult<std::string> enum_subkey(Hive hive, std::string_view key, std::uint32_t index,
                                            RegView view = RegView::Native) = 0;
  // RegCopyTreeW: copies the values and subkeys of `from_key` (all the way down) into the
  // existing key `to_key`, replacing values of the same name and merging into subkeys that
  // exist already. 2 when either key is missing; 5 for a destination under HKLM unless the
  // process runs with administrator rights.
  virtual OsResult<void> copy_tree(Hive from_hive, std::string_view from_key, Hive to_hive,
                                   std::string_view to_key) = 0;
};

}  // namespace quib::platform

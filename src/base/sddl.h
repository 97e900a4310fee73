// Security descriptors in their SDDL text form: the owner and the DACL's entries, with access
// masks as file rights (generic rights mapped), as the descriptor checks on either side of the
// platform read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::sddl {

// File and folder rights.
inline constexpr std::uint32_t kReadData = 0x1;       // FILE_READ_DATA, FILE_LIST_DIRECTORY
inline constexpr std::uint32_t kWriteData = 0x2;      // FILE_WRITE_DATA, FILE_ADD_FILE
inline constexpr std::uint32_t kAppendData = 0x4;     // FILE_APPEND_DATA, FILE_ADD_SUBDIRECTORY
inline constexpr std::uint32_t kDeleteChild = 0x40;   // FILE_DELETE_CHILD
inline constexpr std::uint32_t kWriteAttributes = 0x100;
inline constexpr std::uint32_t kDelete = 0x10000;
inline constexpr std::uint32_t kWriteDac = 0x40000;
inline constexpr std::uint32_t kWriteOwner = 0x80000;
inline constexpr std::uint32_t kFileAll = 0x1F01FF;

struct Ace {
  bool allow = false;
  bool inherit_only = false;       // IO: for what inherits it only
  bool object_inherit = false;     // OI: files below inherit it
  bool container_inherit = false;  // CI: folders below inherit it
  std::uint32_t mask = 0;          // generic rights mapped to file rights
  std::string sid;                 // as written: an alias ("BA") or "S-1-…"
};

struct Descriptor {
  std::string owner;  // empty when the text has none
  bool has_dacl = false;
  std::vector<Ace> dacl;
};

// The owner and the DACL of an SDDL text; nothing when it does not read.
std::optional<Descriptor> read_descriptor(std::string_view text);

// The text with every entry of its access lists written as the item's own: the inherited flag
// ("ID") dropped from each, everything else as it was.
std::string with_own_entries(std::string_view text);

}  // namespace quib::sddl

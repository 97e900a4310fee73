// The protection check reads each descriptor through a folder opened without following links,
// from the drive's root down, so that what it judges is what a later act by path would reach
// only if nobody but an administrator could have changed it in between.
#include "core/maintenance/protected_files.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/win_path.h"
#include "platform/platform.h"

namespace quib::maintenance {
namespace {

// Compared as whole text in is_trusted_owner. SDDL has no two-letter alias for this account, so
// the full SID is the only form to match.
constexpr std::string_view kTrustedInstaller =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// File and folder rights.
constexpr std::uint32_t kWriteData = 0x2;     // FILE_WRITE_DATA, FILE_ADD_FILE
constexpr std::uint32_t kAppendData = 0x4;    // FILE_APPEND_DATA, FILE_ADD_SUBDIRECTORY
constexpr std::uint32_t kDeleteChild = 0x40;  // FILE_DELETE_CHILD
constexpr std::uint32_t kDelete = 0x10000;
constexpr std::uint32_t kWriteDac = 0x40000;
constexpr std::uint32_t kWriteOwner = 0x80000;

// Rights to change or remove the file, or to gain such a right: a holder of kWriteDac or
// kWriteOwner could grant itself the rest.
constexpr std::uint32_t kFileForbidden = kWriteData | kAppendData | kDelete | kWriteDac | kWriteOwner;
constexpr std::uint32_t kFolderForbidden = kFileForbidden | kDeleteChild;
// For the folders above the last one. Adding entries there is allowed, since a new sibling cannot
// take the place of the folder next on the path; deleting or renaming that folder could, so those
// rights stay forbidden.
constexpr std::uint32_t kAboveForbidden = kDelete | kDeleteChild | kWriteDac | kWriteOwner;

// Generic rights and the file rights they stand for.
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericExecute = 0x20000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kFileAll = 0x1F01FF;
constexpr std::uint32_t kFileExecute = 0x1200A0;
constexpr std::uint32_t kFileWrite = 0x120116;
constexpr std::uint32_t kFileRead = 0x120089;

// Replaces the generic bits by file rights, because the forbidden masks hold none of the generic
// bits and a generic grant would pass unnoticed. For example 0x40000000 becomes 0x120116, which
// includes kWriteData and kAppendData.
std::uint32_t map_generic(std::uint32_t mask) {
  std::uint32_t out = mask & ~(kGenericAll | kGenericExecute | kGenericWrite | kGenericRead);
  if (mask & kGenericAll) out |= kFileAll;
  if (mask & kGenericExecute) out |= kFileExecute;
  if (mask & kGenericWrite) out |= kFileWrite;
  if (mask & kGenericRead) out |= kFileRead;
  return out;
}

struct RightCode {
  std::string_view code;
  std::uint32_t mask;
};
// Several codes are named after directory service rights but share their bits with file rights:
// "DC" is 0x2, the bit of kWriteData. "WD" in this field is the right to change the DACL, not the
// account alias of the same spelling.
constexpr std::array<RightCode, 21> kRightCodes = {{
    {"GA", kGenericAll}, {"GR", kGenericRead}, {"GW", kGenericWrite}, {"GX", kGenericExecute},
    {"RC", 0x20000},     {"SD", kDelete},      {"WD", kWriteDac},     {"WO", kWriteOwner},
    {"CC", 0x1},         {"DC", kWriteData},   {"LC", kAppendData},   {"SW", 0x8},
    {"RP", 0x10},        {"WP", 0x20},         {"DT", kDeleteChild},  {"LO", 0x80},
    {"CR", 0x100},       {"FA", kFileAll},     {"FR", kFileRead},     {"FW", kFileWrite},
    {"FX", kFileExecute},
}};

// The access mask of an ACE's rights field: hexadecimal ("0x1301bf") or two-letter codes.
std::optional<std::uint32_t> read_rights(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    std::uint32_t mask = 0;
    auto digits = text.substr(2);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mask, 16);
    // The digits must be used up to the last one and fit 32 bits; a partly read number would give
    // a mask with rights missing.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
    return mask;
  }
  if (text.size() % 2 != 0) return std::nullopt;
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bool known = false;
    for (const RightCode& code : kRightCodes) {
      if (text.substr(i, 2) == code.code) {
        mask |= code.mask;
        known = true;
      }
    }
    // One unknown code refuses the whole field, since skipping it could hide a forbidden right.
    if (!known) return std::nullopt;
  }
  return mask;
}

// One entry of the DACL, its mask already free of generic bits. The sid keeps the spelling of the
// text, alias or full SID.
struct Ace {
  bool allow = false;
  bool inherit_only = false;
  std::uint32_t mask = 0;
  std::string sid;
};

struct Descriptor {
  std::string owner;
  std::vector<Ace> dacl;
};

// A section starts with its letter and a colon. The colon tells the "S" of "S:" from the one that
// begins a SID such as "S-1-5-18".
bool is_section_start(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || text[at + 1] != ':') return false;
  char c = text[at];
  return c == 'O' || c == 'G' || c == 'D' || c == 'S';
}

// Splits the text between an ACE's parentheses at its semicolons. "A;OICI;FA;;;BA" gives the type
// "A", the flags "OICI", the rights "FA" and, as the sixth field, the account "BA"; empty fields
// keep their place.
std::optional<Ace> read_ace(std::string_view body) {
  std::vector<std::string_view> fields;
  while (true) {
    auto semicolon = body.find(';');
    fields.push_back(body.substr(0, semicolon));
    if (semicolon == std::string_view::npos) break;
    body.remove_prefix(semicolon + 1);
  }
  if (fields.size() < 6) return std::nullopt;
  Ace ace;
  const std::string_view type = fields[0];
  ace.allow = type == "A" || type == "OA" || type == "XA" || type == "ZA";
  const std::string_view flags = fields[1];
  if (flags.size() % 2 != 0) return std::nullopt;
  // Read in steps of two because a plain search would be wrong: "CIOI" contains "IO" across its
  // two flags "CI" and "OI".
  for (std::size_t i = 0; i < flags.size(); i += 2) {
    if (flags.substr(i, 2) == "IO") ace.inherit_only = true;
  }
  auto mask = read_rights(fields[2]);
  if (!mask) return std::nullopt;
  ace.mask = map_generic(*mask);
  ace.sid = std::string(fields[5]);
  return ace;
}

// The owner and the DACL of an SDDL text; nothing when it does not read.
std::optional<Descriptor> read_descriptor(std::string_view sddl) {
  // Walks the sections in whatever order they come. In "O:BAG:SYD:P(A;;FA;;;SY)" the owner is
  // "BA", the group is passed over, the flag "P" is skipped and one ACE is read.
  Descriptor out;
  bool has_dacl = false;
  std::size_t at = 0;
  while (at < sddl.size()) {
    if (!is_section_start(sddl, at)) return std::nullopt;
    const char section = sddl[at];
    at += 2;
    std::size_t end = at;
    // The S section is walked like the D section only to find where it ends; its entries are not
    // kept.
    if (section == 'D' || section == 'S') {
      while (end < sddl.size() && sddl[end] != '(' && !is_section_start(sddl, end)) ++end;
      while (end < sddl.size() && sddl[end] == '(') {
        auto close = sddl.find(')', end);
        if (close == std::string_view::npos) return std::nullopt;
        if (section == 'D') {
          auto ace = read_ace(sddl.substr(end + 1, close - end - 1));
          if (!ace) return std::nullopt;
          out.dacl.push_back(std::move(*ace));
        }
        end = close + 1;
      }
      if (section == 'D') has_dacl = true;
    } else {
      while (end < sddl.size() && !is_section_start(sddl, end)) ++end;
      if (section == 'O') out.owner = std::string(sddl.substr(at, end - at));
    }
    at = end;
  }
  // No DACL at all grants everyone everything.
  if (out.owner.empty() || !has_dacl) return std::nullopt;
  return out;
}

// The folders from the drive's root down to `folder`, each opened from the one above without
// following links, with what judge says of each; false at the first refusal or failure.
bool walk_protected(std::string_view folder, std::string_view file) {
  auto parsed = winpath::read_as_win32(folder);
  if (!parsed) return false;
  const std::string root = std::string(1, parsed->drive) + ":\\";
  const std::vector<std::string>& names = parsed->names;
  auto handle = os().files().open_folder_no_follow(root, platform::MissingFolders::Fail);
  if (!handle) return false;
  std::unique_ptr<platform::FolderHandle> current = std::move(*handle);
  for (std::size_t i = 0;; ++i) {
    auto descriptor = current->security_descriptor();
    const bool last = i == names.size();
    if (!descriptor || !only_trusted_may(*descriptor, last ? kFolderForbidden : kAboveForbidden)) {
      return false;
    }
    if (last) break;
    auto next = current->open_folder(names[i]);
    if (!next) return false;
    current = std::move(*next);
  }
  // An empty name means that only the folder was asked about.
  if (file.empty()) return true;
  auto st = current->stat(file);
  // A link is refused because its own descriptor says nothing about the file it leads to.
  if (!st || st->is_directory() || st->is_reparse_point()) return false;
  auto descriptor = current->entry_security_descriptor(file);
  return descriptor && only_trusted_may(*descriptor, kFileForbidden);
}

}  // namespace

// An SDDL text may name an account by alias or by full SID, so administrators and the system are
// matched in both forms.
bool is_trusted_owner(std::string_view sid) {
  return sid == "BA" || sid == "SY" || sid == "S-1-5-32-544" || sid == "S-1-5-18" ||
         sid == kTrustedInstaller;
}

// The owner is checked first because ownership lets an account rewrite the DACL whatever the
// entries say. With kFileForbidden, an entry for "BU" with 0x1200a9 passes, while one with "FW"
// (0x120116) shares the bits 0x6 and is refused. A text that cannot be read gives false.
bool only_trusted_may(std::string_view sddl, unsigned forbidden_mask) {
  auto descriptor = read_descriptor(sddl);
  if (!descriptor || !is_trusted_owner(descriptor->owner)) return false;
  for (const Ace& ace : descriptor->dacl) {
    // Denials are passed over and never offset a grant, which can only make the answer stricter.
    // An inherit-only entry does not apply to the object that carries it.
    if (!ace.allow || ace.inherit_only || is_trusted_owner(ace.sid)) continue;
    if ((ace.mask & forbidden_mask) != 0) return false;
  }
  return true;
}

// The path must be absolute and without ".." because the walk goes down name by name from the
// drive's root.
bool is_protected_folder(std::string_view folder) {
  if (!winpath::is_absolute(folder) || winpath::has_dot_dot(folder)) return false;
  return walk_protected(folder, {});
}

// Judges the containing folders as well as the file, since write access to its folder would be
// enough to replace it.
bool is_protected_executable(std::string_view path) {
  if (!winpath::is_absolute(path) || winpath::has_dot_dot(path)) return false;
  auto folder = winpath::parent(path);
  auto name = winpath::file_name(path);
  if (!folder || !name || name->empty()) return false;
  return walk_protected(*folder, *name);
}

}  // namespace quib::maintenance

// What Windows lets a process without administrator rights do: each open of a file for reading
// or writing and each act that writes, adds, deletes or renames asks the rights its item's
// descriptor grants the user's token, and is refused with 5 without them. The descriptor is the item's own (stored, or Windows' own for its
// folders), else what it inherits from the nearest folder above that has one; a tree that no
// descriptor covers is the user's own, with every right. Elevated processes and the system
// account are not asked.
#include <string>
#include <vector>

#include "base/sddl.h"
#include "base/text.h"
#include "base/win_path.h"
#include "platform/emulated/emulated_state.h"
#include "platform/emulated/meta_store.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

constexpr std::uint32_t kReadControl = 0x20000;

// The groups of an unelevated user's token, as SDDL spells them (alias and SID). Administrators
// is there only for denying in a token that UAC filtered, so it grants nothing.
bool in_user_token(std::string_view sid, std::string_view user) {
  static constexpr std::string_view kGroups[] = {
      "WD", "S-1-1-0", "AU", "S-1-5-11", "BU", "S-1-5-32-545", "IU", "S-1-5-4"};
  if (sid == user) return true;
  for (std::string_view group : kGroups) {
    if (sid == group) return true;
  }
  return false;
}

enum class Level { Own, Inherited };

// The rights the descriptor gives the user over an item it applies to at `level` (an inherited
// entry counts when it passes to folders, or to files, as the item is), denials first as Windows
// orders them.
std::uint32_t rights_from(std::string_view text, Level level, bool folder, bool owned_by_user,
                          std::string_view user) {
  auto descriptor = sddl::read_descriptor(text);
  if (!descriptor) return 0;
  // No DACL at all grants everyone everything.
  if (!descriptor->has_dacl) return sddl::kFileAll;
  std::uint32_t allowed = 0;
  std::uint32_t denied = 0;
  bool owner_rights_ace = false;
  for (const sddl::Ace& ace : descriptor->dacl) {
    if (level == Level::Own ? ace.inherit_only
                            : !(folder ? ace.container_inherit : ace.object_inherit)) {
      continue;
    }
    const bool owner_ace = ace.sid == "OW" || ace.sid == "S-1-3-4";
    owner_rights_ace |= owner_ace;
    // The creator's entries become the owner's on what inherits them.
    const bool creator = level == Level::Inherited && (ace.sid == "CO" || ace.sid == "S-1-3-0");
    const bool applies =
        in_user_token(ace.sid, user) || ((creator || owner_ace) && owned_by_user);
    if (!applies) continue;
    if (ace.allow) {
      allowed |= ace.mask & ~denied;
    } else {
      denied |= ace.mask & ~allowed;
    }
  }
  // The owner may always read and change the permissions, unless an owner-rights entry says.
  if (owned_by_user && !owner_rights_ace) allowed |= (kReadControl | sddl::kWriteDac) & ~denied;
  return allowed;
}

std::filesystem::path host_of(State& state, std::string_view win) {
  auto parsed = winpath::read_as_win32(win);
  if (!parsed) return {};
  std::filesystem::path host = state.pc_dir / "drives" / std::string(1, parsed->drive);
  for (const std::string& name : parsed->names) host /= name;
  return host;
}

bool same_path(std::string_view a, std::string_view b) {
  while (a.size() > 3 && a.back() == '\\') a.remove_suffix(1);
  while (b.size() > 3 && b.back() == '\\') b.remove_suffix(1);
  return text::equal_ignoring_case(a, b);
}

// The rights the user's token has over the item.
std::uint32_t granted(State& state, std::string_view win, const std::filesystem::path& host,
                      bool folder) {
  auto config = state.config();
  const std::string& user = config->user_sid;
  const bool owned_by_user = read_meta(host).owner_sid.value_or(user) == user;
  if (auto own = read_security_descriptor(host)) {
    return rights_from(*own, Level::Own, folder, owned_by_user, user);
  }
  if (auto own = windows_own_descriptor(state, win)) {
    return rights_from(*own, Level::Own, folder, owned_by_user, user);
  }
  auto profile = config->known_folders.find(std::string(known_folder_name(KnownFolder::Profile)));
  std::string above(win);
  for (;;) {
    // The user's profile: the user, the system and administrators have full control of it.
    if (profile != config->known_folders.end() && same_path(above, profile->second)) {
      return sddl::kFileAll;
    }
    auto up = winpath::parent(above);
    if (!up || up->empty() || same_path(*up, above)) break;
    above = std::move(*up);
    if (auto stored = read_security_descriptor(host_of(state, above))) {
      return rights_from(*stored, Level::Inherited, folder, owned_by_user, user);
    }
    if (auto windows = windows_own_descriptor(state, above)) {
      return rights_from(*windows, Level::Inherited, folder, owned_by_user, user);
    }
  }
  return sddl::kFileAll;
}

bool unrestricted(const State& state) {
  return state.elevated || state.system_account || !state.rights_checked;
}

}  // namespace

OsResult<void> check_rights(State& state, std::string_view win, const std::filesystem::path& host,
                            bool folder, std::uint32_t rights) {
  if (unrestricted(state)) return {};
  if ((granted(state, win, host, folder) & rights) != rights) {
    return fail(win_error(win::kAccessDenied));
  }
  return {};
}

std::uint32_t open_rights(const OpenOptions& options, bool truncates) {
  std::uint32_t rights = 0;
  if (options.access != Access::Write) rights |= sddl::kReadData;
  if (options.access != Access::Read || truncates) rights |= sddl::kWriteData;
  return rights;
}

std::uint32_t rights_over(State& state, std::string_view win, const std::filesystem::path& host,
                          bool folder) {
  if (unrestricted(state)) return sddl::kFileAll;
  return granted(state, win, host, folder);
}

OsResult<void> check_create_in(State& state, std::string_view folder_win,
                               const std::filesystem::path& folder_host, bool folder_entry) {
  return check_rights(state, folder_win, folder_host, true,
                      folder_entry ? sddl::kAppendData : sddl::kWriteData);
}

OsResult<void> check_delete(State& state, std::string_view win, const std::filesystem::path& host,
                            bool folder) {
  if (unrestricted(state)) return {};
  if ((granted(state, win, host, folder) & sddl::kDelete) != 0) return {};
  auto parent = winpath::parent(win);
  if (parent && (granted(state, *parent, host.parent_path(), true) & sddl::kDeleteChild) != 0) {
    return {};
  }
  return fail(win_error(win::kAccessDenied));
}

}  // namespace quib::platform::emulated

// Internal to the emulated backend: Windows paths of the PC and the host paths they stand for.
// Lookup ignores case and keeps the stored case, component by component, follows the PC's
// links, and never leaves the drives' host folders.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/emulated/emulated_state.h"

namespace quib::platform::emulated {

// Error codes of the resolver that win:: does not name.
inline constexpr std::uint32_t kCantAccessFile = 1920;   // a link leads out of the PC
inline constexpr std::uint32_t kCantResolveName = 1921;  // too many links in a row

// A Windows path taken apart: the drive letter (upper case) and the names, with "." dropped,
// ".." applied (never above the root) and trailing dots and spaces of each name dropped as
// Win32 does.
struct ParsedPath {
  char drive = 0;
  std::vector<std::string> names;
};

// Accepts "X:\…" and "X:" (any case; "/" also separates) and "\\?\X:\…", read as
// winpath::read_as_win32 reads them. Fails with 53 for a network path, 3 for any other form, 123
// for a name with a character Windows refuses.
OsResult<ParsedPath> parse_windows_path(std::string_view path);
// "C:\" followed by the names joined with backslashes.
std::string windows_text(char drive, const std::vector<std::string>& names);

// The name lower-cased with full Unicode lower-casing (root locale).
std::string lower_name(std::string_view name);

// How a host symbolic link shows on Windows.
enum class LinkType { Junction, DirectorySymlink, FileSymlink };

struct HostLink {
  LinkType type = LinkType::Junction;
  std::filesystem::path target;  // absolute and lexically normal
};

// Reads a host symbolic link. Junctions are stored with a trailing "/", directory symbolic
// links with a trailing "/.", file symbolic links bare; a link without a mark (made on the
// host) is a junction when it leads to a folder.
OsResult<HostLink> read_host_link(const std::filesystem::path& link);
// The text to store in a new link at `link` that leads to `target`: relative, so that the PC
// folder can move, with the mark of its type.
std::string host_link_text(LinkType type, const std::filesystem::path& link,
                           const std::filesystem::path& target);

// How much of a path must exist: all of it, or its parent only (the last name may be new).
enum class Need { Whole, Parent };
// Whether a link in the last position is followed.
enum class LastLink { Keep, Follow };

struct Resolved {
  DriveConfig drive;           // the drive the item lies on (after links)
  std::filesystem::path host;  // the item's host path
  std::string win;             // its Windows path in stored spellings (given spelling if new)
  std::string given_name;      // the last name as the caller wrote it
  bool exists = false;
  bool is_root = false;
  struct stat st {};  // lstat of the item when it exists
  // The same with the creation time, when the lookup read it (a path reached as spelt).
  std::optional<struct statx> sx;
  // The item, or its folder when the item is new, was reached as spelt by one open that refuses
  // links anywhere on the way, and is no link itself (PathLook::free_of_links).
  bool free_of_links = false;
};

class PathResolver {
 public:
  explicit PathResolver(State& state);

  // Fails with 3 for a drive that pc.json lacks (or a missing parent), 21 for an unplugged
  // drive, 2 when the item is missing with Need::Whole, 1920 when a link leads out of the PC,
  // 1921 after too many links.
  OsResult<Resolved> resolve(std::string_view path, Need need, LastLink last);
  // Whether the path, spelt as stored, is reached by one open that refuses links anywhere on
  // the way and is no link itself.
  bool reached_without_links(std::string_view path);
  // The drive's description: 3 when pc.json has none, 21 when it is unplugged.
  OsResult<DriveConfig> drive(char letter);
  // The PC user's SID (the default owner of files).
  std::string user_sid();
  // The Windows path of a host path below a drive folder; nothing for anything else.
  std::optional<std::string> windows_path(const std::filesystem::path& host) const;
  const std::filesystem::path& pc_dir() const { return pc_dir_; }

 private:
  // The host folder of a drive letter, as text ("…/drives/C").
  const std::string& drive_root_text(char letter);
  static OsResult<DriveConfig> find_drive(const PcConfig& config, char letter);
  // The answer of resolve() for a path spelt as stored that crosses no link, or nothing.
  std::optional<OsResult<Resolved>> resolve_directly(const ParsedPath& parsed,
                                                     const DriveConfig& drive, Need need,
                                                     LastLink last);
  std::optional<ParsedPath> location(const std::filesystem::path& host) const;

  State& state_;
  std::filesystem::path pc_dir_;
  std::filesystem::path drives_dir_;
  std::string drive_roots_[26];
};

// Creates the folders of a Windows path below its drive's host folder, reusing folders whose
// names match without case. For seeding PCs, before any platform is open.
OsResult<void> create_host_folders(const std::filesystem::path& pc_dir, std::string_view path);

}  // namespace quib::platform::emulated

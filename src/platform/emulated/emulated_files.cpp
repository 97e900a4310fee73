// The emulated PC's files and folders with Windows semantics over the host file system: every
// drive letter a volume of its own, host links as junctions and symbolic links, Windows-only
// facts in extended attributes, and files held open by other programs refusing to go.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "base/sddl.h"
#include "base/text.h"
#include "base/win_path.h"
#include "platform/listing_names.h"
#include "platform/emulated/emulated_state.h"
#include "platform/emulated/held_files.h"
#include "platform/emulated/hold.h"
#include "platform/emulated/host_stats.h"
#include "platform/emulated/meta_store.h"
#include "platform/emulated/paths.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

OsError error(std::uint32_t code) { return win_error(code); }

// The item's own attributes, from what its lookup read when it read them.
OsResult<FileStat> item_stat(const Resolved& item) {
  // Reusing the lookup's read saves a host call and keeps the answer consistent with what the
  // lookup saw.
  if (item.sx) return stat_from(item.host, *item.sx);
  auto sx = TRY(host_statx(AT_FDCWD, item.host.c_str(), AT_SYMLINK_NOFOLLOW));
  return stat_from(item.host, sx);
}

// Whether the item (a file, or a folder with everything below it) is held open, by the lock
// table that `held` read for this operation.
bool held(HeldFiles& table, const Resolved& item) {
  return table.holds_item(AT_FDCWD, item.host.c_str(), item.st);
}

// --- The file system -----------------------------------------------------------------------

class EmulatedFileSystem final : public FileSystem {
 public:
  // The public operations each open a HostWatch::Operation for their whole length; the private
  // helpers rely on the one their caller opened. Where the steps apply, they run in the order
  // injected failure, path lookup, refusals by drive, item and rights, then the host call, so a
  // refused operation changes nothing.
  explicit EmulatedFileSystem(State& state) : state_(state), paths_(state) {}

  OsResult<FileStat> stat(std::string_view path, Follow follow) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "GetFileAttributesEx"));
    // Need::Whole turns a missing item into an error. LastLink::Keep describes a link itself,
    // LastLink::Follow what it leads to.
    auto item = TRY(paths_.resolve(path, Need::Whole,
                                   follow == Follow::Links ? LastLink::Follow : LastLink::Keep));
    return item_stat(item);
  }

  // Failures are placed in out.stat instead of being returned, so the caller gets a PathLook
  // either way.
  PathLook look(std::string_view path) override {
    HostWatch::Operation operation(*state_.watch);
    PathLook out;
    if (auto injected = check_fault(state_, "GetFileAttributesEx"); !injected) {
      out.stat = fail(injected.error());
      return out;
    }
    // The folder must exist; a missing item is told as stat() tells it, with what the lookup
    // learnt of its folder.
    auto item = paths_.resolve(path, Need::Parent, LastLink::Keep);
    if (!item) {
      out.stat = fail(item.error());
      return out;
    }
    // Set before the existence check, so it is also known for an item that is missing from an
    // existing folder.
    out.free_of_links = item->free_of_links;
    out.stat = item->exists ? item_stat(*item) : fail(error(win::kFileNotFound));
    return out;
  }

  bool reached_without_links(std::string_view path) override {
    HostWatch::Operation operation(*state_.watch);
    return paths_.reached_without_links(path);
  }

  // All or nothing: a failure while reading the folder discards the entries gathered so far.
  // list_entries is the variant that keeps them.
  OsResult<std::vector<DirEntry>> list(std::string_view folder) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "FindFirstFile"));
    auto item = TRY(paths_.resolve(folder, Need::Whole, LastLink::Follow));
    if (!S_ISDIR(item.st.st_mode)) return fail(error(win::kDirectory));
    DIR* listing = ::opendir(item.host.c_str());
    if (listing == nullptr) return fail(errno_error(errno));
    std::vector<DirEntry> entries;
    int err = 0;
    for (;;) {
      // readdir returns null both at the end and on failure, and only errno tells them apart. It
      // is cleared on every turn because the calls further down the loop may leave a value in it.
      errno = 0;
      dirent* d = ::readdir(listing);
      if (d == nullptr) {
        err = errno;
        break;
      }
      std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      // A name that is not valid UTF-8 cannot be handed out as text, so it is reported and left
      // out, and the listing goes on.
      if (!text::valid_utf8(name)) {
        warn_unreadable_name(folder);
        continue;
      }
      // Read relative to the open folder, so the entry is looked up in the folder being listed
      // even if its path has since changed.
      auto sx = host_statx(::dirfd(listing), d->d_name, AT_SYMLINK_NOFOLLOW);
      if (!sx) continue;  // removed while listing
      auto entry_stat = entry_stat_from(::dirfd(listing), d->d_name, item.host, *sx);
      if (!entry_stat) continue;
      entries.push_back(DirEntry{std::string(name), *entry_stat});
    }
    ::closedir(listing);
    if (err != 0) return fail(errno_error(err));
    // The host gives entries in no fixed order; sorting makes the result repeatable. The
    // comparison is by byte, so "B" comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
  }

  // Keeps what was read when the listing breaks off: the entries so far are returned and `stopped`
  // holds the reason. Only failures before the first read of the folder are returned as errors.
  OsResult<Listing> list_entries(std::string_view folder) override {
    HostWatch::Operation operation(*state_.watch);
    if (auto injected = state_.faults.check("FindFirstFile", folder)) return fail(*injected);
    auto item = TRY(paths_.resolve(folder, Need::Whole, LastLink::Follow));
    if (!S_ISDIR(item.st.st_mode)) return fail(error(win::kDirectory));
    DIR* listing = ::opendir(item.host.c_str());
    if (listing == nullptr) return fail(errno_error(errno));
    // The names first, in the stable order of list(); each entry is then read as FindNextFileW
    // would hand it over, so a failure can end the listing after any number of entries.
    std::vector<std::string> names;
    Listing out;
    for (;;) {
      errno = 0;
      dirent* d = ::readdir(listing);
      if (d == nullptr) {
        // The names read before the failure are kept, and their entries are still filled in below.
        if (errno != 0) out.stopped = errno_error(errno);
        break;
      }
      std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      if (!text::valid_utf8(name)) {
        warn_unreadable_name(folder);
        continue;
      }
      names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // Asked before each entry, so a failure on the third request leaves two entries in the
      // result. An empty folder never reaches this check.
      if (auto injected = state_.faults.check("FindNextFile", folder)) {
        out.stopped = std::move(*injected);
        break;
      }
      auto sx = host_statx(::dirfd(listing), name.c_str(), AT_SYMLINK_NOFOLLOW);
      if (!sx) continue;  // removed while listing
      auto entry_stat = entry_stat_from(::dirfd(listing), name.c_str(), item.host, *sx);
      if (!entry_stat) continue;
      out.entries.push_back(DirEntry{name, *entry_stat});
    }
    ::closedir(listing);
    return out;
  }

  OsResult<FileInformation> information(std::string_view path) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "GetFileInformationByHandle"));
    auto item = TRY(paths_.resolve(path, Need::Whole, LastLink::Follow));
    // The lookup's own read of the item, when it made one, is the item's information.
    auto sx = item.sx ? *item.sx : TRY(host_statx(AT_FDCWD, item.host.c_str(), AT_SYMLINK_NOFOLLOW));
    // The serial is that of the drive on which the lookup ended, which is another one when a link
    // crosses drives.
    return build_information(sx, read_meta(item.host), item.drive.serial);
  }

  OsResult<void> create_directory(std::string_view path) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "CreateDirectory"));
    auto item = TRY(paths_.resolve(path, Need::Parent, LastLink::Keep));
    // Tested before existence, so a folder that already exists on a read-only drive still answers
    // write-protect.
    if (item.drive.read_only) return fail(error(win::kWriteProtect));
    if (item.exists) return fail(error(win::kAlreadyExists));
    TRY(may_add(item, true));
    // The host call has the last word: if someone makes the same name after the lookup, mkdir
    // fails and nothing is overwritten.
    if (::mkdir(item.host.c_str(), 0777) != 0) return fail(errno_error(errno));
    own_created(state_, item.host);
    return {};
  }

  OsResult<void> remove_directory(std::string_view path) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "RemoveDirectory"));
    auto item = TRY(paths_.resolve(path, Need::Whole, LastLink::Keep));
    if (item.drive.read_only) return fail(error(win::kWriteProtect));
    if (item.is_root) return fail(error(win::kAccessDenied));
    TRY(may_delete(item));
    // Links come before the folder test, because the lookup kept the link and its mode is that of
    // a link even when it leads to a folder.
    if (S_ISLNK(item.st.st_mode)) {
      auto link = TRY(read_host_link(item.host));
      if (!is_folder_link(link.type)) return fail(error(win::kDirectory));
      // The link itself goes; its target and everything in it stay.
      if (::unlink(item.host.c_str()) != 0) return fail(errno_error(errno));
      return {};
    }
    if (!S_ISDIR(item.st.st_mode)) return fail(error(win::kDirectory));
    if (read_only(item.host)) return fail(error(win::kAccessDenied));
    if (::rmdir(item.host.c_str()) != 0) {
      int err = errno;
      // The host may report a folder with contents by either of these two codes.
      if (err == ENOTEMPTY || err == EEXIST) return fail(error(win::kDirNotEmpty));
      return fail(errno_error(err));
    }
    return {};
  }

  OsResult<void> delete_file(std::string_view path) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "DeleteFile"));
    auto item = TRY(paths_.resolve(path, Need::Whole, LastLink::Keep));
    if (item.drive.read_only) return fail(error(win::kWriteProtect));
    // A folder skips the rights check because it is refused with access denied below in any case.
    if (!S_ISDIR(item.st.st_mode)) TRY(may_delete(item));
    if (S_ISLNK(item.st.st_mode)) {
      auto link = TRY(read_host_link(item.host));
      // A junction or folder link is removed with RemoveDirectory, never through DeleteFile.
      if (is_folder_link(link.type)) return fail(error(win::kAccessDenied));
    } else {
      if (S_ISDIR(item.st.st_mode)) return fail(error(win::kAccessDenied));
      if (read_only(item.host)) return fail(error(win::kAccessDenied));
      HeldFiles table;
      // The host would let an open file be unlinked. Windows refuses, so the lock table has to be
      // asked first.
      if (held(table, item)) return fail(error(win::kSharingViolation));
    }
    if (::unlink(item.host.c_str()) != 0) return fail(errno_error(errno));
    return {};
  }

  // Differs from replace() only in the flag: an existing target is an error here and may be
  // overwritten there. Both answer to the same injected failure name.
  OsResult<void> rename(std::string_view from, std::string_view to) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "MoveFileEx"));
    return move(from, to, /*replace=*/false);
  }

  OsResult<void> replace(std::string_view from, std::string_view to) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "MoveFileEx"));
    return move(from, to, /*replace=*/true);
  }

  // The injected failures of these two come from their own steps: the rename itself, and the
  // deletion of each entry of the tree.
  OsResult<void> rename_no_follow(std::string_view from, std::string_view to) override {
    HostWatch::Operation operation(*state_.watch);
    // The namespace is spelled out because the member of the same name would otherwise hide the
    // free function.
    return emulated::rename_no_follow(state_, from, to);
  }

  OsResult<void> remove_tree_no_follow(std::string_view path) override {
    HostWatch::Operation operation(*state_.watch);
    return emulated::remove_tree_no_follow(state_, path);
  }

  OsResult<void> copy_file(std::string_view from, std::string_view to) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "CopyFile"));
    auto source = TRY(paths_.resolve(from, Need::Whole, LastLink::Follow));
    auto target = TRY(paths_.resolve(to, Need::Parent, LastLink::Keep));
    if (S_ISDIR(source.st.st_mode)) return fail(error(win::kAccessDenied));
    if (target.drive.read_only) return fail(error(win::kWriteProtect));
    if (target.exists) return fail(error(win::kFileExists));
    TRY(may_add(target, false));
    // Only an exclusive holder stops a copy; a file that others hold in shared mode can still be
    // read.
    if (HeldFiles().holds_exclusively(source.host, source.st)) {
      return fail(error(win::kSharingViolation));
    }
    int in = open_keeping_access_time(source.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0) return fail(errno_error(errno));
    // O_EXCL keeps a file that appeared after the lookup from being overwritten, and proves that
    // the file unlinked after a failed copy is the one made here. Only the source's permission
    // bits are passed on.
    int out = ::open(target.host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                     source.st.st_mode & 0777);
    if (out < 0) {
      int err = errno;
      ::close(in);
      return fail(err == EEXIST ? error(win::kFileExists) : errno_error(err));
    }
    auto copied = copy_host_contents(in, out);
    if (copied) own_created(state_, out);
    ::close(in);
    // A failed close can be the first sign of lost data, so it fails the copy. It does not replace
    // an earlier error, which says more about the cause.
    if (::close(out) != 0 && copied) copied = fail(errno_error(errno));
    if (!copied) {
      ::unlink(target.host.c_str());
      return copied;
    }
    return {};
  }

  OsResult<void> create_hard_link(std::string_view link, std::string_view existing) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "CreateHardLink"));
    auto source = TRY(paths_.resolve(existing, Need::Whole, LastLink::Keep));
    auto target = TRY(paths_.resolve(link, Need::Parent, LastLink::Keep));
    if (S_ISDIR(source.st.st_mode)) return fail(error(win::kAccessDenied));
    // A link to a file may get a second name: linkat without flags links the symbolic link itself,
    // not its target. Folder links are refused as folders are.
    if (S_ISLNK(source.st.st_mode)) {
      auto info = TRY(read_host_link(source.host));
      if (is_folder_link(info.type)) return fail(error(win::kAccessDenied));
    }
    // Drives are separate volumes to the caller, even where the host keeps them on one file system
    // and would allow the link.
    if (source.drive.letter != target.drive.letter) return fail(error(win::kNotSameDevice));
    if (target.drive.read_only) return fail(error(win::kWriteProtect));
    if (target.exists) return fail(error(win::kAlreadyExists));
    TRY(may_add(target, false));
    if (::linkat(AT_FDCWD, source.host.c_str(), AT_FDCWD, target.host.c_str(), 0) != 0) {
      return fail(errno_error(errno));
    }
    return {};
  }

  OsResult<void> create_junction(std::string_view link, std::string_view target) override {
    HostWatch::Operation operation(*state_.watch);
    // A junction is a folder made first, then given its reparse data.
    TRY(check_fault(state_, "CreateDirectory"));
    TRY(check_fault(state_, "DeviceIoControl"));
    // A junction needs a full path with its drive, and "C:\" is the shortest one accepted. "C:x",
    // "\x" and "x" are refused before anything is looked up.
    if (target.size() < 3 || target[1] != ':' || (target[2] != '\\' && target[2] != '/')) {
      return fail(error(win::kInvalidParameter));
    }
    auto place = TRY(paths_.resolve(link, Need::Parent, LastLink::Keep));
    if (place.drive.read_only) return fail(error(win::kWriteProtect));
    if (place.exists) return fail(error(win::kAlreadyExists));
    TRY(may_add(place, true));
    // Need::Parent lets the target itself be missing as long as its folder exists. With
    // LastLink::Keep, a target that is a link stays the target and is not replaced by where it
    // leads.
    auto destination = TRY(paths_.resolve(target, Need::Parent, LastLink::Keep));
    return make_link(place, destination, LinkType::Junction);
  }

  OsResult<void> create_symbolic_link(std::string_view link, std::string_view target,
                                      LinkKind kind) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "CreateSymbolicLink"));
    auto place = TRY(paths_.resolve(link, Need::Parent, LastLink::Keep));
    if (place.drive.read_only) return fail(error(win::kWriteProtect));
    if (place.exists) return fail(error(win::kAlreadyExists));
    TRY(may_add(place, kind == LinkKind::Directory));
    // A relative target counts from the link's folder ("\x" from the link's drive root).
    std::string absolute(target);
    // A target with a drive is used as given. The others are completed first, because the path
    // lookup starts from a drive.
    bool has_drive = target.size() >= 2 && target[1] == ':';
    if (!has_drive) {
      if (!target.empty() && (target[0] == '\\' || target[0] == '/')) {
        // For a link on D:, the target "\x" becomes "D:\x".
        absolute = std::string{place.drive.letter, ':'} + std::string(target);
      } else {
        // Cutting at the last backslash gives the link's folder: for the link C:\a\b and the
        // target "c", the folder is "C:\a" and the result "C:\a\c". A link directly in the root
        // leaves "C:", which gives "C:\c".
        std::string folder = place.win.substr(0, place.win.rfind('\\'));
        absolute = folder + "\\" + std::string(target);
      }
    }
    auto destination = TRY(paths_.resolve(absolute, Need::Parent, LastLink::Keep));
    return make_link(
        place, destination,
        kind == LinkKind::Directory ? LinkType::DirectorySymlink : LinkType::FileSymlink);
  }

  OsResult<std::string> link_target(std::string_view path) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "DeviceIoControl"));
    auto item = TRY(paths_.resolve(path, Need::Whole, LastLink::Keep));
    if (!S_ISLNK(item.st.st_mode)) return fail(error(win::kNotAReparsePoint));
    auto link = TRY(read_host_link(item.host));
    // The host link leads to a host path. One that has no Windows path on the emulated PC cannot
    // be told to the caller, so it is an error.
    auto win = paths_.windows_path(link.target);
    if (!win) return fail(error(kCantAccessFile));
    return *win;
  }

  OsResult<void> set_times(std::string_view path, std::optional<FileTime> created,
                           std::optional<FileTime> accessed,
                           std::optional<FileTime> modified) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "SetFileTime"));
    auto item = TRY(paths_.resolve(path, Need::Whole, LastLink::Follow));
    if (item.drive.read_only) return fail(error(win::kWriteProtect));
    TRY(may(item, sddl::kWriteAttributes));
    if (accessed || modified) {
      timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
      if (accessed) times[0] = to_timespec(*accessed);
      if (modified) times[1] = to_timespec(*modified);
      // The lookup has already followed the links, so the call stays on exactly the item whose
      // rights were checked.
      if (::utimensat(AT_FDCWD, item.host.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(errno_error(errno));
      }
    }
    if (created) TRY(store_created_ticks(item.host, created->time_since_epoch().count()));
    return {};
  }

  OsResult<void> set_attributes(std::string_view path, std::uint32_t attributes) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "SetFileAttributes"));
    auto item = TRY(paths_.resolve(path, Need::Whole, LastLink::Keep));
    if (item.drive.read_only) return fail(error(win::kWriteProtect));
    // The host keeps nothing on a link itself.
    if (S_ISLNK(item.st.st_mode)) return fail(error(win::kNotSupported));
    TRY(may(item, sddl::kWriteAttributes));
    // Bits outside kStoredAttributes are dropped without an error, so the caller may pass a whole
    // attribute word.
    return store_attributes(item.host, attributes & kStoredAttributes);
  }

  OsResult<std::string> owner_sid(std::string_view path) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "GetNamedSecurityInfo"));
    auto item = TRY(paths_.resolve(path, Need::Whole, LastLink::Follow));
    auto meta = read_meta(item.host);
    if (meta.owner_sid) return *meta.owner_sid;
    return paths_.user_sid();
  }

  OsResult<void> set_owner_sid(std::string_view path, std::string_view sid) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "SetNamedSecurityInfo"));
    // Only the prefix is checked, and before the lookup, so a malformed SID on a missing path
    // reports the SID.
    if (!sid.starts_with("S-1-")) return fail(error(1337));  // ERROR_INVALID_SID
    auto item = TRY(paths_.resolve(path, Need::Whole, LastLink::Follow));
    if (item.drive.read_only) return fail(error(win::kWriteProtect));
    TRY(may(item, sddl::kWriteOwner));
    return store_owner_sid(item.host, std::string(sid));
  }

  OsResult<std::string> security_descriptor(std::string_view path) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "GetNamedSecurityInfo"));
    auto item = TRY(paths_.resolve(path, Need::Whole, LastLink::Follow));
    // A stored descriptor wins. Otherwise one is made from the path and owner: Windows' own
    // folders and NTFS drive roots have fixed texts, other items get the default with this owner.
    if (auto stored = read_security_descriptor(item.host)) return *stored;
    std::string owner = read_meta(item.host).owner_sid.value_or(paths_.user_sid());
    return default_security_descriptor(state_, path, owner);
  }

  // Writes the same text to the item and, for a folder, to everything below it except links. The
  // writes are made one by one: a failure part way leaves the items already reached with the new
  // descriptor.
  OsResult<void> set_security_descriptor_tree(std::string_view path,
                                              std::string_view sddl) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "SetNamedSecurityInfo"));
    TRY(check_sddl_text(sddl));
    auto item = TRY(paths_.resolve(path, Need::Whole, LastLink::Follow));
    if (item.drive.read_only) return fail(error(win::kWriteProtect));
    TRY(may(item, sddl::kWriteDac));
    TRY(store_security_descriptor(item.host, sddl));
    if (!S_ISDIR(item.st.st_mode)) return {};
    std::error_code ec;
    // Without further options the iterator does not descend into linked folders, so the walk stays
    // inside this tree.
    std::filesystem::recursive_directory_iterator walk(item.host, ec);
    if (ec) return fail(errno_error(ec.value()));
    for (auto end = std::filesystem::recursive_directory_iterator(); walk != end; walk.increment(ec)) {
      if (ec) return fail(errno_error(ec.value()));
      // The host keeps nothing on a link itself, and a link is never followed.
      if (walk->is_symlink(ec)) continue;
      TRY(store_security_descriptor(walk->path(), sddl));
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop without
    // entering its body. This check is what reports that failure.
    if (ec) return fail(errno_error(ec.value()));
    return {};
  }

  OsResult<std::unique_ptr<FileHandle>> open(std::string_view path,
                                             const OpenOptions& options) override {
    HostWatch::Operation operation(*state_.watch);
    if (auto injected = state_.faults.check("CreateFile", path)) return fail(*injected);
    const Disposition disposition = options.disposition;
    // These three dispositions can do with a missing file, so only its folder has to exist. For
    // the others the lookup itself reports the missing item.
    const bool may_create = disposition == Disposition::CreateNew ||
                            disposition == Disposition::CreateAlways ||
                            disposition == Disposition::OpenAlways;
    auto item =
        TRY(paths_.resolve(path, may_create ? Need::Parent : Need::Whole, LastLink::Follow));
    const bool truncates = disposition == Disposition::CreateAlways ||
                           disposition == Disposition::TruncateExisting;
    // Creating needs the right to add to the folder; opening an existing file needs rights over
    // the file that fit the access and the truncation. Anything that exists but is not a regular
    // file passes through here and is refused by open_host_file.
    if (!item.exists && may_create) {
      TRY(may_add(item, false));
    } else if (item.exists && S_ISREG(item.st.st_mode)) {
      TRY(may(item, open_rights(options, truncates)));
    }
    return open_host_file(state_, item.host, item.exists ? &item.st : nullptr, item.drive, options,
                          0);
  }

  OsResult<std::unique_ptr<FolderHandle>> open_folder_no_follow(std::string_view path,
                                                                MissingFolders missing) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "CreateFile"));
    return emulated::open_folder_no_follow(state_, path, missing);
  }

  OsResult<std::string> final_path(std::string_view path) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "GetFinalPathNameByHandle"));
    auto item = TRY(paths_.resolve(path, Need::Whole, LastLink::Follow));
    // The lookup followed the links, so this is the Windows path where it ended, not the one that
    // was given.
    return item.win;
  }

  OsResult<std::string> host_path(std::string_view path) override {
    HostWatch::Operation operation(*state_.watch);
    // The item itself may be missing, so a caller can ask where a file would be before it is made.
    auto item = TRY(paths_.resolve(path, Need::Parent, LastLink::Follow));
    return item.host.string();
  }

  OsResult<std::string> windows_path_of_host(std::string_view host) override {
    HostWatch::Operation operation(*state_.watch);
    std::error_code ec;
    // Links in the part that exists are resolved and a missing tail is kept, so a path that is yet
    // to be created can be translated too.
    std::filesystem::path given =
        std::filesystem::weakly_canonical(std::filesystem::absolute(host), ec);
    if (ec) return fail(error(win::kPathNotFound));
    // Purely a comparison of text, so pc_dir must itself be free of links and dots to match. For
    // drives/C/Users/a the rest is "C/Users/a", giving the letter C and the names Users and a.
    std::filesystem::path rest = given.lexically_relative(state_.pc_dir / "drives");
    auto it = rest.begin();
    if (rest.empty() || it == rest.end()) return fail(error(win::kPathNotFound));
    std::string letter = it->string();
    // This also turns away paths outside the drives: one beside the folder starts with "..", and
    // the drives folder itself gives ".".
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') {
      return fail(error(win::kPathNotFound));
    }
    std::vector<std::string> names;
    for (++it; it != rest.end(); ++it) {
      // A trailing slash leaves an empty last part, which is not a name.
      if (it->empty() || *it == ".") continue;
      if (*it == "..") return fail(error(win::kPathNotFound));
      names.push_back(it->string());
    }
    return windows_text(letter[0], names);
  }

 private:
  // Shared by rename() and replace(). The lookups keep links, so a link is moved as a link and its
  // target stays in place.
  OsResult<void> move(std::string_view from, std::string_view to, bool replace) {
    auto source = TRY(paths_.resolve(from, Need::Whole, LastLink::Keep));
    auto target = TRY(paths_.resolve(to, Need::Parent, LastLink::Keep));
    if (source.is_root) return fail(error(win::kAccessDenied));
    // Once both letters agree, the read-only check on the source's drive covers the target as
    // well.
    if (source.drive.letter != target.drive.letter) return fail(error(win::kNotSameDevice));
    if (source.drive.read_only) return fail(error(win::kWriteProtect));
    // True when the new name leads to the entry being moved, as with a change of case. The target
    // then must not count as an obstacle or be checked for deletion.
    const bool same_item = target.exists && target.host == source.host;
    TRY(may_delete(source));
    if (!same_item) TRY(may_add(target, S_ISDIR(source.st.st_mode)));
    // Replacing a file removes it, so the right to delete the target is needed besides the right
    // to delete the source.
    if (target.exists && !same_item && replace) TRY(may_delete(target));
    HeldFiles table;
    if (target.exists && !same_item) {
      if (!replace) return fail(error(win::kAlreadyExists));
      if (target.is_root || S_ISDIR(target.st.st_mode) || S_ISLNK(target.st.st_mode)) {
        // Only a file is replaced; a folder, a link or a drive root stays.
        if (S_ISLNK(target.st.st_mode)) {
          auto link = TRY(read_host_link(target.host));
          if (is_folder_link(link.type)) return fail(error(win::kAccessDenied));
        } else {
          return fail(error(win::kAccessDenied));
        }
      }
      if (read_only(target.host)) return fail(error(win::kAccessDenied));
      if (held(table, target)) return fail(error(win::kSharingViolation));
    }
    // For a folder this covers everything below it. Both questions use one table, so the lock
    // table is read for the whole move and not for each item.
    if (held(table, source)) return fail(error(win::kSharingViolation));

    std::filesystem::path destination = target.host;
    if (same_item) {
      // A change of case only: the same entry takes the spelling the caller gave.
      if (target.given_name == source.host.filename().string()) return {};
      // target.host has the spelling already on the host, so the new path is built from the given
      // name: renaming readme.txt to README.TXT ends at README.TXT in the same folder.
      destination = source.host.parent_path() / target.given_name;
    }
    // A link keeps its absolute target on Windows; the host link's text is relative to its
    // folder, so a link moving to another folder is written again for its new place.
    std::optional<HostLink> moved_link;
    if (S_ISLNK(source.st.st_mode) && destination.parent_path() != source.host.parent_path()) {
      // Read before the move: the link's relative text would lead somewhere else once it sits in
      // another folder.
      moved_link = TRY(read_host_link(source.host));
    }
    // Unless an existing target is to be overwritten, RENAME_NOREPLACE makes the host refuse a
    // name that was taken after the lookup. The plain rename swaps the new file in as one step, so
    // the target name is never missing.
    const bool no_replace = !replace || same_item || !target.exists;
    int status = no_replace ? ::renameat2(AT_FDCWD, source.host.c_str(), AT_FDCWD,
                                          destination.c_str(), RENAME_NOREPLACE)
                            : ::rename(source.host.c_str(), destination.c_str());
    if (status != 0) {
      int err = errno;
      if (err == EEXIST || err == ENOTEMPTY) return fail(error(win::kAlreadyExists));
      return fail(errno_error(err));
    }
    if (moved_link) return repoint_link(destination, *moved_link);
    return {};
  }

  // Writes the link at `place` again so that it leads to the link's target from there: a new
  // link beside it, renamed over it.
  static OsResult<void> repoint_link(const std::filesystem::path& place, const HostLink& link) {
    std::string text = host_link_text(link.type, place, link.target);
    std::filesystem::path fresh = place;
    // Placed in the same folder, so the relative text is right for both names and the rename stays
    // within one file system. Renaming over the old link means there is no moment without a link
    // at `place`.
    fresh += ".quib-enlace";
    if (::symlink(text.c_str(), fresh.c_str()) != 0) return fail(errno_error(errno));
    if (::rename(fresh.c_str(), place.c_str()) != 0) {
      int err = errno;
      ::unlink(fresh.c_str());
      return fail(errno_error(err));
    }
    return {};
  }

  // The rights checks of a process without administrator rights (access_control.cpp): adding
  // the item (new) to its folder, deleting or renaming it away, and other rights over it.
  OsResult<void> may_add(const Resolved& item, bool folder) {
    // A drive root has no parent folder, so there is no right to ask for and the check passes.
    auto parent = winpath::parent(item.win);
    if (!parent) return {};
    return check_create_in(state_, *parent, item.host.parent_path(), folder);
  }
  OsResult<void> may_delete(const Resolved& item) {
    // Takes both forms of the path: the rights are judged for the Windows item, while what is
    // stored about it lies on the host.
    return check_delete(state_, item.win, item.host, S_ISDIR(item.st.st_mode));
  }
  OsResult<void> may(const Resolved& item, std::uint32_t rights) {
    return check_rights(state_, item.win, item.host, S_ISDIR(item.st.st_mode), rights);
  }

  OsResult<void> make_link(const Resolved& place, const Resolved& destination, LinkType type) {
    // The text is worked out from the link's own place, so the same destination can give different
    // texts in different folders.
    std::string text = host_link_text(type, place.host, destination.host);
    if (::symlink(text.c_str(), place.host.c_str()) != 0) return fail(errno_error(errno));
    return {};
  }

  // Held by reference, so the State must outlive this object.
  State& state_;
  PathResolver paths_;
};

}  // namespace

std::unique_ptr<FileSystem> make_file_system(State& state) {
  return std::make_unique<EmulatedFileSystem>(state);
}

}  // namespace quib::platform::emulated

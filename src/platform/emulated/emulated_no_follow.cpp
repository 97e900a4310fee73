// The no-follow facilities of the emulated PC: a folder is opened from its drive's host folder one
// name at a time with openat and O_NOFOLLOW and kept as a descriptor, and every act through it
// (openat, mkdirat, renameat2, unlinkat, the descriptors' extended attributes) names entries of
// that descriptor. A link swapped in on the way between a check and an act makes the act fail,
// and another folder renamed into the checked one's place is not what the act touches.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sddl.h"
#include "base/text.h"
#include "platform/listing_names.h"
#include "platform/emulated/emulated_state.h"
#include "platform/emulated/held_files.h"
#include "platform/emulated/meta_store.h"
#include "platform/emulated/host_fs.h"
#include "platform/emulated/paths.h"
#include "platform/emulated/pc_config.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

// An open descriptor, closed when destroyed.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Opens an entry only to read what it carries: no data is read, so nothing blocks or locks.
constexpr int kEntryFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// The host path through which the folder of a descriptor is reached whatever it is called now:
// the kernel resolves it to the open folder itself.
std::filesystem::path through(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A name handed to a folder handle must be one entry of it.
OsResult<void> check_entry_name(std::string_view name) {
  bool single = !name.empty() && name != "." && name != ".." &&
                name.find_first_of(std::string_view("\\/\0", 3)) == std::string_view::npos;
  if (!single) return fail(win_error(win::kInvalidName));
  return {};
}

// The names of a folder's entries (not "." and ".."), in byte order.
OsResult<std::vector<std::string>> entry_names(int dir) {
  DIR* listing = open_listing(dir);
  if (listing == nullptr) return fail(errno_error(errno));
  std::vector<std::string> names;
  while (dirent* d = ::readdir(listing)) {
    std::string name = d->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

// The stored spelling of `name` in the folder: the exact name first, else the first entry in
// byte order equal without case (as the host watch keeps the folder's names, so that a folder
// asked about for every file put in it is not read each time); nothing when there is none.
OsResult<std::optional<std::string>> find_name(State& state, int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::optional(name);
  if (errno != ENOENT) return fail(errno_error(errno));
  struct stat dir_st {};
  if (::fstat(dir, &dir_st) != 0) return fail(errno_error(errno));
  return state.watch->find_without_case_at(dir, dir_st, name);
}

// Opens the entry `name` of `dir` as a folder without following it: 1920 for a link, 267 for a
// file, 2 when it is gone.
OsResult<Fd> open_subfolder(int dir, const std::string& name) {
  Fd next(::openat(dir, name.c_str(), kFolderFlags));
  if (next.get() >= 0) return next;
  int err = errno;
  // With O_DIRECTORY the host reports a link as ENOTDIR rather than ELOOP: look again.
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return fail(win_error(kCantAccessFile));
    if (!S_ISDIR(st.st_mode)) return fail(win_error(win::kDirectory));
  }
  if (err == ELOOP) return fail(win_error(kCantAccessFile));
  if (err == ENOENT) return fail(win_error(win::kFileNotFound));
  return fail(errno_error(err));
}

// The host folder a descriptor holds, wherever it lies now: the kernel keeps its path.
OsResult<std::filesystem::path> real_folder(int fd) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink(through(fd), ec);
  if (ec) return fail(errno_error(ec.value()));
  return path;
}

// Writes the link `name` of the folder `dir` (whose host path is `dir_host`) again so that it
// leads to `link`'s target from there: the host keeps a link's target relative to its folder,
// where Windows keeps it absolute. A new link beside it, renamed over it.
OsResult<void> repoint_link_at(int dir, const std::filesystem::path& dir_host,
                               const std::string& name, const HostLink& link) {
  const std::string text = host_link_text(link.type, dir_host / name, link.target);
  const std::string fresh = name + ".quib-enlace";
  if (::symlinkat(text.c_str(), dir, fresh.c_str()) != 0) return fail(errno_error(errno));
  if (::renameat(dir, fresh.c_str(), dir, name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(dir, fresh.c_str(), 0);
    return fail(errno_error(err));
  }
  return {};
}

// Whether the file `name` in `dir` carries the read-only attribute, which makes Windows refuse
// to delete it (DeleteFileW and FileDispositionInfo alike, error 5).
bool read_only_file_at(int dir, const std::string& name) {
  Fd file(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return false;
  const StoredMeta meta = read_meta(file.get());
  return meta.attributes && (*meta.attributes & attr::kReadOnly) != 0;
}

// How an entry's reparse point is met: opened as itself, as the no-follow opens first open every
// entry, or passed to its filter.
enum class ReparseOpen { Itself, ThroughFilter };

// The tag of a file entry behind a filter (WOF, dedup), kept among its stored attributes; 0 for
// any other entry.
std::uint32_t filter_tag_of(const std::filesystem::path& host) {
  auto own = host_item_stat(host);
  if (!own || !own->is_reparse_point() || !reparse::is_filter_tag(own->reparse_tag)) return 0;
  return own->reparse_tag;
}

// Whether the entry has a reparse tag that the data opens refuse: no name surrogate (those are
// host links, refused on their own) and no filter.
bool refused_tag(const std::filesystem::path& host) {
  auto own = host_item_stat(host);
  return own && own->is_reparse_point() && !own->is_name_surrogate() &&
         !reparse::is_filter_tag(own->reparse_tag);
}

// What an open that meets a filter's reparse point as itself reads, as on Windows: the file's own
// unnamed stream, which is sparse. A memory file of as many zeros stands for it.
OsResult<Fd> own_stream_of(std::uint64_t size) {
  Fd zeros(::memfd_create("quib-own-stream", MFD_CLOEXEC));
  if (zeros.get() < 0) return fail(errno_error(errno));
  if (::ftruncate(zeros.get(), static_cast<off_t>(size)) != 0) return fail(errno_error(errno));
  return zeros;
}

// Removes `name` in `dir`, whose Windows path is `win`: a real folder with everything in it, a
// link or a file as itself. Each entry's removal is an operation of its own for the failure
// injection, and each needs the right to delete it.
OsResult<void> remove_at(State& state, int dir, const std::string& name, const std::string& win) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(errno_error(errno));
  }
  TRY(check_delete(state, win, through(dir) / name, S_ISDIR(st.st_mode)));
  if (S_ISDIR(st.st_mode)) {
    Fd folder = TRY(open_subfolder(dir, name));
    for (const std::string& entry : TRY(entry_names(folder.get()))) {
      TRY(remove_at(state, folder.get(), entry, win + "\\" + entry));
    }
    TRY(check_fault(state, "RemoveDirectory"));
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return fail(errno_error(errno));
    return {};
  }
  TRY(check_fault(state, "DeleteFile"));
  if (S_ISREG(st.st_mode) && read_only_file_at(dir, name)) {
    return fail(win_error(win::kAccessDenied));
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0) return fail(errno_error(errno));
  return {};
}

class EmulatedFolder final : public FolderHandle {
 public:
  // A handle keeps the rights it was opened with, as on Windows, whatever its folder's descriptor
  // says afterwards: a user's process asks for every right it may have over the folder.
  EmulatedFolder(State& state, Fd fd, DriveConfig drive, std::string path)
      : state_(state), fd_(std::move(fd)), drive_(std::move(drive)), path_(std::move(path)),
        opened_with_(rights_over(state_, path_, through(fd_.get()), true)) {}

  int descriptor() const { return fd_.get(); }

  OsResult<std::string> security_descriptor() override {
    TRY(check_fault(state_, "GetSecurityInfo"));
    if (auto stored = read_security_descriptor(fd_.get())) return *stored;
    return default_security_descriptor(state_, path_, TRY(owner_of(fd_.get())));
  }

  OsResult<std::string> entry_security_descriptor(std::string_view name) override {
    TRY(check_fault(state_, "GetSecurityInfo"));
    std::string stored = TRY(existing(name));
    const std::string path = child_path(stored);
    struct stat st {};
    if (::fstatat(fd_.get(), stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(errno_error(errno));
    }
    // The host keeps nothing on a link itself: it has what a new item of the user has.
    if (S_ISLNK(st.st_mode)) {
      return default_security_descriptor(state_, path, state_.config()->user_sid);
    }
    Fd entry(::openat(fd_.get(), stored.c_str(), kEntryFlags));
    if (entry.get() < 0) return fail(errno_error(errno));
    if (auto descriptor = read_security_descriptor(entry.get())) return *descriptor;
    return default_security_descriptor(state_, path, TRY(owner_of(entry.get())));
  }

  OsResult<void> set_security_descriptor(std::string_view sddl) override {
    TRY(check_fault(state_, "SetSecurityInfo"));
    TRY(check_sddl_text(sddl));
    if (drive_.read_only) return fail(win_error(win::kWriteProtect));
    TRY(check_rights(state_, path_, through(fd_.get()), true, sddl::kWriteDac | sddl::kWriteOwner));
    TRY(store_security_descriptor(fd_.get(), sddl));
    // The owner is kept apart from the text, as the path facility reads it.
    if (auto owner = sddl_owner_sid(sddl)) TRY(store_owner_sid(fd_.get(), *owner));
    return {};
  }

  OsResult<std::string> owner_sid() override {
    TRY(check_fault(state_, "GetSecurityInfo"));
    return owner_of(fd_.get());
  }

  OsResult<std::string> entry_owner_sid(std::string_view name) override {
    TRY(check_fault(state_, "GetSecurityInfo"));
    std::string stored = TRY(existing(name));
    struct stat st {};
    if (::fstatat(fd_.get(), stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(errno_error(errno));
    }
    // The host keeps nothing on a link itself: it has the default owner.
    if (S_ISLNK(st.st_mode)) return state_.config()->user_sid;
    Fd entry(::openat(fd_.get(), stored.c_str(), kEntryFlags));
    if (entry.get() < 0) return fail(errno_error(errno));
    return owner_of(entry.get());
  }

  OsResult<std::vector<DirEntry>> list() override {
    TRY(check_fault(state_, "FindFirstFile"));
    std::vector<DirEntry> entries;
    for (std::string& name : TRY(entry_names(fd_.get()))) {
      if (!text::valid_utf8(name)) {
        warn_unreadable_name(kHeldFolder);
        continue;
      }
      auto stat = host_item_stat(through(fd_.get()) / name);
      if (!stat) continue;  // removed while listing
      entries.push_back(DirEntry{std::move(name), *stat});
    }
    return entries;
  }

  OsResult<FileStat> stat(std::string_view name) override {
    HostWatch::Operation operation(*state_.watch);
    TRY(check_fault(state_, "GetFileAttributesEx"));
    std::string stored = TRY(existing(name));
    return host_item_stat(through(fd_.get()) / stored);
  }

  OsResult<std::unique_ptr<FolderHandle>> open_folder(std::string_view name) override {
    TRY(check_fault(state_, "CreateFile"));
    std::string stored = TRY(existing(name));
    Fd sub = TRY(open_subfolder(fd_.get(), stored));
    return std::unique_ptr<FolderHandle>(
        std::make_unique<EmulatedFolder>(state_, std::move(sub), drive_, child_path(stored)));
  }

  OsResult<std::unique_ptr<FileHandle>> open_file(std::string_view name,
                                                  const OpenOptions& options) override {
    TRY(check_fault(state_, "CreateFile"));
    TRY(check_entry_name(name));
    auto found = TRY(find_name(state_, fd_.get(), std::string(name)));
    std::filesystem::path host = through(fd_.get()) / found.value_or(std::string(name));
    struct stat st {};
    bool exists = found && ::fstatat(fd_.get(), found->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(st.st_mode)) return fail(win_error(kCantAccessFile));
    if (!exists && options.disposition != Disposition::CreateNew &&
        options.disposition != Disposition::CreateAlways &&
        options.disposition != Disposition::OpenAlways) {
      return fail(win_error(win::kFileNotFound));
    }
    if (exists && refused_tag(host)) return fail(win_error(kCantAccessFile));
    const bool truncates = options.disposition == Disposition::CreateAlways ||
                           options.disposition == Disposition::TruncateExisting;
    if (!exists) {
      TRY(may_add(false));
    } else if (S_ISREG(st.st_mode)) {
      TRY(check_rights(state_, child_path(*found), host, false, open_rights(options, truncates)));
    }
    // Opened as itself first, as every entry; a file behind a filter is then opened again through
    // it, and kept only when that open reached the file that was looked at.
    auto opened = open_entry_file(host, exists ? &st : nullptr, options, ReparseOpen::Itself);
    if (opened && exists && filter_tag_of(host) != 0) {
      opened->reset();
      opened = open_entry_file(host, &st, options, ReparseOpen::ThroughFilter);
      if (opened) {
        auto info = (*opened)->information();
        if (!info || info->file_index != st.st_ino) return fail(win_error(kCantAccessFile));
      }
    }
    return opened;
  }

  OsResult<void> create_folder(std::string_view name) override {
    TRY(check_fault(state_, "CreateDirectory"));
    TRY(check_entry_name(name));
    if (drive_.read_only) return fail(win_error(win::kWriteProtect));
    if (TRY(find_name(state_, fd_.get(), std::string(name)))) return fail(win_error(win::kAlreadyExists));
    TRY(may_add(true));
    std::string text(name);
    if (::mkdirat(fd_.get(), text.c_str(), 0777) != 0) {
      int err = errno;
      if (err == EEXIST) return fail(win_error(win::kAlreadyExists));
      return fail(errno_error(err));
    }
    own_created(state_, through(fd_.get()) / text);
    return {};
  }

  OsResult<void> copy_file(std::string_view name, FolderHandle& to,
                           std::string_view to_name) override {
    TRY(copy_entry(name, to, to_name, std::nullopt));
    return {};
  }

  OsResult<TimedCopy> copy_file_timed(std::string_view name, FolderHandle& to,
                                      std::string_view to_name, FileTime modified) override {
    return copy_entry(name, to, to_name, modified);
  }

  OsResult<void> rename(std::string_view name, FolderHandle& to,
                        std::string_view to_name) override {
    HostWatch::Operation operation(*state_.watch);
    auto [target, stored] = TRY(begin_act("MoveFileEx", name, to, to_name));
    if (drive_.letter != target.drive_.letter) return fail(win_error(win::kNotSameDevice));
    if (drive_.read_only) return fail(win_error(win::kWriteProtect));
    if (TRY(find_name(state_, target.fd_.get(), std::string(to_name)))) {
      return fail(win_error(win::kAlreadyExists));
    }
    if (held(stored)) return fail(win_error(win::kSharingViolation));
    struct stat st {};
    const bool looked = ::fstatat(fd_.get(), stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const bool is_folder = looked && S_ISDIR(st.st_mode);
    TRY(check_delete(state_, child_path(stored), through(fd_.get()) / stored, is_folder));
    TRY(target.may_add(is_folder));
    // A link moving to another folder keeps leading where it led, as Windows keeps its target.
    std::optional<HostLink> moved_link;
    std::filesystem::path target_host;
    if (looked && S_ISLNK(st.st_mode)) {
      const std::filesystem::path source_host = TRY(real_folder(fd_.get()));
      target_host = TRY(real_folder(target.fd_.get()));
      if (source_host != target_host) moved_link = TRY(read_host_link(source_host / stored));
    }
    std::string out_name(to_name);
    if (::renameat2(fd_.get(), stored.c_str(), target.fd_.get(), out_name.c_str(),
                    RENAME_NOREPLACE) != 0) {
      int err = errno;
      if (err == EEXIST || err == ENOTEMPTY) return fail(win_error(win::kAlreadyExists));
      return fail(errno_error(err));
    }
    if (moved_link) return repoint_link_at(target.fd_.get(), target_host, out_name, *moved_link);
    return {};
  }

  OsResult<void> remove(std::string_view name) override {
    std::string stored = TRY(existing(name));
    if (drive_.read_only) return fail(win_error(win::kWriteProtect));
    if (held(stored)) return fail(win_error(win::kSharingViolation));
    return remove_at(state_, fd_.get(), stored, child_path(stored));
  }

  OsResult<void> set_entry_security_descriptor(std::string_view name,
                                               std::string_view sddl) override {
    TRY(check_fault(state_, "SetSecurityInfo"));
    TRY(check_sddl_text(sddl));
    Change change = TRY(begin_change(name, sddl::kWriteDac | sddl::kWriteOwner));
    TRY(store_security_descriptor(change.entry.get(), sddl));
    // The owner is kept apart from the text, as the path facility reads it.
    if (auto owner = sddl_owner_sid(sddl)) TRY(store_owner_sid(change.entry.get(), *owner));
    return {};
  }

  OsResult<void> set_entry_attributes(std::string_view name, std::uint32_t attributes) override {
    TRY(check_fault(state_, "SetFileAttributes"));
    Change change = TRY(begin_change(name, sddl::kWriteAttributes));
    return store_attributes(change.entry.get(), attributes & kStoredAttributes);
  }

  OsResult<void> set_entry_times(std::string_view name, std::optional<FileTime> created,
                                 std::optional<FileTime> accessed,
                                 std::optional<FileTime> modified) override {
    TRY(check_fault(state_, "SetFileTime"));
    Change change = TRY(begin_change(name, sddl::kWriteAttributes));
    if (accessed || modified) {
      timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
      if (accessed) times[0] = to_timespec(*accessed);
      if (modified) times[1] = to_timespec(*modified);
      if (::futimens(change.entry.get(), times) != 0) return fail(errno_error(errno));
    }
    if (created) TRY(store_created_ticks(change.entry.get(), created->time_since_epoch().count()));
    return {};
  }

  OsResult<void> create_junction(std::string_view name, std::string_view target) override {
    // A junction is a folder made first, then given its reparse data.
    TRY(check_fault(state_, "CreateDirectory"));
    TRY(check_fault(state_, "DeviceIoControl"));
    TRY(check_entry_name(name));
    if (target.size() < 3 || target[1] != ':' || (target[2] != '\\' && target[2] != '/')) {
      return fail(win_error(win::kInvalidParameter));
    }
    if (drive_.read_only) return fail(win_error(win::kWriteProtect));
    const std::string text(name);
    if (TRY(find_name(state_, fd_.get(), text))) return fail(win_error(win::kAlreadyExists));
    TRY(may_add(true));
    PathResolver resolver(state_);
    auto destination = TRY(resolver.resolve(target, Need::Parent, LastLink::Keep));
    const std::filesystem::path place = TRY(real_folder(fd_.get())) / text;
    const std::string link = host_link_text(LinkType::Junction, place, destination.host);
    if (::symlinkat(link.c_str(), fd_.get(), text.c_str()) != 0) {
      int err = errno;
      return fail(err == EEXIST ? win_error(win::kAlreadyExists) : errno_error(err));
    }
    return {};
  }

 private:
  // The copy of an entry into `to`: with the time the source had when its copy began, or
  // `modified` when given; what the copy's handle and the source's report once the data is
  // written, the copy on the volume that the target's drive held as the act began (pc.json is
  // read once per act: a disk swapped before it shows another serial; on Windows the handles of a
  // disk removed fail).
  OsResult<TimedCopy> copy_entry(std::string_view name, FolderHandle& to, std::string_view to_name,
                                 std::optional<FileTime> modified) {
    HostWatch::Operation operation(*state_.watch);
    auto [target, stored] = TRY(begin_act("CopyFile", name, to, to_name));
    struct stat st {};
    if (::fstatat(fd_.get(), stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(errno_error(errno));
    }
    if (S_ISLNK(st.st_mode)) return fail(win_error(kCantAccessFile));
    if (S_ISDIR(st.st_mode)) return fail(win_error(win::kAccessDenied));
    const std::filesystem::path source = through(fd_.get()) / stored;
    if (refused_tag(source)) return fail(win_error(kCantAccessFile));
    if (target.drive_.read_only) return fail(win_error(win::kWriteProtect));
    if (TRY(find_name(state_, target.fd_.get(), std::string(to_name)))) {
      return fail(win_error(win::kFileExists));
    }
    TRY(target.may_add(false));
    if (HeldFiles().holds_exclusively(through(fd_.get()) / stored, st)) {
      return fail(win_error(win::kSharingViolation));
    }
    // The data is read through the filter of a file behind one, from the file looked at.
    Fd in = TRY(open_data(stored, st, ReparseOpen::ThroughFilter));
    std::string out_name(to_name);
    Fd out(::openat(target.fd_.get(), out_name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    st.st_mode & 0777));
    if (out.get() < 0) {
      int err = errno;
      return fail(err == EEXIST ? win_error(win::kFileExists) : errno_error(err));
    }
    auto copied = copy_host_contents(in.get(), out.get(), modified);
    if (!copied) {
      ::unlinkat(target.fd_.get(), out_name.c_str(), 0);
      return fail(copied.error());
    }
    own_created(state_, out.get());
    TRY(check_fault(state_, "GetFileInformationByHandle"));
    const auto config = state_.config();
    const DriveConfig* now = config->drive(target.drive_.letter);
    if (now == nullptr) return fail(win_error(win::kPathNotFound));
    if (!now->present) return fail(win_error(win::kNotReady));
    TimedCopy report;
    report.copy = TRY(host_file_information(out.get(), now->serial));
    report.source = TRY(host_file_information(in.get(), drive_.serial));
    return report;
  }

  // Whether an entry (a folder or a file) may be added here: the rights the handle was opened with
  // grant it, or else the folder's rights now.
  OsResult<void> may_add(bool folder_entry) {
    const std::uint32_t needed = folder_entry ? sddl::kAppendData : sddl::kWriteData;
    if ((opened_with_ & needed) == needed) return {};
    return check_create_in(state_, path_, through(fd_.get()), folder_entry);
  }

  // The entry's file opened as open_file opens it, meeting a filter's reparse point as `how` says.
  OsResult<std::unique_ptr<FileHandle>> open_entry_file(const std::filesystem::path& host,
                                                        const struct stat* existing,
                                                        const OpenOptions& options,
                                                        ReparseOpen how) {
    std::filesystem::path data = host;
    Fd own;
    if (existing != nullptr && how == ReparseOpen::Itself && filter_tag_of(host) != 0) {
      own = TRY(own_stream_of(static_cast<std::uint64_t>(existing->st_size)));
      data = through(own.get());
    }
    // The stand-in is reached through its descriptor's own link.
    const int extra = own.get() >= 0 ? 0 : O_NOFOLLOW;
    auto opened = open_host_file(state_, data, existing, drive_, options, extra);
    // A link put in place between the look and the open.
    if (!opened && opened.error().code == errno_error(ELOOP).code) {
      return fail(win_error(kCantAccessFile));
    }
    return opened;
  }

  // A descriptor of the entry's data for reading, meeting a filter's reparse point as `how` says;
  // 1920 when the entry is no longer the file `looked` at.
  OsResult<Fd> open_data(const std::string& stored, const struct stat& looked, ReparseOpen how) {
    const std::filesystem::path host = through(fd_.get()) / stored;
    if (how == ReparseOpen::Itself && filter_tag_of(host) != 0) {
      return own_stream_of(static_cast<std::uint64_t>(looked.st_size));
    }
    Fd in(::openat(fd_.get(), stored.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0) return fail(errno_error(errno));
    struct stat now {};
    if (::fstat(in.get(), &now) != 0) return fail(errno_error(errno));
    if (now.st_ino != looked.st_ino || now.st_dev != looked.st_dev) {
      return fail(win_error(kCantAccessFile));
    }
    return in;
  }

  std::string child_path(const std::string& name) const {
    return path_.ends_with('\\') ? path_ + name : path_ + "\\" + name;
  }

  OsResult<std::string> owner_of(int fd) {
    auto meta = read_meta(fd);
    if (meta.owner_sid) return *meta.owner_sid;
    return state_.config()->user_sid;
  }

  // The stored spelling of an existing entry; 2 when there is none.
  OsResult<std::string> existing(std::string_view name) {
    TRY(check_entry_name(name));
    auto found = TRY(find_name(state_, fd_.get(), std::string(name)));
    if (!found) return fail(win_error(win::kFileNotFound));
    return std::move(*found);
  }

  // Whether the entry, or anything below it, is held open by a program: Windows refuses to
  // rename or delete such an item, and so does the emulated PC.
  bool held(const std::string& stored) {
    struct stat st {};
    if (::fstatat(fd_.get(), stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) return false;
    return HeldFiles().holds_item(fd_.get(), stored.c_str(), st);
  }

  // The start of an act from an entry of this folder to a new entry of `to`: the failure
  // injection of the operation, both names checked, the other folder (handles of this backend
  // only ever meet handles of this backend) and the entry's stored spelling.
  struct Act {
    EmulatedFolder& target;
    std::string stored;
  };
  OsResult<Act> begin_act(const char* operation, std::string_view name, FolderHandle& to,
                          std::string_view to_name) {
    TRY(check_fault(state_, operation));
    auto* target = dynamic_cast<EmulatedFolder*>(&to);
    if (target == nullptr) return fail(win_error(win::kInvalidHandle));
    TRY(check_entry_name(to_name));
    std::string stored = TRY(existing(name));
    return Act{*target, std::move(stored)};
  }

  // An entry about to have what it carries changed (its descriptor, attributes, times): its
  // stored spelling, opened without following it (1920 for a link), after the rights check.
  struct Change {
    std::string stored;
    Fd entry;
  };
  OsResult<Change> begin_change(std::string_view name, std::uint32_t rights) {
    std::string stored = TRY(existing(name));
    if (drive_.read_only) return fail(win_error(win::kWriteProtect));
    struct stat st {};
    if (::fstatat(fd_.get(), stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(errno_error(errno));
    }
    if (S_ISLNK(st.st_mode)) return fail(win_error(kCantAccessFile));
    TRY(check_rights(state_, child_path(stored), through(fd_.get()) / stored, S_ISDIR(st.st_mode),
                     rights));
    Fd entry(::openat(fd_.get(), stored.c_str(), kEntryFlags));
    if (entry.get() < 0) {
      // A link put in place between the look and the open.
      if (errno == ELOOP) return fail(win_error(kCantAccessFile));
      return fail(errno_error(errno));
    }
    return Change{std::move(stored), std::move(entry)};
  }

  State& state_;
  Fd fd_;
  DriveConfig drive_;
  std::string path_;  // the Windows path it was opened by, in the stored spelling
  std::uint32_t opened_with_;  // the rights over the folder when it was opened
};

// Opens the folder made of the drive and the first `count` names of `parsed`, one name at a time
// without following links: 1920 for a link on the way, 3 for a missing folder (unless created) or
// a file on the way, 267 when the folder itself is a file.
OsResult<std::unique_ptr<EmulatedFolder>> walk(State& state, const ParsedPath& parsed,
                                               std::size_t count, MissingFolders missing) {
  PathResolver resolver(state);
  DriveConfig drive = TRY(resolver.drive(parsed.drive));
  std::filesystem::path root = drive_host_root(state.pc_dir, parsed.drive);
  Fd dir(::open(root.c_str(), kFolderFlags));
  if (dir.get() < 0) return fail(win_error(win::kPathNotFound));
  std::vector<std::string> spelled;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = parsed.names[i];
    auto found = TRY(find_name(state, dir.get(), name));
    if (!found) {
      if (missing == MissingFolders::Fail) return fail(win_error(win::kPathNotFound));
      if (drive.read_only) return fail(win_error(win::kWriteProtect));
      TRY(check_fault(state, "CreateDirectory"));
      TRY(check_create_in(state, windows_text(parsed.drive, spelled), through(dir.get()), true));
      if (::mkdirat(dir.get(), name.c_str(), 0777) == 0) {
        own_created(state, through(dir.get()) / name);
      } else if (errno != EEXIST) {
        return fail(errno_error(errno));
      }
      found = name;
    }
    auto next = open_subfolder(dir.get(), *found);
    if (!next) {
      std::uint32_t code = next.error().code;
      if (code == win::kFileNotFound || (code == win::kDirectory && i + 1 < count)) {
        return fail(win_error(win::kPathNotFound));
      }
      return fail(next.error());
    }
    dir = std::move(*next);
    spelled.push_back(*found);
  }
  return std::make_unique<EmulatedFolder>(state, std::move(dir), std::move(drive),
                                          windows_text(parsed.drive, spelled));
}

// The folder that holds the last name of `path`, walked without following links, and that name.
struct Parent {
  std::unique_ptr<EmulatedFolder> folder;
  std::string name;
};

OsResult<Parent> walk_to_parent(State& state, std::string_view path) {
  ParsedPath parsed = TRY(parse_windows_path(path));
  if (parsed.names.empty()) return fail(win_error(win::kAccessDenied));
  auto folder = TRY(walk(state, parsed, parsed.names.size() - 1, MissingFolders::Fail));
  return Parent{std::move(folder), parsed.names.back()};
}

}  // namespace

OsResult<std::unique_ptr<FolderHandle>> open_folder_no_follow(State& state, std::string_view path,
                                                              MissingFolders missing) {
  ParsedPath parsed = TRY(parse_windows_path(path));
  auto folder = TRY(walk(state, parsed, parsed.names.size(), missing));
  return std::unique_ptr<FolderHandle>(std::move(folder));
}

OsResult<void> rename_no_follow(State& state, std::string_view from, std::string_view to) {
  auto source = TRY(walk_to_parent(state, from));
  auto target = TRY(walk_to_parent(state, to));
  return source.folder->rename(source.name, *target.folder, target.name);
}

int held_folder_descriptor(FolderHandle& folder) {
  auto* emulated = dynamic_cast<EmulatedFolder*>(&folder);
  return emulated != nullptr ? emulated->descriptor() : -1;
}

OsResult<void> remove_tree_no_follow(State& state, std::string_view path) {
  auto item = TRY(walk_to_parent(state, path));
  return item.folder->remove(item.name);
}

}  // namespace quib::platform::emulated

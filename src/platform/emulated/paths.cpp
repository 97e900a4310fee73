// Resolving Windows paths of the emulated PC to host paths: one lstat per component, and for a
// name that misses in its exact spelling the folder's names as the host watch keeps them.
#include "platform/emulated/paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <deque>

#include "base/text.h"
#include "base/win_path.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

constexpr int kMaxLinkHops = 32;

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

struct Entry {
  std::string name;
  struct stat st;
};

// The entry of `dir` (whose lstat is `dir_st`) named `name`: the exact spelling first, else the
// first entry in byte order among those equal without case, which `watch` knows or reads.
OsResult<std::optional<Entry>> find_entry(const std::filesystem::path& dir,
                                          const struct stat& dir_st, const std::string& name,
                                          HostWatch& watch) {
  Entry entry{name, {}};
  std::filesystem::path exact = dir / name;
  if (::lstat(exact.c_str(), &entry.st) == 0) return std::optional<Entry>(std::move(entry));
  int err = errno;
  if (err != ENOENT) return fail(errno_error(err));
  auto stored = TRY(watch.find_without_case(dir, dir_st, name));
  if (!stored) return std::optional<Entry>();
  entry.name = std::move(*stored);
  if (::lstat((dir / entry.name).c_str(), &entry.st) != 0) {
    err = errno;
    if (err == ENOENT) return std::optional<Entry>();  // removed meanwhile
    return fail(errno_error(err));
  }
  return std::optional<Entry>(std::move(entry));
}

// Opens a host path for looking at it only, following no link on the way: the last name may be a
// link, which is then opened itself. -1 with errno when that fails, ENOSYS (or EPERM from a
// sandbox) where the host has no such call.
int open_without_links(const std::filesystem::path& host) {
  struct open_how how {};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, host.c_str(), &how, sizeof how));
}

// Whether open_without_links works on this host; it is tried until the host says it cannot.
std::atomic<bool> links_refusing_open{true};

// The lstat of the host path, with its creation time, when every folder on its way and the path
// itself is opened without following links; nothing with errno set when that fails.
std::optional<struct statx> stat_without_links(const char* host) {
  if (!links_refusing_open.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return std::nullopt;
  }
  int fd = open_without_links(host);
  if (fd < 0) {
    if (errno == ENOSYS || errno == EPERM) links_refusing_open.store(false);
    return std::nullopt;
  }
  struct statx sx {};
  int rc = ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx);
  int err = errno;
  ::close(fd);
  if (rc != 0) {
    errno = err;
    return std::nullopt;
  }
  return sx;
}

// The struct stat that lstat would give, from a statx.
struct stat stat_of(const struct statx& sx) {
  struct stat st {};
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
  st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  return st;
}

}  // namespace

OsResult<ParsedPath> parse_windows_path(std::string_view path) {
  // One reading of path text for the whole program: the guard compares the names that this
  // same split gives, and refuses every spelling whose Win32 reading differs from its text.
  auto read = winpath::read_as_win32(path);
  if (!read) {
    switch (read.error()) {
      case winpath::Win32PathError::NetworkPath:
        return fail(win_error(win::kBadNetPath));
      case winpath::Win32PathError::InvalidName:
        return fail(win_error(win::kInvalidName));
      case winpath::Win32PathError::NotADrivePath:
        break;
    }
    return fail(win_error(win::kPathNotFound));
  }
  return ParsedPath{read->drive, std::move(read->names)};
}

std::string windows_text(char drive, const std::vector<std::string>& names) {
  std::string text{drive, ':', '\\'};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text.push_back('\\');
    text += names[i];
  }
  return text;
}

std::string lower_name(std::string_view name) {
  if (is_ascii(name)) {
    std::string lowered(name);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
  }
  return text::to_lower(name);
}

OsResult<HostLink> read_host_link(const std::filesystem::path& link) {
  std::array<char, PATH_MAX> buffer{};
  ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (n < 0) {
    int err = errno;
    if (err == EINVAL) return fail(win_error(win::kNotAReparsePoint));
    return fail(errno_error(err));
  }
  std::string text(buffer.data(), static_cast<std::size_t>(n));
  HostLink result;
  if (text.size() > 2 && text.ends_with("/.")) {
    result.type = LinkType::DirectorySymlink;
    text.resize(text.size() - 2);
  } else if (text.size() > 1 && text.ends_with('/')) {
    result.type = LinkType::Junction;
    text.pop_back();
  } else {
    struct stat st {};
    bool folder = ::stat(link.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    result.type = folder ? LinkType::Junction : LinkType::FileSymlink;
  }
  std::filesystem::path target(text);
  if (target.is_relative()) target = link.parent_path() / target;
  target = target.lexically_normal();
  if (!target.has_filename() && target.has_parent_path() && target != target.root_path()) {
    target = target.parent_path();
  }
  result.target = std::move(target);
  return result;
}

std::string host_link_text(LinkType type, const std::filesystem::path& link,
                           const std::filesystem::path& target) {
  std::string text = target.lexically_relative(link.parent_path()).string();
  if (text.empty()) text = ".";
  switch (type) {
    case LinkType::Junction:
      text += "/";
      break;
    case LinkType::DirectorySymlink:
      text += "/.";
      break;
    case LinkType::FileSymlink:
      break;
  }
  return text;
}

PathResolver::PathResolver(State& state)
    : state_(state),
      pc_dir_(state.pc_dir),
      drives_dir_((state.pc_dir / "drives").lexically_normal()) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    drive_roots_[letter - 'A'] = drive_host_root(pc_dir_, letter).string();
  }
}

OsResult<DriveConfig> PathResolver::find_drive(const PcConfig& config, char letter) {
  for (const auto& drive : config.drives) {
    if (drive.letter == letter) {
      if (!drive.present) return fail(win_error(win::kNotReady));
      return drive;
    }
  }
  return fail(win_error(win::kPathNotFound));
}

OsResult<DriveConfig> PathResolver::drive(char letter) {
  auto config = state_.config();
  return find_drive(*config, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
}

std::string PathResolver::user_sid() { return state_.config()->user_sid; }

std::optional<ParsedPath> PathResolver::location(const std::filesystem::path& host) const {
  std::filesystem::path normal = host.lexically_normal();
  auto it = normal.begin();
  for (const auto& part : drives_dir_) {
    if (part.empty()) continue;
    if (it == normal.end() || *it != part) return std::nullopt;
    ++it;
  }
  if (it == normal.end()) return std::nullopt;
  std::string letter = it->string();
  if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') return std::nullopt;
  ParsedPath parsed;
  parsed.drive = letter[0];
  for (++it; it != normal.end(); ++it) {
    std::string name = it->string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::nullopt;
    parsed.names.push_back(std::move(name));
  }
  return parsed;
}

std::optional<std::string> PathResolver::windows_path(const std::filesystem::path& host) const {
  auto parsed = location(host);
  if (!parsed) return std::nullopt;
  return windows_text(parsed->drive, parsed->names);
}

// Most paths that the program names are spelt as stored and cross no link: the whole path is then
// one open that refuses links instead of an lstat per name, and a last name that misses in its
// spelling is looked for without case in its folder. Anything else (a folder spelt another way,
// a link on the way, a last link to follow) is left to the walk, which answers the same for these.
std::optional<OsResult<Resolved>> PathResolver::resolve_directly(const ParsedPath& parsed,
                                                                 const DriveConfig& drive,
                                                                 Need need, LastLink last) {
  if (parsed.names.empty()) return std::nullopt;
  // The host path is built as text and made a path once: appending name by name would split
  // the path into its components again at every step.
  std::string text = drive_root_text(parsed.drive);
  std::size_t folder_end = text.size();
  for (const auto& name : parsed.names) {
    folder_end = text.size();
    text.push_back('/');
    text += name;
  }
  Resolved result;
  result.drive = drive;
  result.given_name = parsed.names.back();
  auto found = [&](std::string place, const struct statx& sx,
                   std::vector<std::string> stored) -> std::optional<OsResult<Resolved>> {
    const bool link = S_ISLNK(sx.stx_mode);
    if (link && last == LastLink::Follow) return std::nullopt;
    result.host = std::filesystem::path(std::move(place));
    result.win = windows_text(parsed.drive, stored);
    result.exists = true;
    result.st = stat_of(sx);
    result.sx = sx;
    result.free_of_links = !link;
    return OsResult<Resolved>(std::move(result));
  };
  if (auto sx = stat_without_links(text.c_str())) return found(std::move(text), *sx, parsed.names);
  if (errno != ENOENT) return std::nullopt;

  // The open that refused links failed for a missing name, so every folder it went through on
  // the way there is not a link: the folder of the last name is looked at with one call that
  // does not follow the folder itself. When the missing name lies further up, that look fails
  // too and the walk answers.
  std::string folder = text.substr(0, folder_end);
  struct statx folder_sx {};
  if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
              &folder_sx) != 0 ||
      !S_ISDIR(folder_sx.stx_mode)) {
    return std::nullopt;
  }
  const std::filesystem::path folder_path(std::move(folder));
  auto stored =
      state_.watch->find_without_case(folder_path, stat_of(folder_sx), parsed.names.back());
  if (!stored) return OsResult<Resolved>(fail(stored.error()));
  std::vector<std::string> names = parsed.names;
  if (*stored) {
    std::filesystem::path place = folder_path / **stored;
    struct statx sx {};
    if (::statx(AT_FDCWD, place.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &sx) == 0) {
      names.back() = **stored;
      return found(place.string(), sx, std::move(names));
    }
    if (errno != ENOENT) return OsResult<Resolved>(fail(errno_error(errno)));
  }
  if (need == Need::Whole) return OsResult<Resolved>(fail(win_error(win::kFileNotFound)));
  result.host = std::filesystem::path(std::move(text));
  result.win = windows_text(parsed.drive, names);
  result.exists = false;
  result.free_of_links = true;
  return OsResult<Resolved>(std::move(result));
}

const std::string& PathResolver::drive_root_text(char letter) {
  auto upper = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(letter)));
  return drive_roots_[upper >= 'A' && upper <= 'Z' ? upper - 'A' : 0];
}

bool PathResolver::reached_without_links(std::string_view path) {
  auto parsed = parse_windows_path(path);
  if (!parsed || parsed->names.empty()) return false;
  auto config = state_.config();
  if (!find_drive(*config, parsed->drive)) return false;
  std::string host = drive_root_text(parsed->drive);
  for (const auto& name : parsed->names) {
    host.push_back('/');
    host += name;
  }
  auto sx = stat_without_links(host.c_str());
  return sx && !S_ISLNK(sx->stx_mode);
}

OsResult<Resolved> PathResolver::resolve(std::string_view path, Need need, LastLink last) {
  ParsedPath parsed = TRY(parse_windows_path(path));
  auto config = state_.config();
  Resolved result;
  result.drive = TRY(find_drive(*config, parsed.drive));
  if (auto direct = resolve_directly(parsed, result.drive, need, last)) return std::move(*direct);
  char letter = parsed.drive;
  std::filesystem::path host = drive_host_root(pc_dir_, letter);
  std::vector<std::string> stored;
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(win_error(win::kPathNotFound));
  }
  std::deque<std::string> pending(std::make_move_iterator(parsed.names.begin()),
                                  std::make_move_iterator(parsed.names.end()));
  std::string given;
  int hops = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    const bool is_last = pending.empty();
    auto found = TRY(find_entry(host, st, name, *state_.watch));
    if (!found) {
      if (is_last && need == Need::Parent) {
        result.host = host / name;
        stored.push_back(name);
        result.win = windows_text(letter, stored);
        result.given_name = std::move(name);
        result.exists = false;
        return result;
      }
      return fail(win_error(is_last ? win::kFileNotFound : win::kPathNotFound));
    }
    if (S_ISLNK(found->st.st_mode) && (!is_last || last == LastLink::Follow)) {
      if (++hops > kMaxLinkHops) return fail(win_error(kCantResolveName));
      auto link = TRY(read_host_link(host / found->name));
      auto target = location(link.target);
      if (!target) return fail(win_error(kCantAccessFile));
      result.drive = TRY(find_drive(*config, target->drive));
      letter = target->drive;
      host = drive_host_root(pc_dir_, letter);
      stored.clear();
      if (::lstat(host.c_str(), &st) != 0) return fail(win_error(win::kPathNotFound));
      pending.insert(pending.begin(), std::make_move_iterator(target->names.begin()),
                     std::make_move_iterator(target->names.end()));
      given = target->names.empty() ? std::string() : target->names.back();
      continue;
    }
    if (!is_last && !S_ISDIR(found->st.st_mode)) return fail(win_error(win::kPathNotFound));
    host /= found->name;
    stored.push_back(std::move(found->name));
    st = found->st;
    given = std::move(name);
  }
  result.host = std::move(host);
  result.win = windows_text(letter, stored);
  result.is_root = stored.empty();
  result.given_name = result.is_root ? std::string() : std::move(given);
  result.exists = true;
  result.st = st;
  return result;
}

OsResult<void> create_host_folders(const std::filesystem::path& pc_dir, std::string_view path) {
  ParsedPath parsed = TRY(parse_windows_path(path));
  std::filesystem::path host = drive_host_root(pc_dir, parsed.drive);
  std::error_code ec;
  std::filesystem::create_directories(host, ec);
  if (ec) return fail(errno_error(ec.value()));
  HostWatch unwatched;
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return fail(errno_error(errno));
  for (const auto& name : parsed.names) {
    auto found = TRY(find_entry(host, st, name, unwatched));
    if (found) {
      if (!S_ISDIR(found->st.st_mode)) return fail(win_error(win::kAlreadyExists));
      host /= found->name;
      st = found->st;
      continue;
    }
    host /= name;
    if (::mkdir(host.c_str(), 0777) != 0 && errno != EEXIST) return fail(errno_error(errno));
    if (::lstat(host.c_str(), &st) != 0) return fail(errno_error(errno));
  }
  return {};
}

}  // namespace quib::platform::emulated

// Extended-attribute storage of the Windows-only facts about a host file.
#include "platform/emulated/meta_store.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

// Reads one attribute through `get` (lgetxattr or fgetxattr); nothing when absent.
template <class Get>
std::optional<std::string> read_value(Get get, const char* name) {
  char buffer[256];
  ssize_t n = get(name, buffer, sizeof buffer);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

template <class T>
std::optional<T> parse_number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  T value{};
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Fills `meta` from the names present in `list` (as llistxattr gives them: NUL-separated).
template <class Get>
StoredMeta read_listed(std::string_view list, Get get) {
  StoredMeta meta;
  while (!list.empty()) {
    std::size_t end = list.find('\0');
    std::string_view name = list.substr(0, end);
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    if (name == kAttrsXattr) {
      meta.attributes = parse_number<std::uint32_t>(read_value(get, kAttrsXattr));
    } else if (name == kReparseXattr) {
      meta.reparse_tag = parse_number<std::uint32_t>(read_value(get, kReparseXattr));
    } else if (name == kOwnerXattr) {
      meta.owner_sid = read_value(get, kOwnerXattr);
    } else if (name == kCtimeXattr) {
      meta.created_ticks = parse_number<std::int64_t>(read_value(get, kCtimeXattr));
    }
  }
  return meta;
}

// Fills the meta from what a listing call gave: `n` bytes of `names`, or -1 with `err`.
template <class Get>
StoredMeta read_names(ssize_t n, int err, const char* names, Get get) {
  if (n < 0 && err == ERANGE) {
    // Too many other attributes to list here: ask for ours one by one.
    static constexpr char kOurs[] =
        "user.quib.attrs\0user.quib.reparse\0user.quib.owner\0user.quib.ctime";
    return read_listed(std::string_view(kOurs, sizeof kOurs - 1), get);
  }
  if (n <= 0) return {};
  return read_listed(std::string_view(names, static_cast<std::size_t>(n)), get);
}

template <class List, class Get>
StoredMeta read_with(List list, Get get) {
  // Listing first costs one call for the common file that carries nothing.
  char names[1024];
  ssize_t n = list(names, sizeof names);
  return read_names(n, errno, names, get);
}

template <class Set, class Remove>
OsResult<void> write_value(Set set, Remove remove, const char* name,
                           const std::optional<std::string>& value) {
  if (value) {
    if (set(name, value->data(), value->size()) != 0) {
      int err = errno;
      // The host refuses user attributes on some items (links, special files).
      if (err == EPERM || err == ENOTSUP) return fail(win_error(win::kNotSupported));
      return fail(errno_error(err));
    }
    return {};
  }
  if (remove(name) != 0 && errno != ENODATA) return fail(errno_error(errno));
  return {};
}

template <class T>
std::optional<std::string> as_text(std::optional<T> value) {
  if (!value) return std::nullopt;
  return std::to_string(*value);
}

OsResult<void> write_path(const std::filesystem::path& host, const char* name,
                          const std::optional<std::string>& value) {
  const char* path = host.c_str();
  return write_value([path](const char* n, const char* data,
                            std::size_t size) { return ::lsetxattr(path, n, data, size, 0); },
                     [path](const char* n) { return ::lremovexattr(path, n); }, name, value);
}

OsResult<void> write_fd(int fd, const char* name, const std::optional<std::string>& value) {
  return write_value([fd](const char* n, const char* data,
                          std::size_t size) { return ::fsetxattr(fd, n, data, size, 0); },
                     [fd](const char* n) { return ::fremovexattr(fd, n); }, name, value);
}

// listxattrat(2), Linux 6.13 on; the C library may not name it yet. Its number is the same on
// every architecture.
#ifndef SYS_listxattrat
#define SYS_listxattrat 465
#endif
// Cleared once the kernel answers that it has no listxattrat.
std::atomic<bool> list_at_available{true};

}  // namespace

StoredMeta read_meta_at(int dir_fd, const char* name, const std::filesystem::path& folder) {
  if (list_at_available.load(std::memory_order_relaxed)) {
    // Relative to the open folder, the kernel looks up one name instead of the whole path.
    char names[1024];
    const auto n = static_cast<ssize_t>(
        ::syscall(SYS_listxattrat, dir_fd, name, AT_SYMLINK_NOFOLLOW, names, sizeof names));
    const int err = errno;
    if (n == 0) return {};
    if (n > 0 || err == ERANGE) {
      const std::filesystem::path host = folder / name;
      const char* path = host.c_str();
      return read_names(n, err, names, [path](const char* attr, char* buffer, std::size_t size) {
        return ::lgetxattr(path, attr, buffer, size);
      });
    }
    // A kernel without the call, or a sandbox that forbids it, answers every entry the same
    // way: stop asking. Any other failure is answered by the read by path, which has always
    // said what a failed read means; it never passes for "no attributes" here.
    if (err == ENOSYS || err == EPERM) list_at_available.store(false, std::memory_order_relaxed);
  }
  return read_meta(folder / name);
}

StoredMeta read_meta(const std::filesystem::path& host) {
  const char* path = host.c_str();
  return read_with([path](char* list, std::size_t size) { return ::llistxattr(path, list, size); },
                   [path](const char* name, char* buffer, std::size_t size) {
                     return ::lgetxattr(path, name, buffer, size);
                   });
}

StoredMeta read_meta(int fd) {
  return read_with([fd](char* list, std::size_t size) { return ::flistxattr(fd, list, size); },
                   [fd](const char* name, char* buffer, std::size_t size) {
                     return ::fgetxattr(fd, name, buffer, size);
                   });
}

OsResult<void> store_attributes(const std::filesystem::path& host,
                                std::optional<std::uint32_t> attributes) {
  return write_path(host, kAttrsXattr, as_text(attributes));
}

OsResult<void> store_reparse_tag(const std::filesystem::path& host,
                                 std::optional<std::uint32_t> tag) {
  return write_path(host, kReparseXattr, as_text(tag));
}

OsResult<void> store_owner_sid(const std::filesystem::path& host, std::optional<std::string> sid) {
  return write_path(host, kOwnerXattr, sid);
}

OsResult<void> store_created_ticks(const std::filesystem::path& host,
                                   std::optional<std::int64_t> ticks) {
  return write_path(host, kCtimeXattr, as_text(ticks));
}

std::optional<std::string> read_long_value(const std::filesystem::path& host, const char* name,
                                           std::size_t limit) {
  std::string buffer(limit, '\0');
  ssize_t n = ::lgetxattr(host.c_str(), name, buffer.data(), buffer.size());
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

std::optional<std::string> read_security_descriptor(const std::filesystem::path& host) {
  return read_long_value(host, kSecurityXattr, kMaxSecurityDescriptor);
}

std::optional<std::string> read_security_descriptor(int fd) {
  std::string buffer(kMaxSecurityDescriptor, '\0');
  ssize_t n = ::fgetxattr(fd, kSecurityXattr, buffer.data(), buffer.size());
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

std::optional<std::string> read_version_resource(const std::filesystem::path& host) {
  return read_long_value(host, kVersionXattr, kMaxVersionResource);
}

OsResult<void> store_version_resource(const std::filesystem::path& host, std::string_view json) {
  return write_path(host, kVersionXattr, std::string(json));
}

OsResult<void> store_security_descriptor(const std::filesystem::path& host, std::string_view sddl) {
  return write_path(host, kSecurityXattr, std::string(sddl));
}

OsResult<void> store_attributes(int fd, std::optional<std::uint32_t> attributes) {
  return write_fd(fd, kAttrsXattr, as_text(attributes));
}

OsResult<void> store_owner_sid(int fd, std::optional<std::string> sid) {
  return write_fd(fd, kOwnerXattr, sid);
}

OsResult<void> store_security_descriptor(int fd, std::string_view sddl) {
  return write_fd(fd, kSecurityXattr, std::string(sddl));
}

OsResult<void> store_created_ticks(int fd, std::optional<std::int64_t> ticks) {
  return write_fd(fd, kCtimeXattr, as_text(ticks));
}

OsResult<void> copy_content_meta(int from, int to) {
  std::string buffer(kMaxVersionResource, '\0');
  for (const char* name : {kDateTakenXattr, kDateEncodedXattr, kVersionXattr}) {
    ssize_t n = ::fgetxattr(from, name, buffer.data(), buffer.size());
    if (n < 0) continue;  // absent (or larger than any value written)
    if (::fsetxattr(to, name, buffer.data(), static_cast<std::size_t>(n), 0) != 0) {
      return fail(errno_error(errno));
    }
  }
  return {};
}

}  // namespace quib::platform::emulated

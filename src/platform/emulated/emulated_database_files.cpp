// The emulated PC's database files: a thin VFS over SQLite's own unix VFS. Names are Windows paths
// resolved through the installed PC, and the PC's rules apply to a database and its companions as
// to any file: drive letters, read-only drives (a file on one opens read-only, as SQLite does on
// Windows when a read-write open is refused), free space, files held open by another program, and
// the failures injected by name ("CreateFile", "ReadFile", "WriteFile", "SetEndOfFile",
// "FlushFileBuffers", "GetFileSizeEx", "LockFile", "DeleteFile", "GetFileAttributesEx").
//
// Locking and shared memory stay SQLite's own (POSIX locks and the mapped -shm file), so every
// process of the PC (and the elevated child) shares one database as before. A lock that cannot be
// taken answers busy, as SQLite's Windows VFS does, and SQLite's busy handler retries it.
//
// While SQLite has a file open, this VFS holds it open the way Windows does: one descriptor per
// host file and process carries an OFD read lock on byte 0, which the PC's "held open" check sees,
// so another process (or a rename in this one) cannot move or delete it. Byte 0 is never locked
// by SQLite, and a read lock conflicts with no read lock, so SQLite's locking is undisturbed. The
// descriptor is closed only when the last file SQLite had open on it is closed: closing any
// descriptor of a file drops every POSIX lock the process holds on it, SQLite's included.
//
// A folder held for the connections of an elevated run (hold_folder) is named to SQLite through
// its descriptor ("/proc/self/fd/N/quib.db"): the host resolves that to the held folder itself
// whatever its path names now, SQLite derives the companions' names from it, and its own opens
// refuse a symbolic link at the last name (O_NOFOLLOW). This VFS refuses any other reparse point
// there before SQLite opens it.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/time_text.h"
#include "base/win_path.h"
#include "platform/emulated/emulated_state.h"
#include "platform/emulated/win_errors.h"
#include "platform/emulated/held_files.h"

namespace quib::platform::emulated {
namespace {

using FileKey = std::pair<dev_t, ino_t>;

// --- Holds -----------------------------------------------------------------------------------

struct HoldEntry {
  std::vector<int> fds;  // usually one; more only when a file was replaced under its name
  int count = 0;
};

std::mutex& holds_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<FileKey, HoldEntry>& holds() {
  static std::map<FileKey, HoldEntry> entries;
  return entries;
}

// Holds the host file open for one more SQLite file; nothing when it cannot be opened (the
// connection then works without the hold).
std::optional<FileKey> take_hold(const char* host) {
  std::lock_guard lock(holds_mutex());
  struct stat st {};
  if (::lstat(host, &st) == 0) {
    // Already held by this process: share the descriptor without opening another.
    auto it = holds().find(FileKey{st.st_dev, st.st_ino});
    if (it != holds().end()) {
      ++it->second.count;
      return it->first;
    }
  }
  int fd = ::open(host, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  if (::fstat(fd, &st) != 0) {
    // No descriptor of this file is held yet, so closing this one drops no lock we rely on.
    ::close(fd);
    return std::nullopt;
  }
  FileKey key{st.st_dev, st.st_ino};
  HoldEntry& entry = holds()[key];
  if (entry.fds.empty()) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    // Refused only while another program holds the file for writing; SQLite works all the same.
    (void)::fcntl(fd, F_OFD_SETLK, &fl);
  }
  // Kept even when the file was held meanwhile under another name: closing it now could drop
  // locks that SQLite holds on the same file.
  entry.fds.push_back(fd);
  ++entry.count;
  return key;
}

void drop_hold(FileKey key) {
  std::lock_guard lock(holds_mutex());
  auto it = holds().find(key);
  if (it == holds().end() || --it->second.count > 0) return;
  for (int fd : it->second.fds) ::close(fd);
  holds().erase(it);
}

// --- The PC behind the VFS -------------------------------------------------------------------

class EmulatedDatabaseFiles;

// The database files of the installed PC; null when no emulated PC is installed.
EmulatedDatabaseFiles* current();

class EmulatedDatabaseFiles final : public DatabaseFiles {
 public:
  explicit EmulatedDatabaseFiles(State& state)
      : state_(state), drives_dir_((state.pc_dir / "drives").lexically_normal()) {}

  sqlite3_vfs* vfs() override;

  // A library SQLite was asked to load (load_extension): logged to log/libraries.jsonl. The
  // emulated PC runs no Windows library, so nothing is ever loaded.
  void log_library_request(std::string_view name) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["at"] = format_rfc3339_utc(state_.clock->now());
    line["library"] = name;
    append_log(state_.pc_dir, "libraries.jsonl",
               line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }

  OsResult<std::unique_ptr<HeldDatabaseFolder>> hold_folder(std::string_view path) override;

  // The host file of a Windows path (its folder must exist; the file itself may be new): in a held
  // folder, the name through the folder's descriptor.
  OsResult<std::string> host_name(std::string_view path) {
    if (auto through = held_name(path)) return *through;
    return state_.files->host_path(path);
  }

  // The drive that holds a host file SQLite names, as pc.json describes it now; nothing for a
  // file outside the PC's drives.
  std::optional<DriveConfig> drive_of(std::string_view host) {
    std::optional<char> letter;
    if (auto entry = held_entry(host)) letter = entry->letter;
    if (!letter) {
      std::filesystem::path relative =
          std::filesystem::path(host).lexically_normal().lexically_relative(drives_dir_);
      auto first = relative.begin();
      if (first == relative.end()) return std::nullopt;
      std::string name = first->string();
      if (name.size() != 1 || name[0] < 'A' || name[0] > 'Z') return std::nullopt;
      letter = name[0];
    }
    auto config = state_.config();
    const DriveConfig* drive = config->drive(*letter);
    if (drive == nullptr || !drive->present) return std::nullopt;
    return *drive;
  }

  // For a host name of an entry of a held folder: the folder's descriptor and drive, and the
  // entry's name.
  struct HeldEntry {
    int folder = -1;
    char letter = 0;
    std::string name;
  };
  std::optional<HeldEntry> held_entry(std::string_view host) {
    std::lock_guard lock(held_mutex_);
    for (const Held& held : held_) {
      if (host.size() > held.host.size() + 1 && host.starts_with(held.host) &&
          host[held.host.size()] == '/') {
        std::string name(host.substr(held.host.size() + 1));
        if (name.find('/') != std::string::npos) return std::nullopt;
        return HeldEntry{held.fd, held.letter, std::move(name)};
      }
    }
    return std::nullopt;
  }

  void release(int fd) {
    std::lock_guard lock(held_mutex_);
    std::erase_if(held_, [&](const Held& held) { return held.fd == fd; });
  }

  // The failure injected for the next call of `operation`, if any.
  bool fails(const char* operation) { return state_.faults.check(operation).has_value(); }
  std::optional<OsError> failure(const char* operation) { return state_.faults.check(operation); }

 private:
  // A held folder: its Windows path's lower-cased components, its drive, its descriptor and the
  // host name that reaches it through the descriptor.
  struct Held {
    std::vector<std::string> components;
    char letter = 0;
    int fd = -1;
    std::string host;
  };

  // The name through a held folder of a Windows path whose folder is held.
  std::optional<std::string> held_name(std::string_view path) {
    auto folder = winpath::parent(path);
    auto name = winpath::file_name(path);
    if (!folder || !name) return std::nullopt;
    const std::vector<std::string> components = winpath::lowercase_components(*folder);
    std::lock_guard lock(held_mutex_);
    for (const Held& held : held_) {
      if (held.components == components) return held.host + "/" + *name;
    }
    return std::nullopt;
  }

  State& state_;
  std::filesystem::path drives_dir_;
  std::mutex held_mutex_;
  std::vector<Held> held_;
};

// A folder held for the database's connections; it leaves the VFS's table when it goes.
class EmulatedHeldFolder final : public HeldDatabaseFolder {
 public:
  EmulatedHeldFolder(EmulatedDatabaseFiles& files, std::unique_ptr<FolderHandle> folder, int fd)
      : files_(files), folder_(std::move(folder)), fd_(fd) {}
  ~EmulatedHeldFolder() override { files_.release(fd_); }
  EmulatedHeldFolder(const EmulatedHeldFolder&) = delete;
  EmulatedHeldFolder& operator=(const EmulatedHeldFolder&) = delete;
  FolderHandle& folder() override { return *folder_; }

 private:
  EmulatedDatabaseFiles& files_;
  std::unique_ptr<FolderHandle> folder_;
  int fd_;
};

OsResult<std::unique_ptr<HeldDatabaseFolder>> EmulatedDatabaseFiles::hold_folder(
    std::string_view path) {
  auto letter = winpath::drive_letter(path);
  if (!letter) return fail(win_error(win::kPathNotFound));
  auto folder = TRY(open_folder_no_follow(state_, path, MissingFolders::Fail));
  const int fd = held_folder_descriptor(*folder);
  {
    std::lock_guard lock(held_mutex_);
    held_.push_back(Held{winpath::lowercase_components(path),
                         static_cast<char>(std::toupper(static_cast<unsigned char>(*letter))), fd,
                         "/proc/self/fd/" + std::to_string(fd)});
  }
  return std::unique_ptr<HeldDatabaseFolder>(
      std::make_unique<EmulatedHeldFolder>(*this, std::move(folder), fd));
}

EmulatedDatabaseFiles* current() {
  if (!has_platform()) return nullptr;
  return dynamic_cast<EmulatedDatabaseFiles*>(&os().database_files());
}

// Whether another program holds the host file open (its own hold included).
bool held_open(const char* host) {
  struct stat st {};
  if (::lstat(host, &st) != 0) return false;
  return HeldFiles().holds_item(AT_FDCWD, host, st);
}

// --- The VFS ---------------------------------------------------------------------------------

sqlite3_vfs* unix_vfs() {
  static sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  return vfs;
}

// A file as SQLite holds it: this header, then the unix VFS's own file.
struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool checked;         // a file of the PC (temporary files of SQLite are not)
  std::uint64_t free_bytes;  // of its drive, when it was opened
  bool held;
  dev_t held_dev;
  ino_t held_ino;
};

constexpr std::size_t kRealOffset =
    (sizeof(ShimFile) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
    alignof(std::max_align_t);

ShimFile* shim(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file); }
sqlite3_file* real(sqlite3_file* file) { return shim(file)->real; }

// Whether the injected failure of `operation` hits this call.
bool injected(sqlite3_file* file, const char* operation) {
  if (!shim(file)->checked) return false;
  EmulatedDatabaseFiles* files = current();
  return files != nullptr && files->fails(operation);
}

int file_close(sqlite3_file* file) {
  ShimFile* s = shim(file);
  int rc = s->real->pMethods->xClose(s->real);
  // After SQLite's own close, which may keep its descriptor for locks of other connections.
  if (s->held) drop_hold(FileKey{s->held_dev, s->held_ino});
  s->held = false;
  return rc;
}

int file_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  if (injected(file, "ReadFile")) return SQLITE_IOERR_READ;
  return real(file)->pMethods->xRead(real(file), buffer, amount, offset);
}

int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  ShimFile* s = shim(file);
  if (s->checked) {
    EmulatedDatabaseFiles* files = current();
    if (files == nullptr) return SQLITE_IOERR_WRITE;
    if (auto error = files->failure("WriteFile")) {
      return error->code == win::kDiskFull ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    }
    // Only the bytes that grow the file take free space; the size is read only when the write
    // could exceed it.
    auto end = static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(amount);
    if (end > s->free_bytes) {
      sqlite3_int64 size = 0;
      int rc = s->real->pMethods->xFileSize(s->real, &size);
      if (rc != SQLITE_OK) return rc;
      if (end > static_cast<std::uint64_t>(size) &&
          end - static_cast<std::uint64_t>(size) > s->free_bytes) {
        return SQLITE_FULL;
      }
    }
  }
  return s->real->pMethods->xWrite(s->real, data, amount, offset);
}

int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (injected(file, "SetEndOfFile")) return SQLITE_IOERR_TRUNCATE;
  return real(file)->pMethods->xTruncate(real(file), size);
}

int file_sync(sqlite3_file* file, int flags) {
  if (injected(file, "FlushFileBuffers")) return SQLITE_IOERR_FSYNC;
  return real(file)->pMethods->xSync(real(file), flags);
}

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  if (injected(file, "GetFileSizeEx")) return SQLITE_IOERR_FSTAT;
  return real(file)->pMethods->xFileSize(real(file), size);
}

int file_lock(sqlite3_file* file, int level) {
  if (injected(file, "LockFile")) return SQLITE_BUSY;
  return real(file)->pMethods->xLock(real(file), level);
}

int file_unlock(sqlite3_file* file, int level) {
  return real(file)->pMethods->xUnlock(real(file), level);
}

int file_check_reserved_lock(sqlite3_file* file, int* out) {
  return real(file)->pMethods->xCheckReservedLock(real(file), out);
}

int file_control(sqlite3_file* file, int op, void* arg) {
  return real(file)->pMethods->xFileControl(real(file), op, arg);
}

int file_sector_size(sqlite3_file* file) {
  return real(file)->pMethods->xSectorSize(real(file));
}

int file_device_characteristics(sqlite3_file* file) {
  return real(file)->pMethods->xDeviceCharacteristics(real(file));
}

int file_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
}

int file_shm_lock(sqlite3_file* file, int offset, int count, int flags) {
  if ((flags & SQLITE_SHM_LOCK) != 0 && injected(file, "LockFile")) return SQLITE_BUSY;
  return real(file)->pMethods->xShmLock(real(file), offset, count, flags);
}

void file_shm_barrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }

int file_shm_unmap(sqlite3_file* file, int delete_flag) {
  return real(file)->pMethods->xShmUnmap(real(file), delete_flag);
}

// Version 2: no memory-mapped reads, so every read of the file comes through file_read.
const sqlite3_io_methods kFileMethods = {
    2,
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_check_reserved_lock,
    file_control,
    file_sector_size,
    file_device_characteristics,
    file_shm_map,
    file_shm_lock,
    file_shm_barrier,
    file_shm_unmap,
    nullptr,
    nullptr,
};

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  ShimFile* s = shim(file);
  s->base.pMethods = nullptr;
  s->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  s->checked = false;
  s->free_bytes = 0;
  s->held = false;
  sqlite3_vfs* base = unix_vfs();
  // SQLite's temporary files (no name, or deleted on close) live outside the PC.
  const bool temporary = name == nullptr || (flags & SQLITE_OPEN_DELETEONCLOSE) != 0;
  if (!temporary) {
    EmulatedDatabaseFiles* files = current();
    if (files == nullptr) return SQLITE_CANTOPEN;
    auto drive = files->drive_of(name);
    if (!drive) return SQLITE_CANTOPEN;
    if (files->fails("CreateFile")) return SQLITE_CANTOPEN;
    if ((flags & SQLITE_OPEN_READWRITE) != 0 && drive->read_only) {
      if ((flags & SQLITE_OPEN_EXCLUSIVE) != 0) return SQLITE_CANTOPEN;
      flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    }
    // In a held folder a link or any other reparse point at the name is refused.
    if (auto entry = files->held_entry(name)) {
      struct stat st {};
      if (::fstatat(entry->folder, entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return SQLITE_CANTOPEN;
        auto own = host_item_stat(std::filesystem::path(name));
        if (!own || own->is_reparse_point() || own->is_directory()) return SQLITE_CANTOPEN;
      }
    }
    s->checked = true;
    s->free_bytes = drive->free_bytes;
  }
  int rc = base->xOpen(base, name, s->real, flags, out_flags);
  if (rc != SQLITE_OK) return rc;
  if (!temporary) {
    if (auto key = take_hold(name)) {
      s->held = true;
      s->held_dev = key->first;
      s->held_ino = key->second;
    }
  }
  s->base.pMethods = &kFileMethods;
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  EmulatedDatabaseFiles* files = current();
  if (files == nullptr) return SQLITE_IOERR_DELETE;
  auto drive = files->drive_of(name);
  if (!drive || files->fails("DeleteFile") || drive->read_only || held_open(name)) {
    return SQLITE_IOERR_DELETE;
  }
  sqlite3_vfs* base = unix_vfs();
  return base->xDelete(base, name, sync_dir);
}

int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  EmulatedDatabaseFiles* files = current();
  if (files == nullptr) return SQLITE_IOERR_ACCESS;
  if (files->fails("GetFileAttributesEx")) return SQLITE_IOERR_ACCESS;
  sqlite3_vfs* base = unix_vfs();
  int rc = base->xAccess(base, name, flags, out);
  if (rc == SQLITE_OK && flags == SQLITE_ACCESS_READWRITE && *out != 0) {
    auto drive = files->drive_of(name);
    if (!drive || drive->read_only) *out = 0;
  }
  return rc;
}

// The database name is a Windows path: SQLite works with the full name of its host file, from
// which it also names the companions.
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  EmulatedDatabaseFiles* files = current();
  if (files == nullptr) return SQLITE_CANTOPEN;
  auto host = files->host_name(name);
  if (!host) return SQLITE_CANTOPEN;
  // A name through a held folder is given as it is: resolving it would name the folder by its
  // path again.
  if (files->held_entry(*host)) {
    if (host->size() + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, host->c_str(), host->size() + 1);
    return SQLITE_OK;
  }
  sqlite3_vfs* base = unix_vfs();
  return base->xFullPathname(base, host->c_str(), size, out);
}

// Extension libraries: the request is logged and refused; no host library is ever loaded.
void* vfs_dl_open(sqlite3_vfs*, const char* name) {
  if (EmulatedDatabaseFiles* files = current()) files->log_library_request(name ? name : "");
  return nullptr;
}
void vfs_dl_error(sqlite3_vfs*, int size, char* out) {
  if (size > 0) std::snprintf(out, static_cast<std::size_t>(size), "%s", "no se puede cargar");
}
void (*vfs_dl_sym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void vfs_dl_close(sqlite3_vfs*, void*) {}
int vfs_randomness(sqlite3_vfs*, int size, char* out) {
  return unix_vfs()->xRandomness(unix_vfs(), size, out);
}
int vfs_sleep(sqlite3_vfs*, int microseconds) {
  return unix_vfs()->xSleep(unix_vfs(), microseconds);
}
int vfs_current_time(sqlite3_vfs*, double* out) {
  return unix_vfs()->xCurrentTime(unix_vfs(), out);
}
int vfs_get_last_error(sqlite3_vfs*, int size, char* out) {
  return unix_vfs()->xGetLastError(unix_vfs(), size, out);
}
int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return unix_vfs()->xCurrentTimeInt64(unix_vfs(), out);
}

sqlite3_vfs make_vfs() {
  sqlite3_vfs vfs{};
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(kRealOffset) + unix_vfs()->szOsFile;
  vfs.mxPathname = unix_vfs()->mxPathname;
  vfs.zName = "quib-pc";
  vfs.xOpen = vfs_open;
  vfs.xDelete = vfs_delete;
  vfs.xAccess = vfs_access;
  vfs.xFullPathname = vfs_full_pathname;
  vfs.xDlOpen = vfs_dl_open;
  vfs.xDlError = vfs_dl_error;
  vfs.xDlSym = vfs_dl_sym;
  vfs.xDlClose = vfs_dl_close;
  vfs.xRandomness = vfs_randomness;
  vfs.xSleep = vfs_sleep;
  vfs.xCurrentTime = vfs_current_time;
  vfs.xGetLastError = vfs_get_last_error;
  vfs.xCurrentTimeInt64 = vfs_current_time_int64;
  return vfs;
}

sqlite3_vfs* EmulatedDatabaseFiles::vfs() {
  static sqlite3_vfs vfs = make_vfs();
  return &vfs;
}

}  // namespace

bool database_file_open_here(dev_t device, ino_t inode) {
  std::lock_guard lock(holds_mutex());
  return holds().contains(FileKey{device, inode});
}

std::unique_ptr<DatabaseFiles> make_database_files(State& state) {
  return std::make_unique<EmulatedDatabaseFiles>(state);
}

}  // namespace quib::platform::emulated

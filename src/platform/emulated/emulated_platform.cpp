// The emulated PC platform: opens a PC folder, builds its facilities and keeps the state they
// share (the cached machine description, the fixed clock, the failures to inject).
#include "platform/emulated/emulated_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/emulated/emulated_state.h"
#include "platform/emulated/scheduled_tasks.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {

namespace {

// Whether pc.json, as `now` found it, is the file that `before` described.
bool same_stamp(const struct stat& before, const struct stat& now) {
  return before.st_ino == now.st_ino && before.st_dev == now.st_dev &&
         before.st_size == now.st_size && before.st_mtim.tv_sec == now.st_mtim.tv_sec &&
         before.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

}  // namespace

std::shared_ptr<const PcConfig> EmulatedPlatform::State::config() {
  // One platform call asks for the machine at every step (each path, each folder's rights):
  // it sees pc.json as its first question found it, without the lock and the watch each time.
  struct Taken {
    const State* state = nullptr;
    std::uint64_t operation = 0;
    std::shared_ptr<const PcConfig> config;
  };
  thread_local Taken taken;
  const std::uint64_t operation = watch->operation_number();
  if (operation != 0 && taken.state == this && taken.operation == operation) return taken.config;
  auto config = read_config();
  if (operation != 0) taken = Taken{this, operation, config};
  return config;
}

std::shared_ptr<const PcConfig> EmulatedPlatform::State::read_config() {
  const std::optional<std::uint64_t> version = watch->config_version();
  // A description read after the watch answered this version or a later one holds every change.
  if (version && cached_version.load() >= *version) {
    if (auto config = cached_config.load()) return config;
  }
  std::lock_guard lock(config_mutex);
  auto cached = cached_config.load();
  if (cached && version && cached_version.load() >= *version) return cached;
  // The stamp is taken before reading, so a change that lands during the read is seen by the
  // next call. It only decides where pc.json is not watched: a rewrite within one tick of the
  // file system's clock that keeps the size leaves the same stamp.
  struct stat now {};
  bool found = ::stat((pc_dir / "pc.json").c_str(), &now) == 0;
  if (cached && !version && found && stamped && same_stamp(cached_stamp, now)) return cached;
  auto loaded = load_pc_config(pc_dir);
  if (loaded) {
    cached = std::make_shared<const PcConfig>(std::move(*loaded));
    cached_stamp = now;
    stamped = found;
    cached_config.store(cached);
    cached_version.store(version.value_or(0));
  } else if (!cached) {
    // Only possible when pc.json vanished after open(); the defaults keep callers going and
    // every drive lookup fails. Its version is not kept: the next call reads pc.json again, as
    // after any failed reading (a file being written may be complete by then).
    std::fprintf(stderr, "pc.json: %s\n", loaded.error().message.c_str());
    cached = std::make_shared<const PcConfig>();
    cached_config.store(cached);
  }
  return cached;
}

void append_log(const std::filesystem::path& pc_dir, std::string_view file,
                std::string_view json_line) {
  std::filesystem::path dir = pc_dir / "log";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::path path = dir / file;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "log %s: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  // One write per line: with O_APPEND each line lands whole even when processes log at once.
  std::string line(json_line);
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "log %s: %s\n", path.c_str(), std::strerror(errno));
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

OsResult<std::unique_ptr<EmulatedPlatform>> EmulatedPlatform::open(
    const std::filesystem::path& pc_dir, QueuedFailures queued) {
  auto state = std::make_unique<State>();
  std::error_code ec;
  // Link targets and host paths are compared lexically below the PC folder, so it is held in
  // its canonical form.
  std::filesystem::path dir =
      std::filesystem::weakly_canonical(std::filesystem::absolute(pc_dir), ec);
  if (ec) return fail(win_error(win::kPathNotFound));
  state->pc_dir = dir;
  // The watch starts before pc.json is read, so that a change from then on is seen.
  state->watch = std::make_unique<HostWatch>(dir);
  // Reads pc.json once now so that a missing or broken machine description fails the open.
  struct stat stamp {};
  state->stamped = ::stat((dir / "pc.json").c_str(), &stamp) == 0;
  state->cached_stamp = stamp;
  state->cached_config = std::make_shared<const PcConfig>(TRY(load_pc_config(dir)));
  const char* elevated = std::getenv(kElevatedEnvVar);
  state->elevated = elevated != nullptr && std::strcmp(elevated, "1") == 0;
  const char* account = std::getenv(kAccountEnvVar);
  state->system_account = account != nullptr && std::strcmp(account, "system") == 0;
  std::error_code exe_error;
  state->program_binary = std::filesystem::read_symlink("/proc/self/exe", exe_error);
  if (queued == QueuedFailures::Take) state->faults.load(dir);
  state->exif_reader = std::make_unique<ExifReader>(exif_reader_program(state->program_binary));

  State& s = *state;
  s.files = make_file_system(s);
  s.volumes = make_volumes(s);
  s.env = make_environment(s);
  s.registry = make_registry(s);
  s.mutexes = make_mutexes(s);
  s.processes = make_processes(s);
  s.clock = make_clock(s);
  s.database_files = make_database_files(s);
  s.random = make_random(s);
  s.shell = make_shell(s);
  s.thumbnails = make_thumbnails(s);
  s.folder_changes = make_folder_changes(s);
  s.store_packages = make_store_packages(s);
  s.search_index = make_search_index(s);
  s.task_scheduler = make_task_scheduler(s);
  s.notifications = make_notifications(s);
  s.https = make_https(s);
  s.credentials = make_credentials(s);
  s.loopback = make_loopback(s);
  return std::unique_ptr<EmulatedPlatform>(new EmulatedPlatform(std::move(state)));
}

EmulatedPlatform::EmulatedPlatform(std::unique_ptr<State> state) : state_(std::move(state)) {}

EmulatedPlatform::~EmulatedPlatform() = default;

FileSystem& EmulatedPlatform::files() { return *state_->files; }
Volumes& EmulatedPlatform::volumes() { return *state_->volumes; }
Environment& EmulatedPlatform::env() { return *state_->env; }
StorePackages& EmulatedPlatform::store_packages() { return *state_->store_packages; }
SearchIndex& EmulatedPlatform::search_index() { return *state_->search_index; }
TaskScheduler& EmulatedPlatform::task_scheduler() { return *state_->task_scheduler; }
Notifications& EmulatedPlatform::notifications() { return *state_->notifications; }
Https& EmulatedPlatform::https() { return *state_->https; }
Credentials& EmulatedPlatform::credentials() { return *state_->credentials; }
Loopback& EmulatedPlatform::loopback() { return *state_->loopback; }
Registry& EmulatedPlatform::registry() { return *state_->registry; }
Mutexes& EmulatedPlatform::mutexes() { return *state_->mutexes; }
Processes& EmulatedPlatform::processes() { return *state_->processes; }
Clock& EmulatedPlatform::clock() { return *state_->clock; }
DatabaseFiles& EmulatedPlatform::database_files() { return *state_->database_files; }
Random& EmulatedPlatform::random() { return *state_->random; }
Shell& EmulatedPlatform::shell() { return *state_->shell; }
Thumbnails& EmulatedPlatform::thumbnails() { return *state_->thumbnails; }
FolderChanges& EmulatedPlatform::folder_changes() { return *state_->folder_changes; }

const std::filesystem::path& EmulatedPlatform::pc_dir() const { return state_->pc_dir; }
FaultInjector& EmulatedPlatform::faults() { return state_->faults; }
PcConfig EmulatedPlatform::config() { return *state_->config(); }
void EmulatedPlatform::set_elevated(bool elevated) { state_->elevated = elevated; }
void EmulatedPlatform::set_system_account(bool system_account) {
  state_->system_account = system_account;
}
void EmulatedPlatform::set_rights_checked(bool checked) { state_->rights_checked = checked; }
bool EmulatedPlatform::rights_checked() const { return state_->rights_checked; }
void EmulatedPlatform::set_program_binary(std::filesystem::path binary) {
  state_->program_binary = std::move(binary);
}
OsResult<std::uint32_t> EmulatedPlatform::start_task(std::string_view name) {
  return start_scheduled_task(*state_, name, "run");
}
std::vector<std::string> EmulatedPlatform::log_on_user() { return start_logon_tasks(*state_); }
std::vector<std::string> EmulatedPlatform::log_event(std::string_view channel,
                                                     std::uint32_t event_id,
                                                     std::string_view detail) {
  return log_system_event(*state_, channel, event_id, detail);
}

void EmulatedPlatform::set_fixed_clock(std::optional<std::chrono::system_clock::time_point> at) {
  std::lock_guard lock(state_->clock_mutex);
  state_->fixed_now = at;
}

}  // namespace quib::platform::emulated

namespace quib::platform::emulated {
std::int64_t EmulatedPlatform::live_icon_handles() const { return state_->live_icons.load(); }
std::optional<int> EmulatedPlatform::exif_reader_process() const {
  return state_->exif_reader->process();
}
void EmulatedPlatform::set_exif_read_time_limit(std::chrono::milliseconds limit) {
  state_->exif_reader->set_time_limit(limit);
}
}  // namespace quib::platform::emulated

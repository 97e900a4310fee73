// TestPc: a minimal emulated PC in a temporary folder, installed as the platform for a test.
#include "support/test_pc.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include "platform/emulated/paths.h"
#include "platform/emulated/pc_seed.h"
#include "platform/files.h"

namespace quib::test {
namespace {

using platform::emulated::EmulatedPlatform;
using platform::emulated::PcConfig;

// Used by the constructor and edit, where a failed step leaves no usable PC or config to go on
// with. It aborts the whole test process, while write, mkdirs and read record a gtest failure and
// return.
[[noreturn]] void die(const std::string& step, const OsError& error) {
  std::fprintf(stderr, "TestPc: %s: %s (%u)\n", step.c_str(), error.message.c_str(), error.code);
  std::abort();
}

std::string describe(const OsError& error) {
  return error.message + " (" + std::to_string(error.code) + ")";
}

// An unset or empty TMPDIR falls back to /tmp. Memory is only a preference: without a /dev/shm
// folder the first choice stands.
std::filesystem::path make_temp_dir(PcStorage storage) {
  const char* base = std::getenv("TMPDIR");
  std::string folder = base != nullptr && *base != '\0' ? base : "/tmp";
  std::error_code ec;
  if (storage == PcStorage::Memory && std::filesystem::is_directory("/dev/shm", ec)) {
    folder = "/dev/shm";
  }
  // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string; after the
  // call it names the folder that was created.
  std::string pattern = folder + "/quib-test-pc-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("TestPc: mkdtemp");
    std::abort();
  }
  return pattern;
}

// The parent of a Windows path ("C:\a\b" → "C:\a"), or nothing for a root.
std::optional<std::string> parent_of(std::string_view path) {
  // Index 2 is the separator after the drive. "C:\a" cuts there and gives "C:\" with its
  // separator; "C:\" itself has only three characters and gives nothing, which ends the recursion
  // in mkdirs.
  auto cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos || cut <= 2) {
    if (path.size() > 3 && cut == 2) return std::string(path.substr(0, 3));
    return std::nullopt;
  }
  return std::string(path.substr(0, cut));
}

}  // namespace

TestPc::TestPc(const std::function<void(PcConfig&)>& adjust, PcStorage storage)
    : dir_(make_temp_dir(storage)) {
  PcConfig config = platform::emulated::minimal_pc_config();
  if (adjust) adjust(config);
  if (auto created = platform::emulated::create_pc(dir_, config); !created) {
    die("create_pc", created.error());
  }
  auto opened = EmulatedPlatform::open(dir_);
  if (!opened) die("open", opened.error());
  // install_platform takes the owner and returns the platform it replaces, so the plain pointer
  // must be read before the move.
  platform_ = opened->get();
  previous_ = install_platform(std::move(*opened));
}

TestPc::~TestPc() {
  // Putting the previous platform back hands ours back, which ends here.
  std::unique_ptr<Platform> ours = install_platform(std::move(previous_));
  // The platform is destroyed before its folder goes. Errors of remove_all land in ec, so a failed
  // cleanup cannot throw out of the destructor.
  ours.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::filesystem::path TestPc::host(std::string_view win_path) const {
  if (auto found = platform_->files().host_path(win_path)) return *found;
  // Below a missing folder: the lexical place, for assertions that it is absent.
  auto parsed = platform::emulated::parse_windows_path(win_path);
  if (!parsed) return {};
  std::filesystem::path path =
      platform::emulated::drive_host_root(platform_->pc_dir(), parsed->drive);
  for (const auto& name : parsed->names) path /= name;
  return path;
}

void TestPc::write(std::string_view win_path, std::string_view content) {
  if (auto parent = parent_of(win_path)) mkdirs(*parent);
  // Rights checking is off until the function returns, then goes back to what it was before, even
  // when the caller holds a SetupRights of its own.
  SetupRights setup(*platform_);
  if (auto written = platform::write_file(platform_->files(), win_path, content); !written) {
    ADD_FAILURE() << "TestPc::write " << win_path << ": " << describe(written.error());
  }
}

void TestPc::mkdirs(std::string_view win_path) {
  // The recursion climbs to the first folder that exists and creates on the way back: with neither
  // there, "C:\a\b" makes "C:\a" first.
  if (exists(win_path)) return;
  if (auto parent = parent_of(win_path)) mkdirs(*parent);
  SetupRights setup(*platform_);
  auto made = platform_->files().create_directory(win_path);
  if (!made && made.error().code != win::kAlreadyExists) {
    ADD_FAILURE() << "TestPc::mkdirs " << win_path << ": " << describe(made.error());
  }
}

bool TestPc::exists(std::string_view win_path) const {
  return platform_->files().stat(win_path, platform::Follow::NoLinks).has_value();
}

std::string TestPc::read(std::string_view win_path) const {
  SetupRights setup(*platform_);
  auto data = platform::read_file(platform_->files(), win_path);
  if (!data) {
    ADD_FAILURE() << "TestPc::read " << win_path << ": " << describe(data.error());
    return {};
  }
  return *data;
}

void TestPc::edit(const std::function<void(PcConfig&)>& change) {
  auto config = platform::emulated::load_pc_config(dir_);
  if (!config) die("edit: load pc.json", config.error());
  change(*config);
  if (auto saved = platform::emulated::save_pc_config(dir_, *config); !saved) {
    die("edit: save pc.json", saved.error());
  }
}

std::map<std::string, std::string> TestPc::helper_env() const {
  return {{platform::emulated::kPcEnvVar, dir_.string()}};
}

}  // namespace quib::test

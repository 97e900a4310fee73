// The PC folder of a run of quib or quib-web.
#include "platform/emulated/pc_selection.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/emulated/pc_seed.h"

namespace quib::platform::emulated {

namespace {
// Settles which host folder holds the PC, seeds it if needed and opens it. An empty variable
// counts as unset, so the search moves on to the next source. open_selected_pc exports its choice
// before opening the PC.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}
}  // namespace

std::string selected_pc_dir(const std::vector<std::string>& args) {
  // Stops one short of the end, so a final "--pc" without a value is ignored.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--pc") return args[i + 1];
  }
  if (auto pc = env_or_empty(kPcEnvVar); !pc.empty()) return pc;
  if (auto xdg = env_or_empty("XDG_DATA_HOME"); !xdg.empty()) {
    return (std::filesystem::path(xdg) / "quib" / "pc").string();
  }
  return (std::filesystem::path(env_or_empty("HOME")) / ".local" / "share" / "quib" / "pc")
      .string();
}

OsResult<std::unique_ptr<EmulatedPlatform>> open_selected_pc(const std::vector<std::string>& args) {
  // Made absolute so that the exported path still holds in a child process with another working
  // directory.
  std::filesystem::path dir = std::filesystem::absolute(selected_pc_dir(args));
  std::error_code ec;
  if (!std::filesystem::exists(dir / "pc.json", ec)) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    TRY(create_demo_pc(dir));
  }
  ::setenv(kPcEnvVar, dir.c_str(), 1);
  return EmulatedPlatform::open(dir);
}

}  // namespace quib::platform::emulated

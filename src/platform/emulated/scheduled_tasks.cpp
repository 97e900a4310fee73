// The emulated task scheduler's store and the built-in schtasks.exe over it.
#include "platform/emulated/scheduled_tasks.h"

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/text.h"
#include "platform/processes.h"

namespace quib::platform::emulated {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kTasksFile = "tasks.json";
// The file is written by tests and the program itself; anything larger is not a task store.
constexpr std::size_t kMaxTasksBytes = 16 * 1024 * 1024;

constexpr std::string_view kNotFound = "ERROR: The system cannot find the file specified.\r\n";
constexpr std::string_view kInvalidArgument = "ERROR: Invalid argument/option.\r\n";
constexpr std::string_view kRunStarted =
    "SUCCESS: Attempted to run the scheduled task \"{}\".\r\n";

std::filesystem::path tasks_path(const std::filesystem::path& pc_dir) {
  return pc_dir / "state" / kTasksFile;
}

std::string_view without_root(std::string_view name) {
  if (name.starts_with('\\')) name.remove_prefix(1);
  return name;
}

}  // namespace

std::map<std::string, std::string> read_scheduled_tasks(const std::filesystem::path& pc_dir) {
  std::map<std::string, std::string> out;
  std::ifstream in(tasks_path(pc_dir), std::ios::binary);
  if (!in) return out;
  std::string text(kMaxTasksBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxTasksBytes) return out;
  Json doc = Json::parse(text, nullptr, false);
  if (!doc.is_object()) return out;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it->is_string()) out[it.key()] = it->get<std::string>();
  }
  return out;
}

void set_scheduled_task(const std::filesystem::path& pc_dir, std::string_view name,
                        std::optional<std::string_view> xml) {
  auto tasks = read_scheduled_tasks(pc_dir);
  if (xml) {
    tasks[std::string(name)] = std::string(*xml);
  } else {
    tasks.erase(std::string(name));
  }
  Json doc = Json::object();
  for (const auto& [task, text] : tasks) doc[task] = text;
  std::filesystem::create_directories(pc_dir / "state");
  std::ofstream out(tasks_path(pc_dir), std::ios::binary | std::ios::trunc);
  out << doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

OsResult<ToolRun> run_schtasks(const std::filesystem::path& pc_dir,
                               const std::vector<std::string>& args) {
  const bool query = args.size() == 4 && text::equal_ignoring_case(args[0], "/Query") &&
                     text::equal_ignoring_case(args[1], "/TN") &&
                     text::equal_ignoring_case(args[3], "/XML");
  const bool run = args.size() == 3 && text::equal_ignoring_case(args[0], "/Run") &&
                   text::equal_ignoring_case(args[1], "/TN");
  if (!query && !run) return ToolRun{1, {}, std::string(kInvalidArgument)};
  const std::string_view wanted = without_root(args[2]);
  for (const auto& [name, xml] : read_scheduled_tasks(pc_dir)) {
    if (!text::equal_ignoring_case(without_root(name), wanted)) continue;
    // The scheduler starts the task on its own; the request is what the tools log keeps.
    if (run) return ToolRun{0, fmt::format(fmt::runtime(kRunStarted), name), {}};
    return ToolRun{0, xml, {}};
  }
  return ToolRun{1, {}, std::string(kNotFound)};
}

}  // namespace quib::platform::emulated

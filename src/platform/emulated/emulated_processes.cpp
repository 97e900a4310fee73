// Processes of the emulated PC: system tools answered from pc.json's rules (or a built-in
// emulation), elevated and detached starts that really run our own executable against the same
// PC, the process list from state/processes.json, and a log line for every request.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/command_line.h"
#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "platform/emulated/builtin_tools.h"
#include "platform/emulated/emulated_state.h"
#include "platform/emulated/paths.h"
#include "platform/emulated/scheduled_tasks.h"
#include "platform/emulated/win_errors.h"

extern char** environ;

namespace quib::platform::emulated {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kToolsLog = "tools.jsonl";
constexpr std::string_view kElevatedLog = "elevated.jsonl";
constexpr std::string_view kDetachedLog = "detached.jsonl";
constexpr std::string_view kShellLog = "shell.jsonl";
constexpr std::string_view kProcessesFile = "processes.json";
constexpr std::string_view kSystemSid = "S-1-5-18";
// Process ids handed out for tools that the rules answer (no host process stands behind them).
constexpr std::uint32_t kFirstEmulatedPid = 40000;

std::string_view file_name_of(std::string_view windows_path) {
  auto slash = windows_path.find_last_of("\\/");
  return slash == std::string_view::npos ? windows_path : windows_path.substr(slash + 1);
}

// What each "*" of a rule matched, in order.
using Captures = std::vector<std::string>;

// "*" matches any run of characters, everything else itself. The pattern's literal pieces
// between stars are found leftmost, which decides whether it matches at all exactly as any
// other choice would; the texts between them are the captures.
bool glob_matches(std::string_view pattern, std::string_view text, Captures& captures) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t star = pattern.find('*', start);
    pieces.push_back(pattern.substr(start, star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  if (pieces.size() == 1) return pattern == text;
  const std::string_view first = pieces.front();
  const std::string_view last = pieces.back();
  if (text.size() < first.size() + last.size() || !text.starts_with(first) ||
      !text.ends_with(last)) {
    return false;
  }
  std::size_t at = first.size();
  const std::size_t end = text.size() - last.size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    std::size_t found = text.substr(0, end).find(pieces[i], at);
    if (found == std::string_view::npos) return false;
    captures.emplace_back(text.substr(at, found - at));
    at = found + pieces[i].size();
  }
  captures.emplace_back(text.substr(at, end - at));
  return true;
}

// The captures of the rule's patterns when it matches the run.
std::optional<Captures> rule_matches(const ToolRule& rule, std::string_view program,
                                     const std::vector<std::string>& args) {
  if (!text::equal_ignoring_case(rule.program, program)) return std::nullopt;
  Captures captures;
  for (std::size_t i = 0; i < rule.args.size(); ++i) {
    if (i + 1 == rule.args.size() && rule.args[i] == "**") return captures;
    if (i >= args.size() || !glob_matches(rule.args[i], args[i], captures)) return std::nullopt;
  }
  if (args.size() != rule.args.size()) return std::nullopt;
  return captures;
}

// `text` with {1}, {2}, … replaced by the captures; other braces stay as they are.
std::string with_captures(std::string_view text, const Captures& captures) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      std::size_t close = text.find('}', i);
      std::size_t n = 0;
      auto digits = close == std::string_view::npos ? std::string_view{}
                                                    : text.substr(i + 1, close - i - 1);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() &&
          n >= 1 && n <= captures.size()) {
        out += captures[n - 1];
        i = close;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Explorer opens a window and keeps nothing the program reads back; like the real one, it ends
// with exit code 1. The request itself is in the log.
OsResult<ToolRun> run_explorer(const ToolCall&) { return ToolRun{1, {}, {}}; }

OsResult<ToolRun> run_schtasks_tool(const ToolCall& call) {
  return run_schtasks(call.state, call.args, call.elevated);
}

struct BuiltinTool {
  std::string_view file_name;  // "schtasks.exe"
  BuiltinToolFn run;
};

// The built-in emulations; add one line per emulated tool.
const std::vector<BuiltinTool>& builtin_tools() {
  static const std::vector<BuiltinTool> tools = {
      {"explorer.exe", run_explorer},
      {"schtasks.exe", run_schtasks_tool},
      {"powershell.exe", run_powershell},
      {"reg.exe", run_reg},
  };
  return tools;
}

std::string dump_line(const Json& line) {
  // Arguments are bytes from the caller; invalid UTF-8 is replaced rather than refused.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// An environment block for a child: ours with the PC's variables replaced.
class ChildEnvironment {
 public:
  ChildEnvironment(const std::filesystem::path& pc_dir, ChildRights rights) {
    std::string pc_prefix = std::string(kPcEnvVar) + "=";
    std::string elevated_prefix = std::string(kElevatedEnvVar) + "=";
    std::string account_prefix = std::string(kAccountEnvVar) + "=";
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      if (text.starts_with(pc_prefix) || text.starts_with(elevated_prefix) ||
          text.starts_with(account_prefix)) {
        continue;
      }
      texts_.emplace_back(text);
    }
    texts_.push_back(pc_prefix + pc_dir.string());
    if (rights.elevated) texts_.push_back(elevated_prefix + "1");
    if (rights.system_account) texts_.push_back(account_prefix + "system");
    for (auto& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  char** data() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

class ArgumentVector {
 public:
  ArgumentVector(const std::string& exe, const std::vector<std::string>& args) : texts_{exe} {
    texts_.insert(texts_.end(), args.begin(), args.end());
    for (auto& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  char** data() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// The Windows exit code of an ended host process (128 + the signal for a killed one).
std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128U + static_cast<std::uint32_t>(WTERMSIG(status));
  return 1;
}

class EmulatedProcesses final : public Processes {
 public:
  explicit EmulatedProcesses(State& state) : state_(state) {}
  ~EmulatedProcesses() override { reap_left_running(); }

  OsResult<ToolRun> run(std::string_view program, const std::vector<std::string>& args,
                        const RunOptions& options) override {
    Json line = tool_log_line(program, args, false);
    if (!options.environment.empty()) line["environment"] = options.environment;
    if (options.input) line["input"] = *options.input;
    if (options.working_directory) line["workingDirectory"] = *options.working_directory;
    if (options.time_limit) line["timeLimitMs"] = options.time_limit->count();
    if (options.output_limit) line["outputLimit"] = *options.output_limit;
    OsResult<ToolRun> result = [&]() -> OsResult<ToolRun> {
      if (auto error = state_.faults.check("CreateProcess")) return fail(*error);
      ToolRun run = TRY(answer_tool(program, args, options, state_.elevated));
      // A tool that writes more than it may is ended once the limit is read.
      if (options.output_limit &&
          (run.out.size() > *options.output_limit || run.err.size() > *options.output_limit)) {
        return fail(win_error(kToolOutputTooLarge));
      }
      return run;
    }();
    log_outcome(kToolsLog, line, result);
    return result;
  }

  OsResult<std::uint32_t> start_detached(std::string_view program,
                                         std::string_view parameters) override {
    return start_detached_as(program, parameters,
                             ChildRights{state_.elevated, state_.system_account});
  }

  OsResult<std::uint32_t> start_detached_as(std::string_view program, std::string_view parameters,
                                            ChildRights rights) {
    std::vector<std::string> args = split_command_line(parameters);
    Json line;
    line["at"] = now_text();
    line["program"] = program;
    line["parameters"] = parameters;
    line["args"] = args;
    OsResult<std::uint32_t> result = [&]() -> OsResult<std::uint32_t> {
      if (auto error = state_.faults.check("CreateProcess")) return fail(*error);
      if (is_own_executable(program)) return spawn_detached(args, rights);
      TRY(answer_tool(program, args, RunOptions{}, rights.elevated));
      return next_emulated_pid_++;
    }();
    if (result) {
      line["pid"] = *result;
    } else {
      line["error"] = result.error().code;
    }
    append_log(state_.pc_dir, kDetachedLog, dump_line(line));
    return result;
  }

  // A rule for the file answers the open and does what it names; without one, a file path must
  // name something and an address ("ms-settings:…") opens its handler.
  OsResult<void> shell_open(std::string_view file, std::string_view parameters) override {
    Json line = shell_log_line(file, parameters, false);
    OsResult<void> result = [&]() -> OsResult<void> {
      if (auto error = state_.faults.check("ShellExecuteEx")) return fail(*error);
      if (auto rule = matching_rule(file, split_command_line(parameters))) {
        return apply_rule_effects(*rule->rule, rule->captures);
      }
      return check_opened_file(file);
    }();
    line["outcome"] = result ? "opened" : "failed";
    if (!result) line["error"] = result.error().code;
    append_log(state_.pc_dir, kShellLog, dump_line(line));
    return result;
  }

  // As shell_open, and the answer of the rule (or built-in tool) is the exit code waited for; a
  // file that neither answers opens without a process handle: 0.
  OsResult<std::uint32_t> shell_open_and_wait(
      std::string_view file, std::string_view parameters,
      std::optional<std::chrono::milliseconds> time_limit) override {
    Json line = shell_log_line(file, parameters, true);
    if (time_limit) line["timeLimitMs"] = time_limit->count();
    bool handle = true;
    OsResult<std::uint32_t> result = [&]() -> OsResult<std::uint32_t> {
      if (auto error = state_.faults.check("ShellExecuteEx")) return fail(*error);
      std::vector<std::string> args = split_command_line(parameters);
      auto rule = matching_rule(file, args);
      if (rule && rule->rule->no_process) {
        TRY(apply_rule_effects(*rule->rule, rule->captures));
        handle = false;
        return 0U;
      }
      if (rule || find_builtin_tool(file) != nullptr) {
        RunOptions options;
        options.time_limit = time_limit;
        ToolRun run = TRY(answer_tool(file, args, options, state_.elevated));
        return run.exit_code;
      }
      TRY(check_opened_file(file));
      handle = false;
      return 0U;
    }();
    if (result) {
      line["outcome"] = handle ? "exited" : "opened";
      line["exitCode"] = *result;
    } else {
      line["outcome"] = "failed";
      line["error"] = result.error().code;
    }
    append_log(state_.pc_dir, kShellLog, dump_line(line));
    return result;
  }

  OsResult<std::uint32_t> run_elevated(std::string_view program, std::string_view parameters,
                                       std::optional<std::chrono::milliseconds> time_limit) override {
    std::vector<std::string> args = split_command_line(parameters);
    Json line;
    line["at"] = now_text();
    line["program"] = program;
    line["parameters"] = parameters;
    line["args"] = args;
    auto finish = [&](std::string_view outcome) {
      line["outcome"] = outcome;
      append_log(state_.pc_dir, kElevatedLog, dump_line(line));
    };

    if (auto error = state_.faults.check("ShellExecuteEx")) {
      line["error"] = error->code;
      finish("failed");
      return fail(*error);
    }
    // An elevated process starts others elevated without asking.
    if (!state_.elevated && state_.config()->elevation == ElevationPolicy::Refuse) {
      finish("refused");
      return fail(win_error(win::kCancelled));
    }

    if (is_own_executable(program)) {
      auto code = spawn_and_wait(args, time_limit);
      if (!code && code.error().code == kToolTimedOut) {
        finish("timed out");
        return fail(code.error());
      }
      if (!code) {
        line["error"] = code.error().code;
        finish("failed");
        return fail(code.error());
      }
      line["exitCode"] = *code;
      finish("accepted");
      return *code;
    }

    Json tool_line = tool_log_line(program, args, true);
    auto run = answer_tool(program, args, RunOptions{}, true);
    log_outcome(kToolsLog, tool_line, run);
    if (!run) {
      line["error"] = run.error().code;
      finish("failed");
      return fail(run.error());
    }
    line["exitCode"] = run->exit_code;
    finish("accepted");
    return run->exit_code;
  }

  std::vector<ProcessEntry> snapshot() override {
    std::vector<ProcessEntry> entries;
    std::ifstream in(state_.pc_dir / "state" / kProcessesFile, std::ios::binary);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      Json list = Json::parse(text.str(), nullptr, false);
      if (list.is_array()) {
        for (const Json& item : list) {
          if (!item.is_object()) continue;
          ProcessEntry entry;
          if (auto pid = item.find("pid"); pid != item.end() && pid->is_number_unsigned()) {
            entry.pid = pid->get<std::uint32_t>();
          }
          if (auto name = item.find("imageName"); name != item.end() && name->is_string()) {
            entry.image_name = name->get<std::string>();
          }
          if (auto path = item.find("path"); path != item.end() && path->is_string()) {
            entry.path = path->get<std::string>();
          }
          entries.push_back(std::move(entry));
        }
      }
    }
    std::string own = configured_executable();
    entries.push_back({current_pid(), std::string(file_name_of(own)), own});
    return entries;
  }

  OsResult<std::string> own_executable() override {
    if (auto error = state_.faults.check("GetModuleFileName")) return fail(*error);
    std::string exe = configured_executable();
    if (exe.empty()) return fail(win_error(win::kFileNotFound));
    return exe;
  }
  std::string current_user_sid() override {
    return state_.system_account ? std::string(kSystemSid) : state_.config()->user_sid;
  }
  bool is_elevated() override { return state_.elevated; }
  std::uint32_t current_pid() override { return static_cast<std::uint32_t>(::getpid()); }

 private:
  std::string now_text() {
    return format_rfc3339_utc(state_.clock ? state_.clock->now()
                                           : std::chrono::system_clock::now());
  }

  Json tool_log_line(std::string_view program, const std::vector<std::string>& args,
                     bool elevated) {
    Json line;
    line["at"] = now_text();
    line["program"] = program;
    line["args"] = args;
    line["elevated"] = elevated;
    return line;
  }

  void log_outcome(std::string_view file, Json& line, const OsResult<ToolRun>& result) {
    if (result) {
      line["exitCode"] = result->exit_code;
    } else {
      line["error"] = result.error().code;
    }
    append_log(state_.pc_dir, file, dump_line(line));
  }

  // The executable that pc.json names for the program (empty when it names none).
  std::string configured_executable() { return state_.config()->quib_exe; }

  bool is_own_executable(std::string_view program) {
    std::string own = configured_executable();
    return !own.empty() && text::equal_ignoring_case(program, own);
  }

  Json shell_log_line(std::string_view file, std::string_view parameters, bool wait) {
    Json line;
    line["at"] = now_text();
    line["verb"] = "open";
    line["file"] = file;
    line["parameters"] = parameters;
    if (wait) line["wait"] = true;
    return line;
  }

  // What the shell says of a file no rule answers: a path must name something.
  OsResult<void> check_opened_file(std::string_view file) {
    const bool path = file.size() >= 3 && file[1] == ':' && file[2] == '\\';
    if (path && !state_.files->stat(file, Follow::Links)) return fail(win_error(win::kFileNotFound));
    return {};
  }

  // The first pc.json rule that matches, with what its stars matched; the config it lives in
  // is kept alive with it.
  struct RuleMatch {
    std::shared_ptr<const PcConfig> config;
    const ToolRule* rule = nullptr;
    Captures captures;
  };
  std::optional<RuleMatch> matching_rule(std::string_view program,
                                         const std::vector<std::string>& args) {
    auto config = state_.config();
    for (const ToolRule& rule : config->tools) {
      if (auto captures = rule_matches(rule, program, args)) {
        return RuleMatch{config, &rule, std::move(*captures)};
      }
    }
    return std::nullopt;
  }

  // The first pc.json rule that matches, else a built-in emulation, else the program cannot be
  // started (2). A rule that keeps the tool running answers nothing: the run's time limit ends
  // it, and without one it never ends.
  OsResult<ToolRun> answer_tool(std::string_view program, const std::vector<std::string>& args,
                                const RunOptions& options, bool elevated) {
    if (auto match = matching_rule(program, args)) {
      const ToolRule& rule = *match->rule;
      if (rule.keeps_running) {
        if (options.time_limit) return fail(win_error(kToolTimedOut));
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      }
      TRY(apply_free_bytes_after(rule));
      TRY(apply_rule_effects(rule, match->captures));
      return ToolRun{rule.exit_code, rule.out, rule.err};
    }
    if (BuiltinToolFn tool = find_builtin_tool(program)) {
      return tool(ToolCall{state_, args, options, elevated});
    }
    return fail(win_error(win::kFileNotFound));
  }

  OsResult<void> apply_rule_effects(const ToolRule& rule, const Captures& captures) {
    for (const ToolEffect& effect : rule.effects) TRY(apply_effect(effect, captures));
    return {};
  }

  // One effect of a tool on the PC. Files are changed on the host directly, so that a failure a
  // test queued for the program's own calls is not used up by the tool.
  OsResult<void> apply_effect(const ToolEffect& effect, const Captures& captures) {
    const std::string target = with_captures(effect.target, captures);
    switch (effect.kind) {
      case EffectKind::SetValue:
      case EffectKind::DeleteValue:
      case EffectKind::DeleteKey:
        return apply_registry_effect(effect, target, captures);
      case EffectKind::MakeFolder:
        return create_host_folders(state_.pc_dir, target);
      case EffectKind::WriteFile: {
        if (auto parent = winpath::parent(target)) TRY(create_host_folders(state_.pc_dir, *parent));
        PathResolver paths(state_);
        Resolved item = TRY(paths.resolve(target, Need::Parent, LastLink::Follow));
        std::ofstream out(item.host, std::ios::binary | std::ios::trunc);
        out << with_captures(effect.data, captures);
        if (!out.flush()) return fail(win_error(win::kAccessDenied));
        return {};
      }
      case EffectKind::Remove: {
        PathResolver paths(state_);
        auto item = paths.resolve(target, Need::Whole, LastLink::Keep);
        if (!item) return is_missing(item.error().code) ? OsResult<void>{} : fail(item.error());
        std::error_code ec;
        std::filesystem::remove_all(item->host, ec);
        if (ec) return fail(errno_error(ec.value()));
        return {};
      }
    }
    return {};
  }

  static bool is_missing(std::uint32_t code) {
    return code == win::kFileNotFound || code == win::kPathNotFound;
  }

  OsResult<void> apply_registry_effect(const ToolEffect& effect, const std::string& target,
                                       const Captures& captures) {
    auto slash = target.find('\\');
    std::string_view hive_text = std::string_view(target).substr(0, slash);
    std::string key = slash == std::string::npos ? std::string() : target.substr(slash + 1);
    Hive hive = Hive::LocalMachine;
    if (text::equal_ignoring_case(hive_text, "HKCU")) {
      hive = Hive::CurrentUser;
    } else if (!text::equal_ignoring_case(hive_text, "HKLM")) {
      return fail(win_error(win::kInvalidParameter));
    }
    Registry& registry = *state_.registry;
    const std::string name = with_captures(effect.name, captures);
    if (effect.kind == EffectKind::DeleteKey) {
      auto deleted = registry.delete_key(hive, key);
      if (!deleted && !is_missing(deleted.error().code)) return deleted;
      return {};
    }
    if (effect.kind == EffectKind::DeleteValue) {
      auto deleted = registry.delete_value(hive, key, name);
      if (!deleted && !is_missing(deleted.error().code)) return deleted;
      return {};
    }
    const std::string data = with_captures(effect.data, captures);
    RegValue value = RegValue::sz(data);
    if (effect.type == "REG_EXPAND_SZ") {
      value.type = RegType::ExpandSz;
    } else if (effect.type == "REG_DWORD") {
      std::uint32_t number = 0;
      auto [end, ec] = std::from_chars(data.data(), data.data() + data.size(), number);
      if (ec != std::errc() || end != data.data() + data.size()) {
        return fail(win_error(win::kInvalidParameter));
      }
      value = RegValue::dword(number);
    } else if (effect.type != "REG_SZ") {
      return fail(win_error(win::kInvalidParameter));
    }
    return registry.set_value(hive, key, name, value);
  }

  // What the tool did to the drives' free space: pc.json read afresh, the named drives given
  // their new free bytes, written back.
  OsResult<void> apply_free_bytes_after(const ToolRule& rule) {
    if (rule.free_bytes_after.empty()) return {};
    PcConfig fresh = TRY(load_pc_config(state_.pc_dir));
    for (const auto& [letter, bytes] : rule.free_bytes_after) {
      if (DriveConfig* drive = fresh.drive(letter)) drive->free_bytes = bytes;
    }
    return save_pc_config(state_.pc_dir, fresh);
  }

  // Runs our own executable elevated against this PC, standard input empty, and waits.
  OsResult<std::uint32_t> spawn_and_wait(const std::vector<std::string>& args,
                                         std::optional<std::chrono::milliseconds> time_limit) {
    reap_left_running();
    const std::string self_exe = state_.program_binary.string();
    if (self_exe.empty()) return fail(win_error(win::kFileNotFound));
    ArgumentVector argv(self_exe, args);
    ChildEnvironment envp(state_.pc_dir, ChildRights{true, state_.system_account});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int err = posix_spawn(&pid, self_exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return fail(errno_error(err));
    if (time_limit && !ends_within(pid, *time_limit)) {
      // Left running, as Windows leaves it; reaped once it has ended.
      left_running_.push_back(pid);
      return fail(win_error(kToolTimedOut));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return fail(errno_error(errno));
    }
    return exit_code_of(status);
  }

  // Whether the child `pid` ends within `limit` (it is not reaped here).
  static bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return true;  // no way to wait with a limit: the caller waits for the end
    pollfd ended{fd, POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&ended, 1, static_cast<int>(std::min<std::int64_t>(limit.count(), 0x7FFFFFFF)));
    } while (ready < 0 && errno == EINTR);
    ::close(fd);
    return ready > 0;
  }

  // The children an elevated run left running at its time limit that have ended since.
  void reap_left_running() {
    std::erase_if(left_running_, [](pid_t pid) {
      int status = 0;
      return ::waitpid(pid, &status, WNOHANG) != 0;
    });
  }

  // Starts our own executable detached: a middle child starts a new session, forks the real
  // child and ends at once, so that the child is nobody's zombie. The child's pid comes back
  // through a pipe, followed by errno if its exec failed (the pipe closes on a good exec).
  OsResult<std::uint32_t> spawn_detached(const std::vector<std::string>& args, ChildRights rights) {
    const std::string self_exe = state_.program_binary.string();
    if (self_exe.empty()) return fail(win_error(win::kFileNotFound));
    ArgumentVector argv(self_exe, args);
    ChildEnvironment envp(state_.pc_dir, rights);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_error(errno));
    pid_t middle = ::fork();
    if (middle < 0) {
      int err = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return fail(errno_error(err));
    }
    if (middle == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::close(fds[0]);
      ::setsid();
      pid_t child = ::fork();
      if (child < 0) ::_exit(1);
      if (child > 0) {
        ssize_t written = ::write(fds[1], &child, sizeof child);
        ::_exit(written == static_cast<ssize_t>(sizeof child) ? 0 : 1);
      }
      int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
      }
      ::execve(self_exe.c_str(), argv.data(), envp.data());
      int err = errno;
      ssize_t ignored = ::write(fds[1], &err, sizeof err);
      (void)ignored;
      ::_exit(127);
    }
    ::close(fds[1]);
    pid_t child = -1;
    bool got_pid = read_exact(fds[0], &child, sizeof child);
    int exec_error = 0;
    bool exec_failed = got_pid && read_exact(fds[0], &exec_error, sizeof exec_error);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!got_pid) return fail(win_error(win::kFileNotFound));
    if (exec_failed) return fail(errno_error(exec_error));
    return static_cast<std::uint32_t>(child);
  }

  static bool read_exact(int fd, void* buffer, std::size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::read(fd, bytes + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  State& state_;
  std::vector<pid_t> left_running_;
  std::atomic<std::uint32_t> next_emulated_pid_{kFirstEmulatedPid};
};

}  // namespace

BuiltinToolFn find_builtin_tool(std::string_view program) {
  std::string_view name = file_name_of(program);
  for (const BuiltinTool& tool : builtin_tools()) {
    if (text::equal_ignoring_case(tool.file_name, name)) return tool.run;
  }
  return nullptr;
}

std::unique_ptr<Processes> make_processes(State& state) {
  return std::make_unique<EmulatedProcesses>(state);
}

OsResult<std::uint32_t> start_detached_as(State& state, std::string_view program,
                                          std::string_view parameters, ChildRights rights) {
  return static_cast<EmulatedProcesses&>(*state.processes)
      .start_detached_as(program, parameters, rights);
}

}  // namespace quib::platform::emulated

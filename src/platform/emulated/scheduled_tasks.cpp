// The emulated task scheduler: its store, the built-in schtasks.exe, the COM-like facility, and
// the starts of tasks that the scheduler makes by itself.
#include "platform/emulated/scheduled_tasks.h"

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/time_text.h"
#include "platform/emulated/strict_xml.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kTasksFile = "tasks.json";
// One JSON line per start attempt, refused starts included; start_scheduled_task writes it.
constexpr std::string_view kTasksLog = "tasks.jsonl";
// One JSON line per call of log_system_event, written whether or not a task subscribes to the
// event.
constexpr std::string_view kEventsLog = "events.jsonl";
// The file is written by tests and the program itself; anything larger is not a task store.
constexpr std::size_t kMaxTasksBytes = 16 * 1024 * 1024;
// SCHED_E_TASK_DISABLED.
constexpr std::uint32_t kTaskDisabled = 0x80041326;
// SCHED_E_ALREADY_RUNNING: an instance of the task runs and its policy ignores a new one.
constexpr std::uint32_t kTaskAlreadyRunning = 0x8004131F;
// The host process of each task's last start: state/task_instances.json, task name → pid.
constexpr std::string_view kInstancesFile = "task_instances.json";
// The well-known SID of the Windows LocalSystem account. It is accepted as an account name and is
// also what the start log records for a system task.
constexpr std::string_view kSystemSid = "S-1-5-18";

constexpr std::string_view kNotFound = "ERROR: El sistema no puede encontrar el archivo especificado.\r\n";
constexpr std::string_view kDenied = "ERROR: Acceso denegado.\r\n";
constexpr std::string_view kInvalidArgument = "ERROR: Argumento u opción no válido.\r\n";
// A format string: the braces take the task's name as the store spells it, not as the caller typed
// it.
constexpr std::string_view kRunStarted =
    "CORRECTO: se intentó ejecutar la tarea programada \"{}\".\r\n";

std::filesystem::path tasks_path(const std::filesystem::path& pc_dir) {
  return pc_dir / "state" / kTasksFile;
}

// Drops a single leading backslash, the root folder, so that "\Quib" and "Quib" name the same
// task. "\Folder\Quib" becomes "Folder\Quib"; the inner folders stay part of the name.
std::string_view without_root(std::string_view name) {
  if (name.starts_with('\\')) name.remove_prefix(1);
  return name;
}

using Store = std::map<std::string, StoredTask>;

// Scans the whole map because its keys are ordered by exact bytes, while task names match without
// regard to case or a leading backslash; Store::find would miss "\QUIB" for "Quib". The iterator
// points into the caller's store, so that store has to outlive it.
Store::iterator find_stored(Store& store, std::string_view name) {
  const std::string_view wanted = without_root(name);
  for (auto it = store.begin(); it != store.end(); ++it) {
    if (text::equal_ignoring_case(without_root(it->first), wanted)) return it;
  }
  return store.end();
}

// The two names match in any case, the SID only exactly. An empty account is not the system
// account.
bool is_system_account(std::string_view account) {
  return text::equal_ignoring_case(account, "SYSTEM") || account == kSystemSid ||
         text::equal_ignoring_case(account, "NT AUTHORITY\\SYSTEM");
}

OsError hresult_error(std::uint32_t code) { return win_error(code); }

// Whether the account is another principal than the user this process runs as: the system
// account, or an account of another user name ("PC\\otro", "otro").
bool other_principal(State& state, std::string_view account) {
  if (is_system_account(account)) return true;
  // An unknown account counts as the current user, so a task with no recorded account and no
  // principal stays open to change.
  if (account.empty()) return false;
  // Only the part after the last backslash is compared: "PC\otro" gives "otro", and a name without
  // a backslash is taken whole. An account given as a SID is compared with the user's SID, using
  // the full text.
  const auto cut = account.rfind('\\');
  const std::string_view name = cut == std::string_view::npos ? account : account.substr(cut + 1);
  return !text::equal_ignoring_case(name, state.config()->user_name) &&
         account != state.config()->user_sid;
}

// The account a stored task runs as: the one it was registered for, else its definition's.
std::string task_account(const StoredTask& task);

// What an unelevated process may not do to a task another principal runs as (change, replace,
// delete it), as Windows refuses it.
OsResult<void> check_may_change(State& state, const StoredTask& task) {
  // Elevated and system processes may change another principal's task, so the account is worked
  // out only for the rest.
  if (state.elevated || state.system_account) return {};
  if (other_principal(state, task_account(task))) return fail(hresult_error(hresult::kAccessDenied));
  return {};
}

std::filesystem::path instances_path(const std::filesystem::path& pc_dir) {
  return pc_dir / "state" / kInstancesFile;
}

// Gives an empty object for a file that is absent, malformed, not an object or over 64 KiB, so the
// caller can look up and add names without further checks. One byte more than the limit is read so
// that a file over it can be told from one that just fits.
Json read_instances(const std::filesystem::path& pc_dir) {
  std::ifstream in(instances_path(pc_dir), std::ios::binary);
  if (!in) return Json::object();
  std::string text(64 * 1024 + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  Json doc = Json::parse(text, nullptr, false);
  return doc.is_object() && text.size() <= 64 * 1024 ? doc : Json::object();
}

// Whether the host process still runs this PC's program: it exists, has not ended (a zombie
// has), and its environment names this PC, so that a reused pid does not count.
bool instance_runs(const std::filesystem::path& pc_dir, std::uint32_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::ifstream stat(proc / "stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The second field of /proc/<pid>/stat is the program name in parentheses, which may itself hold
  // spaces and parentheses. The state letter therefore stands two characters after the last ")":
  // in "12 (a) b) Z 1" that is "Z", a zombie.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') return false;
  // The environment is a run of entries separated by zero bytes. Whole entries are compared, so a
  // PC directory that merely begins with this one's path does not match. An environment that
  // cannot be read yields no entries and counts as not running.
  std::ifstream environment(proc / "environ", std::ios::binary);
  std::string wanted = std::string(kPcEnvVar) + "=" + pc_dir.string();
  for (std::string entry; std::getline(environment, entry, '\0');) {
    if (entry == wanted) return true;
  }
  return false;
}

// Strips the four characters XML treats as white space, so that definitions with indented or
// wrapped element text read like compact ones.
std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// What the scheduler reads of a definition to run it.
struct TaskFacts {
  // The program's path, without the quotes that may surround it in the definition.
  std::string command;
  std::string arguments;
  // The UserId of the definition's principal; empty when it names none. An account recorded at
  // registration takes precedence over it.
  std::string principal;
  bool enabled = true;
  // Set only by a logon trigger that is itself enabled.
  bool logon = false;
  // MultipleInstancesPolicy IgnoreNew, Windows' default: no second copy while one runs.
  bool ignore_new = true;
  // (channel, event id) pairs of its event triggers.
  std::vector<std::pair<std::string, std::uint32_t>> events;
};

// Serves both the task's settings and single triggers. An absent Enabled element means enabled,
// the schema's default.
bool element_enabled(const XmlElement& element) {
  const XmlElement* enabled = element.child("Enabled");
  return enabled == nullptr || trimmed(enabled->text) != "false";
}

// The channel and event ids a subscription selects: "*[System[(EventID=N)]]" in a Select of a
// path.
void read_subscription(std::string_view query, TaskFacts& facts) {
  // The subscription is an XML document carried as the text of an element, so it needs a parse of
  // its own. One that does not parse adds no events and leaves the rest of the task usable.
  auto list = parse_strict_xml(query);
  if (!list) return;
  // Walks the tree with an explicit stack. The pointers stay valid because the parsed tree is not
  // changed meanwhile, and the order of the visit does not matter, as callers only ask whether
  // some pair matches.
  std::vector<const XmlElement*> pending = {&*list};
  while (!pending.empty()) {
    const XmlElement* e = pending.back();
    pending.pop_back();
    for (const XmlElement& c : e->children) pending.push_back(&c);
    if (e->name != "Select") continue;
    auto path = e->attribute("Path");
    auto at = e->text.find("EventID=");
    if (!path || at == std::string::npos) continue;
    std::uint32_t id = 0;
    // Skips the 8 characters of "EventID=" and reads digits up to the first other character:
    // "*[System[(EventID=104)]]" gives 104. Text without digits, or a number beyond 32 bits, adds
    // no pair. Only the first id of a Select is read.
    const char* begin = e->text.data() + at + 8;
    auto [end, ec] = std::from_chars(begin, e->text.data() + e->text.size(), id);
    if (ec == std::errc() && end != begin) facts.events.emplace_back(*path, id);
  }
}

// Gives nothing when the text is not well-formed or its root is not Task. Missing elements are no
// error: they leave the defaults of TaskFacts, and a missing command stays empty.
std::optional<TaskFacts> task_facts(std::string_view xml) {
  auto task = parse_strict_xml(xml);
  if (!task || task->name != "Task") return std::nullopt;
  TaskFacts facts;
  if (const XmlElement* settings = task->child("Settings")) {
    facts.enabled = element_enabled(*settings);
    if (const XmlElement* policy = settings->child("MultipleInstancesPolicy")) {
      // A policy that is present must say IgnoreNew to block a second copy; another value, such as
      // Parallel, allows it. Without the element the default of true stands.
      facts.ignore_new = trimmed(policy->text) == "IgnoreNew";
    }
  }
  if (const XmlElement* principal = task->find("Principal")) {
    if (const XmlElement* user = principal->child("UserId")) facts.principal = trimmed(user->text);
  }
  if (const XmlElement* exec = task->find("Exec")) {
    if (const XmlElement* command = exec->child("Command")) facts.command = trimmed(command->text);
    if (const XmlElement* args = exec->child("Arguments")) facts.arguments = trimmed(args->text);
  }
  // A quoted path such as "C:\Mi app\a.exe" loses its outer quotes, since the command is passed on
  // as a program path and not as part of a command line. The size test comes first because front
  // and back need a non-empty string.
  if (facts.command.size() >= 2 && facts.command.front() == '"' && facts.command.back() == '"') {
    facts.command = facts.command.substr(1, facts.command.size() - 2);
  }
  if (const XmlElement* triggers = task->child("Triggers")) {
    for (const XmlElement& trigger : triggers->children) {
      // A disabled trigger contributes nothing, even when the task as a whole is enabled.
      if (!element_enabled(trigger)) continue;
      if (trigger.name == "LogonTrigger") facts.logon = true;
      if (trigger.name == "EventTrigger") {
        if (const XmlElement* query = trigger.child("Subscription")) {
          read_subscription(query->text, facts);
        }
      }
    }
  }
  return facts;
}

std::string task_account(const StoredTask& task) {
  // The account given at registration wins, and the definition is then not parsed at all. A
  // definition that cannot be read gives an empty account, which other_principal takes as the
  // current user.
  if (task.run_as) return *task.run_as;
  auto facts = task_facts(task.xml);
  return facts ? facts->principal : std::string();
}

// The definition with its task-level Enabled setting changed.
std::string with_enabled(std::string xml, bool enabled) {
  const std::string value = enabled ? "true" : "false";
  constexpr std::string_view kOpen = "<Settings>";
  // Edits the text instead of parsing and rewriting it, so the rest of the definition stays byte
  // for byte as registered.
  auto settings = xml.find(kOpen);
  if (settings == std::string::npos) {
    // Without a settings block, a new one goes just before the last closing Task tag. Text that
    // has no such tag is returned unchanged.
    auto end = xml.rfind("</Task>");
    if (end != std::string::npos) {
      xml.insert(end, "<Settings><Enabled>" + value + "</Enabled></Settings>");
    }
    return xml;
  }
  auto close = xml.find("</Settings>", settings);
  auto open = xml.find("<Enabled>", settings);
  // Triggers have Enabled elements too. Searching from the settings block onward skips those
  // before it, and requiring the match to come before the closing tag skips those after it.
  if (open != std::string::npos && (close == std::string::npos || open < close)) {
    // The value begins after the 9 characters of "<Enabled>", so in "<Enabled>true</Enabled>" only
    // "true" is replaced.
    auto value_at = open + 9;
    auto value_end = xml.find("</Enabled>", value_at);
    if (value_end != std::string::npos) {
      xml.replace(value_at, value_end - value_at, value);
      return xml;
    }
  }
  xml.insert(settings + kOpen.size(), "<Enabled>" + value + "</Enabled>");
  return xml;
}

std::string now_text(State& state) { return format_rfc3339_utc(state.clock->now()); }

// Keeps the task's name rather than its content and reads the store again on each call, so it sees
// changes made since get_task; a task deleted meanwhile gives "file not found". It refers to the
// State, which must outlive it.
class EmulatedRegisteredTask final : public RegisteredTask {
 public:
  EmulatedRegisteredTask(State& state, std::string name) : state_(state), name_(std::move(name)) {}

  OsResult<std::string> xml() override {
    TRY(check_fault(state_, "IRegisteredTask::get_Xml"));
    Store store = read_task_store(state_.pc_dir);
    auto it = find_stored(store, name_);
    if (it == store.end()) return fail(hresult_error(hresult::kFileNotFound));
    return it->second.xml;
  }

  OsResult<void> set_enabled(bool enabled) override {
    TRY(check_fault(state_, "IRegisteredTask::put_Enabled"));
    Store store = read_task_store(state_.pc_dir);
    auto it = find_stored(store, name_);
    if (it == store.end()) return fail(hresult_error(hresult::kFileNotFound));
    // Checked before the definition is touched, so a refusal leaves the store file as it was.
    TRY(check_may_change(state_, it->second));
    it->second.xml = with_enabled(std::move(it->second.xml), enabled);
    write_task_store(state_.pc_dir, store);
    return {};
  }

 private:
  State& state_;
  std::string name_;
};

// Each operation reads the whole store, applies its checks, changes its own copy and writes that
// back. A refusal returns before the write, so nothing is half changed. The folder refers to the
// State, which must outlive it.
class EmulatedTaskFolder final : public TaskFolder {
 public:
  explicit EmulatedTaskFolder(State& state) : state_(state) {}

  OsResult<void> register_task(std::string_view name, std::string_view xml,
                               std::optional<std::string_view> user) override {
    TRY(check_fault(state_, "ITaskFolder::RegisterTask"));
    if (!is_task_definition(xml)) return fail(hresult_error(hresult::kMalformedTaskXml));
    // Without a user the task is registered for the system account, which the next check allows
    // only to an elevated process.
    const std::string account = user ? std::string(*user) : std::string("SYSTEM");
    if (is_system_account(account) && !state_.elevated) {
      return fail(hresult_error(hresult::kAccessDenied));
    }
    Store store = read_task_store(state_.pc_dir);
    auto it = find_stored(store, name);
    if (it != store.end()) {
      if (it->second.protected_task && !state_.elevated) {
        return fail(hresult_error(hresult::kAccessDenied));
      }
      TRY(check_may_change(state_, it->second));
      // The old entry has to go first because its key may be spelled differently: storing "quib"
      // beside an existing "Quib" would leave two entries for one task, and find_stored would
      // return whichever sorts first.
      store.erase(it);
    }
    // Stored without the leading backslash, with its account recorded and its protection off.
    // Replacing a protected task, which needs elevation, therefore clears the mark.
    store[std::string(without_root(name))] = StoredTask{std::string(xml), account, false};
    write_task_store(state_.pc_dir, store);
    return {};
  }

  OsResult<std::unique_ptr<RegisteredTask>> get_task(std::string_view name) override {
    TRY(check_fault(state_, "ITaskFolder::GetTask"));
    Store store = read_task_store(state_.pc_dir);
    auto it = TRY(open(store, name));
    // Hands on the stored spelling of the name, not the caller's.
    return std::unique_ptr<RegisteredTask>(
        std::make_unique<EmulatedRegisteredTask>(state_, it->first));
  }

  OsResult<void> delete_task(std::string_view name) override {
    TRY(check_fault(state_, "ITaskFolder::DeleteTask"));
    Store store = read_task_store(state_.pc_dir);
    auto it = TRY(open(store, name));
    // open has dealt with protected tasks; this adds the refusal for tasks that run as another
    // principal.
    TRY(check_may_change(state_, it->second));
    store.erase(it);
    write_task_store(state_.pc_dir, store);
    return {};
  }

 private:
  // Shared lookup of get_task and delete_task: an unknown name gives "file not found", a protected
  // task gives "access denied" unless elevated. The iterator belongs to the store passed in, so
  // callers must keep that store and use the iterator before erasing.
  OsResult<Store::iterator> open(Store& store, std::string_view name) {
    auto it = find_stored(store, name);
    if (it == store.end()) return fail(hresult_error(hresult::kFileNotFound));
    if (it->second.protected_task && !state_.elevated) {
      return fail(hresult_error(hresult::kAccessDenied));
    }
    return it;
  }

  State& state_;
};

class EmulatedTaskScheduler final : public TaskScheduler {
 public:
  explicit EmulatedTaskScheduler(State& state) : state_(state) {}

  OsResult<std::unique_ptr<TaskFolder>> root_folder() override {
    TRY(check_fault(state_, "ITaskService::GetFolder"));
    return std::unique_ptr<TaskFolder>(std::make_unique<EmulatedTaskFolder>(state_));
  }

 private:
  State& state_;
};

}  // namespace

// Reads leniently: a missing, oversized or malformed file gives an empty store, and an entry of
// the wrong shape is skipped without affecting the others.
std::map<std::string, StoredTask> read_task_store(const std::filesystem::path& pc_dir) {
  Store out;
  std::ifstream in(tasks_path(pc_dir), std::ios::binary);
  if (!in) return out;
  // The one byte beyond the limit shows that a file is too large without reading the rest of it.
  std::string text(kMaxTasksBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxTasksBytes) return out;
  Json doc = Json::parse(text, nullptr, false);
  if (!doc.is_object()) return out;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    // An entry has two forms: a plain text is just the definition, with no recorded account and no
    // protection; an object carries "xml" and optionally "runAs" and "protected".
    if (it->is_string()) {
      out[it.key()] = StoredTask{it->get<std::string>(), std::nullopt, false};
      continue;
    }
    if (!it->is_object()) continue;
    auto xml = it->find("xml");
    if (xml == it->end() || !xml->is_string()) continue;
    StoredTask task{xml->get<std::string>(), std::nullopt, false};
    if (auto run_as = it->find("runAs"); run_as != it->end() && run_as->is_string()) {
      task.run_as = run_as->get<std::string>();
    }
    if (auto guarded = it->find("protected"); guarded != it->end() && guarded->is_boolean()) {
      task.protected_task = guarded->get<bool>();
    }
    out[it.key()] = std::move(task);
  }
  return out;
}

void write_task_store(const std::filesystem::path& pc_dir, const Store& tasks) {
  Json doc = Json::object();
  for (const auto& [name, task] : tasks) {
    // Uses the plain form when there is nothing but a definition to keep, and the object form
    // otherwise. read_task_store understands both, so the two functions must change together.
    if (!task.run_as && !task.protected_task) {
      doc[name] = task.xml;
      continue;
    }
    Json entry = Json::object();
    entry["xml"] = task.xml;
    if (task.run_as) entry["runAs"] = *task.run_as;
    if (task.protected_task) entry["protected"] = true;
    doc[name] = std::move(entry);
  }
  std::filesystem::create_directories(pc_dir / "state");
  // Written beside and renamed over, so that a reader never sees half a store.
  const std::filesystem::path target = tasks_path(pc_dir);
  const std::filesystem::path temporary = target.string() + ".nuevo";
  {
    // The inner block closes the stream, and so flushes it, before the rename; otherwise the
    // renamed file could still lack its end. Invalid UTF-8 in a definition is replaced, as dump
    // would otherwise throw.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << doc.dump(2, ' ', false, Json::error_handler_t::replace);
  }
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
}

std::map<std::string, std::string> read_scheduled_tasks(const std::filesystem::path& pc_dir) {
  std::map<std::string, std::string> out;
  // The store returned here lives until the loop ends and belongs to nobody else, so its
  // definitions can be moved out.
  for (auto& [name, task] : read_task_store(pc_dir)) out[name] = std::move(task.xml);
  return out;
}

void set_scheduled_task(const std::filesystem::path& pc_dir, std::string_view name,
                        std::optional<std::string_view> xml) {
  // Sets up the PC directly, without the checks of the task folder. No definition means removal,
  // and an absent task is then no error. The name is stored as given, and no account is recorded,
  // so the definition's principal decides who the task runs as.
  Store store = read_task_store(pc_dir);
  if (auto it = find_stored(store, name); it != store.end()) store.erase(it);
  if (xml) store[std::string(name)] = StoredTask{std::string(*xml), std::nullopt, false};
  write_task_store(pc_dir, store);
}

bool protect_scheduled_task(const std::filesystem::path& pc_dir, std::string_view name) {
  Store store = read_task_store(pc_dir);
  auto it = find_stored(store, name);
  // An unknown name is reported and nothing is written.
  if (it == store.end()) return false;
  it->second.protected_task = true;
  write_task_store(pc_dir, store);
  return true;
}

bool is_task_definition(std::string_view xml) {
  // Tests well-formedness and the root's name; the elements inside are not checked here.
  auto root = parse_strict_xml(xml);
  return root && root->name == "Task";
}

OsResult<ToolRun> run_schtasks(State& state, const std::vector<std::string>& args,
                               bool elevated) {
  // Just two command forms are answered: "/Query /TN name /XML" and "/Run /TN name". The count is
  // tested first, which keeps the indexing within the arguments.
  const bool query = args.size() == 4 && text::equal_ignoring_case(args[0], "/Query") &&
                     text::equal_ignoring_case(args[1], "/TN") &&
                     text::equal_ignoring_case(args[3], "/XML");
  const bool run = args.size() == 3 && text::equal_ignoring_case(args[0], "/Run") &&
                   text::equal_ignoring_case(args[1], "/TN");
  if (!query && !run) return ToolRun{1, {}, std::string(kInvalidArgument)};
  Store store = read_task_store(state.pc_dir);
  auto it = find_stored(store, args[2]);
  if (it == store.end()) return ToolRun{1, {}, std::string(kNotFound)};
  // Uses the rights of this schtasks call, passed as an argument, rather than the State's own
  // elevation. It covers queries as well as runs.
  if (it->second.protected_task && !elevated) return ToolRun{1, {}, std::string(kDenied)};
  if (query) return ToolRun{0, it->second.xml, {}};
  auto started = start_scheduled_task(state, it->first, "run");
  // Like Windows, schtasks reports the attempt when the scheduler ignores a second copy of a
  // running task: nothing more is started.
  if (!started && started.error().code != kTaskAlreadyRunning) {
    return ToolRun{1, {}, fmt::format("ERROR: {}\r\n", started.error().message)};
  }
  return ToolRun{0, fmt::format(fmt::runtime(kRunStarted), it->first), {}};
}

std::unique_ptr<TaskScheduler> make_task_scheduler(State& state) {
  return std::make_unique<EmulatedTaskScheduler>(state);
}

OsResult<std::uint32_t> start_scheduled_task(State& state, std::string_view name,
                                             std::string_view trigger) {
  // The log line is begun before the outcome is known, and the checks run inside a lambda whose
  // early returns all lead to the single append_log below. Thus a refused start leaves a trace
  // just as a successful one does.
  Store store = read_task_store(state.pc_dir);
  auto it = find_stored(store, name);
  Json line = Json::object();
  line["at"] = now_text(state);
  line["task"] = it == store.end() ? std::string(name) : it->first;
  line["trigger"] = trigger;
  auto outcome = [&]() -> OsResult<std::uint32_t> {
    if (it == store.end()) return fail(hresult_error(hresult::kFileNotFound));
    auto facts = task_facts(it->second.xml);
    if (!facts) return fail(hresult_error(hresult::kMalformedTaskXml));
    if (!facts->enabled) return fail(hresult_error(kTaskDisabled));
    // A definition a test wrote without an action: the start is logged and nothing runs.
    if (facts->command.empty()) return 0U;
    Json instances = read_instances(state.pc_dir);
    // The cheap tests come first, and /proc is read only when the policy ignores new copies and a
    // pid was recorded for this task.
    if (auto last = instances.find(it->first);
        facts->ignore_new && last != instances.end() && last->is_number_unsigned() &&
        instance_runs(state.pc_dir, last->get<std::uint32_t>())) {
      return fail(hresult_error(kTaskAlreadyRunning));
    }
    const std::string account = it->second.run_as.value_or(facts->principal);
    const bool system = is_system_account(account);
    // Added once the checks have passed, so a line for an unknown, disabled or already running
    // task has an error code but no program or account.
    line["program"] = facts->command;
    line["parameters"] = facts->arguments;
    line["account"] = system ? std::string(kSystemSid) : state.config()->user_sid;
    // Both rights follow the account: a system task gets them, and one of another account is
    // started without them.
    auto started = start_detached_as(state, facts->command, facts->arguments,
                                     ChildRights{system, system});
    if (started) {
      // Recorded only after a successful start, so a failed one keeps the pid of the previous
      // instance for the next check.
      instances[it->first] = *started;
      std::ofstream(instances_path(state.pc_dir), std::ios::binary | std::ios::trunc)
          << instances.dump();
    }
    return started;
  }();
  if (outcome) {
    line["pid"] = *outcome;
  } else {
    line["error"] = outcome.error().code;
  }
  append_log(state.pc_dir, kTasksLog, line.dump(-1, ' ', false, Json::error_handler_t::replace));
  return outcome;
}

std::vector<std::string> start_logon_tasks(State& state) {
  std::vector<std::string> started;
  for (const auto& [name, task] : read_task_store(state.pc_dir)) {
    auto facts = task_facts(task.xml);
    // Filtered beforehand so that tasks that are disabled or lack a logon trigger do not fill the
    // start log with refusals.
    if (!facts || !facts->enabled || !facts->logon) continue;
    // A start that is refused, for example because a copy still runs, is logged but not listed in
    // the result. Names come in the store's key order.
    if (start_scheduled_task(state, name, "logon")) started.push_back(name);
  }
  return started;
}

std::vector<std::string> log_system_event(State& state, std::string_view channel,
                                          std::uint32_t event_id, std::string_view detail) {
  Json line = Json::object();
  line["at"] = now_text(state);
  line["channel"] = channel;
  line["id"] = event_id;
  line["detail"] = detail;
  // The event is logged before its tasks start, so a started program can already find it in the
  // log.
  append_log(state.pc_dir, kEventsLog, line.dump(-1, ' ', false, Json::error_handler_t::replace));
  std::vector<std::string> started;
  for (const auto& [name, task] : read_task_store(state.pc_dir)) {
    auto facts = task_facts(task.xml);
    if (!facts || !facts->enabled) continue;
    bool subscribed = false;
    // The channel must match exactly, including case, along with the id. A task with several
    // matching triggers is still started once per event, because the matches are gathered into one
    // flag.
    for (const auto& [path, id] : facts->events) subscribed |= path == channel && id == event_id;
    if (subscribed && start_scheduled_task(state, name, "event")) started.push_back(name);
  }
  return started;
}

}  // namespace quib::platform::emulated

// quib-pc's subcommands of scheduled tasks, notices, trusted certificates and credentials:
// task, notices, tls, cred.
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/time_text.h"
#include "platform/emulated/disk_health_state.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/hold.h"
#include "platform/emulated/icon_state.h"
#include "platform/emulated/link_files.h"
#include "platform/emulated/paths.h"
#include "platform/emulated/meta_store.h"
#include "platform/emulated/pc_config.h"
#include "platform/emulated/pc_seed.h"
#include "platform/emulated/scheduled_tasks.h"
#include "platform/emulated/search_scope_state.h"
#include "platform/emulated/state_json.h"
#include "platform/emulated/store_state.h"
#include "quib_pc/tool.h"

namespace quib_pc {

// ----- scheduled tasks and notifications

std::optional<std::string> read_host_text(const std::string& file) {
  // A file name of "-" reads standard input to its end. For a named file, nullopt means only that
  // it could not be opened: an empty file gives an empty string.
  std::stringstream text;
  if (file == "-") {
    text << std::cin.rdbuf();
    return text.str();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  text << in.rdbuf();
  return text.str();
}

// The subcommand and its argument count are checked before open_pc, so a mistyped command returns
// kBadUsage without the PC being opened.
int cmd_task(const std::vector<std::string>& args) {
  namespace emulated = quib::platform::emulated;
  if (args.size() < 2) return usage_error("task needs DIR and a subcommand");
  fs::path dir = args[0];
  const std::string& sub = args[1];
  std::vector<std::string> rest(args.begin() + 2, args.end());
  // `add` takes a name and a file, `list` and `logon` take nothing, and the rest take a name. An
  // unknown word also gets 1 here, which does no harm because the next check refuses it before the
  // count is compared.
  const std::size_t wanted = sub == "list" || sub == "logon" ? 0 : sub == "add" ? 2 : 1;
  if (sub != "list" && sub != "show" && sub != "add" && sub != "remove" && sub != "protect" &&
      sub != "run" && sub != "logon") {
    return usage_error("unknown task subcommand " + sub);
  }
  if (rest.size() != wanted) return usage_error("wrong number of arguments for task " + sub);
  int code = kOk;
  auto pc = open_pc(dir, code);
  if (!pc) return code;
  // Has to come before log_on_user and start_task below, since the tasks they start may run the
  // PC's own executable.
  pc->set_program_binary(program_beside_this_tool());
  if (sub == "list") {
    for (const auto& [name, task] : emulated::read_task_store(dir)) {
      const bool disabled = task.xml.find("<Enabled>false</Enabled>") != std::string::npos &&
                            task.xml.find("<Settings>") != std::string::npos;
      std::cout << name << "\t" << (disabled ? "disabled" : "enabled")
                << (task.protected_task ? "\tprotected" : "") << "\n";
    }
    return kOk;
  }
  if (sub == "logon") {
    for (const std::string& name : pc->log_on_user()) std::cout << "started " << name << "\n";
    return kOk;
  }
  const std::string& name = rest[0];
  if (sub == "show") {
    for (const auto& [stored, task] : emulated::read_task_store(dir)) {
      // lower() folds A to Z on both sides, so a name typed in another case still finds its task.
      // Other letters, such as accented ones, must match exactly.
      if (lower(stored) == lower(name)) {
        std::cout << task.xml << "\n";
        return kOk;
      }
    }
    return failure("no task " + name);
  }
  if (sub == "add") {
    auto xml = read_host_text(rest[1]);
    if (!xml) return failure("cannot read " + rest[1]);
    // Checked before the store is touched, so a refused file leaves the existing tasks as they
    // were.
    if (!emulated::is_task_definition(*xml)) return failure("not a task definition: " + rest[1]);
    emulated::set_scheduled_task(dir, name, *xml);
    return kOk;
  }
  if (sub == "remove") {
    // The store is searched first because this search is what turns an unknown name into a
    // failure; the removal call below reports nothing that is looked at here.
    bool found = false;
    for (const auto& [stored, task] : emulated::read_task_store(dir)) {
      found = found || lower(stored) == lower(name);
    }
    if (!found) return failure("no task " + name);
    // nullopt in place of the XML asks for removal, through the same call that `add` uses to store
    // a task.
    emulated::set_scheduled_task(dir, name, std::nullopt);
    return kOk;
  }
  if (sub == "protect") {
    if (!emulated::protect_scheduled_task(dir, name)) return failure("no task " + name);
    return kOk;
  }
  // Only `run` gets this far: the check at the top refused unknown words and every other
  // subcommand has returned.
  auto started = pc->start_task(name);
  if (!started) return failure("cannot start " + name, started.error());
  std::cout << *started << "\n";
  return kOk;
}

int cmd_notices(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage_error("notices needs DIR");
  // The result is ignored on purpose of the exit code: with no notifications log to read, nothing
  // is printed and the command still succeeds.
  print_file(fs::path(args[0]) / "log" / "notifications.jsonl");
  return kOk;
}

// Works on the PC's folder directly, without open_pc, so the test for pc.json is what keeps it
// from creating a state folder in some unrelated directory.
int cmd_tls(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[1] != "trust") return usage_error("tls needs DIR, trust and FILE");
  const fs::path dir = args[0];
  if (!fs::exists(dir / "pc.json")) return failure("no PC in " + dir.string());
  std::ifstream in(args[2], std::ios::binary);
  if (!in) return failure("cannot read " + args[2]);
  constexpr std::size_t kMaxPem = 1'048'576;
  // One byte more than the limit is requested, to tell a file that just fits from a longer one. A
  // file of 1,048,576 bytes leaves the last byte unfilled and passes; a longer one fills all
  // 1,048,577 and is refused below.
  std::string pem(kMaxPem + 1, '\0');
  in.read(pem.data(), static_cast<std::streamsize>(pem.size()));
  pem.resize(static_cast<std::size_t>(in.gcount()));
  if (pem.size() > kMaxPem || pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return failure(args[2] + " holds no PEM certificate");
  }
  // Certificates are appended one after another, so each must end its line; otherwise the next
  // BEGIN line would be joined to this END line.
  if (!pem.ends_with('\n')) pem.push_back('\n');
  fs::create_directories(dir / "state");
  // Append mode keeps the roots trusted earlier. Trusting the same file twice stores it twice.
  std::ofstream out(dir / "state" / std::string(quib::platform::emulated::kTrustedRootsFile),
                    std::ios::binary | std::ios::app);
  out << pem;
  // The stream buffers what it is given, so a write error may only show at the flush; the exit
  // code is decided after it.
  return out.flush() ? kOk : failure("cannot write the trusted roots of " + dir.string());
}

// The secret is never an argument: `set` reads it from standard input, and `list` shows only its
// size in bytes.
int cmd_cred(const std::vector<std::string>& args) {
  const bool listing = args.size() == 2 && args[1] == "list";
  if (!listing && (args.size() != 3 || (args[1] != "set" && args[1] != "rm"))) {
    return usage_error("cred needs DIR and list, or DIR, set or rm, and TARGET");
  }
  int code = kOk;
  auto pc = open_pc(args[0], code);
  if (!pc) return code;
  if (listing) {
    auto entries = pc->credentials().list();
    if (!entries) return failure("cred list", entries.error());
    for (const auto& entry : *entries) std::printf("%s\t%zu\n", entry.target.c_str(), entry.blob_bytes);
    return kOk;
  }
  if (args[1] == "rm") {
    auto removed = pc->credentials().remove(args[2]);
    // A credential that is already gone counts as removed, so `rm` can be repeated without
    // failing.
    if (!removed && removed.error().code != quib::platform::kCredentialNotFound) {
      return failure("cred rm", removed.error());
    }
    return kOk;
  }
  std::string blob;
  char buffer[4096];
  // read() reports failure on the last, short block, so gcount() has to be asked too or that block
  // would be lost. With 5000 bytes the first pass takes 4096, the second fails but still delivers
  // 904, and the third gets 0 and ends the loop.
  while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
    blob.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
    // Stops reading once the limit is passed, so endless input cannot fill the memory. The
    // oversized blob still goes to write(), whose answer decides the exit code.
    if (blob.size() > quib::platform::kMaxCredentialBlob) break;
  }
  auto written = pc->credentials().write(args[2], blob);
  if (!written) return failure("cred set", written.error());
  return kOk;
}

}  // namespace quib_pc

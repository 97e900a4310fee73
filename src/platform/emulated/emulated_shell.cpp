// The shell of the emulated PC: a file's property-store dates live in extended attributes of its
// host file (user.quib.datetaken, user.quib.dateencoded: decimal FILETIME ticks), so they move
// with it; COM apartments cost nothing here; moving a known folder rewrites its User Shell
// Folders value, as Windows does, and is logged to log/shell.jsonl.
#include <sys/xattr.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/emulated/emulated_state.h"
#include "platform/emulated/paths.h"
#include "base/time_text.h"
#include "platform/emulated/win_errors.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace quib::platform::emulated {
namespace {

inline constexpr const char* kDateTakenXattr = "user.quib.datetaken";
inline constexpr const char* kDateEncodedXattr = "user.quib.dateencoded";
inline constexpr std::string_view kShellLog = "shell.jsonl";
inline constexpr std::string_view kUserShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

const char* xattr_name(MediaDateKey key) {
  return key == MediaDateKey::DateTaken ? kDateTakenXattr : kDateEncodedXattr;
}

// A value that does not read as a file time is what PropVariantToFileTime refuses: absent.
std::optional<WindowsTicks> read_date(const std::filesystem::path& host, MediaDateKey key) {
  char buffer[32];
  ssize_t n = ::lgetxattr(host.c_str(), xattr_name(key), buffer, sizeof buffer);
  if (n <= 0) return std::nullopt;
  WindowsTicks ticks = 0;
  const char* end = buffer + n;
  auto [ptr, ec] = std::from_chars(buffer, end, ticks);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return ticks;
}

class EmulatedShell final : public Shell {
 public:
  explicit EmulatedShell(State& state) : state_(state), paths_(state) {}

  bool enter_com_apartment(ComApartment /*apartment*/) override { return true; }
  void leave_com_apartment() override {}

  // Opening the store is where Windows fails for a file it cannot open; tests inject that
  // failure as "SHGetPropertyStoreFromParsingName".
  OsResult<MediaDates> media_dates(std::string_view path) override {
    if (auto injected = state_.faults.check("SHGetPropertyStoreFromParsingName", path)) {
      return fail(std::move(*injected));
    }
    auto item = TRY(paths_.resolve(path, Need::Whole, LastLink::Follow));
    return MediaDates{read_date(item.host, MediaDateKey::DateTaken),
                      read_date(item.host, MediaDateKey::DateEncoded)};
  }

  OsResult<void> set_media_date(std::string_view path, MediaDateKey key,
                                std::optional<WindowsTicks> ticks) override {
    if (auto injected = state_.faults.check("SHGetPropertyStoreFromParsingName", path)) {
      return fail(std::move(*injected));
    }
    auto item = TRY(paths_.resolve(path, Need::Whole, LastLink::Follow));
    if (item.drive.read_only) return fail(win_error(win::kWriteProtect));
    const char* host = item.host.c_str();
    if (!ticks) {
      if (::lremovexattr(host, xattr_name(key)) != 0 && errno != ENODATA) {
        return fail(errno_error(errno));
      }
      return {};
    }
    std::string text = std::to_string(*ticks);
    if (::lsetxattr(host, xattr_name(key), text.data(), text.size(), 0) != 0) {
      return fail(errno_error(errno));
    }
    return {};
  }

  // Tests make the call fail with an HRESULT by injecting "SHSetKnownFolderPath".
  OsResult<void> set_known_folder_path(std::string_view folder_id,
                                       std::string_view path) override {
    nlohmann::ordered_json line;
    line["at"] = format_rfc3339_utc(state_.clock->now());
    line["call"] = "SHSetKnownFolderPath";
    line["folder"] = folder_id;
    line["path"] = path;
    OsResult<void> result = [&]() -> OsResult<void> {
      if (auto injected = state_.faults.check("SHSetKnownFolderPath")) {
        return fail(std::move(*injected));
      }
      RegValue value;
      value.type = RegType::ExpandSz;
      value.text = std::string(path);
      return state_.registry->set_value(Hive::CurrentUser, kUserShellFolders, folder_id, value);
    }();
    line["outcome"] = result ? "set" : "failed";
    if (!result) line["error"] = result.error().code;
    append_log(state_.pc_dir, kShellLog,
               line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return result;
  }

 private:
  State& state_;
  PathResolver paths_;
};

}  // namespace

std::unique_ptr<Shell> make_shell(State& state) { return std::make_unique<EmulatedShell>(state); }

}  // namespace quib::platform::emulated

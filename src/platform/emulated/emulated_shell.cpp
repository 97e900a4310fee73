// The shell of the emulated PC: a file's property-store dates are what Windows' own handlers read
// from its metadata (media_metadata.h), unless a date was set: a set date lives in an extended
// attribute of its host file (user.quib.datetaken, user.quib.dateencoded: decimal FILETIME
// ticks, or empty for a date removed), so it moves with the file and copies carry it; COM
// apartments cost nothing here; moving a known folder rewrites its User Shell Folders value, as
// Windows does, and is logged to log/shell.jsonl.
#include <sys/xattr.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/utf16.h"
#include "platform/emulated/emulated_state.h"
#include "platform/emulated/icon_state.h"
#include "platform/emulated/media_metadata.h"
#include "platform/emulated/meta_store.h"
#include "platform/emulated/paths.h"
#include "base/time_text.h"
#include "platform/emulated/win_errors.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace quib::platform::emulated {
namespace {

inline constexpr std::string_view kShellLog = "shell.jsonl";
inline constexpr std::string_view kUserShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// GetFileVersionInfoSizeW's error for a file without a version resource.
inline constexpr std::uint32_t kResourceTypeNotFound = 1813;

// The text as UTF-16 units (invalid UTF-8 becomes U+FFFD).
std::u16string to_utf16(std::string_view text) {
  const std::string bytes = text::utf16le_bytes(text);
  std::u16string out(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

// "LLLLCCCC" as the four bytes Windows stores (language, then code page, each little-endian).
std::optional<std::string> translation_bytes(std::string_view hex) {
  if (hex.size() != 8) return std::nullopt;
  std::uint32_t lang = 0;
  std::uint32_t page = 0;
  if (std::from_chars(hex.data(), hex.data() + 4, lang, 16).ptr != hex.data() + 4) return std::nullopt;
  if (std::from_chars(hex.data() + 4, hex.data() + 8, page, 16).ptr != hex.data() + 8) return std::nullopt;
  return std::string{static_cast<char>(lang & 0xFF), static_cast<char>(lang >> 8),
                     static_cast<char>(page & 0xFF), static_cast<char>(page >> 8)};
}

const char* xattr_name(MediaDateKey key) {
  return key == MediaDateKey::DateTaken ? kDateTakenXattr : kDateEncodedXattr;
}

// A date that was set for one key: the file's own metadata no longer answers for that key.
struct SetDate {
  bool set = false;
  // None for a date removed, and for a value that does not read as a file time (what
  // PropVariantToFileTime refuses).
  std::optional<WindowsTicks> ticks;
};

SetDate read_set_date(const std::filesystem::path& host, MediaDateKey key) {
  char buffer[32];
  ssize_t n = ::lgetxattr(host.c_str(), xattr_name(key), buffer, sizeof buffer);
  if (n < 0) return {};
  WindowsTicks ticks = 0;
  const char* end = buffer + n;
  auto [ptr, ec] = std::from_chars(buffer, end, ticks);
  if (n == 0 || ec != std::errc() || ptr != end) return {true, std::nullopt};
  return {true, ticks};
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
    const SetDate taken = read_set_date(item.host, MediaDateKey::DateTaken);
    const SetDate encoded = read_set_date(item.host, MediaDateKey::DateEncoded);
    MediaDates dates{taken.ticks, encoded.ticks};
    switch (media_handler_of(item.host)) {
      case MediaHandler::Photo:
        if (!taken.set) {
          dates.date_taken = photo_date_taken(*state_.exif_reader, *state_.clock, item.host);
        }
        break;
      case MediaHandler::Movie:
        if (!encoded.set) dates.date_encoded = movie_date_encoded(item.host);
        break;
      case MediaHandler::None:
        break;
    }
    return dates;
  }

  OsResult<void> set_media_date(std::string_view path, MediaDateKey key,
                                std::optional<WindowsTicks> ticks) override {
    if (auto injected = state_.faults.check("SHGetPropertyStoreFromParsingName", path)) {
      return fail(std::move(*injected));
    }
    auto item = TRY(paths_.resolve(path, Need::Whole, LastLink::Follow));
    if (item.drive.read_only) return fail(win_error(win::kWriteProtect));
    const char* host = item.host.c_str();
    // A removed date is kept as an empty value: the file's own metadata must not answer again.
    std::string text = ticks ? std::to_string(*ticks) : std::string();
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

  // The icons a test or quib-pc attached to the file; "ExtractIconEx" fails on purpose.
  std::optional<IconHandle> extract_large_icon(std::string_view path, std::int32_t index) override {
    if (state_.faults.check("ExtractIconEx", path)) return std::nullopt;
    return open_icon(path, index);
  }

  // A file's shell icon is its icon at index 0 (a shortcut's own); "SHGetFileInfo" fails on
  // purpose.
  std::optional<IconHandle> file_icon(std::string_view path) override {
    if (state_.faults.check("SHGetFileInfo", path)) return std::nullopt;
    return open_icon(path, 0);
  }

  OsResult<IconPixels> icon_pixels(IconHandle icon) override {
    TRY(check_fault(state_, "GetDIBits"));
    std::lock_guard lock(icons_mutex_);
    auto it = icons_.find(icon);
    if (it == icons_.end()) return fail(win_error(kInvalidIconHandle));
    return it->second;
  }

  void destroy_icon(IconHandle icon) override {
    std::lock_guard lock(icons_mutex_);
    if (icons_.erase(icon) != 0) state_.live_icons.fetch_sub(1);
  }

  OsResult<VersionResource> version_resource(std::string_view path) override {
    if (auto injected = state_.faults.check("GetFileVersionInfo", path)) return fail(std::move(*injected));
    auto item = TRY(paths_.resolve(path, Need::Whole, LastLink::Follow));
    auto text = read_version_resource(item.host);
    if (!text) return fail(win_error(kResourceTypeNotFound));
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object()) return fail(win_error(kResourceTypeNotFound));
    VersionResource resource;
    if (auto t = json.find("translation"); t != json.end() && t->is_string()) {
      resource.translation = translation_bytes(t->get<std::string>());
    }
    if (auto tables = json.find("strings"); tables != json.end() && tables->is_object()) {
      for (const auto& [language, values] : tables->items()) {
        if (!values.is_object()) continue;
        for (const auto& [key, value] : values.items()) {
          if (!value.is_string()) continue;
          resource.strings["\\StringFileInfo\\" + language + "\\" + key] =
              to_utf16(value.get<std::string>());
        }
      }
    }
    return resource;
  }

 private:
  // ERROR_INVALID_ICON_HANDLE.
  static constexpr std::uint32_t kInvalidIconHandle = 1402;

  std::optional<IconHandle> open_icon(std::string_view path, std::int32_t index) {
    auto item = paths_.resolve(path, Need::Whole, LastLink::Follow);
    if (!item) return std::nullopt;
    for (auto& icon : read_icons(state_.pc_dir, item->host)) {
      if (icon.index != index) continue;
      std::lock_guard lock(icons_mutex_);
      const IconHandle handle = next_icon_++;
      icons_.emplace(handle, std::move(icon.pixels));
      state_.live_icons.fetch_add(1);
      return handle;
    }
    return std::nullopt;
  }

  State& state_;
  PathResolver paths_;
  std::mutex icons_mutex_;
  std::map<IconHandle, IconPixels> icons_;
  IconHandle next_icon_ = 0x10000;
};

}  // namespace

std::unique_ptr<Shell> make_shell(State& state) { return std::make_unique<EmulatedShell>(state); }

}  // namespace quib::platform::emulated

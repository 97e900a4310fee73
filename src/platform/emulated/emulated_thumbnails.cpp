// The shell images and the thumbnail cache of the emulated PC. A picture is what the file's
// bytes hold when they are a PNG or a JPEG (image_decode.h), whatever its name says; the cache
// is the list of paths whose thumbnails were made, kept in state/thumbnails.json, and every
// call on the cache object is logged in log/thumbnails.jsonl. Failures can be injected under
// "SHCreateItemFromParsingName", "GetImage", "CoCreateInstance" and "GetThumbnail".
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/time_text.h"
#include "base/win_path.h"
#include "platform/emulated/emulated_state.h"
#include "platform/emulated/image_decode.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kCacheFile = "thumbnails.json";
constexpr std::string_view kCacheLog = "thumbnails.jsonl";
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): what SHCreateItemFromParsingName answers for a path
// that names nothing.
constexpr std::uint32_t kHresultFileNotFound = 0x80070002;

std::string_view flags_text(ThumbnailFlags flags) {
  return flags == ThumbnailFlags::InCacheOnly ? "WTS_INCACHEONLY" : "WTS_EXTRACT";
}

class EmulatedShellItem final : public ShellItem {
 public:
  explicit EmulatedShellItem(std::string path) : path_(std::move(path)) {}
  std::string_view parsing_name() const override { return path_; }

 private:
  std::string path_;
};

// The cached paths in state/thumbnails.json ({"cached": [path, …]}). A missing or unreadable
// file is an empty cache.
class CacheStore {
 public:
  explicit CacheStore(State& state) : state_(state) {}

  bool holds(std::string_view path) {
    std::lock_guard lock(mutex_);
    for (const std::string& cached : load()) {
      if (winpath::same_path(cached, path)) return true;
    }
    return false;
  }

  void add(std::string_view path) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> cached = load();
    for (const std::string& known : cached) {
      if (winpath::same_path(known, path)) return;
    }
    cached.emplace_back(path);
    save(cached);
  }

 private:
  std::filesystem::path file() const { return state_.pc_dir / "state" / kCacheFile; }

  std::vector<std::string> load() const {
    std::vector<std::string> paths;
    std::ifstream in(file(), std::ios::binary);
    if (!in) return paths;
    std::stringstream text;
    text << in.rdbuf();
    Json doc = Json::parse(text.str(), nullptr, false);
    if (!doc.is_object()) return paths;
    auto list = doc.find("cached");
    if (list == doc.end() || !list->is_array()) return paths;
    for (const Json& item : *list) {
      if (item.is_string()) paths.push_back(item.get<std::string>());
    }
    return paths;
  }

  // Written beside and renamed into place, so a reader never sees half a file.
  void save(const std::vector<std::string>& paths) const {
    Json doc;
    doc["cached"] = paths;
    std::error_code ec;
    std::filesystem::create_directories(file().parent_path(), ec);
    std::filesystem::path temp = file();
    temp += ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
      if (!out) {
        std::fprintf(stderr, "state/%s: no se pudo escribir\n", std::string(kCacheFile).c_str());
        return;
      }
    }
    std::filesystem::rename(temp, file(), ec);
    if (ec) std::fprintf(stderr, "state/%s: %s\n", std::string(kCacheFile).c_str(), ec.message().c_str());
  }

  State& state_;
  std::mutex mutex_;
};

class EmulatedThumbnailCache final : public ThumbnailCache {
 public:
  EmulatedThumbnailCache(State& state, CacheStore& store) : state_(state), store_(store) {}

  OsResult<void> get_thumbnail(const ShellItem& item, std::uint32_t size,
                               ThumbnailFlags flags) override {
    const std::string path(item.parsing_name());
    Json line;
    line["at"] = format_rfc3339_utc(state_.clock->now());
    line["call"] = "GetThumbnail";
    line["path"] = path;
    line["size"] = size;
    line["flags"] = flags_text(flags);
    OsResult<std::string_view> outcome = answer(path, size, flags);
    if (outcome) {
      line["outcome"] = *outcome;
    } else {
      line["outcome"] = "failed";
      line["error"] = outcome.error().code;
    }
    append_log(state_.pc_dir, kCacheLog, line.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!outcome) return fail(outcome.error());
    return {};
  }

 private:
  // What the call did: "cached" (the cache held it) or "extracted" (made and stored now).
  OsResult<std::string_view> answer(const std::string& path, std::uint32_t size,
                                    ThumbnailFlags flags) {
    TRY(check_fault(state_, "GetThumbnail"));
    if (store_.holds(path)) return std::string_view("cached");
    if (flags == ThumbnailFlags::InCacheOnly) return fail(win_error(kHresultFailedExtraction));
    auto file = state_.files->open(path, OpenOptions{});
    if (!file) return fail(win_error(kHresultFailedExtraction));
    if (!decode_fitted_image(**file, size, size)) return fail(win_error(kHresultFailedExtraction));
    store_.add(path);
    return std::string_view("extracted");
  }

  State& state_;
  CacheStore& store_;
};

class EmulatedThumbnails final : public Thumbnails {
 public:
  explicit EmulatedThumbnails(State& state) : state_(state), store_(state) {}

  OsResult<ShellBitmap> shell_image(std::string_view path, std::uint32_t width,
                                    std::uint32_t height, ShellImageFlags) override {
    TRY(find_item(path));
    TRY(check_fault(state_, "GetImage"));
    auto file = state_.files->open(path, OpenOptions{});
    if (!file) return fail(win_error(kHresultFail));
    // The picture is scaled to fit the size asked for; one smaller than that comes back as it
    // is, which SIIGBF_BIGGERSIZEOK allows of the shell as well.
    return decode_fitted_image(**file, width, height);
  }

  OsResult<std::unique_ptr<ShellItem>> shell_item(std::string_view path) override {
    TRY(find_item(path));
    return std::unique_ptr<ShellItem>(std::make_unique<EmulatedShellItem>(std::string(path)));
  }

  OsResult<std::unique_ptr<ThumbnailCache>> create_thumbnail_cache() override {
    Json line;
    line["at"] = format_rfc3339_utc(state_.clock->now());
    line["call"] = "CoCreateInstance";
    line["class"] = "LocalThumbnailCache";
    auto injected = check_fault(state_, "CoCreateInstance");
    line["outcome"] = injected ? "created" : "failed";
    if (!injected) line["error"] = injected.error().code;
    append_log(state_.pc_dir, kCacheLog, line.dump());
    if (!injected) return fail(injected.error());
    return std::unique_ptr<ThumbnailCache>(std::make_unique<EmulatedThumbnailCache>(state_, store_));
  }

 private:
  // SHCreateItemFromParsingName: the item must exist (a link counts as itself).
  OsResult<void> find_item(std::string_view path) {
    TRY(check_fault(state_, "SHCreateItemFromParsingName"));
    if (!winpath::is_absolute(path) || !state_.files->stat(path, Follow::NoLinks)) {
      return fail(win_error(kHresultFileNotFound));
    }
    return {};
  }

  State& state_;
  CacheStore store_;
};

}  // namespace

std::unique_ptr<Thumbnails> make_thumbnails(State& state) {
  return std::make_unique<EmulatedThumbnails>(state);
}

}  // namespace quib::platform::emulated

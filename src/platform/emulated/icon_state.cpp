// Icons of emulated files, kept beside the PC's other state and found through an attribute of
// the file itself.
#include "platform/emulated/icon_state.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/base64.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

using Json = nlohmann::json;

// Stores and retrieves icon lists for host files, with an id in an extended attribute linking each
// file to its JSON list under the PC directory. Attaching tags the host file, then reads its list,
// swaps in the new icon and rewrites the list whole. Reading follows the same id and converts each
// entry, dropping malformed ones. Both paths share the parsing helpers, which turn missing or
// broken data into empty results instead of errors.
constexpr const char* kIconsXattr = "user.quib.icons";
// The icon files are written by tests and quib-pc; anything larger is not an icon list.
constexpr std::uintmax_t kMaxIconListBytes = 64 * 1024 * 1024;
// ERROR_INVALID_PARAMETER.
constexpr std::uint32_t kInvalidParameter = 87;

// An absent attribute, an empty one and one longer than 64 bytes (the call then fails with ERANGE)
// all give no id. The l-variant reads a symbolic link itself, not its target.
std::optional<std::string> icons_id(const std::filesystem::path& host) {
  char buffer[64];
  const ssize_t n = ::lgetxattr(host.c_str(), kIconsXattr, buffer, sizeof buffer);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::filesystem::path icons_file(const std::filesystem::path& pc_dir, std::string_view id) {
  return pc_dir / "state" / "icons" / (std::string(id) + ".json");
}

Json read_doc(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  // A missing file sets ec, so a first attach starts from an empty object.
  if (ec || size > kMaxIconListBytes) return Json::object();
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, bad JSON yields a discarded value, which is not an object.
  Json doc = Json::parse(text.str(), nullptr, false);
  return doc.is_object() ? doc : Json::object();
}

std::optional<StoredIcon> icon_of(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  auto index = item.find("index");
  auto width = item.find("width");
  auto height = item.find("height");
  auto color = item.find("color");
  // The parser stores non-negative integers as unsigned, so a width of -1 is rejected while an
  // index of -1 passes.
  if (index == item.end() || !index->is_number_integer() || width == item.end() ||
      !width->is_number_unsigned() || height == item.end() || !height->is_number_unsigned() ||
      color == item.end() || !color->is_boolean()) {
    return std::nullopt;
  }
  StoredIcon icon;
  icon.index = index->get<std::int32_t>();
  icon.pixels.width = width->get<std::uint32_t>();
  icon.pixels.height = height->get<std::uint32_t>();
  icon.pixels.has_color = color->get<bool>();
  // Missing pixels are accepted and stay empty, but invalid Base64 rejects the whole icon.
  if (auto bgra = item.find("bgra"); bgra != item.end() && bgra->is_string()) {
    auto bytes = base64::decode(bgra->get<std::string>());
    if (!bytes) return std::nullopt;
    icon.pixels.bgra = std::move(*bytes);
  }
  return icon;
}

}  // namespace

OsResult<void> attach_icon(const std::filesystem::path& pc_dir, const std::filesystem::path& host,
                           const StoredIcon& icon) {
  const auto& px = icon.pixels;
  // The 64-bit product cannot wrap at 32 bits; a 16 × 16 color icon needs 1024 bytes.
  if (px.has_color && px.bgra.size() != std::uint64_t{px.width} * px.height * 4) {
    return fail(win_error(kInvalidParameter));
  }
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return fail(errno_error(errno));
  // An existing id is reused so that earlier icons stay reachable; otherwise device and inode form
  // one, such as 2049-131.
  std::string id = icons_id(host).value_or(std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino));
  if (::lsetxattr(host.c_str(), kIconsXattr, id.data(), id.size(), 0) != 0) {
    return fail(errno_error(errno));
  }
  const auto file = icons_file(pc_dir, id);
  Json doc = read_doc(file);
  Json kept = Json::array();
  if (auto list = doc.find("icons"); list != doc.end() && list->is_array()) {
    for (const auto& item : *list) {
      auto stored = icon_of(item);
      // Keeps the original JSON, so fields unknown to icon_of survive. A replaced icon moves to
      // the end.
      if (stored && stored->index != icon.index) kept.push_back(item);
    }
  }
  Json item = {{"index", icon.index}, {"width", px.width}, {"height", px.height},
               {"color", px.has_color}};
  if (px.has_color) item["bgra"] = base64::encode(px.bgra);
  kept.push_back(std::move(item));
  std::error_code ec;
  // A failure here surfaces as a failed open below, reported as EIO.
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << Json{{"icons", kept}}.dump();
  if (!out) return fail(errno_error(EIO));
  return {};
}

std::vector<StoredIcon> read_icons(const std::filesystem::path& pc_dir,
                                   const std::filesystem::path& host) {
  auto id = icons_id(host);
  // A slash would make the id span directories, so such an id counts as having no icons.
  if (!id || id->find('/') != std::string::npos) return {};
  Json doc = read_doc(icons_file(pc_dir, *id));
  std::vector<StoredIcon> icons;
  if (auto list = doc.find("icons"); list != doc.end() && list->is_array()) {
    for (const auto& item : *list) {
      if (auto icon = icon_of(item)) icons.push_back(std::move(*icon));
    }
  }
  return icons;
}

}  // namespace quib::platform::emulated

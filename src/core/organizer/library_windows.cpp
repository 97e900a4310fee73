// desktop.ini folder types and the Captures redirection. desktop.ini is rewritten only when its
// FolderType line is missing or different, so a second pass changes nothing but the folders'
// read-only attribute, which Explorer needs to read the file at all.
#include "core/organizer/library_windows.h"

#include <array>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf16.h"
#include "base/win_path.h"
#include "core/organizer/organizer_settings.h"
#include "core/organizer/organize_plan.h"
#include "core/programs/uninstall_registry.h"
#include "core/trash/file_ops.h"
#include "platform/platform.h"

namespace quib::organizer {
namespace {

constexpr std::string_view kDesktopIni = "desktop.ini";
constexpr std::string_view kUtf16Mark = "\xFF\xFE";
constexpr std::string_view kViewState = "[ViewState]";
constexpr std::string_view kFolderTypePrefix = "foldertype=";
constexpr std::string_view kScreenRecordings = "Grabaciones de pantalla";
constexpr std::string_view kOldCaptures = "Captures";
// A desktop.ini is a few lines; one beyond this is no folder settings file and is left alone.
constexpr std::uint64_t kMaxDesktopIniBytes = 1 << 20;

struct KindFolder {
  std::string_view name;
  std::string_view own_type;
  std::string_view below_type;
};
constexpr std::array<KindFolder, 3> kKindFolders = {{{kPhotoFolderName, "Generic", "Pictures"},
                                                     {kAlbumsFolderName, "Pictures", "Pictures"},
                                                     {kVideoFolderName, "Generic", "Videos"}}};

// The file's text: UTF-16LE after the mark FF FE, else UTF-8 with invalid bytes replaced; empty
// when it cannot be read. Nothing when the file is too large to be a folder settings file.
std::optional<std::string> read_desktop_ini(const std::string& path) {
  auto stat = os().files().stat(path, platform::Follow::Links);
  if (stat && stat->size > kMaxDesktopIniBytes) return std::nullopt;
  auto bytes = platform::read_file(os().files(), path);
  if (!bytes) return std::string();
  std::string_view data = *bytes;
  if (data.starts_with(kUtf16Mark)) return text::utf8_from_utf16le(data.substr(kUtf16Mark.size()));
  return text::replace_invalid_utf8(data);
}

// The lines of the text: each ends at LF, a CR before it belongs to the line end.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool trimmed_equals(std::string_view line, std::string_view wanted) {
  return text::equal_ignoring_ascii_case(text::trim_unicode_whitespace(line), wanted);
}

}  // namespace

Result<bool> write_folder_desktop_ini(std::string_view folder, std::string_view folder_type) {
  const std::string wanted = "FolderType=" + std::string(folder_type);
  const std::string ini = winpath::join(folder, kDesktopIni);
  auto text = read_desktop_ini(ini);
  if (!text) return invalid(ini);
  std::vector<std::string> lines = split_lines(*text);
  for (const std::string& line : lines) {
    if (trimmed_equals(line, wanted)) {
      add_file_attributes(folder, platform::attr::kReadOnly);
      return false;
    }
  }
  bool replaced = false;
  for (std::string& line : lines) {
    if (text::to_lower(text::trim_unicode_whitespace(line)).starts_with(kFolderTypePrefix)) {
      line = wanted;
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    bool has_view_state = false;
    for (const std::string& line : lines) has_view_state = has_view_state || trimmed_equals(line, kViewState);
    if (!has_view_state) lines.insert(lines.end(), {std::string(kViewState), "Mode=", "Vid="});
    lines.push_back(wanted);
  }
  std::string joined;
  for (const std::string& line : lines) joined += line + "\r\n";
  // Windows refuses to replace a hidden or system file by a plain one.
  if (auto stat = os().files().stat(ini, platform::Follow::NoLinks)) {
    constexpr std::uint32_t kCleared =
        platform::attr::kReadOnly | platform::attr::kHidden | platform::attr::kSystem;
    (void)os().files().set_attributes(ini, stat->attributes & ~kCleared);
  }
  TRY(platform::write_file(os().files(), ini, std::string(kUtf16Mark) + text::utf16le_bytes(joined)));
  add_file_attributes(ini, platform::attr::kHidden | platform::attr::kSystem);
  add_file_attributes(folder, platform::attr::kReadOnly);
  return true;
}

void add_file_attributes(std::string_view path, std::uint32_t bits) {
  auto stat = os().files().stat(path, platform::Follow::NoLinks);
  if (!stat) return;
  (void)os().files().set_attributes(path, stat->attributes | bits);
}

void label_library_folders(std::string_view root) {
  for (const KindFolder& kind : kKindFolders) {
    const std::string top = winpath::join(root, kind.name);
    if (!is_existing_folder(top)) continue;
    (void)write_folder_desktop_ini(top, kind.own_type);
    std::vector<std::string> stack{top};
    while (!stack.empty()) {
      const std::string folder = std::move(stack.back());
      stack.pop_back();
      auto entries = os().files().list(folder);
      if (!entries) continue;
      for (const platform::DirEntry& entry : *entries) {
        if (!entry.stat.is_directory() || entry.stat.is_name_surrogate()) continue;
        std::string below = winpath::join(folder, entry.name);
        (void)write_folder_desktop_ini(below, kind.below_type);
        stack.push_back(std::move(below));
      }
    }
  }
}

void redirect_captures_folder(std::string_view videos_folder, trash::TrashContext& context) {
  const std::string target = winpath::join(videos_folder, kScreenRecordings);
  if (!is_existing_folder(target)) return;
  const auto current = programs::read_user_shell_folder(kCapturesFolderId);
  if (!current || !text::equal_ignoring_ascii_case(*current, target)) {
    (void)os().shell().set_known_folder_path(kCapturesFolderId, target);
  }
  const std::vector<std::string> roots{std::string(videos_folder)};
  const std::vector<std::string> folders{winpath::join(videos_folder, kOldCaptures)};
  trash::remove_emptied_folders(context, roots, folders, {});
}

}  // namespace quib::organizer

// The emulated shortcut listing script: the .lnk files below the Start menu's Programs folders
// and the desktops (the current user's and the shared ones), each read as the WScript.Shell
// object reads it, printed as one compact JSON array of {path, target, arguments, icon}, UTF-8
// with a byte-order mark as PowerShell writes it. An emulated .lnk file holds a JSON object
// {"target", "arguments", "icon"}; a file that does not read so gives empty texts, as a shortcut
// WScript.Shell cannot read does.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "base/text.h"
#include "platform/emulated/builtin_tools.h"
#include "platform/emulated/link_files.h"
#include "platform/emulated/paths.h"

namespace quib::platform::emulated {
namespace {

// A .lnk file is a few hundred bytes; anything far larger is no shortcut.
constexpr std::size_t kMaxLinkBytes = 64 * 1024;
// The four folders the script asks [Environment]::GetFolderPath for, by their known-folder
// names: Programs, CommonPrograms, Desktop, CommonDesktopDirectory.
constexpr std::string_view kFolders[] = {"Programs", "CommonPrograms", "Desktop",
                                         "PublicDesktop"};

bool is_listing_script(std::string_view script) {
  return script.find("New-Object -ComObject WScript.Shell") != std::string_view::npos &&
         script.find("-Filter *.lnk -Recurse -File") != std::string_view::npos &&
         script.find("ConvertTo-Json -InputObject $out -Depth 2 -Compress") !=
             std::string_view::npos;
}

std::string text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

nlohmann::ordered_json read_link(const std::filesystem::path& host, const std::string& path) {
  nlohmann::json body;
  std::ifstream in(host, std::ios::binary);
  std::string data(kMaxLinkBytes + 1, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(in.gcount()));
  if (data.size() <= kMaxLinkBytes) body = nlohmann::json::parse(data, nullptr, false);
  if (!body.is_object()) body = nlohmann::json::object();
  nlohmann::ordered_json item;
  item["path"] = path;
  item["target"] = text_member(body, "target");
  item["arguments"] = text_member(body, "arguments");
  item["icon"] = text_member(body, "icon");
  return item;
}

// Get-ChildItem -Recurse over one folder, in listing order, depth first; junctions and links
// are not entered.
void list_links(State& state, const std::string& folder, nlohmann::ordered_json& out) {
  std::vector<std::string> pending{folder};
  PathResolver paths(state);
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    auto listing = state.files->list_entries(current);
    if (!listing) continue;
    std::vector<std::string> subfolders;
    for (const DirEntry& entry : listing->entries) {
      const std::string path = current + "\\" + entry.name;
      if (entry.stat.is_reparse_point()) continue;
      if (entry.stat.is_directory()) {
        subfolders.push_back(path);
        continue;
      }
      if (entry.name.size() < 4 ||
          !text::equal_ignoring_ascii_case(entry.name.substr(entry.name.size() - 4), ".lnk")) {
        continue;
      }
      auto item = paths.resolve(path, Need::Whole, LastLink::Keep);
      if (!item) continue;
      out.push_back(read_link(item->host, path));
    }
    pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
  }
}

}  // namespace

std::string link_file_text(std::string_view target, std::string_view arguments,
                           std::string_view icon) {
  nlohmann::ordered_json body;
  body["target"] = target;
  body["arguments"] = arguments;
  body["icon"] = icon;
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<OsResult<ToolRun>> answer_shortcut_listing(const ToolCall& call,
                                                         std::string_view script) {
  if (!is_listing_script(script)) return std::nullopt;
  auto config = call.state.config();
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (std::string_view name : kFolders) {
    auto folder = config->known_folders.find(std::string(name));
    if (folder == config->known_folders.end() || folder->second.empty()) continue;
    list_links(call.state, folder->second, out);
  }
  std::string text = "\xEF\xBB\xBF" +
                     out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                     "\r\n";
  return OsResult<ToolRun>(ToolRun{0, std::move(text), {}});
}

}  // namespace quib::platform::emulated

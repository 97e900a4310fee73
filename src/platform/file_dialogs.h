// The native file dialogs the interface asks for ("open" and "save"), in the host's terms: what
// to pick and how the dialog starts. Each host shows them its own way (GTK on Linux, the
// shell's IFileOpenDialog and IFileSaveDialog on Windows).
#pragma once

#include <string>
#include <vector>

namespace quib::platform {

struct FileDialogFilter {
  std::string name;                     // shown in the type list
  std::vector<std::string> extensions;  // without the dot: "json"
};

enum class FileDialogKind { kOpen, kSave };

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::kOpen;
  bool folder = false;    // open: pick a folder instead of a file
  bool multiple = false;  // open: several entries may be chosen
  std::string title;
  // Open: the folder it starts in. Save: a bare file name proposed in the folder the dialog
  // chooses, or a whole path (its folder and its name).
  std::string default_path;
  std::vector<FileDialogFilter> filters;
};

}  // namespace quib::platform

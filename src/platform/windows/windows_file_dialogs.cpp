// The shell's file dialogs: folder or file to open (one or several), file to save.
#include "platform/windows/windows_file_dialogs.h"

#include <windows.h>
#include <shobjidl.h>

#include "platform/windows/win_com.h"
#include "platform/windows/windows_platform.h"

namespace quib::platform::windows {
namespace {

// The apartment of the dialog's thread, left when the dialog ends.
class StaApartment {
 public:
  StaApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~StaApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  StaApartment(const StaApartment&) = delete;
  StaApartment& operator=(const StaApartment&) = delete;
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

std::string path_of_item(IShellItem* item, OsError& error) {
  PWSTR name = nullptr;
  HRESULT hr = item->GetDisplayName(SIGDN_FILESYSPATH, &name);
  if (FAILED(hr)) {
    error = com_failure(hr);
    return {};
  }
  std::string path = narrow(name);
  CoTaskMemFree(name);
  return path;
}

OsResult<void> set_filters(IFileDialog* dialog, const FileDialogRequest& request) {
  if (request.filters.empty()) return {};
  std::vector<std::wstring> names;
  std::vector<std::wstring> specs;
  for (const FileDialogFilter& filter : request.filters) {
    std::wstring spec;
    for (const std::string& extension : filter.extensions) {
      if (!spec.empty()) spec += L';';
      spec += L"*." + wide(extension);
    }
    names.push_back(wide(filter.name));
    specs.push_back(spec.empty() ? L"*.*" : spec);
  }
  std::vector<COMDLG_FILTERSPEC> table;
  for (std::size_t i = 0; i < names.size(); ++i) {
    table.push_back({names[i].c_str(), specs[i].c_str()});
  }
  TRY(com_checked(dialog->SetFileTypes(static_cast<UINT>(table.size()), table.data())));
  if (!request.filters.front().extensions.empty()) {
    TRY(com_checked(dialog->SetDefaultExtension(wide(request.filters.front().extensions.front()).c_str())));
  }
  return {};
}

// The folder the dialog starts in; a folder that cannot be parsed is left to the dialog.
void set_start_folder(IFileDialog* dialog, const std::string& folder) {
  auto parsed = shell_path(folder);
  if (!parsed) return;
  ComRef<IShellItem> item;
  if (SUCCEEDED(SHCreateItemFromParsingName(parsed->c_str(), nullptr, IID_IShellItem,
                                            item.put_void()))) {
    (void)dialog->SetFolder(item.get());
  }
}

void set_start(IFileDialog* dialog, const FileDialogRequest& request) {
  const std::string& given = request.default_path;
  if (given.empty()) return;
  if (request.kind == FileDialogKind::kOpen) {
    set_start_folder(dialog, given);
    return;
  }
  const auto slash = given.find_last_of('\\');
  if (slash == std::string::npos) {
    (void)dialog->SetFileName(wide(given).c_str());
    return;
  }
  set_start_folder(dialog, given.substr(0, slash));
  (void)dialog->SetFileName(wide(given.substr(slash + 1)).c_str());
}

OsResult<std::vector<std::string>> chosen_paths(IFileDialog* dialog, const FileDialogRequest& request) {
  std::vector<std::string> paths;
  OsError error;
  if (request.kind == FileDialogKind::kOpen && request.multiple) {
    ComRef<IFileOpenDialog> open;
    TRY(com_checked(dialog->QueryInterface(IID_IFileOpenDialog, open.put_void())));
    ComRef<IShellItemArray> items;
    TRY(com_checked(open->GetResults(items.put())));
    DWORD count = 0;
    TRY(com_checked(items->GetCount(&count)));
    for (DWORD i = 0; i < count; ++i) {
      ComRef<IShellItem> item;
      TRY(com_checked(items->GetItemAt(i, item.put())));
      std::string path = path_of_item(item.get(), error);
      if (path.empty()) return fail(error);
      paths.push_back(std::move(path));
    }
    return paths;
  }
  ComRef<IShellItem> item;
  TRY(com_checked(dialog->GetResult(item.put())));
  std::string path = path_of_item(item.get(), error);
  if (path.empty()) return fail(error);
  paths.push_back(std::move(path));
  return paths;
}

}  // namespace

OsResult<std::vector<std::string>> show_file_dialog(const FileDialogRequest& request) {
  StaApartment apartment;
  TRY(com_checked(apartment.result()));
  const bool save = request.kind == FileDialogKind::kSave;
  ComRef<IFileDialog> dialog;
  TRY(com_checked(CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                                   CLSCTX_INPROC_SERVER, IID_IFileDialog, dialog.put_void())));
  FILEOPENDIALOGOPTIONS options = 0;
  TRY(com_checked(dialog->GetOptions(&options)));
  // Only file-system entries (a path comes back), and a save asks before replacing.
  options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
  if (save) {
    options |= FOS_OVERWRITEPROMPT;
  } else {
    options |= FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST;
    if (request.folder) options |= FOS_PICKFOLDERS;
    if (request.multiple) options |= FOS_ALLOWMULTISELECT;
  }
  TRY(com_checked(dialog->SetOptions(options)));
  if (!request.title.empty()) TRY(com_checked(dialog->SetTitle(wide(request.title).c_str())));
  if (!request.folder) TRY(set_filters(dialog.get(), request));
  set_start(dialog.get(), request);
  HRESULT shown = dialog->Show(static_cast<HWND>(prompt_owner()));
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::vector<std::string>{};
  TRY(com_checked(shown));
  return chosen_paths(dialog.get(), request);
}

}  // namespace quib::platform::windows

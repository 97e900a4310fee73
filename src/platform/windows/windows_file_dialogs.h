// The shell's file dialogs (IFileOpenDialog, IFileSaveDialog) for quib.exe's interface.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/file_dialogs.h"

namespace quib::platform::windows {

// Shows the dialog and waits for the user: the chosen paths (one for a single pick or a save,
// none when the user cancelled). The calling thread is made a single-threaded apartment for the
// dialog's time, as the shell's dialogs need; it must not be one of the multithreaded
// apartment's threads (that fails with RPC_E_CHANGED_MODE), so callers give it a thread of its
// own. The program's window owns the dialog when it has one (owner_window, windows_platform.h):
// the dialog stays in front of it and the window takes no input until the dialog ends; without
// it (the browser start) the window in front, the browser, owns it (prompt_owner).
OsResult<std::vector<std::string>> show_file_dialog(const FileDialogRequest& request);

}  // namespace quib::platform::windows

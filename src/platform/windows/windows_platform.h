// The Win32 backend: the Platform of the Windows build, calling the system itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quib::platform::windows {

// The Platform over the running Windows system.
std::unique_ptr<Platform> make_platform();

// Makes the process safe to start from any folder: libraries load from System32 only
// (SetDefaultDllDirectories) and a drive without its medium fails instead of showing the
// system's box (SetErrorMode). prepare_process calls it first.
void harden_process();

// Readies the process and gives its arguments: harden_process, the parent's console attached
// when the process has none of its own (a GUI-subsystem program started from a command prompt)
// and standard output or error is not redirected, the console's output code page set to
// UTF-8, standard output and error in binary mode (no CR added to a line end), and the wide
// command line (GetCommandLineW, CommandLineToArgvW) converted to UTF-8, the program first.
std::vector<std::string> prepare_process();

// The program's own window (quib.exe's, once it is shown), which owns the file dialogs and the
// elevation prompts; null before it exists and when it fell back to the browser, where the
// window in front owns the prompts instead. Any thread may read it.
void set_owner_window(void* hwnd);
void* owner_window();
// The window that owns what the program shows (the file dialogs, the elevation prompts): its
// own window, else the window in front (in the browser start, the browser that shows the
// interface), so that a dialog comes up in front of it instead of behind it.
void* prompt_owner();

}  // namespace quib::platform::windows

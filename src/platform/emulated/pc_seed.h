// Creating emulated PCs: the minimal Windows PC, and the demo home PC that `quib` seeds on
// first use and `quib-pc demo` makes.
#pragma once

#include <filesystem>

#include "platform/emulated/pc_config.h"
#include "platform/registry.h"

namespace quib::platform::emulated {

// The machine description of a minimal PC: user "usuario", system drive C: (fixed, NTFS,
// 256 GiB with 100 GiB free), environment variables and known folders of a Windows 10/11
// profile at C:\Users\usuario.
PcConfig minimal_pc_config();

// Creates the PC folder for `config`: pc.json, an empty registry.json, state/, log/, one
// drives/<L>/ folder per drive, and on the system drive Windows\System32, Program Files,
// Program Files (x86), ProgramData and the profile with Desktop, Documents, Downloads,
// Pictures, Videos, Music and AppData\Local, Roaming and LocalLow (every folder that the
// known folders name). Fails with 183 when the folder already holds a pc.json.
OsResult<void> create_pc(const std::filesystem::path& pc_dir, const PcConfig& config);

// Writes the program's own executable where pc.json's quibExe names it (on a drive the PC has),
// as an installer running with administrator rights leaves it: the file and its own folder owned
// by Administrators, changed only by administrators and the system account, read and run by
// users. The demo PC has it; a test PC that registers the system account's task installs it.
OsResult<void> install_program_executable(const std::filesystem::path& pc_dir,
                                          const PcConfig& config);

// The machine description of the demo home PC: the minimal PC plus a data drive D: and a
// removable disk E: that starts unplugged.
PcConfig demo_pc_config();

// Writes the demo's files and registry values onto an open PC with the drives of
// demo_pc_config(): photos and videos with capture dates, screenshots, old downloads, duplicate
// files, installed programs in the registry. Its dates are wall-clock times in the PC's time
// zone.
class EmulatedPlatform;
OsResult<void> write_demo_contents(EmulatedPlatform& pc);

// Writes the user folders as Windows records them for every profile: each value of the current
// user's User Shell Folders key (desktop, documents, downloads, music, pictures, videos),
// unexpanded ("%USERPROFILE%\Pictures"). The demo has them; so does any fixture of a real profile.
OsResult<void> write_user_shell_folders(Registry& registry);

// Writes Explorer's folder types of pictures and videos as every Windows has them under
// HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer\FolderTypes: each with its
// canonical name and one default view sorted by name, which Explorer's date sort starts from.
// The demo has them; so does any fixture of a real PC.
OsResult<void> write_windows_folder_types(Registry& registry);

// Creates the demo home PC: demo_pc_config() with write_demo_contents().
OsResult<void> create_demo_pc(const std::filesystem::path& pc_dir);

}  // namespace quib::platform::emulated

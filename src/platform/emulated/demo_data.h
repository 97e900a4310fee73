// Internal to the emulated backend: what the demo home PC holds, as data (pc_demo.cpp writes it):
// a Spanish family's photos, videos and screenshots with their capture times, documents and
// downloads, copies of some of them, installed programs, temporary files, the Recycle Bin and
// the names of the profile folders. Every time is a wall-clock time of the PC; paths without a
// drive are relative to the user's profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/emulated/demo_formats.h"
#include "platform/registry.h"

namespace quib::platform::emulated::demo {

// A photo; a path ending in '\' is a folder, and the photo takes the phone's name for its capture
// time there ("IMG_20230714_183012.jpg").
struct Photo {
  const char* path;
  LocalTime taken;
  const Camera* camera;  // null: no Exif (sent through a messaging app)
};
std::span<const Photo> photos();
// Sky and ground colours of the photos, in turn.
std::span<const std::pair<Rgb, Rgb>> photo_palette();

struct Screenshot {
  LocalTime taken;
  Rgb background;
  Rgb window;
};
std::span<const Screenshot> screenshots();

// A video; a path ending in '\' takes the phone's name ("VID_…", ".mp4").
struct Video {
  const char* path;
  const char* brand;
  LocalTime taken;
  std::uint32_t duration_ms;
  std::size_t payload;
};
std::span<const Video> videos();

// What a file of the demo holds.
enum class Content {
  Word,  // an Office document with `text`, made at `made`
  Excel,
  PowerPoint,
  Pdf,         // a PDF with `text` on it, made at `made`
  Text,        // `text` itself
  Executable,  // a Windows program of `size` bytes, its filler seeded by `text`
  Filler,      // `size` bytes of filler seeded by `text`
};

struct DemoFile {
  const char* path;
  Content content;
  const char* text;
  std::size_t size;
  LocalTime made;     // the document's own date
  LocalTime written;  // the file's times
};
// The documents on the desktop, in Documents and on D:.
std::span<const DemoFile> documents();
// The downloads, old and new; one of them downloaded twice.
std::span<const DemoFile> downloads();
// The files of the user's temporary folder.
std::span<const DemoFile> temporary_files();
// What an uninstalled program left behind: its folder, with no uninstall entry.
std::span<const DemoFile> program_leftovers();

// A ZIP archive of photos (by their index in photos(), under their file names).
struct Archive {
  const char* path;
  std::size_t photos[2];
  LocalTime when;
};
std::span<const Archive> archives();

// An exact copy of a file made at `when` (data and last-write time kept); the source is a photo
// (by its index in photos()) when `photo` is not negative.
struct Copy {
  const char* from;
  int photo;
  const char* to;
  LocalTime when;
};
std::span<const Copy> copies();

// An installed program: its files and its uninstall entry.
struct Program {
  const char* key;
  Hive hive;
  RegView view;
  const char* name;
  const char* version;
  const char* publisher;
  const char* location;  // relative to the profile when it does not start with a drive
  const char* exe;
  const char* dll;
  const char* uninstaller;  // relative to the location; empty for Windows Installer products
  std::uint32_t size_kb;
  const char* install_date;
};
std::span<const Program> programs();

// A system component: an uninstall entry without an install folder, which lists hide.
struct Component {
  const char* key;
  const char* name;
  const char* version;
  const char* publisher;
  std::uint32_t size_kb;
};
std::span<const Component> components();

// An item in the Recycle Bin: $R<code><ext> holds it, $I<code><ext> records where it was. It is
// a photo of `camera` (rows from `top` to `bottom`) or, without a camera, a Word document with
// `text`; its original name ending in '\' is the phone's name for the photo's time.
struct Recycled {
  const char* code;
  const char* ext;
  const char* original;
  LocalTime made;
  const Camera* camera;
  Rgb top;
  Rgb bottom;
  const char* text;
};
std::span<const Recycled> recycled();
// When the items went to the Recycle Bin.
LocalTime recycled_at();

// The desktop.ini of a profile folder, naming it from shell32's resource (hidden, system).
struct ShellFolder {
  const char* folder;
  int resource;
};
std::span<const ShellFolder> shell_folders();
// When the desktop.ini files were written.
LocalTime shell_folders_written();

}  // namespace quib::platform::emulated::demo

// The Win32 shell: COM apartments, the property store's media dates, moving a known folder, the
// icons of files with their pixels, and version resources.
#include <windows.h>
#include <objbase.h>
#include <propidl.h>
#include <propsys.h>
#include <propvarutil.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstring>
#include <vector>

#include "platform/windows/win_com.h"
#include "platform/windows/windows_facilities.h"

// propsys.dll's conversion of a property value to a FILETIME, which mingw-w64's headers lack.
// The flags are PSTIME_FLAGS: 0 (PSTF_UTC) reads the value as UTC.
extern "C" HRESULT WINAPI PropVariantToFileTime(const PROPVARIANT& value, int flags,
                                                FILETIME* out);

namespace quib::platform::windows {
namespace {

constexpr int kPstfUtc = 0;

// PKEY_Photo_DateTaken and PKEY_Media_DateEncoded (see shell.h).
constexpr PROPERTYKEY kDateTaken{
    {0x14B81DA1, 0x0135, 0x4D31, {0x96, 0xD9, 0x6C, 0xBF, 0xC9, 0x67, 0x1A, 0x99}}, 36867};
constexpr PROPERTYKEY kDateEncoded{
    {0x2E4B640D, 0x5019, 0x46D8, {0x88, 0x81, 0x55, 0x41, 0x4C, 0xC5, 0xCA, 0xA0}}, 100};

const PROPERTYKEY& property_key(MediaDateKey key) {
  return key == MediaDateKey::DateTaken ? kDateTaken : kDateEncoded;
}

// A PROPVARIANT cleared when it goes.
struct PropValue {
  PROPVARIANT value;
  PropValue() { PropVariantInit(&value); }
  ~PropValue() { PropVariantClear(&value); }
  PropValue(const PropValue&) = delete;
  PropValue& operator=(const PropValue&) = delete;
};

// The high half is widened before the shift, since shifting a 32-bit DWORD by 32 is undefined.
// High 1 and low 5 give 4294967296 + 5 = 4294967301.
WindowsTicks ticks_of(const FILETIME& ft) {
  return (static_cast<WindowsTicks>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

OsResult<ComRef<IPropertyStore>> property_store(std::string_view path, GETPROPERTYSTOREFLAGS flags) {
  const std::wstring parsed = TRY(shell_path(path));
  ComRef<IPropertyStore> store;
  const HRESULT hr = SHGetPropertyStoreFromParsingName(parsed.c_str(), nullptr, flags,
                                                       IID_IPropertyStore, store.put_void());
  if (FAILED(hr)) return fail(hresult_error(hr));
  return store;
}

// A failed read, a value that is not set and one that does not convert to a time all come back as
// nullopt, so one unreadable date does not fail media_dates or hide the other date.
std::optional<WindowsTicks> read_date(IPropertyStore& store, MediaDateKey key) {
  PropValue value;
  if (FAILED(store.GetValue(property_key(key), &value.value))) return std::nullopt;
  // GetValue succeeds with VT_EMPTY when the file lacks the property, so success alone does not
  // mean there is a date.
  if (value.value.vt == VT_EMPTY) return std::nullopt;
  FILETIME ft;
  if (FAILED(PropVariantToFileTime(value.value, kPstfUtc, &ft))) return std::nullopt;
  return ticks_of(ft);
}

// SHSetKnownFolderPath is looked up when first called: it has been in shell32 since Windows
// Vista, and a system without it (Wine 8) then fails this call alone instead of every start of
// the program.
using SetKnownFolderPathFn = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PCWSTR);

// Null when the library or the export is missing. The module is never freed here, because
// set_known_folder_path keeps the pointer for the life of the process.
SetKnownFolderPathFn set_known_folder_path_function() {
  HMODULE shell32 = GetModuleHandleW(L"shell32.dll");
  if (shell32 == nullptr) shell32 = LoadLibraryW(L"shell32.dll");
  if (shell32 == nullptr) return nullptr;
  return reinterpret_cast<SetKnownFolderPathFn>(
      reinterpret_cast<void*>(GetProcAddress(shell32, "SHSetKnownFolderPath")));
}

// The sub-block paths of every string of a version block ("\StringFileInfo\040904B0\Name"),
// found by walking its nodes: each is a length, a value length, a type, a NUL-ended key, and
// then (on 32-bit boundaries) its value and its children.
struct VersionNode {
  std::size_t start = 0;
  // One past the node's last byte, not rounded up; the next sibling starts at the following
  // multiple of 4.
  std::size_t end = 0;
  std::wstring key;
  // Offset from the start of the block, like start and end. For a node without children it can lie
  // at or past end, so compare it with end before reading there.
  std::size_t children = 0;
};

// Reads the node at the given offset, where limit is the end of its parent. A header or declared
// length that does not fit gives nullopt, which keeps each child inside its parent.
std::optional<VersionNode> read_node(const std::vector<std::byte>& block, std::size_t at,
                                     std::size_t limit) {
  auto word = [&](std::size_t offset) {
    std::uint16_t w = 0;
    std::memcpy(&w, block.data() + offset, 2);
    return w;
  };
  if (at + 6 > limit) return std::nullopt;
  const std::size_t length = word(at);
  const std::size_t value_length = word(at + 2);
  const bool text = word(at + 4) == 1;
  // A length below the 6 header bytes is refused because string_paths steps by it: a length of 0
  // would leave the walk at the same offset forever.
  if (length < 6 || at + length > limit) return std::nullopt;
  VersionNode node;
  node.start = at;
  node.end = at + length;
  std::size_t p = at + 6;
  // The bound on node.end stops a key that has no NUL from being read into the next node.
  while (p + 2 <= node.end && word(p) != 0) {
    node.key.push_back(static_cast<wchar_t>(word(p)));
    p += 2;
  }
  // With the 15-letter key VS_VERSION_INFO at offset 0 and a 52-byte binary value, p is 36 after
  // the key, 38 past the NUL, 40 once aligned and 92 after the value, where the children start.
  p += 2;
  p = (p + 3) & ~std::size_t{3};
  // A text node counts its value in 16-bit units, a binary one in bytes.
  p += text ? value_length * 2 : value_length;
  node.children = (p + 3) & ~std::size_t{3};
  return node;
}

// Walks three levels: the root's children, the string tables, then their strings. A malformed node
// ends only the loop of its own level, and the paths found so far are kept.
std::vector<std::wstring> string_paths(const std::vector<std::byte>& block) {
  std::vector<std::wstring> paths;
  auto root = read_node(block, 0, block.size());
  if (!root) return paths;
  for (std::size_t at = root->children; at < root->end;) {
    auto info = read_node(block, at, root->end);
    if (!info) break;
    if (info->key == L"StringFileInfo") {
      for (std::size_t t = info->children; t < info->end;) {
        auto table = read_node(block, t, info->end);
        if (!table) break;
        for (std::size_t s = table->children; s < table->end;) {
          auto value = read_node(block, s, table->end);
          if (!value) break;
          paths.push_back(L"\\StringFileInfo\\" + table->key + L"\\" + value->key);
          // An end of 50 moves on to 52. Rounding the last sibling may pass the parent's end,
          // which the loop condition handles.
          s = (value->end + 3) & ~std::size_t{3};
        }
        t = (table->end + 3) & ~std::size_t{3};
      }
    }
    at = (info->end + 3) & ~std::size_t{3};
  }
  return paths;
}

// Holds no state between calls. The property store and icon calls rely on COM, so the calling
// thread enters an apartment first. An icon from extract_large_icon or file_icon can go to
// icon_pixels as often as needed, and the caller ends its life with destroy_icon.
class WindowsShell final : public Shell {
 public:
  // True also when the thread was already in the same kind of apartment, and that entry needs its
  // own leave_com_apartment. After false, as when the thread is in the other kind, leaving must
  // not be called.
  bool enter_com_apartment(ComApartment apartment) override {
    const DWORD model = apartment == ComApartment::MultiThreaded ? COINIT_MULTITHREADED
                                                                 : COINIT_APARTMENTTHREADED;
    return SUCCEEDED(CoInitializeEx(nullptr, model));
  }
  void leave_com_apartment() override { CoUninitialize(); }

  OsResult<MediaDates> media_dates(std::string_view path) override {
    ComRef<IPropertyStore> store = TRY(property_store(path, GPS_DEFAULT));
    return MediaDates{read_date(*store.get(), MediaDateKey::DateTaken),
                      read_date(*store.get(), MediaDateKey::DateEncoded)};
  }

  // An empty value removes the property.
  OsResult<void> set_media_date(std::string_view path, MediaDateKey key,
                                std::optional<WindowsTicks> ticks) override {
    ComRef<IPropertyStore> store = TRY(property_store(path, GPS_READWRITE));
    PropValue value;
    // Without ticks the value stays VT_EMPTY, and storing that is what removes the property.
    if (ticks) {
      FILETIME ft;
      ft.dwLowDateTime = static_cast<DWORD>(*ticks & 0xFFFFFFFFu);
      ft.dwHighDateTime = static_cast<DWORD>(*ticks >> 32);
      const HRESULT made = InitPropVariantFromFileTime(&ft, &value.value);
      if (FAILED(made)) return fail(hresult_error(made));
    }
    HRESULT hr = store->SetValue(property_key(key), value.value);
    // SetValue changes only the open store; Commit writes the change to the file.
    if (SUCCEEDED(hr)) hr = store->Commit();
    if (FAILED(hr)) return fail(hresult_error(hr));
    return {};
  }

  OsResult<void> set_known_folder_path(std::string_view folder_id,
                                       std::string_view path) override {
    KNOWNFOLDERID id;
    const std::wstring id_text = wide(folder_id);
    HRESULT hr = CLSIDFromString(id_text.c_str(), &id);
    if (FAILED(hr)) return fail(hresult_failure(E_INVALIDARG));
    // Looked up once, on the first call with a valid id; a null result is kept too.
    static const SetKnownFolderPathFn set_path = set_known_folder_path_function();
    if (set_path == nullptr) return fail(hresult_failure(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)));
    const std::wstring target = wide(path);
    hr = set_path(id, 0, nullptr, target.c_str());
    if (FAILED(hr)) return fail(hresult_failure(hr));
    return {};
  }

  std::optional<IconHandle> extract_large_icon(std::string_view path, std::int32_t index) override {
    auto parsed = shell_path(path);
    if (!parsed) return std::nullopt;
    HICON large = nullptr;
    // A negative index names a resource: -101 is the icon with resource id 101, while 2 is the
    // third icon in the file.
    const UINT found = ExtractIconExW(parsed->c_str(), index, &large, nullptr, 1);
    if (found == 0 || found == UINT_MAX || large == nullptr) return std::nullopt;
    return handle_of(large);
  }

  std::optional<IconHandle> file_icon(std::string_view path) override {
    auto parsed = shell_path(path);
    if (!parsed) return std::nullopt;
    SHFILEINFOW info{};
    if (SHGetFileInfoW(parsed->c_str(), 0, &info, sizeof info, SHGFI_ICON | SHGFI_LARGEICON) == 0 ||
        info.hIcon == nullptr) {
      return std::nullopt;
    }
    return handle_of(info.hIcon);
  }

  OsResult<IconPixels> icon_pixels(IconHandle icon) override {
    ICONINFO info{};
    if (!GetIconInfo(icon_of(icon), &info)) return fail(last_error());
    // Both bitmaps are the caller's to delete, whatever happens below.
    struct Bitmaps {
      ICONINFO& info;
      ~Bitmaps() {
        if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
        if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
      }
    } owned{info};
    IconPixels pixels;
    // A black-and-white icon has only a mask bitmap. That is a success without pixels, not an
    // error.
    if (info.hbmColor == nullptr) return pixels;
    BITMAP bitmap{};
    if (GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) == 0) return fail(last_error());
    if (bitmap.bmWidth <= 0 || bitmap.bmHeight <= 0) return fail(win_error(ERROR_INVALID_DATA));
    pixels.has_color = true;
    pixels.width = static_cast<std::uint32_t>(bitmap.bmWidth);
    pixels.height = static_cast<std::uint32_t>(bitmap.bmHeight);
    if (auto code = read_bgra_top_down(info.hbmColor, pixels.width, pixels.height, pixels.bgra)) {
      return fail(win_error(code));
    }
    return pixels;
  }

  void destroy_icon(IconHandle icon) override { DestroyIcon(icon_of(icon)); }

  OsResult<VersionResource> version_resource(std::string_view path) override {
    const std::wstring file = TRY(shell_path(path));
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return fail(last_error());
    std::vector<std::byte> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return fail(last_error());
    VersionResource resource;
    void* data = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &data, &length) &&
        data != nullptr) {
      // The raw bytes are kept; for this binary value the length is in bytes.
      resource.translation = std::string(static_cast<const char*>(data), length);
    }
    for (const std::wstring& sub_block : string_paths(block)) {
      // A string that cannot be looked up is left out without failing the rest.
      if (!VerQueryValueW(block.data(), sub_block.c_str(), &data, &length) || data == nullptr) {
        continue;
      }
      const auto* units = static_cast<const char16_t*>(data);
      // For a string the length counts UTF-16 units. The text is copied because data points into
      // block, which goes when this returns.
      resource.strings[narrow(sub_block)] = std::u16string(units, length);
    }
    return resource;
  }

 private:
  static IconHandle handle_of(HICON icon) {
    return static_cast<IconHandle>(reinterpret_cast<std::uintptr_t>(icon));
  }
  static HICON icon_of(IconHandle icon) {
    return reinterpret_cast<HICON>(static_cast<std::uintptr_t>(icon));
  }
};

}  // namespace

std::unique_ptr<Shell> make_shell() { return std::make_unique<WindowsShell>(); }

}  // namespace quib::platform::windows

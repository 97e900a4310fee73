// Shell images and the thumbnail cache on Win32: IShellItemImageFactory::GetImage read back with
// GetDIBits, and IThumbnailCache of CLSID_LocalThumbnailCache over shell items.
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>
#include <thumbcache.h>

#include <string>

#include "platform/windows/win_com.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

// CLSID_LocalThumbnailCache, {50EF4544-AC9F-4A8E-B21B-8A26180DB13F}.
constexpr CLSID kLocalThumbnailCache{
    0x50EF4544, 0xAC9F, 0x4A8E, {0xB2, 0x1B, 0x8A, 0x26, 0x18, 0x0D, 0xB1, 0x3F}};
// IID_IThumbnailCache, {F676C15D-596A-4CE2-8234-33996F445DB1}: mingw-w64's uuid library lacks it.
constexpr IID kIThumbnailCache{
    0xF676C15D, 0x596A, 0x4CE2, {0x82, 0x34, 0x33, 0x99, 0x6F, 0x44, 0x5D, 0xB1}};

class WindowsShellItem final : public ShellItem {
 public:
  WindowsShellItem(ComRef<IShellItem> item, std::string name)
      : item_(std::move(item)), name_(std::move(name)) {}
  std::string_view parsing_name() const override { return name_; }
  IShellItem* get() const { return item_.get(); }

 private:
  ComRef<IShellItem> item_;
  std::string name_;
};

class WindowsThumbnailCache final : public ThumbnailCache {
 public:
  explicit WindowsThumbnailCache(ComRef<IThumbnailCache> cache) : cache_(std::move(cache)) {}

  OsResult<void> get_thumbnail(const ShellItem& item, std::uint32_t size,
                               ThumbnailFlags flags) override {
    // Items come from the same platform's shell_item.
    const auto& ours = static_cast<const WindowsShellItem&>(item);
    const WTS_FLAGS wts = flags == ThumbnailFlags::InCacheOnly ? WTS_INCACHEONLY : WTS_EXTRACT;
    const HRESULT hr = cache_->GetThumbnail(ours.get(), size, wts, nullptr, nullptr, nullptr);
    if (FAILED(hr)) return fail(hresult_failure(hr));
    return {};
  }

 private:
  ComRef<IThumbnailCache> cache_;
};

// Deletes the bitmap when it goes.
struct OwnedBitmap {
  HBITMAP bitmap = nullptr;
  ~OwnedBitmap() {
    if (bitmap != nullptr) DeleteObject(bitmap);
  }
};

class WindowsThumbnails final : public Thumbnails {
 public:
  OsResult<ShellBitmap> shell_image(std::string_view path, std::uint32_t width,
                                    std::uint32_t height, ShellImageFlags /*flags*/) override {
    const std::wstring parsed = TRY(shell_path(path));
    ComRef<IShellItemImageFactory> factory;
    HRESULT hr = SHCreateItemFromParsingName(parsed.c_str(), nullptr, IID_IShellItemImageFactory,
                                             factory.put_void());
    if (FAILED(hr)) return fail(hresult_failure(hr));
    // A thumbnail only: without ThumbnailOnly the shell answers a file it cannot picture
    // (a broken photo) with its type's icon, the same for every such file, which the same-photo
    // hash would take for the picture. BiggerSizeOk lets it give a larger one, scaled here.
    OwnedBitmap image;
    hr = factory->GetImage(SIZE{static_cast<LONG>(width), static_cast<LONG>(height)},
                           SIIGBF_BIGGERSIZEOK | SIIGBF_THUMBNAILONLY, &image.bitmap);
    if (FAILED(hr)) return fail(hresult_failure(hr));
    if (image.bitmap == nullptr) return fail(hresult_failure(E_FAIL));
    BITMAP info{};
    if (GetObjectW(image.bitmap, sizeof info, &info) == 0 || info.bmWidth <= 0 ||
        info.bmHeight == 0) {
      return fail(hresult_failure(E_FAIL));
    }
    ShellBitmap bitmap;
    bitmap.width = static_cast<std::uint32_t>(info.bmWidth);
    bitmap.height = static_cast<std::uint32_t>(info.bmHeight < 0 ? -info.bmHeight : info.bmHeight);
    if (read_bgra_top_down(image.bitmap, bitmap.width, bitmap.height, bitmap.pixels) != 0) {
      return fail(hresult_failure(E_FAIL));
    }
    return bitmap;
  }

  OsResult<std::unique_ptr<ShellItem>> shell_item(std::string_view path) override {
    const std::wstring parsed = TRY(shell_path(path));
    ComRef<IShellItem> item;
    HRESULT hr = SHCreateItemFromParsingName(parsed.c_str(), nullptr, IID_IShellItem, item.put_void());
    if (FAILED(hr)) return fail(hresult_failure(hr));
    wchar_t* name = nullptr;
    hr = item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name);
    if (FAILED(hr)) return fail(hresult_failure(hr));
    std::string text = narrow(name);
    CoTaskMemFree(name);
    return std::unique_ptr<ShellItem>(std::make_unique<WindowsShellItem>(std::move(item), std::move(text)));
  }

  OsResult<std::unique_ptr<ThumbnailCache>> create_thumbnail_cache() override {
    ComRef<IThumbnailCache> cache;
    const HRESULT hr = CoCreateInstance(kLocalThumbnailCache, nullptr, CLSCTX_INPROC_SERVER,
                                        kIThumbnailCache, cache.put_void());
    if (FAILED(hr)) return fail(hresult_failure(hr));
    return std::unique_ptr<ThumbnailCache>(std::make_unique<WindowsThumbnailCache>(std::move(cache)));
  }
};

}  // namespace

std::unique_ptr<Thumbnails> make_thumbnails() { return std::make_unique<WindowsThumbnails>(); }

}  // namespace quib::platform::windows

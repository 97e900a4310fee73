// PNG decoding and encoding of program pictures through the Windows Imaging Component (the
// Windows build). The calling thread joins the multithreaded COM apartment for the call when it
// is in none, and leaves it again.
#include <objbase.h>
#include <wincodec.h>

#include <cstdint>
#include <cstring>

#include "core/programs/icon_images.h"

namespace quib::programs {
namespace {

// Owns one COM interface pointer.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  // A copy would release the same reference twice.
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  // For calls that store a new interface pointer. It does not release a pointer already held, so
  // use it on an empty Com.
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Joins the multithreaded apartment for a scope when the thread is in none; a thread already in
// one (of either kind) keeps it.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    // Each successful CoInitializeEx needs its own CoUninitialize, including S_FALSE for a thread
    // already in the multithreaded apartment. On a single-threaded one the call fails with
    // RPC_E_CHANGED_MODE and must not be balanced.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

// Needs COM initialised on the thread, so callers create their ComScope first.
bool make_factory(Com<IWICImagingFactory>& factory) {
  return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(factory.out())));
}

}  // namespace

std::optional<std::vector<std::byte>> encode_rgba_png(std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0 || rgba.size() / 4 / width != height ||
      rgba.size() != static_cast<std::size_t>(width) * height * 4) {
    return std::nullopt;
  }
  // Declared before the interface pointers so that it is destroyed after them: they must be
  // released before CoUninitialize.
  ComScope com;
  Com<IWICImagingFactory> factory;
  if (!make_factory(factory)) return std::nullopt;
  Com<IStream> stream;
  // TRUE ties the stream's memory to the stream, so releasing it frees both.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.out()))) return std::nullopt;
  Com<IWICBitmapEncoder> encoder;
  if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out())) ||
      FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache))) {
    return std::nullopt;
  }
  Com<IWICBitmapFrameEncode> frame;
  if (FAILED(encoder->CreateNewFrame(frame.out(), nullptr)) ||
      FAILED(frame->Initialize(nullptr)) || FAILED(frame->SetSize(width, height))) {
    return std::nullopt;
  }
  // The PNG encoder takes BGRA with straight alpha, which it writes as an RGBA PNG.
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  // SetPixelFormat may replace the format with the nearest one the encoder supports and still
  // succeed, hence the comparison; otherwise the bytes would be read in a wrong layout.
  if (FAILED(frame->SetPixelFormat(&format)) ||
      !IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) {
    return std::nullopt;
  }
  // The swap needs a copy, as the caller's pixels are read-only.
  std::vector<std::uint8_t> bgra(rgba.begin(), rgba.end());
  for (std::size_t at = 0; at < bgra.size(); at += 4) std::swap(bgra[at], bgra[at + 2]);
  const UINT stride = width * 4;
  // The order is fixed: pixels, then the frame's commit, then the encoder's, which completes the
  // PNG in the stream.
  if (FAILED(frame->WritePixels(height, stride, static_cast<UINT>(bgra.size()), bgra.data())) ||
      FAILED(frame->Commit()) || FAILED(encoder->Commit())) {
    return std::nullopt;
  }
  STATSTG stat{};
  // STATFLAG_NONAME leaves out the name, which would otherwise have to be freed here.
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return std::nullopt;
  std::vector<std::byte> out(static_cast<std::size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER start{};
  // Writing moved the stream's position, so reading starts again from the beginning.
  if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return std::nullopt;
  ULONG read = 0;
  if (FAILED(stream->Read(out.data(), static_cast<ULONG>(out.size()), &read)) ||
      read != out.size()) {
    return std::nullopt;
  }
  return out;
}

std::optional<RgbaImage> decode_png_rgba(std::span<const std::byte> png) {
  // The length is passed as a DWORD below, and a larger one would be cut off by the cast.
  if (png.empty() || png.size() > 0xFFFFFFFFu) return std::nullopt;
  ComScope com;
  Com<IWICImagingFactory> factory;
  if (!make_factory(factory)) return std::nullopt;
  Com<IWICStream> stream;
  // The stream reads straight from the caller's bytes, which therefore have to outlive it; the
  // const is cast away only to fit the parameter type.
  if (FAILED(factory->CreateStream(stream.out())) ||
      FAILED(stream->InitializeFromMemory(
          reinterpret_cast<BYTE*>(const_cast<std::byte*>(png.data())),
          static_cast<DWORD>(png.size())))) {
    return std::nullopt;
  }
  // Only a PNG is decoded, whatever else WIC could read.
  Com<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.out())) ||
      FAILED(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand))) {
    return std::nullopt;
  }
  Com<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.out()))) return std::nullopt;
  UINT width = 0;
  UINT height = 0;
  if (FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0 ||
      width > kMaxIconSide || height > kMaxIconSide) {
    return std::nullopt;
  }
  Com<IWICFormatConverter> converter;
  // Brings palette, grey and 16-bit pictures to one layout with straight alpha. No palette is
  // given because the target is not indexed.
  if (FAILED(factory->CreateFormatConverter(converter.out())) ||
      FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA,
                                   WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom))) {
    return std::nullopt;
  }
  RgbaImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  // The null rectangle means the whole picture. Pixels are pulled through the converter here, so
  // damaged image data may show up only at this step.
  if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.rgba.size()),
                                   image.rgba.data()))) {
    return std::nullopt;
  }
  return image;
}

}  // namespace quib::programs

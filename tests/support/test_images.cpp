// PNG and JPEG files for tests, written with libpng and libjpeg, or with the Windows Imaging
// Component in the Windows tree. Any library error aborts the test run: the pictures are built
// from valid parameters only.
#include "support/test_images.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>
#else
#include <png.h>

#include <jpeglib.h>
#endif

namespace quib::test {

// The width is widened to size_t before the multiplication, so the count is not cut to 32 bits. A
// 4 by 3 picture holds 12 entries; a zero side gives no pixels.
Picture solid_picture(std::uint32_t width, std::uint32_t height, Rgb colour) {
  return Picture{width, height, std::vector<Rgb>(std::size_t{width} * height, colour)};
}

#if defined(_WIN32)
namespace {

// FAILED looks at the sign of the code, so success codes other than S_OK, such as S_FALSE, pass.
void check(HRESULT hr) {
  if (FAILED(hr)) {
    std::fprintf(stderr, "test_images: WIC failed with 0x%08lX\n", static_cast<unsigned long>(hr));
    std::abort();
  }
}

// Releases the interface when it goes.
template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p != nullptr) p->Release();
  }
  T* operator->() const { return p; }
  // For COM calls that store an interface they have already counted. It does not release an
  // earlier pointer, so each Ref is filled once.
  T** put() { return &p; }
};

enum class Container { Png, Jpeg };

// One frame of `bytes_per_pixel` bytes a pixel in `format`, encoded into memory. The frame's
// options: PNG interlacing, JPEG quality.
std::string encode(Container container, const Picture& picture, WICPixelFormatGUID format,
                   std::size_t bytes_per_pixel, const std::vector<BYTE>& pixels, bool interlaced) {
  // The result is kept, not checked: on a thread already in a single-threaded apartment this call
  // fails, yet COM is usable there. Only a successful call may be balanced at the end.
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::string out;
  {
    // The inner block makes every Ref release its interface before CoUninitialize runs below.
    Ref<IWICImagingFactory> factory;
    check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IWICImagingFactory, reinterpret_cast<void**>(factory.put())));
    Ref<IStream> stream;
    // The null handle lets the stream allocate its own memory, and TRUE frees that memory with the
    // last release, so the bytes must be copied out inside this block.
    check(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()));
    Ref<IWICBitmapEncoder> encoder;
    check(factory->CreateEncoder(
        container == Container::Png ? GUID_ContainerFormatPng : GUID_ContainerFormatJpeg, nullptr,
        encoder.put()));
    check(encoder->Initialize(stream.p, WICBitmapEncoderNoCache));
    Ref<IWICBitmapFrameEncode> frame;
    Ref<IPropertyBag2> options;
    check(encoder->CreateNewFrame(frame.put(), options.put()));
    PROPBAG2 option{};
    VARIANT value;
    VariantInit(&value);
    // The property name is a non-const pointer in PROPBAG2, hence writable arrays instead of
    // string literals.
    wchar_t interlace_name[] = L"InterlaceOption";
    wchar_t quality_name[] = L"ImageQuality";
    if (container == Container::Png) {
      option.pstrName = interlace_name;
      value.vt = VT_BOOL;
      value.boolVal = interlaced ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
      option.pstrName = quality_name;
      value.vt = VT_R4;
      // WIC takes quality from 0 to 1, so 0.95 stands for the 95 that the libjpeg branch passes.
      value.fltVal = 0.95f;
    }
    // The option has to be in the bag before the frame's Initialize reads it.
    check(options->Write(1, &option, &value));
    check(frame->Initialize(options.p));
    check(frame->SetSize(picture.width, picture.height));
    // SetPixelFormat writes back the format the encoder will really use. If that differs from the
    // one asked for, the pixel bytes would be misread, so the run is aborted.
    WICPixelFormatGUID asked = format;
    check(frame->SetPixelFormat(&asked));
    if (asked != format) check(E_FAIL);
    // Rows are packed without padding: 5 pixels of 3 bytes give a stride of 15.
    const UINT stride = static_cast<UINT>(picture.width * bytes_per_pixel);
    check(frame->WritePixels(picture.height, stride, static_cast<UINT>(pixels.size()),
                             const_cast<BYTE*>(pixels.data())));
    // The frame is committed before the encoder; the file in the stream is complete only after
    // both.
    check(frame->Commit());
    check(encoder->Commit());
    STATSTG stat{};
    // The memory block can be larger than what was written, so the length comes from the stream.
    // STATFLAG_NONAME spares a name that would have to be freed.
    check(stream->Stat(&stat, STATFLAG_NONAME));
    HGLOBAL memory = nullptr;
    check(GetHGlobalFromStream(stream.p, &memory));
    const void* data = GlobalLock(memory);
    out.assign(static_cast<const char*>(data), static_cast<std::size_t>(stat.cbSize.QuadPart));
    GlobalUnlock(memory);
  }
  if (SUCCEEDED(joined)) CoUninitialize();
  return out;
}

// The picture as rows of B, G, R bytes (and a fourth byte, alpha, when asked for).
std::vector<BYTE> bgr_bytes(const Picture& picture, bool with_alpha) {
  // Pixel i starts at i * size: with alpha, pixel 2 fills bytes 8 to 11.
  const std::size_t size = with_alpha ? 4 : 3;
  std::vector<BYTE> out(picture.pixels.size() * size);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    const Rgb& p = picture.pixels[i];
    out[i * size + 0] = p.b;
    out[i * size + 1] = p.g;
    out[i * size + 2] = p.r;
    // The colours are not multiplied by alpha, as the BGRA format expects.
    if (with_alpha) out[i * size + 3] = 128;
  }
  return out;
}

}  // namespace

std::string png_bytes(const Picture& picture, PngForm form) {
  switch (form) {
    case PngForm::Gray: {
      std::vector<BYTE> gray(picture.pixels.size());
      // Only red is read, so green and blue have no effect on a gray file.
      for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = picture.pixels[i].r;
      return encode(Container::Png, picture, GUID_WICPixelFormat8bppGray, 1, gray, false);
    }
    case PngForm::RgbaHalf:
      return encode(Container::Png, picture, GUID_WICPixelFormat32bppBGRA, 4,
                    bgr_bytes(picture, true), false);
    case PngForm::Interlaced:
    case PngForm::Rgb:
      break;
  }
  return encode(Container::Png, picture, GUID_WICPixelFormat24bppBGR, 3, bgr_bytes(picture, false),
                form == PngForm::Interlaced);
}

std::string jpeg_bytes(const Picture& picture) {
  return encode(Container::Jpeg, picture, GUID_WICPixelFormat24bppBGR, 3,
                bgr_bytes(picture, false), false);
}

#else
namespace {

// libpng calls this for each piece of output; the io pointer is the string given to
// png_set_write_fn.
void append_to_string(png_structp png, png_bytep data, std::size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// The function must exist although it does nothing: given null, libpng would fall back to its own
// flush, which takes the io pointer for a FILE.
void no_flush(png_structp) {}

}  // namespace

std::string png_bytes(const Picture& picture, PngForm form) {
  std::string out;
  // With null handlers and no setjmp, an error inside libpng ends the process, so the calls below
  // need no checks.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (png == nullptr || info == nullptr) std::abort();
  png_set_write_fn(png, &out, append_to_string, no_flush);
  const int colour_type = form == PngForm::Gray       ? PNG_COLOR_TYPE_GRAY
                          : form == PngForm::RgbaHalf ? PNG_COLOR_TYPE_RGBA
                                                      : PNG_COLOR_TYPE_RGB;
  // This count must agree with the colour type above, since libpng derives the row length from the
  // header.
  const int channels = form == PngForm::Gray ? 1 : form == PngForm::RgbaHalf ? 4 : 3;
  png_set_IHDR(png, info, picture.width, picture.height, 8, colour_type,
               form == PngForm::Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_byte> image(std::size_t{picture.width} * picture.height *
                              static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    const Rgb& p = picture.pixels[i];
    png_byte* px = image.data() + i * static_cast<std::size_t>(channels);
    if (channels == 1) {
      px[0] = p.r;
      continue;
    }
    px[0] = p.r;
    px[1] = p.g;
    px[2] = p.b;
    if (channels == 4) px[3] = 128;
  }
  std::vector<png_bytep> rows(picture.height);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    // At width 4 with 3 channels, row 2 starts at byte 24.
    rows[y] = image.data() + std::size_t{y} * picture.width * static_cast<std::size_t>(channels);
  }
  // The header goes out before the rows. For Adam7, png_write_image goes over all rows once per
  // pass, which is why the whole image stays in memory.
  png_write_info(png, info);
  (void)png_set_interlace_handling(png);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string jpeg_bytes(const Picture& picture) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  // The error handler is set before jpeg_CreateCompress, which may already report through it.
  info.err = jpeg_std_error(&error);
  jpeg_CreateCompress(&info, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer the library allocates the output itself and the caller has to free it.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = picture.width;
  info.image_height = picture.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; the quality follows
  // because the defaults would overwrite it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(std::size_t{picture.width} * 3);
  // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
  while (info.next_scanline < info.image_height) {
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const Rgb& p = picture.pixels[std::size_t{info.next_scanline} * picture.width + x];
      row[std::size_t{x} * 3 + 0] = p.r;
      row[std::size_t{x} * 3 + 1] = p.g;
      row[std::size_t{x} * 3 + 2] = p.b;
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  // The buffer pointer and size are final only after this call.
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}
#endif

}  // namespace quib::test

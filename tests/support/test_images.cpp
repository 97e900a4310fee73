// PNG and JPEG files for tests, written with libpng and libjpeg. Any library error aborts the
// test run: the pictures are built from valid parameters only.
#include "support/test_images.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace quib::test {
namespace {

void append_to_string(png_structp png, png_bytep data, std::size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void no_flush(png_structp) {}

}  // namespace

Picture solid_picture(std::uint32_t width, std::uint32_t height, Rgb colour) {
  return Picture{width, height, std::vector<Rgb>(std::size_t{width} * height, colour)};
}

std::string png_bytes(const Picture& picture, PngForm form) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (png == nullptr || info == nullptr) std::abort();
  png_set_write_fn(png, &out, append_to_string, no_flush);
  const int colour_type = form == PngForm::Gray       ? PNG_COLOR_TYPE_GRAY
                          : form == PngForm::RgbaHalf ? PNG_COLOR_TYPE_RGBA
                                                      : PNG_COLOR_TYPE_RGB;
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
    rows[y] = image.data() + std::size_t{y} * picture.width * static_cast<std::size_t>(channels);
  }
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
  info.err = jpeg_std_error(&error);
  jpeg_CreateCompress(&info, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = picture.width;
  info.image_height = picture.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(std::size_t{picture.width} * 3);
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
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

}  // namespace quib::test

// PNG decoding and encoding of program pictures through libpng (the Linux build). libpng reports
// errors by a long jump: the functions that set the jump point keep only plain locals, and every
// buffer they fill belongs to their caller, so nothing is skipped when an error jumps back.
#include "core/programs/icon_images.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>

namespace quib::programs {
namespace {

// A cursor over the caller's bytes, which it does not own; at never passes size, so size - at
// cannot wrap.
struct ReadSource {
  const std::byte* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
};

// libpng's read callback. It delivers exactly count bytes or fails: png_error does not return but
// jumps to the setjmp in decode_into, so the copy is not reached on a short input.
void read_from_memory(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<ReadSource*>(png_get_io_ptr(png));
  if (count > source->size - source->at) png_error(png, "truncated");
  std::memcpy(out, source->data + source->at, count);
  source->at += count;
}

void write_to_vector(png_structp png, png_bytep data, png_size_t count) {
  auto* out = static_cast<std::vector<std::byte>*>(png_get_io_ptr(png));
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  out->insert(out->end(), bytes, bytes + count);
}

// Passed instead of a null pointer, for which libpng would fall back to its own flush and treat
// the io pointer as a FILE*.
void flush_nothing(png_structp) {}

// Warnings are not failures.
void ignore_warning(png_structp, png_const_charp) {}

// What decode_into hands back. The rows point into pixels, so pixels must not be resized once they
// are set.
struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<png_bytep> rows;
};

// A side check and the size with overflow checks; the pixel bytes, or 0 when refused.
std::size_t pixel_bytes(png_uint_32 width, png_uint_32 height, std::size_t row_bytes) {
  if (width == 0 || height == 0 || width > kMaxIconSide || height > kMaxIconSide) return 0;
  // Dividing first keeps the product from wrapping. The largest RGBA picture let through is 1024 *
  // 4 * 1024 = 4194304 bytes.
  if (row_bytes == 0 || row_bytes > SIZE_MAX / height) return 0;
  return row_bytes * height;
}

bool decode_into(ReadSource& source, Decoded& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignore_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // Errors raised by the libpng calls below come back here a second time. png and info are set
  // before this point and not changed until they are destroyed, so their values are still defined
  // after the jump.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, read_from_memory);
  png_read_info(png, info);
  // The transformations are requested between png_read_info and png_read_update_info; the row size
  // and channel count read afterwards then describe the converted rows, with 8 bits a channel and
  // 1 to 4 channels.
  png_set_expand(png);
  png_set_strip_16(png);
  // Lets png_read_image merge the passes of an interlaced PNG into whole rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  const std::size_t total = pixel_bytes(width, height, row_bytes);
  if (total == 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  out.width = width;
  out.height = height;
  out.channels = png_get_channels(png, info);
  out.pixels.assign(total, 0);
  out.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) out.rows[y] = out.pixels.data() + y * row_bytes;
  png_read_image(png, out.rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Writes the PNG into out through write_to_vector. rows must already hold height entries; after a
// failure out may contain part of a PNG, which the caller drops.
bool encode_into(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba,
                 std::vector<png_bytep>& rows, std::vector<std::byte>& out) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignore_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, write_to_vector, flush_nothing);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  for (std::uint32_t y = 0; y < height; ++y) {
    // libpng's row type is not const, hence the cast; with the identity transform the pixels are
    // written as they are.
    rows[y] = const_cast<png_bytep>(rgba + static_cast<std::size_t>(y) * width * 4);
  }
  png_set_rows(png, info, rows.data());
  // Writes header, rows and end in one call, so the header fields and the row pointers have to be
  // set before it.
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::optional<std::vector<std::byte>> encode_rgba_png(std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::uint8_t> rgba) {
  // The zero test guards the division, and the division catches sizes whose product would wrap.
  // The product then catches leftovers: for 2 by 2, 17 bytes still divide to 2 but are not 16.
  if (width == 0 || height == 0 || rgba.size() / 4 / width != height ||
      rgba.size() != static_cast<std::size_t>(width) * height * 4) {
    return std::nullopt;
  }
  std::vector<png_bytep> rows(height);
  std::vector<std::byte> out;
  if (!encode_into(width, height, rgba.data(), rows, out)) return std::nullopt;
  return out;
}

std::optional<RgbaImage> decode_png_rgba(std::span<const std::byte> png) {
  ReadSource source{png.data(), png.size(), 0};
  Decoded decoded;
  if (!decode_into(source, decoded)) return std::nullopt;
  RgbaImage image{decoded.width, decoded.height, {}};
  const std::size_t count = static_cast<std::size_t>(decoded.width) * decoded.height;
  // Holds when each channel takes one byte and rows have no padding, which is what keeps the reads
  // through in inside the buffer.
  if (decoded.pixels.size() != count * static_cast<std::size_t>(decoded.channels)) {
    return std::nullopt;
  }
  image.rgba.resize(count * 4);
  const std::uint8_t* in = decoded.pixels.data();
  std::uint8_t* out = image.rgba.data();
  for (std::size_t i = 0; i < count; ++i, out += 4) {
    // Grey is repeated into the three colours, and layouts without alpha become opaque: grey 80
    // gives 80, 80, 80, 255, while grey 80 with alpha 10 gives 80, 80, 80, 10.
    switch (decoded.channels) {
      case 1: out[0] = out[1] = out[2] = in[0]; out[3] = 255; in += 1; break;
      case 2: out[0] = out[1] = out[2] = in[0]; out[3] = in[1]; in += 2; break;
      case 3: out[0] = in[0]; out[1] = in[1]; out[2] = in[2]; out[3] = 255; in += 3; break;
      case 4: std::memcpy(out, in, 4); in += 4; break;
      default: return std::nullopt;
    }
  }
  return image;
}

}  // namespace quib::programs

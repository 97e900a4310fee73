// PNG and JPEG pictures for the emulated shell. Rows are decoded one at a time and summed into
// the cells of the fitted bitmap, so a large photo never sits in memory whole (only an
// interlaced PNG, whose passes revisit every row, is decoded into one buffer first).
//
// libpng and libjpeg report errors by longjmp. Each function that calls setjmp below calls
// nothing but the libraries and functions that return normally, and holds no object with a
// destructor, so a jump skips nothing that needs cleaning up.
#include "platform/emulated/image_decode.h"

#include "platform/emulated/win_errors.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace quib::platform::emulated {
namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 3> kJpegSignature{0xFF, 0xD8, 0xFF};
constexpr std::size_t kSniffBytes = kPngSignature.size();
constexpr std::size_t kReadChunk = 65'536;
// An interlaced PNG is decoded whole: at most this many bytes of it.
constexpr std::uint64_t kMaxInterlacedBytes = 64ull << 20;

OsError decode_failure() { return win_error(kHresultFail); }

// The size of the fitted bitmap: the picture scaled down to fit in the box, proportions kept.
struct Fitted {
  std::uint32_t width;
  std::uint32_t height;
};

Fitted fit_in_box(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
                  std::uint32_t box_height) {
  if (width <= box_width && height <= box_height) return {width, height};
  const std::uint64_t w = width;
  const std::uint64_t h = height;
  if (w * box_height >= h * box_width) {
    // The width decides.
    const std::uint64_t fitted_h = std::max<std::uint64_t>(1, (h * box_width + w / 2) / w);
    return {box_width, static_cast<std::uint32_t>(std::min<std::uint64_t>(fitted_h, box_height))};
  }
  const std::uint64_t fitted_w = std::max<std::uint64_t>(1, (w * box_height + h / 2) / h);
  return {static_cast<std::uint32_t>(std::min<std::uint64_t>(fitted_w, box_width)), box_height};
}

// Sums the source pixels that fall on each pixel of the fitted bitmap: source column x lands on
// column x × fitted width / source width, rows alike.
class FitAccumulator {
 public:
  FitAccumulator(std::uint32_t source_width, std::uint32_t source_height, Fitted fitted)
      : source_width_(source_width),
        source_height_(source_height),
        fitted_(fitted),
        sums_(std::size_t{fitted.width} * fitted.height * 3, 0),
        counts_(std::size_t{fitted.width} * fitted.height, 0) {
    column_of_.resize(source_width);
    for (std::uint32_t x = 0; x < source_width; ++x) {
      column_of_[x] = static_cast<std::uint32_t>(std::uint64_t{x} * fitted.width / source_width);
    }
  }

  // One source row of `channels` bytes per pixel: 3 (R, G, B) or 4 (R, G, B, alpha).
  void add_row(std::uint32_t y, const std::uint8_t* row, int channels) {
    if (y >= source_height_) return;
    const auto target_row =
        static_cast<std::size_t>(std::uint64_t{y} * fitted_.height / source_height_);
    for (std::uint32_t x = 0; x < source_width_; ++x) {
      const std::uint8_t* p = row + std::size_t{x} * static_cast<std::size_t>(channels);
      const std::uint32_t alpha = channels == 4 ? p[3] : 255;
      const std::size_t cell = target_row * fitted_.width + column_of_[x];
      // Premultiplied: a transparent pixel shows black, as on a bitmap with alpha.
      sums_[cell * 3 + 0] += std::uint64_t{p[0]} * alpha;
      sums_[cell * 3 + 1] += std::uint64_t{p[1]} * alpha;
      sums_[cell * 3 + 2] += std::uint64_t{p[2]} * alpha;
      counts_[cell] += 1;
    }
  }

  ShellBitmap finish() const {
    ShellBitmap bitmap;
    bitmap.width = fitted_.width;
    bitmap.height = fitted_.height;
    bitmap.pixels.resize(std::size_t{fitted_.width} * fitted_.height * 4);
    for (std::size_t cell = 0; cell < counts_.size(); ++cell) {
      const std::uint64_t divisor = std::uint64_t{counts_[cell]} * 255;
      auto mean = [&](std::size_t channel) -> std::uint8_t {
        if (divisor == 0) return 0;
        return static_cast<std::uint8_t>((sums_[cell * 3 + channel] + divisor / 2) / divisor);
      };
      bitmap.pixels[cell * 4 + 0] = mean(2);  // B
      bitmap.pixels[cell * 4 + 1] = mean(1);  // G
      bitmap.pixels[cell * 4 + 2] = mean(0);  // R
      bitmap.pixels[cell * 4 + 3] = 0;
    }
    return bitmap;
  }

 private:
  std::uint32_t source_width_;
  std::uint32_t source_height_;
  Fitted fitted_;
  std::vector<std::uint64_t> sums_;
  std::vector<std::uint32_t> counts_;
  std::vector<std::uint32_t> column_of_;
};

// The file as the libraries read it: the sniffed first bytes, then the rest through the handle.
struct Source {
  FileHandle* file = nullptr;
  std::vector<std::uint8_t> buffer;
  std::size_t start = 0;  // unread bytes of `buffer` begin here
  std::optional<OsError> read_error;
  bool at_end = false;
};

// Refills the buffer when it is used up; false at the end of the file or on a read error.
bool refill(Source& source) {
  if (source.start < source.buffer.size()) return true;
  if (source.at_end || source.read_error) return false;
  source.buffer.resize(kReadChunk);
  source.start = 0;
  auto n = source.file->read(std::as_writable_bytes(std::span(source.buffer)));
  if (!n) {
    source.read_error = n.error();
    source.buffer.clear();
    return false;
  }
  source.buffer.resize(*n);
  if (*n == 0) source.at_end = true;
  return *n > 0;
}

// Copies exactly `length` bytes; false when the file ends first or cannot be read.
bool read_exact(Source& source, std::uint8_t* out, std::size_t length) {
  while (length > 0) {
    if (!refill(source)) return false;
    const std::size_t n = std::min(length, source.buffer.size() - source.start);
    std::memcpy(out, source.buffer.data() + source.start, n);
    source.start += n;
    out += n;
    length -= n;
  }
  return true;
}

// --- PNG -------------------------------------------------------------------------------------

struct PngRead {
  Source* source = nullptr;
  FitAccumulator* accumulator = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::uint8_t* row = nullptr;      // one row (streamed decode)
  std::uint8_t* image = nullptr;    // every row (interlaced decode)
  png_bytep* image_rows = nullptr;  // pointers into `image`
};

void png_read_from_source(png_structp png, png_bytep data, std::size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (!read_exact(*source, data, length)) png_error(png, "read");
}

[[noreturn]] void png_silent_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_silent_warning(png_structp, png_const_charp) {}

// Reads the header and sets the transforms that give 8-bit RGB or RGBA rows.
bool png_read_header(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_sig_bytes(png, static_cast<int>(kSniffBytes));
  png_read_info(png, info);
  png_set_expand(png);  // palettes to RGB, low-depth gray to 8 bits, tRNS to alpha
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  (void)png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

void png_stream_rows(png_structp png, const PngRead& read) {
  for (std::uint32_t y = 0; y < read.height; ++y) {
    png_read_row(png, read.row, nullptr);
    read.accumulator->add_row(y, read.row, read.channels);
  }
}

bool png_read_streamed(png_structp png, const PngRead& read) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_stream_rows(png, read);
  return true;
}

bool png_read_whole(png_structp png, const PngRead& read) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, read.image_rows);
  return true;
}

OsResult<ShellBitmap> decode_png(Source& source, std::uint32_t box_width,
                                 std::uint32_t box_height) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_silent_error,
                                           png_silent_warning);
  if (png == nullptr) return fail(decode_failure());
  png_infop info = png_create_info_struct(png);
  struct Destroy {
    png_structp* png;
    png_infop* info;
    ~Destroy() { png_destroy_read_struct(png, info, nullptr); }
  } destroy{&png, &info};
  if (info == nullptr) return fail(decode_failure());
  png_set_read_fn(png, &source, png_read_from_source);
  png_set_user_limits(png, 65'535, 65'535);

  if (!png_read_header(png, info)) return fail(source.read_error.value_or(decode_failure()));
  PngRead read;
  read.source = &source;
  read.width = png_get_image_width(png, info);
  read.height = png_get_image_height(png, info);
  read.channels = png_get_channels(png, info);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  if (read.width == 0 || read.height == 0 || (read.channels != 3 && read.channels != 4) ||
      std::uint64_t{read.width} * read.height > kMaxDecodedPixels ||
      png_get_rowbytes(png, info) != std::size_t{read.width} * static_cast<unsigned>(read.channels)) {
    return fail(decode_failure());
  }
  FitAccumulator accumulator(read.width, read.height,
                             fit_in_box(read.width, read.height, box_width, box_height));
  read.accumulator = &accumulator;
  const std::size_t row_bytes = std::size_t{read.width} * static_cast<unsigned>(read.channels);
  if (!interlaced) {
    std::vector<std::uint8_t> row(row_bytes);
    read.row = row.data();
    if (!png_read_streamed(png, read)) return fail(source.read_error.value_or(decode_failure()));
    return accumulator.finish();
  }
  if (std::uint64_t{row_bytes} * read.height > kMaxInterlacedBytes) return fail(decode_failure());
  std::vector<std::uint8_t> image(row_bytes * read.height);
  std::vector<png_bytep> rows(read.height);
  for (std::uint32_t y = 0; y < read.height; ++y) rows[y] = image.data() + row_bytes * y;
  read.image = image.data();
  read.image_rows = rows.data();
  if (!png_read_whole(png, read)) return fail(source.read_error.value_or(decode_failure()));
  for (std::uint32_t y = 0; y < read.height; ++y) accumulator.add_row(y, rows[y], read.channels);
  return accumulator.finish();
}

// --- JPEG ------------------------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_silent_exit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
void jpeg_silent_message(j_common_ptr, int) {}
void jpeg_silent_output(j_common_ptr) {}

// The source manager over Source. At the end of the file (or a read error, kept in the source)
// it hands over an end-of-image marker, as libjpeg's own file source does, so a cut picture
// decodes as far as it goes.
struct JpegSource {
  jpeg_source_mgr manager;
  Source* source;
};

constexpr std::array<JOCTET, 2> kFakeEoi{0xFF, JPEG_EOI};

void jpeg_init_source(j_decompress_ptr) {}

boolean jpeg_fill_input(j_decompress_ptr info) {
  auto* src = reinterpret_cast<JpegSource*>(info->src);
  Source& source = *src->source;
  if (refill(source)) {
    src->manager.next_input_byte = source.buffer.data() + source.start;
    src->manager.bytes_in_buffer = source.buffer.size() - source.start;
    source.start = source.buffer.size();
  } else {
    src->manager.next_input_byte = kFakeEoi.data();
    src->manager.bytes_in_buffer = kFakeEoi.size();
  }
  return TRUE;
}

void jpeg_skip_input(j_decompress_ptr info, long count) {
  auto* src = reinterpret_cast<JpegSource*>(info->src);
  while (count > 0) {
    if (src->manager.bytes_in_buffer == 0) (void)jpeg_fill_input(info);
    const auto n = std::min(static_cast<std::size_t>(count), src->manager.bytes_in_buffer);
    src->manager.next_input_byte += n;
    src->manager.bytes_in_buffer -= n;
    count -= static_cast<long>(n);
  }
}

void jpeg_term_source(j_decompress_ptr) {}

bool jpeg_read_header_guarded(j_decompress_ptr info, JpegError& error) {
  if (setjmp(error.jump)) return false;
  return jpeg_read_header(info, TRUE) == JPEG_HEADER_OK;
}

// Chooses libjpeg's own downscaling (1/2, 1/4, 1/8) as far as it keeps at least the fitted size.
bool jpeg_start_guarded(j_decompress_ptr info, JpegError& error, Fitted fitted) {
  if (setjmp(error.jump)) return false;
  info->out_color_space = JCS_RGB;
  info->scale_num = 1;
  info->scale_denom = 1;
  for (unsigned denom : {8u, 4u, 2u}) {
    if (info->image_width / denom >= fitted.width && info->image_height / denom >= fitted.height) {
      info->scale_denom = denom;
      break;
    }
  }
  return jpeg_start_decompress(info) == TRUE;
}

void jpeg_stream_rows(j_decompress_ptr info, FitAccumulator& accumulator, JSAMPROW row) {
  while (info->output_scanline < info->output_height) {
    const JDIMENSION y = info->output_scanline;
    if (jpeg_read_scanlines(info, &row, 1) != 1) return;
    accumulator.add_row(y, row, 3);
  }
}

bool jpeg_read_rows_guarded(j_decompress_ptr info, JpegError& error, FitAccumulator& accumulator,
                            JSAMPROW row) {
  if (setjmp(error.jump)) return false;
  jpeg_stream_rows(info, accumulator, row);
  return true;
}

OsResult<ShellBitmap> decode_jpeg(Source& source, std::uint32_t box_width,
                                  std::uint32_t box_height) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_silent_exit;
  error.manager.emit_message = jpeg_silent_message;
  error.manager.output_message = jpeg_silent_output;
  // The library's macro for this call casts in the old style; the call itself does not need to.
  jpeg_CreateDecompress(&info, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  struct Destroy {
    jpeg_decompress_struct* info;
    ~Destroy() { jpeg_destroy_decompress(info); }
  } destroy{&info};

  JpegSource src{};
  src.source = &source;
  src.manager.init_source = jpeg_init_source;
  src.manager.fill_input_buffer = jpeg_fill_input;
  src.manager.skip_input_data = jpeg_skip_input;
  src.manager.resync_to_restart = jpeg_resync_to_restart;
  src.manager.term_source = jpeg_term_source;
  src.manager.next_input_byte = source.buffer.data() + source.start;
  src.manager.bytes_in_buffer = source.buffer.size() - source.start;
  source.start = source.buffer.size();
  info.src = &src.manager;

  if (!jpeg_read_header_guarded(&info, error)) return fail(decode_failure());
  if (info.image_width == 0 || info.image_height == 0 ||
      std::uint64_t{info.image_width} * info.image_height > kMaxDecodedPixels) {
    return fail(decode_failure());
  }
  const Fitted fitted = fit_in_box(info.image_width, info.image_height, box_width, box_height);
  if (!jpeg_start_guarded(&info, error, fitted)) return fail(decode_failure());
  if (info.output_components != 3 || info.output_width == 0 || info.output_height == 0) {
    return fail(decode_failure());
  }
  // libjpeg's scaling keeps at least the fitted size, so every fitted pixel gets a source pixel.
  FitAccumulator accumulator(info.output_width, info.output_height,
                             {std::min(fitted.width, info.output_width),
                              std::min(fitted.height, info.output_height)});
  std::vector<JSAMPLE> row(std::size_t{info.output_width} * 3);
  if (!jpeg_read_rows_guarded(&info, error, accumulator, row.data())) {
    return fail(decode_failure());
  }
  if (source.read_error) return fail(*source.read_error);
  if (info.output_scanline < info.output_height) return fail(decode_failure());
  return accumulator.finish();
}

}  // namespace

OsResult<ShellBitmap> decode_fitted_image(FileHandle& file, std::uint32_t box_width,
                                          std::uint32_t box_height) {
  if (box_width == 0 || box_height == 0) return fail(decode_failure());
  Source source;
  source.file = &file;
  std::array<std::uint8_t, kSniffBytes> head{};
  std::size_t got = 0;
  while (got < head.size() && refill(source)) {
    const std::size_t n = std::min(head.size() - got, source.buffer.size() - source.start);
    std::memcpy(head.data() + got, source.buffer.data() + source.start, n);
    got += n;
    source.start += n;
  }
  if (source.read_error) return fail(*source.read_error);
  if (got == kPngSignature.size() && std::ranges::equal(head, kPngSignature)) {
    return decode_png(source, box_width, box_height);
  }
  if (got >= kJpegSignature.size() &&
      std::equal(kJpegSignature.begin(), kJpegSignature.end(), head.begin())) {
    // libjpeg reads the picture from its first byte: the sniffed bytes go back in front.
    std::vector<std::uint8_t> rest(source.buffer.begin() + static_cast<std::ptrdiff_t>(source.start),
                                   source.buffer.end());
    source.buffer.assign(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(got));
    source.buffer.insert(source.buffer.end(), rest.begin(), rest.end());
    source.start = 0;
    return decode_jpeg(source, box_width, box_height);
  }
  return fail(decode_failure());
}

}  // namespace quib::platform::emulated

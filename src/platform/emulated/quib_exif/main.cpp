// quib-exif: the emulated PC's reader of photos' EXIF dates (exiv2, and libheif for HEIF files),
// a process of its own so that a photo that makes a library crash, loop or take all memory costs
// that process and never the program that asked. It reads requests on standard input and
// answers on standard output until its input ends; the protocol is in exif_reader.h.
#include <libheif/heif.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <string>

#include "platform/emulated/exif_reader.h"

namespace {

using quib::platform::emulated::kExifMaxPath;
using quib::platform::emulated::kExifMaxValue;

// Everything one read may hold: the library maps the photo into memory, and a photo of the
// largest camera is well below this.
constexpr rlim_t kAddressSpaceLimit = rlim_t{1} << 30;
// An EXIF block is at most 64 KiB in a JPEG; a HEIF file's is no larger in practice.
constexpr std::size_t kMaxExifBlock = std::size_t{1} << 20;

bool read_exact(void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::read(STDIN_FILENO, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = ::write(STDOUT_FILENO, data.data() + done, data.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

std::string clipped(std::string text) {
  if (text.size() > kExifMaxValue) text.resize(kExifMaxValue);
  return text;
}

// The value of one key as text, empty when the photo has none.
std::string value_of(const Exiv2::ExifData& exif, const char* key) {
  auto found = exif.findKey(Exiv2::ExifKey(key));
  if (found == exif.end()) return {};
  return clipped(found->toString());
}

std::array<std::string, 2> dates_in(const Exiv2::ExifData& exif) {
  return {value_of(exif, "Exif.Photo.DateTimeOriginal"),
          value_of(exif, "Exif.Photo.DateTimeDigitized")};
}

// The EXIF block of a HEIF file (HEIC from a phone, HEIF) as libheif finds it: exiv2 0.27 does
// not follow every way such a file may place its items (a base offset in their locations, as
// libheif's own grid images have). Empty when there is none.
std::string heif_exif_block(const std::string& path) {
  std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(),
                                                                 heif_context_free);
  if (!context ||
      heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok) {
    return {};
  }
  heif_image_handle* primary = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok) {
    return {};
  }
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
      primary, heif_image_handle_release);
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) != 1) {
    return {};
  }
  const std::size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
  if (size <= 4 || size > kMaxExifBlock) return {};
  std::string block(size, '\0');
  if (heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok) {
    return {};
  }
  return block;
}

// The dates of a HEIF file's EXIF block: 4 bytes give the offset of its TIFF header after them.
std::array<std::string, 2> heif_dates(const std::string& path) {
  const std::string block = heif_exif_block(path);
  if (block.size() <= 4) return {};
  std::uint32_t offset = 0;
  for (std::size_t i = 0; i < 4; ++i) offset = (offset << 8) | static_cast<unsigned char>(block[i]);
  if (offset >= block.size() - 4) return {};
  const std::size_t start = 4 + offset;
  Exiv2::ExifData exif;
  Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(block.data()) + start,
                            static_cast<std::uint32_t>(block.size() - start));
  return dates_in(exif);
}

// The photo's two dates; both empty for a file the libraries cannot read. The file is opened as
// a file and nothing else: a name is never taken for an address to fetch.
std::array<std::string, 2> dates_of(const std::string& path) {
  std::array<std::string, 2> dates;
  try {
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
    if (image.get() != nullptr) {
      image->readMetadata();
      dates = dates_in(image->exifData());
    }
  } catch (...) {
    // Exiv2's own errors, a refused allocation, anything the library throws on a damaged file.
  }
  if (!dates[0].empty() || !dates[1].empty()) return dates;
  try {
    return heif_dates(path);
  } catch (...) {
    return {};
  }
}

std::string length_prefixed(const std::string& value) {
  std::string out;
  const auto n = static_cast<std::uint32_t>(value.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return out + value;
}

}  // namespace

int main() {
#if !defined(__SANITIZE_ADDRESS__)
  // (The address sanitizer reserves far more address space than this for itself.)
  const rlimit memory{kAddressSpaceLimit, kAddressSpaceLimit};
  (void)::setrlimit(RLIMIT_AS, &memory);
#endif
  const rlimit no_core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  // HEIC, HEIF and CR3 are read only when asked for.
  Exiv2::enableBMFF(true);
  for (;;) {
    std::array<unsigned char, 4> size_bytes{};
    if (!read_exact(size_bytes.data(), size_bytes.size())) return 0;
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = (size << 8) | size_bytes[static_cast<std::size_t>(i)];
    if (size == 0 || size > kExifMaxPath) return 1;
    std::string path(size, '\0');
    if (!read_exact(path.data(), path.size())) return 0;
    const auto dates = dates_of(path);
    if (!write_all(length_prefixed(dates[0]) + length_prefixed(dates[1]))) return 0;
  }
}

// The demo home PC: a believable Spanish family computer (photos with capture dates,
// screenshots, old downloads, duplicates, installed programs) written through the emulated
// platform itself, so that its files carry the attributes and times the engines read.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/pc_seed.h"

namespace quib::platform::emulated {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// ---------------------------------------------------------------------------------------------
// Bytes

void put_u8(std::string& out, std::uint32_t v) { out.push_back(static_cast<char>(v & 0xFF)); }
void put_u16le(std::string& out, std::uint32_t v) {
  put_u8(out, v);
  put_u8(out, v >> 8);
}
void put_u32le(std::string& out, std::uint32_t v) {
  put_u16le(out, v & 0xFFFF);
  put_u16le(out, v >> 16);
}
void put_u64le(std::string& out, std::uint64_t v) {
  put_u32le(out, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
  put_u32le(out, static_cast<std::uint32_t>(v >> 32));
}
void put_u16be(std::string& out, std::uint32_t v) {
  put_u8(out, v >> 8);
  put_u8(out, v);
}
void put_u32be(std::string& out, std::uint32_t v) {
  put_u16be(out, v >> 16);
  put_u16be(out, v & 0xFFFF);
}

std::uint32_t crc32(std::string_view data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFU;
  for (char ch : data) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFU;
}

std::uint32_t adler32(std::string_view data) {
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (char ch : data) {
    a = (a + static_cast<unsigned char>(ch)) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Deterministic filler: the same seed always gives the same bytes.
std::string filler(std::string_view seed, std::size_t size) {
  std::uint64_t state = 0xCBF29CE484222325ULL;  // FNV-1a of the seed starts the generator
  for (char ch : seed) state = (state ^ static_cast<unsigned char>(ch)) * 0x100000001B3ULL;
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out.push_back(static_cast<char>(state >> 56));
  }
  return out;
}

// UTF-16LE text of a UTF-8 string (the demo's texts are well-formed UTF-8).
std::string utf16le(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xF0) {
      cp = c & 0x07U;
      len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0FU;
      len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1FU;
      len = 2;
    }
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_u16le(out, 0xD800 + (cp >> 10));
      put_u16le(out, 0xDC00 + (cp & 0x3FF));
    } else {
      put_u16le(out, cp);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Time: the demo's dates are local times on the PC's clock (Europe/Madrid).

struct LocalTime {
  int year, month, day, hour, minute, second;
};

sys_seconds naive(const LocalTime& t) {
  auto date = std::chrono::year{t.year} / std::chrono::month{static_cast<unsigned>(t.month)} /
              std::chrono::day{static_cast<unsigned>(t.day)};
  return sys_seconds{sys_days{date}} + hours{t.hour} + minutes{t.minute} + seconds{t.second};
}

// European summer time: from the last Sunday of March to the last Sunday of October, 01:00 UTC.
bool is_summer_time(sys_seconds utc) {
  auto year = std::chrono::year_month_day{std::chrono::floor<days>(utc)}.year();
  auto last_sunday = [&](std::chrono::month m) {
    return sys_seconds{sys_days{year / m / std::chrono::Sunday[std::chrono::last]}} + hours{1};
  };
  return utc >= last_sunday(std::chrono::March) && utc < last_sunday(std::chrono::October);
}

sys_seconds to_utc(const LocalTime& t) {
  auto summer = naive(t) - hours{2};
  return is_summer_time(summer) ? summer : naive(t) - hours{1};
}

FileTime file_time(const LocalTime& t) {
  return std::chrono::time_point_cast<FileDuration>(to_utc(t));
}

std::string exif_date(const LocalTime& t) {
  return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

// The UTC offset text of the local time ("+02:00").
std::string offset_text(const LocalTime& t) {
  auto offset = std::chrono::duration_cast<hours>(naive(t) - to_utc(t)).count();
  return fmt::format("+{:02}:00", offset);
}

// ---------------------------------------------------------------------------------------------
// JPEG: a small baseline image built from flat 8×8 blocks. A flat block has only a DC
// coefficient, so the entropy-coded data is one DC difference and an end-of-block per block;
// with a DC quantizer of 8 the decoded colour is exactly the block's colour.

struct Rgb {
  int r, g, b;
};

struct Camera {
  const char* make;
  const char* model;
  bool writes_offset;  // phones record the UTC offset of the capture time
};

inline constexpr Camera kRedmi{"Xiaomi", "Redmi Note 8 Pro", false};
inline constexpr Camera kGalaxy{"samsung", "SM-G991B", true};
inline constexpr Camera kNikon{"NIKON CORPORATION", "NIKON D3500", false};
inline constexpr Camera kCanon{"Canon", "Canon EOS 2000D", false};

constexpr int kJpegWidth = 32;
constexpr int kJpegHeight = 24;

class BitWriter {
 public:
  void put(std::uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc_ = (acc_ << 1) | ((bits >> i) & 1U);
      if (++filled_ == 8) flush_byte();
    }
  }
  std::string finish() {
    while (filled_ != 0) put(1, 1);  // pad the last byte with one-bits
    return std::move(out_);
  }

 private:
  void flush_byte() {
    out_.push_back(static_cast<char>(acc_ & 0xFF));
    if ((acc_ & 0xFF) == 0xFF) out_.push_back('\0');  // byte stuffing
    acc_ = 0;
    filled_ = 0;
  }
  std::string out_;
  std::uint32_t acc_ = 0;
  int filled_ = 0;
};

// The standard luminance DC table: code lengths per category 0…11.
constexpr std::array<std::uint8_t, 16> kDcCounts{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};

struct HuffCode {
  std::uint32_t code;
  int length;
};

std::array<HuffCode, 12> dc_codes() {
  std::array<HuffCode, 12> codes{};
  std::uint32_t code = 0;
  std::size_t symbol = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < kDcCounts[static_cast<std::size_t>(length - 1)]; ++i) {
      codes[symbol++] = {code++, length};
    }
    code <<= 1;
  }
  return codes;
}

void put_segment(std::string& out, std::uint32_t marker, std::string_view body) {
  put_u16be(out, marker);
  put_u16be(out, static_cast<std::uint32_t>(body.size() + 2));
  out += body;
}

struct IfdEntry {
  std::uint16_t tag;
  std::uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG, 7 UNDEFINED
  std::uint32_t count;
  std::string value;  // the value's bytes, little-endian
};

IfdEntry ascii(std::uint16_t tag, std::string_view text) {
  std::string value(text);
  value.push_back('\0');
  return {tag, 2, static_cast<std::uint32_t>(value.size()), value};
}
IfdEntry short_value(std::uint16_t tag, std::uint32_t v) {
  std::string value;
  put_u16le(value, v);
  return {tag, 3, 1, value};
}
IfdEntry long_value(std::uint16_t tag, std::uint32_t v) {
  std::string value;
  put_u32le(value, v);
  return {tag, 4, 1, value};
}

std::size_t padded(std::size_t n) { return n + (n & 1); }

std::size_t ifd_size(const std::vector<IfdEntry>& entries) {
  std::size_t size = 2 + 12 * entries.size() + 4;
  for (const auto& e : entries) {
    if (e.value.size() > 4) size += padded(e.value.size());
  }
  return size;
}

// An IFD placed at `offset` of the TIFF data, with its out-of-line values after it.
std::string build_ifd(const std::vector<IfdEntry>& entries, std::size_t offset) {
  std::string head;
  std::string data;
  std::size_t data_offset = offset + 2 + 12 * entries.size() + 4;
  put_u16le(head, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) {
    put_u16le(head, e.tag);
    put_u16le(head, e.type);
    put_u32le(head, e.count);
    if (e.value.size() <= 4) {
      std::string inline_value = e.value;
      inline_value.resize(4, '\0');
      head += inline_value;
    } else {
      put_u32le(head, static_cast<std::uint32_t>(data_offset + data.size()));
      data += e.value;
      if ((e.value.size() & 1) != 0) data.push_back('\0');
    }
  }
  put_u32le(head, 0);  // no next IFD
  return head + data;
}

std::string exif_segment(const Camera& camera, const LocalTime& taken) {
  std::string date = exif_date(taken);
  std::vector<IfdEntry> ifd0{
      ascii(0x010F, camera.make), ascii(0x0110, camera.model),
      short_value(0x0112, 1),                             // orientation: upright
      ascii(0x0132, date),        long_value(0x8769, 0),  // the Exif IFD pointer, filled below
  };
  std::vector<IfdEntry> exif{
      {0x9000, 7, 4, "0232"},  // Exif version
      ascii(0x9003, date),     // DateTimeOriginal
      ascii(0x9004, date),     // DateTimeDigitized
  };
  if (camera.writes_offset) exif.push_back(ascii(0x9011, offset_text(taken)));
  exif.push_back(long_value(0xA002, kJpegWidth));
  exif.push_back(long_value(0xA003, kJpegHeight));

  std::size_t exif_offset = 8 + ifd_size(ifd0);
  ifd0.back() = long_value(0x8769, static_cast<std::uint32_t>(exif_offset));
  std::string tiff = "II";
  put_u16le(tiff, 42);
  put_u32le(tiff, 8);
  tiff += build_ifd(ifd0, 8);
  tiff += build_ifd(exif, exif_offset);
  return std::string("Exif\0\0", 6) + tiff;
}

std::string jfif_segment() {
  std::string body("JFIF\0", 5);
  put_u16be(body, 0x0101);  // version 1.01
  put_u8(body, 1);          // density in dots per inch
  put_u16be(body, 72);
  put_u16be(body, 72);
  put_u16be(body, 0);  // no thumbnail
  return body;
}

// `top` and `bottom` colour the first and last rows of blocks; the rows between blend them.
// Without a camera the file is a plain JFIF image (as messaging apps send them).
std::string make_jpeg(const Camera* camera, const LocalTime& taken, Rgb top, Rgb bottom) {
  std::string out;
  put_u16be(out, 0xFFD8);
  if (camera != nullptr) {
    put_segment(out, 0xFFE1, exif_segment(*camera, taken));
  } else {
    put_segment(out, 0xFFE0, jfif_segment());
  }

  std::string dqt(1, '\0');  // 8-bit table 0
  dqt.push_back(8);          // DC quantizer
  dqt.append(63, static_cast<char>(16));
  put_segment(out, 0xFFDB, dqt);

  std::string sof;
  put_u8(sof, 8);
  put_u16be(sof, kJpegHeight);
  put_u16be(sof, kJpegWidth);
  put_u8(sof, 3);
  for (std::uint32_t id = 1; id <= 3; ++id) {
    put_u8(sof, id);
    put_u8(sof, 0x11);  // no subsampling
    put_u8(sof, 0);     // quantization table 0
  }
  put_segment(out, 0xFFC0, sof);

  std::string dht;
  put_u8(dht, 0x00);  // DC table 0: the standard luminance table
  for (auto n : kDcCounts) put_u8(dht, n);
  for (std::uint32_t s = 0; s < 12; ++s) put_u8(dht, s);
  put_u8(dht, 0x10);  // AC table 0: only end-of-block, coded "0"
  put_u8(dht, 1);
  dht.append(15, '\0');
  put_u8(dht, 0x00);
  put_segment(out, 0xFFC4, dht);

  std::string sos;
  put_u8(sos, 3);
  for (std::uint32_t id = 1; id <= 3; ++id) {
    put_u8(sos, id);
    put_u8(sos, 0x00);
  }
  put_u8(sos, 0);
  put_u8(sos, 63);
  put_u8(sos, 0);
  put_segment(out, 0xFFDA, sos);

  static const std::array<HuffCode, 12> codes = dc_codes();
  BitWriter bits;
  std::array<int, 3> previous{0, 0, 0};
  constexpr int kRows = kJpegHeight / 8;
  constexpr int kCols = kJpegWidth / 8;
  for (int row = 0; row < kRows; ++row) {
    auto mix = [&](int a, int b) { return (a * (kRows - 1 - row) + b * row) / (kRows - 1); };
    Rgb c{mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b)};
    // JFIF's RGB to YCbCr, in fixed point.
    std::array<int, 3> ycc{
        (19595 * c.r + 38470 * c.g + 7471 * c.b + 32768) >> 16,
        128 + ((-11059 * c.r - 21709 * c.g + 32768 * c.b + 32768) >> 16),
        128 + ((32768 * c.r - 27439 * c.g - 5329 * c.b + 32768) >> 16),
    };
    for (int col = 0; col < kCols; ++col) {
      for (std::size_t k = 0; k < 3; ++k) {
        int dc = std::clamp(ycc[k], 0, 255) - 128;
        int diff = dc - previous[k];
        previous[k] = dc;
        int magnitude = diff < 0 ? -diff : diff;
        int category = 0;
        while ((magnitude >> category) != 0) ++category;
        const HuffCode& h = codes[static_cast<std::size_t>(category)];
        bits.put(h.code, h.length);
        if (category > 0) {
          int extra = diff >= 0 ? diff : diff + (1 << category) - 1;
          bits.put(static_cast<std::uint32_t>(extra), category);
        }
        bits.put(0, 1);  // end of block
      }
    }
  }
  out += bits.finish();
  put_u16be(out, 0xFFD9);
  return out;
}

// ---------------------------------------------------------------------------------------------
// PNG: RGB rows in a zlib stream of stored (uncompressed) blocks.

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32be(out, static_cast<std::uint32_t>(data.size()));
  std::string typed = std::string(type) + std::string(data);
  out += typed;
  put_u32be(out, crc32(typed));
}

std::string zlib_stored(std::string_view raw) {
  std::string out;
  put_u8(out, 0x78);
  put_u8(out, 0x01);
  std::size_t pos = 0;
  do {
    std::size_t n = std::min<std::size_t>(raw.size() - pos, 65535);
    bool last = pos + n == raw.size();
    put_u8(out, last ? 1 : 0);
    put_u16le(out, static_cast<std::uint32_t>(n));
    put_u16le(out, static_cast<std::uint32_t>(~n & 0xFFFF));
    out += raw.substr(pos, n);
    pos += n;
  } while (pos < raw.size());
  put_u32be(out, adler32(raw));
  return out;
}

constexpr int kShotWidth = 80;
constexpr int kShotHeight = 45;

// A tiny desktop: a background, a window with a title bar at a place that depends on `index`,
// and the taskbar.
std::string make_screenshot(int index, Rgb background, Rgb window) {
  std::string raw;
  int wx = 6 + (index * 7) % 30;
  int wy = 4 + (index * 5) % 12;
  for (int y = 0; y < kShotHeight; ++y) {
    raw.push_back('\0');  // filter: none
    for (int x = 0; x < kShotWidth; ++x) {
      Rgb c = background;
      if (y >= kShotHeight - 4) {
        c = {32, 32, 40};
      } else if (x >= wx && x < wx + 40 && y >= wy && y < wy + 22) {
        c = y < wy + 3 ? Rgb{window.r / 2, window.g / 2, window.b / 2} : window;
      }
      put_u8(raw, static_cast<std::uint32_t>(c.r));
      put_u8(raw, static_cast<std::uint32_t>(c.g));
      put_u8(raw, static_cast<std::uint32_t>(c.b));
    }
  }
  std::string ihdr;
  put_u32be(ihdr, kShotWidth);
  put_u32be(ihdr, kShotHeight);
  put_u8(ihdr, 8);  // bit depth
  put_u8(ihdr, 2);  // truecolour
  put_u8(ihdr, 0);
  put_u8(ihdr, 0);
  put_u8(ihdr, 0);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", zlib_stored(raw));
  put_chunk(out, "IEND", "");
  return out;
}

// ---------------------------------------------------------------------------------------------
// Videos: an ISO base media file with 'ftyp', a 'moov' holding the 'mvhd' with the creation
// time, and an 'mdat' of filler.

void put_box(std::string& out, std::string_view type, std::string_view body) {
  put_u32be(out, static_cast<std::uint32_t>(body.size() + 8));
  out += type;
  out += body;
}

std::string make_video(std::string_view brand, const LocalTime& taken, std::uint32_t duration_ms,
                       std::size_t payload) {
  std::string ftyp(brand);
  put_u32be(ftyp, 0x200);
  ftyp += brand;
  ftyp += brand == "qt  " ? "" : "mp42";

  constexpr std::int64_t kSeconds1904To1970 = 2082844800;
  auto created =
      static_cast<std::uint32_t>(to_utc(taken).time_since_epoch().count() + kSeconds1904To1970);
  std::string mvhd;
  put_u32be(mvhd, 0);  // version 0, no flags
  put_u32be(mvhd, created);
  put_u32be(mvhd, created);
  put_u32be(mvhd, 1000);  // time scale: milliseconds
  put_u32be(mvhd, duration_ms);
  put_u32be(mvhd, 0x00010000);  // rate 1.0
  put_u16be(mvhd, 0x0100);      // volume 1.0
  mvhd.append(10, '\0');
  for (std::uint32_t m : {0x00010000U, 0U, 0U, 0U, 0x00010000U, 0U, 0U, 0U, 0x40000000U}) {
    put_u32be(mvhd, m);
  }
  mvhd.append(24, '\0');
  put_u32be(mvhd, 2);  // next track id
  std::string moov;
  put_box(moov, "mvhd", mvhd);

  std::string out;
  put_box(out, "ftyp", ftyp);
  put_box(out, "moov", moov);
  put_box(out, "mdat", filler(exif_date(taken), payload));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Documents

// A ZIP archive of stored entries (the container of .docx, .xlsx and .pptx files too).
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries,
                     const LocalTime& when) {
  auto dos_time =
      static_cast<std::uint32_t>((when.hour << 11) | (when.minute << 5) | (when.second / 2));
  auto dos_date =
      static_cast<std::uint32_t>(((when.year - 1980) << 9) | (when.month << 5) | when.day);
  std::string out;
  std::string central;
  for (const auto& [name, data] : entries) {
    auto offset = static_cast<std::uint32_t>(out.size());
    std::uint32_t crc = crc32(data);
    auto size = static_cast<std::uint32_t>(data.size());
    auto name_size = static_cast<std::uint32_t>(name.size());
    put_u32le(out, 0x04034B50);
    put_u16le(out, 20);
    put_u16le(out, 0x0800);  // names are UTF-8
    put_u16le(out, 0);       // stored
    put_u16le(out, dos_time);
    put_u16le(out, dos_date);
    put_u32le(out, crc);
    put_u32le(out, size);
    put_u32le(out, size);
    put_u16le(out, name_size);
    put_u16le(out, 0);
    out += name;
    out += data;

    put_u32le(central, 0x02014B50);
    put_u16le(central, 20);
    put_u16le(central, 20);
    put_u16le(central, 0x0800);
    put_u16le(central, 0);
    put_u16le(central, dos_time);
    put_u16le(central, dos_date);
    put_u32le(central, crc);
    put_u32le(central, size);
    put_u32le(central, size);
    put_u16le(central, name_size);
    put_u16le(central, 0);
    put_u16le(central, 0);
    put_u16le(central, 0);
    put_u16le(central, 0);
    put_u32le(central, 0);
    put_u32le(central, offset);
    central += name;
  }
  auto central_offset = static_cast<std::uint32_t>(out.size());
  auto count = static_cast<std::uint32_t>(entries.size());
  out += central;
  put_u32le(out, 0x06054B50);
  put_u16le(out, 0);
  put_u16le(out, 0);
  put_u16le(out, count);
  put_u16le(out, count);
  put_u32le(out, static_cast<std::uint32_t>(central.size()));
  put_u32le(out, central_offset);
  put_u16le(out, 0);
  return out;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

enum class Office { Word, Excel, PowerPoint };

std::string make_office(Office kind, std::string_view text, const LocalTime& when) {
  constexpr std::string_view kXml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  std::string part;
  std::string type;
  std::string body;
  std::string t = xml_escape(text);
  switch (kind) {
    case Office::Word:
      part = "word/document.xml";
      type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
      body = fmt::format(
          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
          "<w:body><w:p><w:r><w:t>{}</w:t></w:r></w:p></w:body></w:document>",
          t);
      break;
    case Office::Excel:
      part = "xl/workbook.xml";
      type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
      body = fmt::format(
          "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
          "<sheets><sheet name=\"{}\" sheetId=\"1\"/></sheets></workbook>",
          t);
      break;
    case Office::PowerPoint:
      part = "ppt/presentation.xml";
      type = "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
      body = fmt::format(
          "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
          "<!-- {} --></p:presentation>",
          t);
      break;
  }
  std::string content_types = fmt::format(
      "{}<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/{}\" ContentType=\"{}\"/></Types>",
      kXml, part, type);
  std::string rels = fmt::format(
      "{}<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"{}\"/></Relationships>",
      kXml, part);
  return make_zip({{"[Content_Types].xml", content_types},
                   {"_rels/.rels", rels},
                   {part, std::string(kXml) + body}},
                  when);
}

// A one-page PDF with `text` (ASCII) on it, with a correct cross-reference table.
std::string make_pdf(std::string_view text, const LocalTime& when) {
  std::string stream = fmt::format("BT /F1 18 Tf 72 760 Td ({}) Tj ET", text);
  std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R "
      ">> >> /Contents 4 0 R >>",
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      fmt::format("<< /Title ({}) /CreationDate (D:{:04}{:02}{:02}{:02}{:02}{:02}) >>", text,
                  when.year, when.month, when.day, when.hour, when.minute, when.second),
  };
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (auto offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 6 0 R >>\nstartxref\n{}\n%%EOF\n",
                     objects.size() + 1, xref);
  return out;
}

// A Windows executable or library: the DOS header and stub, the PE signature, a COFF header
// and the start of a PE32+ optional header for x64, the section table, then filler.
std::string make_pe(std::string_view name, std::size_t size, bool dll) {
  std::string out = "MZ";
  out.resize(0x3C, '\0');
  put_u32le(out, 0x80);  // offset of the PE header
  out += std::string_view("\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21\xb8\x01\x4c\xcd\x21", 14);
  out += "This program cannot be run in DOS mode.\r\r\n$";
  out.resize(0x80, '\0');
  out += std::string_view("PE\0\0", 4);
  put_u16le(out, 0x8664);  // machine: x64
  put_u16le(out, 3);       // sections
  put_u32le(out, 0x5F3A2C10);
  put_u32le(out, 0);
  put_u32le(out, 0);
  put_u16le(out, 0xF0);                     // optional header size
  put_u16le(out, dll ? 0x2022U : 0x0022U);  // executable, large-address aware, DLL
  std::size_t optional = out.size();
  put_u16le(out, 0x20B);  // PE32+
  out.resize(optional + 68, '\0');
  put_u16le(out, 2);  // subsystem: Windows GUI
  out.resize(optional + 0xF0, '\0');
  for (std::string_view section : {".text", ".rdata", ".data"}) {
    std::string header(section);
    header.resize(40, '\0');
    out += header;
  }
  if (out.size() < size) out += filler(name, size - out.size());
  return out;
}

// A Recycle Bin record ($I…): format 2, the original size, the deletion time and the
// original path.
std::string recycle_record(std::string_view original, std::uint64_t size,
                           const LocalTime& deleted) {
  constexpr std::int64_t k100nsFrom1601To1970 = 116444736000000000;
  std::string out;
  put_u64le(out, 2);
  put_u64le(out, size);
  put_u64le(out, static_cast<std::uint64_t>(file_time(deleted).time_since_epoch().count() +
                                            k100nsFrom1601To1970));
  std::string path = utf16le(original);
  put_u32le(out, static_cast<std::uint32_t>(path.size() / 2 + 1));
  out += path;
  put_u16le(out, 0);
  return out;
}

std::string desktop_ini(int resource) {
  std::string text = fmt::format(
      "\r\n[.ShellClassInfo]\r\nLocalizedResourceName=@%SystemRoot%\\system32\\shell32.dll,-{}"
      "\r\n",
      resource);
  return "\xff\xfe" + utf16le(text);
}

// ---------------------------------------------------------------------------------------------
// The contents

struct Photo {
  const char* path;  // relative to the profile, or absolute; a phone photo's name is derived
  LocalTime taken;
  const Camera* camera;  // null: no Exif (sent through a messaging app)
};

// Folders ending in '\' get the phone's name for the capture time.
constexpr std::array<Photo, 30> kPhotos{{
    {"Pictures\\Camera Roll\\", {2019, 6, 23, 12, 45, 2}, &kRedmi},
    {"Pictures\\Camera Roll\\", {2019, 8, 15, 20, 11, 37}, &kRedmi},
    {"Pictures\\Camera Roll\\", {2019, 12, 24, 21, 30, 5}, &kRedmi},
    {"Pictures\\Camera Roll\\", {2020, 7, 4, 18, 2, 44}, &kRedmi},
    {"Pictures\\Camera Roll\\", {2021, 4, 3, 11, 20, 10}, &kGalaxy},
    {"Pictures\\Camera Roll\\", {2021, 9, 18, 17, 45, 51}, &kGalaxy},
    {"Pictures\\Camera Roll\\", {2022, 5, 29, 13, 5, 23}, &kGalaxy},
    {"Pictures\\Camera Roll\\", {2023, 7, 14, 18, 30, 12}, &kGalaxy},
    {"Pictures\\Camera Roll\\", {2023, 7, 14, 18, 31, 40}, &kGalaxy},
    {"Pictures\\Camera Roll\\", {2024, 2, 11, 10, 2, 19}, &kGalaxy},
    {"Pictures\\Camera Roll\\", {2024, 12, 25, 14, 22, 8}, &kGalaxy},
    {"Pictures\\Camera Roll\\", {2025, 4, 19, 19, 48, 33}, &kGalaxy},
    {"Pictures\\DSC_0042.JPG", {2019, 10, 12, 16, 40, 0}, &kNikon},
    {"Pictures\\DSC_0043.JPG", {2019, 10, 12, 16, 40, 7}, &kNikon},
    {"Pictures\\IMG_4521.JPG", {2020, 2, 16, 12, 15, 30}, &kCanon},
    {"Pictures\\IMG_4522.JPG", {2020, 2, 16, 12, 16, 2}, &kCanon},
    {"Pictures\\", {2022, 8, 12, 9, 30, 15}, &kGalaxy},
    {"Pictures\\foto perfil.jpg", {2023, 1, 8, 11, 0, 41}, &kGalaxy},
    {"Pictures\\Boda Laura y Javi\\DSC_1187.JPG", {2022, 9, 24, 17, 2, 10}, &kNikon},
    {"Pictures\\Boda Laura y Javi\\DSC_1190.JPG", {2022, 9, 24, 17, 5, 44}, &kNikon},
    {"Pictures\\Boda Laura y Javi\\DSC_1254.JPG", {2022, 9, 24, 19, 31, 2}, &kNikon},
    {"Pictures\\Boda Laura y Javi\\DSC_1302.JPG", {2022, 9, 24, 22, 14, 57}, &kNikon},
    {"Pictures\\WhatsApp Image 2024-02-11 at 10.15.32.jpeg", {2024, 2, 11, 10, 15, 32}, nullptr},
    {"Pictures\\WhatsApp Image 2024-06-30 at 21.47.05.jpeg", {2024, 6, 30, 21, 47, 5}, nullptr},
    {"Pictures\\WhatsApp Image 2025-01-06 at 12.03.58.jpeg", {2025, 1, 6, 12, 3, 58}, nullptr},
    {"D:\\Fotos\\2019 Verano Cádiz\\DSC_0101.JPG", {2019, 7, 28, 19, 12, 40}, &kNikon},
    {"D:\\Fotos\\2019 Verano Cádiz\\DSC_0102.JPG", {2019, 7, 28, 19, 13, 5}, &kNikon},
    {"D:\\Fotos\\2020 Navidad\\IMG_4890.JPG", {2020, 12, 24, 22, 5, 11}, &kCanon},
    {"D:\\Fotos\\2021 Asturias\\", {2021, 8, 15, 12, 15, 30}, &kGalaxy},
    {"D:\\Fotos\\", {2025, 3, 1, 17, 2, 45}, &kGalaxy},
}};

// Sky and ground colours of the photos.
constexpr std::array<std::pair<Rgb, Rgb>, 6> kPalette{{
    {{110, 170, 230}, {70, 120, 50}},    // field
    {{250, 180, 110}, {60, 60, 90}},     // sunset
    {{40, 40, 70}, {200, 150, 60}},      // night with lights
    {{150, 200, 240}, {230, 210, 160}},  // beach
    {{220, 220, 215}, {120, 90, 70}},    // indoors
    {{90, 140, 200}, {40, 80, 120}},     // sea
}};

std::string phone_name(const LocalTime& t, std::string_view prefix, std::string_view ext) {
  return fmt::format("{}_{:04}{:02}{:02}_{:02}{:02}{:02}{}", prefix, t.year, t.month, t.day, t.hour,
                     t.minute, t.second, ext);
}

struct Screenshot {
  LocalTime taken;
  Rgb background;
  Rgb window;
};

constexpr std::array<Screenshot, 8> kScreenshots{{
    {{2023, 1, 17, 9, 30, 12}, {0, 90, 160}, {240, 240, 240}},
    {{2023, 4, 2, 18, 44, 5}, {0, 90, 160}, {255, 255, 255}},
    {{2023, 6, 21, 12, 1, 47}, {30, 110, 60}, {250, 250, 245}},
    {{2023, 11, 30, 20, 15, 0}, {30, 110, 60}, {45, 45, 48}},
    {{2024, 3, 5, 10, 15, 30}, {80, 60, 140}, {240, 240, 240}},
    {{2025, 5, 28, 16, 20, 41}, {80, 60, 140}, {255, 250, 230}},
    {{2025, 6, 9, 11, 5, 9}, {20, 20, 30}, {240, 240, 240}},
    {{2025, 6, 14, 22, 47, 33}, {20, 20, 30}, {200, 220, 255}},
}};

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

constexpr std::array<Program, 7> kPrograms{{
    {"Mozilla Firefox 124.0.1 (x64 es-ES)", Hive::LocalMachine, RegView::Native,
     "Mozilla Firefox (x64 es-ES)", "124.0.1", "Mozilla", "C:\\Program Files\\Mozilla Firefox",
     "firefox.exe", "xul.dll", "uninstall\\helper.exe", 239684, "20240320"},
    {"VLC media player", Hive::LocalMachine, RegView::Native, "VLC media player", "3.0.20",
     "VideoLAN", "C:\\Program Files\\VideoLAN\\VLC", "vlc.exe", "libvlc.dll", "uninstall.exe",
     166432, "20231118"},
    {"7-Zip", Hive::LocalMachine, RegView::Native, "7-Zip 23.01 (x64)", "23.01", "Igor Pavlov",
     "C:\\Program Files\\7-Zip", "7zFM.exe", "7z.dll", "Uninstall.exe", 5710, "20230611"},
    {"{5B0E5C6F-7A2B-4E4F-9C1D-2A8B6E3F0C71}", Hive::LocalMachine, RegView::Native,
     "LibreOffice 7.6.4.1", "7.6.4.1", "The Document Foundation", "C:\\Program Files\\LibreOffice",
     "program\\soffice.exe", "program\\mergedlo.dll", "", 1042384, "20240109"},
    {"Steam", Hive::LocalMachine, RegView::Wow32, "Steam", "2.10.91.91", "Valve Corporation",
     "C:\\Program Files (x86)\\Steam", "steam.exe", "steamclient.dll", "uninstall.exe", 583120,
     "20211226"},
    {"Notepad++", Hive::LocalMachine, RegView::Wow32, "Notepad++ (32-bit x86)", "8.6.2",
     "Notepad++ Team", "C:\\Program Files (x86)\\Notepad++", "notepad++.exe", "SciLexer.dll",
     "uninstall.exe", 14350, "20240128"},
    {"Spotify", Hive::CurrentUser, RegView::Native, "Spotify", "1.2.31.1205.g4d59ad7c",
     "Spotify AB", "AppData\\Roaming\\Spotify", "Spotify.exe", "libcef.dll", "", 402816,
     "20240105"},
}};

constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Writes the demo through the platform's file system and registry.
class DemoWriter {
 public:
  DemoWriter(FileSystem& fs, Registry& registry, std::string profile, std::string sid)
      : fs_(fs), registry_(registry), profile_(std::move(profile)), sid_(std::move(sid)) {}

  OsResult<void> write_all() {
    TRY(photos());
    TRY(videos());
    TRY(screenshots());
    TRY(documents());
    TRY(downloads());
    TRY(duplicates());
    TRY(programs());
    TRY(temporary_files());
    TRY(recycle_bin());
    TRY(shell_folders());
    return {};
  }

 private:
  std::string at(std::string_view path) const {
    if (path.size() >= 2 && path[1] == ':') return std::string(path);
    return profile_ + "\\" + std::string(path);
  }

  OsResult<void> mkdirs(std::string_view folder) {
    for (std::size_t pos = folder.find('\\', 3);; pos = folder.find('\\', pos + 1)) {
      std::string prefix(folder.substr(0, pos));
      if (prefix.size() > 3 && !created_.contains(prefix)) {
        auto made = fs_.create_directory(prefix);
        if (!made && made.error().code != win::kAlreadyExists) return fail(made.error());
        created_.insert(prefix);
      }
      if (pos == std::string_view::npos) return {};
    }
  }

  OsResult<void> parent_of(std::string_view path) {
    return mkdirs(path.substr(0, path.rfind('\\')));
  }

  // Writes a file whose times are all `when`.
  OsResult<void> file(std::string_view path, std::string_view data, const LocalTime& when) {
    std::string full = at(path);
    TRY(parent_of(full));
    TRY(write_file(fs_, full, data));
    FileTime t = file_time(when);
    TRY(fs_.set_times(full, t, t, t));
    return {};
  }

  // An exact copy (data and last-write time) made at `when`.
  OsResult<void> copy(std::string_view from, std::string_view to, const LocalTime& when) {
    std::string target = at(to);
    TRY(parent_of(target));
    TRY(fs_.copy_file(at(from), target));
    FileTime t = file_time(when);
    TRY(fs_.set_times(target, t, t, std::nullopt));
    return {};
  }

  static std::string photo_path(const Photo& p) {
    std::string path = p.path;
    if (path.back() == '\\') path += phone_name(p.taken, "IMG", ".jpg");
    return path;
  }

  // Photo i's bytes: its palette pair, shifted per round so that no two photos match.
  static std::string photo_bytes(std::size_t i) {
    const Photo& p = kPhotos[i];
    auto [sky, ground] = kPalette[i % kPalette.size()];
    int shift = static_cast<int>(i / kPalette.size()) * 9;
    Rgb top{std::min(sky.r + shift, 255), sky.g, std::max(sky.b - shift, 0)};
    return make_jpeg(p.camera, p.taken, top, ground);
  }

  OsResult<void> photos() {
    for (std::size_t i = 0; i < kPhotos.size(); ++i) {
      TRY(file(photo_path(kPhotos[i]), photo_bytes(i), kPhotos[i].taken));
    }
    return {};
  }

  OsResult<void> videos() {
    LocalTime summer{2023, 7, 14, 19, 2, 33};
    LocalTime christmas{2024, 12, 25, 14, 30, 10};
    LocalTime birthday{2024, 3, 9, 17, 30, 0};
    LocalTime asturias{2021, 8, 15, 12, 30, 1};
    TRY(file("Pictures\\Camera Roll\\" + phone_name(summer, "VID", ".mp4"),
             make_video("isom", summer, 34500, 48 * 1024), summer));
    TRY(file("Pictures\\Camera Roll\\" + phone_name(christmas, "VID", ".mp4"),
             make_video("isom", christmas, 61200, 64 * 1024), christmas));
    TRY(file("Videos\\Cumpleaños Martina.mov", make_video("qt  ", birthday, 95000, 40 * 1024),
             birthday));
    TRY(file("D:\\Fotos\\2021 Asturias\\" + phone_name(asturias, "VID", ".mp4"),
             make_video("isom", asturias, 22800, 32 * 1024), asturias));
    return {};
  }

  OsResult<void> screenshots() {
    for (std::size_t i = 0; i < kScreenshots.size(); ++i) {
      const Screenshot& s = kScreenshots[i];
      const LocalTime& t = s.taken;
      std::string name = fmt::format(
          "Pictures\\Screenshots\\Captura de pantalla {:04}-{:02}-{:02} {:02}{:02}{:02}.png",
          t.year, t.month, t.day, t.hour, t.minute, t.second);
      TRY(file(name, make_screenshot(static_cast<int>(i), s.background, s.window), t));
    }
    return {};
  }

  OsResult<void> documents() {
    TRY(file(
        "Documents\\Carta al banco.docx",
        make_office(Office::Word,
                    "Muy señores míos: solicito la cancelación de la tarjeta terminada en 4821.",
                    {2023, 10, 5, 18, 22, 40}),
        {2023, 10, 5, 18, 22, 40}));
    TRY(file("Documents\\Presupuesto casa 2024.xlsx",
             make_office(Office::Excel, "Gastos 2024", {2024, 1, 14, 21, 3, 12}),
             {2024, 1, 14, 21, 3, 12}));
    TRY(file("Documents\\Recetas de la abuela.txt",
             "Croquetas de jamón\r\n- 1 litro de leche entera\r\n- 100 g de mantequilla\r\n"
             "- 120 g de harina\r\n- 150 g de jamón serrano picado\r\n\r\n"
             "Tortilla de patatas\r\n- 6 huevos\r\n- 4 patatas medianas\r\n- 1 cebolla\r\n",
             {2021, 11, 20, 12, 48, 9}));
    TRY(file("Documents\\CV Ana García 2023.pdf",
             make_pdf("Curriculum vitae - Ana Garcia", {2023, 5, 16, 10, 31, 0}),
             {2023, 5, 16, 10, 31, 0}));
    TRY(file("Documents\\Declaración de la renta 2022.pdf",
             make_pdf("Declaracion IRPF 2022", {2023, 6, 20, 19, 5, 44}),
             {2023, 6, 20, 19, 5, 44}));
    TRY(file("Documents\\Facturas\\luz_enero_2024.pdf",
             make_pdf("Factura electricidad enero 2024", {2024, 2, 3, 9, 12, 0}),
             {2024, 2, 3, 9, 12, 0}));
    TRY(file("Documents\\Facturas\\agua_2024_T1.pdf",
             make_pdf("Factura agua primer trimestre 2024", {2024, 4, 8, 8, 40, 26}),
             {2024, 4, 8, 8, 40, 26}));
    TRY(file("Desktop\\notas.txt",
             "Llamar al fontanero el martes\r\nRenovar el DNI antes de septiembre\r\n"
             "Contraseña del wifi: en la pegatina del router\r\n",
             {2025, 6, 1, 22, 10, 3}));
    TRY(file("Desktop\\lista de la compra.txt",
             "leche\r\npan\r\nhuevos\r\ntomates\r\naceite de oliva\r\ncafé\r\n",
             {2025, 6, 13, 9, 2, 55}));
    TRY(file("D:\\Música\\Lista verano.m3u",
             "#EXTM3U\r\n#EXTINF:215,Bebe - Siempre me quedará\r\nSiempre me quedara.mp3\r\n",
             {2020, 6, 21, 17, 0, 0}));
    return {};
  }

  OsResult<void> downloads() {
    TRY(file("Downloads\\setup_programa_2.1.exe", make_pe("setup_programa_2.1", 64 * 1024, false),
             {2021, 3, 12, 17, 25, 0}));
    TRY(file("Downloads\\ChromeSetup.exe", make_pe("ChromeSetup", 32 * 1024, false),
             {2020, 6, 2, 10, 11, 12}));
    TRY(file("Downloads\\vlc-3.0.18-win64.exe", make_pe("vlc-3.0.18-win64", 48 * 1024, false),
             {2023, 1, 10, 20, 40, 0}));
    std::string invoice = make_pdf("Factura marzo 2023", {2023, 3, 28, 9, 14, 55});
    TRY(file("Downloads\\factura_marzo.pdf", invoice, {2023, 3, 28, 9, 14, 55}));
    // Downloaded a second time: same bytes, its own time.
    TRY(file("Downloads\\factura_marzo (1).pdf", invoice, {2023, 4, 3, 8, 50, 10}));
    TRY(file("Downloads\\presentacion.pptx",
             make_office(Office::PowerPoint, "Presentación proyecto", {2022, 11, 8, 16, 2, 30}),
             {2022, 11, 8, 16, 2, 30}));
    TRY(file("Downloads\\contrato_alquiler.pdf",
             make_pdf("Contrato de arrendamiento de vivienda", {2022, 8, 30, 12, 0, 0}),
             {2022, 8, 30, 12, 0, 0}));
    // The birthday's photos, as someone sent them: the same bytes as the files in Pictures.
    TRY(file("Downloads\\fotos_cumple.zip",
             make_zip({{phone_name(kPhotos[9].taken, "IMG", ".jpg"), photo_bytes(9)},
                       {"WhatsApp Image 2024-02-11 at 10.15.32.jpeg", photo_bytes(22)}},
                      {2024, 2, 12, 20, 33, 18}),
             {2024, 2, 12, 20, 33, 18}));
    TRY(file("Downloads\\billete_tren_madrid.pdf",
             make_pdf("Billete de tren Sevilla - Madrid", {2025, 6, 10, 19, 2, 11}),
             {2025, 6, 10, 19, 2, 11}));
    TRY(file("Downloads\\entradas_concierto.pdf",
             make_pdf("Entradas concierto 2 x pista", {2025, 6, 12, 8, 45, 40}),
             {2025, 6, 12, 8, 45, 40}));
    return {};
  }

  OsResult<void> duplicates() {
    std::string roll_0714 = photo_path(kPhotos[7]);
    TRY(copy(roll_0714, "Desktop\\IMG_20230714_183012.jpg", {2023, 7, 20, 21, 0, 4}));
    TRY(copy("Downloads\\presentacion.pptx", "Desktop\\presentacion.pptx",
             {2022, 11, 9, 8, 15, 0}));
    TRY(copy(photo_path(kPhotos[0]), "Documents\\Copias\\IMG_20190623_124502.jpg",
             {2021, 1, 10, 12, 0, 0}));
    TRY(copy("Pictures\\DSC_0042.JPG", "Documents\\Copias\\DSC_0042.JPG", {2021, 1, 10, 12, 0, 5}));
    TRY(copy("Downloads\\factura_marzo.pdf", "Documents\\Copias\\factura_marzo.pdf",
             {2023, 4, 1, 10, 0, 0}));
    TRY(copy("Pictures\\Boda Laura y Javi\\DSC_1187.JPG",
             "Pictures\\Boda Laura y Javi\\DSC_1187 - copia.JPG", {2022, 10, 2, 19, 40, 12}));
    TRY(copy(photo_path(kPhotos[4]), "D:\\Respaldo viejo\\Fotos móvil\\IMG_20210403_112010.jpg",
             {2022, 1, 2, 11, 0, 0}));
    TRY(copy(photo_path(kPhotos[5]), "D:\\Respaldo viejo\\Fotos móvil\\IMG_20210918_174551.jpg",
             {2022, 1, 2, 11, 0, 2}));
    TRY(copy(roll_0714, "D:\\Respaldo viejo\\Fotos móvil\\IMG_20230714_183012.jpg",
             {2023, 8, 1, 22, 5, 0}));
    TRY(copy("Documents\\CV Ana García 2023.pdf",
             "D:\\Respaldo viejo\\Documentos\\CV Ana García 2023.pdf", {2023, 8, 1, 22, 6, 0}));
    return {};
  }

  OsResult<void> programs() {
    for (const Program& p : kPrograms) {
      std::string location = at(p.location);
      auto digits = [&](int from, int count) {
        int n = 0;
        for (int i = from; i < from + count; ++i) n = n * 10 + (p.install_date[i] - '0');
        return n;
      };
      LocalTime installed{digits(0, 4), digits(4, 2), digits(6, 2), 12, 0, 0};
      std::string exe = location + "\\" + p.exe;
      TRY(file(exe, make_pe(p.exe, 8 * 1024, false), installed));
      TRY(file(location + "\\" + p.dll, make_pe(p.dll, 16 * 1024, true), installed));
      std::string uninstall;
      if (std::string_view(p.uninstaller).empty()) {
        uninstall = p.hive == Hive::CurrentUser ? exe + " /uninstall"
                                                : fmt::format("MsiExec.exe /X{}", p.key);
      } else {
        std::string path = location + "\\" + p.uninstaller;
        TRY(file(path, make_pe(p.uninstaller, 4 * 1024, false), installed));
        uninstall = "\"" + path + "\"";
      }
      std::string key = fmt::format("{}\\{}", kUninstallKey, p.key);
      auto set = [&](std::string_view name, RegValue value) {
        return registry_.set_value(p.hive, key, name, value, p.view);
      };
      TRY(set("DisplayName", RegValue::sz(p.name)));
      TRY(set("DisplayVersion", RegValue::sz(p.version)));
      TRY(set("Publisher", RegValue::sz(p.publisher)));
      TRY(set("InstallLocation", RegValue::sz(location)));
      TRY(set("UninstallString", RegValue::sz(uninstall)));
      TRY(set("DisplayIcon", RegValue::sz(exe + ",0")));
      TRY(set("EstimatedSize", RegValue::dword(p.size_kb)));
      TRY(set("InstallDate", RegValue::sz(p.install_date)));
      if (std::string_view(p.key).starts_with("{")) {
        TRY(set("WindowsInstaller", RegValue::dword(1)));
        TRY(set("ModifyPath", RegValue::sz(fmt::format("MsiExec.exe /I{}", p.key))));
      }
    }
    // A runtime without an install folder, and a system component that lists hide.
    std::string redist =
        fmt::format("{}\\{}", kUninstallKey, "{8F271F6C-6E7B-3D0A-951B-6E7B694D78BD}");
    TRY(registry_.set_value(
        Hive::LocalMachine, redist, "DisplayName",
        RegValue::sz("Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.38.33130")));
    TRY(registry_.set_value(Hive::LocalMachine, redist, "DisplayVersion",
                            RegValue::sz("14.38.33130.0")));
    TRY(registry_.set_value(Hive::LocalMachine, redist, "Publisher",
                            RegValue::sz("Microsoft Corporation")));
    TRY(registry_.set_value(Hive::LocalMachine, redist, "EstimatedSize", RegValue::dword(20532)));
    TRY(registry_.set_value(Hive::LocalMachine, redist, "SystemComponent", RegValue::dword(1)));
    // What an uninstalled program left behind: its folder, with no uninstall entry.
    TRY(file("C:\\Program Files (x86)\\Programa\\programa.exe",
             make_pe("programa.exe", 8 * 1024, false), {2021, 3, 12, 17, 27, 30}));
    TRY(file("C:\\Program Files (x86)\\Programa\\config.ini", "[General]\r\nIdioma=es\r\n",
             {2021, 3, 12, 17, 27, 30}));
    return {};
  }

  OsResult<void> temporary_files() {
    TRY(file("AppData\\Local\\Temp\\tmp8F3A.tmp", filler("tmp8F3A", 4096),
             {2023, 9, 11, 10, 2, 0}));
    TRY(file("AppData\\Local\\Temp\\~DF5C21A3B7E4F01.TMP", filler("~DF5C21", 16 * 1024),
             {2024, 1, 22, 16, 45, 12}));
    TRY(file("AppData\\Local\\Temp\\wct4E2A.tmp", filler("wct4E2A", 2048),
             {2024, 11, 2, 9, 0, 30}));
    TRY(file("AppData\\Local\\Temp\\chrome_installer.log",
             "[0602/101130.412:INFO:installer.cc(512)] Installation complete.\r\n",
             {2020, 6, 2, 10, 11, 30}));
    TRY(file("AppData\\Local\\Temp\\7zO8C4B2A11\\leeme.txt", "Instrucciones de instalación.\r\n",
             {2023, 2, 3, 19, 20, 0}));
    return {};
  }

  OsResult<void> recycle_bin() {
    std::string bin = "C:\\$Recycle.Bin\\" + sid_;
    LocalTime deleted{2025, 5, 20, 21, 14, 3};
    LocalTime taken{2022, 3, 5, 10, 10, 10};
    std::string photo = make_jpeg(&kGalaxy, taken, {200, 200, 205}, {90, 70, 60});
    TRY(file(bin + "\\$RK3F9A2.jpg", photo, taken));
    TRY(file(
        bin + "\\$IK3F9A2.jpg",
        recycle_record(at("Pictures\\" + phone_name(taken, "IMG", ".jpg")), photo.size(), deleted),
        deleted));
    LocalTime written{2024, 10, 2, 18, 0, 0};
    std::string draft = make_office(Office::Word, "Borrador de la carta a la comunidad", written);
    TRY(file(bin + "\\$R8QW1ZT.docx", draft, written));
    TRY(file(bin + "\\$I8QW1ZT.docx",
             recycle_record(at("Documents\\borrador carta.docx"), draft.size(), deleted), deleted));
    TRY(fs_.set_attributes("C:\\$Recycle.Bin", attr::kHidden | attr::kSystem));
    return {};
  }

  // The desktop.ini files that give the profile folders their Spanish names (hidden, system).
  OsResult<void> shell_folders() {
    constexpr std::array<std::pair<const char*, int>, 4> kFolders{{
        {"Desktop", 21769},
        {"Documents", 21770},
        {"Downloads", 21798},
        {"Pictures", 21779},
    }};
    for (const auto& [folder, resource] : kFolders) {
      std::string path = at(std::string(folder) + "\\desktop.ini");
      TRY(file(path, desktop_ini(resource), {2019, 5, 2, 18, 30, 0}));
      TRY(fs_.set_attributes(path, attr::kHidden | attr::kSystem | attr::kArchive));
    }
    return {};
  }

  FileSystem& fs_;
  Registry& registry_;
  std::string profile_;
  std::string sid_;
  std::set<std::string> created_;
};

}  // namespace

OsResult<void> create_demo_pc(const std::filesystem::path& pc_dir) {
  PcConfig config = minimal_pc_config();
  DriveConfig data;
  data.letter = 'D';
  data.type = DriveType::Fixed;
  data.label = "Datos";
  data.file_system = "NTFS";
  data.serial = 0x6A3F1C2E;
  data.total_bytes = 1'000'204'886'016;  // a "1 TB" disk
  data.free_bytes = 600ULL << 30;
  config.drives.push_back(data);
  DriveConfig backup;
  backup.letter = 'E';
  backup.type = DriveType::Removable;
  backup.label = "COPIA";
  backup.file_system = "exFAT";
  backup.serial = 0x3C8E51A7;
  backup.total_bytes = 500'107'862'016;  // a "500 GB" disk
  backup.free_bytes = 499'946'078'208;
  backup.present = false;  // plugged in later with quib-pc
  config.drives.push_back(backup);
  TRY(create_pc(pc_dir, config));

  auto platform = TRY(EmulatedPlatform::open(pc_dir));
  std::string profile = "C:\\Users\\" + config.user_name;
  if (auto it = config.known_folders.find("Profile"); it != config.known_folders.end()) {
    profile = it->second;
  }
  DemoWriter writer(platform->files(), platform->registry(), profile, config.user_sid);
  return writer.write_all();
}

}  // namespace quib::platform::emulated

// The files of the demo home PC, built byte by byte: small but well-formed photos, screenshots,
// videos, archives, documents and programs, so that the engines that read them find what real
// ones carry (capture dates, image sizes, creation times, version headers).
#include "platform/emulated/demo_formats.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quib::platform::emulated::demo {
namespace {

// ---------------------------------------------------------------------------------------------
// Bytes

void put_u8(std::string& out, std::uint32_t v) { out.push_back(static_cast<char>(v & 0xFF)); }
// Writes the low 16 bits and drops anything above them, since put_u8 masks each byte: 0x1234 gives
// 34 12. Callers that pass a larger value lose its top without notice.
void put_u16le(std::string& out, std::uint32_t v) {
  put_u8(out, v);
  put_u8(out, v >> 8);
}
// ZIP, TIFF and PE fields use this order: the ZIP signature 0x04034B50 comes out as 50 4B 03 04,
// "PK" and two control bytes.
void put_u32le(std::string& out, std::uint32_t v) {
  put_u16le(out, v & 0xFFFF);
  put_u16le(out, v >> 16);
}
void put_u64le(std::string& out, std::uint64_t v) {
  put_u32le(out, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
  put_u32le(out, static_cast<std::uint32_t>(v >> 32));
}
// JPEG, PNG and ISO media fields are big-endian: 0xFFD8 comes out as FF D8.
void put_u16be(std::string& out, std::uint32_t v) {
  put_u8(out, v >> 8);
  put_u8(out, v);
}
void put_u32be(std::string& out, std::uint32_t v) {
  put_u16be(out, v >> 16);
  put_u16be(out, v & 0xFFFF);
}

// The CRC-32 that PNG and ZIP share, in its reflected form, one table lookup per byte. The table
// is built on the first call and then reused. Empty data gives 0, because the starting value and
// the final inversion cancel out.
std::uint32_t crc32(std::string_view data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Each of the eight steps shifts out one low bit and folds in the polynomial when that bit
      // was 1.
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFU;
  for (char ch : data) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFU;
}

// The checksum that closes a zlib stream: `a` is 1 plus the sum of the bytes, `b` the sum of all
// values of `a`, both kept below 65521 so that each fits in 16 bits. For the single byte 'a' (97)
// both are 98, giving 0x00620062. The cast keeps bytes above 0x7F from counting as negative where
// char is signed.
std::uint32_t adler32(std::string_view data) {
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (char ch : data) {
    a = (a + static_cast<unsigned char>(ch)) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// UTF-16LE text of a UTF-8 string (the demo's texts are well-formed UTF-8).
std::string utf16le(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    // The first byte tells how long the sequence is and gives the top bits. For "á" (C3 A1) the
    // length is 2 and cp starts at 3; the loop below adds 0x21, giving 0xE1, written as E1 00.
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
    // The bound on i + k keeps a sequence cut short at the end of the text from reading past it.
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
    }
    i += len;
    // Code points beyond 16 bits become a surrogate pair. U+1F600 less 0x10000 is 0xF600, whose
    // top ten bits give D83D and low ten bits DE00.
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
// Times as the files write them

std::string offset_text(std::chrono::seconds offset) {
  // Whole minutes only; leftover seconds are dropped. 7200 seconds give "+02:00" and -12600 give
  // "-03:30". The sign is taken before the value is made positive, so -30 minutes still reads
  // "-00:30".
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(offset).count();
  char sign = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  return fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

// ---------------------------------------------------------------------------------------------
// JPEG: a small baseline image built from flat 8×8 blocks. A flat block has only a DC
// coefficient, so the entropy-coded data is one DC difference and an end-of-block per block;
// with a DC quantizer of 8 the decoded colour is exactly the block's colour.

constexpr int kJpegWidth = 32;
// Both sizes must be multiples of 8, as the image is written in whole blocks: 4 columns by 3 rows
// here. At least two rows are needed, because the colour blend divides by the number of rows less
// one.
constexpr int kJpegHeight = 24;

// Packs codes of any length into bytes, highest bit first, as JPEG's entropy-coded data requires.
// Call put for every code in order and finish once at the end: finish moves the buffer out, so the
// writer is spent afterwards.
class BitWriter {
 public:
  // Takes the low `count` bits of `bits`, the highest of them first; a count of 0 writes nothing.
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
  // Inside the coded data a 0xFF would read as the start of a marker, so a zero byte follows it to
  // mark it as data.
  void flush_byte() {
    out_.push_back(static_cast<char>(acc_ & 0xFF));
    if ((acc_ & 0xFF) == 0xFF) out_.push_back('\0');  // byte stuffing
    acc_ = 0;
    filled_ = 0;
  }
  std::string out_;
  // The bits of the unfinished byte; between calls filled_ is 0 to 7.
  std::uint32_t acc_ = 0;
  int filled_ = 0;
};

// The standard luminance DC table: code lengths per category 0…11.
constexpr std::array<std::uint8_t, 16> kDcCounts{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};

// The code sits in the low `length` bits, the way BitWriter::put expects it.
struct HuffCode {
  std::uint32_t code;
  int length;
};

// Assigns the codes as a JPEG decoder does from the same counts: consecutive within a length, then
// doubled for the next. Category 0 gets 00, categories 1 to 5 get 010 to 110, category 6 gets
// 1110, and so on. The counts add up to 12, the size of the array; make_jpeg writes the same
// counts to the file, so both sides agree.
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

// The length field counts its own two bytes but not the marker: the 65-byte quantization table is
// stored with 67. The body can therefore hold at most 65533 bytes. Start and end of image have no
// length and are written without this function.
void put_segment(std::string& out, std::uint32_t marker, std::string_view body) {
  put_u16be(out, marker);
  put_u16be(out, static_cast<std::uint32_t>(body.size() + 2));
  out += body;
}

// `count` is the number of elements of the type, not of bytes: a LONG has count 1 and a value of 4
// bytes.
struct IfdEntry {
  std::uint16_t tag;
  std::uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG, 7 UNDEFINED
  std::uint32_t count;
  std::string value;  // the value's bytes, little-endian
};

// The closing zero byte belongs to the value and to the count, so a 19-character date has count
// 20.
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

// Rounds up to an even number, 9 to 10, as TIFF values start at even offsets.
std::size_t padded(std::size_t n) { return n + (n & 1); }

// Two bytes for the number of entries, 12 per entry, four for the next-IFD offset, then the values
// too long to sit inline. It must follow the same rules as build_ifd, because exif_segment uses it
// to place the second IFD before either is built.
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
  // Where the first out-of-line value will land, counted from the start of the TIFF data and not
  // from this IFD.
  std::size_t data_offset = offset + 2 + 12 * entries.size() + 4;
  put_u16le(head, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) {
    put_u16le(head, e.tag);
    put_u16le(head, e.type);
    put_u32le(head, e.count);
    // A value of up to four bytes lives in the entry itself, at its left end and filled with
    // zeros; a longer one is replaced by its offset.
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

std::string exif_segment(const Camera& camera, const LocalTime& taken,
                         std::chrono::seconds offset) {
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
  // Added at this point, not at the end, because TIFF wants the entries in ascending tag order:
  // 0x9011 falls between 0x9004 and 0xA002.
  if (camera.writes_offset) exif.push_back(ascii(0x9011, offset_text(offset)));
  exif.push_back(long_value(0xA002, kJpegWidth));
  exif.push_back(long_value(0xA003, kJpegHeight));

  // The first IFD starts after the 8-byte TIFF header and the Exif IFD follows it directly. With a
  // make of 7 letters and a model of 8, the first takes 66 + 8 + 10 + 20 = 104 bytes, so the
  // second starts at 112.
  std::size_t exif_offset = 8 + ifd_size(ifd0);
  // The pointer must be the last entry of ifd0. Replacing its 0 changes no size, since a LONG is
  // stored inline, so the offset just computed still holds.
  ifd0.back() = long_value(0x8769, static_cast<std::uint32_t>(exif_offset));
  // "II" announces little-endian order, 42 marks TIFF data and 8 is the offset of the first IFD.
  // Offsets count from this "II", not from the "Exif" prefix added at the end.
  std::string tiff = "II";
  put_u16le(tiff, 42);
  put_u32le(tiff, 8);
  tiff += build_ifd(ifd0, 8);
  tiff += build_ifd(exif, exif_offset);
  // The length is given because the literal contains zero bytes, at which a plain conversion would
  // stop.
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

// ---------------------------------------------------------------------------------------------
// PNG: RGB rows in a zlib stream of stored (uncompressed) blocks.

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  // The length covers the data alone, whereas the CRC covers the type and the data. An empty chunk
  // such as IEND is still 12 bytes long.
  put_u32be(out, static_cast<std::uint32_t>(data.size()));
  std::string typed = std::string(type) + std::string(data);
  out += typed;
  put_u32be(out, crc32(typed));
}

// Wraps the data without compressing it: a two-byte zlib header, stored blocks, then the checksum
// of the raw data in big-endian order.
std::string zlib_stored(std::string_view raw) {
  std::string out;
  put_u8(out, 0x78);
  put_u8(out, 0x01);
  std::size_t pos = 0;
  // Runs at least once, so that empty input still gets the final block a stream must end with.
  do {
    // A stored block has a 16-bit length, so longer data is split. A screenshot's 45 rows of 241
    // bytes, 10845 in all, fit in one block.
    std::size_t n = std::min<std::size_t>(raw.size() - pos, 65535);
    bool last = pos + n == raw.size();
    put_u8(out, last ? 1 : 0);
    put_u16le(out, static_cast<std::uint32_t>(n));
    // The block repeats its length with all bits inverted, which readers check against the first.
    put_u16le(out, static_cast<std::uint32_t>(~n & 0xFFFF));
    out += raw.substr(pos, n);
    pos += n;
  } while (pos < raw.size());
  put_u32be(out, adler32(raw));
  return out;
}

constexpr int kShotWidth = 80;
constexpr int kShotHeight = 45;

// ---------------------------------------------------------------------------------------------
// Videos: an ISO base media file with 'ftyp', a 'moov' holding the 'mvhd' with the creation
// time, and an 'mdat' of filler.

void put_box(std::string& out, std::string_view type, std::string_view body) {
  // The size includes the 8 bytes of size and type, so an empty box has size 8.
  put_u32be(out, static_cast<std::uint32_t>(body.size() + 8));
  out += type;
  out += body;
}

// ---------------------------------------------------------------------------------------------
// Documents

std::string xml_escape(std::string_view text) {
  // Works one character at a time, so an ampersand that it writes is not escaped again. The bytes
  // of accented letters pass through unchanged.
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

}  // namespace

// Deterministic filler: the same seed always gives the same bytes.
std::string filler(std::string_view seed, std::size_t size) {
  std::uint64_t state = 0xCBF29CE484222325ULL;  // FNV-1a of the seed starts the generator
  for (char ch : seed) state = (state ^ static_cast<unsigned char>(ch)) * 0x100000001B3ULL;
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    // One xorshift step per output byte; the highest byte of the state is taken. Changing the
    // shifts or the seeding changes the contents of all generated programs, videos and filler
    // files.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out.push_back(static_cast<char>(state >> 56));
  }
  return out;
}

// Exif separates the date with colons too: "2023:07:14 18:30:12", 19 characters. make_video also
// uses this text as the seed of its filler.
std::string exif_date(const LocalTime& t) {
  return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

// The underscore is added here, so `prefix` comes without one, while `ext` brings its own dot.
std::string phone_name(const LocalTime& t, std::string_view prefix, std::string_view ext) {
  return fmt::format("{}_{:04}{:02}{:02}_{:02}{:02}{:02}{}", prefix, t.year, t.month, t.day, t.hour,
                     t.minute, t.second, ext);
}

// `top` and `bottom` colour the first and last rows of blocks; the rows between blend them.
// Without a camera the file is a plain JFIF image (as messaging apps send them).
std::string make_jpeg(const Camera* camera, const LocalTime& taken, std::chrono::seconds offset,
                      Rgb top, Rgb bottom) {
  std::string out;
  put_u16be(out, 0xFFD8);
  if (camera != nullptr) {
    // The Exif segment comes directly after the start of the image, where readers look for it. The
    // offset reaches the file only for a camera that writes it.
    put_segment(out, 0xFFE1, exif_segment(*camera, taken, offset));
  } else {
    put_segment(out, 0xFFE0, jfif_segment());
  }

  std::string dqt(1, '\0');  // 8-bit table 0
  dqt.push_back(8);          // DC quantizer
  // The other 63 entries complete the table of 64 but affect nothing, as the blocks have no AC
  // coefficients.
  dqt.append(63, static_cast<char>(16));
  put_segment(out, 0xFFDB, dqt);

  std::string sof;
  put_u8(sof, 8);
  // Height comes before width here, the reverse of the PNG header below.
  put_u16be(sof, kJpegHeight);
  put_u16be(sof, kJpegWidth);
  put_u8(sof, 3);
  for (std::uint32_t id = 1; id <= 3; ++id) {
    put_u8(sof, id);
    // With no subsampling, the scan holds one block of each component in turn, which is the order
    // of the loop over k further down.
    put_u8(sof, 0x11);  // no subsampling
    put_u8(sof, 0);     // quantization table 0
  }
  put_segment(out, 0xFFC0, sof);

  std::string dht;
  put_u8(dht, 0x00);  // DC table 0: the standard luminance table
  // The 16 counts are followed by the symbols in code order, the categories 0 to 11. These must be
  // the counts that dc_codes reads, or a decoder would derive other codes than the ones written.
  for (auto n : kDcCounts) put_u8(dht, n);
  for (std::uint32_t s = 0; s < 12; ++s) put_u8(dht, s);
  put_u8(dht, 0x10);  // AC table 0: only end-of-block, coded "0"
  // One code of length 1 and none longer; its only symbol, 0x00, is end-of-block.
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
  // A baseline scan covers coefficients 0 to 63, even though only the first is ever non-zero here.
  put_u8(sos, 63);
  put_u8(sos, 0);
  put_segment(out, 0xFFDA, sos);

  static const std::array<HuffCode, 12> codes = dc_codes();
  BitWriter bits;
  // The last DC value of each component. It carries over from block to block and from row to row,
  // and the first block is coded against 0.
  std::array<int, 3> previous{0, 0, 0};
  constexpr int kRows = kJpegHeight / 8;
  constexpr int kCols = kJpegWidth / 8;
  for (int row = 0; row < kRows; ++row) {
    // Weights the two colours by row: from 110 at the top to 70 at the bottom, the three rows get
    // 110, 90 and 70.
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
        // A flat block of sample v has the DC coefficient 8 × (v - 128), so after the quantizer of
        // 8 just v - 128 remains.
        int dc = std::clamp(ycc[k], 0, 255) - 128;
        int diff = dc - previous[k];
        previous[k] = dc;
        int magnitude = diff < 0 ? -diff : diff;
        // The category is the number of bits in the magnitude: 0 for 0, 3 for 5. Differences stay
        // within -255 to 255, so it is at most 8 and inside the table.
        int category = 0;
        while ((magnitude >> category) != 0) ++category;
        const HuffCode& h = codes[static_cast<std::size_t>(category)];
        bits.put(h.code, h.length);
        if (category > 0) {
          // A negative difference is stored as its value plus 2^category - 1, so its first bit is
          // 0: -5 in category 3 gives 2, written 010, while 5 is written 101.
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

// A tiny desktop: a background, a window with a title bar at a place that depends on `index`,
// and the taskbar.
std::string make_screenshot(int index, Rgb background, Rgb window) {
  std::string raw;
  // The remainders keep the window on the desktop for any index from 0 up: it starts at column 6
  // to 35 and is 40 wide, and at row 4 to 15 and is 22 high. It thus ends before column 80 and
  // above the taskbar, which starts at row 41. Index 1 places it at 13, 9.
  int wx = 6 + (index * 7) % 30;
  int wy = 4 + (index * 5) % 12;
  for (int y = 0; y < kShotHeight; ++y) {
    raw.push_back('\0');  // filter: none
    for (int x = 0; x < kShotWidth; ++x) {
      Rgb c = background;
      if (y >= kShotHeight - 4) {
        c = {32, 32, 40};
      } else if (x >= wx && x < wx + 40 && y >= wy && y < wy + 22) {
        // The top three rows of the window are its title bar.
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

std::string make_video(std::string_view brand, const LocalTime& taken,
                       std::chrono::sys_seconds taken_utc, std::uint32_t duration_ms,
                       std::size_t payload) {
  // The major brand, a minor version and then the list of compatible brands, which repeats the
  // major one. A QuickTime file lists only itself; the others add "mp42".
  std::string ftyp(brand);
  put_u32be(ftyp, 0x200);
  ftyp += brand;
  ftyp += brand == "qt  " ? "" : "mp42";

  constexpr std::int64_t kSeconds1904To1970 = 2082844800;
  // The header counts seconds in UTC from 1904, hence the shift from the Unix epoch. This is why
  // the caller passes the UTC time too; the local time only seeds the filler. Version 0 of the box
  // stores it in 32 bits, which last until 2040.
  auto created =
      static_cast<std::uint32_t>(taken_utc.time_since_epoch().count() + kSeconds1904To1970);
  std::string mvhd;
  put_u32be(mvhd, 0);  // version 0, no flags
  put_u32be(mvhd, created);
  put_u32be(mvhd, created);
  put_u32be(mvhd, 1000);  // time scale: milliseconds
  put_u32be(mvhd, duration_ms);
  put_u32be(mvhd, 0x00010000);  // rate 1.0
  put_u16be(mvhd, 0x0100);      // volume 1.0
  mvhd.append(10, '\0');
  // The identity matrix, row by row: the ones are 16.16 fixed point, except the last, which is
  // 2.30 and so reads 0x40000000.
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

// A ZIP archive of stored entries (the container of .docx, .xlsx and .pptx files too).
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries,
                     const LocalTime& when) {
  // DOS time packs hours, minutes and half seconds: 20:33:18 becomes 0xA429. Odd seconds lose one.
  auto dos_time =
      static_cast<std::uint32_t>((when.hour << 11) | (when.minute << 5) | (when.second / 2));
  // Years count from 1980 in seven bits, so `when` must lie between 1980 and 2107: 2024-02-12
  // becomes 0x584C.
  auto dos_date =
      static_cast<std::uint32_t>(((when.year - 1980) << 9) | (when.month << 5) | when.day);
  std::string out;
  // The central directory grows alongside the local entries and is appended after the last one,
  // because it needs the offset of each.
  std::string central;
  for (const auto& [name, data] : entries) {
    // Taken before the header is written, so that it points at the entry's signature.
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
    // Written twice, as compressed and original size, which are equal for stored data.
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
  // Must be read before the directory is appended, since the end record stores where it begins.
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

std::string make_office(Office kind, std::string_view text, const LocalTime& when) {
  constexpr std::string_view kXml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  std::string part;
  std::string type;
  std::string body;
  // Escaped once here for all three kinds, as the text lands inside XML in each.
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
    // The text goes into an XML comment, so it must not contain two hyphens in a row.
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
  // The package relationship and the content type both name `part`, so the three entries have to
  // agree on that path.
  return make_zip({{"[Content_Types].xml", content_types},
                   {"_rels/.rels", rels},
                   {part, std::string(kXml) + body}},
                  when);
}

// A one-page PDF with `text` (ASCII) on it, with a correct cross-reference table.
std::string make_pdf(std::string_view text, const LocalTime& when) {
  // The text goes in as a PDF literal string without escaping, so it must hold no backslash and no
  // unpaired parenthesis.
  std::string stream = fmt::format("BT /F1 18 Tf 72 760 Td ({}) Tj ET", text);
  // An object's number is its position plus one, and the references inside ("2 0 R", "5 0 R") and
  // in the trailer ("6 0 R") rely on it. Reordering the list means renumbering them.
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
  // Entry 0 is the head of the free list, hence one more than the objects. Each entry must be
  // exactly 20 bytes long, which is why a space stands before the newline.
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
  // Zeros up to 0x3C, the place where the DOS header keeps the offset of the PE header.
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
  // Remembered so that the fields below can be placed by their offset within the optional header;
  // everything skipped stays zero.
  std::size_t optional = out.size();
  put_u16le(out, 0x20B);  // PE32+
  out.resize(optional + 68, '\0');
  put_u16le(out, 2);  // subsystem: Windows GUI
  out.resize(optional + 0xF0, '\0');
  // Each section header takes 40 bytes, of which only the name is filled in.
  for (std::string_view section : {".text", ".rdata", ".data"}) {
    std::string header(section);
    header.resize(40, '\0');
    out += header;
  }
  // The headers take 512 bytes, so a smaller `size` still yields 512. The name seeds the filler,
  // giving files of different names different contents.
  if (out.size() < size) out += filler(name, size - out.size());
  return out;
}

// A Recycle Bin record ($I…): format 2, the original size, the deletion time and the
// original path.
std::string recycle_record(std::string_view original, std::uint64_t size, FileTime deleted) {
  // Windows file times count 100-nanosecond steps from 1601; this moves a count from 1970 to that
  // start.
  constexpr std::int64_t k100nsFrom1601To1970 = 116444736000000000;
  std::string out;
  put_u64le(out, 2);
  put_u64le(out, size);
  put_u64le(out,
            static_cast<std::uint64_t>(deleted.time_since_epoch().count() + k100nsFrom1601To1970));
  std::string path = utf16le(original);
  // The length counts UTF-16 units, not bytes, and includes the closing zero written after the
  // path.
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
  // The two bytes in front are the byte order mark that tells Windows the file is UTF-16LE.
  return "\xff\xfe" + utf16le(text);
}

}  // namespace quib::platform::emulated::demo

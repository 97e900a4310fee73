// Box headers are read one at a time and every box is checked against the one that holds it, so
// the walk never reads outside what the file says it has and never loops: each step moves
// forward by at least a header, and every level has a bound on how many boxes it may hold.
#include "base/iso_media.h"

#include <array>
#include <string_view>

namespace quib::iso_media {
namespace {

// More boxes than these at one level is no real file: fragmented movies keep their "moov"
// first, and a movie box holds a header and a few dozen tracks at most.
constexpr int kMaxTopLevelBoxes = 10'000;
constexpr int kMaxInnerBoxes = 1'000;

struct Box {
  std::array<char, 4> type{};
  std::uint64_t body = 0;  // where the box's contents start
  std::uint64_t end = 0;   // just after the box
  bool is(std::string_view name) const { return std::string_view(type.data(), 4) == name; }
};

std::uint64_t big_endian(std::span<const std::byte> bytes) {
  std::uint64_t value = 0;
  for (std::byte b : bytes) value = (value << 8) | std::to_integer<std::uint64_t>(b);
  return value;
}

class Walker {
 public:
  Walker(const ReadAt& read) : read_(read) {}

  // Exactly out.size() bytes at `offset`, or false.
  bool read_exact(std::uint64_t offset, std::span<std::byte> out) {
    auto got = read_(offset, out);
    return got && *got == out.size();
  }

  // The box whose header starts at `at`, inside a parent that ends at `limit`; nothing when its
  // header cannot be read or the box does not fit.
  std::optional<Box> box_at(std::uint64_t at, std::uint64_t limit) {
    if (limit - at < 8) return std::nullopt;
    std::array<std::byte, 16> head{};
    if (!read_exact(at, std::span(head).first(8))) return std::nullopt;
    Box box;
    for (std::size_t i = 0; i < 4; ++i) box.type[i] = static_cast<char>(head[4 + i]);
    std::uint64_t size = big_endian(std::span(head).first(4));
    std::uint64_t header = 8;
    if (size == 1) {
      // A 64-bit size follows the type.
      if (limit - at < 16 || !read_exact(at + 8, std::span(head).subspan(8, 8))) {
        return std::nullopt;
      }
      size = big_endian(std::span(head).subspan(8, 8));
      header = 16;
    } else if (size == 0) {
      // The last box, up to the end of what holds it.
      size = limit - at;
    }
    if (size < header || size > limit - at) return std::nullopt;
    box.body = at + header;
    box.end = at + size;
    return box;
  }

  // Calls `visit` for each box of the range [begin, end); false when a box does not fit, a
  // level holds too many boxes, or `visit` says to give up.
  template <typename Visit>
  bool each_box(std::uint64_t begin, std::uint64_t end, int max_boxes, Visit&& visit) {
    int count = 0;
    for (std::uint64_t at = begin; at < end;) {
      if (++count > max_boxes) return false;
      auto box = box_at(at, end);
      if (!box || !visit(*box)) return false;
      at = box->end;
    }
    return true;
  }

  // The movie header's creation time, 0 when none was written; nothing for a header too short
  // for its version.
  std::optional<std::uint64_t> creation_time(const Box& mvhd) {
    std::array<std::byte, 12> head{};
    const std::uint64_t length = mvhd.end - mvhd.body;
    if (length < 8 || !read_exact(mvhd.body, std::span(head).first(8))) return std::nullopt;
    if (std::to_integer<int>(head[0]) == 1) {
      // Version 1: 64-bit times.
      if (length < 12 || !read_exact(mvhd.body + 8, std::span(head).subspan(8, 4))) {
        return std::nullopt;
      }
      return big_endian(std::span(head).subspan(4, 8));
    }
    return big_endian(std::span(head).subspan(4, 4));
  }

  // Whether the track's media handler is video ("vide" at the same place in ISO and QuickTime
  // handler boxes); nothing when the track cannot be read.
  std::optional<bool> is_video_track(const Box& trak) {
    bool video = false;
    const bool read_whole = each_box(trak.body, trak.end, kMaxInnerBoxes, [&](const Box& box) {
      if (!box.is("mdia")) return true;
      return each_box(box.body, box.end, kMaxInnerBoxes, [&](const Box& inner) {
        if (!inner.is("hdlr")) return true;
        std::array<std::byte, 12> head{};
        if (inner.end - inner.body < head.size() || !read_exact(inner.body, head)) return false;
        if (std::string_view(reinterpret_cast<const char*>(head.data()) + 8, 4) == "vide") {
          video = true;
        }
        return true;
      });
    });
    if (!read_whole) return std::nullopt;
    return video;
  }

  std::optional<MovieFacts> movie(const Box& moov) {
    MovieFacts facts;
    const bool read_whole = each_box(moov.body, moov.end, kMaxInnerBoxes, [&](const Box& box) {
      if (box.is("mvhd")) {
        auto created = creation_time(box);
        if (!created) return false;
        if (*created != 0) facts.creation_time = created;
      } else if (box.is("trak")) {
        auto video = is_video_track(box);
        if (!video) return false;
        facts.has_video_track = facts.has_video_track || *video;
      }
      return true;
    });
    if (!read_whole) return std::nullopt;
    return facts;
  }

 private:
  const ReadAt& read_;
};

}  // namespace

std::optional<MovieFacts> read_movie(const ReadAt& read, std::uint64_t size) {
  Walker walker(read);
  std::optional<MovieFacts> found;
  // The walk ends at the movie box: what follows it (a media box cut short by a broken copy)
  // does not change what it says.
  walker.each_box(0, size, kMaxTopLevelBoxes, [&](const Box& box) {
    if (!box.is("moov")) return true;
    found = walker.movie(box);
    return false;
  });
  return found;
}

}  // namespace quib::iso_media

// The thumbnail warm-up on a small library: what it asks the cache, in which order, and what a
// budget, a missing folder or a missing cache object leave out. The emulated cache logs every
// call in log/thumbnails.jsonl.
#include "core/duplicates/thumbnails.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/test_images.h"
#include "trash_test_support.h"

namespace quib {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kImages = "D:\\Imágenes";
constexpr const char* kVideos = "D:\\Vídeos";
constexpr std::chrono::milliseconds kBudget = 240s;

// One line per GetThumbnail call: "<flags> <outcome> <path>"; and "CoCreateInstance <outcome>".
std::vector<std::string> cache_calls(const test::TestPc& pc) {
  std::vector<std::string> calls;
  std::ifstream in(pc.dir() / "log" / "thumbnails.jsonl");
  for (std::string line; std::getline(in, line);) {
    const json entry = json::parse(line);
    if (entry["call"] == "CoCreateInstance") {
      calls.push_back("CoCreateInstance " + entry["outcome"].get<std::string>());
      continue;
    }
    calls.push_back(entry["flags"].get<std::string>() + " " + entry["outcome"].get<std::string>() +
                    " " + entry["path"].get<std::string>());
  }
  return calls;
}

class ThumbnailWarmUp : public ::testing::Test {
 protected:
  ThumbnailWarmUp() : pc_([](auto& config) { test::add_data_drives(config); }) {
    pc_.pc().set_fixed_clock(test::test_time());
  }

  // A file whose last write lies `days` before the test's time.
  void put(const std::string& path, const std::string& bytes, int days) {
    pc_.write(path, bytes);
    const auto at = std::chrono::time_point_cast<platform::FileDuration>(test::test_time() -
                                                                         days * 24h);
    ASSERT_TRUE(os().files().set_times(path, std::nullopt, std::nullopt, at));
  }

  void warm(std::span<const std::string> folders, std::chrono::milliseconds budget = kBudget) {
    duplicates::file_thumbnail(folders, budget);
  }

  const std::string png_ = test::png_bytes(test::solid_picture(8, 8, {200, 10, 10}));
  test::TestPc pc_;
  const std::vector<std::string> library_ = {kImages, kVideos};
};

TEST_F(ThumbnailWarmUp, NewestFirstAndOnceCachedEachFileCostsOneLookup) {
  put("D:\\Imágenes\\2023\\vieja.jpg", png_, 400);
  put("D:\\Imágenes\\2024\\b.png", png_, 3);
  put("D:\\Imágenes\\2024\\a.heic", png_, 3);  // same time as b.png, met first by the walk
  put("D:\\Imágenes\\2024\\nota.pdf", png_, 0);
  put("D:\\Imágenes\\canción.mp3", png_, 0);
  put("D:\\Vídeos\\viaje.mp4", "no es una imagen", 1);
  put("D:\\Otras\\ajena.jpg", png_, 0);
  ASSERT_TRUE(os().files().create_junction("D:\\Imágenes\\Enlace", "D:\\Otras"));

  warm(library_);
  EXPECT_EQ(cache_calls(pc_),
            (std::vector<std::string>{
                "CoCreateInstance created",
                "WTS_INCACHEONLY failed D:\\Vídeos\\viaje.mp4",
                "WTS_EXTRACT failed D:\\Vídeos\\viaje.mp4",
                "WTS_INCACHEONLY failed D:\\Imágenes\\2024\\a.heic",
                "WTS_EXTRACT extracted D:\\Imágenes\\2024\\a.heic",
                "WTS_INCACHEONLY failed D:\\Imágenes\\2024\\b.png",
                "WTS_EXTRACT extracted D:\\Imágenes\\2024\\b.png",
                "WTS_INCACHEONLY failed D:\\Imágenes\\2023\\vieja.jpg",
                "WTS_EXTRACT extracted D:\\Imágenes\\2023\\vieja.jpg",
            }));

  // Cached files cost one lookup; the one that could not be made is tried again.
  std::filesystem::remove(pc_.dir() / "log" / "thumbnails.jsonl");
  warm(library_);
  EXPECT_EQ(cache_calls(pc_),
            (std::vector<std::string>{
                "CoCreateInstance created",
                "WTS_INCACHEONLY failed D:\\Vídeos\\viaje.mp4",
                "WTS_EXTRACT failed D:\\Vídeos\\viaje.mp4",
                "WTS_INCACHEONLY cached D:\\Imágenes\\2024\\a.heic",
                "WTS_INCACHEONLY cached D:\\Imágenes\\2024\\b.png",
                "WTS_INCACHEONLY cached D:\\Imágenes\\2023\\vieja.jpg",
            }));
}

// Under the fixed clock the monotonic time moves only by the walk's sleep; the cases stay a
// second off the budget on either side.
TEST_F(ThumbnailWarmUp, TheBudgetCountsTheWalkAndIsCheckedBeforeEachFile) {
  put("D:\\Imágenes\\a.jpg", png_, 1);
  struct Case {
    std::chrono::seconds walk;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {239s,
       {"CoCreateInstance created", "WTS_INCACHEONLY failed D:\\Imágenes\\a.jpg",
        "WTS_EXTRACT extracted D:\\Imágenes\\a.jpg"}},
      {241s, {"CoCreateInstance created"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(pc_.dir() / "state" / "thumbnails.json");
    std::filesystem::remove(pc_.dir() / "log" / "thumbnails.jsonl");
    // Listing the first folder takes this long.
    pc_.pc().faults().run_before_next("FindFirstFile", [&] { os().clock().sleep(c.walk); });
    warm(library_);
    EXPECT_EQ(cache_calls(pc_), c.calls) << c.walk.count();
  }
}

TEST_F(ThumbnailWarmUp, AMissingFolderLeavesTheOtherHandled) {
  put("D:\\Vídeos\\viaje.jpg", png_, 1);
  warm(library_);
  EXPECT_EQ(cache_calls(pc_),
            (std::vector<std::string>{"CoCreateInstance created",
                                      "WTS_INCACHEONLY failed D:\\Vídeos\\viaje.jpg",
                                      "WTS_EXTRACT extracted D:\\Vídeos\\viaje.jpg"}));
}

TEST_F(ThumbnailWarmUp, WithoutACacheObjectNothingElseHappens) {
  put("D:\\Imágenes\\a.jpg", png_, 1);
  pc_.pc().faults().fail_next("CoCreateInstance", 1, 0x80040154);
  // A walk would use this failure up.
  pc_.pc().faults().fail_next("FindFirstFile", 1, 5);
  warm(library_);
  EXPECT_EQ(cache_calls(pc_), (std::vector<std::string>{"CoCreateInstance failed"}));
  EXPECT_TRUE(pc_.pc().faults().pending("FindFirstFile"));
}

TEST_F(ThumbnailWarmUp, AStopRequestEndsItLikeASpentBudget) {
  put("D:\\Imágenes\\a.jpg", png_, 1);
  std::stop_source stop;
  stop.request_stop();
  duplicates::file_thumbnail(library_, kBudget, stop.get_token());
  EXPECT_EQ(cache_calls(pc_), (std::vector<std::string>{"CoCreateInstance created"}));
}

TEST_F(ThumbnailWarmUp, TheThreadBodyWarmsTheCacheForItsJoiningCaller) {
  put("D:\\Imágenes\\a.jpg", png_, 1);
  std::jthread warm_up(duplicates::thumbnail_com_thread, library_, kBudget);
  warm_up.join();
  EXPECT_EQ(cache_calls(pc_),
            (std::vector<std::string>{"CoCreateInstance created",
                                      "WTS_INCACHEONLY failed D:\\Imágenes\\a.jpg",
                                      "WTS_EXTRACT extracted D:\\Imágenes\\a.jpg"}));
}

}  // namespace
}  // namespace quib

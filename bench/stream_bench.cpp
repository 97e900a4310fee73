// The assistant's streaming benchmark: quib-fake-https writes 400 answer lines 5 ms apart; the
// delay from each line's write to its piece reaching on_delta, and the same for `curl -sN` reading
// the same stream line by line; then describe_pc_state on the demo PC, built and then cached.
//
//   stream_bench PC_DIR   (a fresh folder) prints "lines N", "median_ms M", "p99_ms P",
//                         "curl_median_ms M", "curl_p99_ms P", "median_ratio R", "p99_ratio R",
//                         "facts_built_ms B", "facts_cached_ms C"
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/win_path.h"
#include "core/assistant/cloud_chat.h"
#include "core/assistant/pc_facts.h"
#include "core/drives.h"
#include "core/programs/programs_overview.h"
#include "core/programs/programs_pass.h"
#include "core/settings/settings_store.h"
#include "db/db_path.h"
#include "db/open.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/pc_seed.h"
#include "platform/platform.h"
#include "support/fake_https.h"

namespace fs = std::filesystem;
using namespace quib;
using Clock = std::chrono::steady_clock;

namespace {

// At 5 ms apart, 400 lines make each of the two streams last about two seconds.
constexpr int kLines = 400;
constexpr std::chrono::milliseconds kSpacing{5};

int fail_with(const char* step, const std::string& text) {
  std::fprintf(stderr, "stream_bench: %s: %s\n", step, text.c_str());
  return 1;
}

// Each line is a step of its own, so that it gets its own write time. With [DONE] the reply has
// 401 steps, and main's slices of the write times depend on that count and order.
test::FakeReply spaced_stream() {
  test::FakeReply reply;
  for (int i = 0; i < kLines; ++i) {
    reply.steps.push_back({test::sse_data(test::content_chunk("l" + std::to_string(i) + " ")), kSpacing});
  }
  reply.steps.push_back({"data: [DONE]\n\n"});
  return reply;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The median and the 99th percentile of each line's delay after its write.
std::pair<double, double> spread(const std::vector<Clock::time_point>& written,
                                 const std::vector<Clock::time_point>& seen) {
  // Delays pair the two lists by position: the nth time seen belongs to the nth line written. The
  // pairing holds only while each line yields exactly one entry, and it stops at the shorter list.
  std::vector<double> delays;
  for (std::size_t i = 0; i < seen.size() && i < written.size(); ++i) delays.push_back(ms(seen[i] - written[i]));
  std::sort(delays.begin(), delays.end());
  // Without delays both figures are 0, which the ratios in main test for before dividing.
  if (delays.empty()) return {0, 0};
  // With 400 sorted delays the median is the one at index 200 and the 99th percentile the one at
  // 400 * 99 / 100 = 396, the fourth largest.
  return {delays[delays.size() / 2], delays[std::min(delays.size() - 1, delays.size() * 99 / 100)]};
}

// When `curl -sN` printed each data line of the stream (but the last, [DONE]).
std::vector<Clock::time_point> curl_times(const test::FakeHttps& fake, const fs::path& ca) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const std::string url = fake.base_url() + "/v1/chat/completions";
  const pid_t pid = ::fork();
  // The child sends its output into the pipe and becomes curl. _exit is reached only if exec
  // fails, and leaves without flushing the stdio buffers copied from the parent. The parent closes
  // its own write end below; otherwise read would never report the end of the stream.
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execlp("curl", "curl", "-sN", "--cacert", ca.c_str(), "-X", "POST", "-d", "{}", url.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::vector<Clock::time_point> seen;
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    // Taken once per read and before the splitting, so lines that arrive together share one time
    // and the parsing adds nothing to it.
    const auto now = Clock::now();
    pending.append(buffer, static_cast<std::size_t>(n));
    // A read may end in the middle of a line; the rest stays in pending until a later read brings
    // its newline.
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // The brace keeps the JSON pieces and drops both the blank lines between events and "data:
      // [DONE]", leaving one time per content line.
      if (line.starts_with("data: {")) seen.push_back(now);
    }
  }
  ::close(out[0]);
  // Reaps the child. Its status is not examined: a curl that failed shows as a low curl_lines.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stream_bench PC_DIR\n");
    return 2;
  }
  platform::emulated::allow_https_to_loopback_only();
  const fs::path pc_dir = argv[1];
  if (auto made = platform::emulated::create_demo_pc(pc_dir); !made) return fail_with("create", made.error().text());
  auto opened = platform::emulated::EmulatedPlatform::open(pc_dir);
  if (!opened) return fail_with("open", opened.error().text());
  // Later calls to os(), such as the one creating the database folder, need the platform installed
  // here.
  install_platform(std::move(*opened));

  test::FakeHttps fake;
  fake.trust_in(pc_dir);
  const fs::path ca = pc_dir / "fake-https.pem";
  // curl takes the certificate as a file. The temporary stream closes at the end of this
  // statement, so the file is complete before curl starts.
  std::ofstream(ca) << fake.certificate_pem();
  assistant::CloudAi ai;
  ai.config_text = nlohmann::json{{"url", fake.base_url()}, {"headerName", "X-Quib-App"}, {"headerValue", "bench"}}.dump();

  // The program's client.
  fake.script(spaced_stream());
  // The callback only reads the clock and stores it, to add as little as possible to the delay it
  // measures.
  std::vector<Clock::time_point> seen;
  const assistant::ChatMessage messages[] = {{assistant::kRoleUser, "hola"}};
  auto answer = assistant::stream_chat_completion(ai, messages, [&](std::string_view) { seen.push_back(Clock::now()); });
  if (!answer) return fail_with("stream", answer.error());
  const auto written = fake.write_times();
  // The first 400 write times are the content lines; the 401st, of [DONE], is left out because it
  // has no piece to pair with.
  const auto [median, p99] = spread(std::vector(written.begin(), written.begin() + kLines), seen);

  // curl over the same stream.
  fake.script(spaced_stream());
  const auto curl_seen = curl_times(fake, ca);
  // The server's list keeps the first stream's times: indexes 0 to 400 are that stream, 401 to 800
  // are curl's content lines and 801 is its [DONE]. The slice below therefore starts at kLines + 1
  // and ends before 2 * kLines + 1. Another request before this point would shift it.
  const auto all = fake.write_times();
  const auto [curl_median, curl_p99] =
      spread(std::vector(all.begin() + kLines + 1, all.begin() + 2 * kLines + 1), curl_seen);

  // Both line counts should read 400; with fewer, the delays may be paired with the wrong writes.
  std::printf("lines %zu\n", seen.size());
  std::printf("median_ms %.3f\np99_ms %.3f\n", median, p99);
  std::printf("curl_lines %zu\n", curl_seen.size());
  std::printf("curl_median_ms %.3f\ncurl_p99_ms %.3f\n", curl_median, curl_p99);
  // A ratio above 1 means the program's client was slower than curl; 0.00 stands for a curl figure
  // of 0, not for a fast client.
  std::printf("median_ratio %.2f\np99_ratio %.2f\n", curl_median > 0 ? median / curl_median : 0.0,
              curl_p99 > 0 ? p99 / curl_p99 : 0.0);

  // The PC facts of the demo PC, its programs taken in first.
  const auto found = db::default_db_path();
  if (!found) return fail_with("database", "el PC no tiene APPDATA");
  const std::string db_path = *found;
  if (auto folder = winpath::parent(db_path)) (void)os().files().create_directory(*folder);
  auto db = db::open_database(db_path);
  if (!db) return fail_with("database", db::format_db_error(db.error()));
  if (auto pass = programs::review_programs_locked(*db, programs::LockWait::No, programs::PassForce::Yes); !pass) {
    return fail_with("programs", pass.error());
  }
  auto root = settings::library_root(*db, core::all_drives());
  if (!root) return fail_with("root", root.error().text());
  // The clock starts after the programs review and the root lookup, so their cost stays out of the
  // built time.
  auto start = Clock::now();
  auto built = assistant::describe_pc_state(*db, *root);
  const double built_ms = ms(Clock::now() - start);
  if (!built) return fail_with("facts", built.error());
  // The same call with the same database and root, and nothing written in between, so the two
  // times can be compared directly.
  start = Clock::now();
  auto cached = assistant::describe_pc_state(*db, *root);
  const double cached_ms = ms(Clock::now() - start);
  if (!cached) return fail_with("facts", cached.error());
  std::printf("facts_chars %zu\n", built->size());
  std::printf("facts_built_ms %.3f\nfacts_cached_ms %.3f\n", built_ms, cached_ms);
  return 0;
}

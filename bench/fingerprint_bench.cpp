// The installed-set fingerprint that the programs poller takes every 10 s, on a PC with 600
// Uninstall subkeys and 100 Store packages: the time of one call and its share of the period.
//
//   fingerprint_bench [Google Benchmark options]
// prints the usual table with the counters "ms_per_call" and "share_of_10s_pct", both measured
// in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/bench_pc.h"
#include "core/changes/programs_poller.h"
#include "core/programs/programs_pass.h"
#include "platform/emulated/store_state.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using namespace quib;

namespace {

constexpr int kUninstallKeys = 600;
constexpr int kStorePackages = 100;

bool prepare_pc(const fs::path& dir) {
  fs::remove_all(dir);
  if (auto made = bench::create_bench_pc(dir); !made) {
    std::fprintf(stderr, "fingerprint_bench: create: %s\n", made.error().text().c_str());
    return false;
  }
  // The Uninstall keys go straight into registry.json: one write of the tree instead of 2,400
  // rewrites of a growing file through the registry facility.
  auto value = [](std::string data) {
    return nlohmann::json{{"type", "REG_SZ"}, {"data", std::move(data)}};
  };
  nlohmann::json uninstall = nlohmann::json::object();
  for (int i = 0; i < kUninstallKeys; ++i) {
    const std::string name = "Programa " + std::to_string(i);
    uninstall["{Programa-" + std::to_string(i) + "}"] = {
        {"values",
         {{"DisplayName", value(name)},
          {"DisplayVersion", value("1." + std::to_string(i))},
          {"InstallLocation", value("C:\\Program Files\\" + name)},
          {"UninstallString", value("\"C:\\Program Files\\" + name + "\\unins000.exe\"")}}}};
  }
  nlohmann::json tree;
  {
    std::ifstream in(dir / "registry.json");
    tree = nlohmann::json::parse(in, nullptr, false);
  }
  if (!tree.is_object()) tree = nlohmann::json::object();
  nlohmann::json* node = &tree["HKLM"];
  for (const char* part : {"Software", "Microsoft", "Windows", "CurrentVersion", "Uninstall"}) {
    node = &(*node)["keys"][part];
  }
  (*node)["keys"] = std::move(uninstall);
  {
    std::ofstream out(dir / "registry.json", std::ios::binary | std::ios::trunc);
    out << tree.dump(2);
    if (!out) {
      std::fprintf(stderr, "fingerprint_bench: cannot write registry.json\n");
      return false;
    }
  }
  if (!bench::install_bench_pc(dir, "fingerprint_bench")) return false;
  nlohmann::json packages = nlohmann::json::array();
  for (int i = 0; i < kStorePackages; ++i) {
    packages.push_back(platform::emulated::default_store_package("App" + std::to_string(i)));
  }
  platform::emulated::write_store_state(dir, {{"packages", packages}});
  return true;
}

void installed_programs_fingerprint(benchmark::State& state) {
  std::chrono::steady_clock::duration spent{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto fingerprint = programs::installed_programs_fingerprint();
    spent += std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(fingerprint.text);
  }
  const double per_call = std::chrono::duration<double>(spent).count() /
                          static_cast<double>(state.iterations());
  const double period = std::chrono::duration<double>(changes::kProgramsPollInterval).count();
  state.counters["ms_per_call"] = per_call * 1000.0;
  state.counters["share_of_10s_pct"] = per_call / period * 100.0;
}
BENCHMARK(installed_programs_fingerprint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = fs::temp_directory_path() / "quib-fingerprint-bench";
  if (!prepare_pc(dir)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(dir);
  return 0;
}

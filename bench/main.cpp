// velnor_bench: the overlay's per-frame work beside the floors it is judged
// against, then the table of goals. Google Benchmark flags pass through
// (for example --benchmark_filter=UpdateTexture).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Bench.h"
#include "BenchHost.h"
#include "GoalTable.h"

int main(int argc, char** argv) {
  // The package's font aliases are found under the staged tree; the shared
  // record goes into a runtime directory of this run only.
  setenv("VELNOR_BASE_DIR", VELNOR_BENCH_STAGE_DIR, 0);
  char runtimeDir[] = "/tmp/velnor-bench-XXXXXX";
  if (!mkdtemp(runtimeDir)) {
    std::perror("mkdtemp");
    return 1;
  }
  setenv("VELNOR_RUNTIME_DIR", runtimeDir, 1);
  SetHostBackend(&Backend());

  // Repetitions of all benchmarks are interleaved at random, so that a burst
  // of load elsewhere on the machine does not fall on one figure's floor alone.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  bool chosen = false;
  for (int i = 1; i < argc; ++i) {
    chosen = chosen || std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
  }
  if (!chosen) args.insert(args.begin() + 1, interleave);
  args.push_back(nullptr);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RegisterRasterBenchmarks();
#if VELNOR_BENCH_PIPELINE
  RegisterPipelineBenchmarks();
#endif
#if VELNOR_BENCH_BRIDGE
  RegisterBridgeBenchmarks();
#endif
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintTable();
#if !VELNOR_BENCH_PIPELINE
  std::printf("PollSharedChannel and PrepareFrame were not built (no overlay source target)\n");
#endif
  if (Backend().Warnings() != 0) std::printf("the host got %d warning(s)\n", Backend().Warnings());

  SetHostBackend(nullptr);
  const std::string record = std::string(runtimeDir) + "/ForCantorelCSWrite.shm";
  unlink(record.c_str());
  rmdir(runtimeDir);
  return 0;
}

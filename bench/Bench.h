// What the benchmark files share: the styles measured and how a benchmark is
// registered so that its figure goes into the goal table.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "source/RenderStyle.h"

// The default style of a new source at font size 42, plain or outlined (2 px, black).
RenderStyle BenchStyle(bool outlined);

// Registers a benchmark in wall-clock time: twenty short repetitions, which
// the run interleaves at random with those of the other benchmarks, and the
// table takes the fastest, the figure least disturbed by whatever else the
// machine runs. Names already registered are skipped (a shared floor).
void AddBenchmark(const std::string& name, std::function<void(benchmark::State&)> body);

void RegisterRasterBenchmarks();
void RegisterPipelineBenchmarks();
void RegisterBridgeBenchmarks();

/*
 * Supplies one fixed text style, outlined on request, and registers benchmark bodies under unique
 * names with common timing settings.
 */
#include "Bench.h"

#include <algorithm>
#include <set>
#include <vector>

RenderStyle BenchStyle(bool outlined) {
  RenderStyle style;
  style.fontFace = u"宋体";
  style.fontSize = 42;
  style.textColour = 0xFFFF9000u;
  style.textOpacity = 100;
  style.outline = outlined;
  style.outlineSize = 2.0f;
  style.outlineColour = 0xFF000000u;
  style.outlineOpacity = 100;
  style.backgroundColour = 0xFF000000u;
  style.backgroundOpacity = 0;
  return style;
}

void AddBenchmark(const std::string& name, std::function<void(benchmark::State&)> body) {
  static std::set<std::string> names;
  if (!names.insert(name).second) return;
  // GoalReporter picks out the aggregate named "min" by that string; as only aggregates are
  // reported, another name here would leave the goal table without a time.
  benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& s) { body(s); })
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(0.05)
      ->Repetitions(20)
      ->ComputeStatistics(
          "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ReportAggregatesOnly(true);
}

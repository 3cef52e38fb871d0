// The table the benchmark run ends with: every figure beside the floor it is
// judged against, both measured in the same run, with the goal and the ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

struct Comparison {
  std::string figure;       // benchmark name
  std::string floor;        // benchmark name of the floor
  int floorTimes = 1;       // the floor is this many runs of that benchmark
  double maxRatio = 0.0;    // goal: figure <= maxRatio * floor (0: none)
  double maxSeconds = 0.0;  // goal: figure <= maxSeconds (0: none)
  // goal: (figure - floor) / each <= maxAboveEach, what the figure adds to
  // the floor for each of its sources (0: none)
  double maxAboveEach = 0.0;
  int each = 1;
};

// The comparisons, in the order they are printed.
std::vector<Comparison>& Comparisons();

// Prints what the console reporter prints and keeps each benchmark's time per
// iteration: the fastest repetition when there are several.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  // In colour on a terminal only, so that a saved run reads as plain text.
  GoalReporter();
  void ReportRuns(const std::vector<Run>& runs) override;
  // Seconds per iteration, or a negative value when it did not run.
  double Seconds(const std::string& name) const;
  // Prints the table; returns the number of goals not met.
  int PrintTable() const;

 private:
  std::map<std::string, double> single_;
  std::map<std::string, double> fastest_;
};

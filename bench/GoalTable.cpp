/*
 * Collects benchmark times and judges them against goals. ReportRuns stores seconds under the
 * benchmark's name, Seconds looks them up, and PrintTable joins figure and floor by name for each
 * entry of Comparisons(). The table therefore has to be printed after the run, and a name that
 * matches no stored time counts as not run.
 */
#include "GoalTable.h"

#include <unistd.h>

#include <cstdio>

std::vector<Comparison>& Comparisons() {
  static std::vector<Comparison> list;
  return list;
}

GoalReporter::GoalReporter()
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void GoalReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    // The adjusted time is already scaled to the run's own unit, so dividing by the multiplier
    // gives seconds: 250 us / 1e6 = 0.00025.
    const double seconds =
        run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    // function_name leaves out the suffixes the library appends for settings such as repetitions,
    // so it equals the registered name.
    const std::string name = run.run_name.function_name;
    if (run.run_type == Run::RT_Aggregate) {
      if (run.aggregate_name == "min") fastest_[name] = seconds;
    } else {
      single_[name] = seconds;
    }
  }
}

double GoalReporter::Seconds(const std::string& name) const {
  if (auto it = fastest_.find(name); it != fastest_.end()) return it->second;
  if (auto it = single_.find(name); it != single_.end()) return it->second;
  return -1.0;
}

namespace {

std::string Duration(double seconds) {
  char text[32];
  if (seconds < 0) return "-";
  if (seconds < 1e-3) {
    std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
  }
  return text;
}

}  // namespace

int GoalReporter::PrintTable() const {
  int missed = 0;
  std::printf("\n%-50s %11s  %-42s %11s %11s %7s  %-26s %s\n", "figure", "time", "floor",
              "floor time", "above it", "ratio", "goal", "met");
  std::printf("%s\n", std::string(168, '-').c_str());
  for (const Comparison& c : Comparisons()) {
    const double figure = Seconds(c.figure);
    const double once = Seconds(c.floor);
    // A negative time means "did not run" and is passed on unscaled.
    const double floor = once < 0 ? once : once * c.floorTimes;
    const std::string floorName =
        c.floorTimes == 1 ? c.floor : std::to_string(c.floorTimes) + " x " + c.floor;
    char ratio[16] = "-";
    if (figure >= 0 && floor > 0) std::snprintf(ratio, sizeof ratio, "%.2f", figure / floor);
    std::string goal;
    bool met = true;
    bool judged = false;
    if (c.maxRatio > 0) {
      char text[24];
      std::snprintf(text, sizeof text, "<= %.1f x floor", c.maxRatio);
      goal = text;
      judged = true;
      // A missing time fails the goal, so a benchmark that did not run shows "NO" and is counted
      // as missed.
      met = met && figure >= 0 && floor > 0 && figure <= c.maxRatio * floor;
    }
    if (c.maxSeconds > 0) {
      if (!goal.empty()) goal += ", ";
      goal += "<= " + Duration(c.maxSeconds);
      judged = true;
      met = met && figure >= 0 && figure <= c.maxSeconds;
    }
    if (c.maxAboveEach > 0) {
      if (!goal.empty()) goal += ", ";
      goal += "above it <= " + Duration(c.maxAboveEach) + (c.each > 1 ? " each" : "");
      judged = true;
      // With a figure of 300 us, a floor of 180 us and each = 8, the added cost is 15 us, which
      // meets a 20 us goal. A zero floor is accepted here, since nothing is divided by it.
      met = met && figure >= 0 && floor >= 0 && (figure - floor) / c.each <= c.maxAboveEach;
    }
    const char* verdict = !judged ? "" : met ? "yes" : "NO";
    if (judged && !met) ++missed;
    std::string above = "-";
    if (figure >= 0 && floor >= 0) {
      // Duration prints any negative value as a bare "-", so a figure below its floor is formatted
      // by size with the sign put in front.
      above = figure >= floor ? Duration(figure - floor) : "-" + Duration(floor - figure);
    }
    std::printf("%-50s %11s  %-42s %11s %11s %7s  %-26s %s\n", c.figure.c_str(),
                Duration(figure).c_str(), floorName.c_str(), Duration(floor).c_str(), above.c_str(),
                ratio, goal.c_str(), verdict);
  }
  std::printf("\n%d goal(s) not met\n", missed);
  return missed;
}

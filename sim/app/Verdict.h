// A pilot's reading of a run: pass, warn or fail for each thing that matters in flight, each
// with the figure judged and the limits it was judged by. The summary and the flight report
// open with it. A new check is one more add(); the block grows by one line.
#pragma once

#include <string>
#include <vector>

namespace sim {

class Verdict {
  public:
    enum class Grade { Pass, Warn, Fail };
    struct Check {
        Grade grade = Grade::Pass;
        std::string what;    // the check and its figures
        std::string limits;  // what passes and what only warns; empty when nothing is measured
    };

    void add(Grade grade, std::string what, std::string limits = std::string());
    // Grades a figure that should be high (atLeast) or low (atMost).
    static Grade atLeast(double value, double pass, double warn);
    static Grade atMost(double value, double pass, double warn);
    static Grade worse(Grade a, Grade b);

    const std::vector<Check>& checks() const { return all; }
    // The worst grade; Pass for no checks.
    Grade overall() const;
    // "verdict: FAIL (5 pass, 1 warn, 2 fail)", then one line a check:
    // "  warn  WHAT  [LIMITS]".
    std::string format() const;
    static const char* name(Grade grade);

  private:
    std::vector<Check> all;
};

}  // namespace sim

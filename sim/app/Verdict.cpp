/*
 * Collects graded checks in the order they were added and turns them into one overall grade and a
 * text block. Callers grade a figure with atLeast() or atMost() and hand the result to add();
 * format() then counts the grades and prints the checks under the worst of them.
 */
#include "sim/app/Verdict.h"

#include <algorithm>
#include <cctype>

namespace sim {

void Verdict::add(Grade grade, std::string what, std::string limits) {
    all.push_back({grade, std::move(what), std::move(limits)});
}

// Expects warn no higher than pass. With pass 10 and warn 8, 10 passes, 9 warns and 7 fails; a NaN
// fails, since both comparisons are false.
Verdict::Grade Verdict::atLeast(double value, double pass, double warn) {
    return value >= pass ? Grade::Pass : (value >= warn ? Grade::Warn : Grade::Fail);
}

// The mirror of atLeast(), with warn no lower than pass: limits 5 and 8 pass 5, warn at 6 and fail
// 9.
Verdict::Grade Verdict::atMost(double value, double pass, double warn) {
    return value <= pass ? Grade::Pass : (value <= warn ? Grade::Warn : Grade::Fail);
}

// Relies on Grade being declared from best to worst, so a new grade must keep that order.
Verdict::Grade Verdict::worse(Grade a, Grade b) {
    return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

Verdict::Grade Verdict::overall() const {
    Grade g = Grade::Pass;
    for (const Check& c : all) {
        g = worse(g, c.grade);
    }
    return g;
}

const char* Verdict::name(Grade grade) {
    switch (grade) {
        case Grade::Pass:
            return "pass";
        case Grade::Warn:
            return "warn";
        case Grade::Fail:
            return "fail";
    }
    return "fail";
}

std::string Verdict::format() const {
    // Indexed by Grade's numeric value, so the array needs one slot for each grade.
    long counts[3] = {0, 0, 0};
    for (const Check& c : all) {
        ++counts[static_cast<int>(c.grade)];
    }
    std::string headline = name(overall());
    std::transform(headline.begin(), headline.end(), headline.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    std::string out = "verdict: " + headline + " (" + std::to_string(counts[0]) + " pass, " +
                      std::to_string(counts[1]) + " warn, " + std::to_string(counts[2]) +
                      " fail)\n";
    for (const Check& c : all) {
        out += std::string("  ") + name(c.grade) + "  " + c.what;
        if (!c.limits.empty()) {
            out += "  [" + c.limits + "]";
        }
        out += "\n";
    }
    return out;
}

}  // namespace sim

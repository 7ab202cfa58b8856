#pragma once
// Medians and spreads of benchmark rounds. Header-only: the benchmarks that start no server print
// them without linking the server support.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace ov::bench {

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// How long run takes, in seconds times perSecond (1000: ms); nothing when it failed.
inline std::optional<double> Timed(const std::function<bool()> &run, double perSecond = 1000)
{
    const auto start = std::chrono::steady_clock::now();
    const bool ok = run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!ok)
        return std::nullopt;
    return took.count() * perSecond;
}

// A subject and its baseline measured in rounds that alternate which goes first (the subject on
// even rounds). Each side measures one run in round r, or gives nothing when it failed, which ends
// the rounds. Ratios are subject / baseline, the baseline taken as at least minBaseline.
struct PairedRounds {
    std::vector<double> subject, baseline, ratios;
};
inline std::optional<PairedRounds> AlternateRounds(int rounds,
                                                   const std::function<std::optional<double>(int r)> &subject,
                                                   const std::function<std::optional<double>(int r)> &baseline,
                                                   double minBaseline = 0)
{
    PairedRounds out;
    for (int round = 0; round < rounds; ++round) {
        std::optional<double> s, b;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                if (!(s = subject(round)))
                    return std::nullopt;
            } else if (!(b = baseline(round))) {
                return std::nullopt;
            }
        }
        out.subject.push_back(*s);
        out.baseline.push_back(*b);
        out.ratios.push_back(*s / std::max(*b, minBaseline));
    }
    return out;
}

// "name  median unit  (rounds lo .. hi)", every value times scale (1000 shows seconds as ms).
inline void ReportSpread(const char *name, const std::vector<double> &values, const char *unit, int decimals = 1,
                         double scale = 1)
{
    if (values.empty())
        return;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    std::printf("%-44s %12.*f %s   (rounds %.*f .. %.*f)\n", name, decimals, Median(values) * scale, unit, decimals,
                *lo * scale, decimals, *hi * scale);
    std::fflush(stdout);
}

// The median of the per-round ratios, and whether it stays within goal (at most).
inline void ReportMedianAtMost(const char *name, const std::vector<double> &ratios, double goal)
{
    const double m = Median(ratios);
    std::printf("%-44s %12.2f   (goal <= %.2f: %s)\n", name, m, goal, m <= goal ? "met" : "NOT MET");
    std::fflush(stdout);
}

// The worst round in ms, and whether it stays under goal.
inline void ReportWorstBelow(const char *name, const std::vector<double> &ms, double goal)
{
    const double worst = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    std::printf("%-44s %12.2f ms (goal < %g: %s)\n", name, worst, goal, worst < goal ? "met" : "NOT MET");
    std::fflush(stdout);
}

} // namespace ov::bench

// Comparisons by the median of interleaved rounds: each round times A, B, B, A back to back
// and keeps the ratio of A's time to B's, so that a load that comes and goes on a shared
// machine falls on both arms alike. The figure is the median ratio with its min and max.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace benchrounds {

struct spread_t {
    double median = 0, min = 0, max = 0;
    int rounds = 0;
    int above = 0;   // rounds whose ratio exceeded the limit given to Spread
};

inline double Seconds(const std::function<void()>& run)
{
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline spread_t Spread(std::vector<double> ratios, double limit = 0)
{
    spread_t s;
    if (ratios.empty())
        return s;
    std::sort(ratios.begin(), ratios.end());
    size_t n = ratios.size();
    s.median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    s.min = ratios.front();
    s.max = ratios.back();
    s.rounds = static_cast<int>(n);
    if (limit > 0)
        s.above = static_cast<int>(std::count_if(ratios.begin(), ratios.end(), [&](double r) { return r > limit; }));
    return s;
}

// Rounds of A B B A: the ratio of each round is (A + A) / (B + B).
inline std::vector<double> Ratios(int rounds, const std::function<void()>& a, const std::function<void()>& b)
{
    std::vector<double> ratios;
    ratios.reserve(static_cast<size_t>(rounds));
    for (int r = 0; r < rounds; ++r) {
        double ta = Seconds(a);
        double tb = Seconds(b);
        tb += Seconds(b);
        ta += Seconds(a);
        ratios.push_back(ta / tb);
    }
    return ratios;
}

inline spread_t Interleaved(int rounds, const std::function<void()>& a, const std::function<void()>& b, double limit = 0)
{
    return Spread(Ratios(rounds, a, b), limit);
}

inline void Print(const char* label, const spread_t& s, const char* goal = "")
{
    std::printf("  %-34s %6.2fx  (%.2f-%.2f, %d rounds)%s%s\n", label, s.median, s.min, s.max, s.rounds, *goal ? "  " : "",
                goal);
}

}  // namespace benchrounds

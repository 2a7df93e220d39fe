#pragma once

#include <cstdint>

// Rounding for times in seconds and chart steps, without libm. The headless programs start for
// every scripted call: libm.so would be loaded for floor and ceil alone (about 300 KiB resident
// and a fifth of a millisecond a start), and its x86-64 floor and ceil are IFUNCs that a static
// link into a position-independent program cannot take.
namespace monitor {

// Below 2^53 every double is a whole number already, and the conversion to int64 stays defined.
constexpr double kWholeLimit = 9007199254740992.0;

constexpr double floorOf(double x)
{
    if (!(x > -kWholeLimit && x < kWholeLimit)) // huge, infinite or NaN: unchanged
        return x;
    const auto t = static_cast<double>(static_cast<std::int64_t>(x));
    return t > x ? t - 1 : t;
}

constexpr double ceilOf(double x)
{
    return -floorOf(-x);
}

// Half-way cases away from zero, as lround does.
constexpr std::int64_t roundToWhole(double x)
{
    if (!(x > -kWholeLimit && x < kWholeLimit))
        return x > 0 ? INT64_MAX : (x < 0 ? INT64_MIN : 0);
    return static_cast<std::int64_t>(x < 0 ? x - 0.5 : x + 0.5);
}

// 10^e, correctly rounded for the exponents a chart meets (|e| <= 22 are exact or one division).
constexpr double powerOfTen(int e)
{
    double p = 1;
    for (int i = 0; i < (e < 0 ? -e : e) && i < 400; ++i)
        p *= 10;
    return e < 0 ? 1 / p : p;
}

// The largest e with 10^e <= v, for v > 0; 0 for anything else.
constexpr int decadeOf(double v)
{
    if (!(v > 0 && v < 1e300))
        return 0;
    int e = 0;
    while (e < 300 && powerOfTen(e + 1) <= v)
        ++e;
    while (e > -300 && powerOfTen(e) > v)
        --e;
    return e;
}

} // namespace monitor

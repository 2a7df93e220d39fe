/*
 * Keeps readings and missed readings of one series in a bounded run of time buckets. add and miss
 * each wrap their event in a one-event bucket and hand it to place. place merges it into the last
 * bucket when both start in the same slot of the current width; otherwise it appends it and, once
 * past capacity, widens. widen doubles the width and uses mergeInto to fold neighbours that now
 * share a slot, keeping extremes, sums, counts, missed-reading spans and the longest outage.
 * Events must come in time order, because only the last bucket is ever merged into.
 */
#include "TrendSeries.h"
#include "WholeMath.h"

#include <algorithm>
#include <cmath>

namespace monitor {

namespace {

// `b` follows `into` in time.
void mergeInto(TrendBucket &into, const TrendBucket &b)
{
    // Keeps whichever stretch is strictly longer, so a merged bucket carries only its single
    // longest outage, and on a tie the earlier one stays.
    auto longer = [&into](double from, double to) {
        if (to - from > into.gapTo - into.gapFrom) {
            into.gapFrom = from;
            into.gapTo = to;
        }
    };
    // The seam between into's last reading and b's first counts as an outage only when misses lie
    // there. For example, into has readings at 1 and 2 and a miss at 3, and b has a reading at 5:
    // missAfter holds, so the gap becomes 2 to 5.
    if (into.count > 0 && b.count > 0 && (into.missAfter() || b.missBefore()))
        longer(into.last, b.first);
    // b's own inner gap competes too; an unset one (0 to 0) has length 0 and never wins.
    longer(b.gapFrom, b.gapTo);
    if (b.count > 0) {
        // An empty into still holds its default zeros, which must not take part in the minimum,
        // maximum or times.
        if (into.count == 0) {
            into.first = b.first;
            into.last = b.last;
            into.min = b.min;
            into.max = b.max;
        } else {
            into.first = std::min(into.first, b.first);
            into.last = std::max(into.last, b.last);
            into.min = std::min(into.min, b.min);
            into.max = std::max(into.max, b.max);
        }
        into.sum += b.sum;
        into.count += b.count;
    }
    if (b.missed > 0) {
        // Same rule for the missed span: into's zeros count only once it has a miss.
        into.missFirst = into.missed == 0 ? b.missFirst : std::min(into.missFirst, b.missFirst);
        into.missLast = into.missed == 0 ? b.missLast : std::max(into.missLast, b.missLast);
        into.missed += b.missed;
    }
}

} // namespace

// A bucket with only misses has no reading times, so only the missed span gives its start.
double TrendBucket::start() const
{
    if (count == 0)
        return missFirst;
    return missed == 0 ? first : std::min(first, missFirst);
}

double TrendBucket::end() const
{
    if (count == 0)
        return missLast;
    return missed == 0 ? last : std::max(last, missLast);
}

// The reserve of capacity + 1 also covers the one bucket that place pushes past capacity before
// widening.
TrendSeries::TrendSeries(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 2))
{
    // Full size from the start: the series never grows in memory after its first readings.
    m_buckets.reserve(m_capacity + 1);
}

std::int64_t TrendSeries::slot(double seconds) const
{
    // For example, with width 4 a time of 10 s falls in slot floor(2.5) = 2.
    return static_cast<std::int64_t>(floorOf(seconds / m_width));
}

void TrendSeries::add(double seconds, double value)
{
    // The first reading sets both extremes, so min() and max() stay 0 until a reading comes.
    if (m_count == 0) {
        m_min = m_max = value;
    } else {
        m_min = std::min(m_min, value);
        m_max = std::max(m_max, value);
    }
    ++m_count;
    TrendBucket one;
    one.first = one.last = seconds;
    one.min = one.max = one.sum = value;
    one.count = 1;
    place(one);
}

void TrendSeries::miss(double seconds)
{
    ++m_missed;
    TrendBucket one;
    one.missFirst = one.missLast = seconds;
    one.missed = 1;
    place(one);
}

void TrendSeries::place(const TrendBucket &one)
{
    // A bucket keeps the slot of its first event, so one begun in slot 5 absorbs every later event
    // that starts in slot 5.
    if (!m_buckets.empty() && slot(m_buckets.back().start()) == slot(one.start())) {
        mergeInto(m_buckets.back(), one);
        return;
    }
    m_buckets.push_back(one);
    // One doubling need not merge anything, since slots 4 and 5 become 2 and 2 but 5 and 6 become
    // 2 and 3. So widen repeats until the count fits.
    while (m_buckets.size() > m_capacity)
        widen();
}

// Doubles the width and merges the buckets that now share a slot. Buckets are in time order, so
// the merge is one pass in place.
void TrendSeries::widen()
{
    m_width *= 2;
    std::size_t out = 0;
    // out is the bucket being filled; each later bucket either folds into it or moves to out + 1.
    for (std::size_t i = 1; i < m_buckets.size(); ++i) {
        if (slot(m_buckets[i].start()) == slot(m_buckets[out].start()))
            mergeInto(m_buckets[out], m_buckets[i]);
        else
            m_buckets[++out] = m_buckets[i];
    }
    // Drops the tail left behind by the moves.
    m_buckets.resize(out + 1);
}

TrendSeries TrendSeries::coarsened(std::size_t capacity) const
{
    // Works on a copy so the live series keeps its finer width; a capacity at or above the current
    // count changes nothing.
    TrendSeries c(*this);
    c.m_capacity = std::max<std::size_t>(capacity, 2);
    while (c.m_buckets.size() > c.m_capacity)
        c.widen();
    return c;
}

} // namespace monitor

/*
 * Keeps two parallel interval lists and converts times between them by entry index and offset. The
 * source list is filled from one list, from several merged lists, or by adding single intervals;
 * Emit keeps it free of overlaps in the first two cases. None of these calls touches the time
 * line, so Rebuild has to run after a change of the source list and before Convert is used on the
 * pair. Lookups are binary searches and rely on both lists being in ascending order.
 */
#include "player/src/video/timeconverter.h"

#include <algorithm>

namespace utils {

namespace {

// Intervals closer than this are one recording.
constexpr int64_t kMergeGap = 100;

// Appends v raised against the last interval so that the list never overlaps.
void Emit(filters::Intervals& list, filters::Interval v) {
    // After [0, 100), an interval from 50 to 150 is stored as [100, 150). One that lies wholly
    // inside the last interval is still appended, with length 0 at the last end.
    if (!list.empty()) {
        const int64_t lastEnd = list.back().End();
        int64_t end = v.End();
        if (v.start < lastEnd) v.start = lastEnd;
        if (end < lastEnd) end = lastEnd;
        v.length = end - v.start;
    }
    list.push_back(v);
}

}  // namespace

// Folds neighbours in one pass, so the input is expected in start order: an entry that starts
// before the current one is not moved but widens it. The caller's list must not be m_source
// itself, which is emptied first.
void TimeConverter::SetIntervals(const filters::Intervals& list) {
    m_source.clear();
    if (list.empty()) return;
    filters::Interval a = list.front();
    for (std::size_t i = 1; i < list.size(); ++i) {
        const filters::Interval& b = list[i];
        // A gap of exactly 100 still merges: [0, 1000) joins an interval starting at 1100 but not
        // one starting at 1101.
        if (a.End() + kMergeGap < b.start) {
            Emit(m_source, a);
            a = b;
        } else {
            const int64_t start = std::min(a.start, b.start);
            const int64_t end = std::max(a.End(), b.End());
            a = {start, end - start};
        }
    }
    Emit(m_source, a);
}

// Merges several sorted lists into one. Each round takes the earliest interval left as a seed and
// lets the lists extend it in turn until a full circle brings no growth.
void TimeConverter::MergeSources(const std::vector<filters::Intervals>& lists) {
    m_source.clear();
    struct Cursor {
        const filters::Intervals* list;
        std::size_t pos;
        bool Done() const { return pos >= list->size(); }
        const filters::Interval& Current() const { return (*list)[pos]; }
    };
    std::vector<Cursor> cursors;
    for (const auto& list : lists) cursors.push_back({&list, 0});

    while (true) {
        // Finished cursors must go before the sort, because its comparison reads Current().
        std::erase_if(cursors, [](const Cursor& c) { return c.Done(); });
        if (cursors.empty()) break;
        std::stable_sort(cursors.begin(), cursors.end(),
                         [](const Cursor& a, const Cursor& b) { return a.Current().start < b.Current().start; });
        filters::Interval m = cursors.front().Current();
        const std::size_t count = cursors.size();
        std::size_t lastExtender = 0;
        std::size_t i = 0;
        // With A = [0, 1000), [2000, 3000) and B = [900, 2050), the seed [0, 1000) grows to 2050
        // through B, and only then does A's second interval connect, giving [0, 3000). The first
        // cursor consumes its own seed here, so every round makes progress.
        while (true) {
            Cursor& cursor = cursors[i];
            bool extended = false;
            while (!cursor.Done()) {
                const filters::Interval& v = cursor.Current();
                if (v.End() < m.End()) {
                    ++cursor.pos;  // lies within m
                } else if (v.start <= m.End() + kMergeGap) {
                    const int64_t start = std::min(m.start, v.start);
                    m = {start, v.End() - start};
                    ++cursor.pos;
                    extended = true;
                } else {
                    break;  // stays for a later merged interval
                }
            }
            if (extended) lastExtender = i;
            i = (i + 1) % count;
            // Back at the last cursor that extended m: nobody else could extend it since.
            if (i == lastExtender) break;
        }
        Emit(m_source, m);
    }
}

// Joins the new interval with the entries it overlaps or touches, without the 100 ms tolerance of
// the other two. Adding [10, 20) to [0, 10), [20, 30) leaves the single entry [0, 30).
void TimeConverter::AddInterval(filters::Intervals& list, const filters::Interval& interval) {
    const std::size_t i0 = LowerBound(list, interval.start);
    const std::size_t k = LowerBound(list, interval.End());
    filters::Interval m = interval;
    std::size_t i = i0;
    while (i < list.size() && i <= k + 1) {
        const filters::Interval& v = list[i];
        if (v.End() < interval.start || v.start > interval.End()) break;
        const int64_t start = std::min(m.start, v.start);
        const int64_t end = std::max(m.End(), v.End());
        m = {start, end - start};
        ++i;
    }
    // Nothing was touched, so i0, the first entry ending at or after the new start, is the place
    // that keeps the order.
    if (i == i0) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(i0), interval);
        return;
    }
    list[i0] = m;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i0) + 1, list.begin() + static_cast<std::ptrdiff_t>(i));
}

// Lays the lengths end to end: source intervals of 500 and 200 ms become [0, 500) and [500, 700).
// Each start equals the previous end, so Emit clips nothing and the indexes of both lists stay
// paired.
void TimeConverter::Rebuild() {
    m_timeline.clear();
    int64_t s = 0;
    for (const filters::Interval& i : m_source) {
        Emit(m_timeline, {s, i.length});
        s += i.length;
    }
}

std::size_t TimeConverter::FindInterval(int64_t t, const filters::Intervals& list) {
    const auto it = std::upper_bound(list.begin(), list.end(), t,
                                     [](int64_t value, const filters::Interval& v) { return value < v.start; });
    // A time before the first entry gives 0, and so does an empty list; the caller has to rule out
    // the empty list before indexing.
    if (it == list.begin()) return 0;
    return static_cast<std::size_t>(it - list.begin()) - 1;
}

// First entry that ends at or after t, or the list's size when there is none.
std::size_t TimeConverter::LowerBound(const filters::Intervals& list, int64_t t) {
    const auto it = std::partition_point(list.begin(), list.end(),
                                         [t](const filters::Interval& v) { return v.End() < t; });
    return static_cast<std::size_t>(it - list.begin());
}

int64_t TimeConverter::Convert(int64_t t, const filters::Intervals& from, const filters::Intervals& to, int endFlag) {
    if (from.empty()) return 0;
    const std::size_t i = FindInterval(t, from);
    // Lists of different lengths are not a converter's pair; refuse rather than read past the end.
    if (i >= to.size()) return 0;
    const filters::Interval& f = from[i];
    // The clamp puts a time in a gap on the end of the interval before it, and a time before the
    // first interval on that interval's start.
    int64_t o = std::clamp(t, f.start, f.End()) - f.start;
    // For source [1000, 1500), [5000, 5200), flag 1 maps 1500 to 499, since 500 already belongs to
    // the second interval. Flag 0 maps 499 back to 1500.
    if (endFlag == 1) {
        if (o == f.length) o = to[i].length - 1;
    } else if (endFlag == 0) {
        if (o + 1 == f.length) o = to[i].length;
    }
    return to[i].start + o;
}

}  // namespace utils

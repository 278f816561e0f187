/*
 * Cuts a trajectory to a time window, working out boxes for ends that fall between two stored
 * ones. CutTrajectory gets each end from BoxAtTime, which picks the neighbours for InterpolateBox,
 * and copies the stored boxes in between. Nothing is extrapolated, so a window wholly outside the
 * stored times gives nullopt.
 */
#include "filesystem/masking/trajectorycut.h"

#include <algorithm>
#include <iterator>

namespace {

double Interpolate(double a, double b, double span, double elapsed) {
    if (span == 0.0) return a;
    const double value = a + (b - a) / span * elapsed;
    // Rounding, or an elapsed time outside the span, could carry the value past a and b.
    return std::clamp(value, std::min(a, b), std::max(a, b));
}

}  // namespace

MaskingBox InterpolateBox(uint64_t t, const std::pair<uint64_t, MaskingBox>& first,
                          const std::pair<uint64_t, MaskingBox>& second) {
    // Signed differences: a t outside [t1, t2] still interpolates (and is clamped).
    const double span = static_cast<double>(static_cast<int64_t>(second.first - first.first)) / 60000.0;
    const double elapsed = static_cast<double>(static_cast<int64_t>(t - first.first)) / 60000.0;
    const MaskingBox& a = first.second;
    const MaskingBox& b = second.second;
    return MaskingBox{Interpolate(a.x, b.x, span, elapsed), Interpolate(a.y, b.y, span, elapsed),
                      Interpolate(a.w, b.w, span, elapsed), Interpolate(a.h, b.h, span, elapsed)};
}

std::optional<std::pair<uint64_t, MaskingBox>> BoxAtTime(const MaskingBoxes& boxes, uint64_t t) {
    auto second = boxes.lower_bound(t);
    if (second == boxes.end()) return std::nullopt;
    if (second == boxes.begin() && t < second->first) return std::nullopt;
    // An exact hit pairs the box with itself; the zero span then returns it unchanged. Otherwise a
    // predecessor exists, as the line above has ruled out begin().
    auto first = second->first == t ? second : std::prev(second);
    return std::make_pair(t, InterpolateBox(t, *first, *second));
}

std::optional<MaskingTrajectory> CutTrajectory(const MaskingTrajectory& trajectory, uint64_t from, uint64_t to) {
    MaskingBoxes boxes;
    if (auto box = BoxAtTime(trajectory.boxes, from)) boxes.emplace(box->first, box->second);
    for (auto it = trajectory.boxes.lower_bound(from); it != trajectory.boxes.end() && it->first <= to; ++it) {
        boxes.emplace(it->first, it->second);
    }
    // emplace keeps a box already stored at `to`. With boxes at 1000 and 2000, the window 1500 to
    // 3000 yields 1500 and 2000 only.
    if (auto box = BoxAtTime(trajectory.boxes, to)) boxes.emplace(box->first, box->second);
    if (boxes.empty()) return std::nullopt;
    MaskingTrajectory cut;
    cut.boxes = std::move(boxes);
    cut.comment = trajectory.comment;
    trajectory.filter.AssignTo(cut.filter);
    return cut;
}

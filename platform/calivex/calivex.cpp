#include "platform/calivex/calivex.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

namespace calivex {
namespace {

std::atomic<bool> g_available{true};

// Acceptance of a fit.
constexpr std::size_t kMinPoints = 16;
constexpr double kMaxRms = 2.0;
constexpr double kRejectSigmas = 3.0;
constexpr int kMaxRounds = 20;

struct Point {
    double x, y;
};

struct Circle {
    double cx = 0, cy = 0, r = 0;
    bool valid = false;
};

// The grey level that best splits the histogram into two classes (Otsu).
// -1 when the picture holds a single grey level.
int OtsuThreshold(const std::array<uint64_t, 256>& histogram, uint64_t total) {
    double sumAll = 0;
    for (int i = 0; i < 256; ++i) sumAll += double(i) * double(histogram[i]);
    double sumBelow = 0, best = -1;
    uint64_t countBelow = 0;
    int threshold = -1;
    for (int t = 0; t < 256; ++t) {
        countBelow += histogram[t];
        if (countBelow == 0) continue;
        const uint64_t countAbove = total - countBelow;
        if (countAbove == 0) break;
        sumBelow += double(t) * double(histogram[t]);
        const double meanBelow = sumBelow / double(countBelow);
        const double meanAbove = (sumAll - sumBelow) / double(countAbove);
        const double between = double(countBelow) * double(countAbove) * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    return threshold;
}

// Solves the 3x3 system a * s = b by Gaussian elimination with pivoting; false when singular.
bool Solve3(std::array<std::array<double, 4>, 3> a, std::array<double, 3>& s) {
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        if (std::fabs(a[pivot][col]) < 1e-12) return false;
        std::swap(a[col], a[pivot]);
        for (int r = 0; r < 3; ++r) {
            if (r == col) continue;
            const double f = a[r][col] / a[col][col];
            for (int c = col; c < 4; ++c) a[r][c] -= f * a[col][c];
        }
    }
    for (int i = 0; i < 3; ++i) s[i] = a[i][3] / a[i][i];
    return true;
}

// Kasa's algebraic fit: least squares of x^2 + y^2 + D x + E y + F over the points. Coordinates are
// taken relative to their mean so that the normal equations stay well conditioned.
Circle KasaFit(const std::vector<Point>& points) {
    Circle circle;
    if (points.size() < 3) return circle;
    double mx = 0, my = 0;
    for (const Point& p : points) {
        mx += p.x;
        my += p.y;
    }
    mx /= double(points.size());
    my /= double(points.size());
    std::array<std::array<double, 4>, 3> a{};
    for (const Point& p : points) {
        const double x = p.x - mx, y = p.y - my, z = x * x + y * y;
        const double row[3] = {x, y, 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) a[r][c] += row[r] * row[c];
            a[r][3] -= row[r] * z;
        }
    }
    std::array<double, 3> s{};
    if (!Solve3(a, s)) return circle;
    const double cx = -s[0] / 2, cy = -s[1] / 2;
    const double r2 = cx * cx + cy * cy - s[2];
    if (!(r2 > 0)) return circle;
    circle.cx = cx + mx;
    circle.cy = cy + my;
    circle.r = std::sqrt(r2);
    circle.valid = true;
    return circle;
}

double Residual(const Circle& c, const Point& p) { return std::hypot(p.x - c.cx, p.y - c.cy) - c.r; }

double Rms(const Circle& c, const std::vector<Point>& points) {
    double sum = 0;
    for (const Point& p : points) sum += Residual(c, p) * Residual(c, p);
    return points.empty() ? 0 : std::sqrt(sum / double(points.size()));
}

// The outermost pixel above the threshold at each end of every row, at the pixel's centre. A bright
// pixel on the frame's border is no edge: the circle runs on beyond the frame there.
std::vector<Point> EdgePoints(int width, int height, int stride, const uint8_t* grey, int threshold) {
    std::vector<Point> points;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = grey + std::ptrdiff_t(y) * stride;
        int left = 0;
        while (left < width && row[left] <= threshold) ++left;
        if (left == width) continue;
        int right = width - 1;
        while (right > left && row[right] <= threshold) --right;
        if (left > 0) points.push_back({left + 0.5, y + 0.5});
        if (right != left && right < width - 1) points.push_back({right + 0.5, y + 0.5});
    }
    return points;
}

}  // namespace

namespace testing {
void SetAvailable(bool available) { g_available = available; }
}  // namespace testing

}  // namespace calivex

void DoCalivex(int width, int height, int stride, int flags, const uint8_t* grey, double* centreX, double* centreY,
               double* radius, int* status) {
    using namespace calivex;
    if (!status) return;
    if (!g_available) {
        *status = kUnavailable;
        return;
    }
    if (width <= 0 || height <= 0 || stride < width || flags != 0 || !grey || !centreX || !centreY || !radius) {
        *status = kBadArguments;
        return;
    }
    std::array<uint64_t, 256> histogram{};
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = grey + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < width; ++x) ++histogram[row[x]];
    }
    const int threshold = OtsuThreshold(histogram, uint64_t(width) * uint64_t(height));
    if (threshold < 0) {
        *status = kTooFewPoints;
        return;
    }
    std::vector<Point> points = EdgePoints(width, height, stride, grey, threshold);
    if (points.size() < kMinPoints) {
        *status = kTooFewPoints;
        return;
    }
    Circle circle = KasaFit(points);
    if (!circle.valid) {
        *status = kPoorFit;
        return;
    }
    // Stray bright pixels outside the circle (noise, a reflection) pull the fit: drop the points
    // beyond three standard deviations of the residuals and fit again, until none is dropped.
    for (int round = 0; round < kMaxRounds; ++round) {
        const double sigma = Rms(circle, points);
        std::vector<Point> kept;
        for (const Point& p : points)
            if (std::fabs(Residual(circle, p)) <= kRejectSigmas * sigma) kept.push_back(p);
        if (kept.size() == points.size()) break;
        if (kept.size() < kMinPoints) {
            *status = kTooFewPoints;
            return;
        }
        points = std::move(kept);
        circle = KasaFit(points);
        if (!circle.valid) break;
    }
    if (!circle.valid || Rms(circle, points) > kMaxRms) {
        *status = kPoorFit;
        return;
    }
    if (!(circle.r > 0.2 * std::min(width, height) && circle.r < 0.75 * std::max(width, height))) {
        *status = kRadiusOutOfRange;
        return;
    }
    *centreX = circle.cx / width;
    *centreY = circle.cy / height;
    *radius = circle.r;
    *status = kOk;
}

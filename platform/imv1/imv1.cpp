#include "platform/imv1/imv1.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

namespace imv1 {
namespace {

std::atomic<bool> g_available{true};
std::mutex g_logMutex;

std::function<void(const std::string&)>& LogHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

constexpr std::array<const char*, 7> kLenses = {"A0**V", "A1UST", "A8TRT", "B0QQV", "B4QQV", "B5SST", "B6SST"};

// Grid sizes: 64 bands of 128 columns for the sphere and the wall panorama, 64 bands of 64
// columns for each half turn of the ring panorama.
constexpr int kBands = 64;
constexpr int kColumns = 128;
constexpr int kHalfColumns = 64;

void Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (LogHook()) LogHook()(line);
}

// One triangle-strip band over rows r and r + 1 of a grid of `columns` + 1 vertices a row, each
// band opened and closed by a repeated vertex so that bands join through degenerate triangles.
void AppendBand(std::vector<unsigned int>& indices, unsigned int base, int row, int columns) {
    const unsigned int stride = unsigned(columns) + 1;
    const unsigned int first = base + unsigned(row) * stride;
    const unsigned int second = first + stride;
    indices.push_back(first);
    for (int c = 0; c <= columns; ++c) {
        indices.push_back(first + unsigned(c));
        indices.push_back(second + unsigned(c));
    }
    indices.push_back(second + unsigned(columns));
}

}  // namespace

void SetLogHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    LogHook() = std::move(hook);
}

namespace testing {
void SetAvailable(bool available) { g_available = available; }
}  // namespace testing

}  // namespace imv1

IMV_Camera3DAPIInterface::IMV_Camera3DAPIInterface() = default;
IMV_Camera3DAPIInterface::~IMV_Camera3DAPIInterface() = default;

int IMV_Camera3DAPIInterface::SetLens(const char* name) {
    if (!imv1::g_available) return imv1::kUnavailable;
    if (!name) return imv1::kUnknownLens;
    for (const char* lens : imv1::kLenses) {
        if (std::strcmp(lens, name) == 0) {
            m_lens = lens;
            return imv1::kOk;
        }
    }
    return imv1::kUnknownLens;
}

int IMV_Camera3DAPIInterface::SetVideoParams(IMV_Buffer* input, IMV_Buffer* output, unsigned long format, int options,
                                             int mount) {
    if (!imv1::g_available) return imv1::kUnavailable;
    if (!input || !output || !input->data || input->frameWidth == 0 || input->frameHeight == 0 ||
        input->lineWidth < input->frameWidth || format != imv1::kFormatRgb32 || mount < imv1::kMountWall ||
        mount > imv1::kMountFloor)
        return imv1::kBadParameters;
    m_input = *input;
    m_nMount = mount;
    m_bHasVideo = true;
    return imv1::kOk;
}

bool IMV_Camera3DAPIInterface::Ready() const { return imv1::g_available && !m_lens.empty() && m_bHasVideo; }

int IMV_Camera3DAPIInterface::GetACS() {
    m_nAcsStatus = Ready() ? imv1::kOk : imv1::kNotReady;
    return m_nAcsStatus;
}

int IMV_Camera3DAPIInterface::GetACSStatus() const { return m_nAcsStatus; }

const char* IMV_Camera3DAPIInterface::GetACSStatusString(int status) const {
    switch (status) {
    case imv1::kOk: return "camera set up";
    case imv1::kNotReady: return "lens or video parameters missing";
    case -1: return "not run";
    default: return "unknown status";
    }
}

// A vertex whose picture position lies at (dx, dy) lens radii from the lens centre.
Vertex3D IMV_Camera3DAPIInterface::PictureVertex(float x, float y, float z, double dx, double dy) const {
    const double cx = double(m_input.frameWidth) / 2, cy = double(m_input.frameHeight) / 2;
    const double radius = double(std::min(m_input.frameWidth, m_input.frameHeight)) / 2;
    return Vertex3D{x, y, z, float(cx + dx * radius), float(cy + dy * radius)};
}

void IMV_Camera3DAPIInterface::BuildPtz() {
    using std::numbers::pi;
    m_ptz = Model{};
    // Polar angle by row (to the rim at pi/2), azimuth by column (a full turn); the picture
    // radius grows with the polar angle (equidistant).
    for (int row = 0; row <= imv1::kBands; ++row) {
        const double theta = row * pi / (2 * imv1::kBands);
        for (int c = 0; c <= imv1::kColumns; ++c) {
            const double phi = c * 2 * pi / imv1::kColumns;
            const double x = -std::cos(phi) * std::sin(theta), y = std::sin(phi) * std::sin(theta);
            const double z = -std::sqrt(std::max(0.0, 1 - x * x - y * y));
            const double r = theta * 2 / pi;
            m_ptz.vertices.push_back(
                PictureVertex(float(x), float(y), float(z), std::cos(phi) * r, std::sin(phi) * r));
        }
    }
    for (int band = 0; band < imv1::kBands; ++band) imv1::AppendBand(m_ptz.indices, 0, band, imv1::kColumns);
}

void IMV_Camera3DAPIInterface::BuildPerimeter() {
    using std::numbers::pi;
    m_perimeter = Model{};
    if (m_nMount == imv1::kMountWall) {
        // The middle band of the half sphere unrolled: rows from 2/3 of the radius above the centre
        // to 2/3 below, columns across the circle at that height.
        for (int row = 0; row <= imv1::kBands; ++row) {
            const double d = (row / 16.0 - 2) / 3;
            const double e = std::sqrt(std::max(0.0, 1 - d * d));
            for (int c = 0; c <= imv1::kColumns; ++c) {
                m_perimeter.vertices.push_back(PictureVertex(float(1 - c / double(imv1::kColumns)),
                                                             float(-row / double(imv1::kBands)), 0.0f,
                                                             e * (1 - c / (imv1::kColumns / 2.0)), d));
            }
        }
        for (int band = 0; band < imv1::kBands; ++band)
            imv1::AppendBand(m_perimeter.indices, 0, band, imv1::kColumns);
        return;
    }
    // The ring between a quarter of the radius and the rim, one half turn per index list; a floor
    // mount runs the other way round and from the rim inwards.
    const double s = m_nMount == imv1::kMountCeiling ? 1.0 : -1.0;
    const unsigned int half = unsigned((imv1::kBands + 1) * (imv1::kHalfColumns + 1));
    for (int a = 0; a < 2; ++a) {
        for (int row = 0; row <= imv1::kBands; ++row) {
            const double rho = 0.625 - 0.375 * s + row * s * 3 / 256;
            for (int k = 0; k <= imv1::kHalfColumns; ++k) {
                const double angle = s * k * pi / imv1::kHalfColumns + a * pi;
                m_perimeter.vertices.push_back(PictureVertex(float(k / double(imv1::kHalfColumns)),
                                                             float(row / (2.0 * imv1::kBands) - 0.5), 0.0f,
                                                             std::cos(angle) * rho, std::sin(angle) * rho));
            }
        }
        for (int band = 0; band < imv1::kBands; ++band)
            imv1::AppendBand(a == 0 ? m_perimeter.indices : m_perimeter.secondIndices, a * half, band,
                             imv1::kHalfColumns);
    }
}

int IMV_Camera3DAPIInterface::GetPTZ3DModel(Vertex3D** vertices, Vertex3D** secondVertices, int* vertexCount,
                                            unsigned int** indices, int* indexCount, int, int) {
    if (!vertices || !vertexCount || !indices || !indexCount) return imv1::kBadParameters;
    if (!Ready()) return imv1::kNotReady;
    if (!m_bLogged) {
        m_bLogged = true;
        imv1::Log("panomorph lens approximated as equidistant fisheye");
    }
    BuildPtz();
    *vertices = m_ptz.vertices.data();
    if (secondVertices) *secondVertices = nullptr;
    *vertexCount = int(m_ptz.vertices.size());
    *indices = m_ptz.indices.data();
    *indexCount = int(m_ptz.indices.size());
    return imv1::kOk;
}

int IMV_Camera3DAPIInterface::GetPerimetric3DModel(Vertex3D** vertices, int* vertexCount, unsigned int** indices,
                                                   unsigned int** secondIndices, int* indexCount, int, int) {
    if (!vertices || !vertexCount || !indices || !secondIndices || !indexCount) return imv1::kBadParameters;
    if (!Ready()) return imv1::kNotReady;
    if (!m_bLogged) {
        m_bLogged = true;
        imv1::Log("panomorph lens approximated as equidistant fisheye");
    }
    BuildPerimeter();
    *vertices = m_perimeter.vertices.data();
    *vertexCount = int(m_perimeter.vertices.size());
    *indices = m_perimeter.indices.data();
    *secondIndices = m_perimeter.secondIndices.empty() ? nullptr : m_perimeter.secondIndices.data();
    *indexCount = int(m_perimeter.indices.size());
    return imv1::kOk;
}

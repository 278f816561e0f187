#pragma once
// The panomorph lens library the dewarper calls: a camera takes a lens by its model name and the
// picture's buffers, and gives the PTZ and perimeter views as index-listed meshes whose vertices
// carry the picture's pixel coordinates. This build knows no lens model: every lens is treated as
// an equidistant fisheye whose circle fills the shorter side of the picture.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A picture: the frame's size, the offset of the part in use, the line length in pixels and the
// number of lines, then the pixels (32-bit).
struct IMV_Buffer {
    unsigned long frameWidth = 0;
    unsigned long frameHeight = 0;
    unsigned long frameX = 0;
    unsigned long frameY = 0;
    unsigned long lineWidth = 0;
    unsigned long lineCount = 0;
    unsigned char* data = nullptr;
};

// Position, then the pixel coordinates in the input picture.
struct Vertex3D {
    float x = 0, y = 0, z = 0;
    float u = 0, v = 0;
};
static_assert(sizeof(Vertex3D) == 5 * sizeof(float));

namespace imv1 {

enum Result : int {
    kOk = 0,
    kUnknownLens = 1,
    kBadParameters = 2,
    kNotReady = 3,
    kUnavailable = 4,
};

// Mount codes of SetVideoParams.
constexpr int kMountWall = 0;
constexpr int kMountCeiling = 1;
constexpr int kMountFloor = 2;
// The one picture format taken: 32-bit B, G, R, X.
constexpr unsigned long kFormatRgb32 = 277;

// The library's own log lines go through this hook; without one they are dropped.
void SetLogHook(std::function<void(const std::string&)> hook);

namespace testing {
// Off: every lens is refused and no model is given, as a build without the library does.
void SetAvailable(bool available);
}  // namespace testing

}  // namespace imv1

class IMV_CameraInterface {
public:
    virtual ~IMV_CameraInterface() = default;
    // One of the seven model names ("A0**V", "A1UST", "A8TRT", "B0QQV", "B4QQV", "B5SST", "B6SST").
    virtual int SetLens(const char* name) = 0;
    virtual int SetVideoParams(IMV_Buffer* input, IMV_Buffer* output, unsigned long format, int options,
                               int mount) = 0;
    // Automatic camera set-up; its status only describes itself.
    virtual int GetACS() = 0;
    virtual int GetACSStatus() const = 0;
    virtual const char* GetACSStatusString(int status) const = 0;
};

class IMV_Camera3DAPIInterface : public IMV_CameraInterface {
public:
    IMV_Camera3DAPIInterface();
    ~IMV_Camera3DAPIInterface() override;
    IMV_Camera3DAPIInterface(const IMV_Camera3DAPIInterface&) = delete;
    IMV_Camera3DAPIInterface& operator=(const IMV_Camera3DAPIInterface&) = delete;

    int SetLens(const char* name) override;
    int SetVideoParams(IMV_Buffer* input, IMV_Buffer* output, unsigned long format, int options, int mount) override;
    int GetACS() override;
    int GetACSStatus() const override;
    const char* GetACSStatusString(int status) const override;

    // The arrays stay the camera's and live until it is destroyed or builds the model again.
    // The PTZ view: a half sphere seen from its centre, looking along -z.
    int GetPTZ3DModel(Vertex3D** vertices, Vertex3D** secondVertices, int* vertexCount, unsigned int** indices,
                      int* indexCount, int reserved0, int reserved1);
    // The perimeter view: one index list for a wall mount; two equally long lists, one per half
    // turn, for ceiling and floor mounts.
    int GetPerimetric3DModel(Vertex3D** vertices, int* vertexCount, unsigned int** indices,
                             unsigned int** secondIndices, int* indexCount, int reserved0, int reserved1);

private:
    struct Model {
        std::vector<Vertex3D> vertices;
        std::vector<unsigned int> indices;
        std::vector<unsigned int> secondIndices;
    };
    bool Ready() const;
    Vertex3D PictureVertex(float x, float y, float z, double dx, double dy) const;
    void BuildPtz();
    void BuildPerimeter();

    std::string m_lens;
    IMV_Buffer m_input;
    bool m_bHasVideo = false;
    int m_nMount = imv1::kMountWall;
    bool m_bLogged = false;
    int m_nAcsStatus = -1;
    Model m_ptz;
    Model m_perimeter;
};

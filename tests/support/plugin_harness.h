/*
 * Stands in for both sides a decoder plug-in talks to. A test hands a compressed buffer to the
 * code under test, which finds interfaces by passing contract names to QueryContract and gets
 * output pictures from FakeFrameFactory. The factory notes each planar request before answering
 * it, and the buffers it makes count themselves in and out through a pointer to its live counter,
 * so the factory has to outlive them. Input buffers ignore Release and stay with the test, while
 * output buffers delete themselves on Release. TestHost runs the same exchange through the real
 * manager, which it lets go before the library.
 */
#pragma once
// What a decoder plug-in meets in the codec-pack host, for the plug-ins' tests: a logger that
// counts and keeps its lines, a frame factory whose planes are exactly as large as asked (so a
// write past them is caught), compressed input buffers, and a test host that loads the real
// host library from a folder of its own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "compress_1/src/contract/mcsdk.h"
#include "platform/process/module_loader.h"

namespace plugintest {

// One logged call as CountingLogger keeps it. The source file and line are not stored, and
// `function` is empty when the two-argument Log was used.
struct LogLine {
    uint32_t level;
    std::string function;
    std::string message;
};

// Every access to the level, the counter and the lines takes m_lock, so a test may read them while
// other threads are still logging.
class CountingLogger final : public Halvik8::ILogger {
public:
    explicit CountingLogger(int32_t level = 0) : m_nLevel(level) {}

    void* QueryContract(const char* name) override { return QueryContractByType(name); }
    void* QueryContractByType(const char* name) override {
        // Both names lead to the same ILogger pointer. A null or unknown name gets null, and the
        // null check comes first because strcmp must not see a null pointer.
        if (name && (std::strcmp(name, "Halvik8::IContract") == 0 || std::strcmp(name, "Halvik8::ILogger") == 0))
            return static_cast<Halvik8::ILogger*>(this);
        return nullptr;
    }
    // Counts each query as well as answering it, so a test can check through LevelCalls() how
    // often the level is asked for.
    int32_t GetLevel() override {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_nLevelCalls;
        return m_nLevel;
    }
    // Keeps the line whatever m_nLevel is: the level is only reported by GetLevel, never used to
    // filter here. Null strings become empty ones, since a std::string cannot be built from a null
    // pointer.
    void Log(uint32_t level, const char* file, int32_t line, const char* function, const char* message) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.push_back({level, function ? function : "", message ? message : ""});
    }
    void Log(uint32_t level, const char* message) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.push_back({level, "", message ? message : ""});
    }

    void SetLevel(int32_t level) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_nLevel = level;
    }
    // Returns a copy made under the lock, so the caller can walk it while new lines arrive.
    std::vector<LogLine> Lines() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }
    int Count(uint32_t level) {
        std::lock_guard<std::mutex> lock(m_lock);
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise; levels must be equal, so lines of a
        // higher or lower level do not count.
        for (const auto& line : m_lines) n += line.level == level;
        return n;
    }
    // Lines whose message holds `text`.
    int CountText(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_lock);
        int n = 0;
        for (const auto& line : m_lines) n += line.message.find(text) != std::string::npos;
        return n;
    }
    int LevelCalls() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_nLevelCalls;
    }
    // Drops the lines only; the level and the count of GetLevel calls carry on.
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.clear();
    }

private:
    std::mutex m_lock;
    int32_t m_nLevel;
    int m_nLevelCalls = 0;
    std::vector<LogLine> m_lines;
};

// A compressed frame as the player hands it: bytes in a block of exactly their size, with or
// without geometry.
class FakeCompressedBuffer final : public MFF::ICompressedGeometryColorSpaceBuffer {
public:
    // Copies the bytes, so the caller's vector may go away afterwards. An empty vector gives a
    // null data pointer and size 0, which lets a test feed a frame without data.
    FakeCompressedBuffer(const std::vector<uint8_t>& bytes, int width, int height, int colorSpace,
                         bool geometry = true, uint64_t timestamp = 1000)
        : m_data(bytes.empty() ? nullptr : new uint8_t[bytes.size()]), m_nSize(static_cast<uint32_t>(bytes.size())),
          m_nWidth(width), m_nHeight(height), m_nColorSpace(colorSpace), m_bGeometry(geometry),
          m_nTimestamp(timestamp) {
        if (!bytes.empty()) std::memcpy(m_data.get(), bytes.data(), bytes.size());
    }
    ~FakeCompressedBuffer() = default;

    void* QueryContract(const char* name) override {
        if (!name) return nullptr;
        if (!std::strcmp(name, MFF::kContractCompressed)) return static_cast<MFF::ICompressedBuffer*>(this);
        if (!std::strcmp(name, MFF::kContractMultimedia)) return static_cast<MFF::IMultimediaBuffer*>(this);
        // With `geometry` false this contract is refused although the object still has a width and
        // height, so code that asks by name sees a plain compressed buffer. Each cast names the
        // interface asked for, because the caller gets a bare void* and must turn it back into
        // that same type.
        if (m_bGeometry && !std::strcmp(name, MFF::kContractCompressedGeoCS))
            return static_cast<MFF::ICompressedGeometryColorSpaceBuffer*>(this);
        return nullptr;
    }
    uint64_t GetTimestamp() override { return m_nTimestamp; }
    const char* GetTypeName() override { return "VNDR.0.7"; }
    int GetKind() override { return MFF::kKindCompressed; }
    // Does nothing: whoever created the buffer owns it, so it may live on the stack and be used
    // again after a Release.
    void Release() override {}
    uint8_t* GetData() override { return m_data.get(); }
    uint32_t GetSize() override { return m_nSize; }
    int GetFlags() override { return 1; }
    int GetWidth() override { return m_nWidth; }
    int GetHeight() override { return m_nHeight; }
    int GetColorSpace() override { return m_nColorSpace; }

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_nSize;
    int m_nWidth, m_nHeight, m_nColorSpace;
    bool m_bGeometry;
    uint64_t m_nTimestamp;
};

// A frame of a standard codec ("H264", ...) as the player hands it: bytes only, no geometry.
class FakeCodecBuffer final : public MFF::ICompressedBuffer {
public:
    FakeCodecBuffer(std::string type, std::vector<uint8_t> bytes, uint64_t timestamp = 40)
        : m_sType(std::move(type)), m_bytes(std::move(bytes)), m_nTimestamp(timestamp) {}
    void* QueryContract(const char* name) override {
        if (!name) return nullptr;
        if (!std::strcmp(name, MFF::kContractCompressed)) return static_cast<MFF::ICompressedBuffer*>(this);
        if (!std::strcmp(name, MFF::kContractMultimedia)) return static_cast<MFF::IMultimediaBuffer*>(this);
        return nullptr;
    }
    uint64_t GetTimestamp() override { return m_nTimestamp; }
    // The pointer belongs to m_sType and is valid only as long as this buffer is.
    const char* GetTypeName() override { return m_sType.c_str(); }
    int GetKind() override { return MFF::kKindCompressed; }
    void Release() override {}
    uint8_t* GetData() override { return m_bytes.data(); }
    uint32_t GetSize() override { return static_cast<uint32_t>(m_bytes.size()); }
    int GetFlags() override { return 1; }

private:
    std::string m_sType;
    std::vector<uint8_t> m_bytes;
    uint64_t m_nTimestamp;
};

// A whole file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An empty result does not tell a missing file from an empty one.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A buffer that is no planar picture, for factories that hand out the wrong kind.
class FakeOtherBuffer final : public MFF::IMultimediaBuffer {
public:
    // Counts itself in here and out in Release. The counter belongs to the creator and must
    // outlive the buffer.
    explicit FakeOtherBuffer(int* live) : m_pLive(live) { ++*m_pLive; }
    // Refuses every contract, so a caller that asks for the planar one gets null while still
    // holding a buffer that has to be released.
    void* QueryContract(const char* name) override { return nullptr; }
    uint64_t GetTimestamp() override { return 0; }
    const char* GetTypeName() override { return "OTHER"; }
    int GetKind() override { return MFF::kKindComposite; }
    void Release() override {
        --*m_pLive;
        delete this;
    }

private:
    int* m_pLive;
};

// The picture buffer handed out in the factory's Planar mode; sizes and pitches are taken as
// given, with no check that they fit the width and height.
class FakePlanarBuffer final : public MFF::IPlanarBuffer {
public:
    FakePlanarBuffer(const char* type, const uint32_t sizes[3], const uint32_t pitches[3], uint64_t timestamp,
                     int width, int height, int* live)
        : m_sType(type ? type : ""), m_nTimestamp(timestamp), m_nWidth(width), m_nHeight(height), m_pLive(live) {
        for (int p = 0; p < 3; ++p) {
            m_nSizes[p] = sizes[p];
            m_nPitches[p] = pitches[p];
            // Exactly the size asked for, filled with a mark, so that a write past a plane is caught
            // and a plane left unwritten shows.
            if (sizes[p]) {
                // A plane of size 0 is never allocated: its pointer stays null while its pitch is
                // still reported.
                m_planes[p].reset(new uint8_t[sizes[p]]);
                std::memset(m_planes[p].get(), 0xA5, sizes[p]);
            }
        }
        ++*m_pLive;
    }
    void* QueryContract(const char* name) override {
        if (!name) return nullptr;
        if (!std::strcmp(name, MFF::kContractPlanar)) return static_cast<MFF::IPlanarBuffer*>(this);
        if (!std::strcmp(name, MFF::kContractMultimedia)) return static_cast<MFF::IMultimediaBuffer*>(this);
        return nullptr;
    }
    uint64_t GetTimestamp() override { return m_nTimestamp; }
    const char* GetTypeName() override { return m_sType.c_str(); }
    int GetKind() override { return MFF::kKindPlanar; }
    // There is no reference count: the first call destroys the buffer, so it must be called
    // exactly once, and anything wanted from Rows() has to be read before it.
    void Release() override {
        --*m_pLive;
        delete this;
    }
    uint8_t* GetPlane0() override { return m_planes[0].get(); }
    uint8_t* GetPlane1() override { return m_planes[1].get(); }
    uint8_t* GetPlane2() override { return m_planes[2].get(); }
    uint32_t GetSize0() override { return m_nSizes[0]; }
    uint32_t GetSize1() override { return m_nSizes[1]; }
    uint32_t GetSize2() override { return m_nSizes[2]; }
    uint32_t GetPitch0() override { return m_nPitches[0]; }
    uint32_t GetPitch1() override { return m_nPitches[1]; }
    uint32_t GetPitch2() override { return m_nPitches[2]; }
    int GetWidth() override { return m_nWidth; }
    int GetHeight() override { return m_nHeight; }

    // The picture rows of plane p (width x height of that plane at its pitch), packed.
    std::vector<uint8_t> Rows(int p, uint32_t width, uint32_t rows) const {
        std::vector<uint8_t> out;
        // Steps by the pitch but copies only `width` bytes, leaving the padding out. With width 4,
        // pitch 8 and 2 rows it takes bytes 0-3 and 8-11 and returns 8 bytes, so the plane must
        // hold at least (rows - 1) * pitch + width = 12.
        for (uint32_t r = 0; r < rows; ++r)
            out.insert(out.end(), m_planes[p].get() + r * m_nPitches[p], m_planes[p].get() + r * m_nPitches[p] + width);
        return out;
    }

private:
    // Private, so that the buffer cannot be a local variable and ends through Release, which keeps
    // the live count right.
    ~FakePlanarBuffer() = default;
    std::string m_sType;
    std::unique_ptr<uint8_t[]> m_planes[3];
    uint32_t m_nSizes[3] = {};
    uint32_t m_nPitches[3] = {};
    uint64_t m_nTimestamp;
    int m_nWidth, m_nHeight;
    int* m_pLive;
};

// The arguments of one CreatePlanarBuffer call, for a test to compare with the sizes, pitches and
// timestamp it expects.
struct PlanarRequest {
    std::string type;
    uint32_t sizes[3];
    uint32_t pitches[3];
    uint64_t timestamp;
    int width, height;
};

class FakeFrameFactory final : public MFF::IMultimediaFrameFactory {
public:
    // Planar gives a real picture buffer, Refuse gives null as if allocation failed, and WrongKind
    // gives a live buffer that answers no contract.
    enum class Mode { Planar, Refuse, WrongKind };

    void* QueryContract(const char* name) override {
        return name && !std::strcmp(name, MFF::kContractFactory) ? this : nullptr;
    }
    MFF::IMultimediaBuffer* CreateAudioBuffer(const char*, uint32_t, uint64_t, int) override { return nullptr; }
    MFF::IMultimediaBuffer* CreatePlanarBuffer(const char* type, uint32_t size0, uint32_t size1, uint32_t size2,
                                               uint32_t pitch0, uint32_t pitch1, uint32_t pitch2, uint64_t timestamp,
                                               int width, int height) override {
        PlanarRequest request{type ? type : "", {size0, size1, size2}, {pitch0, pitch1, pitch2}, timestamp, width,
                              height};
        // Recorded before the mode is looked at, so refused and wrong-kind requests show up in
        // Requests() too.
        m_requests.push_back(request);
        if (m_mode == Mode::Refuse) return nullptr;
        if (m_mode == Mode::WrongKind) return new FakeOtherBuffer(&m_nLive);
        return new FakePlanarBuffer(type, request.sizes, request.pitches, timestamp, width, height, &m_nLive);
    }
    MFF::IMultimediaBuffer* CreateCompositeBuffer(const char*, uint32_t, int, uint64_t, int, int) override {
        return nullptr;
    }
    MFF::IMultimediaBuffer* CreateCompressedBuffer(const char*, uint32_t, uint64_t, int) override { return nullptr; }

    // Affects later requests only; buffers already handed out stay as they are.
    void SetMode(Mode mode) { m_mode = mode; }
    // A reference to the live list: another CreatePlanarBuffer call may move its elements, so do
    // not hold on to one across decoding.
    const std::vector<PlanarRequest>& Requests() const { return m_requests; }
    // Buffers made here and not yet released.
    int Live() const { return m_nLive; }

private:
    Mode m_mode = Mode::Planar;
    std::vector<PlanarRequest> m_requests;
    int m_nLive = 0;
};

// The real codec-pack host, copied with the named files of the program folder into `folder`,
// loaded from there, and its manager.
class TestHost {
public:
    // A file that cannot be copied throws from here. A library that does not load does not: the
    // test has to look at IsReady() and Error().
    TestHost(const std::string& binDir, const std::string& folder, const std::vector<std::string>& files,
             Halvik8::ILogger* logger) {
        std::filesystem::create_directories(folder);
        // Overwriting lets a folder left by an earlier run be used again; files in it that are not
        // named here stay.
        for (const auto& file : files)
            std::filesystem::copy_file(binDir + "/" + file, folder + "/" + file,
                                       std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(binDir + "/MediaConverterManager.so", folder + "/MediaConverterManager.so",
                                   std::filesystem::copy_options::overwrite_existing);
        linuxhost::ModuleLoadFailure failure;
        m_library = linuxhost::LoadedModule::LoadPlugin(folder + "/MediaConverterManager.so", failure, m_sError);
        auto get = reinterpret_cast<GetMediaConverterManagerSLFunc>(m_library.Symbol("GetMediaConverterManagerSL"));
        // The library fills m_manager through this pointer. Without the entry point it stays empty
        // and IsReady() is false.
        if (get) get(&m_manager, 0, logger);
    }
    ~TestHost() {
        // The manager's code, including what destroys it, lives in the library, so it must go
        // before the library is dropped. Converters from CreateConverter have to be released
        // before this for the same reason.
        m_manager.reset();
        m_library = linuxhost::LoadedModule();
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    bool IsReady() const { return static_cast<bool>(m_manager); }
    const std::string& Error() const { return m_sError; }
    // A routing converter to "YUV4xx" that prefers the named decoder; released by the caller.
    MCSDK::IMediaConverter* CreateConverter(MFF::IMultimediaFrameFactory* factory, const std::string& preferred) {
        // Null when there is no manager or it does not offer the Manager2 contract;
        // CreateConverter then returns null instead of calling through it.
        auto* manager2 =
            m_manager ? static_cast<MCSDK::IMediaConverterManager2*>(m_manager->QueryContract(MCSDK::kContractManager2))
                      : nullptr;
        return manager2 ? manager2->CreateMediaConverter("YUV4xx", factory, preferred.c_str()) : nullptr;
    }

private:
    linuxhost::LoadedModule m_library;
    boost::shared_ptr<MCSDK::IMediaConverterManager> m_manager;
    std::string m_sError;
};

// Empty when the variable is unset. Check for that before making a TestHost, whose paths would
// otherwise start at the root folder, as in "/MediaConverterManager.so".
inline std::string BinDir() {
    const char* dir = std::getenv("HALVIK_BIN_DIR");
    return dir ? dir : "";
}

}  // namespace plugintest

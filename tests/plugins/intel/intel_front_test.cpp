// The converter chain the host receives: refusal on this machine, the pass-through's counting,
// logging and dumps, and the plug-in file loaded by the real host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_intel_sdk.h"
#include "plugin_harness.h"
#include "plugins/common/exports.h"
#include "plugins/intel/front.h"
#include "platform/settings/settings_store.h"
#include "temp_folder.h"
#include "temp_registry.h"

namespace {

using inteltest::FakeIntelSdk;
using plugintest::CountingLogger;
using plugintest::FakeFrameFactory;

namespace settings = linuxhost::settings;

// The kind can be chosen apart from the contracts: a frame of planar kind still answers for the
// compressed contract, so a converter that turns it down must have looked at GetKind().
class Frame final : public MFF::ICompressedBuffer {
public:
    explicit Frame(std::vector<uint8_t> bytes, const char* type = "H264", int kind = MFF::kKindCompressed)
        : m_bytes(std::move(bytes)), m_sType(type), m_nKind(kind) {}
    void* QueryContract(const char* name) override {
        if (name && !std::strcmp(name, MFF::kContractCompressed)) return static_cast<MFF::ICompressedBuffer*>(this);
        if (name && !std::strcmp(name, MFF::kContractMultimedia)) return static_cast<MFF::IMultimediaBuffer*>(this);
        return nullptr;
    }
    uint64_t GetTimestamp() override { return 0; }
    const char* GetTypeName() override { return m_sType.c_str(); }
    int GetKind() override { return m_nKind; }
    void Release() override {}
    uint8_t* GetData() override { return m_bytes.data(); }
    uint32_t GetSize() override { return static_cast<uint32_t>(m_bytes.size()); }
    int GetFlags() override { return 1; }

private:
    std::vector<uint8_t> m_bytes;
    std::string m_sType;
    int m_nKind;
};

// Deletes through the converter's own Release(), which also writes the deletion entry that tests
// look for once the scope has ended.
struct Release {
    void operator()(MCSDK::IMediaConverter* c) const {
        if (c) c->Release();
    }
};
using Converter = std::unique_ptr<MCSDK::IMediaConverter, Release>;

// Takes a typed value, so a test can store the same setting as text or as a number. A failed
// assertion here does not stop the calling test.
void SetValue(const char* name, const settings::Value& value) {
    ASSERT_EQ(settings::SetValueWithFallback(settings::View::View32, "SOFTWARE\\Halvik\\Sentara\\Video", name, value),
              0);
}

// The reference cast throws if the front is of another type. The converter must not be null.
int32_t Instance(const Converter& c) { return dynamic_cast<intelqs::PassThroughConverter&>(*c).InstanceNumber(); }

class IntelFrontTest : public ::testing::Test {
protected:
    // The plug-in's logger is shared by the whole process, so TearDown takes it away again before
    // m_logger is destroyed.
    void SetUp() override { SetLogger(&m_logger); }
    void TearDown() override { SetLogger(nullptr); }

    Converter Create(const char* codec = "H264") {
        return Converter(GetMediaConverter()->CreateMediaConverter(codec, 0, &m_factory));
    }

    TempRegistry m_registry;
    TempFolder m_folder;
    CountingLogger m_logger;
    FakeFrameFactory m_factory;
};

// No fake SDK is installed in this fixture, so the H264 case relies on the machine having no
// usable session. MPEG4 is refused by name and does not depend on that.
TEST_F(IntelFrontTest, HereTheDecoderDeclinesWithItsReasonAndNothingOnStdout) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Create("H264"));
    EXPECT_FALSE(Create("MPEG4"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(m_logger.CountText("][name: Intel Quick Sync] Can't create IntelMediaSDKDecoder. Reason : Decoder "
                                 "initialization failed"),
              1);
    EXPECT_EQ(m_logger.CountText("][name: Intel Quick Sync] Can't create IntelMediaSDKDecoder. Reason : Unsupported "
                                 "codec: MPEG4"),
              1);
    EXPECT_STREQ(GetMediaConverter()->GetName(), "Intel Quick Sync");
    EXPECT_STREQ(GetMediaConverter()->GetVersion(), "1.0.0");
}

class IntelChainTest : public IntelFrontTest {
protected:
    // The test framework calls just the most derived SetUp, so the base version must be called
    // here or the logger would not be set.
    void SetUp() override {
        IntelFrontTest::SetUp();
        m_sdk.Install();
        m_sdk.AllowHardware();
    }
    FakeIntelSdk m_sdk;
};

TEST_F(IntelChainTest, PassThroughCountsEveryCallAndLogsCreationResetAndRelease) {
    {
        Converter c = Create("H264");
        ASSERT_TRUE(c);
        // LastStatus and IsSupported are reached through the newer interface, while creation
        // returns the base one.
        auto* c3 = dynamic_cast<MCSDK::IMediaConverter3*>(c.get());
        ASSERT_NE(c3, nullptr);
        EXPECT_EQ(c3->LastStatus(), -10);
        EXPECT_FALSE(c3->IsSupported(nullptr, 0));
        Frame h264({1, 2, 3}, "H264");
        EXPECT_TRUE(c3->IsSupported(&h264, 0));
        EXPECT_EQ(c->Convert(nullptr, 0), nullptr);
        // Neither the null input nor this frame reaches the decoder, but both calls are counted.
        Frame planar({1}, "H264", MFF::kKindPlanar);
        EXPECT_EQ(c->Convert(&planar, 0), nullptr);
        // Each frame holds 100 bytes, which is one picture for the fake, so no call ends without
        // output.
        for (int i = 0; i < 8; ++i) {
            Frame frame(std::vector<uint8_t>(100, 7));
            MFF::IMultimediaBuffer* out = c->Convert(&frame, 0);
            ASSERT_NE(out, nullptr);
            out->Release();
        }
        EXPECT_EQ(c3->LastStatus(), 0);
        c->Reset();
        EXPECT_EQ(m_logger.CountText("] Reset"), 1);
        EXPECT_EQ(m_logger.Count(3), 1);
    }
    EXPECT_EQ(m_logger.CountText("] Decoder was created for codec: H264"), 1);
    // The count starts at -1 and goes up by one per call: null, planar and eight frames make ten
    // calls, so it ends at 9.
    EXPECT_EQ(m_logger.CountText("] Decoder was deleted for codec: H264. Frame processed count : 9"), 1);
    EXPECT_EQ(m_sdk.closeCalls, 1);
    { Converter unused = Create("MJPEG"); }
    // No Convert call was made, so the starting value is logged.
    EXPECT_EQ(m_logger.CountText("Decoder was deleted for codec: MJPEG. Frame processed count : -1"), 1);
}

TEST_F(IntelChainTest, DumpModeTextOneWritesEveryInputOfTheThirdConverter) {
    const std::string folder = m_folder / "dumps";
    // Both settings are stored before the converters are created. Dumping needs the mode as text
    // "1" as well as a path.
    SetValue("VideoDumpPath", settings::Value::Text(folder));
    SetValue("VideoDumpMode", settings::Value::Text("1"));
    Converter first = Create(), second = Create(), third = Create();
    ASSERT_TRUE(third);
    EXPECT_FALSE(std::filesystem::exists(folder));  // made only when dumping
    Frame frame({9, 8, 7, 6});
    // Four bytes do not complete a picture, so the result may be null; the input is dumped all the
    // same.
    MFF::IMultimediaBuffer* out = third->Convert(&frame, 0);
    if (out) out->Release();
    // Instance numbers count every converter of the process: 0, 1, 2 when run alone.
    const int32_t instance = Instance(third);
    EXPECT_EQ(instance, Instance(first) + 2);
    // The file name joins the instance number and the call count, which is 0 on the first call
    // because counting starts at -1.
    std::ifstream dump(folder + "/" + std::to_string(instance) + "-frame-0", std::ios::binary);
    ASSERT_TRUE(dump);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, (std::vector<uint8_t>{9, 8, 7, 6}));
    // One file in total: the two idle converters wrote nothing.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST_F(IntelChainTest, DumpModeStoredAsANumberDumpsNothing) {
    const std::string folder = m_folder / "dumps";
    SetValue("VideoDumpPath", settings::Value::Text(folder));
    // The same 1 as in the test above but stored as a number, which does not switch dumping on.
    // The missing folder is the proof, since dumping would have created it.
    SetValue("VideoDumpMode", settings::Value::Number(1));
    Converter c = Create();
    ASSERT_TRUE(c);
    Frame frame({9, 8, 7, 6});
    MFF::IMultimediaBuffer* out = c->Convert(&frame, 0);
    if (out) out->Release();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(IntelChainTest, DumpIntoAFolderOfThreeHundredCharacters) {
    // The path is long as a whole, but each added part has 26 letters and stays well below the
    // usual limit of 255 for one name.
    std::string folder = m_folder.Path();
    while (folder.size() < 300) folder += "/abcdefghijklmnopqrstuvwxyz";
    folder.resize(300);
    SetValue("VideoDumpPath", settings::Value::Text(folder));
    SetValue("VideoDumpMode", settings::Value::Text("1"));
    Converter c = Create();
    ASSERT_TRUE(c);
    Frame frame(std::vector<uint8_t>(50, 3));
    for (int i = 0; i < 2; ++i) {
        MFF::IMultimediaBuffer* out = c->Convert(&frame, 0);
        if (out) out->Release();
    }
    // The second call writes its own file. Its size of 50 shows that it holds one input and was
    // not appended to the first.
    EXPECT_EQ(std::filesystem::file_size(folder + "/" + std::to_string(Instance(c)) + "-frame-1"), 50u);
}

}  // namespace

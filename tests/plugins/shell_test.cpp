// The plug-in shell as the host meets it: the three exports, the module converter's contract
// names and table, and the logger with its prefix and level gating.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "plugin_harness.h"
#include "plugins/common/exports.h"
#include "plugins/common/loggerdecorator.h"
#include "plugins/common/windebuglogger.h"
#include "plugins/wavelet/dtdecoder.h"
#include "platform/process/debug_output.h"
#include "temp_folder.h"

namespace {

using plugintest::CountingLogger;

// The logger is process-wide, and tests here point it at CountingLogger objects on their own
// stacks. TearDown runs after those locals are gone, so nothing may log between the end of a test
// body and the reset, and later tests start from the static default instance.
class ShellTest : public ::testing::Test {
protected:
    void TearDown() override { SetLogger(&Halvik8::WinDebugLogger::Instance()); }
};

// Keeps each offer as "source->target" in call order, so Enumerate's result can be compared with a
// plain list.
class Offers final : public MCSDK::IConversionCallback {
public:
    void AddConversion(const char* source, const char* target) override {
        pairs.push_back(std::string(source) + "->" + target);
    }
    std::vector<std::string> pairs;
};

TEST_F(ShellTest, ExportsGiveOneModuleConverterAndNoModule) {
    MCSDK::IModuleConverter* module = GetMediaConverter();
    ASSERT_NE(module, nullptr);
    // Repeated calls must give the same pointer, and the Release further down must not end the
    // module's life: the export still returns that address afterwards.
    EXPECT_EQ(GetMediaConverter(), module);
    EXPECT_EQ(GetIModule(), nullptr);
    EXPECT_EQ(SetLogger(nullptr), 1);
    EXPECT_STREQ(module->GetName(), "Dovetail 3.5");
    EXPECT_STREQ(module->GetVersion(), "3.5.0");
    Offers offers;
    module->Enumerate(&offers);
    EXPECT_EQ(offers.pairs, std::vector<std::string>{"VNDR.0.7->YUV4xx"});
    module->Enumerate(nullptr);
    module->Release();
    EXPECT_EQ(GetMediaConverter(), module);
}

TEST_F(ShellTest, ModuleConverterAnswersItsContractNames) {
    MCSDK::IModuleConverter* module = GetMediaConverter();
    struct Row {
        const char* name;
        bool answers;
    };
    const Row rows[] = {
        {"QUARN2::IContract", true},        {"Halvik8::IContract", true},        {"MCSDK::IModuleConverter", true},
        {"QUARN2::IModuleConverter", false}, {"Halvik8::IModuleConverter", false}, {"Halvik8::ILogger", false},
        {"MCSDK::IMediaConverter", false},  {"", false},                         {nullptr, false},
    };
    for (const auto& row : rows) {
        // The answer is compared as a raw address, so QueryContract must return the very pointer
        // that GetMediaConverter gave. A null name has to be answered with null.
        void* answer = module->QueryContract(row.name);
        EXPECT_EQ(answer, row.answers ? static_cast<void*>(module) : nullptr) << (row.name ? row.name : "(null)");
    }
}

TEST_F(ShellTest, CreateMediaConverterMakesAWaveletConverterForAnyName) {
    plugintest::FakeFrameFactory factory;
    // The format name is not checked at creation: even a name that Enumerate never offers yields a
    // converter. Each one is released while the factory it was given still exists.
    for (const char* name : {"VNDR.0.7", "H264", ""}) {
        MCSDK::IMediaConverter* converter = GetMediaConverter()->CreateMediaConverter(name, 0, &factory);
        ASSERT_NE(converter, nullptr) << name;
        converter->Release();
    }
}

TEST_F(ShellTest, ConverterLinesCarryThePrefixWithTheAddress) {
    CountingLogger logger(0);
    SetLogger(&logger);
    plugintest::FakeFrameFactory factory;
    DTDecoder::CDTDecoder* converter = new DTDecoder::CDTDecoder(&factory);
    converter->Log(2, "plain");
    converter->Log(3, "file.cpp", 7, "Fn", "with place");
    // The address is padded to 16 upper-case hex digits, so 0x7F12AB appears as
    // 0x00000000007F12AB.
    const std::regex prefix(R"(^\[MC\]\[0x[0-9A-F]{16}\]\[name: DTDecoder\] )");
    // This copy is taken before Release, so the line written on destruction is not in it and the
    // last two entries are the two explicit Log calls. At least one more line comes from
    // construction, hence the minimum of three.
    const auto lines = logger.Lines();
    ASSERT_GE(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_TRUE(std::regex_search(line.message, prefix)) << line.message;
    char expected[64];
    std::snprintf(expected, sizeof(expected), "[MC][0x%016llX][name: DTDecoder] plain",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(converter)));
    EXPECT_EQ(lines[lines.size() - 2].message, expected);
    EXPECT_EQ(lines.back().function, "Fn");
    EXPECT_EQ(lines.back().level, 3u);
    EXPECT_EQ(converter->QueryContractByType("Halvik8::IContract"), static_cast<Halvik8::IContract*>(converter));
    EXPECT_EQ(converter->QueryContract("Halvik8::IContract"), static_cast<Halvik8::IContract*>(converter));
    EXPECT_EQ(converter->QueryContract("Halvik8::ILogger"), nullptr);
    EXPECT_EQ(converter->QueryContract(nullptr), nullptr);
    converter->Release();
}

// The decorator asks the logger's level before building a message, compared as unsigned.
TEST_F(ShellTest, LevelGatingFollowsTheCurrentLogger) {
    plugintest::FakeFrameFactory factory;
    struct Row {
        int32_t level;
        bool detail, error;
    };
    // A message passes when its level is not below the logger's. Level 1 drops 0 and keeps 3,
    // level 4 drops both, and -1 read as unsigned is 0xFFFFFFFF, which also drops both.
    const Row rows[] = {{0, true, true}, {1, false, true}, {3, false, true}, {4, false, false}, {-1, false, false}};
    for (const auto& row : rows) {
        CountingLogger logger(row.level);
        SetLogger(&logger);
        // The path names no library, so loading fails and produces the level 3 lines counted
        // below. Counting waits until after Release because the destructor logs too.
        DTDecoder::CDTDecoder* converter = new DTDecoder::CDTDecoder(&factory, "/nonexistent/lib.so");
        converter->Release();
        EXPECT_EQ(logger.Count(0), row.detail ? 2 : 0) << row.level;  // created, destroyed
        EXPECT_EQ(logger.Count(3), row.error ? 2 : 0) << row.level;   // the failed load and its reason
        EXPECT_GE(logger.LevelCalls(), 1);
    }
}

TEST_F(ShellTest, NullLoggerSilencesEverything) {
    CountingLogger logger(0);
    SetLogger(&logger);
    SetLogger(nullptr);
    plugintest::FakeFrameFactory factory;
    DTDecoder::CDTDecoder* converter = new DTDecoder::CDTDecoder(&factory, "/nonexistent/lib.so");
    // With no logger the level reads 0, the same value as a logger that accepts everything, so 0
    // does not show that a logger is set.
    EXPECT_EQ(converter->GetLevel(), 0);
    converter->Log(3, "dropped");
    converter->Log(3, "f", 1, "g", "dropped");
    plugintest::FakeCompressedBuffer input({}, 320, 240, 0);
    EXPECT_EQ(converter->Convert(&input, 0), nullptr);
    converter->Release();
    EXPECT_TRUE(logger.Lines().empty());
    // The replaced logger must not even be asked for its level, which shows that the null really
    // took its place.
    EXPECT_EQ(logger.LevelCalls(), 0);
}

// The default logger drops details and writes the rest to the debugger output as formatted.
TEST_F(ShellTest, DefaultLoggerWritesWarningsAndErrorsToTheDebuggerOutput) {
    TempFolder folder;
    const std::string sink = folder / "debug.txt";
    ::setenv("HALVIK_DEBUG_OUTPUT", sink.c_str(), 1);
    // The output setting is held between calls, so it must be reloaded after the variable changes
    // and before the first line is logged. The second reload below stops later output from going
    // to this test's folder.
    linuxhost::ReloadDebugOutputSetting();
    SetLogger(&Halvik8::WinDebugLogger::Instance());
    plugintest::FakeFrameFactory factory;
    DTDecoder::CDTDecoder* converter = new DTDecoder::CDTDecoder(&factory);
    const std::string prefix = "[MC][0x" + LoggerDecorator::AddressText(converter) + "][name: DTDecoder] ";
    converter->Log(0, "detail");
    converter->Log(2, "warning");
    converter->Log(3, "f", 1, "g", "error");
    converter->Release();
    ::unsetenv("HALVIK_DEBUG_OUTPUT");
    linuxhost::ReloadDebugOutputSetting();
    std::ifstream in(sink);
    std::stringstream text;
    text << in.rdbuf();
    // The two messages follow each other with no line break added. The converter's own creation
    // and destruction details are missing as well, since they are level 0.
    EXPECT_EQ(text.str(), prefix + "warning" + prefix + "error");
    // The reported level is 0, so the decorator lets details through and it is this logger's own
    // Log that drops them.
    EXPECT_EQ(Halvik8::WinDebugLogger::Instance().GetLevel(), 0);
    EXPECT_EQ(Halvik8::WinDebugLogger::Instance().QueryContract("Halvik8::IContract"), nullptr);
}

}  // namespace

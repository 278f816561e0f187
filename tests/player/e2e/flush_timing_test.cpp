/*
 * Checks that flushing a layer with a dirty rect writes one timing line to the debugger output.
 * The output is directed to a temporary file by an environment variable that is set and cleared
 * around the flush, with a reload after each change, and the file is read back once the output is
 * off.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <unistd.h>

#include <QRectF>
#include <QSize>

#include "layer_rig.h"
#include "platform/process/debug_output.h"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The debugger output goes to `path` while it lives, and is off again after.
struct DebugOutputTo {
    explicit DebugOutputTo(const std::filesystem::path& path) {
        ::setenv("HALVIK_DEBUG_OUTPUT", path.c_str(), 1);
        linuxhost::ReloadDebugOutputSetting();
    }
    ~DebugOutputTo() {
        ::unsetenv("HALVIK_DEBUG_OUTPUT");
        linuxhost::ReloadDebugOutputSetting();
    }
};

std::filesystem::path FreshFile(const char* name) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       (std::string(name) + "-" + std::to_string(::getpid()) + ".txt");
    std::filesystem::remove(path);
    return path;
}

}  // namespace

TEST(LayerFlushTiming, AFlushWithDirtyRectsWritesItsTimeToTheDebuggerOutput) {
    const std::filesystem::path path = FreshFile("flush-timing");
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    layer.SetSize(QSize(1024, 768));
    // Flushes whatever the resize left dirty while the output is still off, so the file gets only
    // the line of the flush below.
    layer.FlushDirty();
    {
        DebugOutputTo output(path);
        layer.AddDirtyRect(QRectF());
        EXPECT_TRUE(layer.FlushDirty());
        // Nothing dirty: no flush and no line.
        EXPECT_FALSE(layer.FlushDirty());
    }
    const std::string text = ReadAll(path);
    // The match covers the whole text, so a second line fails it too.
    EXPECT_TRUE(std::regex_match(text, std::regex("QControlsGuiLayer::FlushDirty : [0-9]+\\.[0-9]{3} ms\n"))) << text;
    std::filesystem::remove(path);
}

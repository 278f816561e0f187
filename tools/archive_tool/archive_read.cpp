// archive_tool read: reads one camera's frames through the engine's command interface, the way
// the player's channel readers do, and prints each frame's time, size, key flag and codec tag.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/videofrm.h"
#include "compress_1/src/codectags.h"
#include "tool_mount.h"
#include "filesystem/engine/filesystem.h"
#include "filesystem/reading/commanddispatcher.h"
#include "filesystem/reading/reading_codec.h"

int RunReadCommand(int argc, char** argv);

namespace {

const char* kReadUsage =
    "usage: archive_tool read SOURCE --cam N [--no-video-subfolder] [--count K] STEP...\n"
    "  SOURCE: a volume folder, or several joined with '|'\n"
    "  STEP:   first | last | next | prev | time \"dd-mm-yy HH:MM:SS[.mmm]\"\n"
    "          each step reads one frame; --count repeats the last step K times\n"
    "prints: time=dd-mm-yy HH:MM:SS.mmm size=N key=0|1 tag=TAG frame=I/N file=PATH\n";

std::string Tag(const VideoFrame& frame) {
    if (frame.m_nFormat != VideoFrame::kFormatCompressed || frame.m_nDataLen < 4 || !frame.m_pData) return "raw";
    const std::string name = GetCodecName(reading::CodecCode(frame));
    return name.empty() ? "?" : name;
}

}  // namespace

int RunReadCommand(int argc, char** argv) {
    std::string source;
    int camera = -1;
    int count = 1;
    bool noVideoSubfolder = false;
    std::vector<std::string> steps;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "missing value of " << a << "\n" << kReadUsage;
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--cam" || a == "--camera") camera = std::atoi(next().c_str());
        else if (a == "--count") count = std::atoi(next().c_str());
        else if (a == "--no-video-subfolder") noVideoSubfolder = true;
        else if (a == "--help" || a == "-h") {
            std::cout << kReadUsage;
            return 0;
        } else if (a == "first" || a == "last" || a == "next" || a == "prev") steps.push_back(a);
        else if (a == "time") steps.push_back("time " + next());
        else if (source.empty()) source = a;
        else {
            std::cerr << "unknown argument " << a << "\n" << kReadUsage;
            return 2;
        }
    }
    if (source.empty() || camera < 0 || steps.empty() || count < 1) {
        std::cerr << kReadUsage;
        return 2;
    }
    for (int i = 1; i < count; ++i) steps.push_back(steps.back());

    auto engine = MountForTool(source, -1, noVideoSubfolder);
    if (!engine) return 1;
    int failures = 0;
    bool positioned = false;
    for (const std::string& step : steps) {
        boost::intrusive_ptr<VideoFrame> frame(new VideoFrame("", camera), false);
        std::string error;
        int32_t result = 0;
        // The player's channel readers send these codes and words.
        if (step == "first") {
            frame->m_sFileId = "first";
            result = engine->ExecuteCommand("Player", frame, 0, nullptr, -1, 0, &error);
        } else if (step == "last") {
            frame->m_sFileId = "last";
            result = engine->ExecuteCommand("Player", frame, 4, nullptr, -1, 0, &error);
        } else if (step == "next") {
            frame->m_sFileId = positioned ? "" : "first";
            result = engine->ExecuteCommand("Player", frame, positioned ? 3 : 0, nullptr, -1, 0, &error);
        } else if (step == "prev") {
            result = engine->ExecuteCommand("Player", frame, 1, nullptr, -1, 0, &error);
            if (!result) {
                frame->m_sFileId = "prev";
                result = engine->ExecuteCommand("Player", frame, 4, nullptr, -1, 0, &error);
            }
        } else {
            frame->m_sFileId = step;
            result = engine->ExecuteCommand("Player", frame, 8, nullptr, -1, 0, &error);
        }
        if (!result) {
            std::cout << "none " << step << (error.empty() ? "" : " (" + error + ")") << std::endl;
            ++failures;
            continue;
        }
        positioned = true;
        std::printf("time=%s size=%u key=%d tag=%s frame=%u/%u file=%s\n",
                    CalendarTime::ToString(frame->m_tssTime, true, true).c_str(), frame->m_nDataLen,
                    reading::IsKeyFrame(*frame) ? 1 : 0, Tag(*frame).c_str(), frame->m_nFrameNumber,
                    frame->m_nTotalFrames, frame->m_sFileId.c_str());
    }
    return failures == 0 ? 0 : 1;
}

/*
 * Sends FFmpeg's messages to the main log as whole lines. RouteFFmpegLog installs Forward as the
 * callback; Forward gathers fragments in a per-thread buffer, and Emit maps the FFmpeg level to a
 * log macro. A line takes the level of the piece that completes it.
 */
#include "player/src/video/ffmpeglog.h"

#include <cstdarg>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "log/halviklogger.h"

namespace utils {
namespace {

// Bounds, in bytes, the text held for a line that has not ended; beyond it the text goes out
// unfinished.
constexpr std::size_t kMaxPending = 4096;

void Emit(int level, const std::string& text) {
    if (text.empty()) return;
    if (level <= AV_LOG_ERROR) {
        HALVIK_LOG_ERROR("[FFMPEG] %s", text.c_str());
    } else if (level <= AV_LOG_WARNING) {
        HALVIK_LOG_WARNING("[FFMPEG] %s", text.c_str());
    } else if (level <= AV_LOG_INFO) {
        HALVIK_LOG_INFO("[FFMPEG] %s", text.c_str());
    } else {
        HALVIK_LOG_DETAIL("[FFMPEG] %s", text.c_str());
    }
}

// FFmpeg writes a line in pieces (av_dump_format does); each thread gathers its pieces until the
// line ends.
void Forward(void* context, int level, const char* format, va_list arguments) {
    // A custom callback receives messages of every level, so the filtering is done here.
    if (level > av_log_get_level()) return;
    thread_local std::string pending;
    // Remembers between calls whether the next piece starts a line and needs the prefix.
    thread_local int printPrefix = 1;
    char piece[1024];
    av_log_format_line2(context, level, format, arguments, piece, sizeof piece, &printPrefix);
    pending += piece;
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        Emit(level, pending.substr(0, end));
        pending.erase(0, end + 1);
    }
    if (pending.size() > kMaxPending) {
        Emit(level, pending);
        pending.clear();
    }
}

}  // namespace

void RouteFFmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(Forward); });
}

}  // namespace utils

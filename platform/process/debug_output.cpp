/*
 * Sends debug text to standard error, to a file opened for appending, or nowhere. One sink, built
 * at first use, holds that choice; its mutex covers loading the setting and the whole write, so
 * texts from several threads do not mix and a reload cannot close the file under a writer.
 */
#include "platform/process/debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/text/text_convert.h"
#include "platform/files/unique_fd.h"

namespace linuxhost {
namespace {

struct Sink {
    std::mutex mutex;
    bool loaded = false;
    bool toStderr = false;
    UniqueFd file;
};

Sink& GetSink() {
    static Sink sink;
    return sink;
}

// The caller holds the mutex. `loaded` is set first, so a file that cannot be opened is not tried
// again until a reload.
void LoadLocked(Sink& sink) {
    sink.loaded = true;
    sink.toStderr = false;
    sink.file.Reset();
    const char* setting = std::getenv("HALVIK_DEBUG_OUTPUT");
    if (!setting || !*setting) return;
    if (std::strcmp(setting, "stderr") == 0) {
        sink.toStderr = true;
        return;
    }
    sink.file = OpenFile(setting, O_WRONLY | O_CREAT | O_APPEND, 0644);
}

}  // namespace

void DebugOutput(const char* text) {
    if (!text) return;
    Sink& sink = GetSink();
    std::lock_guard lock(sink.mutex);
    if (!sink.loaded) LoadLocked(sink);
    const int fd = sink.toStderr ? STDERR_FILENO : sink.file.Get();
    if (fd < 0) return;
    std::size_t length = std::strlen(text);
    // write may take only part of the text.
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void DebugOutputW(const wchar_t* text) {
    if (text) DebugOutput(WideToUtf8(text));
}

bool DebugOutputEnabled() {
    Sink& sink = GetSink();
    std::lock_guard lock(sink.mutex);
    if (!sink.loaded) LoadLocked(sink);
    return sink.toStderr || sink.file.IsValid();
}

void ReloadDebugOutputSetting() {
    Sink& sink = GetSink();
    std::lock_guard lock(sink.mutex);
    LoadLocked(sink);
}

}  // namespace linuxhost

#pragma once
// What the audio tests share: one QCoreApplication for the renderer's thread and outputs, media
// made by ffmpeg, the PCM ffmpeg decodes from them, and a renderer whose requests a test queues
// as the players controller does.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "media_fixtures.h"
#include "player/src/audio/audiorenderer.h"
#include "player/src/video/externalclock.h"

namespace audiotest {

inline QCoreApplication& CoreApplication() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// `seconds` of a sine at `frequency` Hz in the given codec and container, from lavfi.
inline std::string MakeTone(const mediatest::MediaFolder& folder, const std::string& name, const std::string& codec,
                            int rate, int channels, double seconds, int frequency = 440) {
    return folder.Make(name, "-f lavfi -i sine=f=" + std::to_string(frequency) + ":r=" + std::to_string(rate) +
                                 ":d=" + std::to_string(seconds) + " -ac " + std::to_string(channels) +
                                 " -c:a " + codec);
}

// The file's first audio stream as ffmpeg decodes it, in a raw sample format ("s16le", "u8", ...).
inline std::string DecodedByFfmpeg(const std::string& file, const std::string& format) {
    return mediatest::Capture("ffmpeg -nostdin -v error -i " + mediatest::Quote(file) + " -f " + format + " -");
}

// Puts requests at the end of the list and lets the clock follow the audio from there, as the
// controller does when it queues a new list.
inline void Queue(audio::AudioRenderer& renderer, const std::vector<audio::PlayRequest>& requests,
                  bool followFromZero = true) {
    std::lock_guard lock(renderer.Mutex());
    if (followFromZero) renderer.GetExternalClock()->SetExternalTime(0);
    for (const auto& request : requests) renderer.Requests().push_back(request);
}

inline std::size_t RequestCount(audio::AudioRenderer& renderer) {
    std::lock_guard lock(renderer.Mutex());
    return renderer.Requests().size();
}

}  // namespace audiotest

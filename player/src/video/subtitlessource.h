#pragma once
// Subtitles of one track, all loaded when the track opens, looked up by file time on every frame.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "player/src/video/streaminfo.h"

struct TextSourceInfo;

namespace filters {

// A text and where it goes, in pixels of the video picture (all zero: no position stated).
struct SubtitleEntry {
    std::wstring text;
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
};

// Whether text is well-formed UTF-8.
bool IsValidUtf8(const std::string& text);
// UTF-8 text as wide text; text that is no UTF-8 is read in the ANSI code page.
std::wstring ToWideText(const std::string& text);

class BaseSubtitlesSource {
public:
    virtual ~BaseSubtitlesSource() = default;
    virtual bool Open(const std::string& videoPath, const TextSourceInfo& info) = 0;
    virtual bool IsExternal() const = 0;
    virtual StreamInfo GetInfo() const = 0;

    // Every entry of the latest start not after the time (ms of the file's own time); empty before
    // the first start. An entry with empty text clears the display.
    std::vector<SubtitleEntry> GetSubtitles(int64_t milliseconds) const;
    const std::multimap<int64_t, SubtitleEntry>& Entries() const { return m_subtitles; }

    // Set while the track is not part of the current record.
    bool m_bStale = false;

protected:
    // A cue from start to end (end not after start: no stated end, it runs until the next start).
    void AddCue(int64_t start, int64_t end, SubtitleEntry entry);
    // Lays the cues added into m_subtitles so that each ends where it says: where some of the
    // cues of one start end earlier, the rest start again; where all have ended, an empty entry.
    void CloseCues();
    void Clear();

    std::multimap<int64_t, SubtitleEntry> m_subtitles;

private:
    struct Timed {
        int64_t end;
        SubtitleEntry entry;
    };
    std::multimap<int64_t, Timed> m_cues;  // added, not laid out yet
};

}  // namespace filters

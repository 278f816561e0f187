/*
 * Stores subtitle cues and answers which entries show at a given time. AddCue gathers cues with
 * their start and end; CloseCues turns them into m_subtitles, a list of change points where each
 * new start replaces what was shown before, and GetSubtitles reads the latest group from it.
 * CloseCues must run after the last AddCue, since look-ups do not see cues still waiting in
 * m_cues.
 */
#include "player/src/video/subtitlessource.h"

#include <algorithm>

#include "player/src/video/playerutils.h"
#include "platform/text/text_convert.h"

namespace filters {

bool IsValidUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        int more = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // Leads C0 and C1 could only encode values below 0x80, so they fall through to the
        // rejection. For C3 A9 the lead leaves 3, and 3 << 6 | 0x29 gives U+00E9.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The distance to end includes the lead byte, so more + 1 bytes must remain.
        if (end - p <= more) return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += more + 1;
    }
    return true;
}

std::wstring ToWideText(const std::string& text) {
    return IsValidUtf8(text) ? linuxhost::Utf8ToWide(text) : utils::ToWide(text, linuxhost::kCodePageAnsi);
}

std::vector<SubtitleEntry> BaseSubtitlesSource::GetSubtitles(int64_t milliseconds) const {
    std::vector<SubtitleEntry> entries;
    // upper_bound finds the first start after the time, and the group before it is the answer.
    // With starts 1000 and 4000, time 2500 gives the entries of 1000.
    auto after = m_subtitles.upper_bound(milliseconds);
    if (after == m_subtitles.begin()) return entries;
    const int64_t start = std::prev(after)->first;
    for (auto it = m_subtitles.lower_bound(start); it != after; ++it) entries.push_back(it->second);
    return entries;
}

void BaseSubtitlesSource::AddCue(int64_t start, int64_t end, SubtitleEntry entry) {
    m_cues.emplace(start, Timed{end, std::move(entry)});
}

// Take cues A (1000 to 2000) and B (1000 to 3000) with the next start at 5000: A and B are written
// at 1000, B again at 2000, and an empty entry at 3000.
void BaseSubtitlesSource::CloseCues() {
    for (auto it = m_cues.begin(); it != m_cues.end();) {
        const int64_t start = it->first;
        const auto group = m_cues.equal_range(start);
        const auto following = group.second;
        const bool last = following == m_cues.end();
        const int64_t next = last ? 0 : following->first;
        std::vector<int64_t> ends;
        for (auto cue = group.first; cue != group.second; ++cue) {
            m_subtitles.emplace(start, cue->second.entry);
            const int64_t end = cue->second.end;
            // An end at or past the next start needs no change point, because the next group
            // replaces this one anyway.
            if (end > start && (last || end < next)) ends.push_back(end);
        }
        std::sort(ends.begin(), ends.end());
        ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
        for (const int64_t end : ends) {
            bool any = false;
            for (auto cue = group.first; cue != group.second; ++cue) {
                // A cue with no stated end fails the first test, so it is repeated at every change
                // point of its group.
                if (cue->second.end > start && cue->second.end <= end) continue;
                m_subtitles.emplace(end, cue->second.entry);
                any = true;
            }
            if (!any) m_subtitles.emplace(end, SubtitleEntry{});
        }
        it = following;
    }
    m_cues.clear();
}

void BaseSubtitlesSource::Clear() {
    m_subtitles.clear();
    m_cues.clear();
}

}  // namespace filters

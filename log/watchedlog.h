#pragma once
// A module's own log lines: written to the main channel at their level, and shown to an observer
// when one is set, so tests see what a module logged without reading log files. The module's
// level type counts 0 error, 1 warning, 2 info, 3 detail.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace HalvikLog {

// The text of a printf format and its arguments.
std::string FormatText(const char* format, va_list args);
// One line on the main channel: 0 error (with no call site), 1 warning, 2 info, 3 detail.
void WriteAtLevel(int32_t level, const std::string& text);
// True when the main channel writes lines of this level.
bool LevelWritten(int32_t level);

template <typename Level>
class WatchedLog {
public:
    using Observer = std::function<void(Level level, const std::string& text)>;

    bool Wanted(Level level) const { return Watched() || LevelWritten(static_cast<int32_t>(level)); }

    // The line's text from `makeText`, or nothing when nobody wants a line of this level: a level
    // that is off costs no formatting.
    template <typename MakeText>
    std::optional<std::string> TextIfWanted(Level level, MakeText&& makeText) const {
        if (!Wanted(level)) return std::nullopt;
        return std::string(makeText());
    }

    // A printf line of a module's Log(level, format, ...), formatted only when wanted.
    void WriteFormatted(Level level, const char* format, va_list args) {
        if (auto text = TextIfWanted(level, [&] { return FormatText(format, args); })) Write(level, *text);
    }

    void Write(Level level, const std::string& text) {
        if (Watched()) {
            Observer observer;
            {
                std::lock_guard lock(m_lock);
                observer = m_observer;
            }
            if (observer) observer(level, text);
        }
        WriteAtLevel(static_cast<int32_t>(level), text);
    }

    void SetObserver(Observer observer) {
        std::lock_guard lock(m_lock);
        m_observer = std::move(observer);
        m_watched.store(static_cast<bool>(m_observer), std::memory_order_relaxed);
    }

private:
    bool Watched() const { return m_watched.load(std::memory_order_relaxed); }

    std::mutex m_lock;
    Observer m_observer;
    std::atomic<bool> m_watched{false};
};

}  // namespace HalvikLog

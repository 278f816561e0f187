#pragma once
// A time display the players controller drives: the archive time lines and the time selectors.
#include <cstdint>
#include <memory>

#include <boost/signals2/signal.hpp>

namespace utils {
class TimeConverter;
}

// Which export range mark is being moved.
enum ECutSelectionMode : int { CUT_SELECTION_NONE = 0, CUT_SELECTION_START = 1, CUT_SELECTION_END = 2 };

// Held and destroyed through the implementing widget, never through this interface.
class ITimeLineControl {
public:
    virtual void SetIntervals(std::shared_ptr<utils::TimeConverter> converter) = 0;
    virtual void ClearIntervals() = 0;
    // Source time in milliseconds since 1970 UTC.
    virtual void SetPosition(int64_t time) = 0;
    virtual void SetSelectionMode(ECutSelectionMode mode) = 0;
    virtual void SetSelectionStart(int64_t time) = 0;
    virtual void SetSelectionEnd(int64_t time) = 0;
    virtual void ClearSelection() = 0;

    // A click, or the release after a drag.
    boost::signals2::signal<void(int64_t)> m_sigPositionSelected;
    // The position under a drag still going on, or while the view animates.
    boost::signals2::signal<void(int64_t)> m_sigPositionPreview;
    // The moving mark crossed the other one: the new mode and the time of the mark that stayed.
    boost::signals2::signal<void(ECutSelectionMode, int64_t)> m_sigSelectionMoved;

protected:
    ~ITimeLineControl() = default;
};

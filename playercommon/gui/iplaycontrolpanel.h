#pragma once
// The play panel as the players controller sees it: requests out, state in.
#include <boost/signals2/signal.hpp>

// Held and destroyed through the implementing panel, never through this interface.
class IPlayControlPanel {
public:
    virtual void SetPlaying(bool playing) = 0;
    virtual void ResetSpeed() = 0;
    // 0 ... 100.
    virtual void SetVolume(int volume) = 0;

    boost::signals2::signal<void()> OnPlay;
    boost::signals2::signal<void()> OnPause;
    // One frame, while paused.
    boost::signals2::signal<void()> OnStepBackward;
    boost::signals2::signal<void()> OnStepForward;
    // A playing rate from 1/16 to 16.
    boost::signals2::signal<void(double)> OnSpeedChanged;
    boost::signals2::signal<void(int)> OnVolumeChanged;

protected:
    ~IPlayControlPanel() = default;
};

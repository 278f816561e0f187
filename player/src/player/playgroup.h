#pragma once
// The players of one load on one shared clock, with the play, stop, seek and rate steps the
// players controller takes over them. lv-play drives playback through it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/src/player/player.h"

namespace linuxhost {
class Ticks;
}
namespace render {
class BasicRenderer;
}
namespace utils {
class TimeConverter;
class WaitableClock;
}
namespace filters {
class IVideoSource;
class TimeSynchronizer;
}

class PlayGroup {
public:
    // Without ticks, the system's.
    explicit PlayGroup(render::BasicRenderer& renderer, std::shared_ptr<linuxhost::Ticks> ticks = {});
    ~PlayGroup();
    PlayGroup(const PlayGroup&) = delete;
    PlayGroup& operator=(const PlayGroup&) = delete;

    // Drops the players, then builds one per source (null sources get none) on a new time line
    // and clock, and seeks them to the start. Stopped afterwards.
    void Load(const std::vector<std::shared_ptr<filters::IVideoSource>>& sources, bool skipFrames = false);
    // Every later load runs on this clock instead of one of its own (the audio output's).
    void SetClock(std::shared_ptr<utils::WaitableClock> clock) { m_pSharedClock = std::move(clock); }
    // The player whose position is the group's and whose step chooses the frame first; 0 after a load.
    void SetMaster(std::size_t index) { m_nMaster = index; }
    std::size_t Master() const { return m_nMaster; }
    void Play();
    // Lets every active pin and its worker run again; the playing flag stays as it is.
    void ResumeAll();
    void Stop();
    // A time-line position; negative: one frame forward or backward.
    void Seek(bool forward, int64_t target);
    // A source time (ms since 1970), as the time lines give it.
    void SetTimelinePosition(int64_t time);
    void SetRate(double rate);
    double GetRate() const;
    bool IsPlaying() const { return m_bPlaying; }

    // The master's (channel 0's) position and the span of the time line.
    int64_t GetPosition();
    int64_t GetDuration() const;

    const std::vector<std::shared_ptr<Player>>& Players() const { return m_players; }
    const std::shared_ptr<utils::TimeConverter>& Converter() const { return m_pTimeConverter; }
    const std::shared_ptr<filters::TimeSynchronizer>& Synchronizer() const { return m_pSynchronizer; }
    const std::shared_ptr<utils::WaitableClock>& Clock() const { return m_pClock; }

private:
    void DropPlayers();

    render::BasicRenderer& m_renderer;
    std::shared_ptr<linuxhost::Ticks> m_ticks;
    bool m_bPlaying = false;
    std::shared_ptr<utils::TimeConverter> m_pTimeConverter;
    std::shared_ptr<utils::WaitableClock> m_pClock;
    std::shared_ptr<utils::WaitableClock> m_pSharedClock;
    std::size_t m_nMaster = 0;
    std::shared_ptr<filters::TimeSynchronizer> m_pSynchronizer;
    std::vector<std::shared_ptr<Player>> m_players;
};

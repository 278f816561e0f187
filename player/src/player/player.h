#pragma once
// One channel of playback: its source pin and the worker that drives it, the channel's own time
// conversion and its title manager (shared with the channel's renderer pin).
#include <cstdint>
#include <memory>

#include "player/src/player/sentarasourcepin.h"
#include "player/src/player/sourcepin.h"

namespace render {
class BasicRenderer;
class TitleManager;
}
namespace utils {
class TimeConverter;
}

namespace filters {
class IVideoSource;
class TimeSynchronizer;
}

class Player {
public:
    Player();
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Binds the pin to the source and gives the channel a renderer pin of its own; throws
    // std::invalid_argument "renderer cannot be NULL" without a renderer.
    void Init(std::shared_ptr<filters::IVideoSource> source, std::shared_ptr<filters::TimeSynchronizer> synchronizer,
              render::BasicRenderer* renderer);
    // The time-line position this channel shows; 0 without an active pin.
    int64_t GetPosition();
    // `t`, or for a negative `t` the position one frame forward or backward.
    int64_t PositionFor(bool forward, int64_t t);

    filters::SentaraSourcePin& Pin() { return *m_pSentaraPin; }

    std::shared_ptr<filters::ISourcePin> m_pPin;
    filters::SourcePin m_worker;
    std::shared_ptr<utils::TimeConverter> m_pTimeConverter;
    std::shared_ptr<render::TitleManager> m_titleManager;

private:
    filters::SentaraSourcePin* m_pSentaraPin;
};

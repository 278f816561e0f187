/*
 * Wires up one playback channel. Init binds the source pin to its source and synchronizer, adds a
 * renderer pin for the channel, hands that to the worker as the place for its pictures, and builds
 * a time converter from the source's own intervals. Init changes the source pin under the worker's
 * PinLock, because the worker shares that pin.
 */
#include "player/src/player/player.h"

#include <stdexcept>

#include "player/src/video/timeconverter.h"
#include "player/src/video/timeconvertersource.h"
#include "render/basicrenderer.h"
#include "render/rendererpin.h"

namespace {

std::shared_ptr<filters::SentaraSourcePin> MakePin() { return std::make_shared<filters::SentaraSourcePin>(); }

}  // namespace

// m_pPin has to be declared before m_worker, which takes it on construction. m_pSentaraPin is a
// second, non-owning pointer to the same object; the cast holds because MakePin builds that type,
// and putting another pin into m_pPin would leave it stale.
Player::Player() : m_pPin(MakePin()), m_worker(m_pPin), m_pSentaraPin(static_cast<filters::SentaraSourcePin*>(m_pPin.get())) {}

// Members go in reverse order: title manager, time converter, the worker (which stops its
// thread), and last the pin.
Player::~Player() = default;

void Player::Init(std::shared_ptr<filters::IVideoSource> source, std::shared_ptr<filters::TimeSynchronizer> synchronizer,
                  render::BasicRenderer* renderer) {
    if (!renderer) throw std::invalid_argument("renderer cannot be NULL");
    const std::shared_ptr<render::IRendererDevice> device = renderer->GetDevice();
    {
        std::lock_guard lock(m_worker.PinLock());
        m_pSentaraPin->Init(source, std::move(synchronizer), device ? device->GetDescription() : std::string());
    }
    // The count before the pin is added is the new pin's index: with two pins present, this
    // channel gets 2.
    const int index = renderer->GetCount();
    const std::shared_ptr<render::RendererPin> pin = renderer->CreatePin(index);
    renderer->AddPin(pin);
    const auto samplePin = std::dynamic_pointer_cast<render::MediaSamplePin>(pin);
    if (samplePin) {
        if (source) renderer->SetRotation(index, source->GetCameraSettings().Rotation);
        m_titleManager = samplePin->GetTitleManager();
        {
            std::lock_guard lock(m_worker.PinLock());
            m_pSentaraPin->SetTitleManager(m_titleManager);
        }
        m_worker.SetSamplePin(samplePin);
    }
    m_pTimeConverter = std::make_shared<utils::TimeConverter>();
    if (source) {
        // A source wrapped for a group is unwrapped first, so this converter describes the
        // channel's own recording and not the group's merged line.
        const auto* wrapped = dynamic_cast<const filters::TimeConverterSource*>(source.get());
        const filters::IVideoSource& inner = wrapped ? *wrapped->Source() : *source;
        m_pTimeConverter->SetIntervals(inner.GetIntervals());
        m_pTimeConverter->m_nTimeZone = inner.GetTimeZone();
        m_pTimeConverter->Rebuild();
    }
}

int64_t Player::GetPosition() {
    // Reads only the synchronizer, so it never waits for a worker blocked on the clock.
    if (!m_pPin || !m_pPin->IsActive()) return 0;
    return m_pPin->GetPosition();
}

int64_t Player::PositionFor(bool forward, int64_t t) {
    // Without an active pin even a negative t comes back unchanged, which lets the next player of
    // a group choose the frame.
    if (!m_pPin || !m_pPin->IsActive() || t >= 0) return t;
    return m_worker.GetStepPosition(forward);
}

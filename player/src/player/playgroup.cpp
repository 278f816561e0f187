/*
 * Runs several players in step on one clock and one merged time line. Load builds the converter,
 * clock and synchronizer first, then the players that share them, and ends with a seek to the
 * start. Stop, Seek and Play change each pin and then its worker, and Seek is always a stop, a
 * move and, if the group was playing, a new start. The position and duration come from the master
 * player.
 */
#include "player/src/player/playgroup.h"

#include "platform/threads/ticks.h"
#include "player/src/video/ivideosource.h"
#include "player/src/video/timeconverter.h"
#include "player/src/video/timeconvertersource.h"
#include "player/src/video/timesynchronizer.h"
#include "player/src/video/waitableclock.h"
#include "render/basicrenderer.h"

PlayGroup::PlayGroup(render::BasicRenderer& renderer, std::shared_ptr<linuxhost::Ticks> ticks)
    : m_renderer(renderer),
      m_ticks(ticks ? std::move(ticks) : linuxhost::Ticks::System()),
      m_pTimeConverter(std::make_shared<utils::TimeConverter>()) {}

PlayGroup::~PlayGroup() { DropPlayers(); }

void PlayGroup::DropPlayers() {
    Stop();
    // Destroying a player stops its worker thread, so the players go before the renderer's pins
    // that those workers were given.
    m_players.clear();
    m_renderer.ClearPins();
}

void PlayGroup::Load(const std::vector<std::shared_ptr<filters::IVideoSource>>& sources, bool skipFrames) {
    m_bPlaying = false;
    DropPlayers();
    m_pTimeConverter = std::make_shared<utils::TimeConverter>();
    std::vector<filters::Intervals> lists;
    for (const auto& source : sources)
        if (source) lists.push_back(source->GetIntervals());
    // The merged line must be ready before the loop below, since Player::Init already seeks
    // through the wrapped source.
    m_pTimeConverter->MergeSources(lists);
    m_pTimeConverter->Rebuild();
    if (m_pSharedClock) {
        m_pClock = m_pSharedClock;
    } else {
        // The rate outlives a reload: a group set to 2.0 still plays at 2.0 on its new clock. A
        // shared clock keeps whatever rate it has.
        const double rate = m_pClock ? m_pClock->GetRate() : 1.0;
        m_pClock = std::make_shared<utils::WaitableClock>(nullptr, m_ticks);
        m_pClock->SetRate(rate);
    }
    m_nMaster = 0;
    m_pSynchronizer = std::make_shared<filters::TimeSynchronizer>(m_pClock, m_ticks);
    for (const auto& source : sources) {
        if (!source) continue;
        auto player = std::make_shared<Player>();
        auto wrapped = std::make_shared<filters::TimeConverterSource>(source, m_pTimeConverter);
        m_pTimeConverter->m_nTimeZone = source->GetTimeZone();
        player->Init(wrapped, m_pSynchronizer, &m_renderer);
        player->Pin().SetSkipFrames(skipFrames);
        wrapped->SetTitleManager(player->m_titleManager);
        m_players.push_back(std::move(player));
    }
    Seek(true, 0);
}

void PlayGroup::Play() {
    if (m_bPlaying) return;
    m_bPlaying = true;
    m_renderer.InvalidateAll();
    ResumeAll();
}

void PlayGroup::ResumeAll() {
    for (const auto& player : m_players) {
        if (!player->m_pPin->IsActive()) continue;
        {
            // Resume and Seek change the pin under the worker's lock, which is released before the
            // worker is told to go on.
            std::lock_guard lock(player->m_worker.PinLock());
            player->m_pPin->Resume();
        }
        player->m_worker.SetPaused(false, false);
    }
}

// Pause is called without the worker's lock, unlike Resume and Seek, because it is the call that
// frees a pin waiting on the clock.
void PlayGroup::Stop() {
    m_bPlaying = false;
    // The first client's pause stops the clock and lets every waiting pin go: the others are
    // paused before it, so none of them runs on through its frames meanwhile.
    for (auto it = m_players.rbegin(); it != m_players.rend(); ++it)
        if ((*it)->m_pPin->IsActive()) (*it)->m_pPin->Pause();
    for (const auto& player : m_players)
        if (player->m_pPin->IsActive()) player->m_worker.SetPaused(false, true);
}

void PlayGroup::Seek(bool forward, int64_t target) {
    if (m_players.empty()) return;
    // Stop clears the flag, so it is kept here for the restart at the end.
    const bool wasPlaying = m_bPlaying;
    Stop();
    // The master chooses the frame of a step first; a player without an active pin passes it on.
    const std::size_t master = m_nMaster < m_players.size() ? m_nMaster : 0;
    // For a step with target -1 the master may give 5000; the others then receive 5000 and return
    // it unchanged. A target of 0 or more passes through every player as it is.
    int64_t position = m_players[master]->PositionFor(forward, target);
    for (std::size_t i = 0; i < m_players.size(); ++i)
        if (i != master) position = m_players[i]->PositionFor(forward, position);
    for (const auto& player : m_players) {
        if (!player->m_pPin->IsActive()) continue;
        {
            std::lock_guard lock(player->m_worker.PinLock());
            player->m_pPin->Seek(position);
        }
        // The pins are still paused, but Seek has granted each one picture, so the workers run
        // just far enough to show the new position.
        player->m_worker.SetPaused(false, false);
    }
    for (auto it = m_players.rbegin(); it != m_players.rend(); ++it) (*it)->m_pPin->Pause();
    for (const auto& player : m_players) player->m_worker.SetPaused(false, true);
    if (wasPlaying) Play();
}

void PlayGroup::SetTimelinePosition(int64_t time) {
    const filters::Intervals& line = m_pTimeConverter->m_timeline;
    // A line without length has no position to map the time to.
    if (line.empty() || line.back().End() - line.front().start <= 0) return;
    Seek(true, m_pTimeConverter->ToTimeline(time, 1));
}

void PlayGroup::SetRate(double rate) {
    // Before the first load there is no clock: a rate set then is dropped, and GetRate gives 1.0.
    if (m_pClock) m_pClock->SetRate(rate);
}

double PlayGroup::GetRate() const { return m_pClock ? m_pClock->GetRate() : 1.0; }

int64_t PlayGroup::GetPosition() {
    if (m_players.empty()) return 0;
    // A master index past the end falls back to the first player.
    return m_players[m_nMaster < m_players.size() ? m_nMaster : 0]->GetPosition();
}

int64_t PlayGroup::GetDuration() const {
    if (m_players.empty()) return 0;
    return m_players[m_nMaster < m_players.size() ? m_nMaster : 0]->m_pPin->GetDuration();
}

#pragma once
// The titles of one channel, shared by the channel's renderer pin, its sources, its source pin and
// its tile. Producers OR what the setters answer into the changed flag; the render thread takes it.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "render/title.h"

namespace render {

class TitleManager {
public:
    // The saved "Enabled" flag of a channel's title, none when not saved. The player installs the
    // lookup into its settings; without one every source title starts visible.
    using EnabledLookup = std::function<std::optional<bool>(int channel, const std::string& name)>;
    static void SetEnabledLookup(EnabledLookup lookup);

    explicit TitleManager(int channel);
    TitleManager(const TitleManager&) = delete;
    TitleManager& operator=(const TitleManager&) = delete;

    // Always gives the new title; it is registered only under a name not taken yet.
    std::shared_ptr<Title> CreateTitle(int kind, const std::string& name, bool extra);
    std::shared_ptr<Title> GetTitle(const std::string& name) const;
    std::vector<std::shared_ptr<Title>> GetTitles(bool byKind, int kind) const;
    void SetTitleText(const std::string& name, const std::wstring& text);

    // ORs a setter's answer into the changed flag.
    void MarkChanged(bool changed) {
        if (changed) m_bChanged.store(true, std::memory_order_release);
    }
    // Reads and clears the flag in one step, so a change made meanwhile is never lost.
    bool TakeChanged() { return m_bChanged.exchange(false, std::memory_order_acq_rel); }
    bool IsChanged() const { return m_bChanged.load(std::memory_order_acquire); }
    int GetChannel() const { return m_nChannel; }

    boost::signals2::signal<void()> m_settingsChanged;
    boost::signals2::signal<void(const std::string& name, bool visible)> m_titleAdded;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Title>> m_titles;
    std::atomic<bool> m_bChanged{false};
    int m_nChannel;
};

}  // namespace render

/*
 * Keeps a channel's titles by name and hands them out as shared pointers. The constructor
 * registers the camera, time and debug titles; source titles come later and take their first
 * visibility from a process-wide lookup, which must be installed by then to count. Where both
 * locks are held, the map's is taken before the title's, and new code must keep that order.
 */
#include "render/titlemanager.h"

#include "log/halviklogger.h"

namespace render {

namespace {

std::mutex g_lookupLock;
TitleManager::EnabledLookup g_lookup;

std::optional<bool> SavedEnabled(int channel, const std::string& name) {
    TitleManager::EnabledLookup lookup;
    {
        std::lock_guard lock(g_lookupLock);
        // Copied so that the callback runs without the lock and may itself install another lookup.
        lookup = g_lookup;
    }
    return lookup ? lookup(channel, name) : std::nullopt;
}

}  // namespace

void TitleManager::SetEnabledLookup(EnabledLookup lookup) {
    std::lock_guard lock(g_lookupLock);
    g_lookup = std::move(lookup);
}

TitleManager::TitleManager(int channel) : m_nChannel(channel) {
    CreateTitle(kTitleCamera, std::string(), false);
    CreateTitle(kTitleTime, std::string(), false);
    CreateTitle(kTitleDebug, std::string(), false);
}

std::shared_ptr<Title> TitleManager::CreateTitle(int kind, const std::string& name, bool extra) {
    auto title = std::make_shared<Title>(kind, !extra);
    bool visible = true;
    std::string key;
    switch (kind) {
    case kTitleCamera: key = "title_camera"; break;
    case kTitleTime: key = "title_time"; break;
    case kTitleDebug: key = "title_debug"; break;
    case kTitleSource:
        key = name;
        visible = SavedEnabled(m_nChannel, name).value_or(true);
        // Raised before the map is locked, so a slot may call GetTitle without deadlock, but it
        // will not find this title yet.
        if (!extra) m_titleAdded(name, visible);
        break;
    default: break;
    }
    if (key.empty()) {
        HALVIK_LOG_ERROR(".%s Title name for GUI is empty: index=%d", "render::TitleManager::CreateTitle", kind);
        return title;
    }
    std::lock_guard lock(m_mutex);
    {
        std::lock_guard titleLock(title->m_mutex);
        title->SetNameLocked(key);
        title->m_bVisible = visible;
    }
    m_titles.emplace(key, title);
    return title;
}

std::shared_ptr<Title> TitleManager::GetTitle(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_titles.find(name);
    return found == m_titles.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<Title>> TitleManager::GetTitles(bool byKind, int kind) const {
    std::lock_guard lock(m_mutex);
    // The shared pointers keep the titles alive for the caller after the lock is gone.
    std::vector<std::shared_ptr<Title>> titles;
    for (const auto& [name, title] : m_titles)
        if (!byKind || title->GetKind() == kind) titles.push_back(title);
    return titles;
}

void TitleManager::SetTitleText(const std::string& name, const std::wstring& text) {
    // An unknown name is ignored. GetTitle has released the map's lock before the text is set.
    if (const std::shared_ptr<Title> title = GetTitle(name)) MarkChanged(title->SetText(text));
}

}  // namespace render

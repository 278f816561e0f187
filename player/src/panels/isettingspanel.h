#pragma once
// The settings control panel's buttons as the players controller hears them.
#include <boost/signals2/signal.hpp>

struct ISettingsPanel {
    virtual ~ISettingsPanel() = default;
    virtual void UncheckButtons() = 0;

    boost::signals2::signal<void()> m_sigSourceBrowser;
    boost::signals2::signal<void()> m_sigSettings;
    boost::signals2::signal<void()> m_sigPlayPage;
    boost::signals2::signal<void()> m_sigExportPage;
};

#pragma once
// Which groups of controls are enabled; computed by the players controller and handed to the
// controls layer by value in a queued invocation.
#include <QMetaType>

struct EnabledGui {
    bool m_bPlayback = false;
    bool m_bSettings = false;
    bool m_bCurrentTask = false;
    bool m_bAllTasks = false;
    bool m_bSnapshot = false;
    bool m_bExportPage = false;

    bool operator==(const EnabledGui&) const = default;
};

Q_DECLARE_METATYPE(EnabledGui)

// Registers "EnabledGui" with Qt's meta-type system (once; any thread). Gives its type id.
int RegisterEnabledGuiMetaType();

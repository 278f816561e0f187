/*
 * Builds four checkable buttons in a column of fixed width and passes each click on through the
 * matching m_sig member. The play and export buttons exclude each other through m_pages, while the
 * settings and browser buttons toggle on their own until UncheckButtons clears them.
 */
#include "gui/settingscontrolpanel.h"

#include <QGraphicsProxyWidget>
#include <QRectF>

#include "gui/custombutton.h"

QSettingsControlPanel::QSettingsControlPanel() : m_pages(nullptr) {
    m_pages.setExclusive(true);
    setMinimumWidth(kWidth);
    setMaximumWidth(kWidth);
    const auto make = [this](const char* name, const char* slot) {
        auto* button = new QCustomButton(QString::fromLatin1(name), this);
        button->setObjectName(QString::fromLatin1(name));
        button->setCheckable(true);
        connect(button, SIGNAL(clicked()), this, slot);
        return button;
    };
    m_pSettings = make("Setting_btn", SLOT(onSettings()));
    m_pBrowser = make("Browser_btn", SLOT(onSourceBrowser()));
    m_pPlay = make("Select_TimeLine", SLOT(onPlayMode()));
    m_pExport = make("Select_Export", SLOT(onExportMode()));
    // setChecked does not emit clicked, so this starting choice does not run onPlayMode.
    m_pPlay->setChecked(true);
    m_pages.addButton(m_pPlay);
    m_pages.addButton(m_pExport);
}

QSettingsControlPanel::~QSettingsControlPanel() {
    // Qt ties the lifetime of a proxy and its widget together; detaching first keeps the proxy
    // from being deleted with the panel.
    if (QGraphicsProxyWidget* proxy = graphicsProxyWidget()) proxy->setWidget(nullptr);
    // The group must not outlive its buttons' removal notices.
    m_pages.removeButton(m_pPlay);
    m_pages.removeButton(m_pExport);
}

void QSettingsControlPanel::UncheckButtons() {
    // The blockers keep toggled from reaching listeners while the buttons are cleared from code.
    const QSignalBlocker settings(m_pSettings);
    const QSignalBlocker browser(m_pBrowser);
    m_pSettings->setChecked(false);
    m_pBrowser->setChecked(false);
}

void QSettingsControlPanel::resizeEvent(QResizeEvent* event) {
    QBasePanel::resizeEvent(event);
    const QRectF r = QRectF(rect()).adjusted(10, 8, -10, -8);
    const int x = static_cast<int>((r.width() * 0.5 - m_pBrowser->width()) * 0.5 + 10);
    m_pBrowser->move(x, static_cast<int>((r.height() * 0.5 - m_pBrowser->height()) * 0.5 + 8));
    m_pSettings->move(x, static_cast<int>(r.height() * 0.25 * 3.0 - m_pSettings->height() / 2 + 8));
    // Play and export are stacked as one block, centred vertically: with height 100 and two
    // buttons of 30, k is 20, so they start at 20 and 50.
    const int k = (height() - m_pPlay->height() - m_pExport->height()) / 2;
    m_pPlay->move(width() - m_pPlay->width(), k);
    m_pExport->move(width() - m_pExport->width(), height() - k - m_pExport->height());
}

void QSettingsControlPanel::onSettings() {
    m_sigSettings();
}

void QSettingsControlPanel::onSourceBrowser() {
    m_sigSourceBrowser();
}

void QSettingsControlPanel::onPlayMode() {
    m_sigPlayPage();
}

void QSettingsControlPanel::onExportMode() {
    m_sigExportPage();
}

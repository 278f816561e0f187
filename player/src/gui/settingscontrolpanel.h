#pragma once
// The narrow panel at the right end of the bottom row: the buttons that open the source browser
// and the settings, and the pair that chooses the play or the export page.
#include <memory>

#include <QButtonGroup>
#include <QObject>

#include "gui/basepanel.h"
#include "panels/isettingspanel.h"

Q_DECLARE_INTERFACE(ISettingsPanel, "ISettingsPanel")

class QCustomButton;

class QSettingsControlPanel : public QBasePanel, public ISettingsPanel {
    Q_OBJECT
    Q_INTERFACES(ISettingsPanel)

public:
    QSettingsControlPanel();
    ~QSettingsControlPanel() override;

    void UncheckButtons() override;

    QCustomButton* SettingsButton() const { return m_pSettings; }
    QCustomButton* BrowserButton() const { return m_pBrowser; }
    QCustomButton* PlayButton() const { return m_pPlay; }
    QCustomButton* ExportButton() const { return m_pExport; }

    static constexpr int kWidth = 80;

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void onSettings();
    void onSourceBrowser();
    void onPlayMode();
    void onExportMode();

private:
    QButtonGroup m_pages;
    QCustomButton* m_pSettings = nullptr;
    QCustomButton* m_pBrowser = nullptr;
    QCustomButton* m_pPlay = nullptr;
    QCustomButton* m_pExport = nullptr;
};

#pragma once
// The settings of one export task: the name prefix of its exported file. The players controller
// hands it a task and gets the edited task back through m_sigTaskChanged.
#include <boost/signals2/signal.hpp>

#include "export/exporttask.h"
#include "gui/configurationpanel.h"

class QCustomLineEdit;

class QExportTaskSettingsPanel : public QAbstractConfigurationPanel {
    Q_OBJECT

public:
    explicit QExportTaskSettingsPanel(const QString& panelName = QStringLiteral("ExportTaskSettingsPanel"));
    ~QExportTaskSettingsPanel() override;

    QCustomLineEdit* PrefixEdit() const { return m_pPrefix; }

    boost::signals2::signal<void(Storage::ExportTask&)> m_sigTaskChanged;
    // Written by the controller before the panel is shown.
    Storage::ExportTask m_task;

private slots:
    void onSettingChanged();

protected:
    void BuildControls(QControlsGuiLayer* layer) override;
    void LoadSettings() override;
    void SaveSettings() override;

private:
    QCustomLineEdit* m_pPrefix = nullptr;
};

#pragma once
// The export controls: "All tasks", "Current task", Cancel, the overall progress and the message
// line with the export's outcome, shown in place of the progress.
#include <boost/signals2/signal.hpp>

#include "gui/basepanel.h"

class QCustomProgressBar;
class QLabel;
class QPushButton;

class QExportControlPanel : public QBasePanel {
    Q_OBJECT

public:
    QExportControlPanel();
    ~QExportControlPanel() override;

    QCustomProgressBar* Progress() const { return m_pProgress; }
    QPushButton* AllTasks() const { return m_pAll; }
    QPushButton* CurrentTask() const { return m_pCurrent; }
    QPushButton* Cancel() const { return m_pCancel; }
    QLabel* Message() const { return m_pMessage; }

    boost::signals2::signal<void()> m_sigExportAll;
    boost::signals2::signal<void()> m_sigExportCurrent;
    boost::signals2::signal<void()> m_sigCancel;

signals:
    void OnProcessed(int iProgress);
    void OnComplete();

private slots:
    void on_AllTasks_clicked();
    void on_CurrentTask_clicked();
    void on_Cancel_clicked();
    void onComplete();

private:
    Q_INVOKABLE void setMessage(QString msg);
    void Started();

    QLabel* m_pHeader = nullptr;
    QPushButton* m_pAll = nullptr;
    QPushButton* m_pCurrent = nullptr;
    QCustomProgressBar* m_pProgress = nullptr;
    QPushButton* m_pCancel = nullptr;
    QLabel* m_pMessage = nullptr;
};

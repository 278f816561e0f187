#pragma once
// The export page's task list: a roll box of export tasks, each with the channels added to it, its
// period and its progress. The players controller fills it and reports progress into it by name.
#include <list>
#include <string>

#include <QDateTime>
#include <QMetaType>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "export/exporttask.h"
#include "gui/basepanel.h"

class ExtendedRollBoxList;
class QRollBox;

Q_DECLARE_METATYPE(std::wstring)
Q_DECLARE_METATYPE(Storage::ExportTask)

class QExportPanel : public QBasePanel {
    Q_OBJECT

public:
    QExportPanel();
    ~QExportPanel() override;

    // Adds the channel to the current task, sorted by name, once per name.
    void AddChannel(const std::wstring& id, const std::wstring& name);
    void SetTaskTime(const QDateTime& begin, const QDateTime& end);
    void SetTask(const Storage::ExportTask& task);
    // Leaves out untouched when the item has no channel.
    void GetTask(int index, Storage::ExportTask& out);
    // The tasks that have at least one channel.
    void GetTasks(std::list<Storage::ExportTask>& out);
    int CountTasks();
    // One empty task again.
    void Initialize();

    Q_INVOKABLE void SelectTask(int index);
    Q_INVOKABLE void SetProgressItem(int index, int progress);

    QRollBox* TaskBox() const { return m_pTaskBox; }
    ExtendedRollBoxList& Tasks() { return *m_pList; }

    boost::signals2::signal<void()> m_sigTaskChanged;
    boost::signals2::signal<void(int)> m_sigTaskSettings;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Attach();

    boost::shared_ptr<ExtendedRollBoxList> m_pList;
    QRollBox* m_pTaskBox = nullptr;
    boost::signals2::scoped_connection m_selected, m_settings;
};

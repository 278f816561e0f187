#pragma once
// The models behind the source browser's choosers: what kind of source each serves, the paths the
// user chose, and whether there is something to apply. Each reads and writes only its own kind's
// path list of the current settings profile.
#include <memory>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <boost/signals2/signal.hpp>

namespace model {

class IBaseSourceModel {
public:
    virtual ~IBaseSourceModel() = default;
    // An ISourceConfiguration source mode.
    virtual int GetMode() = 0;
    virtual void GetSources(std::vector<std::wstring>& out) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void Load() = 0;
    virtual void Save() = 0;

    boost::signals2::signal<void()> showRequested;
    boost::signals2::signal<void()> hideRequested;
    // valid: there is something to apply.
    boost::signals2::signal<void(bool valid)> validChanged;
};

// One path: a folder, a file, or a folder of video files.
class SingleSourceTargetModel : public IBaseSourceModel {
public:
    explicit SingleSourceTargetModel(int mode) : mode(mode) {}

    int GetMode() override { return mode; }
    void GetSources(std::vector<std::wstring>& out) override;
    void Show() override;
    void Hide() override;
    void Load() override;
    void Save() override;
    // Takes a path the user gave and tells the views.
    void SetPath(const QString& value);

    QString path;
    int mode;
    boost::signals2::signal<void(const SingleSourceTargetModel*)> pathChanged;
};

// A check list of the archive drives.
class QDriverModel : public QAbstractListModel, public IBaseSourceModel {
    Q_OBJECT

public:
    struct SourceItem {
        QString name;
        QString path;
    };
    using SourceItemSP = std::shared_ptr<SourceItem>;

    explicit QDriverModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int GetMode() override { return 0; }
    void GetSources(std::vector<std::wstring>& out) override;
    void Show() override;
    void Hide() override;
    void Load() override;
    void Save() override;
    // Lists the archive drives again; the checks stay as they are.
    void Refresh();
    // Refresh with a list of drive roots given by the caller (tests, and Refresh itself).
    void SetDrives(const std::vector<std::string>& drives);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QList<QVariant> items;
    QList<QVariant> checkedItems;
};

}  // namespace model

Q_DECLARE_METATYPE(model::QDriverModel::SourceItemSP)

/*
 * Keeps the paths chosen for each kind of source and moves them between the models and the current
 * profile's VideoFolders, keyed by source mode. The models know no widgets: they fire signals for
 * showing, hiding, validity and path changes, and the views follow. The single-path model holds
 * one string, while the drive model serves a check list whose rows and checks share the same item
 * objects.
 */
#include "gui/sourcemodels.h"

#include "fsimplementation/sentarafilesystem.h"
#include "settings/applicationsettings.h"

namespace model {

namespace {

std::vector<std::string> StoredPaths(int mode) {
    const SettingsProfile& profile = QApplicationSettings::instance().CurrentProfile();
    // Looked up with find, so asking for a mode that was never stored adds no empty entry to the
    // profile.
    const auto it = profile.VideoFolders.find(mode);
    return it == profile.VideoFolders.end() ? std::vector<std::string>() : it->second;
}

void StorePaths(int mode, const std::vector<std::wstring>& paths) {
    std::vector<std::string> narrow;
    for (const std::wstring& path : paths) narrow.push_back(QString::fromStdWString(path).toStdString());
    QApplicationSettings::instance().SetVideoFolders(static_cast<ESourceMode>(mode), narrow);
}

int RegisterSourceItem() {
    // The static initialiser runs once, so SetDrives can call this on every refresh.
    static const int id = [] {
        const int type = qRegisterMetaType<QDriverModel::SourceItemSP>("model::QDriverModel::SourceItemSP");
        // Check lists compare drives by the item they share.
        QMetaType::registerEqualsComparator<QDriverModel::SourceItemSP>();
        return type;
    }();
    return id;
}

}  // namespace

void SingleSourceTargetModel::GetSources(std::vector<std::wstring>& out) {
    // The result has one entry even for an empty path. Save then stores one empty string, which
    // Load reads back as a path with nothing to apply.
    out.assign(1, path.toStdWString());
}

void SingleSourceTargetModel::Show() {
    // Validity goes out first, so listeners are up to date by the time the view appears.
    validChanged(!path.isEmpty());
    showRequested();
}

void SingleSourceTargetModel::Hide() {
    hideRequested();
}

void SingleSourceTargetModel::Load() {
    const std::vector<std::string> stored = StoredPaths(mode);
    // With nothing stored the present path stays and no signal is sent. Of several stored paths
    // only the first is used.
    if (stored.empty()) return;
    path = QString::fromStdString(stored.front());
    validChanged(!path.isEmpty());
    pathChanged(this);
}

void SingleSourceTargetModel::Save() {
    std::vector<std::wstring> paths;
    GetSources(paths);
    StorePaths(mode, paths);
}

void SingleSourceTargetModel::SetPath(const QString& value) {
    // Stored before the signals, since their listeners read path from the model.
    path = value;
    validChanged(!path.isEmpty());
    pathChanged(this);
}

void QDriverModel::GetSources(std::vector<std::wstring>& out) {
    out.clear();
    // Paths come out in the order of checking, not of the rows; a variant without an item yields
    // null and is skipped.
    for (const QVariant& value : checkedItems)
        if (const SourceItemSP item = value.value<SourceItemSP>()) out.push_back(item->path.toStdWString());
}

void QDriverModel::Show() {
    validChanged(!checkedItems.isEmpty());
    showRequested();
}

void QDriverModel::Hide() {
    hideRequested();
}

void QDriverModel::Refresh() {
    SetDrives(Storage::ListArchiveDrives());
}

void QDriverModel::SetDrives(const std::vector<std::string>& drives) {
    RegisterSourceItem();
    beginResetModel();
    items.clear();
    endResetModel();
    for (const std::string& drive : drives) {
        auto item = std::make_shared<SourceItem>();
        item->path = QString::fromStdString(drive);
        // The first two characters serve as the label: "D:\" is shown as "D:".
        item->name = item->path.left(2);
        const int row = items.size();
        beginInsertRows(QModelIndex(), row, row);
        items.push_back(QVariant::fromValue(SourceItemSP(item)));
        endInsertRows();
    }
}

void QDriverModel::Load() {
    Refresh();
    // Refresh has just made new item objects, and checks match by shared object, so they are
    // rebuilt by comparing path texts. A stored path whose drive is not listed checks nothing.
    checkedItems.clear();
    const std::vector<std::string> stored = StoredPaths(0);
    for (const QVariant& value : items) {
        const SourceItemSP item = value.value<SourceItemSP>();
        for (const std::string& path : stored)
            if (item && item->path.toStdWString() == QString::fromStdString(path).toStdWString()) {
                checkedItems.push_back(value);
                // One check per drive, even if its path is stored twice.
                break;
            }
    }
}

void QDriverModel::Save() {
    std::vector<std::wstring> paths;
    GetSources(paths);
    StorePaths(0, paths);
}

int QDriverModel::rowCount(const QModelIndex&) const {
    return items.size();
}

QVariant QDriverModel::data(const QModelIndex& index, int role) const {
    if (index.row() < 0 || index.column() < 0 || !index.model() || index.row() >= items.size()) return QVariant();
    const QVariant& value = items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return value.value<SourceItemSP>()->name;
    case Qt::CheckStateRole:
        return checkedItems.contains(value) ? Qt::Checked : Qt::Unchecked;
    case Qt::UserRole:
        return value;
    default:
        return QVariant();
    }
}

bool QDriverModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only the check state can be edited here; other roles go to the base class.
    if (role != Qt::CheckStateRole) return QAbstractListModel::setData(index, value, role);
    const bool valid = index.isValid() && index.row() >= 0 && index.row() < items.size();
    const QVariant item = valid ? items.at(index.row()) : QVariant();
    // Any value other than Checked, PartiallyChecked included, removes the check.
    if (value == QVariant(static_cast<int>(Qt::Checked)))
        checkedItems.push_back(item);
    else
        checkedItems.removeAll(item);
    // An empty role list tells views that every role may have changed.
    emit dataChanged(index, index, {});
    validChanged(!checkedItems.isEmpty());
    return true;
}

Qt::ItemFlags QDriverModel::flags(const QModelIndex&) const {
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}

}  // namespace model

#pragma once
// The path choosers of the source browser: a label, the path and a "..." button that opens a
// file or folder dialog. Each is bound to one single-path model.
#include <memory>

#include <QString>
#include <QWidget>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "gui/sourcemodels.h"

class QLabel;
class QCustomLineEdit;

class QSingleSourceTargetWidget : public QWidget {
    Q_OBJECT

public:
    QSingleSourceTargetWidget();
    ~QSingleSourceTargetWidget() override;

    void SetModel(std::shared_ptr<model::SingleSourceTargetModel> value);
    // The path the user chose in a dialog; empty when there is none.
    virtual QString SelectPath() = 0;

    // The user confirmed a path.
    boost::signals2::signal<void()> accepted;
    QLabel* label = nullptr;
    QCustomLineEdit* edit = nullptr;
    std::shared_ptr<model::SingleSourceTargetModel> model;

private slots:
    void on_btnChooseButton_clicked();

private:
    std::vector<boost::signals2::scoped_connection> m_connections;
};

class QFileSourceTargetWidget : public QSingleSourceTargetWidget {
    Q_OBJECT

public:
    QString SelectPath() override;
};

class QFolderSourceTargetWidget : public QSingleSourceTargetWidget {
    Q_OBJECT

public:
    QString SelectPath() override;
};

/*
 * Binds a line edit and a dialog button to one single-path model. Typed text and chosen paths both
 * go to the model through SetPath, and its pathChanged signal brings them back into the edit, so
 * the model holds the valid value. Return or a finished dialog fires accepted; the subclasses
 * supply only the dialog.
 */
#include "gui/sourcetargetwidget.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>

#include "gui/focuswidgets.h"
#include "localizer/localizer.h"
#include "settings/folderchooser.h"

QSingleSourceTargetWidget::QSingleSourceTargetWidget() : QWidget(nullptr) {
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("lblChooseDescribe"));
    edit = new QCustomLineEdit(this);
    edit->setObjectName(QStringLiteral("lblChooseSource"));
    edit->setFocusPolicy(Qt::StrongFocus);
    auto* button = new QPushButton(QStringLiteral("..."), this);
    button->setObjectName(QStringLiteral("btnChooseButton"));
    auto* grid = new QGridLayout();
    grid->addWidget(label, 0, 0);
    grid->addWidget(edit, 1, 0);
    grid->addWidget(button, 0, 1, 3, 1, Qt::AlignHCenter);
    setLayout(grid);
    // textEdited fires for typing but not for setText, so a path written back by the model does
    // not loop into SetPath again.
    connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Without a model the widget takes no input.
        if (model) model->SetPath(text);
    });
    connect(edit, &QLineEdit::returnPressed, this, [this] { accepted(); });
    // Connects on_btnChooseButton_clicked by the button's object name, so the button must already
    // exist under exactly that name.
    QMetaObject::connectSlotsByName(this);
}

QSingleSourceTargetWidget::~QSingleSourceTargetWidget() = default;

void QSingleSourceTargetWidget::SetModel(std::shared_ptr<model::SingleSourceTargetModel> value) {
    // Destroying the scoped connections cuts the widget off from the old model, which may live on
    // elsewhere and would otherwise still drive this widget.
    m_connections.clear();
    model = std::move(value);
    if (!model) return;
    m_connections.emplace_back(model->pathChanged.connect([this](const model::SingleSourceTargetModel* changed) {
        // Writing back what was typed would move the cursor to the end.
        if (edit->text() != changed->path) edit->setText(changed->path);
    }));
    m_connections.emplace_back(model->showRequested.connect([this] { show(); }));
    m_connections.emplace_back(model->hideRequested.connect([this] { hide(); }));
    edit->setText(model->path);
}

void QSingleSourceTargetWidget::on_btnChooseButton_clicked() {
    if (!model) return;
    const QString chosen = SelectPath();
    if (chosen.isEmpty()) return;
    // The model is updated before accepted fires, so its listeners find the new path.
    model->SetPath(chosen);
    accepted();
}

QString QFileSourceTargetWidget::SelectPath() {
    const QString filter =
        tr("All video files(*._* *.avi *.mkv *.mp4 *.asf *.flv *.mov);;%1 video files(*._*);;Common video "
           "files(*.avi *.mkv *.mp4 *.asf *.flv *.mov)")
            .arg(QLocalizer::GetAppTitle(), 0, QLatin1Char(' '));
    // Reads model without a test, so a model must be set; the button's slot checks that before
    // calling.
    const QString file = QFileDialog::getOpenFileName(QApplication::activeWindow(), QString(), model->path, filter,
                                                      nullptr, QFileDialog::DontUseNativeDialog);
    return file.isEmpty() ? QString() : QDir::toNativeSeparators(file);
}

QString QFolderSourceTargetWidget::SelectPath() {
    const std::string folder =
        ToCanonicalFolderPath(QApplication::activeWindow(), tr("Current Selection"), model->path.toStdString());
    // A cancelled chooser confirms the path already set.
    return folder.empty() ? model->path : QString::fromStdString(folder);
}

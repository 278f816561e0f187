/*
 * Lays out the export controls and turns button clicks into boost signals for whoever runs the
 * export. Progress and completion come back through the Qt signals OnProcessed and OnComplete, and
 * the outcome text through setMessage. Started puts the controls into their running state before
 * an export signal is raised, and Cancel is enabled from then until it is clicked or the export
 * completes.
 */
#include "gui/exportcontrolpanel.h"

#include <QGraphicsProxyWidget>
#include <QGridLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSpacerItem>

#include "gui/customprogressbar.h"
#include "gui/skin.h"

QExportControlPanel::QExportControlPanel() {
    setObjectName(QStringLiteral("ExportControlPanel"));
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 5, 0, 5);
    m_pHeader = new QLabel(tr("Export"), this);
    m_pHeader->setObjectName(QStringLiteral("Header"));
    grid->addWidget(m_pHeader, 0, 0, 1, 4, Qt::AlignCenter);
    grid->addItem(new QSpacerItem(30, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 0);
    m_pAll = new QPushButton(tr("All tasks"), this);
    // The slots are connected by object name: "AllTasks" leads to on_AllTasks_clicked, and
    // likewise for "CurrentTask" and "Cancel". Renaming one side alone breaks the button without a
    // compile error.
    m_pAll->setObjectName(QStringLiteral("AllTasks"));
    grid->addWidget(m_pAll, 1, 1);
    m_pCurrent = new QPushButton(tr("Current task"), this);
    m_pCurrent->setObjectName(QStringLiteral("CurrentTask"));
    grid->addWidget(m_pCurrent, 1, 2);
    grid->addItem(new QSpacerItem(30, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 3);
    m_pProgress = new QCustomProgressBar(this);
    m_pProgress->setObjectName(QStringLiteral("ExportProgress"));
    m_pProgress->setMaximumHeight(5);
    m_pProgress->setSizePolicy(QSizePolicy::Expanding, m_pProgress->sizePolicy().verticalPolicy());
    grid->addWidget(m_pProgress, 2, 1, 1, 2);
    m_pCancel = new QPushButton(this);
    m_pCancel->setObjectName(QStringLiteral("Cancel"));
    m_pCancel->setEnabled(false);
    grid->addWidget(m_pCancel, 2, 3);
    m_pMessage = new QLabel(this);
    m_pMessage->setObjectName(QStringLiteral("lblMessage"));
    m_pMessage->hide();
    grid->addWidget(m_pMessage, 3, 0, 1, 4);
    connect(this, SIGNAL(OnProcessed(int)), m_pProgress, SLOT(setValue(int)));
    connect(this, SIGNAL(OnComplete()), this, SLOT(onComplete()));
    LoadStyleSheet(GetAppDir(), this, QStringLiteral("ExportControlPanel.css"));
    QMetaObject::connectSlotsByName(this);
}

QExportControlPanel::~QExportControlPanel() {
    // A proxy and its embedded widget share their lifetime in Qt, so the panel is detached before
    // it goes.
    if (QGraphicsProxyWidget* proxy = graphicsProxyWidget()) proxy->setWidget(nullptr);
}

void QExportControlPanel::Started() {
    m_pCancel->setEnabled(true);
    m_pMessage->hide();
    m_pProgress->show();
    m_pCancel->show();
}

void QExportControlPanel::on_AllTasks_clicked() {
    // Comes before the signal, whose handlers run inside the call: a message they set at once
    // would otherwise be hidden again by Started.
    Started();
    m_sigExportAll();
}

void QExportControlPanel::on_CurrentTask_clicked() {
    Started();
    m_sigExportCurrent();
}

void QExportControlPanel::on_Cancel_clicked() {
    // Disabled first, so that a second click cannot send another cancel for the same run.
    m_pCancel->setEnabled(false);
    m_sigCancel();
}

void QExportControlPanel::onComplete() {
    m_pCancel->setEnabled(false);
}

void QExportControlPanel::setMessage(QString msg) {
    // Text takes the place of the progress bar and Cancel; an empty message brings both back.
    m_pMessage->setVisible(!msg.isEmpty());
    m_pProgress->setVisible(msg.isEmpty());
    m_pCancel->setVisible(msg.isEmpty());
    m_pMessage->setText(msg);
}

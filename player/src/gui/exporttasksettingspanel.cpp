/*
 * Edits one export task's file name prefix in a small settings page. LoadSettings copies the
 * prefix from m_task into the line edit, onSettingChanged reports edits to the base class, and
 * SaveSettings writes the text back and emits the task. m_task therefore has to be filled before
 * LoadSettings runs.
 */
#include "gui/exporttasksettingspanel.h"

#include <QGraphicsProxyWidget>
#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>

#include "gui/focuswidgets.h"

QExportTaskSettingsPanel::QExportTaskSettingsPanel(const QString& panelName)
    : QAbstractConfigurationPanel(panelName) {}

// Qt ties the lifetimes of an embedded widget and its proxy, so the proxy lets go of the panel
// first.
QExportTaskSettingsPanel::~QExportTaskSettingsPanel() {
    if (QGraphicsProxyWidget* proxy = graphicsProxyWidget()) proxy->setWidget(nullptr);
}

void QExportTaskSettingsPanel::BuildControls(QControlsGuiLayer*) {
    auto* box = new QVBoxLayout();
    box->setContentsMargins(5, 5, 5, 5);
    box->setSpacing(5);
    auto* grid = new QGridLayout();
    auto* label = new QLabel(tr("Name prefix of the exported file:"));
    label->setObjectName(QStringLiteral("lblChooseDescribe"));
    grid->addWidget(label, 0, 0);
    m_pPrefix = new QCustomLineEdit();
    m_pPrefix->setObjectName(QStringLiteral("exportPrefixFileName"));
    m_pPrefix->setFixedSize(190, 20);
    m_pPrefix->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_pPrefix->setFocusPolicy(Qt::StrongFocus);
    grid->addWidget(m_pPrefix, 1, 0);
    box->addLayout(grid);
    box->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Expanding));
    // setText emits textChanged too, so loading a different prefix also reaches onSettingChanged.
    connect(m_pPrefix, SIGNAL(textChanged(const QString&)), this, SLOT(onSettingChanged()));
    ContentLayout()->addLayout(box);
}

void QExportTaskSettingsPanel::LoadSettings() {
    // The default goes into m_task itself: three channels give "Exported 3".
    if (m_task.PrefixFileName.empty()) m_task.PrefixFileName = "Exported " + std::to_string(m_task.ChannelIds.size());
    m_pPrefix->setText(QString::fromStdString(m_task.PrefixFileName));
}

void QExportTaskSettingsPanel::SaveSettings() {
    m_task.PrefixFileName = m_pPrefix->text().toStdString();
    m_sigTaskChanged(m_task);
}

void QExportTaskSettingsPanel::onSettingChanged() {
    SetDataChanged(!m_pPrefix->text().isEmpty());
}

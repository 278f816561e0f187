/*
 * Wraps a combo box of channel names and passes its index changes on as calls of
 * m_sigCameraSelected with the new text.
 */
#include "gui/cameraselectorpanel.h"

#include <QGraphicsProxyWidget>

QCameraSelectorPanel::QCameraSelectorPanel() {
    m_pComboBox = new QCustomComboBox(this, true, false);
    setMinimumWidth(kWidth);
    setMaximumWidth(kWidth);
    connect(m_pComboBox, SIGNAL(currentIndexChanged(const QString&)), this, SLOT(currentIndexChanged(QString)));
}

QCameraSelectorPanel::~QCameraSelectorPanel() {
    // The scene's proxy must not delete the panel a second time.
    if (QGraphicsProxyWidget* proxy = graphicsProxyWidget()) proxy->setWidget(nullptr);
}

void QCameraSelectorPanel::SetCameras(const std::vector<std::wstring>& names) {
    m_pComboBox->clear();
    for (const std::wstring& name : names) m_pComboBox->addItem(QString::fromStdWString(name));
}

// A name that is not in the list leaves the selection as it is. The slot below does not tell a
// change made here from the user's pick.
void QCameraSelectorPanel::SelectCamera(const std::wstring& name) {
    const int index = m_pComboBox->findText(QString::fromStdWString(name), Qt::MatchCaseSensitive);
    if (index >= 0) m_pComboBox->setCurrentIndex(index);
}

void QCameraSelectorPanel::currentIndexChanged(QString text) { m_sigCameraSelected(text.toStdWString()); }

void QCameraSelectorPanel::resizeEvent(QResizeEvent* event) {
    // Centres the box: one 160 wide in the 200 wide panel lands at x = 20.
    m_pComboBox->move((width() - m_pComboBox->width()) / 2, (height() - m_pComboBox->height()) / 2);
    QBasePanel::resizeEvent(event);
}

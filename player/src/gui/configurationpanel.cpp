/*
 * Slides a settings panel in and out from above and runs its Apply and Cancel buttons. The
 * animation's direction doubles as the panel's state: Forward means shown, Backward hidden, even
 * while a slide is still running. Init must follow construction, because it calls virtuals of the
 * derived panel, and SetArea supplies the two positions the slide moves between. Showing, hiding
 * and toggling all pass through Slide, which loads the settings and emits the signals before the
 * movement starts.
 */
#include "gui/configurationpanel.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QWheelEvent>

#include "gui/skin.h"

QAbstractConfigurationPanel::QAbstractConfigurationPanel(const QString& panelName) : QWidget(nullptr) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget(this);
    inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    if (!panelName.isEmpty()) inner->setObjectName(panelName);
    outer->addWidget(inner);
    m_pContent = new QVBoxLayout(inner);
    m_pContent->setContentsMargins(1, 0, 1, 1);
    m_pContent->setSpacing(1);
    raise();
    // Parks the panel above its parent's top edge until SetArea gives it a real size.
    setGeometry(0, -400, 0, 400);
    m_animation.setDirection(QAbstractAnimation::Backward);
}

QAbstractConfigurationPanel::~QAbstractConfigurationPanel() {
    // Ends a running slide while the widget it moves is still whole.
    m_animation.stop();
}

void QAbstractConfigurationPanel::Init(QControlsGuiLayer* layer) {
    SetupAnimation();
    BuildBottomBar();
    // Needs the connection made in BuildBottomBar; through it "Apply" starts out disabled.
    SetDataChanged(false);
    BuildControls(layer);
    // Added after the derived panel's controls so that the bar sits below them. This also brings
    // the bar into the panel's object tree, where connectSlotsByName has to find the two buttons.
    m_pContent->addWidget(m_pBottomBar);
    ApplyStyleSheet();
    QMetaObject::connectSlotsByName(this);
}

void QAbstractConfigurationPanel::SetupAnimation() {
    m_animation.setDuration(kSlideMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    m_animation.setTargetObject(this);
    m_animation.setPropertyName("geometry");
    m_animation.setDirection(QAbstractAnimation::Backward);
}

void QAbstractConfigurationPanel::ApplyStyleSheet() {
    LoadStyleSheet(GetAppDir(), this, QStringLiteral("SettingPanel.css"));
}

void QAbstractConfigurationPanel::BuildBottomBar() {
    m_pBottomBar = new QWidget();
    m_pBottomBar->setContentsMargins(0, 0, 0, 0);
    m_pBottomBar->setObjectName(QStringLiteral("navigationBottomPanel"));
    auto* layout = new QHBoxLayout(m_pBottomBar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pApply = new QPushButton(tr("Apply"), m_pBottomBar);
    m_pApply->setObjectName(QStringLiteral("applySettingButton"));
    layout->addWidget(m_pApply);
    m_pCancel = new QPushButton(tr("Cancel"), m_pBottomBar);
    m_pCancel->setObjectName(QStringLiteral("cancelSettingButton"));
    layout->addWidget(m_pCancel);
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    connect(this, SIGNAL(OnDataChanged(bool)), m_pApply, SLOT(setEnabled(bool)));
}

void QAbstractConfigurationPanel::SetArea(const QSize& size) {
    const QRect hidden(0, -size.height(), size.width(), size.height());
    const QRect shown(0, 0, size.width(), size.height());
    // The panel jumps to the resting place for its state. For an area of 800 x 600, hidden is at y
    // = -600 and shown at y = 0.
    setGeometry(Direction() == QAbstractAnimation::Backward ? hidden : shown);
    // Backward plays from the end value to the start value, so one pair serves both directions.
    m_animation.setStartValue(hidden);
    m_animation.setEndValue(shown);
}

void QAbstractConfigurationPanel::Start(QAbstractAnimation::Direction direction) {
    m_animation.setDirection(direction);
    // A running slide turns round where it is.
    if (m_animation.state() != QAbstractAnimation::Running) m_animation.start();
}

void QAbstractConfigurationPanel::Slide(QAbstractAnimation::Direction direction) {
    // A repeated request stops here, so showing a panel that is already shown does not reload the
    // settings over the user's edits.
    if (direction == Direction()) return;
    if (direction == QAbstractAnimation::Forward) {
        // Loaded first, so that receivers of OnShowPanel called directly find the settings in
        // place. IsShown still gives the old state during either signal, as Start changes the
        // direction afterwards.
        LoadSettings();
        emit OnShowPanel();
    } else {
        emit OnHidePanel();
    }
    Start(direction);
}

void QAbstractConfigurationPanel::ToggleState() {
    Slide(IsShown() ? QAbstractAnimation::Backward : QAbstractAnimation::Forward);
}

void QAbstractConfigurationPanel::ShowPanel() {
    Slide(QAbstractAnimation::Forward);
}

void QAbstractConfigurationPanel::HidePanel() {
    Slide(QAbstractAnimation::Backward);
}

void QAbstractConfigurationPanel::SetShow(bool show) {
    if (show)
        ShowPanel();
    else
        HidePanel();
}

void QAbstractConfigurationPanel::on_applySettingButton_clicked() {
    // A failed check leaves the panel open with nothing saved.
    if (!Validate()) return;
    SaveSettings();
    ToggleState();
}

void QAbstractConfigurationPanel::on_cancelSettingButton_clicked() {
    if (ConfirmCancel()) ToggleState();
}

void QAbstractConfigurationPanel::mousePressEvent(QMouseEvent* event) {
    // The base handler is not called here or in the next three, because QWidget's version ignores
    // the event and so passes it on to the parent.
    event->accept();
}

void QAbstractConfigurationPanel::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void QAbstractConfigurationPanel::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}

void QAbstractConfigurationPanel::wheelEvent(QWheelEvent* event) {
    event->accept();
}

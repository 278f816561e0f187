#pragma once
// The base of the panels that slide down over the video area: the slide, the bottom bar with
// "Apply" and "Cancel", the changed-data state that enables "Apply", and the show and hide signals.
#include <QAbstractAnimation>
#include <QPropertyAnimation>
#include <QSize>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

class QControlsGuiLayer;
class QPushButton;

class QAbstractConfigurationPanel : public QWidget {
    Q_OBJECT

public:
    explicit QAbstractConfigurationPanel(const QString& panelName);
    ~QAbstractConfigurationPanel() override;

    // Once, after construction: builds the controls and connects the slots by name.
    void Init(QControlsGuiLayer* layer);
    // The video area's size; the panel spans its width and hides just above it.
    void SetArea(const QSize& size);
    void Slide(QAbstractAnimation::Direction direction);

    QAbstractAnimation::Direction Direction() const { return m_animation.direction(); }
    bool IsShown() const { return Direction() == QAbstractAnimation::Forward; }
    QPropertyAnimation& Animation() { return m_animation; }
    QPushButton* ApplyButton() const { return m_pApply; }
    QPushButton* CancelButton() const { return m_pCancel; }

    static constexpr int kSlideMs = 300;

signals:
    void OnShowPanel();
    void OnHidePanel();
    void OnDataChanged(bool changed);

private slots:
    void on_applySettingButton_clicked();
    void on_cancelSettingButton_clicked();

public slots:
    void ToggleState();
    void ShowPanel();
    void HidePanel();
    void SetShow(bool show);

protected slots:
    void SetDataChanged(bool changed) { DataChanged(changed); }

protected:
    virtual void SetupAnimation();
    virtual void ApplyStyleSheet();
    virtual void BuildControls(QControlsGuiLayer* layer) = 0;
    virtual bool Validate() { return true; }
    virtual bool ConfirmCancel() { return true; }
    virtual void LoadSettings() {}
    virtual void SaveSettings() {}
    // The virtual behind the slot of the same meaning: by default it reports the state.
    virtual void DataChanged(bool changed) { emit OnDataChanged(changed); }

    // Input on the panel never reaches the scene below it.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

    QVBoxLayout* ContentLayout() { return m_pContent; }

private:
    void BuildBottomBar();
    void Start(QAbstractAnimation::Direction direction);

    QVBoxLayout* m_pContent = nullptr;
    QWidget* m_pBottomBar = nullptr;
    QPushButton* m_pApply = nullptr;
    QPushButton* m_pCancel = nullptr;
    QPropertyAnimation m_animation;
};

#pragma once
// The settings panel: the application's switches, the export folder, and per open camera the lens,
// mounting and view of its dewarping and the visibility of its titles.
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "gui/configurationpanel.h"
#include "settings/camerasettings.h"

class QCheckBox;
class QCustomComboBox;
class QLabel;
class QLineEdit;

namespace render {
class BasicRenderer;
class TitleManager;
}  // namespace render

class QSettingsPanel : public QAbstractConfigurationPanel {
    Q_OBJECT

public:
    enum Switch {
        kDebug, kDeinterlacing, kSkipFrames, kTopMost, kSingleAppInstance, kShowTitles, kRememberVideoSource,
        kAntialiasing, kWatermark, kShowTracks, kOpenGL, kSwitchCount
    };
    enum List { kCamera, kTitle, kLens, kPosition, kDisplay, kFrameBuffer, kListCount };
    using ChannelTitles = std::function<std::vector<std::shared_ptr<render::TitleManager>>()>;

    explicit QSettingsPanel(const QString& panelName = QStringLiteral("ExportPanel"));
    ~QSettingsPanel() override;

    // The renderer whose channels the camera lists show (not owned).
    void SetRenderer(render::BasicRenderer* renderer);
    // The same from any source of the open channels' title managers, channel by channel.
    void SetChannelTitles(ChannelTitles titles) { m_channelTitles = std::move(titles); }
    // Set from the command line: hides "Single app instance", which is then neither loaded nor saved.
    void SetPortable(bool portable);

    QCheckBox* SwitchBox(Switch which) const { return m_switches[which]; }
    QCustomComboBox* ListBox(List which) const { return m_lists[which]; }
    QCheckBox* ShowTitleBox() const { return m_pShowTitle; }
    QLineEdit* ExportFolderEdit() const { return m_pExportFolder; }
    // Why the last Apply was refused; empty when it was not.
    QString ErrorText() const;
    const std::vector<CameraSettings>& WorkingCopies() const { return m_cameras; }

private slots:
    void onSettingChanged();
    void onChooseExportDir();
    void currentCameraChanged(int index);
    void currentTitleChanged(int index);
    void currentLensChanged(int index);
    void currentPosChanged(int index);
    void currentDisplayChanged(int index);
    void showTitleChanged(int state);

protected:
    void BuildControls(QControlsGuiLayer* layer) override;
    bool Validate() override;
    void LoadSettings() override;
    void SaveSettings() override;

private:
    std::shared_ptr<render::TitleManager> ChannelAt(int index) const;

    std::array<QCheckBox*, kSwitchCount> m_switches{};
    QLineEdit* m_pExportFolder = nullptr;
    std::array<QCustomComboBox*, kListCount> m_lists{};
    QCheckBox* m_pShowTitle = nullptr;
    QLabel* m_pError = nullptr;
    ChannelTitles m_channelTitles;
    std::vector<std::shared_ptr<render::TitleManager>> m_titles;
    std::vector<CameraSettings> m_cameras;
    bool m_bPortable = false;
};

#pragma once
// The camera selector of the play page: the names of the open channels in a skinned drop-down
// list; the players controller fills it, follows the selected channel and hears the user's pick.
#include <string>
#include <vector>

#include <QString>

#include "gui/basepanel.h"
#include "gui/customcombobox.h"
#include "player/src/panels/icameraselector.h"

Q_DECLARE_INTERFACE(ICameraSelector, "ICameraSelector")

class QCameraSelectorPanel : public QBasePanel, public ICameraSelector {
    Q_OBJECT
    Q_INTERFACES(ICameraSelector)

public:
    static constexpr int kWidth = 200;

    QCameraSelectorPanel();
    ~QCameraSelectorPanel() override;

    void SetCameras(const std::vector<std::wstring>& names) override;
    void SelectCamera(const std::wstring& name) override;

    QCustomComboBox* ComboBox() const { return m_pComboBox; }

private slots:
    void currentIndexChanged(QString text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCustomComboBox* m_pComboBox = nullptr;
};

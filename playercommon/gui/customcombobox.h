#pragma once
// The player's skinned drop-down list: drawn from skin pictures, with a list that can open above
// the box. The camera selector of the play page uses it, and so do the settings' camera lists.
#include <QComboBox>

#include "gui/custombutton.h"

class QCustomComboBox : public QComboBox {
    Q_OBJECT

public:
    static constexpr int kWidth = 185;
    static constexpr int kHeight = 30;

    // skinned: the background pictures come from "Combobox"; otherwise it paints as a QComboBox.
    QCustomComboBox(QWidget* parent, bool popupAbove, bool skinned);

    bool IsPopupOpen() const { return m_bPopupOpen; }
    bool PopupAbove() const { return m_bPopupAbove; }
    // Its owner may fill it (the settings put their icon there).
    StateImageSets& Icons() { return m_icons; }
    const StateImageSets& Background() const { return m_background; }
    // The rectangle the current text is drawn into.
    QRect TextRect() const;

    void showPopup() override;
    void hidePopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ImageSet& StateOf(const StateImageSets& sets) const;

    bool m_bPopupAbove = false;
    bool m_bPopupOpen = false;
    StateImageSets m_background;
    StateImageSets m_icons;
};

#pragma once
// A flat progress bar: a frame with an inner frame whose width follows the value in percent.
#include <QFrame>

class QCustomProgressBar : public QFrame {
    Q_OBJECT

public:
    explicit QCustomProgressBar(QWidget* parent = nullptr);

    int Value() const { return m_nValue; }

    QFrame* m_pBar;

public slots:
    void reset();
    // Percent; not range checked.
    void setValue(int value);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayBar();

    int m_nValue = 0;
};

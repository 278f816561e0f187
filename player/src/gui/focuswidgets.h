#pragma once
// A line edit and a list widget that take the keyboard focus themselves when clicked: inside the
// controls' scene a click alone does not move the focus to them.
#include <QLineEdit>
#include <QListWidget>

class QCustomLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit QCustomLineEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class QCustomListWidget : public QListWidget {
    Q_OBJECT

public:
    explicit QCustomListWidget(QWidget* parent = nullptr) : QListWidget(parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

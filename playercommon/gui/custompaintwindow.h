#pragma once
// The top-level window that Qt never paints: the renderer draws into it, and its input goes to
// the GUI layer as scene events.
#include <QMainWindow>

class QGuiLayer;

class QCustomPaintWindow : public QMainWindow {
public:
    explicit QCustomPaintWindow(QGuiLayer* layer);

    QPaintEngine* paintEngine() const override { return nullptr; }
    // Runs once, on the first show.
    virtual void Start() {}

    bool shown = false;
    bool closing = false;
    QGuiLayer* layer;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

#pragma once
// Prints one picture on one page: the print preview asks for the page each time it shows or prints
// it, and every request draws the picture scaled into the printable area at its top left.
#include <QImage>
#include <QObject>

class QPrinter;
class QWidget;

class QCustomPrint : public QObject {
    Q_OBJECT

public:
    QCustomPrint() = default;
    explicit QCustomPrint(const QImage& picture) : image(picture) {}
    ~QCustomPrint() override;

    // Null until the owner assigns the picture; a null picture prints an empty page.
    QImage image;

private slots:
    void printPreview(QPrinter* printer);
};

// The modal print preview of print's picture on the system's printer, "Print" in its title.
void RunPrintPreview(QCustomPrint& print, QWidget* parent);

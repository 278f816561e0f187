/*
 * Shows a modal preview whose page requests are answered by printPreview, which paints the picture
 * onto the printer it is handed.
 */
#include "gui/customprint.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>

QCustomPrint::~QCustomPrint() = default;

void QCustomPrint::printPreview(QPrinter* printer) {
    if (!printer) return;
    QPainter painter(printer);
    // The painter stays inactive when the printer cannot start a job.
    if (!painter.isActive()) return;
    const QRect viewport = painter.viewport();
    if (!image.isNull()) {
        // Keeping the ratio, a 400 x 300 picture on a 2000 x 3000 page becomes 2000 x 1500.
        const QImage page = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                .scaled(viewport.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(viewport.topLeft(), page);
    }
    painter.end();
}

void RunPrintPreview(QCustomPrint& print, QWidget* parent) {
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setWindowFlags(dialog.windowFlags() | Qt::WindowMaximizeButtonHint);
    // The slot is private, so it is connected by name; a member pointer would not compile here.
    QObject::connect(&dialog, SIGNAL(paintRequested(QPrinter*)), &print, SLOT(printPreview(QPrinter*)));
    dialog.setWindowTitle(QCoreApplication::translate("QLocalizer", "Print"));
    dialog.exec();
}

/*
 * Turns names into paths below the resources folder, loads pictures and style sheets from there,
 * and paints widgets from grids of pictures. LoadImageSet probes which files exist to choose a
 * layout, and BuildImageSet pads the cells to a full grid and derives the segment sizes from them.
 * DrawImageSet then walks that grid, asking ImageSetStretchSize how much room the fixed segments
 * leave for the stretching ones.
 */
#include "gui/skin.h"

#include <cmath>

#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QWidget>

#include "gui/filltiled.h"

namespace {

// "button" and "left" give "button_left". Both values go into one arg call, so a "%2" inside the
// name is not replaced in turn.
QString PartName(const QString& name, const QString& part) { return QStringLiteral("%1_%2").arg(name, part); }

double SumFixed(const QList<ImageSet::Segment>& segments) {
    double sum = 0;
    for (const auto& s : segments)
        if (!s.stretch) sum += s.size;
    return sum;
}

}  // namespace

QSize ImageSet::FixedSize() const {
    return QSize(static_cast<int>(SumFixed(columns)), static_cast<int>(SumFixed(rows)));
}

// The QCoreApplication must exist before the first call: without it the path is empty and "/"
// would be kept for the rest of the run.
QString GetAppDir() {
    // Function-local static: initialised once, thread-safe.
    static const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/");
    return dir;
}

QString GetResourcesDir(const QString& dir) { return dir + QStringLiteral("Resources") + QStringLiteral("/"); }

QString GetResourcePath(const QString& dir, const QString& name) { return GetResourcesDir(dir) + name; }

QString GetResourceImagePath(const QString& dir, const QString& name) {
    return GetResourcePath(dir, name + QStringLiteral(".png"));
}

QImage LoadSkinImage(const QString& name, const QString& part) {
    return QImage(GetResourceImagePath(GetAppDir(), PartName(name, part)));
}

bool SkinImageExists(const QString& name, const QString& part) {
    return QFile::exists(GetResourceImagePath(GetAppDir(), PartName(name, part)));
}

QIcon LoadAppIcon(const QString& dir) {
    QIcon icon;
    const QString resources = GetResourcesDir(dir);
    for (const char* file : {"16x16.png", "32x32.png", "48x48.png"})
        icon.addFile(resources + QLatin1String(file), QSize(), QIcon::Normal, QIcon::Off);
    return icon;
}

void LoadStyleSheet(const QString& dir, QWidget* widget, const QString& fileName) {
    if (widget == nullptr) return;
    QFile file(GetResourcesDir(dir) + fileName);
    // Both checks come before the first change to the widget, so a file that cannot be opened
    // leaves its attribute and its old sheet alone.
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
    // Qt then no longer fills the background by itself before the widget paints.
    widget->setAttribute(Qt::WA_NoSystemBackground);
    widget->setStyleSheet(QString::fromUtf8(file.readAll()));
}

void ClearImageSet(ImageSet& set) {
    set.cells.clear();
    set.columns.clear();
    set.rows.clear();
}

// images must not be set.cells itself, because the set is cleared before the images are read.
void BuildImageSet(ImageSet& set, const QList<QImage>& images, int columns) {
    ClearImageSet(set);
    if (columns <= 0) return;
    // Rounded up so that a last, partly filled row counts: 4 images in 3 columns give 2 rows, and
    // the two cells left over become null images. The cast matters, as integer division would give
    // 1 row and lose the fourth image.
    const int rows = static_cast<int>(std::ceil(static_cast<double>(images.size()) / columns));
    for (int i = 0; i < rows * columns; ++i) set.cells.append(i < images.size() ? images[i] : QImage());
    for (int c = 0; c < columns; ++c) {
        double size = 0;
        for (int i = c; i < set.cells.size(); i += columns) size = std::max(size, double(set.cells[i].width()));
        // A column is as wide as its widest cell, and null images count as 0. Of three columns
        // only the middle one stretches; with one or two columns none does, since each is a first
        // or last one.
        set.columns.append({size, c != 0 && c != columns - 1});
    }
    for (int r = 0; r < rows; ++r) {
        double size = 0;
        for (int i = r * columns; i < r * columns + columns; ++i) size = std::max(size, double(set.cells[i].height()));
        // The same rule for rows: a left/center/right strip has a single row, which is both first
        // and last and so keeps its height.
        set.rows.append({size, r != 0 && r != rows - 1});
    }
}

void LoadStripImageSet(ImageSet& set, const QString& name) {
    if (name.isEmpty()) return;
    BuildImageSet(set,
                  {LoadSkinImage(name, QStringLiteral("left")), LoadSkinImage(name, QStringLiteral("center")),
                   LoadSkinImage(name, QStringLiteral("right"))},
                  3);
}

void LoadGridImageSet(ImageSet& set, const QString& name) {
    if (name.isEmpty()) return;
    QList<QImage> images;
    for (const char* row : {"top", "center", "bottom"})
        for (const char* column : {"left", "center", "right"})
            images.append(LoadSkinImage(name, QLatin1String(row) + QStringLiteral("_") + QLatin1String(column)));
    BuildImageSet(set, images, 3);
}

void LoadImageSet(ImageSet& set, const QString& name) {
    // The order of the tests decides when files of several layouts exist: the single picture comes
    // first, then the horizontal strip. The grid is tried whenever there is no "top" picture, even
    // if none of its own files exist; its cells are then all null and the check at the end catches
    // that.
    const QImage whole(GetResourceImagePath(GetAppDir(), name));
    if (!whole.isNull()) {
        BuildImageSet(set, {whole}, 1);
    } else if (SkinImageExists(name, QStringLiteral("left"))) {
        LoadStripImageSet(set, name);
    } else if (!SkinImageExists(name, QStringLiteral("top"))) {
        LoadGridImageSet(set, name);
    } else if (!name.isEmpty()) {
        BuildImageSet(set,
                      {LoadSkinImage(name, QStringLiteral("top")), LoadSkinImage(name, QStringLiteral("center")),
                       LoadSkinImage(name, QStringLiteral("bottom"))},
                      1);
    }
    // One readable picture is enough to keep the set. If all cells are null the set is emptied, so
    // that callers can test cells.isEmpty() to learn whether there is anything to draw.
    for (const QImage& cell : set.cells)
        if (!cell.isNull()) return;
    ClearImageSet(set);
}

double ImageSetStretchSize(const ImageSet& set, double total, ImageSetDirection direction) {
    const QList<ImageSet::Segment>& segments = direction == ImageSetDirection::Columns ? set.columns : set.rows;
    int stretching = 0;
    for (const auto& s : segments)
        if (s.stretch) ++stretching;
    // Also keeps the division below from dividing by zero.
    if (stretching == 0) return 0;
    // With columns of 10, stretching and 10, a total of 100 leaves 80 for the middle one. A total
    // of 15 gives 0 instead of -5, and the fixed columns then reach beyond the rectangle.
    return std::max(0.0, (total - SumFixed(segments)) / stretching);
}

void DrawImageSet(const ImageSet& set, QPainter& painter, const QRectF& rect) {
    const int columnCount = set.columns.size();
    double y = rect.top();
    for (int r = 0; r < set.rows.size(); ++r) {
        const auto& row = set.rows[r];
        const double h = row.stretch ? ImageSetStretchSize(set, rect.height(), ImageSetDirection::Rows) : row.size;
        double x = rect.left();
        for (int k = 0; k < columnCount; ++k) {
            const auto& column = set.columns[k];
            const double w =
                column.stretch ? ImageSetStretchSize(set, rect.width(), ImageSetDirection::Columns) : column.size;
            const int index = r * columnCount + k;
            const QImage image = index < set.cells.size() ? set.cells[index] : QImage();
            // A cell is tiled as soon as one of its directions stretches. The others, such as the
            // corners of a 3 x 3 grid, are drawn once at their own size. x and y advance by the
            // segment size even where the image is null, so later cells keep their place.
            if (row.stretch || column.stretch)
                FillTiled(painter, QRectF(x, y, w, h), image);
            else if (!image.isNull())
                painter.drawImage(QPointF(x, y), image);
            x += w;
        }
        y += h;
    }
}

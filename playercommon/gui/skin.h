#pragma once
// The player's look comes from files: a "Resources" folder beside the program holds the style
// sheets and the PNG images of every skinned widget. These helpers build paths into it, load icons
// and style sheets, and cut skin images into image sets: a grid of cells whose fixed corners keep
// their size and whose middle segments tile, so a widget of any size can be drawn from them.
#include <QIcon>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>

class QPainter;
class QWidget;

struct ImageSet {
    struct Segment {
        double size = 0;
        bool stretch = false;
    };

    // Row by row; may hold null images.
    QList<QImage> cells;
    QList<Segment> columns;
    QList<Segment> rows;

    // Sum of the non-stretching columns and rows, each truncated.
    QSize FixedSize() const;
};

enum class ImageSetDirection { Columns, Rows };

// The program's folder followed by "/", computed once.
QString GetAppDir();
// dir + "Resources/"; dir ends with "/".
QString GetResourcesDir(const QString& dir);
QString GetResourcePath(const QString& dir, const QString& name);
QString GetResourceImagePath(const QString& dir, const QString& name);
// "<name>_<part>.png" from the program's resources; null when missing or unreadable.
QImage LoadSkinImage(const QString& name, const QString& part);
bool SkinImageExists(const QString& name, const QString& part);
// "16x16.png", "32x32.png" and "48x48.png" from the resources of dir.
QIcon LoadAppIcon(const QString& dir);
// A missing file leaves the widget as it is.
void LoadStyleSheet(const QString& dir, QWidget* widget, const QString& fileName);

void ClearImageSet(ImageSet& set);
// images laid out row by row in `columns` columns; the first and last segment of each direction
// keep their size, the others stretch.
void BuildImageSet(ImageSet& set, const QList<QImage>& images, int columns);
// One picture, a left/center/right strip, a 3 x 3 grid or a top/center/bottom strip, first match
// wins; a name without files gives an empty set, which draws nothing.
void LoadImageSet(ImageSet& set, const QString& name);
void LoadStripImageSet(ImageSet& set, const QString& name);
void LoadGridImageSet(ImageSet& set, const QString& name);
// The size of one stretching segment when the set spans total pixels; never negative.
double ImageSetStretchSize(const ImageSet& set, double total, ImageSetDirection direction);
void DrawImageSet(const ImageSet& set, QPainter& painter, const QRectF& rect);

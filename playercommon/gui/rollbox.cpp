/*
 * Keeps one scroll position, m_dScroll, from which the row rectangles, the hit tests and the
 * current item are worked out. Clicks, wheel and slots go through SelectItem to ScrollTo, and a
 * drag moves the position directly until its release calls ScrollTo as well. ScrollTo snaps to a
 * row, and moveAnimationFinished then reads the index back from the position and announces it.
 * After that scrollAnimationFinished starts a running caption if the current text is too wide for
 * its row.
 */
#include "gui/rollbox.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTextOption>
#include <QWheelEvent>

QRollBox::QRollBox(boost::shared_ptr<IRollBoxList> model, std::shared_ptr<linuxhost::Ticks> ticks)
    : list(std::move(model)), m_font(QStringLiteral("Verdana"), 10, 75, false), m_tracker(std::move(ticks)) {
    m_moveAnimation.setTargetObject(this);
    // The animations write through the Qt properties declared in the header, so these names must
    // match them.
    m_moveAnimation.setPropertyName("moveAnimationPos");
    m_moveAnimation.setDuration(200);
    m_moveAnimation.setEasingCurve(QEasingCurve::OutCubic);
    m_captionAnimation.setTargetObject(this);
    m_captionAnimation.setPropertyName("itemScrollPosition");
    m_captionAnimation.setEasingCurve(QEasingCurve::Linear);
    connect(&m_moveAnimation, &QAbstractAnimation::finished, this, &QRollBox::moveAnimationFinished);
    connect(&m_captionAnimation, &QAbstractAnimation::finished, this, &QRollBox::scrollAnimationFinished);
    m_font.setStyleStrategy(QFont::PreferAntialias);

    LoadGridImageSet(m_back, QStringLiteral("RollBox_back"));
    LoadGridImageSet(m_shadow, QStringLiteral("RollBox_shadow"));
    LoadStripImageSet(m_marker, QStringLiteral("RollBox_marker"));
    // No suffix: the reader tries the image suffixes it knows, and the skin holds PNG files.
    m_checked = QImage(GetResourcesDir(GetAppDir()) + QStringLiteral("RollBox_item_checked"));
    m_progress = QImage(GetResourcesDir(GetAppDir()) + QStringLiteral("RollBox_item_progress"));
    m_deleteButton = LoadStateImageSets(QStringLiteral("RollBox_delete_process"));
    m_settingsButton = LoadStateImageSets(QStringLiteral("Setting_export_btn"));

    // Minimum and maximum height are equal, which keeps the box at exactly three rows; IndexAt
    // relies on the centre row starting one pitch down.
    setMinimumSize(100, NaturalHeight());
    setMaximumHeight(NaturalHeight());
    // Delivers move events without a pressed button, which the hover look of the row buttons
    // needs.
    setAttribute(Qt::WA_MouseTracking);
    ConnectList();
    // Runs after ConnectList, so a signal the list fires on Add already reaches this box.
    if (list && list->IsExtended() && list->Count() == 0) list->Add(QString(), QVariant());
}

QRollBox::~QRollBox() {
    m_moveAnimation.stop();
    m_captionAnimation.stop();
}

// The sum of the background's row segments, 0 when the skin has none; callers that divide by the
// row pitch check for that.
int QRollBox::NaturalHeight() const {
    double h = 0;
    for (const ImageSet::Segment& row : m_back.rows) h += row.size;
    return static_cast<int>(h);
}

// The list may have shrunk since m_nCurrent was set: with 4 stored and three items left this gives
// 2, and with no items -1.
int QRollBox::CurrentIndex() const { return list ? std::min(m_nCurrent, list->Count() - 1) : -1; }

// An index out of range is clamped to the first or last item, so callers may pass the current
// index plus or minus one unchecked. For an empty list the result is -1.
void QRollBox::SelectItem(int index, bool animated) {
    const int count = list ? list->Count() : 0;
    m_nCurrent = std::max(index, 0);
    if (m_nCurrent > count - 1) m_nCurrent = count - 1;
    ScrollTo(ItemPosition(m_nCurrent), animated);
}

double QRollBox::ItemPosition(int index) const { return index * RowPitch(); }

void QRollBox::ScrollTo(double position, bool animated) {
    const int pitch = RowPitch();
    double target = position;
    if (pitch > 0) {
        const auto whole = static_cast<long long>(std::trunc(position));
        // Snaps to the nearer row. With a pitch of 30 the threshold is 90 / 6 = 15: position 44
        // leaves 14 and goes back to 30, position 46 leaves 16 and goes on to 60.
        const long long r = whole % pitch;
        target = position - static_cast<double>(r);
        if (r > NaturalHeight() / 6) target += pitch;
    }
    target = std::max(target, ItemPosition(0));
    // The upper limit is applied last and wins for an empty list, where it is minus one pitch;
    // IndexAt then yields -1.
    target = std::min(target, ItemPosition((list ? list->Count() : 0) - 1));
    if (animated) {
        // The caption stands still while the drum turns; moveAnimationFinished starts it again if
        // needed.
        m_captionAnimation.stop();
        m_dCaptionOffset = 0;
        m_moveAnimation.stop();
        m_moveAnimation.setStartValue(m_dScroll);
        m_moveAnimation.setEndValue(target);
        m_moveAnimation.start();
        return;
    }
    if (m_dScroll != target) {
        m_dScroll = target;
        update();
    }
    // Without an animation nothing fires finished, so the selection is announced from here.
    moveAnimationFinished();
}

// Item n lies in the centre row when m_dScroll equals n pitches: with a pitch of 30, item 2 at
// scroll 60 has its top at 30 + 60 - 60 = 30.
QRectF QRollBox::ItemRect(int index) const {
    return QRectF(0, CenterRowTop() + index * RowPitch() - m_dScroll, width(), RowPitch());
}

QRectF QRollBox::TextRect(int index) const {
    const QRectF r = ItemRect(index);
    // Extended rows keep space free for the buttons on the right: a row 200 wide leaves 140 for
    // text.
    if (list && list->IsExtended()) return r.adjusted(15, 0, -45, 0);
    return r;
}

QRectF QRollBox::DeleteButtonRect(const QRectF& row) const {
    const QSize s = m_deleteButton.normal.FixedSize();
    return QRectF(row.width() - s.width() - 5, row.top() + (row.height() - s.height()) * 0.5, s.width(), s.height());
}

// Ends 20 pixels before the right edge, so a delete button up to 15 wide, itself 5 from the edge,
// does not overlap it.
QRectF QRollBox::SettingsButtonRect(const QRectF& row) const {
    const QSize s = m_settingsButton.normal.FixedSize();
    return QRectF(row.width() - s.width() - 20, row.top() + (row.height() - s.height()) * 0.5, s.width(), s.height());
}

int QRollBox::IndexAt(double y) const {
    // Without a skin there are no rows to tell apart.
    if (RowPitch() <= 0) return 0;
    // y is a widget coordinate plus m_dScroll. The 1 taken off accounts for the row above the
    // centre: at pitch 30 and scroll 60 a click at 75 gives 135 / 30 - 1 = 3.5, item 3, below the
    // centred item 2. The result may lie outside the list; SelectItem clamps it.
    return static_cast<int>(std::trunc(y / RowPitch() - 1.0));
}

// Drops the old connections first, so it can be called again after list has been replaced.
void QRollBox::ConnectList() {
    m_updated.disconnect();
    m_changed.disconnect();
    if (!list) return;
    m_updated = list->Updated.connect([this] { update(); });
    m_changed = list->Changed.connect([this] { OnListChanged(); });
}

void QRollBox::OnListChanged() {
    // Tells mouseReleaseEvent that the row under the press point may no longer be the one pressed.
    m_bListChangedSincePress = true;
    // Fired even for an unchanged index, since another item may now stand there.
    ItemSelected(CurrentIndex());
    scrollAnimationFinished();
}

void QRollBox::SetPosition(double position) {
    if (position == m_dScroll) return;
    m_dScroll = position;
    update();
}

void QRollBox::SetCaptionOffset(double offset) {
    m_dCaptionOffset = offset;
    update();
}

void QRollBox::rollUp() { SelectItem(CurrentIndex() - 1, true); }

void QRollBox::rollDown() { SelectItem(CurrentIndex() + 1, true); }

void QRollBox::moveAnimationFinished() {
    const int index = IndexAt(CenterRowTop() + m_dScroll);
    m_nCurrent = index;
    // Turning back to the item announced last fires nothing.
    if (index != m_nLastEmitted) {
        m_nLastEmitted = index;
        ItemSelected(index);
    }
    scrollAnimationFinished();
}

// Starts the caption afresh and is also the slot for its end, so a long caption runs in a loop. A
// move, a list change or a resize comes here too, because each can change the text or its space.
void QRollBox::scrollAnimationFinished() {
    m_captionAnimation.stop();
    m_dCaptionOffset = 0;
    const int i = CurrentIndex();
    if (i == -1) return;
    const QRectF t = TextRect(i);
    const RollBoxItem* item = list->Item(i);
    const double overflow = QFontMetrics(m_font).horizontalAdvance(item->Caption()) - t.width();
    if (overflow <= 0) return;
    m_captionAnimation.setDuration(std::max(3000, 1000 * static_cast<int>(item->entries.size())));
    // The offset is subtracted from the left edge when painting, so the text enters at the right
    // edge and leaves fully at the left. A text of 200 in a space of 140 overflows by 60 and runs
    // from -140 to 200.
    m_captionAnimation.setStartValue(-t.width());
    m_captionAnimation.setEndValue(t.width() + overflow);
    m_captionAnimation.start();
}

void QRollBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawImageSet(m_back, painter, QRectF(rect()));
    PaintItems(painter);
    // Shadow and marker lie over the items, so this order must stay.
    DrawImageSet(m_shadow, painter, QRectF(rect()));
    double m = 0;
    for (const ImageSet::Segment& row : m_marker.rows) m += row.size;
    const int markerHeight = static_cast<int>(m);
    DrawImageSet(m_marker, painter, QRectF(0, (height() - markerHeight) / 2, width(), markerHeight));
}

void QRollBox::PaintItems(QPainter& painter) {
    painter.setPen(QPen());
    painter.setFont(m_font);
    const QRectF base(0, 3, width(), height() - 6);
    const QRectF widget(rect());
    painter.setClipRect(base, Qt::ReplaceClip);
    const int count = list ? list->Count() : 0;
    const QFontMetrics metrics(m_font);
    for (int i = 0; i < count; ++i) {
        const QRectF r = ItemRect(i);
        // Each row is clipped to itself and to the area 3 pixels inside the upper and lower edges,
        // so a half-turned row does not paint over the frame.
        painter.setClipRect(r & base, Qt::ReplaceClip);
        if (r.intersects(widget)) {
            if (list->IsExtended()) PaintItemControls(painter, i, r);
            const QRectF t = TextRect(i);
            painter.setClipRect(t & base, Qt::ReplaceClip);
            const QString text = list->Item(i)->Caption();
            painter.setPen(QPen());
            painter.setFont(m_font);
            const QTextOption centred(Qt::AlignHCenter | Qt::AlignVCenter);
            // Only the current row runs its caption; the others are cut with an ellipsis.
            if (i == CurrentIndex() && m_captionAnimation.state() == QAbstractAnimation::Running) {
                painter.drawText(QRectF(t.left() - m_dCaptionOffset, t.top(), metrics.horizontalAdvance(text), t.height()),
                                 text, centred);
            } else {
                painter.drawText(t, metrics.elidedText(text, Qt::ElideRight, static_cast<int>(t.width())), centred);
            }
        }
        // Tops grow with the index, so no later row can be visible.
        if (r.top() > height()) break;
    }
    // paintEvent goes on with the same painter and needs the whole widget for the shadow and the
    // marker.
    painter.setClipRect(widget, Qt::ReplaceClip);
}

const ImageSet& QRollBox::ButtonLook(const StateImageSets& sets, const QRectF& button) const {
    // Pressed is tested before hover, as both points usually lie on the button during a click. The
    // point (0, 0) stands for no point.
    if (button.contains(m_pressPoint)) return sets.pressed;
    if (button.contains(m_hoverPoint)) return sets.hover;
    return sets.normal;
}

void QRollBox::PaintItemControls(QPainter& painter, int i, const QRectF& r) {
    const RollBoxItem* item = list->Item(i);
    if (item->entries.empty()) return;
    if (item->progress != 0)
        painter.drawImage(QRectF(r.left(), r.top(), item->progress * r.width() / 100, r.height()), m_progress);
    if (item->checked) {
        const int w = settingsButtonVisible ? m_settingsButton.normal.FixedSize().width() : m_deleteButton.normal.FixedSize().width();
        // Sets the mark left of the leftmost button: a gap of 5 beside the delete button, 10
        // beside the settings button.
        const int margin = settingsButtonVisible ? 30 : 10;
        painter.drawImage(QPointF(r.width() - m_checked.width() - w - margin, r.top() + (r.height() - m_checked.height()) * 0.5),
                          m_checked);
    }
    const QRectF d = DeleteButtonRect(r);
    DrawImageSet(ButtonLook(m_deleteButton, d), painter, d);
    if (settingsButtonVisible) {
        const QRectF s = SettingsButtonRect(r);
        DrawImageSet(ButtonLook(m_settingsButton, s), painter, s);
    }
}

void QRollBox::mousePressEvent(QMouseEvent* event) {
    // Catches a turning drum where it is. Stopping midway does not fire finished, so no item is
    // announced before the release.
    m_moveAnimation.stop();
    m_pressPoint = event->pos();
    m_dScrollAtPress = m_dScroll;
    m_bListChangedSincePress = false;
    m_tracker.Start(m_pressPoint);
    event->accept();
}

void QRollBox::mouseMoveEvent(QMouseEvent* event) {
    m_hoverPoint = event->pos();
    update();
    if (event->buttons() != Qt::NoButton) {
        // Measured from the press, not from the last event, so errors do not add up. Pulling up
        // from 50 to 40 adds 10 and brings later items in. The position may pass either end here;
        // ScrollTo brings it back on release.
        const double position = m_dScrollAtPress + (m_pressPoint.y() - event->pos().y());
        if (position != m_dScroll) {
            m_dScroll = position;
            update();
        }
        m_tracker.AddPoint(event->pos());
    }
    event->accept();
}

void QRollBox::mouseReleaseEvent(QMouseEvent* event) {
    // Only vertical movement counts as a drag; a sideways one is treated as a click.
    const int drag = m_pressPoint.y() - event->pos().y();
    bool handled = false;
    if (list && list->IsExtended() && RowPitch() > 0) {
        const int count = list->Count();
        // The item under the press point at the present scroll: y 75, centre top 30, scroll 60 and
        // pitch 30 give 105 / 30 = 3.5, item 3.
        int row = static_cast<int>(std::trunc((m_pressPoint.y() - (CenterRowTop() - m_dScroll)) / RowPitch()));
        if (row < 0 || row >= count) row = -1;
        const int current = std::min(m_nCurrent, count - 1);
        if (row != -1 && !list->Item(row)->entries.empty()) {
            const QRectF deleteButton = DeleteButtonRect(ItemRect(row));
            // Only a still click on one delete button deletes: a drag may have carried another task
            // under the press point.
            const bool still = drag == 0 && m_dScroll == m_dScrollAtPress && !m_bListChangedSincePress;
            if (deleteButton.contains(m_pressPoint)) {
                if (still && deleteButton.contains(event->pos())) list->Remove(row);
            } else if (settingsButtonVisible && SettingsButtonRect(ItemRect(row)).contains(m_pressPoint)) {
                ItemSettingsRequested(row);
            }
            if (current > row) {
                SelectItem(row - 1, false);
                handled = true;
            }
        }
    }
    if (drag != 0) {
        // Carries the drum on by half the measured velocity before it snaps. The sign is turned
        // because y grows downward while the scroll grows as the rows move up.
        ScrollTo(m_dScroll - m_tracker.Velocity().y() * 0.5, true);
    } else if (!handled) {
        // A still click turns the clicked row into the centre.
        SelectItem(IndexAt(event->pos().y() + m_dScroll), true);
    }
    event->accept();
    m_pressPoint = QPoint(0, 0);
}

// One event moves one item, whatever its delta. SelectItem stores the new index at once, so quick
// turns add up even while the drum is still moving.
void QRollBox::wheelEvent(QWheelEvent* event) {
    if (event->angleDelta().y() <= 0)
        SelectItem(CurrentIndex() + 1, true);
    else
        SelectItem(CurrentIndex() - 1, true);
    event->accept();
}

void QRollBox::leaveEvent(QEvent*) {
    m_pressPoint = QPoint(0, 0);
    m_hoverPoint = QPoint(0, 0);
    update();
}

void QRollBox::resizeEvent(QResizeEvent*) { scrollAnimationFinished(); }

/*
 * Looks a name up in a table of drawing functions that paint on a 16-unit grid, and wraps the one
 * it finds in an icon engine. The engine renders the picture onto a transparent image sized to the
 * request times the device's pixel ratio, and scales the painter so the grid fills the image. For
 * the disabled mode it then turns every pixel grey and faint. ActionIcon asks the desktop theme
 * first and uses these pictures only when the theme has no icon of that name.
 */
#include "setup/ActionIcons.h"

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>
#include <functional>
#include <map>

namespace {

// The pictures are drawn on a 16 by 16 grid and scaled to the size asked for.
constexpr qreal Grid = 16.0;

const QColor Ink(0x1e, 0x29, 0x3b);
const QColor Paper(0xff, 0xff, 0xff);
const QColor Folder(0xf2, 0xc0, 0x3c);
const QColor FolderFront(0xf8, 0xd8, 0x78);
const QColor Disk(0x3b, 0x6e, 0xc4);
const QColor Metal(0x94, 0xa3, 0xb8);
const QColor Board(0xb4, 0x7a, 0x3c);
const QColor Accent(0x05, 0x96, 0x69);
const QColor Lens(0xdb, 0xea, 0xfe);

// Round caps and joins soften line ends. The width is in grid units, so it grows with the
// painter's scale: 1.0 is one pixel at 16 px and two at 32 px.
QPen inkPen(qreal width = 1.0)
{
    return QPen(Ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A sheet whose top-right corner is cut off by `fold` units, plus two strokes that draw the
// crease. For r = (2.5, 1.5, 10, 13) the right edge is 12.5, so the cut runs from (9.5, 1.5) to
// (12.5, 4.5).
void page(QPainter& p, const QRectF& r)
{
    const qreal fold = 3;
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(inkPen());
    p.setBrush(Paper);
    p.drawPath(path);
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

// `count` grey strokes, 2 units apart, starting at `top`. With top 11.5 and count 2 they fall at
// 11.5 and 13.5.
void textLines(QPainter& p, qreal left, qreal right, qreal top, int count)
{
    p.setPen(QPen(Metal, 1));
    for (int i = 0; i < count; ++i)
        p.drawLine(QPointF(left, top + i * 2), QPointF(right, top + i * 2));
}

void floppy(QPainter& p)
{
    p.setPen(inkPen());
    p.setBrush(Disk);
    // Half-unit coordinates place a 1-unit stroke exactly over one pixel row at 16 px. At 1.5 the
    // stroke covers 1 to 2 rather than smearing over two rows.
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1.5, 1.5);
    p.setBrush(Metal);
    p.drawRect(QRectF(4.5, 1.5, 6, 4));
    p.setBrush(Paper);
    p.drawRect(QRectF(3.5, 8.5, 9, 6));
}

// The painter is saved and restored so the move, turn and pen used here do not carry into the
// caller's later drawing.
void pencil(QPainter& p, QPointF tip, qreal length)
{
    // Drawn along the diagonal up and to the right from its tip.
    p.save();
    p.translate(tip);
    // After the move to the tip, turning by -45 degrees makes +x run up and to the right on
    // screen. The point then spans x 0 to 2.5 and the body spans 2.5 to `length`.
    p.rotate(-45);
    p.setPen(inkPen(0.8));
    p.setBrush(Accent);
    p.drawRect(QRectF(2.5, -1.5, length - 2.5, 3));
    p.setBrush(Paper);
    QPainterPath point;
    point.moveTo(0, 0);
    point.lineTo(2.5, -1.5);
    point.lineTo(2.5, 1.5);
    point.closeSubpath();
    p.drawPath(point);
    p.restore();
}

// The handle starts on the lens rim, at the point facing handleEnd. For centre (6.5, 6.5), radius
// 4.5 and end (14.5, 14.5) the distance is about 11.31, so it starts near (9.68, 9.68). The lens
// is drawn last, so its fill covers the handle's round cap.
void magnifier(QPainter& p, QPointF centre, qreal radius, QPointF handleEnd)
{
    p.setPen(QPen(Ink, 2.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF towards = handleEnd - centre;
    const qreal length = std::hypot(towards.x(), towards.y());
    p.drawLine(centre + towards * (radius / length), handleEnd);
    p.setPen(inkPen(1.4));
    p.setBrush(Lens);
    p.drawEllipse(centre, radius, radius);
}

// The curve is stroked first. The head is then filled with no pen, so it sits over the curve's
// start at (5, 6) with no outline.
void curvedArrow(QPainter& p)
{
    // Points left: undo. Redo draws it mirrored.
    QPainterPath bend;
    bend.moveTo(5, 6);
    bend.cubicTo(10, 4, 15, 7, 11.5, 13);
    p.setPen(QPen(Ink, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(bend);
    QPainterPath head;
    head.moveTo(1, 6.5);
    head.lineTo(6.5, 2.5);
    head.lineTo(6.5, 10);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Accent);
    p.drawPath(head);
}

using Drawing = std::function<void(QPainter&)>;

// A function-local static, built on the first call and shared by every engine afterwards. Its keys
// are the same names ActionIcon asks the theme for.
const std::map<QString, Drawing>& drawings()
{
    static const std::map<QString, Drawing> all = {
        { "document-new",
            [](QPainter& p) {
                page(p, QRectF(2.5, 1.5, 10, 13));
                p.setPen(QPen(Accent, 2.2, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF(12, 9), QPointF(12, 15));
                p.drawLine(QPointF(9, 12), QPointF(15, 12));
            } },
        { "document-open",
            [](QPainter& p) {
                p.setPen(inkPen());
                p.setBrush(Folder);
                QPainterPath back;
                back.moveTo(1.5, 3.5);
                back.lineTo(6, 3.5);
                back.lineTo(7.5, 5);
                back.lineTo(13.5, 5);
                back.lineTo(13.5, 13.5);
                back.lineTo(1.5, 13.5);
                back.closeSubpath();
                p.drawPath(back);
                p.setBrush(FolderFront);
                QPainterPath front;
                front.moveTo(4, 8);
                front.lineTo(15.5, 8);
                front.lineTo(13.5, 13.5);
                front.lineTo(1.5, 13.5);
                front.closeSubpath();
                p.drawPath(front);
            } },
        { "document-save", [](QPainter& p) { floppy(p); } },
        { "document-save-as",
            [](QPainter& p) {
                floppy(p);
                pencil(p, QPointF(8, 15), 10);
            } },
        { "document-print",
            [](QPainter& p) {
                p.setPen(inkPen());
                p.setBrush(Paper);
                p.drawRect(QRectF(4.5, 1.5, 7, 5));
                p.setBrush(Metal);
                p.drawRoundedRect(QRectF(1.5, 5.5, 13, 6), 1, 1);
                p.setBrush(Paper);
                p.drawRect(QRectF(4.5, 9.5, 7, 5));
                textLines(p, 6, 10, 11.5, 2);
                p.setPen(Qt::NoPen);
                p.setBrush(Accent);
                p.drawEllipse(QPointF(12.5, 7.5), 0.8, 0.8);
            } },
        { "edit-find", [](QPainter& p) { magnifier(p, QPointF(6.5, 6.5), 4.5, QPointF(14.5, 14.5)); } },
        { "edit-find-replace",
            [](QPainter& p) {
                page(p, QRectF(1.5, 1.5, 9, 12));
                textLines(p, 3.5, 7.5, 5, 3);
                magnifier(p, QPointF(10, 9), 3.2, QPointF(15, 14.5));
                pencil(p, QPointF(2, 15.5), 6);
            } },
        { "edit-undo", [](QPainter& p) { curvedArrow(p); } },
        { "edit-redo",
            [](QPainter& p) {
                // Moving by Grid and then mirroring maps each x to 16 - x. The undo arrow's head
                // tip at x = 1 therefore lands at x = 15, pointing right.
                p.translate(Grid, 0);
                p.scale(-1, 1);
                curvedArrow(p);
            } },
        { "edit-cut",
            [](QPainter& p) {
                // Open scissors, blades up, finger rings below.
                p.setPen(QPen(Metal.darker(140), 1.6, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF(5.5, 9.5), QPointF(11.5, 1));
                p.drawLine(QPointF(10.5, 9.5), QPointF(4.5, 1));
                p.setPen(inkPen(1.4));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(QPointF(4.5, 12.2), 2.4, 2.4);
                p.drawEllipse(QPointF(11.5, 12.2), 2.4, 2.4);
                p.setPen(Qt::NoPen);
                p.setBrush(Ink);
                p.drawEllipse(QPointF(8, 5.8), 0.9, 0.9);
            } },
        { "edit-copy",
            [](QPainter& p) {
                page(p, QRectF(1.5, 1.5, 8, 10));
                page(p, QRectF(6.5, 4.5, 8, 10));
                textLines(p, 8.5, 12, 8.5, 3);
            } },
        { "edit-paste",
            [](QPainter& p) {
                p.setPen(inkPen());
                p.setBrush(Board);
                p.drawRoundedRect(QRectF(2.5, 2.5, 11, 13), 1, 1);
                p.setBrush(Paper);
                p.drawRect(QRectF(4.5, 5.5, 7, 8));
                textLines(p, 6, 10, 8, 3);
                p.setPen(inkPen());
                p.setBrush(Metal);
                p.drawRoundedRect(QRectF(5.5, 1, 5, 3), 1, 1);
            } },
    };
    return all;
}

// Draws one of our pictures at any size; greyed and faint for a disabled action.
class DrawnIconEngine : public QIconEngine {
public:
    // Each engine keeps its own copy of the drawing function and of the name that QIcon::name()
    // reports.
    DrawnIconEngine(QString name, Drawing drawing)
        : m_name(std::move(name))
        , m_drawing(std::move(drawing))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // A painter with no device counts as ratio 1. On a ratio-2 screen the image is rendered at
        // twice the rect's pixels, so the icon stays sharp.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap picture = scaledPixmap(rect.size(), mode, state, ratio);
        painter->drawPixmap(rect, picture);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        // Sized in device pixels: a 16x16 request at scale 2 gives 32x32. The painter scale set
        // after it, 32/16 = 2, then maps the grid onto the whole image.
        QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(image.width() / Grid, image.height() / Grid);
            m_drawing(p);
        }
        if (mode == QIcon::Disabled) {
            for (int y = 0; y < image.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    // The format is premultiplied, so colour must never exceed alpha. Scaling both
                    // by 2/5 keeps that true. Opaque white (255, 255, 255, 255) becomes grey 102
                    // with alpha 102.
                    const int alpha = qAlpha(line[x]) * 2 / 5;
                    const int grey = qGray(line[x]) * 2 / 5;
                    line[x] = qRgba(grey, grey, grey, alpha);
                }
            }
        }
        QPixmap result = QPixmap::fromImage(image);
        // With the ratio set, a 32x32 pixmap at scale 2 is laid out as 16x16 logical pixels.
        result.setDevicePixelRatio(scale);
        return result;
    }

    // A drawn picture can be rendered at any size, so the size asked for is the size given.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    // The copy gets the same name and its own copy of the same drawing function.
    QIconEngine* clone() const override { return new DrawnIconEngine(m_name, m_drawing); }
    QString key() const override { return QStringLiteral("corvanite-drawn"); }
    QString iconName() override { return m_name; }
    // An engine exists only for a name found in the table, so there is always a picture.
    bool isNull() override { return false; }

private:
    QString m_name;
    Drawing m_drawing;
};

} // namespace

// An unknown name gives a null QIcon. For a known one, the QIcon takes ownership of the engine
// created with new.
QIcon DrawnActionIcon(const QString& name)
{
    const auto found = drawings().find(name);
    if (found == drawings().end())
        return QIcon();
    return QIcon(new DrawnIconEngine(name, found->second));
}

// The theme icon wins whenever the theme has one, even if this file draws a picture for that name.
QIcon ActionIcon(const QString& name)
{
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return DrawnActionIcon(name);
}

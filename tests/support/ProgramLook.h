#pragma once
// The program's own look (Fusion, its palette and its application style sheet) for one test, and the
// test program's look again afterwards: colours a window sets must show under the sheet that the
// program applies at start, not only under the bare platform style.
#include "setup/EmeraldLightSlate.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <QWidget>
#include <cstdlib>

namespace testsupport {

class ProgramLook {
public:
    ProgramLook()
        : m_sheet(qApp->styleSheet())
        , m_palette(QApplication::palette())
        , m_style(QApplication::style()->name())
    {
        ApplyEmeraldLightSlate(*qApp);
    }
    ~ProgramLook()
    {
        qApp->setStyleSheet(m_sheet);
        QApplication::setStyle(m_style);
        QApplication::setPalette(m_palette);
    }
    ProgramLook(const ProgramLook&) = delete;
    ProgramLook& operator=(const ProgramLook&) = delete;

private:
    QString m_sheet;
    QPalette m_palette;
    QString m_style;
};

// What `widget` shows, as one image in device-independent pixels. Kept as `name`.png in the folder
// CORVANITE_SCREENSHOT_DIR names, when it is set, for a person to look at.
inline QImage shotOf(QWidget* widget, const char* name)
{
    QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* folder = std::getenv("CORVANITE_SCREENSHOT_DIR"); folder && *folder)
        image.save(QString::fromLocal8Bit(folder) + '/' + QString::fromLatin1(name) + ".png");
    return image;
}

// How many pixels of `image` within `area` are close to `colour` (each channel within `slack`).
inline int pixelsLike(const QImage& image, const QRect& area, const QColor& colour, int slack = 24)
{
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= slack && std::abs(c.green() - colour.green()) <= slack
                && std::abs(c.blue() - colour.blue()) <= slack)
                ++count;
        }
    return count;
}

} // namespace testsupport

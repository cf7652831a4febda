// The firmware dialog and the editor window show their own colours under the program's application
// style sheet, as pixels of the drawn window say (not as the palette claims).
#include "../support/ProgramLook.h"
#include "../support/TestSupport.h"
#include "device/EditFile.h"
#include "device/UpdateFirmware.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using testsupport::pixelsLike;
using testsupport::ProgramLook;
using testsupport::shotOf;

// GreyBlue is the firmware dialog's background; Yellow and White are its two label text colours.
const QColor GreyBlue(119, 136, 153);
const QColor Yellow(255, 255, 0);
const QColor White(255, 255, 255);

// The part of `image` that `child` of `window` covers.
QRect areaOf(QWidget* window, QWidget* child)
{
    // mapTo gives the child's top-left corner in the window's coordinates, so the rectangle
    // indexes a shot of the whole window.
    return QRect(child->mapTo(window, QPoint(0, 0)), child->size());
}

TEST(WindowColoursTest, TheFirmwareDialogShowsYellowAndWhiteTextOnGreyBlue)
{
    // Held for the whole test so the dialog is drawn under the program's look, not the default
    // style.
    ProgramLook look;
    TUpdateFirmwareF d;
    d.FirmwareVersion = 106;
    d.FirmwareLetter = 'a';
    d.FirmwarePath = "/opt/corvanite/HexFiles/FXP_V106a.HEX";
    d.DeviceVersion = 105;
    d.DeviceLetter = 'a';
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    const QImage shot = shotOf(&d, "firmware-dialog");

    // (3, 3) lies just inside the window's edge, clear of every label.
    EXPECT_EQ(shot.pixelColor(3, 3), GreyBlue) << "background " << shot.pixelColor(3, 3).name().toStdString();
    const QRect title = areaOf(&d, d.Label1);
    // A pixel just inside the title label's top-right corner, where no text reaches, shows whether
    // the label paints a background of its own.
    EXPECT_EQ(shot.pixelColor(title.right() - 1, title.top() + 1), GreyBlue) << "behind the title";
    // More than 30 pixels within 40 of yellow show that text was drawn in yellow; no pixel within
    // 8 of white shows that no light background sits behind it.
    EXPECT_GT(pixelsLike(shot, title, Yellow, 40), 30) << "yellow title text";
    EXPECT_EQ(pixelsLike(shot, title, White, 8), 0) << "no light grey or white behind the title";
    const QRect warning = areaOf(&d, d.Label2);
    EXPECT_GT(pixelsLike(shot, warning, White, 40), 30) << "white warning text";
    // More than half the warning label's area is within 4 of grey-blue, so its white text lies
    // directly on the window's background.
    EXPECT_GT(pixelsLike(shot, warning, GreyBlue, 4), warning.width() * warning.height() / 2)
        << "the warning lies on the grey-blue";
}

TEST(WindowColoursTest, TheEditorIsLightYellowAndAViewerNearlyWhite)
{
    struct Case {
        bool viewOnly;
        const char* shot;
        QColor background;
    };
    // The editor and the read-only viewer differ only in `viewOnly`, and each must show its own
    // background.
    const Case cases[] = {
        { false, "editor", QColor(255, 255, 206) },
        { true, "viewer", QColor(249, 249, 249) },
    };
    ProgramLook look;
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.txt");
    testsupport::writeFile(path, "Channel 1\r\nChannel 2\r\n");
    for (const Case& c : cases) {
        // A new top-level window per row; closeAll at the end of the row closes it before the next
        // row opens.
        auto* w = new TEditFileF(nullptr, path, {}, false, c.viewOnly, false);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        const QImage shot = shotOf(w, c.shot);
        QWidget* page = w->TextEditor->viewport();
        const QRect area = areaOf(w, page);
        // Four pixels in from the viewport's bottom-right corner, away from the two short lines of
        // text.
        const QPoint corner = area.bottomRight() - QPoint(4, 4);
        EXPECT_EQ(shot.pixelColor(corner), c.background)
            << c.shot << ": " << shot.pixelColor(corner).name().toStdString();
        // More than 10 pixels within 60 of black show that the text itself was drawn dark on that
        // background.
        EXPECT_GT(pixelsLike(shot, area, QColor(0, 0, 0), 60), 10) << c.shot << ": dark text";
        TEditFileF::closeAll();
    }
}

} // namespace

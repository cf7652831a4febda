// The firmware-update dialog on the offscreen platform: its texts, that it can be left until the logger
// takes the image, and that it cannot be stopped once it has.
#include "device/UpdateFirmware.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Records the dialog's three hooks: how many starts and stops ran, and the `whole` flag of each
// end in order.
struct Calls {
    int starts = 0;
    int stops = 0;
    std::vector<bool> ends;
};

// Fixes the image at V1.06a and sets the logger's version and letter. setHooks takes the start,
// stop and end hooks in that order, and they write into `calls` by reference.
void prepare(TUpdateFirmwareF& d, Calls& calls, int deviceVersion, char deviceLetter)
{
    d.FirmwareVersion = 106;
    d.FirmwareLetter = 'a';
    d.FirmwarePath = "/opt/corvanite/HexFiles/FXP_V106a.HEX";
    d.DeviceVersion = deviceVersion;
    d.DeviceLetter = deviceLetter;
    d.setHooks(
        { [&calls](TUpdateFirmwareF&) { ++calls.starts; }, [&calls](TUpdateFirmwareF&) { ++calls.stops; },
            [&calls](TUpdateFirmwareF&, bool whole) { calls.ends.push_back(whole); } });
}

TEST(UpdateFirmwareWindowTest, ShowsTheUpdateThenTheRunningUpdate)
{
    struct Case {
        int device;
        char letter;
        const char* ready;
        const char* running;
    };
    // With device letter ' ' the gap before "to" is two spaces. Device version 0 gives no "from"
    // part.
    const Case cases[] = {
        { 105, 'a', "Update Firmware V1.05a to V1.06a :", "Updating Firmware V1.05a to V1.06a :" },
        { 105, ' ', "Update Firmware V1.05  to V1.06a :", "Updating Firmware V1.05  to V1.06a :" },
        { 0, ' ', "Update Firmware to V1.06a :", "Updating Firmware to V1.06a :" },
    };
    for (const Case& c : cases) {
        TUpdateFirmwareF d;
        Calls calls;
        prepare(d, calls, c.device, c.letter);
        d.show();
        EXPECT_EQ(d.windowTitle(), "Updating Firmware");
        EXPECT_EQ(d.Label1->text(), c.ready);
        EXPECT_EQ(d.Label2->text(), "WARNING: Cannot be stopped once started!");
        EXPECT_TRUE(d.Label2->font().italic());
        EXPECT_EQ(d.CancelButton->text(), "Cancel");
        // Start is the default button, so Enter starts the update.
        EXPECT_TRUE(d.StartButton->isDefault());
        // The window's own palette colour; WindowColoursTest checks the drawn pixels separately.
        EXPECT_EQ(d.palette().color(QPalette::Window), QColor(119, 136, 153));

        // A real click runs the start hook once and switches the title and labels to their running
        // texts.
        QTest::mouseClick(d.StartButton, Qt::LeftButton);
        EXPECT_EQ(calls.starts, 1);
        EXPECT_EQ(d.windowTitle(), "Updating Firmware (PLEASE WAIT!) ...");
        EXPECT_EQ(d.Label1->text(), c.running);
        EXPECT_EQ(d.Label2->text(), "File: FXP_V106a.HEX");
        EXPECT_FALSE(d.Label2->font().italic());
        EXPECT_FALSE(d.StartButton->isEnabled());
        // A second click starts nothing more.
        d.StartButtonClick();
        EXPECT_EQ(calls.starts, 1);
    }
}

// While running, close() is refused and Escape does not hide the dialog, and neither runs the end
// hook. Cancel runs the stop hook, then the end hook with false. The first label's text is kept
// and appended to the error title. A second click on "Done!" hides the dialog.
TEST(UpdateFirmwareWindowTest, ARunningUpdateIsLeftByCancelNotByClosing)
{
    TUpdateFirmwareF d;
    Calls calls;
    prepare(d, calls, 105, ' ');
    d.show();
    QTest::mouseClick(d.StartButton, Qt::LeftButton);
    ASSERT_TRUE(d.running());

    EXPECT_FALSE(d.close());
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(calls.ends.empty());

    d.Label1->setText("Transfer stopped");
    QTest::mouseClick(d.CancelButton, Qt::LeftButton);
    EXPECT_EQ(calls.stops, 1);
    EXPECT_EQ(calls.ends, std::vector<bool>({ false }));
    EXPECT_FALSE(d.recordsVersion());
    EXPECT_EQ(d.CancelButton->text(), "Done!");
    EXPECT_EQ(d.Label1->text(), "Transfer stopped");
    EXPECT_EQ(d.windowTitle(), "Firmware Update: ERROR! Transfer stopped");
    EXPECT_TRUE(d.isVisible());

    QTest::mouseClick(d.CancelButton, Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());
}

TEST(UpdateFirmwareWindowTest, OnceTheLoggerTookABlockTheUpdateCannotBeStopped)
{
    TUpdateFirmwareF d;
    Calls calls;
    prepare(d, calls, 105, ' ');
    d.show();
    QTest::mouseClick(d.StartButton, Qt::LeftButton);
    ASSERT_TRUE(d.CancelButton->isEnabled());

    // FirstBlockTaken disables Cancel, and Start stays disabled.
    d.FirstBlockTaken();
    EXPECT_FALSE(d.CancelButton->isEnabled());
    EXPECT_FALSE(d.StartButton->isEnabled());
    // Neither the button's handler nor the close box stops it now.
    d.CancelButtonClick();
    EXPECT_FALSE(d.close());
    EXPECT_EQ(calls.stops, 0);
    EXPECT_TRUE(calls.ends.empty());
    EXPECT_TRUE(d.running());

    // The sender's end (its silence limit among them) still ends the update.
    d.Done(false);
    EXPECT_EQ(d.CancelButton->text(), "Done!");
    EXPECT_TRUE(d.CancelButton->isEnabled());
    EXPECT_EQ(calls.ends, std::vector<bool>({ false }));
    QTest::mouseClick(d.CancelButton, Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());
}

// The end hook runs exactly once, with true only when a started update ended whole. A second Done
// changes neither the hook calls, the title nor the recorded version. Once ended the dialog
// closes, and without a stop text the title carries no suffix.
TEST(UpdateFirmwareWindowTest, OnlyAWholeImageRecordsTheNewVersion)
{
    struct Case {
        bool started;
        bool whole;
        bool recorded;
        const char* title; // after the end: no longer asking the user to wait
    };
    const Case cases[] = { { true, true, true, "Firmware Update: Success!" },
        { true, false, false, "Firmware Update: ERROR!" },
        { false, false, false, "Firmware Update: ERROR!" } };
    for (const Case& c : cases) {
        TUpdateFirmwareF d;
        Calls calls;
        prepare(d, calls, 105, ' ');
        d.show();
        if (c.started)
            d.StartButtonClick();
        d.Done(c.whole);
        d.Done(true); // a second end changes nothing
        EXPECT_EQ(calls.ends, std::vector<bool>({ c.started && c.whole }));
        EXPECT_EQ(d.recordsVersion(), c.recorded);
        EXPECT_EQ(d.windowTitle(), c.title);
        EXPECT_EQ(d.CancelButton->text(), "Done!");
        EXPECT_TRUE(d.CancelButton->isEnabled());
        EXPECT_TRUE(d.close());
    }
}

} // namespace

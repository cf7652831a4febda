// The device tab of the real main window against the logger simulator, over its pseudo-terminal and
// its loopback TCP server: linking, identity, clock, tree and listing, the maximum-rate switch and its
// way back, and the file operations as the simulator's folder shows them afterwards.
#include "../setup/Unprivileged.h"
#include "MainDeviceFixture.h"
#include "device/DeviceSession.h"
#include "device/EditFile.h"
#include "device/UpdateFirmware.h"
#include "main/Main.h"
#include "main/UploadDialog.h"
#include "platform/PortMap.h"
#include "platform/SerialPort.h"
#include "platform/WholeFile.h"
#include "setup/Setup.h"
#include "setup/Startup.h"
#include "util/Util.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using fxsimtest::Sim;
using testsupport::DataFolder;

// ---- Linking over both links, coalesced and bytewise, at several clock offsets -------------------

// The simulator's clock shows whole seconds and its reply takes a moment to be read, so a logger
// set N s ahead reads as up to a second (plus the reply's way) less; the cases keep clear of 5 s.
// The exact threshold (4.9 s, 5 s) is tested on the session itself with a pinned clock.
struct LinkCase {
    // Label printed with every failure of its case.
    const char* name;
    // True links over the simulator's pseudo-terminal at 19200; false links over its TCP server.
    bool serial;
    // Passed as the simulator's --write option; the cases use "coalesced" and "bytewise".
    const char* write;
    int clockOffset; // seconds the logger runs ahead of the computer
    // Whether exactly one "CK=" line is expected in the transcript; false expects none.
    bool setsClock;
};

// Runs the link test once per LinkCase on the shared device fixture.
class LinkTableTest : public MainDeviceTest, public ::testing::WithParamInterface<LinkCase> { };

// Each case starts the simulator with its write mode and clock offset, then shows the device tab.
// It then checks the identity label, the count of clock commands, the linking order and both grids
// against the small file system that startSim writes.
TEST_P(LinkTableTest, LinksShowsTheLoggerAndSetsItsClockOnlyWhenOff)
{
    const LinkCase& c = GetParam();
    ASSERT_TRUE(startSim({ "--write", c.write, "--clock-offset", QString::number(c.clockOffset) }));
    startWindow(c.serial);
    ASSERT_TRUE(linkIdle()) << c.name << ": state " << m_window->DeviceState;

    // The simulator's identity is the same in every case, so every transport and write mode must
    // yield this label.
    EXPECT_EQ(m_window->LinkedToLabel->text(), "V1.06a 08/20/20") << c.name;
    const QList<QByteArray> lines = programLines(m_sim.transcriptPath());
    // "CK\r" alone reads the clock; only lines beginning "CK=" set it. With an offset of 7 s one
    // such line is expected, with 4 s none.
    const auto setClock
        = std::count_if(lines.begin(), lines.end(), [](const QByteArray& l) { return l.startsWith("CK="); });
    EXPECT_EQ(setClock, c.setsClock ? 1 : 0) << c.name << ": logger clock " << c.clockOffset << " s off";
    // sentInOrder allows lines between these, so a "CK=" line after "CK\r" does not break the
    // order.
    const QList<QByteArray> order = { "\x05", "CK\r", "TREE \\\r", "DIR /\r" };
    EXPECT_TRUE(sentInOrder(order)) << c.name;
    // startWindow was called without switchToMax, so the maximum-rate command must not appear.
    EXPECT_EQ(countSent("BAUD=921600\r"), 0) << c.name << ": no switch unless asked for";
    // gridTexts skips empty first cells; "2020" follows "logs" because the tree shows logs/2020
    // under it.
    EXPECT_EQ(gridTexts(m_window->FX_DirGrid), QStringList({ "(root)", "data", "logs", "2020" })) << c.name;
    EXPECT_EQ(gridTexts(m_window->FX_FileGrid), QStringList({ "a.txt", "B.bin" })) << c.name;
    // The fixture's error hook appends every reported message to m_messages, so any error text
    // fails the case.
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join("|").toStdString();
}

// Both transports meet both write modes. The offsets 0 and 4 stay under the 5 s threshold, while
// -5, 7 and 3600 cross it and expect a clock set.
INSTANTIATE_TEST_SUITE_P(Links, LinkTableTest,
    ::testing::Values(LinkCase { "tcp, coalesced, clock in step", false, "coalesced", 0, false },
        LinkCase { "tcp, bytewise, 4 s ahead", false, "bytewise", 4, false },
        LinkCase { "pty, coalesced, 5 s behind", true, "coalesced", -5, true },
        LinkCase { "pty, bytewise, 7 s ahead", true, "bytewise", 7, true },
        LinkCase { "tcp, bytewise, an hour ahead", false, "bytewise", 3600, true }));

// Starts with switchToMax set, so linking switches the line to 921600 while the stored entry keeps
// 19200. The test then checks that leaving the tab and closing the program each send the line back
// to 19200.
TEST_F(MainDeviceTest, MaximumRateIsAnOverrideThatLeavingAndExitUndo)
{
    ASSERT_TRUE(startSim({}));
    startWindow(true, true);
    ASSERT_TRUE(linkIdle()) << "state " << m_window->DeviceState << " " << m_messages.join("|").toStdString();
    // The switch comes first: one 0x05 byte at the normal rate, then the rate command, then
    // another 0x05 at the new rate, then the usual clock, tree and listing.
    EXPECT_TRUE(sentInOrder({ "\x05", "BAUD=921600\r", "\x05", "CK\r", "TREE \\\r", "DIR /\r" }));
    // The simulator writes this transcript line once it runs at the new rate itself.
    EXPECT_TRUE(m_sim.waitForTranscript("## rate 921600"));
    EXPECT_EQ(m_window->DCom->baudRate(), 921600u);
    // Only DCom runs at 921600; SavedBaudRate holds the rate the line goes back to.
    EXPECT_EQ(::Setup.ConnectionTable[0].BaudRate, 19200u) << "the stored entry keeps the normal rate";
    EXPECT_EQ(m_window->SavedBaudRate, 19200);
    // Takes the status text between the first ':' and the next ','. For "x: 921600, y" it yields "
    // 921600", with the leading blank kept, as the expectations below spell it.
    const auto shownRate
        = [&] { return m_window->LinkedToStatusBar->text().section(':', 1).section(',', 0, 0); };
    EXPECT_EQ(shownRate(), " 921600") << "the status line shows the rate the line runs at";

    // Leaving the tab sets both ends back.
    m_window->MainTabControl->setCurrentWidget(m_window->TerminalTabSheet);
    // Leaving the tab sends the rate command back, and the simulator logs its own return to 19200.
    EXPECT_TRUE(m_sim.waitForTranscript("## rate 19200"));
    EXPECT_EQ(m_window->DCom->baudRate(), 19200u);
    EXPECT_EQ(shownRate(), " 19200");
    // One return so far; the close below must send the second.
    EXPECT_EQ(countSent("BAUD=19200\r"), 1);

    // Again at the maximum rate, then the program ends on the device tab.
    ASSERT_TRUE(linkIdle());
    // Showing the tab again relinks and switches up once more.
    EXPECT_EQ(m_window->DCom->baudRate(), 921600u);
    // The close happens on the device tab at 921600, so the rate must go back before the program
    // ends and writes its settings.
    m_window->close();
    EXPECT_EQ(countSent("BAUD=19200\r"), 2);
    const QByteArray ini = testsupport::readFile(m_folder.iniPath());
    // In the stored settings the first field is the port number and the second the rate, as in
    // LoopbackIni, so the 921600 override must not reach the file.
    EXPECT_TRUE(ini.contains("Connection1Settings=" + QByteArray::number(m_com) + ",19200,"))
        << ini.constData();
    // Waits 200 ms for the line the simulator logs when bytes arrive at a rate other than its own;
    // none may appear.
    EXPECT_FALSE(m_sim.waitForTranscript("input at 921600 baud while", 200ms))
        << "the program's line and the logger must agree on the rate";
}

// The tab is shown again while the return to the normal rate is still under way. The session must
// finish that return, then link and switch up afresh.
TEST_F(MainDeviceTest, ShowingTheTabAgainWhileTheRateGoesBackRelinksAfterwards)
{
    ASSERT_TRUE(startSim({}));
    startWindow(true, true);
    ASSERT_TRUE(linkIdle());
    // Baseline count of 0x05 bytes, so the relink afterwards shows as a larger count.
    const int enqs = countSent("\x05");
    // The user is back on the device tab before the logger has gone back to the normal rate.
    QTimer::singleShot(150, m_window.get(),
        [this] { m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet); });
    m_window->MainTabControl->setCurrentWidget(m_window->TerminalTabSheet);
    // The device tab is current again as soon as the change to the terminal tab returns. That
    // change therefore kept events running for at least the 150 ms the timer waited.
    EXPECT_EQ(m_window->MainTabControl->currentWidget(), m_window->FerroxPlusTabSheet);
    ASSERT_TRUE(idle());
    EXPECT_GT(countSent("\x05"), enqs);
    // The order sent: back to 19200, a new 0x05, up to 921600, another 0x05.
    EXPECT_TRUE(sentInOrder({ "BAUD=19200\r", "\x05", "BAUD=921600\r", "\x05" }));
    EXPECT_EQ(m_window->DCom->baudRate(), 921600u);
}

// With the setting off the link stays at 19200. Ticking the box while idle must store the setting,
// relink and switch once.
TEST_F(MainDeviceTest, CheckingTheMaximumRateBoxWhileIdleRelinksAndSwitches)
{
    ASSERT_TRUE(startSim({}));
    startWindow(true, false);
    ASSERT_TRUE(linkIdle());
    EXPECT_EQ(countSent("BAUD=921600\r"), 0);
    m_window->SwitchToMaxBaudCheckBox->click();
    // The click writes the setting into Setup at once, before any link step runs.
    EXPECT_TRUE(::Setup.SwitchToMaxBaud);
    // Exactly one switch is sent, not one per tick.
    ASSERT_TRUE(waitFor([&] { return countSent("BAUD=921600\r") == 1; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_window->DCom->baudRate(), 921600u);
    EXPECT_EQ(m_window->LinkedToLabel->text(), "V1.06a 08/20/20");
}

// With "--silent DEL" the delete goes unanswered, so the session is waiting in that step when the
// tab is left.
TEST_F(MainDeviceTest, LeavingTheTabWhileAStepWaitsStillRestoresTheNormalRate)
{
    ASSERT_TRUE(startSim({ "--silent", "DEL" }));
    startWindow(true, true);
    ASSERT_TRUE(linkIdle());
    m_window->FXFileDeleteList = { "/a.txt" };
    // StartDeviceStep returns false when the step cannot start; the case stops there.
    ASSERT_TRUE(m_window->StartDeviceStep(dsDeleteFiles));
    // The program has now sent the command that the simulator will not answer.
    ASSERT_TRUE(waitFor([&] { return countSent("DEL \"/a.txt\"\r") == 1; }));
    m_window->MainTabControl->setCurrentWidget(m_window->TerminalTabSheet);
    EXPECT_TRUE(m_sim.waitForTranscript("## rate 19200"));
    // The port is back at 19200 and the session timer has stopped, although the step never got its
    // answer.
    EXPECT_EQ(m_window->DCom->baudRate(), 19200u);
    EXPECT_FALSE(m_window->FerroxTimer->isActive());
    // Shown again, the session links afresh at the normal rate and switches again.
    ASSERT_TRUE(linkIdle());
    EXPECT_EQ(m_window->DCom->baudRate(), 921600u);
}

// The simulator never answers TREE, so linking stops after the identity and the clock. The session
// must give up in dsDead, stop its timer and let the user leave the tab.
TEST_F(MainDeviceTest, AnUnansweredCommandEndsInTheNoAnswerPathAndTheTabStaysUsable)
{
    ASSERT_TRUE(startSim({ "--silent", "TREE" }));
    startWindow(false);
    m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
    // Allows 60 s for the no-answer path, three times the default wait.
    ASSERT_TRUE(waitFor([&] { return m_window->DeviceState == dsDead; }, 60000));
    // The label the window shows when no logger answered.
    EXPECT_EQ(m_window->LinkedToLabel->text(), "No Ferrox Plus!");
    EXPECT_FALSE(m_window->FerroxTimer->isActive());
    m_window->MainTabControl->setCurrentWidget(m_window->TerminalTabSheet);
    // The tab change is not held back by the dead session.
    EXPECT_EQ(m_window->MainTabControl->currentWidget(), m_window->TerminalTabSheet);
}

// Counts the sounds made through the hook that SetSoundHook installs; each test zeroes it before
// acting.
int g_beeps = 0;
// Matches the sound hook's signature; the argument is ignored.
void countBeep(unsigned int)
{
    ++g_beeps;
}

// A left click on a grid row as the user makes it.
void clickRow(QTableWidget* grid, int row)
{
    // visualRect is in viewport coordinates, so the click goes to the viewport at the row's
    // centre, where a real click would land.
    const QRect cell = grid->visualRect(grid->model()->index(row, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

// With "--delay DIR=3 --delay-ms 1500" the third DIR is answered 1.5 s late. The link's "DIR /" is
// the first, the click on logs sends the second, and the later click on the root sends the late
// third. That third DIR keeps the session in dsListing long enough to test the refusals.
TEST_F(MainDeviceTest, ClicksListOnceRenameOnTheSecondClickAndWaitForAnIdleSession)
{
    ASSERT_TRUE(startSim({ "--delay", "DIR=3", "--delay-ms", "1500" }));
    startWindow(false);
    ASSERT_TRUE(linkIdle());
    // Installs the beep counter; the test removes it at its end.
    SetSoundHook(countBeep);
    g_beeps = 0;
    TMainF& w = *m_window;

    // One click on another folder lists it, once.
    clickRow(w.FX_DirGrid, 2);
    ASSERT_TRUE(idle());
    // A single click sends one listing, not one per press and release.
    EXPECT_EQ(countSent("DIR /logs\r"), 1);
    EXPECT_EQ(gridTexts(w.FX_FileGrid), QStringList({ "l.txt" }));
    // The first click only lists; no name edit opens.
    EXPECT_FALSE(w.RenameEdit->isVisible());

    // A second click on the listed folder opens its name, laid over the row after the picture.
    clickRow(w.FX_DirGrid, 2);
    ASSERT_TRUE(w.RenameEdit->isVisible());
    EXPECT_EQ(w.RenameEdit->text(), "logs");
    const QRect cell = w.FX_DirGrid->visualRect(w.FX_DirGrid->model()->index(2, 0));
    const QPoint rowAt = w.FX_DirGrid->viewport()->mapTo(w.FerroxPlusTabSheet, cell.topLeft());
    // For this row the edit sits 1*6 + 4 + 20 = 30 pixels to the right of the row's left edge,
    // level with its top.
    EXPECT_EQ(w.RenameEdit->x(), rowAt.x() + 1 * 6 + 4 + 20);
    EXPECT_EQ(w.RenameEdit->y(), rowAt.y());
    // Committed unchanged by a click on a file: nothing is sent, and that click does not rename.
    clickRow(w.FX_FileGrid, 0);
    EXPECT_FALSE(w.RenameEdit->isVisible());
    EXPECT_EQ(w.DeviceState, dsIdle);

    // A file: first click selects, the second renames; a tree click between prevents it.
    clickRow(w.FX_FileGrid, 0);
    EXPECT_TRUE(w.RenameEdit->isVisible());
    w.RenameEdit->setText("l.txt");
    // Committed with its own name, so no REN is sent.
    w.RenameEditMouseLeave();
    // Row 0 is the root; its listing is the third DIR, which the simulator holds back 1.5 s.
    clickRow(w.FX_DirGrid, 0); // lists the root: the third DIR, answered late
    ASSERT_EQ(w.DeviceState, dsListing);
    clickRow(w.FX_FileGrid, 0);
    // Because of the tree click in between, this file click only selects and does not rename.
    EXPECT_FALSE(w.RenameEdit->isVisible());

    // While the listing runs, a commit that needs the session is refused with the notice beep and
    // the edit stays open; once idle it goes through.
    w.FX_RenameFileClick();
    ASSERT_TRUE(w.RenameEdit->isVisible());
    w.RenameEdit->setText("m.txt");
    const int before = g_beeps;
    // The commit returns false when it is refused; the edit keeps the new text for a later try.
    EXPECT_FALSE(w.RenameEditMouseLeave());
    EXPECT_GT(g_beeps, before);
    EXPECT_TRUE(w.RenameEdit->isVisible());
    ASSERT_TRUE(idle());
    // The listing still shows /logs (the folder the rename belongs to), though the tree moved on.
    EXPECT_TRUE(w.RenameEditMouseLeave());
    ASSERT_TRUE(idle());
    EXPECT_TRUE(sentInOrder({ "REN \"/logs/l.txt\" \"/logs/m.txt\"\r" }));
    // The simulator's folder shows the new name, so the command was carried out and not only sent.
    EXPECT_TRUE(QFileInfo::exists(m_sim.root() + "/logs/m.txt"));
    // Removes the hook so that later tests beep normally.
    SetSoundHook(nullptr);
}

// Opens the file popup over a row, then a new-folder edit under the root, and checks what each one
// selects and where the edit appears.
TEST_F(MainDeviceTest, PopupShowsTheSizeAndNewNamesOpenOnABlankRow)
{
    ASSERT_TRUE(startSim({}));
    startWindow(false);
    ASSERT_TRUE(linkIdle());
    TMainF& w = *m_window;

    // The popup over the second file selects it and shows its listed size.
    const QRect second = w.FX_FileGrid->visualRect(w.FX_FileGrid->model()->index(1, 0));
    // Queued before the popup opens, so the menu closes as soon as events run and the popup call
    // can return.
    QTimer::singleShot(0, &w, [&] { w.FX_FilePopupMenu->close(); });
    w.FX_FilePopupMenuPopup(second.center());
    EXPECT_EQ(w.FX_FileGrid->currentRow(), 1);
    // B.bin holds the 300 bytes that startSim wrote.
    EXPECT_EQ(w.FXFMenu_FileSize->text(), "Size = 300");
    // RenameRow follows the popup's row, so a later rename would act on B.bin.
    EXPECT_EQ(w.RenameRow, 1);
    EXPECT_FALSE(w.RenameEdit->isVisible()) << "selecting by the popup opens no rename";

    // A new folder under the root: a blank row 1, the edit 30 pixels into the grid.
    w.FX_DirGrid->setCurrentCell(0, 0);
    w.FX_DirNewClick();
    // The blank row goes in right below the selected root, at row 1.
    EXPECT_EQ(w.BlankDirRow, 1);
    EXPECT_EQ(gridTexts(w.FX_DirGrid), QStringList({ "(root)", "data", "logs", "2020" }));
    // gridTexts skips the blank row, so four names remain while the grid has five rows.
    EXPECT_EQ(w.FX_DirGrid->rowCount(), 5);
    const QPoint gridLeft = w.FX_DirGrid->viewport()->mapTo(w.FerroxPlusTabSheet, QPoint(0, 0));
    // The edit lies 30 pixels in from the grid's left edge.
    EXPECT_EQ(w.RenameEdit->x(), gridLeft.x() + 30);
    // Committed empty: the blank row goes and nothing is sent.
    w.RenameEditMouseLeave();
    // An empty commit removes the blank row and resets BlankDirRow to -1.
    EXPECT_EQ(w.BlankDirRow, -1);
    EXPECT_EQ(w.FX_DirGrid->rowCount(), 4);
    EXPECT_EQ(w.DeviceState, dsIdle);
    // No MD for the bare root path is sent.
    EXPECT_EQ(countSent("MD \"/\"\r"), 0);
}

// Writes a file whose name holds 0xE9 bytes, lists it and renames it, then checks that the REN
// carries the name's original bytes.
TEST_F(MainDeviceTest, NamesWithLatin1BytesAreShownAndGoBackUnchanged)
{
    const QByteArray raw = "r\xe9sum\xe9.txt";
    // Made first because the file must exist before the simulator lists the root; startSim's
    // mkpath then finds the folder already there.
    QDir().mkpath(m_sim.root());
    // The name's bytes as they are, whatever the locale makes of them.
    const QByteArray path = QFile::encodeName(m_sim.root()) + "/" + raw;
    // fopen takes the path bytes as they are, so no conversion of the name happens on the way to
    // the disk.
    std::FILE* f = std::fopen(path.constData(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("cv", f);
    std::fclose(f);
    ASSERT_TRUE(startSim({}));
    startWindow(false);
    ASSERT_TRUE(linkIdle());
    const QStringList shown = gridTexts(m_window->FX_FileGrid);
    // fromLatin1 maps each byte to one character, so each 0xE9 becomes a single character in the
    // shown name.
    ASSERT_TRUE(shown.contains(QString::fromLatin1(raw))) << shown.join("|").toStdString();
    // The row is found by its shown text; the index is narrowed from qsizetype.
    m_window->FX_FileGrid->setCurrentCell(int(shown.indexOf(QString::fromLatin1(raw))), 0);
    m_window->FX_RenameFileClick();
    m_window->RenameEdit->setText("cv.txt");
    ASSERT_TRUE(m_window->RenameEditMouseLeave());
    ASSERT_TRUE(idle());
    // Built from raw, so the command must carry the same bytes that the name had on disk.
    EXPECT_TRUE(sentInOrder({ "REN \"/" + raw + "\" \"/cv.txt\"\r" }));
    // The content moved with the name.
    EXPECT_EQ(testsupport::readFile(m_sim.root() + "/cv.txt"), "cv");
    EXPECT_TRUE(gridTexts(m_window->FX_FileGrid).contains("cv.txt"));
}

// Picks the text-file mask and checks that each later listing, of the root and then of logs,
// carries it.
TEST_F(MainDeviceTest, FilterListsTheSelectedFolderWithItsMask)
{
    ASSERT_TRUE(startSim({}));
    startWindow(false);
    ASSERT_TRUE(linkIdle());
    m_window->FX_FilterComboBox->setCurrentIndex(1); // "Text Files (*.txt)"
    ASSERT_TRUE(idle());
    // For the root the mask goes out alone, without a leading slash; inside a folder it follows
    // the folder's path.
    EXPECT_TRUE(sentInOrder({ "DIR *.txt\r" }));
    EXPECT_EQ(gridTexts(m_window->FX_FileGrid), QStringList({ "a.txt" }));
    clickRow(m_window->FX_DirGrid, 2);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(sentInOrder({ "DIR *.txt\r", "DIR /logs/*.txt\r" }));
    // In logs, only l.txt matches the mask.
    EXPECT_EQ(gridTexts(m_window->FX_FileGrid), QStringList({ "l.txt" }));
}

// With "--bauds 115200" the switch to 921600 fails. The test expects the error text, the port back
// at 19200, the stored entry unchanged and the identity still shown.
TEST_F(MainDeviceTest, RefusedSwitchGoesBackToTheNormalRateAndSaysSo)
{
    ASSERT_TRUE(startSim({ "--bauds", "115200" }));
    startWindow(true, true);
    m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
    // The failed switch ends in dsDead.
    ASSERT_TRUE(waitFor([&] { return m_window->DeviceState == dsDead; }));
    // The message may come after the state change, so it gets its own wait.
    ASSERT_TRUE(waitFor([&] { return !m_messages.isEmpty(); }, 2000));
    EXPECT_TRUE(m_messages[0].startsWith("ERROR: Switch to Max Baud Rate failed!"))
        << m_messages[0].toStdString();
    EXPECT_EQ(m_window->DCom->baudRate(), 19200u);
    EXPECT_EQ(::Setup.ConnectionTable[0].BaudRate, 19200u);
    // The identity read during linking stays on the label.
    EXPECT_EQ(m_window->LinkedToLabel->text(), "V1.06a 08/20/20");
}

// The simulator hangs up while answering DIR. The tab must stay leavable, and the session must
// stop on its next tick.
TEST_F(MainDeviceTest, ALinkDroppedMidReplyLeavesTheTabUsable)
{
    ASSERT_TRUE(startSim({ "--drop-at", "DIR" }));
    startWindow(false);
    m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
    ASSERT_TRUE(
        waitFor([&] { return testsupport::readFile(m_sim.transcriptPath()).contains("hang-up at DIR"); }));
    // A condition that is never met just runs events for 300 ms.
    waitFor([] { return false; }, 300);
    // The session is not idle after the lost reply.
    EXPECT_NE(m_window->DeviceState, dsIdle);
    m_window->MainTabControl->setCurrentWidget(m_window->TerminalTabSheet);
    // The session stops at its next tick.
    EXPECT_TRUE(waitFor([&] { return !m_window->FerroxTimer->isActive(); }, 2000));
    // The tab change is not held back by the broken link.
    EXPECT_EQ(m_window->MainTabControl->currentWidget(), m_window->TerminalTabSheet);
}

// ---- File operations -----------------------------------------------------------------------------

struct OpCase {
    // Label printed with every failure of its case.
    const char* name;
    // The user's actions, run once the window is linked and idle.
    std::function<void(TMainF&)> act;
    QList<QByteArray> sent; // the program's commands, in order
    QStringList files; // the simulator's folder afterwards
    QStringList listed; // the file grid afterwards
    // How many error messages the case must produce.
    int messages = 0;
    // Cases that leave this at its default check only the message count.
    const char* says = ""; // what the first message holds
};

// Runs every file operation on the shared device fixture.
class FileOpE2ETest : public MainDeviceTest, public ::testing::WithParamInterface<OpCase> { };

// Each case adds logs/DATA, links, acts and waits for idle. It then compares the commands, the
// simulator's folder, the file grid and the messages with its row.
TEST_P(FileOpE2ETest, ChangesTheLoggerAndShowsTheResult)
{
    const OpCase& c = GetParam();
    ASSERT_TRUE(startSim({}));
    // logs/DATA exists only for these cases. It shows up in Before, and it lets the move of data
    // meet its own name in another case.
    QDir(m_sim.root()).mkpath("logs/DATA");
    startWindow(false);
    ASSERT_TRUE(linkIdle());
    c.act(*m_window);
    ASSERT_TRUE(idle()) << c.name << ": state " << m_window->DeviceState;
    // Checks order only: other commands, such as the linking ones, may appear between.
    EXPECT_TRUE(sentInOrder(c.sent)) << c.name;
    EXPECT_EQ(deviceFiles(m_sim.root()), c.files) << c.name;
    EXPECT_EQ(gridTexts(m_window->FX_FileGrid), c.listed) << c.name;
    // A missing message gets up to 2 s; after that the count must be exact.
    waitFor([&] { return m_messages.size() >= c.messages; }, 2000);
    EXPECT_EQ(m_messages.size(), c.messages) << c.name << ": " << m_messages.join("|").toStdString();
    EXPECT_TRUE(m_messages.value(0).contains(c.says)) << c.name << ": " << m_messages.join("|").toStdString();
}

// The simulator's folder before each case.
const QStringList Before = { "B.bin", "a.txt", "data/", "logs/", "logs/2020/", "logs/DATA/", "logs/l.txt" };

// Removes, appends and sorts in Qt's default case-sensitive order, which puts "B.bin" before
// "a.txt" as in Before. For example, with(Before, { "c.txt" }, { "a.txt" }) yields B.bin, c.txt,
// data/ and the rest.
QStringList with(QStringList list, const QStringList& add, const QStringList& remove = {})
{
    for (const QString& r : remove)
        list.removeAll(r);
    list += add;
    list.sort();
    return list;
}

// Makes the row current, opens its name edit, and commits the new name through the edit's
// mouse-leave handler.
void renameFile(TMainF& w, int row, const QString& name)
{
    w.FX_FileGrid->setCurrentCell(row, 0);
    w.FX_RenameFileClick();
    w.RenameEdit->setText(name);
    w.RenameEditMouseLeave();
}

INSTANTIATE_TEST_SUITE_P(Operations, FileOpE2ETest,
    ::testing::Values(
        OpCase { "rename a file in the root", [](TMainF& w) { renameFile(w, 0, "c.txt"); },
            { "REN \"/a.txt\" \"/c.txt\"\r" }, with(Before, { "c.txt" }, { "a.txt" }), { "c.txt", "B.bin" } },
        OpCase { "a name with a quote is refused and nothing is sent",
            [](TMainF& w) {
                // A quote in the name is refused with one message, and the edit stays open.
                renameFile(w, 0, "c\"d");
                EXPECT_TRUE(w.RenameEdit->isVisible());
                // Commits the old name, so the edit closes with nothing sent.
                w.RenameEdit->setText("a.txt");
                w.RenameEditMouseLeave();
            },
            {}, Before, { "a.txt", "B.bin" }, 1 },
        OpCase { "a file renamed onto a name the logger holds keeps its name and says why",
            [](TMainF& w) { renameFile(w, 0, "b.bin"); }, { "REN \"/a.txt\" \"/b.bin\"\r" }, Before,
            { "a.txt", "B.bin" }, 1, "REN failed on: /a.txt\n\nERR#6 File exists" },
        OpCase { "a folder renamed onto a folder the logger holds keeps its name and says why",
            [](TMainF& w) {
                // Row 1 is data; the rename needs that folder listed and current first.
                clickRow(w.FX_DirGrid, 1);
                ASSERT_TRUE(waitFor([&] { return w.DeviceState == dsIdle && w.ListedDirRow == 1; }));
                w.FX_DirRenameMenuItemClick();
                // Differs from logs only in case. The simulator refuses it with ERR#6, and the
                // listing of the empty data folder stays empty.
                w.RenameEdit->setText("LOGS");
                w.RenameEditMouseLeave();
            },
            { "DIR /data\r", "REN \"/data\" \"/LOGS\"\r" }, Before, {}, 1,
            "REN failed on: /data\n\nERR#6 File exists" },
        OpCase { "rename a folder",
            [](TMainF& w) {
                // Lists data before renaming it, as in the case above.
                clickRow(w.FX_DirGrid, 1);
                ASSERT_TRUE(waitFor([&] { return w.DeviceState == dsIdle && w.ListedDirRow == 1; }));
                w.FX_DirRenameMenuItemClick();
                w.RenameEdit->setText("dat2");
                // After the REN the tree is read again, and the renamed folder is listed under its
                // new name.
                w.RenameEditMouseLeave();
            },
            { "DIR /data\r", "REN \"/data\" \"/dat2\"\r", "TREE \\\r", "DIR /dat2\r" },
            with(Before, { "dat2/" }, { "data/" }), {} },
        OpCase { "new file: STORE, CAN, listed",
            [](TMainF& w) {
                // Opens a new-file edit in the listed folder, which is the root.
                w.FX_NewFileClick();
                w.RenameEdit->setText("new.txt");
                // The file is created by STORE followed by the 0x18 byte, then the root is listed
                // again.
                w.RenameEditMouseLeave();
            },
            { "STORE \"/new.txt\"\r", "\x18", "DIR /\r" }, with(Before, { "new.txt" }),
            { "a.txt", "B.bin", "new.txt" } },
        OpCase { "new folder under /logs",
            [](TMainF& w) {
                // Row 2 is logs; the new folder goes under the listed one.
                clickRow(w.FX_DirGrid, 2);
                ASSERT_TRUE(waitFor([&] { return w.DeviceState == dsIdle && w.ListedDirRow == 2; }));
                w.FX_DirNewClick();
                w.RenameEdit->setText("nd");
                w.RenameEditMouseLeave();
            },
            { "MD \"/logs/nd\"\r", "TREE \\\r", "DIR /logs\r" }, with(Before, { "logs/nd/" }), { "l.txt" } },
        OpCase { "delete two files",
            [](TMainF& w) {
                // The paths are set directly, without the confirmation question, and the step
                // works them in order.
                w.FXFileDeleteList = { "/a.txt", "/B.bin" };
                w.StartDeviceStep(dsDeleteFiles);
            },
            { "DEL \"/a.txt\"\r", "DEL \"/B.bin\"\r", "DIR /\r" }, with(Before, {}, { "a.txt", "B.bin" }),
            {} },
        OpCase { "remove a folder and its child once",
            [](TMainF& w) {
                // The child comes first here, yet only one RD, of /logs, is sent, and it removes
                // both.
                w.FXDirDeleteList = { "/logs/2020", "/logs" };
                w.StartDeviceStep(dsRemoveFolders);
            },
            { "RD \"/logs\"\r", "TREE \\\r" }, { "B.bin", "a.txt", "data/" }, { "a.txt", "B.bin" } },
        OpCase { "move a file into a folder",
            [](TMainF& w) {
                w.FXFileCutList = { "/a.txt" };
                // The second argument is the destination folder.
                w.StartDeviceListStep(dsMoveFiles, "/data");
            },
            { "REN \"/a.txt\" \"/data/a.txt\"\r", "DIR /\r" }, with(Before, { "data/a.txt" }, { "a.txt" }),
            { "B.bin" } },
        OpCase { "move a folder where its name exists in another case",
            [](TMainF& w) {
                // logs already holds DATA, so the moved folder gets " (Copy 1)" appended to its
                // name.
                w.FXDirCutList = { "/data" };
                w.StartDeviceListStep(dsMoveFolders, "/logs");
            },
            { "REN \"/data\" \"/logs/data (Copy 1)\"\r", "TREE \\\r" },
            with(Before, { "logs/data (Copy 1)/" }, { "data/" }), { "a.txt", "B.bin" } },
        OpCase { "copy a file into a folder",
            [](TMainF& w) {
                w.FXFileCopyList = { "/a.txt" };
                // COPY names only the destination folder; the file keeps its own name there.
                w.StartDeviceListStep(dsCopyFiles, "/data");
            },
            { "COPY \"/a.txt\" \"/data\"\r", "DIR /\r" }, with(Before, { "data/a.txt" }),
            { "a.txt", "B.bin" } },
        OpCase { "copy a folder into its parent: (Copy 1)",
            [](TMainF& w) {
                w.FXDirCopyList = { "/logs/2020" };
                // A copy into its own parent takes the " (Copy 1)" name.
                w.StartDeviceListStep(dsCopyFolders, "/logs");
            },
            { "COPY \"/logs/2020\" \"/logs/2020 (Copy 1)\"\r", "TREE \\\r" },
            with(Before, { "logs/2020 (Copy 1)/" }), { "a.txt", "B.bin" } },
        OpCase { "a folder copied into itself is refused",
            [](TMainF& w) {
                w.FXDirCopyList = { "/logs" };
                // Copying /logs into /logs/2020 is refused before anything is sent: the call
                // returns false and one message follows.
                EXPECT_FALSE(w.StartDeviceListStep(dsCopyFolders, "/logs/2020"));
            },
            {}, Before, { "a.txt", "B.bin" }, 1 }));

// ---- Cut, copy, paste and delete in the device lists ---------------------------------------------

// What the user does in the device lists, and what the simulator's folder and the program's commands
// show afterwards. The simulator holds a.txt, B.bin and c.txt in the root, data/, logs/l.txt and
// logs/2020/; the tree's rows are (root), data, logs, 2020.
struct ClipCase {
    // Label printed with every failure of its case.
    const char* name;
    // Receives the computer folder, a temporary directory made for the case.
    std::function<void(TMainF&, const QString& computerFolder)> act;
    QList<QByteArray> sent; // exactly the commands the actions sent, in order
    QStringList files; // the simulator's folder afterwards
    QStringList questions = {}; // "title|text" of each delete question, answered with `answer`
    // The answer that every delete question gets.
    bool answer = true;
    int messages = 0;
    // How many sounds the case expects.
    int beeps = -1; // the sounds made; -1: not counted
    QStringList options = {}; // the simulator's
    bool serial = false; // over the simulator's pty at 19200 (else its TCP server)
};

// Runs every clipboard case on the shared device fixture.
class ClipboardE2ETest : public MainDeviceTest, public ::testing::WithParamInterface<ClipCase> { };

// The folder before each case: the three root files, including the c.txt the test writes, and the
// folders.
const QStringList Root = { "B.bin", "a.txt", "c.txt", "data/", "logs/", "logs/2020/", "logs/l.txt" };

// Ctrl is the default, so press(grid, Qt::Key_X) is Ctrl+X; other keys pass Qt::NoModifier.
void press(QTableWidget* grid, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
{
    QTest::keyClick(grid, key, modifiers);
}

// Rows first..last selected, the current row (where the selection began) at `current`.
void selectRows(QTableWidget* grid, int current, int other)
{
    // Makes `current` the current row with only that row selected, then adds the range. For
    // example, (2, 0) selects rows 0 to 2 with row 2 current.
    grid->setCurrentCell(current, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid->setRangeSelected(
        QTableWidgetSelectionRange(std::min(current, other), 0, std::max(current, other), 0), true);
}

// Lists a folder of the tree as the user does, and waits until it is listed.
void listFolder(TMainF& w, int row)
{
    // Clicks only when the row is not both listed and current, because a click on the listed
    // folder opens its name edit.
    if (w.ListedDirRow != row || w.FX_DirGrid->currentRow() != row)
        clickRow(w.FX_DirGrid, row);
    ASSERT_TRUE(waitFor([&] { return w.DeviceState == dsIdle && w.ListedDirRow == row; }));
}

// The question that a single delete of a.txt asks.
const QString OneFile
    = "DELETE FILES?|Are you sure you want to delete this file?\n\n/a.txt\n\nThis CANNOT be undone!";

// Each case writes c.txt and links. It replaces the delete question with a hook that records it
// and returns the case's answer, then compares exactly the commands sent after acting.
TEST_P(ClipboardE2ETest, LeavesTheLoggerAsTheUserAsked)
{
    const ClipCase& c = GetParam();
    QDir().mkpath(m_sim.root());
    testsupport::writeFile(m_sim.root() + "/c.txt", "gamma");
    ASSERT_TRUE(startSim(c.options));
    startWindow(c.serial);
    ASSERT_TRUE(linkIdle());
    QStringList questions;
    // The second and third hooks are left empty; only the question is answered.
    m_window->setPCExplorerDialogs({ [&](const QString& title, const QString& text) {
                                        questions << title + "|" + text;
                                        return c.answer;
                                    },
        nullptr, nullptr });
    QTemporaryDir computer;
    SetSoundHook(countBeep);
    g_beeps = 0;
    // Lines logged up to here belong to linking and are left out of the comparison.
    const qsizetype before = programLines(m_sim.transcriptPath()).size();

    c.act(*m_window, computer.path());
    ASSERT_TRUE(idle()) << c.name << ": state " << m_window->DeviceState;
    SetSoundHook(nullptr);
    // Idle follows the program's last write; the logger may log that line a moment later.
    waitFor([&] { return programLines(m_sim.transcriptPath()).size() - before >= c.sent.size(); }, 5000);
    // Joined with "|", so both content and order must match exactly.
    EXPECT_EQ(QByteArrayList(programLines(m_sim.transcriptPath()).mid(before)).join("|"),
        QByteArrayList(c.sent).join("|"))
        << c.name;
    EXPECT_EQ(deviceFiles(m_sim.root()), c.files) << c.name;
    EXPECT_EQ(questions, c.questions) << c.name;
    waitFor([&] { return m_messages.size() >= c.messages; }, 2000);
    EXPECT_EQ(m_messages.size(), c.messages) << c.name << ": " << m_messages.join("|").toStdString();
    // A value of -1 leaves the sounds unchecked.
    if (c.beeps >= 0) {
        EXPECT_EQ(g_beeps, c.beeps) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Clipboard, ClipboardE2ETest,
    ::testing::Values(
        ClipCase { "cut two files with Ctrl+X, paste them into a folder with Ctrl+V",
            [](TMainF& w, const QString&) {
                // Rows 0 and 1, a.txt and B.bin, with row 0 current.
                selectRows(w.FX_FileGrid, 0, 1);
                press(w.FX_FileGrid, Qt::Key_X);
                // The cut list holds both paths in row order.
                EXPECT_EQ(w.FXFileCutList, QList<QByteArray>({ "/a.txt", "/B.bin" }));
                // The range ended below where it began: only its last row stays selected.
                EXPECT_EQ(w.FX_FileGrid->selectionModel()->selectedRows().size(), 1);
                EXPECT_EQ(w.FX_FileGrid->currentRow(), 1);
                EXPECT_FALSE(w.RenameEdit->isVisible());
                // Row 1 is data; listing it sends "DIR /data".
                listFolder(w, 1);
                press(w.FX_FileGrid, Qt::Key_V);
                EXPECT_TRUE(w.TransferPanel->isVisible());
                // Two items, so the transfer panel shows and counts them.
                EXPECT_EQ(w.TransferInfo1->text(), "(1 of 2)");
                EXPECT_EQ(w.TransferInfo2->text(), "(Pasting)");
            },
            { "DIR /data\r", "REN \"/a.txt\" \"/data/a.txt\"\r", "REN \"/B.bin\" \"/data/B.bin\"\r",
                "DIR /data\r" },
            { "c.txt", "data/", "data/B.bin", "data/a.txt", "logs/", "logs/2020/", "logs/l.txt" }, {}, true,
            0, 0 },
        ClipCase { "copy a file by the menu into a folder; the copy stays pasteable",
            [](TMainF& w, const QString&) {
                // Row 2 is c.txt.
                w.FX_FileGrid->setCurrentCell(2, 0);
                // Copies by the menu action, not by the keyboard.
                w.FX_FileCopy->trigger();
                listFolder(w, 2);
                w.FX_FilePasteClick();
                // A single item runs without the transfer panel.
                EXPECT_FALSE(w.TransferPanel->isVisible()) << "one item: no panel";
                ASSERT_TRUE(waitFor([&] { return w.DeviceState == dsIdle; }));
                // The copy list survives its paste, so the file can be pasted again.
                EXPECT_EQ(w.FXFileCopyList, QList<QByteArray>({ "/c.txt" }));
            },
            { "DIR /logs\r", "COPY \"/c.txt\" \"/logs\"\r", "DIR /logs\r" },
            { "B.bin", "a.txt", "c.txt", "data/", "logs/", "logs/2020/", "logs/c.txt", "logs/l.txt" } },
        ClipCase { "delete three files with the Delete key",
            [](TMainF& w, const QString&) {
                // Row 2 is current and the range runs down to row 0: a.txt, B.bin and c.txt.
                selectRows(w.FX_FileGrid, 2, 0);
                press(w.FX_FileGrid, Qt::Key_Delete, Qt::NoModifier);
                EXPECT_EQ(w.TransferInfo2->text(), "(Deleting)");
                // This case runs over the pseudo-terminal, expects one sound, and answers Yes to
                // the single question for all three files.
                EXPECT_EQ(w.FX_FileGrid->selectionModel()->selectedRows().size(), 3)
                    << "the range ended on the current row: it stays";
            },
            { "DEL \"/a.txt\"\r", "DEL \"/B.bin\"\r", "DEL \"/c.txt\"\r", "DIR /\r" },
            { "data/", "logs/", "logs/2020/", "logs/l.txt" },
            { "DELETE FILES?|Are you sure you want to delete 3 files?\n\nThis CANNOT be undone!" }, true, 0,
            1, {}, true },
        ClipCase { "a delete answered No sends nothing and leaves nothing to paste",
            [](TMainF& w, const QString&) {
                // B.bin is copied first; then a.txt is asked for deletion and the answer is No.
                w.FX_FileGrid->setCurrentCell(1, 0);
                w.FX_FileCopyClick();
                w.FX_FileGrid->setCurrentCell(0, 0);
                w.FX_FileDeleteClick();
                // The delete action empties the copy list even when the answer is No.
                EXPECT_TRUE(w.FXFileCopyList.isEmpty());
                // A held Delete key asks once.
                QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(), true);
                QApplication::sendEvent(w.FX_FileGrid, &repeated);
                // Closes the popup once events run, so the popup call returns.
                QTimer::singleShot(0, &w, [&] { w.FX_FilePopupMenu->close(); });
                w.FX_FilePopupMenuPopup(QPoint(5, 5));
                // Nothing is left to paste, so Paste is disabled.
                EXPECT_FALSE(w.FX_FilePaste->isEnabled());
            },
            {}, Root, { OneFile }, false },
        ClipCase { "a folder and its child deleted together: the parent once",
            [](TMainF& w, const QString&) {
                // Rows 2 and 3: logs and its child 2020.
                selectRows(w.FX_DirGrid, 2, 3);
                press(w.FX_DirGrid, Qt::Key_Delete, Qt::NoModifier);
                EXPECT_FALSE(w.RenameEdit->isVisible()) << "the collapse opens no name edit";
                // Only the parent is worked, so no panel appears.
                EXPECT_FALSE(w.TransferPanel->isVisible()) << "one folder is worked: no panel";
            },
            { "RD \"/logs\"\r", "TREE \\\r", "DIR /\r" }, { "B.bin", "a.txt", "c.txt", "data/" },
            { "DELETE DIRECTORIES?|Are you sure you want to delete 2 directories?\n\nThis CANNOT be "
              "undone!" },
            true, 0, 1 },
        ClipCase { "a folder pasted into its own child is refused",
            [](TMainF& w, const QString&) {
                // Cuts logs (row 2), then lists its child 2020 (row 3).
                w.FX_DirGrid->setCurrentCell(2, 0);
                press(w.FX_DirGrid, Qt::Key_X);
                listFolder(w, 3);
                // The paste into its own child is refused with one message; only the listing goes
                // out.
                press(w.FX_DirGrid, Qt::Key_V);
            },
            { "DIR /logs/2020\r" }, Root, {}, true, 1 },
        ClipCase { "a folder range with its child moves the parent once",
            [](TMainF& w, const QString&) {
                // The same parent and child, cut by the menu; the cut list holds both paths.
                selectRows(w.FX_DirGrid, 2, 3);
                w.FX_DirCutMenuItem->trigger();
                EXPECT_EQ(w.FXDirCutList, QList<QByteArray>({ "/logs", "/logs/2020" }));
                // Waits for the listing the cut starts before data is listed.
                ASSERT_TRUE(waitFor([&] { return w.DeviceState == dsIdle; }));
                listFolder(w, 1);
                // One REN moves logs together with its child.
                w.FX_DirPasteMenuItemClick();
            },
            // The collapse lists the range's last folder.
            { "DIR /logs/2020\r", "DIR /data\r", "REN \"/logs\" \"/data/logs\"\r", "TREE \\\r",
                "DIR /data\r" },
            { "B.bin", "a.txt", "c.txt", "data/", "data/logs/", "data/logs/2020/", "data/logs/l.txt" } },
        ClipCase { "a folder copied into the root",
            [](TMainF& w, const QString&) {
                // Lists 2020, then copies it from the tree with Ctrl+C.
                listFolder(w, 3);
                press(w.FX_DirGrid, Qt::Key_C);
                listFolder(w, 0);
                // Pasted into the listed root, the copy keeps its name: COPY to /2020, then the
                // tree and the root are read again.
                press(w.FX_DirGrid, Qt::Key_V);
            },
            { "DIR /logs/2020\r", "DIR /\r", "COPY \"/logs/2020\" \"/2020\"\r", "TREE \\\r", "DIR /\r" },
            { "2020/", "B.bin", "a.txt", "c.txt", "data/", "logs/", "logs/2020/", "logs/l.txt" } },
        ClipCase { "files moved into their own folder stay and nothing is sent",
            [](TMainF& w, const QString&) {
                // a.txt is cut and then pasted into the folder it is already in.
                w.FX_FileGrid->setCurrentCell(0, 0);
                press(w.FX_FileGrid, Qt::Key_X);
                EXPECT_EQ(w.FXFileCutList.size(), 1);
                // Nothing is sent, and there is no message and no sound.
                press(w.FX_FileGrid, Qt::Key_V);
            },
            {}, Root, {}, true, 0, 0 },
        ClipCase { "a file copied into its own folder is refused",
            [](TMainF& w, const QString&) {
                // The same action as a copy is refused with a message.
                w.FX_FileGrid->setCurrentCell(0, 0);
                press(w.FX_FileGrid, Qt::Key_C);
                press(w.FX_FileGrid, Qt::Key_V);
            },
            {}, Root, {}, true, 1 },
        ClipCase { "Ctrl+V in the tree after a file copy, and a copy of the root alone, do nothing",
            [](TMainF& w, const QString&) {
                w.FX_FileGrid->setCurrentCell(0, 0);
                press(w.FX_FileGrid, Qt::Key_C);
                // Ctrl+V in the tree does not paste the file copy; the list keeps its one entry.
                press(w.FX_DirGrid, Qt::Key_V);
                EXPECT_EQ(w.FXFileCopyList.size(), 1);
                w.FX_DirGrid->setCurrentCell(0, 0);
                // Copying the root alone empties both copy lists and copies nothing.
                press(w.FX_DirGrid, Qt::Key_C);
                EXPECT_TRUE(w.FXFileCopyList.isEmpty());
                EXPECT_TRUE(w.FXDirCopyList.isEmpty());
            },
            {}, Root, {}, true, 0, 0 },
        ClipCase { "a paste while the session lists is refused with the notice beep",
            [](TMainF& w, const QString&) {
                w.FX_FileGrid->setCurrentCell(0, 0);
                press(w.FX_FileGrid, Qt::Key_X);
                // Row 1 is data; its listing is still under way right after the click.
                clickRow(w.FX_DirGrid, 1);
                ASSERT_EQ(w.DeviceState, dsListing);
                // The paste is refused with the notice sound; the state and the cut list are
                // unchanged.
                press(w.FX_FileGrid, Qt::Key_V);
                EXPECT_EQ(w.DeviceState, dsListing);
                EXPECT_EQ(w.FXFileCutList.size(), 1);
            },
            { "DIR /data\r" }, Root, {}, true, 0, 1 },
        ClipCase { "a cut while a delete works its list is refused and the delete goes on",
            [](TMainF& w, const QString&) {
                // The delete of a.txt and B.bin runs slowly, because the case's options make the
                // simulator answer a DEL 500 ms late.
                selectRows(w.FX_FileGrid, 0, 1);
                press(w.FX_FileGrid, Qt::Key_Delete, Qt::NoModifier);
                w.FX_FileGrid->setCurrentCell(2, 0);
                // Ctrl+X on c.txt while the delete works is refused: the cut list stays empty and
                // the delete list keeps its two paths.
                press(w.FX_FileGrid, Qt::Key_X);
                EXPECT_TRUE(w.FXFileCutList.isEmpty());
                EXPECT_EQ(w.FXFileDeleteList.size(), 2);
            },
            { "DEL \"/a.txt\"\r", "DEL \"/B.bin\"\r", "DIR /\r" },
            { "c.txt", "data/", "logs/", "logs/2020/", "logs/l.txt" },
            { "DELETE FILES?|Are you sure you want to delete 2 files?\n\nThis CANNOT be undone!" }, true, 0,
            2, { "--delay", "DEL=1", "--delay-ms", "500" } },
        ClipCase { "a move the logger refuses stops with a message and loses nothing",
            [](TMainF& w, const QString&) {
                // With "--fail REN=2" the second REN is refused: a.txt moves, B.bin stays in the
                // root, and one message follows.
                selectRows(w.FX_FileGrid, 0, 1);
                press(w.FX_FileGrid, Qt::Key_X);
                listFolder(w, 1);
                press(w.FX_FileGrid, Qt::Key_V);
            },
            { "DIR /data\r", "REN \"/a.txt\" \"/data/a.txt\"\r", "REN \"/B.bin\" \"/data/B.bin\"\r",
                "DIR /data\r" },
            { "B.bin", "c.txt", "data/", "data/a.txt", "logs/", "logs/2020/", "logs/l.txt" }, {}, true, 1, -1,
            { "--fail", "REN=2" } },
        ClipCase { "Insert makes a new file in the list and a new folder in the tree",
            [](TMainF& w, const QString&) {
                // Insert in the file grid opens a new-file edit in the listed root.
                press(w.FX_FileGrid, Qt::Key_Insert, Qt::NoModifier);
                ASSERT_TRUE(w.RenameEdit->isVisible());
                w.RenameEdit->setText("n.txt");
                w.RenameEditMouseLeave();
                // The file must be stored before the Insert in the tree.
                ASSERT_TRUE(waitFor([&] { return w.DeviceState == dsIdle; }));
                // Row 1 is data; the new folder goes under it.
                w.FX_DirGrid->setCurrentCell(1, 0);
                press(w.FX_DirGrid, Qt::Key_Insert, Qt::NoModifier);
                ASSERT_TRUE(w.RenameEdit->isVisible());
                w.RenameEdit->setText("nd");
                w.RenameEditMouseLeave();
            },
            { "STORE \"/n.txt\"\r", "\x18", "DIR /\r", "MD \"/data/nd\"\r", "TREE \\\r", "DIR /data\r" },
            { "B.bin", "a.txt", "c.txt", "data/", "data/nd/", "logs/", "logs/2020/", "logs/l.txt",
                "n.txt" } },
        ClipCase { "a computer file whose name the logger cannot take is refused and stays",
            [](TMainF& w, const QString& computer) {
                // The name holds a quote. The paste is refused before anything is sent, with one
                // message and one sound, and the computer file stays.
                testsupport::writeFile(computer + "/q\"x.txt", "q");
                // The cut list is set directly, as if the file had been cut in the computer pane.
                w.PCFileCutList = { computer + "/q\"x.txt" };
                press(w.FX_FileGrid, Qt::Key_V);
                EXPECT_TRUE(QFileInfo::exists(computer + "/q\"x.txt"));
            },
            {}, Root, {}, true, 1, 1 }));

// ---- Transfers between the logger and the computer ----------------------------------------------

struct TransferCase {
    const char* name;
    // True runs over the pseudo-terminal at 19200; false runs over TCP.
    bool serial;
    QStringList options; // the simulator's
    // The user's actions; the case then waits for the idle session and runs `check`.
    std::function<void(TMainF&, const QString& computer)> act;
    QList<QByteArray> sent; // exactly the commands sent after linking, in order
    QStringList device; // the simulator's folder afterwards: "name" or "name=content"
    QStringList computer; // the computer folder afterwards: "name=content"
    // The error messages the case must produce.
    int messages = 0;
    // Optional checks, run after the common ones.
    std::function<void(TMainF&, const QString& computer)> check = nullptr;
};

// Runs each transfer case on the shared device fixture.
class TransferE2ETest : public MainDeviceTest, public ::testing::WithParamInterface<TransferCase> { };

// The messages the running case has shown so far.
const QStringList* g_messages = nullptr;

// "name=content" for each file of a folder (and each file below it), names relative.
QStringList contents(const QString& root, const QStringList& shown)
{
    // Folder entries keep their trailing '/'. Files named in `shown` get "=content"; the rest give
    // their name only. With shown { "a.txt" } the root gives "B.bin", "a.txt=alpha", and so on.
    QStringList out;
    for (const QString& name : deviceFiles(root)) {
        if (name.endsWith('/'))
            out << name;
        else if (shown.contains(name))
            out << name + "=" + QString::fromLatin1(testsupport::readFile(root + "/" + name));
        else
            out << name;
    }
    return out;
}

// "a.txt=alpha" gives "a.txt". Entries without '=' are skipped, so for them only the names are
// compared.
QStringList shownNames(const QStringList& expected)
{
    QStringList out;
    for (const QString& e : expected)
        if (e.contains('='))
            out << e.section('=', 0, 0);
    return out;
}

// Typing the folder and pressing Return moves the computer pane there.
void toComputerFolder(TMainF& w, const QString& computer)
{
    w.PC_DirectoryEdit->setText(computer);
    w.PC_DirectoryEditKeyDown(Qt::Key_Return);
}

// The fetch starts synchronously, so the state is dsFetchFile as soon as the action returns.
void openFetched(TMainF& w, QAction* item, int row)
{
    w.FX_FileGrid->setCurrentCell(row, 0);
    item->trigger();
    EXPECT_EQ(w.DeviceState, dsFetchFile);
}

// The session's commands among the program's bytes, without the YMODEM streams before and between them.
QList<QByteArray> commandsOnly(const QList<QByteArray>& lines)
{
    // Each line is cut at the last place where any of these words starts, so binary bytes before a
    // command are dropped. A line ending in "ULY \"/a.txt\"\r" after block bytes keeps its ULY
    // command.
    static const QList<QByteArray> words
        = { "\x03\r", "ULY ", "DLY ", "DIR ", "DEL ", "REN ", "COPY ", "TREE " };
    QList<QByteArray> out;
    for (const QByteArray& line : lines) {
        qsizetype at = -1;
        for (const QByteArray& w : words)
            at = std::max(at, line.lastIndexOf(w));
        if (at < 0)
            continue;
        const QByteArray command = line.mid(at);
        bool printable = true;
        // The bytes between the first and the last must be printable. The first may be Etx's 0x03
        // and the last is its CR; Etx itself has no inner bytes and passes.
        for (qsizetype i = 1; i + 1 < command.size(); ++i)
            printable = printable && uint8_t(command[i]) >= 0x20;
        // Lines whose cut still holds control bytes, such as a word matched inside a data block,
        // are dropped.
        if (printable)
            out << command;
    }
    return out;
}

TEST_P(TransferE2ETest, MovesFilesBetweenLoggerAndComputerAsAsked)
{
    const TransferCase& c = GetParam();
    // Editors left open by earlier cases would otherwise be counted by editWindows.
    for (TEditFileF* e : editWindows())
        e->close();
    // Lets the free check functions read this case's messages.
    g_messages = &m_messages;
    ASSERT_TRUE(startSim(c.options));
    startWindow(c.serial);
    ASSERT_TRUE(linkIdle());
    QTemporaryDir computer;
    // The pane moves before the baseline is taken, so its actions are not counted.
    toComputerFolder(*m_window, computer.path());
    const qsizetype before = programLines(m_sim.transcriptPath()).size();

    c.act(*m_window, computer.path());
    ASSERT_TRUE(idle()) << c.name << ": state " << m_window->DeviceState;
    // Makes CRs and the 0x03 byte readable in failure output.
    const auto shown = [](const QList<QByteArray>& lines) {
        return QString::fromLatin1(QByteArrayList(lines).join("|"))
            .replace("\r", "\\r")
            .replace("\x03", "ETX")
            .toStdString();
    };
    // The program is idle once it has written its last command; the logger may log it a moment later.
    const auto sentSince = [&] { return commandsOnly(programLines(m_sim.transcriptPath()).mid(before)); };
    // Waits up to 5 s for the simulator to log the last commands.
    waitFor([&] { return sentSince().size() >= c.sent.size(); }, 5000);
    EXPECT_EQ(shown(sentSince()), shown(c.sent)) << c.name;
    EXPECT_EQ(contents(m_sim.root(), shownNames(c.device)), c.device) << c.name;
    EXPECT_EQ(contents(computer.path(), shownNames(c.computer)), c.computer) << c.name;
    waitFor([&] { return m_messages.size() >= c.messages; }, 2000);
    EXPECT_EQ(m_messages.size(), c.messages) << c.name << ": " << m_messages.join("|").toStdString();
    // No transfer may be left marked active.
    EXPECT_FALSE(m_window->TransferActive) << c.name;
    if (c.check)
        c.check(*m_window, computer.path());
    // On failure, the last 3000 bytes of the transcript go to stderr.
    if (HasFailure())
        std::fprintf(stderr, "%s\n", testsupport::readFile(m_sim.transcriptPath()).right(3000).constData());
    for (TEditFileF* e : editWindows()) {
        // Each remaining editor is marked unmodified and closed, so the next case starts without
        // one.
        e->TextEditor->document()->setModified(false);
        e->close();
    }
}

// The device folder when a case changes nothing; only a.txt's content is compared.
const QStringList Device = { "B.bin", "a.txt=alpha", "data/", "logs/", "logs/2020/", "logs/l.txt" };
// Matches the line that commandsOnly keeps for the 0x03 command.
const QByteArray Etx = "\x03\r";

// Expects exactly one viewer holding the fetched text, view-only, in hex or not as asked, with no
// path to send back to.
void viewCheck(TMainF&, const QString&, bool hex)
{
    const QList<TEditFileF*> windows = editWindows();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(testsupport::readFile(windows[0]->FilePath), "alpha");
    EXPECT_TRUE(windows[0]->ViewOnly);
    EXPECT_EQ(windows[0]->HexView, hex);
    EXPECT_TRUE(windows[0]->SendBackPath.isEmpty());
}

// Opens a.txt in the editor, changes it and saves it back.
void editAndSave(TMainF& w, const QString&)
{
    // The edit window's SendBackPath ties it to /a.txt on the logger.
    openFetched(w, w.FX_EditFile, 0);
    ASSERT_TRUE(waitFor([&] { return w.DeviceState == dsIdle; }));
    const QList<TEditFileF*> windows = editWindows();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows[0]->SendBackPath, "/a.txt");
    windows[0]->TextEditor->selectAll();
    windows[0]->TextEditor->insertPlainText("alpha beta");
    EXPECT_TRUE(windows[0]->TextEditor->document()->isModified());
    // Saving starts the send-back at once and clears the modified mark.
    windows[0]->Button_SaveClick();
    EXPECT_EQ(w.DeviceState, dsSendBackFile);
    EXPECT_FALSE(windows[0]->TextEditor->document()->isModified());
}

void savedCheck(TMainF&, const QString&)
{
    // The window's own file holds the saved text; the device side is checked by the case's device
    // list.
    const QList<TEditFileF*> windows = editWindows();
    ASSERT_EQ(windows.size(), 1);
    // The logger holds exactly what was saved.
    EXPECT_EQ(testsupport::readFile(windows[0]->FilePath), "alpha beta");
}

// Selects the first two files (a.txt, B.bin) and cuts or copies them, then pastes into the computer.
void fetchTwo(TMainF& w, const QString&, Qt::Key key)
{
    // Rows 0 and 1, with row 0 current; the key is Qt::Key_X or Qt::Key_C.
    selectRows(w.FX_FileGrid, 0, 1);
    press(w.FX_FileGrid, key);
    // Pastes into the computer pane's folder; two files make the transfer panel show.
    w.PC_FilePasteMenuItemClick();
    EXPECT_TRUE(w.TransferPanel->isVisible());
}

void sendTwo(TMainF& w, const QString& computer, bool cut, int folderRow)
{
    // The contents "pp" and "qq" make the files recognisable on the logger.
    testsupport::writeFile(computer + "/p.txt", "pp");
    testsupport::writeFile(computer + "/q.txt", "qq");
    // Refreshes the computer pane so that it lists the new files.
    w.PC_FileListBoxUpdate();
    (cut ? w.PCFileCutList : w.PCFileCopyList) = { computer + "/p.txt", computer + "/q.txt" };
    // Row 0, the root, is already listed after linking, so only other rows are listed first.
    if (folderRow > 0)
        listFolder(w, folderRow);
    press(w.FX_FileGrid, Qt::Key_V);
}

// Matches the 300 bytes of B.bin written by startSim.
const QString B300 = QString(300, 'b');

// Cuts p.txt alone to the logger's root.
void sendOneCut(TMainF& w, const QString& computer)
{
    // A single file, so no transfer panel appears.
    testsupport::writeFile(computer + "/p.txt", "pp");
    w.PC_FileListBoxUpdate();
    w.PCFileCutList = { computer + "/p.txt" };
    press(w.FX_FileGrid, Qt::Key_V);
}

// The move's message names the file whose end the logger never confirmed.
void unconfirmedNamed(TMainF& w, const QString& computer)
{
    ASSERT_TRUE(g_messages && !g_messages->isEmpty());
    // The logger never confirmed the end, so the message names the file and says so, and the file
    // stays in the pane.
    EXPECT_TRUE(g_messages->last().contains(computer + "/p.txt (not confirmed by the logger)"))
        << g_messages->last().toStdString();
    EXPECT_EQ(w.PC_FileListBox->count(), 1);
}

// Cuts or copies `names` (each holding its own name) from the computer folder to the logger's root.
void sendFiles(TMainF& w, const QString& computer, bool cut, const QStringList& names)
{
    QStringList paths;
    for (const QString& name : names) {
        // Each file's content is its own name, so "A1.TXT=A1.TXT" shows which file arrived where.
        testsupport::writeFile(computer + "/" + name, name.toLatin1());
        paths << computer + "/" + name;
    }
    w.PC_FileListBoxUpdate();
    (cut ? w.PCFileCutList : w.PCFileCopyList) = paths;
    press(w.FX_FileGrid, Qt::Key_V);
}

// A computer file of 5000 bytes, cut to the logger's root.
const QByteArray Big5000 = QByteArray(5000, 'g');
// 5000 bytes, more than the 2048 bytes of room or the drop point that the cases using it set.
void sendBigCut(TMainF& w, const QString& computer)
{
    testsupport::writeFile(computer + "/BIG.BIN", Big5000);
    w.PC_FileListBoxUpdate();
    w.PCFileCutList = { computer + "/BIG.BIN" };
    press(w.FX_FileGrid, Qt::Key_V);
}

// The one message the case showed holds each of these texts (`computer` stands for the folder).
std::function<void(TMainF&, const QString&)> said(const QStringList& parts)
{
    // Each part is copied, so replacing "<computer>" leaves the captured list unchanged for a
    // later call.
    return [parts](TMainF&, const QString& computer) {
        // Exactly one message, so the last message is the only one.
        ASSERT_TRUE(g_messages && g_messages->size() == 1);
        for (QString part : parts)
            EXPECT_TRUE(g_messages->last().contains(part.replace("<computer>", computer)))
                << "missing: " << part.toStdString() << "\nin: " << g_messages->last().toStdString();
    };
}

// Lists /logs as the user does: the logger answers commands again after a fault.
void listsAfterwards(TMainF& w)
{
    // Row 2 is logs; its listing holds only l.txt.
    listFolder(w, 2);
    EXPECT_EQ(gridTexts(w.FX_FileGrid), QStringList { "l.txt" });
}

// Nothing of an unfinished fetch is left in the computer folder.
void nothingHalfFetched(const QString& computer)
{
    // Staging folders begin with '.', so no hidden entry may be left; visible entries are allowed.
    for (const QString& name :
        QDir(computer).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
}

// Copies a.txt and B.bin to the computer and leaves the device tab while the first arrives: its
// staging folder is gone at once. Then the tab is shown again.
void leaveMidFetch(TMainF& w, const QString& computer)
{
    // Staging folders are hidden and match ".corvanite-fetch-*".
    const auto staging = [&] {
        return QDir(computer).entryList({ ".corvanite-fetch-*" }, QDir::Dirs | QDir::Hidden);
    };
    fetchTwo(w, computer, Qt::Key_C);
    // Waits until the first fetch has begun writing into its staging folder.
    ASSERT_TRUE(waitFor([&] { return w.TransferActive && !staging().isEmpty(); }));
    w.MainTabControl->setCurrentWidget(w.TerminalTabSheet);
    // Checked right after the tab change returns.
    EXPECT_EQ(staging(), QStringList());
    // The session stops at its next tick; then the tab is shown again so that it relinks.
    ASSERT_TRUE(waitFor([&] { return !w.FerroxTimer->isActive(); }));
    w.MainTabControl->setCurrentWidget(w.FerroxPlusTabSheet);
}

// The working folder of the window that showed a fetched file (kept past the window's end).
QString g_workFolder;

// False while no folder is recorded; true once the recorded folder is gone. Waits up to 5 s.
bool workFolderGone()
{
    return waitFor([] { return !g_workFolder.isEmpty() && !QFileInfo::exists(g_workFolder); }, 5000);
}

// A hand-over that gets nowhere ends after 3 s here (the session's tick count, shortened).
void shortHandOver(TMainF& w)
{
    // Set before the fetch or send starts, so that it applies to that hand-over.
    w.session().NoAnswerLimit = 30;
}

// Cuts a.txt and B.bin to the computer; the logger drops the link where its options say. The user then
// applies the entry again and shows the device tab afresh.
void dropMidFetch(TMainF& w, const QString& computer, bool serial)
{
    // A cut, so the files would be deleted on the logger once they arrived; the drop must prevent
    // that.
    fetchTwo(w, computer, Qt::Key_X);
    // Waits until the session is dead or its timer has stopped.
    ASSERT_TRUE(waitFor([&] { return w.DeviceState == dsDead || !w.FerroxTimer->isActive(); }));
    EXPECT_FALSE(w.TransferActive);
    // Over the pty the case waits until a port is selected again; over TCP it applies the entry
    // again instead.
    if (serial)
        ASSERT_TRUE(waitFor([&] { return !w.NoPortSelected; }));
    else
        w.UpdateComPortSelection();
    // Leaving and showing the tab links afresh, which gives the TREE and DIR lines in the expected
    // commands.
    w.MainTabControl->setCurrentWidget(w.TerminalTabSheet);
    w.MainTabControl->setCurrentWidget(w.FerroxPlusTabSheet);
}

void droppedCheck(TMainF& w, const QString& computer)
{
    // No staging folder remains, and the logger still lists folders.
    nothingHalfFetched(computer);
    listsAfterwards(w);
}

// The link went right after the first file's end: what was not moved yet is said to stay.
void droppedAfterFirstCheck(TMainF& w, const QString& computer)
{
    ASSERT_TRUE(g_messages && g_messages->size() == 1);
    // Exactly one message, and it says that what was not moved stays.
    EXPECT_TRUE(g_messages->first().contains("No file that did not arrive whole was deleted on either side."))
        << g_messages->first().toStdString();
    droppedCheck(w, computer);
}

// Copies a.txt and B.bin into a computer folder that already holds an a.txt of its own.
void fetchBesideOld(TMainF& w, const QString& computer)
{
    // The computer's own a.txt, with the content "old", which the fetch must leave untouched; the
    // fetched file becomes "a-1.txt".
    testsupport::writeFile(computer + "/a.txt", "old");
    w.PC_FileListBoxUpdate();
    fetchTwo(w, computer, Qt::Key_C);
}

// Opens a.txt in the editor, leaves the device tab and saves: the edit is kept and the user told.
void saveWhileHidden(TMainF& w, const QString&)
{
    openFetched(w, w.FX_EditFile, 0);
    ASSERT_TRUE(waitFor([&] { return w.DeviceState == dsIdle; }));
    const QList<TEditFileF*> windows = editWindows();
    ASSERT_EQ(windows.size(), 1);
    // Receives the editor's message in place of a dialog.
    QStringList told;
    TEditFileF::Dialogs d;
    d.showMessage = [&](QWidget*, const QString& text) { told << text; };
    TEditFileF::setDialogs(d);
    // The save happens while the device tab is hidden.
    w.MainTabControl->setCurrentWidget(w.TerminalTabSheet);
    windows[0]->TextEditor->selectAll();
    windows[0]->TextEditor->insertPlainText("alpha gamma");
    windows[0]->Button_SaveClick();
    // Resets the editor's dialogs for later cases.
    TEditFileF::setDialogs({});
    EXPECT_EQ(told.size(), 1);
    // The text stays marked modified, because nothing was sent.
    EXPECT_TRUE(windows[0]->TextEditor->document()->isModified());
    // Shown again so that the case can reach idle.
    w.MainTabControl->setCurrentWidget(w.FerroxPlusTabSheet);
}

// The command lists are exact after linking. Each fetch batch to the computer starts with Etx, and
// each batch sent to the logger ends with one Etx before the listing.
INSTANTIATE_TEST_SUITE_P(Transfers, TransferE2ETest,
    ::testing::Values(
        TransferCase { "view over the pty, the ready line and the first block in one write", true, {},
            [](TMainF& w, const QString&) { openFetched(w, w.FX_ViewFile, 0); }, { "ULY \"/a.txt\"\r", Etx },
            Device, {}, 0, [](TMainF& w, const QString& c) { viewCheck(w, c, false); } },
        TransferCase { "view as hex over TCP, the logger writing byte by byte", false,
            { "--write", "bytewise" },
            [](TMainF& w, const QString&) { openFetched(w, w.FX_ViewFileAsHex, 0); },
            { "ULY \"/a.txt\"\r", Etx }, Device, {}, 0,
            [](TMainF& w, const QString& c) { viewCheck(w, c, true); } },
        TransferCase { "edit and save back over the pty, byte by byte", true, { "--write", "bytewise" },
            editAndSave, { "ULY \"/a.txt\"\r", Etx, "DLY \"/a.txt\"\r", Etx, "DIR /\r" },
            { "B.bin", "a.txt=alpha beta", "data/", "logs/", "logs/2020/", "logs/l.txt" }, {}, 0,
            savedCheck },
        TransferCase { "edit and save back over TCP", false, {}, editAndSave,
            { "ULY \"/a.txt\"\r", Etx, "DLY \"/a.txt\"\r", Etx, "DIR /\r" },
            { "B.bin", "a.txt=alpha beta", "data/", "logs/", "logs/2020/", "logs/l.txt" }, {}, 0,
            savedCheck },
        TransferCase { "a save while the device tab is hidden is not sent and stays unsaved", false, {},
            saveWhileHidden, { "ULY \"/a.txt\"\r", Etx }, Device, {} },
        TransferCase { "a fetch the logger refuses opens nothing and says so", false, { "--fail", "ULY" },
            [](TMainF& w, const QString&) { openFetched(w, w.FX_EditFile, 0); }, { "ULY \"/a.txt\"\r", Etx },
            Device, {}, 1,
            [](TMainF& w, const QString&) {
                // The refused fetch opens no editor.
                EXPECT_TRUE(editWindows().isEmpty());
                // Its working folder is not kept for anyone.
                g_workFolder = QFileInfo(w.session().LocalFilePath).absolutePath();
                EXPECT_TRUE(workFolderGone());
            } },
        TransferCase { "copy two logger files into the computer folder over TCP", false, {},
            [](TMainF& w, const QString& c) { fetchTwo(w, c, Qt::Key_C); },
            { Etx, "ULY \"/a.txt\"\r", Etx, "ULY \"/B.bin\"\r", Etx, "DIR /\r" }, Device,
            { "B.bin=" + B300, "a.txt=alpha" } },
        TransferCase { "move two logger files into the computer folder over the pty, byte by byte", true,
            { "--write", "bytewise" }, [](TMainF& w, const QString& c) { fetchTwo(w, c, Qt::Key_X); },
            { Etx, "ULY \"/a.txt\"\r", Etx, "ULY \"/B.bin\"\r", Etx, "DEL \"/a.txt\"\r", "DEL \"/B.bin\"\r",
                "DIR /\r" },
            { "data/", "logs/", "logs/2020/", "logs/l.txt" }, { "B.bin=" + B300, "a.txt=alpha" }, 0,
            [](TMainF& w, const QString&) {
                // The moved files leave the cut list, and both arrived files show in the computer
                // pane.
                EXPECT_TRUE(w.FXFileCutList.isEmpty());
                EXPECT_EQ(w.PC_FileListBox->count(), 2);
            } },
        TransferCase { "a move whose first fetch fails deletes only the file that arrived", false,
            { "--fail", "ULY=1" }, [](TMainF& w, const QString& c) { fetchTwo(w, c, Qt::Key_X); },
            { Etx, "ULY \"/a.txt\"\r", Etx, "ULY \"/B.bin\"\r", Etx, "DEL \"/B.bin\"\r", "DIR /\r" },
            { "a.txt=alpha", "data/", "logs/", "logs/2020/", "logs/l.txt" }, { "B.bin=" + B300 }, 1 },
        TransferCase { "copy over the pty into a folder holding one of the names: the old file stays", true,
            {}, fetchBesideOld, { Etx, "ULY \"/a.txt\"\r", Etx, "ULY \"/B.bin\"\r", Etx, "DIR /\r" }, Device,
            { "B.bin=" + B300, "a-1.txt=alpha", "a.txt=old" } },
        TransferCase { "copy over TCP into a folder holding one of the names: the old file stays", false, {},
            fetchBesideOld, { Etx, "ULY \"/a.txt\"\r", Etx, "ULY \"/B.bin\"\r", Etx, "DIR /\r" }, Device,
            { "B.bin=" + B300, "a-1.txt=alpha", "a.txt=old" } },
        TransferCase { "view over the pty of a file whose first block comes with a bad CRC", true,
            { "--uly", "own", "--corrupt-block", "1" },
            [](TMainF& w, const QString&) { openFetched(w, w.FX_ViewFile, 0); }, { "ULY \"/a.txt\"\r", Etx },
            Device, {}, 0, [](TMainF& w, const QString& c) { viewCheck(w, c, false); } },
        TransferCase { "a move over the pty whose first fetch fails deletes only the file that arrived", true,
            { "--fail", "ULY=1" }, [](TMainF& w, const QString& c) { fetchTwo(w, c, Qt::Key_X); },
            { Etx, "ULY \"/a.txt\"\r", Etx, "ULY \"/B.bin\"\r", Etx, "DEL \"/B.bin\"\r", "DIR /\r" },
            { "a.txt=alpha", "data/", "logs/", "logs/2020/", "logs/l.txt" }, { "B.bin=" + B300 }, 1 },
        TransferCase { "copy two computer files into a logger folder over TCP", false, {},
            [](TMainF& w, const QString& c) { sendTwo(w, c, false, 1); },
            { "DIR /data\r", "DLY \"/data/p.txt\"\r", "DLY \"/data/q.txt\"\r", Etx, "DIR /data\r" },
            { "B.bin", "a.txt", "data/", "data/p.txt=pp", "data/q.txt=qq", "logs/", "logs/2020/",
                "logs/l.txt" },
            { "p.txt=pp", "q.txt=qq" } },
        TransferCase { "move two computer files into the logger's root over the pty", true, {},
            [](TMainF& w, const QString& c) { sendTwo(w, c, true, 0); },
            { "DLY \"/p.txt\"\r", "DLY \"/q.txt\"\r", Etx, "DIR /\r" },
            { "B.bin", "a.txt", "data/", "logs/", "logs/2020/", "logs/l.txt", "p.txt=pp", "q.txt=qq" }, {}, 0,
            [](TMainF& w, const QString&) { EXPECT_EQ(w.PC_FileListBox->count(), 0); } },
        TransferCase { "a move the logger refuses for one file keeps that file on the computer", false,
            { "--fail", "DLY=1" }, [](TMainF& w, const QString& c) { sendTwo(w, c, true, 0); },
            { "DLY \"/p.txt\"\r", "DLY \"/q.txt\"\r", Etx, "DIR /\r" },
            { "B.bin", "a.txt", "data/", "logs/", "logs/2020/", "logs/l.txt", "q.txt=qq" }, { "p.txt=pp" },
            1 },
        TransferCase { "a move to the logger over the pty whose end it never confirms keeps the source", true,
            { "--silent-end" }, sendOneCut, { "DLY \"/p.txt\"\r", Etx, "DIR /\r" }, Device, { "p.txt=pp" }, 1,
            unconfirmedNamed },
        TransferCase { "a move to the logger over TCP whose end it never confirms keeps the source", false,
            { "--silent-end" }, sendOneCut, { "DLY \"/p.txt\"\r", Etx, "DIR /\r" }, Device, { "p.txt=pp" }, 1,
            unconfirmedNamed },
        TransferCase { "a move to the logger over the pty that it answers with an error after the end keeps the source",
            true, { "--end-err", "DLY" }, sendOneCut, { "DLY \"/p.txt\"\r", Etx, "DIR /\r" }, Device,
            { "p.txt=pp" }, 1, said({ "stay on the computer", "<computer>/p.txt: ERR#10 Disk full" }) },
        TransferCase { "a move to the logger over TCP that it answers with an error after the end keeps the source",
            false, { "--end-err", "DLY" }, sendOneCut, { "DLY \"/p.txt\"\r", Etx, "DIR /\r" }, Device,
            { "p.txt=pp" }, 1, said({ "stay on the computer", "<computer>/p.txt: ERR#10 Disk full" }) },
        TransferCase { "a move of three files whose second the logger answers with an error after the end moves the others",
            false, { "--end-err", "DLY=2" },
            [](TMainF& w, const QString& c) { sendFiles(w, c, true, { "A1.TXT", "A2.TXT", "A3.TXT" }); },
            { "DLY \"/A1.TXT\"\r", "DLY \"/A2.TXT\"\r", "DLY \"/A3.TXT\"\r", Etx, "DIR /\r" },
            { "A1.TXT=A1.TXT", "A3.TXT=A3.TXT", "B.bin", "a.txt", "data/", "logs/", "logs/2020/", "logs/l.txt" },
            { "A2.TXT=A2.TXT" }, 1,
            [](TMainF& w, const QString& c) {
                // said() builds the check and runs it at once.
                said({ "<computer>/A2.TXT: ERR#10 Disk full" })(w, c);
                const QString text = g_messages->value(0);
                // Only the refused file is named, not the files that moved.
                EXPECT_FALSE(text.contains("A1.TXT") || text.contains("A3.TXT")) << text.toStdString();
            } },
        TransferCase { "a copy to the logger over the pty that it answers with an error after the end says so", true,
            { "--end-err", "DLY" }, [](TMainF& w, const QString& c) { sendFiles(w, c, false, { "p.txt" }); },
            { "DLY \"/p.txt\"\r", Etx, "DIR /\r" }, Device, { "p.txt=p.txt" }, 1,
            said({ "could not be stored on the Ferrox", "<computer>/p.txt: ERR#10 Disk full" }) },
        TransferCase { "a move the logger cancels mid-file as its disk fills keeps the source, quotes the logger and names the part it kept",
            false, { "--disk-room", "2048", "--keep-partial" }, sendBigCut, { "DLY \"/BIG.BIN\"\r", Etx, "DIR /\r" },
            { "B.bin", "BIG.BIN", "a.txt", "data/", "logs/", "logs/2020/", "logs/l.txt" },
            { "BIG.BIN=" + QString(Big5000) }, 1,
            said({ "<computer>/BIG.BIN: ERR#10 Disk full", "/BIG.BIN with 2048 bytes" }) },
        TransferCase { "a link dropped mid-file of a move to the logger over TCP says the logger may hold a cut copy",
            false, { "--drop-in-file", "2048", "--keep-partial" },
            [](TMainF& w, const QString& c) {
                sendBigCut(w, c);
                // The drop ends the session; applying the entry again and showing the tab again
                // link anew.
                ASSERT_TRUE(waitFor([&] { return w.DeviceState == dsDead; }));
                w.UpdateComPortSelection();
                w.MainTabControl->setCurrentWidget(w.TerminalTabSheet);
                w.MainTabControl->setCurrentWidget(w.FerroxPlusTabSheet);
            },
            { "DLY \"/BIG.BIN\"\r", "TREE \\\r", "DIR /\r" },
            { "B.bin", "BIG.BIN", "a.txt", "data/", "logs/", "logs/2020/", "logs/l.txt" },
            { "BIG.BIN=" + QString(Big5000) }, 1,
            said({ "link to the Ferrox was lost", "may now hold a cut copy of /BIG.BIN" }) },
        TransferCase { "a link dropped mid-file of a move to the logger over the pty says the logger may hold a cut copy",
            true, { "--drop-in-file", "2048", "--keep-partial", "--reappear-after", "1500" },
            [](TMainF& w, const QString& c) {
                sendBigCut(w, c);
                // Over the pty the case waits until a port is selected again before relinking.
                ASSERT_TRUE(waitFor([&] { return w.DeviceState == dsDead || !w.FerroxTimer->isActive(); }));
                ASSERT_TRUE(waitFor([&] { return !w.NoPortSelected; }));
                w.MainTabControl->setCurrentWidget(w.TerminalTabSheet);
                w.MainTabControl->setCurrentWidget(w.FerroxPlusTabSheet);
            },
            { "DLY \"/BIG.BIN\"\r", "TREE \\\r", "DIR /\r" },
            { "B.bin", "BIG.BIN", "a.txt", "data/", "logs/", "logs/2020/", "logs/l.txt" },
            { "BIG.BIN=" + QString(Big5000) }, 1,
            said({ "link to the Ferrox was lost", "may now hold a cut copy of /BIG.BIN" }) },
        TransferCase { "a garbled ready line ends the fetch for the editor after the time-out; the logger answers on",
            true, { "--garble", "ULY", "--uly", "own" },
            [](TMainF& w, const QString&) {
                // Shortened so that the garbled hand-over ends in about 3 s.
                shortHandOver(w);
                openFetched(w, w.FX_EditFile, 0);
            },
            { "ULY \"/a.txt\"\r", Etx }, Device, {}, 1,
            [](TMainF& w, const QString&) {
                // No editor opens, and the logger still lists afterwards.
                EXPECT_TRUE(editWindows().isEmpty());
                listsAfterwards(w);
            } },
        TransferCase { "a garbled ready line for one file of a move to the logger keeps that file", false,
            { "--garble", "DLY=1" },
            [](TMainF& w, const QString& c) {
                // Shortened before the send, so that the garbled hand-over of p.txt ends quickly.
                shortHandOver(w);
                sendTwo(w, c, true, 0);
            },
            { "DLY \"/p.txt\"\r", "DLY \"/q.txt\"\r", Etx, "DIR /\r" },
            { "B.bin", "a.txt", "data/", "logs/", "logs/2020/", "logs/l.txt", "q.txt=qq" }, { "p.txt=pp" }, 1,
            [](TMainF& w, const QString&) { listsAfterwards(w); } },
        TransferCase { "a link dropped mid-fetch of a move over TCP deletes nothing and links again", false,
            { "--uly", "own", "--drop-block", "1" },
            [](TMainF& w, const QString& c) { dropMidFetch(w, c, false); },
            { Etx, "ULY \"/a.txt\"\r", "TREE \\\r", "DIR /\r" }, Device, {}, 1, droppedCheck },
        TransferCase { "a link that closes right behind the first file of a move over TCP asks for no more", false,
            { "--uly", "own", "--drop-after-eot" },
            [](TMainF& w, const QString& c) { dropMidFetch(w, c, false); },
            { Etx, "ULY \"/a.txt\"\r", "TREE \\\r", "DIR /\r" }, Device, { "a.txt=alpha" }, 1,
            droppedAfterFirstCheck },
        TransferCase { "a link dropped mid-fetch of a move over the pty deletes nothing and links again", true,
            { "--uly", "own", "--drop-block", "1", "--reappear-after", "1500" },
            [](TMainF& w, const QString& c) { dropMidFetch(w, c, true); },
            { Etx, "ULY \"/a.txt\"\r", "TREE \\\r", "DIR /\r" }, Device, {}, 1, droppedCheck },
        TransferCase { "leaving the tab mid-fetch over TCP leaves no staging folder behind", false,
            { "--pace", "--uly", "own" }, leaveMidFetch,
            { Etx, "ULY \"/a.txt\"\r", "TREE \\\r", "DIR /\r" }, Device, {} },
        TransferCase { "leaving the tab mid-fetch over the pty leaves no staging folder behind", true,
            { "--pace" }, leaveMidFetch, { Etx, "ULY \"/a.txt\"\r", "TREE \\\r", "DIR /\r" }, Device, {} },
        TransferCase { "a fetch batch goes into the folder it was pasted into while the pane moves on", false, {},
            [](TMainF& w, const QString& c) {
                // A second folder on the computer.
                QDir(c).mkpath("elsewhere");
                fetchTwo(w, c, Qt::Key_C);
                // The pane moves while the batch runs; the files must still land in the first
                // folder.
                toComputerFolder(w, c + "/elsewhere");
            },
            { Etx, "ULY \"/a.txt\"\r", Etx, "ULY \"/B.bin\"\r", Etx, "DIR /\r" }, Device,
            { "B.bin=" + B300, "a.txt=alpha", "elsewhere/" } },
        TransferCase { "a name the logger cannot take stops the paste before anything is sent", false, {},
            [](TMainF& w, const QString& c) {
                testsupport::writeFile(c + "/p.txt", "pp");
                testsupport::writeFile(c + "/x\"y.txt", "xy");
                // p.txt is fine but the second name holds a quote. The whole paste is refused
                // before any DLY, so both files stay.
                w.PCFileCutList = { c + "/p.txt", c + "/x\"y.txt" };
                press(w.FX_FileGrid, Qt::Key_V);
            },
            {}, Device, { "p.txt=pp", "x\"y.txt=xy" }, 1, [](TMainF& w, const QString&) { listsAfterwards(w); } },
        TransferCase { "the viewer's working folder goes with its window", false, {},
            [](TMainF& w, const QString&) { openFetched(w, w.FX_ViewFile, 0); }, { "ULY \"/a.txt\"\r", Etx },
            Device, {}, 0,
            [](TMainF&, const QString&) {
                const QList<TEditFileF*> windows = editWindows();
                ASSERT_EQ(windows.size(), 1);
                // Recorded before the window closes.
                g_workFolder = QFileInfo(windows[0]->FilePath).absolutePath();
                // Runs events for 200 ms; the viewer's file must still exist while its window is
                // open.
                waitFor([] { return false; }, 200);
                EXPECT_TRUE(QFileInfo::exists(windows[0]->FilePath));
                windows[0]->close();
                // Closing the window removes its working folder.
                EXPECT_TRUE(workFolderGone());
            } },
        TransferCase { "an editor closed at once after its save still stores the edit, then its folder goes", true,
            {},
            [](TMainF& w, const QString& c) {
                // The editor closes right after saving; the send-back must still complete.
                editAndSave(w, c);
                const QList<TEditFileF*> windows = editWindows();
                ASSERT_EQ(windows.size(), 1);
                g_workFolder = QFileInfo(windows[0]->FilePath).absolutePath();
                windows[0]->close();
            },
            { "ULY \"/a.txt\"\r", Etx, "DLY \"/a.txt\"\r", Etx, "DIR /\r" },
            { "B.bin", "a.txt=alpha beta", "data/", "logs/", "logs/2020/", "logs/l.txt" }, {}, 0,
            [](TMainF&, const QString&) { EXPECT_TRUE(workFolderGone()); } }));

// Returns -1 when no row shows the name.
int rowOf(QTableWidget* grid, const QString& name)
{
    for (int r = 0; r < grid->rowCount(); ++r)
        if (QTableWidgetItem* item = grid->item(r, 0); item && item->text() == name)
            return r;
    return -1;
}

// Fetches a 16 KiB big.bin for viewing and leaves the tab once bytes have arrived. After
// relinking, a fetch of a.txt must complete and open only its own window.
TEST_F(MainDeviceTest, LeavingTheTabMidFetchCancelsItAndTheNextFetchIsNotEndedByIt)
{
    testsupport::writeFile(m_sim.root() + "/big.bin", QByteArray(16 * 1024, 'g'));
    ASSERT_TRUE(startSim({ "--pace" }));
    startWindow(true);
    ASSERT_TRUE(linkIdle());
    const int big = rowOf(m_window->FX_FileGrid, "big.bin");
    ASSERT_GE(big, 0);
    openFetched(*m_window, m_window->FX_ViewFile, big);
    // Waits until some bytes have arrived.
    ASSERT_TRUE(waitFor([&] { return m_window->TransferProgress->value() > 0; }, 20000));
    m_window->MainTabControl->setCurrentWidget(m_window->TerminalTabSheet);
    // Leaving the tab clears the active transfer at once.
    EXPECT_FALSE(m_window->TransferActive);
    // The session stops at its next tick; shown again, it links anew.
    ASSERT_TRUE(waitFor([&] { return !m_window->FerroxTimer->isActive(); }, 5000));
    m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
    ASSERT_TRUE(idle());
    // a.txt's row in the new listing; the earlier fetch must not end this one.
    openFetched(*m_window, m_window->FX_ViewFile, rowOf(m_window->FX_FileGrid, "a.txt"));
    ASSERT_TRUE(idle());
    const QList<TEditFileF*> windows = editWindows();
    // The abandoned fetch opens no window, so there is exactly one.
    ASSERT_EQ(windows.size(), 1) << "the abandoned fetch opens nothing";
    EXPECT_EQ(testsupport::readFile(windows[0]->FilePath), "alpha");
    for (TEditFileF* e : windows)
        e->close();
}

// The link drops at the second ULY of a move. No DEL may follow, the logger keeps both files, and
// only a.txt has arrived on the computer.
TEST_F(MainDeviceTest, ALinkLostAtTheSecondFetchOfAMoveDeletesNothingOnTheLogger)
{
    ASSERT_TRUE(startSim({ "--drop-at", "ULY=2" }));
    startWindow(true);
    ASSERT_TRUE(linkIdle());
    QTemporaryDir computer;
    toComputerFolder(*m_window, computer.path());
    fetchTwo(*m_window, computer.path(), Qt::Key_X);
    // Waits up to 20 s for the program to end up on the terminal tab after the loss.
    ASSERT_TRUE(waitFor(
        [&] { return m_window->MainTabControl->currentWidget() == m_window->TerminalTabSheet; }, 20000));
    EXPECT_FALSE(m_window->TransferActive);
    EXPECT_EQ(countSent("DEL \"/a.txt\"\r"), 0);
    EXPECT_EQ(contents(m_sim.root(), shownNames(Device)), Device);
    EXPECT_EQ(contents(computer.path(), { "a.txt" }), QStringList { "a.txt=alpha" });
}

} // namespace

// ---- Firmware update ----------------------------------------------------------------------------

namespace {

// One Intel HEX record with its checksum, as a line ending in CR LF.
QByteArray hexRecord(int type, int address, const QByteArray& data)
{
    // Count, address high, address low and type, then the data. Only the low byte of the count and
    // the low 16 bits of the address are kept.
    QByteArray bytes;
    bytes += char(data.size());
    bytes += char(address >> 8);
    bytes += char(address);
    bytes += char(type);
    bytes += data;
    // The checksum is minus the byte sum mod 256, so all the bytes of a record add to 0. For the
    // end record (count 0, address 0, type 1) the sum is 1 and the checksum FF, giving
    // ":00000001FF".
    int sum = 0;
    for (char c : bytes)
        sum += uchar(c);
    bytes += char(-sum);
    // Upper-case hex after the colon, ended with CR LF.
    return ":" + bytes.toHex().toUpper() + "\r\n";
}

// The same bytes that hexRecord(1, 0, "") gives.
const QByteArray EndOfFileRecord = ":00000001FF\r\n";

// The time the images in the firmware folder were built; the YMODEM header carries it to the logger.
const QDateTime ImageTime(QDate(2019, 3, 14), QTime(15, 9, 26), Qt::UTC);

// An Intel HEX image of `data` from address 0 in records of 16 bytes.
QByteArray intelHex(const QByteArray& data)
{
    // 16-byte records at addresses 0, 16, 32 and so on; 5000 bytes make 312 full records and one
    // of 8.
    QByteArray hex;
    for (int at = 0; at < data.size(); at += 16)
        hex += hexRecord(0, at, data.mid(at, 16));
    return hex + EndOfFileRecord;
}

// Points AppDirectory at a temporary folder that holds three distinct HEX images with a fixed
// modification time, and restores it afterwards.
class FirmwareE2ETest : public MainDeviceTest {
protected:
    void SetUp() override
    {
        // AppDirectory is global; TearDown restores it.
        m_savedAppDirectory = AppDirectory;
        AppDirectory = m_app.path();
        QDir(m_app.path()).mkpath("HexFiles");
        // Each image differs, so the bytes the logger receives tell which file was sent.
        int seed = 7;
        for (const char* name : { "FXP_V105.HEX", "FXP_V106.HEX", "FXP_V106a.HEX" }) {
            QByteArray data;
            // Byte i is (i*131 + seed) & 0xFF; the seeds 7, 47 and 87 make three different images.
            for (int i = 0; i < 5000; ++i)
                data += char((i * 131 + seed) & 0xFF);
            seed += 40;
            m_images[name] = intelHex(data);
            testsupport::writeFile(m_app.path() + "/HexFiles/" + name, m_images[name]);
            // Opened for appending, which writes nothing, only so that the file time can be set.
            QFile image(m_app.path() + "/HexFiles/" + name);
            ASSERT_TRUE(image.open(QIODevice::Append)
                && image.setFileTime(ImageTime, QFileDevice::FileModificationTime));
        }
    }
    void TearDown() override
    {
        // The dialog is hidden before the base TearDown destroys the window.
        if (m_window && m_window->UpdateFirmwareF)
            m_window->UpdateFirmwareF->hide();
        MainDeviceTest::TearDown();
        AppDirectory = m_savedAppDirectory;
    }
    // The dialogs answered by the test: Yes to the question, the dialog shown and started at once (after
    // `beforeStart`, when given).
    void answerDialogs(QStringList& questions, std::function<void(const QString& path)> beforeStart = {})
    {
        // Records the question and answers Yes; questions must outlive the dialogs.
        m_window->setFirmwareDialogs({ [&questions](const QString& title, const QString& text) {
                                          questions << title + "|" + text;
                                          return true;
                                      },
            [this](const QString&) { return m_app.path() + "/HexFiles/FXP_V106.HEX"; },
            [beforeStart](QDialog* dialog) {
                dialog->show();
                if (beforeStart)
                    beforeStart(static_cast<TUpdateFirmwareF*>(dialog)->FirmwarePath);
                // Started right away, after any change that beforeStart makes to the file.
                static_cast<TUpdateFirmwareF*>(dialog)->StartButtonClick();
            } });
    }

    QTemporaryDir m_app;
    QString m_savedAppDirectory;
    QMap<QString, QByteArray> m_images;
};

// The question expected when a logger below 1.06 links.
const QString WarningQuestion
    = "UPDATE FIRMWARE?|WARNING: You must update the Ferrox firmware to be at least V1.06 to work "
      "correctly with all Corvanite functions.\n\nDo you want to update to new firmware V1.06 now "
      "(highly recommended)?";

// With FXP_V105.HEX, FXP_V106.HEX and FXP_V106a.HEX in the firmware folder: what a logger is offered
// when it links, and whether the program asks by itself (only once, at the first idle state, and
// only on a serial link for a logger below 1.06).
struct OfferCase {
    const char* name;
    // Passed as the simulator's --firmware option, e.g. "105a".
    const char* firmware; // the logger's version and letter
    bool serial;
    // The file name the session settles on; "" when there is none.
    const char* newest; // the image found for its variant, "" for none
    int newestVersion;
    // ' ' means no letter.
    char newestLetter;
    bool offered; // the "Update ..." button is shown
    bool asked; // the question comes by itself
};

// Runs each OfferCase on the firmware fixture.
class FirmwareOfferTest : public FirmwareE2ETest, public ::testing::WithParamInterface<OfferCase> { };

// The question is answered No and any shown dialog is recorded. Where the button is offered, it
// asks on each click, and Yes shows the dialog with the newest image.
TEST_P(FirmwareOfferTest, OffersTheNewestImageOfTheVariantAndAsksOnlyOnce)
{
    const OfferCase& c = GetParam();
    ASSERT_TRUE(startSim({ "--firmware", c.firmware }));
    startWindow(c.serial);
    QStringList questions;
    QStringList shown;
    m_window->setFirmwareDialogs({ [&questions](const QString& title, const QString& text) {
                                      questions << title + "|" + text;
                                      return false;
                                  },
        nullptr,
        [&shown](QDialog* dialog) { shown << static_cast<TUpdateFirmwareF*>(dialog)->FirmwarePath; } });
    int ticks = 0;
    // Counts the session timer's ticks.
    QObject::connect(m_window->FerroxTimer, &QTimer::timeout, m_window.get(), [&ticks] { ++ticks; });
    ASSERT_TRUE(linkIdle());
    // The question would come at the first idle tick; many more pass without another.
    const int idleAt = ticks;
    // Allows up to 20 s for 15 ticks after idle.
    ASSERT_TRUE(waitFor([&] { return ticks >= idleAt + 15; }, 20000));
    EXPECT_EQ(questions, c.asked ? QStringList { WarningQuestion } : QStringList {});
    EXPECT_EQ(m_window->UpdateFWButton->isVisible(), c.offered);
    EXPECT_EQ(m_window->UpdateFWButton->text(), "Update ...");
    // For 106b there is no image: an empty file name, version 0 and letter ' '.
    EXPECT_EQ(QFileInfo(m_window->m_session.NewestFirmwarePath).fileName(), QString::fromLatin1(c.newest));
    EXPECT_EQ(m_window->m_session.NewestFirmwareVersion, c.newestVersion);
    EXPECT_EQ(m_window->m_session.NewestFirmwareLetter, c.newestLetter);
    EXPECT_TRUE(shown.isEmpty()) << "No was answered";
    // No button, so there is nothing to click.
    if (!c.offered)
        return;
    // The button asks again each time the user clicks it, and Yes shows the dialog with that image.
    questions.clear();
    // The click asks again although the question came before; the answer No still shows nothing.
    m_window->UpdateFWButton->click();
    EXPECT_EQ(questions, QStringList { WarningQuestion });
    m_window->setFirmwareDialogs({ [](const QString&, const QString&) { return true; }, nullptr, nullptr });
    m_window->UpdateFWButton->click();
    EXPECT_EQ(shown, QStringList { m_window->m_session.NewestFirmwarePath });
}

// 105 gets FXP_V106.HEX rather than V105; variant a gets only V106a; 106b gets nothing; over TCP
// the image is found but neither offered nor asked about.
INSTANTIATE_TEST_SUITE_P(Loggers, FirmwareOfferTest,
    ::testing::Values(OfferCase { "v105: the first of the two 1.06 images", "105", true, "FXP_V106.HEX", 106,
                          ' ', true, true },
        OfferCase { "v105a: only images of variant a", "105a", true, "FXP_V106a.HEX", 106, 'a', true, true },
        OfferCase { "v106b: no image of its variant", "106b", true, "", 0, ' ', false, false },
        OfferCase {
            "v105 over TCP: found but not offered", "105", false, "FXP_V106.HEX", 106, ' ', false, false }),
    [](const ::testing::TestParamInfo<OfferCase>& info) {
        // Names such as "105Serial", "105aSerial", "106bSerial" and "105Tcp".
        return std::string(info.param.firmware) + (info.param.serial ? "Serial" : "Tcp");
    });

// An update sends the offered image: the logger receives exactly its bytes, also when another image
// is put in its place between the check and "Start!".
struct SendCase {
    const char* firmware;
    const char* image;
    char letter;
    // When true, the chosen file is replaced by the V105 image just before Start.
    bool replacedBeforeStart = false;
};

class FirmwareSendTest : public FirmwareE2ETest, public ::testing::WithParamInterface<SendCase> { };

// Links over the pty with the maximum rate requested, lets the question come by itself and the
// dialog start. It then checks the Cancel rule, the file time in the header, the result and the
// received bytes.
TEST_P(FirmwareSendTest, AnOldLoggerIsOfferedTheUpdateOnceAndTakesTheImageWhole)
{
    const SendCase& c = GetParam();
    // Where the simulator writes the firmware it receives.
    const QString out = m_sim.work() + "/firmware.bin";
    ASSERT_TRUE(startSim({ "--firmware", c.firmware, "--firmware-out", out }));
    startWindow(true, true);
    QStringList questions;
    answerDialogs(questions, [&](const QString& path) {
        if (c.replacedBeforeStart) {
            // As a build writes its output: a new file renamed over the old one.
            testsupport::writeFile(path + ".new", m_images["FXP_V105.HEX"]);
            // Remove and rename put a new file at the path; the bytes received must still be the
            // V106 image that was checked before.
            ASSERT_TRUE(QFile::remove(path) && QFile::rename(path + ".new", path));
        }
    });
    // Showing the tab links. For a 105 logger on a serial link the question comes by itself, and
    // the dialog starts.
    m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
    TUpdateFirmwareF* dialog = m_window->UpdateFirmwareF;
    // Cancel stays until the logger has taken block 1; from block 2 on nothing stops the load.
    struct CancelSeen {
        int progress;
        bool enabled;
    };
    QList<CancelSeen> seen;
    QDateTime sentTime; // the time of the file the sender reads, whose header carries it
    // Records each progress value and Cancel's state while the load runs, plus the modification
    // time of the file the sender reads at the first value.
    const QMetaObject::Connection watch = QObject::connect(
        dialog->FirmwareUpdateProgress, &QProgressBar::valueChanged, dialog, [&](int value) {
            if (!dialog->running())
                return;
            seen.append({ value, dialog->CancelButton->isEnabled() });
            if (!sentTime.isValid())
                sentTime = QFileInfo(UploadF->TransferPath).lastModified();
        });
    const bool ended = waitFor(
        [&] { return dialog->isVisible() && !dialog->running() && dialog->CancelButton->text() == "Done!"; },
        60000);
    QObject::disconnect(watch);
    ASSERT_TRUE(ended);
    // At least three samples, so that both sides of the 1024 boundary are seen.
    ASSERT_GE(seen.size(), 3);
    // Cancel must be enabled exactly while progress is at most 1024: still enabled at 1024,
    // disabled at 2048.
    for (const CancelSeen& s : seen)
        EXPECT_EQ(s.enabled, s.progress <= 1024) << "progress " << s.progress;
    EXPECT_EQ(questions, QStringList { WarningQuestion });
    EXPECT_EQ(QFileInfo(dialog->FirmwarePath).fileName(), c.image);
    // The image's own time, as it was checked, not the time its private copy was made.
    EXPECT_EQ(sentTime, ImageTime) << sentTime.toString(Qt::ISODateWithMs).toStdString();
    EXPECT_EQ(dialog->StatLabel->text(), "Success!");
    EXPECT_EQ(dialog->windowTitle(), "Firmware Update: Success!");
    EXPECT_TRUE(dialog->recordsVersion());
    EXPECT_EQ(m_window->m_session.DeviceFirmwareVersion, 106);
    EXPECT_EQ(m_window->m_session.DeviceFirmwareLetter, c.letter);
    // After the update the session starts over and the terminal tab is current.
    EXPECT_EQ(m_window->DeviceState, dsStart);
    EXPECT_EQ(m_window->MainTabControl->currentWidget(), m_window->TerminalTabSheet);
    EXPECT_FALSE(m_window->TransferActive);
    // The link ran at the maximum rate for the update: the port is back at the entry's own rate.
    EXPECT_EQ(m_window->DCom->baudRate(), 19200u);
    // SavedBaudRate is cleared once the rate is back.
    EXPECT_EQ(m_window->SavedBaudRate, 0);
    ASSERT_TRUE(m_sim.waitForTranscript("firmware", 10000ms));
    // The logger's bytes must equal the HEX file exactly.
    EXPECT_EQ(testsupport::readFile(out), m_images[c.image]);
    EXPECT_TRUE(m_sim.waitForTranscript("firmware image is valid Intel HEX", 10000ms));
    EXPECT_TRUE(sentInOrder({ "BAUD=921600\r", "NF=YES!\r" }));
}

// Names "V105", "V105a" and "V105Replaced".
INSTANTIATE_TEST_SUITE_P(Images, FirmwareSendTest,
    ::testing::Values(SendCase { "105", "FXP_V106.HEX", ' ' }, SendCase { "105a", "FXP_V106a.HEX", 'a' },
        SendCase { "105", "FXP_V106.HEX", ' ', true }),
    [](const ::testing::TestParamInfo<SendCase>& info) {
        return std::string("V") + info.param.firmware + (info.param.replacedBeforeStart ? "Replaced" : "");
    });

// What editors and tools leave around the records (Ctrl-Zs, empty lines, blanks at line ends) is taken
// and not sent: the logger receives the records alone, up to and including the end record's line, and
// finds its new image whole.
struct RecordsCase {
    const char* name;
    // The HEX file as written into the firmware folder.
    QByteArray file;
    // The bytes the logger must receive.
    QByteArray sent;
};

// gtest prints the case by its name instead of its bytes.
void PrintTo(const RecordsCase& c, std::ostream* os)
{
    *os << c.name;
}

class FirmwareRecordsTest : public FirmwareE2ETest, public ::testing::WithParamInterface<RecordsCase> { };

// Overwrites FXP_V106.HEX with the case's bytes, then links from 105 over the pty; answerDialogs
// answers the question and starts the dialog.
TEST_P(FirmwareRecordsTest, TheLoggerReceivesTheRecordsAloneAndTakesTheImage)
{
    const RecordsCase& c = GetParam();
    testsupport::writeFile(m_app.path() + "/HexFiles/FXP_V106.HEX", c.file);
    const QString out = m_sim.work() + "/firmware.bin";
    ASSERT_TRUE(startSim({ "--firmware", "105", "--firmware-out", out }));
    startWindow(true);
    QStringList questions;
    answerDialogs(questions);
    m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
    TUpdateFirmwareF* dialog = m_window->UpdateFirmwareF;
    ASSERT_TRUE(waitFor(
        [&] { return dialog->isVisible() && !dialog->running() && dialog->CancelButton->text() == "Done!"; },
        60000))
        << m_messages.join('\n').toStdString();
    EXPECT_EQ(dialog->StatLabel->text(), "Success!");
    ASSERT_TRUE(m_sim.waitForTranscript("firmware image is", 10000ms));
    EXPECT_EQ(testsupport::readFile(out), c.sent);
    // The transcript already holds a line beginning "firmware image is", so no further wait is
    // needed.
    EXPECT_TRUE(m_sim.waitForTranscript("firmware image is valid Intel HEX", 0ms));
}

// 16 data bytes at address 0.
const QByteArray Data16 = hexRecord(0, 0, "0123456789abcdef");
// 255 data bytes at 0x10, the largest count one record can hold.
const QByteArray Data255 = hexRecord(0, 0x10, QByteArray(255, '\x5a'));

// In the last case ":00000001FF" is followed by " \x1a\n": the blank and the Ctrl-Z go and the LF
// stays. After Data255's blanks the CR LF stays as well.
INSTANTIATE_TEST_SUITE_P(Files, FirmwareRecordsTest,
    ::testing::Values(RecordsCase { "a Ctrl-Z right after the end record", Data16 + ":00000001FF\x1a",
                          Data16 + ":00000001FF" },
        RecordsCase { "two Ctrl-Zs after the end record", Data16 + EndOfFileRecord + "\x1a\x1a",
            Data16 + EndOfFileRecord },
        RecordsCase { "empty lines before, between and after records",
            "\r\n" + Data16 + "\n  \r\n" + Data255 + EndOfFileRecord + "\r\n\x1a\r\n",
            Data16 + Data255 + EndOfFileRecord },
        RecordsCase { "blanks after 255- and 16-byte records",
            Data255.chopped(2) + " \t \r\n" + Data16.chopped(2) + "  \r\n" + EndOfFileRecord.chopped(2)
                + " \x1a\n",
            Data255 + Data16 + ":00000001FF\n" }),
    testsupport::CaseName());

// A private copy of the image that cannot be made (a full temporary folder) ends the update before
// "NF=YES!" goes out, so the logger is left as it was, and names the folder and the reason.
TEST_F(FirmwareE2ETest, AnImageThatCannotBeCopiedLeavesTheLoggerUntouched)
{
    // Makes the private copy fail with ENOSPC in a temporary folder given as TMPDIR. The dialog
    // must end with nothing sent, and the message must name the folder and the reason.
    ASSERT_TRUE(startSim({}));
    startWindow(true);
    ASSERT_TRUE(linkIdle());
    // Baseline version, which must not change.
    const int version = m_window->m_session.DeviceFirmwareVersion;
    QTemporaryDir temp;
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    // Sets the writer's fault for the temporary folder with ENOSPC; it is cleared right after the
    // trigger.
    WholeFileWriter::setFault({ temp.path(), 1, false, ENOSPC });
    QStringList questions;
    answerDialogs(questions);
    m_window->UploadNewFirmwareMenuItem->trigger();
    // The attempt ran within the trigger, so both settings are restored before any check.
    qputenv("TMPDIR", savedTemp);
    WholeFileWriter::setFault({});
    TUpdateFirmwareF* dialog = m_window->UpdateFirmwareF;
    EXPECT_FALSE(dialog->running());
    EXPECT_EQ(dialog->CancelButton->text(), "Done!");
    // The dialog says that nothing was sent, and NF=YES! never went out.
    EXPECT_EQ(dialog->Label1->text(), "Nothing was sent!");
    EXPECT_FALSE(dialog->recordsVersion());
    ASSERT_TRUE(waitFor([&] { return !m_messages.isEmpty(); }, 5000));
    EXPECT_EQ(m_messages.value(0),
        "The firmware image could not be copied into the temporary folder \"" + temp.path()
            + "\": " + QString::fromLocal8Bit(std::strerror(ENOSPC)) + ". Nothing was sent to the Ferrox.");
    EXPECT_EQ(countSent("NF=YES!\r"), 0);
    EXPECT_EQ(m_window->m_session.DeviceFirmwareVersion, version);
    // The click on "Done!" closes the dialog.
    dialog->CancelButtonClick();
    EXPECT_FALSE(dialog->isVisible());
}

// A file that is not Intel HEX is refused before the dialog: a message names the file and its first bad
// line, and nothing goes to the logger.
TEST_F(FirmwareE2ETest, AFileThatIsNotIntelHexIsRefusedNamingItsFirstBadLine)
{
    // The picker returns each bad file in turn; each message names the file and its first bad
    // line, and no dialog opens. A file that is too large and the button's own route follow.
    const QByteArray data = hexRecord(0, 0, "0123456789abcdef");
    QByteArray badSum = data;
    // The record has 21 bytes, 42 digits after ':', so positions 41 and 42 hold the checksum. The
    // right checksum: 0x10 plus the character codes 525 + 597 gives 1138, which is 0x72 mod 256,
    // so the checksum is 0x8E.
    badSum.replace(41, 2, "00");
    struct Case {
        const char* name;
        QByteArray bytes;
        QString where; // the message's last line
    };
    // In "count beyond its bytes", 40 digits make 20 bytes: 4 of header and 1 of checksum leave 15
    // against a count of 16. 'G' sits at column 9, counting ':' as column 1.
    const Case cases[] = {
        { "text", "Ferrox notes\r\n", "Line 1: it does not begin with ':'." },
        { "bad checksum", data + badSum + EndOfFileRecord,
            "Line 2: its checksum is 00 where its bytes need 8E." },
        { "no end-of-file record", data + data,
            "Line 3: the file ends here without the end-of-file record." },
        { "count beyond its bytes", ":10000000" + QByteArray(30, '0') + "F0\r\n" + EndOfFileRecord,
            "Line 1: it has 15 data bytes where its byte count says 16." },
        { "a character that is no hex digit", data + ":0100000G00FF\r\n" + EndOfFileRecord,
            "Line 2: 'G' at column 9 is not a hexadecimal digit." },
        { "odd digits", ":0100000000FF0\r\n" + EndOfFileRecord,
            "Line 1: it has an odd number of hexadecimal digits." },
        { "too short", ":00000001\r\n", "Line 1: it is too short for a record." },
        { "unknown record type", hexRecord(6, 0, "") + EndOfFileRecord,
            "Line 1: its record type 06 is unknown." },
        { "end-of-file record with data", data + hexRecord(1, 0, "x"),
            "Line 2: a record of type 01 carries 0 data bytes, this one 1." },
        { "a Ctrl-Z before the end record", data + "\x1a\r\n" + EndOfFileRecord,
            "Line 2: it begins with the byte 1A (hex) where ':' should be." },
        { "record after the end", EndOfFileRecord + data, "Line 2: it follows the end-of-file record." },
        { "one endless line", ":" + QByteArray(100000, '0'), "Line 1: it is longer than any record." },
        { "binary", QByteArray("\0\x01\xff", 3),
            "Line 1: it begins with the byte 00 (hex) where ':' should be." },
        { "a record after Ctrl-Z", EndOfFileRecord + "\x1a" + data,
            "Line 2: it follows the end-of-file record." },
        { "a form feed after the end", EndOfFileRecord + "  \f\r\n",
            "Line 2: the byte 0C (hex) at column 3 follows the end-of-file record." },
        { "empty file", "", "The file is empty." },
    };
    ASSERT_TRUE(startSim({}));
    startWindow(true);
    ASSERT_TRUE(linkIdle());
    QString chosen;
    QStringList shown;
    m_window->setFirmwareDialogs(
        { [](const QString&, const QString&) { return true; }, [&chosen](const QString&) { return chosen; },
            [&shown](QDialog* dialog) { shown << static_cast<TUpdateFirmwareF*>(dialog)->FirmwarePath; } });
    QTemporaryDir files;
    for (const Case& c : cases) {
        // Each case lives in a folder named after it, as FXP_V200.HEX.
        chosen = files.filePath(QString::fromLatin1(c.name) + "/FXP_V200.HEX");
        QDir().mkpath(QFileInfo(chosen).path());
        testsupport::writeFile(chosen, c.bytes);
        m_messages.clear();
        m_window->UploadNewFirmwareMenuItem->trigger();
        // Each refusal must come as a message within 5 s.
        ASSERT_TRUE(waitFor([&] { return !m_messages.isEmpty(); }, 5000)) << c.name;
        EXPECT_EQ(m_messages.value(0),
            "The file \"" + chosen
                + "\" is not an Intel HEX firmware image. Nothing was sent to the Ferrox.\n\n" + c.where)
            << c.name;
        EXPECT_TRUE(shown.isEmpty()) << c.name << ": the update dialog was shown";
    }
    // A file too large for any image is refused as such, before it is read.
    chosen = files.filePath("large/FXP_V200.HEX");
    QDir().mkpath(QFileInfo(chosen).path());
    QFile large(chosen);
    // 64 MiB + 1 = 67108865 bytes, one more than the limit; resize makes the file without writing
    // the bytes itself.
    ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(64 * 1024 * 1024 + 1));
    large.close();
    m_messages.clear();
    m_window->UploadNewFirmwareMenuItem->trigger();
    ASSERT_TRUE(waitFor([&] { return !m_messages.isEmpty(); }, 5000));
    EXPECT_EQ(m_messages.value(0),
        "The file \"" + chosen
            + "\" is too large for a firmware image (67108865 bytes; an image has at most 64 MiB). Nothing "
              "was sent to the Ferrox.");
    EXPECT_TRUE(shown.isEmpty());
    // The button's own offer is checked the same way.
    chosen = files.filePath("empty file/FXP_V200.HEX");
    // Set directly, so that the button checks this file.
    m_window->m_session.NewestFirmwarePath = chosen;
    m_messages.clear();
    m_window->UpdateFWButtonClick();
    ASSERT_TRUE(waitFor([&] { return !m_messages.isEmpty(); }, 5000));
    EXPECT_TRUE(m_messages[0].endsWith("The file is empty.")) << m_messages[0].toStdString();
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(countSent("NF=YES!\r"), 0);
    // Every refusal leaves the session idle.
    EXPECT_EQ(m_window->DeviceState, dsIdle);
}

// A file that cannot be read is refused in words before the dialog, whichever way the update starts.
TEST_F(FirmwareE2ETest, AnUnreadableFileIsRefusedSayingWhyOnBothRoutes)
{
    // The file is made unreadable, and both routes, the menu and the update button, must refuse it
    // with the read error.
    ASSERT_TRUE(startSim({}));
    startWindow(true);
    ASSERT_TRUE(linkIdle());
    QTemporaryDir files;
    const QString chosen = files.filePath("FXP_V200.HEX");
    testsupport::writeFile(chosen, intelHex("0123456789abcdef"));
    // The folder stays readable; only the file has mode 0.
    ASSERT_EQ(::chmod(QFile::encodeName(files.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(chosen).constData(), 0), 0);
    QStringList shown;
    m_window->setFirmwareDialogs(
        { [](const QString&, const QString&) { return true; }, [&chosen](const QString&) { return chosen; },
            [&shown](QDialog* dialog) { shown << static_cast<TUpdateFirmwareF*>(dialog)->FirmwarePath; } });
    m_window->m_session.NewestFirmwarePath = chosen;
    // The read error's own text, from strerror(EACCES).
    const QString refusal = "The file \"" + chosen + "\" cannot be read: "
        + QString::fromLocal8Bit(std::strerror(EACCES)) + ". Nothing was sent to the Ferrox.";
    for (const char* route : { "File menu", "Update button" }) {
        m_messages.clear();
        {
            // The block limits asUser's lifetime to the one trigger.
            const Unprivileged asUser(true);
            // route is a char pointer, so it is compared as a std::string, by content.
            if (route == std::string("File menu"))
                m_window->UploadNewFirmwareMenuItem->trigger();
            else
                m_window->UpdateFWButtonClick();
        }
        ASSERT_TRUE(waitFor([&] { return !m_messages.isEmpty(); }, 5000)) << route << ": nothing was said";
        EXPECT_EQ(m_messages.value(0), refusal) << route;
    }
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(countSent("NF=YES!\r"), 0);
}

// The menu's picker starts in the firmware folder with no file name, also when that folder is missing.
TEST_F(FirmwareE2ETest, ThePickerStartsInTheFirmwareFolderWithNoNamePreset)
{
    // Polls for the modal file dialog, records its folder and its name box, and rejects it. Runs
    // once with HexFiles present and once after removing it.
    ASSERT_TRUE(startSim({}));
    startWindow(true);
    for (const bool present : { true, false }) {
        if (!present) {
            ASSERT_TRUE(QDir(m_app.filePath("HexFiles")).removeRecursively());
        }
        QString folder;
        // Stays "(no picker)" when no picker was seen.
        QString name = "(no picker)";
        QTimer poll;
        // Runs every 10 ms, inside the picker's modal loop.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!picker)
                return;
            folder = picker->directory().absolutePath();
            // "fileNameEdit" is the object name of the name box in Qt's own file dialog.
            const auto* edit = picker->findChild<QLineEdit*>("fileNameEdit");
            name = edit ? edit->text() : "(no name box)";
            picker->reject();
        });
        poll.start(10);
        m_window->UploadNewFirmwareMenuItem->trigger();
        // Without HexFiles the picker starts in the application folder.
        EXPECT_EQ(folder, present ? m_app.filePath("HexFiles") : QDir(m_app.path()).absolutePath());
        EXPECT_EQ(name, "") << (present ? "with" : "without") << " the folder";
    }
}

// The simulator never answers NF, so the update waits after NF=YES!. Cancel must stop it with
// nothing recorded, a second click closes the dialog, and the tab links again.
TEST_F(FirmwareE2ETest, ACancelledUpdateByMenuRecordsNothingAndLeavesTheProgramUsable)
{
    ASSERT_TRUE(startSim({ "--silent", "NF" }));
    // Over TCP, so no question comes by itself when linking.
    startWindow(false);
    ASSERT_TRUE(linkIdle());
    const int version = m_window->m_session.DeviceFirmwareVersion;
    QStringList questions;
    answerDialogs(questions);
    m_window->UploadNewFirmwareMenuItem->trigger();
    TUpdateFirmwareF* dialog = m_window->UpdateFirmwareF;
    ASSERT_TRUE(dialog->running());
    ASSERT_TRUE(waitFor([&] { return countSent("NF=YES!\r") == 1; }));
    dialog->CancelButtonClick();
    EXPECT_FALSE(dialog->running());
    EXPECT_FALSE(dialog->recordsVersion());
    EXPECT_EQ(m_window->m_session.DeviceFirmwareVersion, version);
    // The menu route asks no question here.
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_FALSE(m_window->TransferActive);
    // The second click closes the dialog.
    dialog->CancelButtonClick();
    EXPECT_FALSE(dialog->isVisible());
    // The device tab links again.
    m_window->MainTabControl->setCurrentWidget(m_window->TerminalTabSheet);
    // Leaving the tab stops the session; showing the tab again links.
    ASSERT_TRUE(waitFor([&] { return !m_window->FerroxTimer->isActive(); }));
    ASSERT_TRUE(linkIdle());
}

} // namespace

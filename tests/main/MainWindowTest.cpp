// The main window's shell: its components, start from a settings file, layout of the device tab, exit.
#include "../support/TestSupport.h"
#include "MainWindowFixture.h"
#include "main/LineLight.h"
#include "main/Main.h"
#include "platform/WholeFile.h"
#include "setup/Settings.h"
#include "setup/Setup.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Fixture that only adds a reader for the settings file the window writes; start(), m_window,
// m_folder and m_errors come from MainWindowFixture.
class MainWindowTest : public MainWindowFixture {
protected:
    // Reads the whole settings file at the fixture folder's iniPath(), so a test can check what
    // close wrote or compare the file before and after.
    QByteArray savedIni() const { return testsupport::readFile(m_folder.iniPath()); }
};

// Checks the window as it is built, with no show and no link: fixed menu and action texts, the
// toolbar's order, the two tabs, the three line lights, two stopped timers and the terminal's font
// and colours.
TEST_F(MainWindowTest, HasTheMenusTabsLightsAndTimersOfItsLayout)
{
    start();
    TMainF& w = *m_window;
    EXPECT_EQ(w.windowTitle(), "Corvanite");

    QStringList menus;
    // Titles are collected in menu-bar order, so the comparison below also fails on a reordered or
    // extra menu.
    for (QAction* a : w.menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, QStringList({ "&File", "&Port", "&Baud", "&Log", "&Download", "&Upload", "&Help" }));

    QList<QAction*> tools = w.ToolBar1->actions();
    // An ASSERT, so the indexed checks below never read past the end of a shorter toolbar.
    ASSERT_EQ(tools.size(), 7);
    EXPECT_EQ(tools[0], w.FileNew1);
    EXPECT_EQ(tools[1], w.FileOpen1);
    EXPECT_EQ(tools[2], w.FileSaveAs1);
    EXPECT_TRUE(tools[3]->isSeparator());
    EXPECT_EQ(tools[4], w.EditCut1);
    EXPECT_EQ(tools[5], w.EditCopy1);
    EXPECT_EQ(tools[6], w.EditPaste1);
    EXPECT_EQ(w.FileExit1->text(), "E&xit");
    EXPECT_EQ(w.HelpAbout1->text(), "&About...");

    ASSERT_EQ(w.MainTabControl->count(), 2);
    EXPECT_EQ(w.MainTabControl->tabText(0), "  Terminal");
    EXPECT_EQ(w.MainTabControl->widget(0), w.TerminalTabSheet);
    EXPECT_EQ(w.MainTabControl->widget(1), w.FerroxPlusTabSheet);
    EXPECT_EQ(w.MainTabControl->tabPosition(), QTabWidget::South);

    // Each light is looked up by object name, so this also checks the names the window gives them.
    for (const char* name : { "DCDLight", "CTSLight", "DSRLight" }) {
        auto* light = w.findChild<TLineLight*>(name);
        ASSERT_NE(light, nullptr) << name;
        EXPECT_EQ(light->size(), QSize(15, 15)) << name;
        EXPECT_EQ(light->brushColor(), QColor(Qt::white)) << name << " should be off (white) before any link";
    }
    // Turning one light on shows that a light's colour changes from white (off) to pure red (255,
    // 0, 0).
    w.DCDLight->setOn(true);
    EXPECT_EQ(w.DCDLight->brushColor(), QColor(255, 0, 0));

    // Both timers have their intervals set but stay stopped until the window starts them;
    // FerroxTimer's state after start is checked again in a later test.
    EXPECT_EQ(w.FerroxTimer->interval(), 100);
    EXPECT_FALSE(w.FerroxTimer->isActive());
    EXPECT_EQ(w.BlinkTimer->interval(), 500);
    EXPECT_FALSE(w.BlinkTimer->isActive());

    EXPECT_EQ(w.TerminalAdv->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(w.TerminalAdv->font().fixedPitch());
    EXPECT_EQ(w.TerminalAdv->font().pixelSize(), 15);
    // Polishing first means any style the window sets on the terminal has been applied before its
    // palette is read.
    w.TerminalAdv->ensurePolished();
    EXPECT_EQ(w.TerminalAdv->palette().color(QPalette::Base), QColor(0, 0, 128));
    EXPECT_EQ(w.TerminalAdv->palette().color(QPalette::Text), QColor(Qt::white));
}

// findChild searches all descendants by default, so each name only has to sit somewhere under
// FerroxPlusTabSheet, at any depth.
TEST_F(MainWindowTest, DeviceTabHoldsItsNamedComponentsIdle)
{
    start();
    for (const char* name : { "FX_InfoPanel", "PC_DirectoryEdit", "LinkedToLabel", "SwitchToMaxBaudCheckBox",
             "UpdateFWButton", "Splitter1", "PC_Explorer", "PC_DriveComboBox", "PC_DirectoryListBox",
             "PC_FilesPanel", "PC_FileListBox", "PC_FilterComboBox", "FX_Explorer", "FX_DirPanel",
             "FX_DirGrid", "FX_FilesPanel", "FX_FileGrid", "FX_FilterComboBox", "RenameEdit", "TransferPanel",
             "TransferInfo1", "TransferInfo2", "TransferProgress" }) {
        EXPECT_NE(m_window->FerroxPlusTabSheet->findChild<QWidget*>(name), nullptr)
            << "the device tab should hold " << name;
    }
    EXPECT_TRUE(m_window->TransferPanel->isHidden());
    EXPECT_TRUE(m_window->RenameEdit->isHidden());
    EXPECT_TRUE(m_window->UpdateFWButton->isHidden());
    // The folder edit starts from the global Setup's PCExplorerDirectory, which start() has filled
    // from the settings file.
    EXPECT_EQ(m_window->PC_DirectoryEdit->text(), ::Setup.PCExplorerDirectory);
}

// One row for each stored rectangle: the Position text, whether the window should take it, and the
// position and size expected when it does.
struct StoredRectCase {
    const char* position; // General/Position as the file holds it: left, top, height, width, ...
    bool applied;
    QPoint pos;
    QSize size;
};

class StoredRectTest : public MainWindowTest, public ::testing::WithParamInterface<StoredRectCase> { };

TEST_P(StoredRectTest, WindowTakesTheStoredRectangleOnlyWhenItsWidthIsPositive)
{
    const StoredRectCase& c = GetParam();
    // The same window built without a stored rectangle gives the layout's own size.
    start();
    // The first start has no stored Position, so its size is what the layout gives by itself;
    // refused rectangles must give this same size.
    const QSize layoutSize = m_window->size();
    // Destroys the first window, so the second start builds a fresh one from the settings text
    // below.
    m_window.reset();

    // With the first row, left 40, top 30, height 480 and width 640 give pos (40, 30) and size
    // (640, 480); width comes after height in the file but is the size's first value.
    start("[General]\r\nPosition=" + QByteArray(c.position) + "\r\n");
    if (c.applied) {
        EXPECT_EQ(m_window->pos(), c.pos);
        EXPECT_EQ(m_window->size(), c.size);
    } else {
        // For a refused rectangle only the size is compared; where the window is placed is not
        // checked.
        EXPECT_EQ(m_window->size(), layoutSize) << "a stored width of 0 or less keeps the layout's size";
    }
}

// A width of 640 is taken; widths of 0, -1 and -5000 are refused whatever the other fields hold.
INSTANTIATE_TEST_SUITE_P(Rects, StoredRectTest,
    ::testing::Values(StoredRectCase { "40,30,480,640,0,0,-1,-1,0,0,-1,-1", true, { 40, 30 }, { 640, 480 } },
        StoredRectCase { "40,30,480,0,0,0,-1,-1,0,0,-1,-1", false, {}, {} },
        StoredRectCase { "0,0,-1,-1,0,0,-1,-1,0,0,-1,-1", false, {}, {} },
        StoredRectCase { "40,30,480,-5000,0,0,-1,-1,0,0,-1,-1", false, {}, {} },
        // Off every screen (the offscreen platform's screen is 800 by 600): moved onto it.
        StoredRectCase { "5000,4000,480,640,0,0,-1,-1,0,0,-1,-1", true, { 0, 0 }, { 640, 480 } },
        // Larger than the screen: no larger than its free area.
        StoredRectCase { "40,30,480,100000,0,0,-1,-1,0,0,-1,-1", true, { 40, 30 }, { 800, 480 } }));

// The file's FerroxPlus General field begins with 1, which close writes when the device tab is
// shown, yet start keeps the terminal tab and leaves FerroxTimer stopped.
TEST_F(MainWindowTest, StartsOnTheTerminalTabEvenWhenTheFileSaysTheDeviceTabWasShown)
{
    start("[FerroxPlus]\r\nGeneral=1,-1,0\r\n");
    EXPECT_FALSE(::Setup.DeviceTabActive);
    m_window->show();
    // Lets the work queued by show run before the current tab and the timer are read.
    QApplication::processEvents();
    EXPECT_EQ(m_window->MainTabControl->currentWidget(), m_window->TerminalTabSheet);
    EXPECT_FALSE(m_window->FerroxTimer->isActive());
}

TEST_F(MainWindowTest, CloseStoresRectangleAndActiveTabInTheSettingsFile)
{
    start("[General]\r\nPosition=40,30,480,640,0,0,-1,-1,0,0,-1,-1\r\n");
    m_window->show();
    QApplication::processEvents();
    // The device tab is current at close, so the saved General must begin with 1.
    m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
    bool closedSignal = false;
    // Captures closedSignal by reference, which is safe here because close is called while this
    // test's frame is alive.
    QObject::connect(m_window.get(), &TMainF::windowClosed, [&] { closedSignal = true; });
    m_window->close();
    EXPECT_TRUE(closedSignal);
    EXPECT_TRUE(m_window->closeHandled());

    const QByteArray ini = savedIni();
    // Only the first four Position fields are checked: the stored 40,30,480,640 rectangle survived
    // show and was written back.
    EXPECT_TRUE(ini.contains("Position=40,30,480,640,")) << ini.constData();
    EXPECT_TRUE(ini.contains("General=1,")) << "the device tab was shown at exit:\n" << ini.constData();
    // The saved file also holds the connection entry, so close writes more than the window's own
    // section.
    EXPECT_TRUE(ini.contains("Connection1IP=127.0.0.1")) << ini.constData();
}

TEST_F(MainWindowTest, WhatTheSettingsFilesCouldNotDoIsSaidOnceInTheWindow)
{
    const QString aFile = m_folder.dataDirectory() + "/a file";
    // A plain file stands where the LogFiles folder should be, so the settings read at start
    // cannot use it as a folder.
    testsupport::writeFile(aFile, "not a folder");
    start("[Directories]\r\nLogFiles=" + aFile.toUtf8() + "\r\n");
    // The file as start left it; after the failed write at exit it must be byte for byte the same.
    const QByteArray seeded = savedIni();
    m_window->show();
    QApplication::processEvents();
    // Exactly one message after show: the LogFiles problem found at start is reported once, not
    // again when the window appears.
    ASSERT_EQ(m_errors.size(), 1) << m_errors.join("|").toStdString();
    EXPECT_TRUE(
        m_errors[0].contains("\"" + aFile + "\"") && m_errors[0].contains("it is a file, not a folder"))
        << m_errors[0].toStdString();

    // The disk fills as the settings are written at exit: the old file stays and the window says so.
    WholeFileWriter::setFault({ m_folder.dataDirectory(), 1, false, ENOSPC });
    m_window->close();
    // The fault is cleared right after close, so no later write in this process hits it.
    WholeFileWriter::setFault({});
    ASSERT_EQ(m_errors.size(), 2) << m_errors.join("|").toStdString();
    EXPECT_TRUE(m_errors[1].contains(m_folder.iniPath()) && m_errors[1].contains(std::strerror(ENOSPC)))
        << m_errors[1].toStdString();
    EXPECT_EQ(savedIni(), seeded);
}

struct CloseDuringUploadCase {
    bool deviceTab;
};

class CloseDuringUploadTest : public MainWindowTest,
                              public ::testing::WithParamInterface<CloseDuringUploadCase> { };

// With a raw upload running, FormCloseQuery still lets the window close and sets StopTextTransfer;
// the parameter runs this once on each tab.
TEST_P(CloseDuringUploadTest, ARunningRawUploadIsAskedToStopOnEitherTab)
{
    start();
    m_window->show();
    QApplication::processEvents();
    if (GetParam().deviceTab)
        m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
    m_window->SendLoopRunning = true;
    EXPECT_TRUE(m_window->FormCloseQuery());
    EXPECT_TRUE(m_window->StopTextTransfer);
}

INSTANTIATE_TEST_SUITE_P(Tabs, CloseDuringUploadTest,
    ::testing::Values(CloseDuringUploadCase { false }, CloseDuringUploadCase { true }));

// A device-change message when no port has changed must not rebuild the Port menu or alter the
// link text.
TEST_F(MainWindowTest, DeviceChangeWithoutAChangeLeavesThePortMenuAndLinkAlone)
{
    start();
    m_window->show();
    QApplication::processEvents();
    const QList<QAction*> before = m_window->PortMenu->actions();
    const QString status = m_window->LinkDescriptor;
    ASSERT_FALSE(before.isEmpty());
    m_window->WMDeviceChange();
    // The action pointers themselves are compared, so a menu rebuilt with the same texts would
    // also fail.
    EXPECT_EQ(m_window->PortMenu->actions(), before);
    EXPECT_EQ(m_window->LinkDescriptor, status);
}

TEST_F(MainWindowTest, DeviceTabLayoutFollowsTheSplitterPositionAndCentresTheTransferPanel)
{
    // The General field's second value, 300, becomes the computer pane's width in a window of 900
    // by 600.
    start("[FerroxPlus]\r\nGeneral=0,300,0\r\n");
    m_window->resize(900, 600);
    m_window->show();
    m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
    QApplication::processEvents();
    TMainF& w = *m_window;
    EXPECT_EQ(w.PC_Explorer->width(), 300);
    // The files panel takes half of its explorer: 300 / 2 = 150 on the computer side, and half of
    // FX_Explorer on the logger side.
    EXPECT_EQ(w.PC_FilesPanel->width(), 150);
    EXPECT_EQ(w.FX_FilesPanel->width(), w.FX_Explorer->width() / 2);
    // The folder edit is two pixels narrower than the 300-wide computer pane.
    EXPECT_EQ(w.PC_DirectoryEdit->width(), 298);
    const QSize tab = w.FerroxPlusTabSheet->size();
    // The panel is centred in the tab: for example, a 400-wide panel in an 880-wide tab sits at x
    // = (880 - 400) / 2 = 240.
    EXPECT_EQ(w.TransferPanel->pos(),
        QPoint((tab.width() - w.TransferPanel->width()) / 2, (tab.height() - w.TransferPanel->height()) / 2));

    // Without a stored position the computer side takes half the tab.
    ::Setup.ExplorerSplitterPos = -1;
    // FormResize is called directly, because changing ExplorerSplitterPos alone does not lay the
    // tab out again; processEvents then applies the new geometry.
    w.FormResize();
    QApplication::processEvents();
    // The window was not resized since tab was read, so half of that width is the expected pane
    // width.
    EXPECT_EQ(w.PC_Explorer->width(), tab.width() / 2);
}

} // namespace

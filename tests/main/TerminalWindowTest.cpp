// The real main window on a pseudo-terminal: what the peer sends appears in the terminal and the
// session log, typed keys go out with echo and the LF option, and the Log menu keeps logging going.
#include "../support/MemoPaste.h"
#include "../support/TestSupport.h"
#include "device/EditFile.h"
#include "main/Main.h"
#include "platform/WholeFile.h"
#include "setup/Setup.h"
#include "widgets/WindowHooks.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <utility>

using namespace std::chrono_literals;
using testsupport::DataFolder;
using testsupport::PtyPair;
using testsupport::readFile;

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Makes C escapes of a byte string, so a failure shows control bytes.
std::string shown(const QByteArray& bytes)
{
    std::string out;
    for (char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == '\n')
            out += "\\n";
        else if (u == '\r')
            out += "\\r";
        else if (u < 0x20 || u >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else
            out += char(u);
    }
    return out;
}

struct ViewerCall {
    QString path;
    bool logFile;
    bool viewOnly;
    QByteArray contents; // what the file held when the window opened
};

// The window linked to a pseudo-terminal whose master side plays the logger.
class TerminalWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("CORVANITE_EXTRA_PORTS", m_pty.slavePath().toLocal8Bit());
        ::Setup.DataDirectory = m_folder.dataDirectory();
        // Only a loopback entry in the file; the scan adds the pseudo-terminal as a serial entry.
        m_folder.seedLoopbackIni();
        m_window = std::make_unique<TMainF>();
        MainF = m_window.get();
        m_window->setErrorReport([this](const QString& text) { m_errors << text; });
        m_window->setLogDialogs({
            [this](const TMainF::FileDialogRequest& r) {
                m_requests.push_back(r);
                return m_chosen;
            },
            [this](const QString& text) { m_messages << text; },
            [this](const QString& path, bool logFile, bool viewOnly) {
                m_viewers.push_back({ path, logFile, viewOnly, readFile(path) });
            },
        });

        int serial = -1;
        for (int i = 0; i < ::Setup.ConnectionCount; ++i)
            if (::Setup.ConnectionTable[i].isSerial() && ::Setup.ConnectionTable[i].PortPresent)
                serial = i;
        ASSERT_GE(serial, 0) << "the scan should list the pseudo-terminal as a serial port";
        ::Setup.CurrentConnection = serial;
        ::Setup.LoggingEnabled = true;
        ::Setup.LogDuringTransfers = true;
        ::Setup.LogDirectory = m_logs.path() + "/Logs";
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->activateWindow();
        m_window->TerminalAdv->setFocus();
        ASSERT_TRUE(m_window->SerialPortOpened) << m_errors.join("; ").toStdString();
        ASSERT_TRUE(m_window->sessionLog().isOpen());
    }

    void TearDown() override
    {
        m_window.reset();
        MainF = nullptr;
        qunsetenv("CORVANITE_EXTRA_PORTS");
    }

    ConnectStruct& entry() { return ::Setup.ConnectionTable[::Setup.CurrentConnection]; }
    QString terminalText() const { return m_window->TerminalAdv->toPlainText(); }
    QByteArray logText()
    {
        m_window->sessionLog().flush();
        return readFile(m_window->sessionLog().path());
    }
    // Waits until the log holds `bytes` (the peer's bytes arrive in their own time).
    void expectLog(const QByteArray& bytes)
    {
        waitFor([&] { return logText() == bytes; });
        EXPECT_EQ(shown(logText()), shown(bytes));
    }

    PtyPair m_pty;
    DataFolder m_folder;
    QTemporaryDir m_logs;
    std::unique_ptr<TMainF> m_window;
    QStringList m_errors;
    QStringList m_messages;
    std::vector<TMainF::FileDialogRequest> m_requests;
    std::vector<ViewerCall> m_viewers;
    QString m_chosen;
};

TEST_F(TerminalWindow, PeerBytesAppearInTheTerminalAndTheLog)
{
    m_pty.write("line one\r\nabc\rxy\x07\x80");
    ASSERT_TRUE(waitFor([&] { return terminalText() == "line one\nxy"; })) << terminalText().toStdString();
    m_pty.write("\r\nlast");
    ASSERT_TRUE(waitFor([&] { return terminalText() == "line one\nxy\nlast"; }))
        << terminalText().toStdString();
    expectLog("< line one[0D][0A]\r\n< abc[0D]xy[07][80][0D][0A]\r\n< last");
}

TEST_F(TerminalWindow, AddedLFAfterReceivedCR)
{
    entry().AddLFToReceivedCR = true;
    m_pty.write("one\rtwo\r\nthree");
    ASSERT_TRUE(waitFor([&] { return terminalText() == "one\ntwo\n\nthree"; }))
        << terminalText().toStdString();
    // The added LF is the terminal's; the log holds what came over the line.
    EXPECT_EQ(shown(logText()).find("[0A][0A]"), std::string::npos);
}

// A reply line that never ends arrives in many reads. Every change to a line makes the memo lay the
// whole line out again, so the reads are shown together: the line is laid out a few times, not once
// or twice per read. It still follows the terminal's rules: trimmed read by read, replaced after a
// CR, and a typed echo lands behind everything received before it.
TEST_F(TerminalWindow, LongLineIsLaidOutPerShowingNotPerRead)
{
    entry().ShowCharactersTyped = true;
    QObject counter;
    int layouts = 0;
    QObject::connect(m_window->TerminalAdv->document()->documentLayout(),
        &QAbstractTextDocumentLayout::updateBlock, &counter, [&] { ++layouts; });
    // Blocks as the serial port hands them over, with no events between them.
    const int reads = 60;
    for (int i = 0; i < reads; ++i)
        m_window->DComRxBuf(QByteArray(1000, 'x'));
    // Each read is cut back on its own once the text is longer than 50000: the last one leaves 50000.
    ASSERT_TRUE(waitFor([&] { return terminalText() == QString(50000, 'x'); })) << terminalText().size();
    EXPECT_LE(layouts, 5) << "for " << reads << " reads";

    m_window->DComRxBuf(QByteArray(1000, 'x'));
    m_window->DComRxBuf("\rab");
    int key = 'c';
    m_window->TerminalAdvKeyPress(key);
    EXPECT_TRUE(terminalText() == "abc") << "ends in " << terminalText().right(20).toStdString();
}

// The memo changes once per frame with every read that came meanwhile, and the session log takes a
// read in one write. Each read still goes through the terminal's rules on its own and in order, so the
// terminal, the log and the capture end as they do when every read is shown and logged as it comes.
TEST_F(TerminalWindow, ReadsShownPerFrameEndAsWhenEachReadIsShown)
{
    const QByteArray longLine(70000, 'x');
    struct Case {
        const char* name;
        bool addLF;
        QByteArray stream;
        QByteArray echo; // text echoed between reads, as the raw upload does
    } const cases[] = {
        { "logger lines", false, QByteArray("2031-03-05,07:00:01,20.13,1013.0,OK\r\n").repeated(400), {} },
        { "CR replaces the line, BS takes back, TAB, bell and 8-bit bytes", false,
            QByteArray("abc\rxy\tz\b\bq\r\n\b\bline\x07 two\x85\rthree\r\r\nfour\t\b5\r").repeated(200), {} },
        { "long lines beyond the trim, replaced after a CR", false,
            longLine + "\rshort" + QByteArray(3000, 'y') + "\r\n" + longLine + "\r" + QByteArray(2500, 'z')
                + "\r\nend",
            {} },
        { "lone CRs with an LF added", true, QByteArray("one\rtwo\r\nthree\r\rfour\b\r\n").repeated(300),
            {} },
        { "an upload's echo between the reads", false, QByteArray("reply\rREPLY\r\n").repeated(300),
            "sent line\r\n" },
    };
    // Reads as small as a fast line delivers them, and some larger.
    const int readSizes[] = { 1, 2, 3, 7, 64, 500, 4096 };
    const QString capturePath = m_logs.path() + "/capture.bin";
    struct Outcome {
        QString terminal;
        QByteArray log;
        QByteArray capture;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entry().AddLFToReceivedCR = c.addLF;
        const auto run = [&](bool eachRead) {
            m_window->setShowEachRead(eachRead);
            m_window->TerminalAdv->clear();
            m_window->CRSeen = false;
            m_window->OverwriteLineStart = -1;
            m_window->CloseSessionLog();
            QFile::remove(m_window->sessionLog().path());
            EXPECT_TRUE(m_window->sessionLog().open(::Setup.LogDirectory));
            m_window->CaptureFile = std::fopen(QFile::encodeName(capturePath).constData(), "wb");
            m_window->TextCaptureActive = true;
            int n = 0;
            for (qsizetype at = 0; at < c.stream.size(); ++n) {
                const int size = readSizes[n % std::size(readSizes)];
                m_window->DComRxBuf(c.stream.mid(at, size));
                at += size;
                if (!c.echo.isEmpty() && n % 10 == 9)
                    m_window->echoToTerminal(c.echo);
            }
        };
        const auto outcome = [&] {
            std::fclose(std::exchange(m_window->CaptureFile, nullptr));
            m_window->TextCaptureActive = false;
            return Outcome { terminalText(), logText(), readFile(capturePath) };
        };
        run(true);
        m_window->terminalWithPendingShown(); // a long last line holds back the reads that follow it
        const Outcome eachRead = outcome();
        run(false);
        EXPECT_TRUE(waitFor([&] { return terminalText() == eachRead.terminal; }))
            << "ends in " << shown(terminalText().right(60).toLatin1()) << ", expected "
            << shown(eachRead.terminal.right(60).toLatin1());
        const Outcome perFrame = outcome();
        EXPECT_EQ(shown(perFrame.log), shown(eachRead.log));
        EXPECT_EQ(perFrame.capture, eachRead.capture);
    }
    m_window->setShowEachRead(false);
}

// A paste puts text into the terminal; a clipboard without text changes nothing, whichever way the
// user pastes (Qt's text control would end the program on a clipboard without any format).
TEST_F(TerminalWindow, PasteTakesTextOnlyWhateverTheClipboardHolds)
{
    std::vector<testsupport::PasteWay> ways = testsupport::memoPasteWays();
    ways.push_back({ "the tool bar's Paste", [this](QPlainTextEdit*) { m_window->EditPaste1->trigger(); } });
    ASSERT_TRUE(m_window->EditPaste1->isEnabled()) << "the terminal has the focus";
    for (const testsupport::ClipboardCase& c : testsupport::clipboardCases()) {
        for (const testsupport::PasteWay& way : ways) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            m_window->TerminalAdv->setPlainText("abc");
            m_window->TerminalAdv->moveCursor(QTextCursor::End);
            c.fill(QApplication::clipboard());
            way.paste(m_window->TerminalAdv);
            EXPECT_EQ(terminalText(), "abc" + c.pasted);
        }
    }
}

// Keys are typed into the terminal as a user types them, through the window's shortcuts.
TEST_F(TerminalWindow, TypedKeysGoOutWithEchoAndTheLFOption)
{
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QString text; // what the keyboard reports with the key
    };
    struct Case {
        const char* name;
        bool echo, addLF;
        std::vector<Key> keys;
        QByteArray sent;
        QString terminal; // after typing into an empty terminal
    } cases[] = {
        { "letter with echo", true, false, { { Qt::Key_A, Qt::NoModifier, "a" } }, "a", "a" },
        { "letter without echo", false, false, { { Qt::Key_A, Qt::NoModifier, "a" } }, "a", "" },
        { "Enter with LF added, echoed as one line break", true, true,
            { { Qt::Key_Return, Qt::NoModifier, "\r" } }, "\r\n", "\n" },
        { "Enter alone", false, false, { { Qt::Key_Return, Qt::NoModifier, "\r" } }, "\r", "" },
        { "Backspace in column 0 is sent and joins nothing", true, false,
            { { Qt::Key_A, Qt::NoModifier, "a" }, { Qt::Key_Return, Qt::NoModifier, "\r" },
                { Qt::Key_Backspace, Qt::NoModifier, "\b" } },
            "a\r\b", "a\n" },
        { "Backspace after a character removes it locally", true, false,
            { { Qt::Key_A, Qt::NoModifier, "a" }, { Qt::Key_B, Qt::NoModifier, "b" },
                { Qt::Key_Backspace, Qt::NoModifier, "\b" } },
            "ab\b", "a" },
        { "Delete sends nothing", true, false, { { Qt::Key_Delete, Qt::NoModifier, "\x7f" } }, "", "" },
        { "Ctrl+A is a control byte", true, false, { { Qt::Key_A, Qt::ControlModifier, "\x01" } }, "\x01",
            "" },
        { "Ctrl+C belongs to Copy", true, false, { { Qt::Key_C, Qt::ControlModifier, "\x03" } }, "", "" },
        { "Escape", true, false, { { Qt::Key_Escape, Qt::NoModifier, "\x1b" } }, "\x1b", "" },
        { "a non-ASCII letter is shown, not sent", true, false,
            { { Qt::Key_Eacute, Qt::NoModifier, QString(QChar(0xE9)) } }, "", QString(QChar(0xE9)) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entry().ShowCharactersTyped = c.echo;
        entry().AddLFToSentCR = c.addLF;
        m_window->TerminalAdv->clear();
        for (const Key& k : c.keys)
            QTest::sendKeyEvent(QTest::Click, m_window->TerminalAdv, k.key, k.text, k.mods);
        const QByteArray got = m_pty.readUntilQuiet(150ms, 2000ms);
        EXPECT_EQ(shown(got), shown(c.sent));
        EXPECT_EQ(shown(terminalText().toLatin1()), shown(c.terminal.toLatin1()));
    }
}

// A Ctrl key that one of the window's actions carries runs that action and sends nothing; any other
// Ctrl key is a control byte for the logger. The same once another window (a dialog) has closed and
// the main window has not been told that it is active again, while its terminal still gets the keys.
TEST_F(TerminalWindow, WindowShortcutsWinOverControlBytes)
{
    struct Case {
        const char* name;
        Qt::Key key;
        QByteArray sent;
        QString request; // the title of the file dialog the key asks for
        QString message; // the start of the message the key shows
        QString clipboard;
    } const cases[] = {
        { "Ctrl+O opens a log file", Qt::Key_O, "", "Open Log File", "", "" },
        { "Ctrl+N starts a new log", Qt::Key_N, "", "", "Opened new Log File", "" },
        { "Ctrl+C copies the selection", Qt::Key_C, "", "", "", "line" },
        { "Ctrl+E is ENQ for the logger", Qt::Key_E, "\x05", "", "", "" },
    };
    for (const bool afterDialog : { false, true }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (afterDialog ? ", after a dialog closed" : ""));
            m_requests.clear();
            m_messages.clear();
            QApplication::clipboard()->clear();
            m_window->TerminalAdv->setPlainText("line");
            m_window->TerminalAdv->selectAll();
            if (afterDialog) {
                QWidget dialog;
                dialog.show();
                dialog.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
            } else {
                m_window->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
            }
            ASSERT_EQ(QApplication::activeWindow() == m_window.get(), !afterDialog);
            ASSERT_EQ(m_window->focusWidget(), m_window->TerminalAdv);

            QTest::keyClick(m_window->TerminalAdv, c.key, Qt::ControlModifier);
            EXPECT_EQ(shown(m_pty.readUntilQuiet(150ms, 2000ms)), shown(c.sent));
            ASSERT_EQ(m_requests.size(), c.request.isEmpty() ? 0u : 1u);
            if (!c.request.isEmpty()) {
                EXPECT_EQ(m_requests[0].title, c.request);
            }
            ASSERT_EQ(m_messages.size(), c.message.isEmpty() ? 0 : 1);
            if (!c.message.isEmpty()) {
                EXPECT_TRUE(m_messages[0].startsWith(c.message)) << m_messages[0].toStdString();
            }
            EXPECT_EQ(QApplication::clipboard()->text().toStdString(), c.clipboard.toStdString());
        }
    }
}

TEST_F(TerminalWindow, EveryByteOfAnExchangeLandsInTheLog)
{
    QTest::keyClicks(m_window->TerminalAdv, "DIR");
    QTest::keyClick(m_window->TerminalAdv, Qt::Key_Return);
    EXPECT_EQ(shown(m_pty.read(4, 2000ms)), shown("DIR\r"));
    m_pty.write("DIR\r\n");
    expectLog("> DIR[0D]\r\n< DIR[0D][0A]\r\n");

    // Binary bytes both ways are logged in hex, and never shown.
    m_window->PutString("\xe9");
    m_pty.write(QByteArray("\x00\xff", 2));
    expectLog("> DIR[0D]\r\n< DIR[0D][0A]\r\n> [E9]\r\n< [00][FF]");
    EXPECT_EQ(terminalText().toStdString(), "DIR\n");
}

TEST_F(TerminalWindow, TransferPausesTheLogUnlessAskedToLog)
{
    struct Case {
        bool logDuringTransfers;
        QByteArray expected;
    } cases[] = { { false, "> a\r\n< b" }, { true, "> a[62]\r\n< [63]\r\n> d" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logDuringTransfers ? "logging during transfers" : "not logging during transfers");
        m_window->CloseSessionLog();
        QFile::remove(m_window->sessionLog().path());
        ASSERT_TRUE(m_window->sessionLog().open(::Setup.LogDirectory));
        ::Setup.LogDuringTransfers = c.logDuringTransfers;
        m_window->WriteToLog(1, 'a');
        m_window->TransferActive = true;
        m_window->WriteToLog(1, 'b');
        m_window->WriteToLog(-1, 'c');
        m_window->TransferActive = false;
        m_window->WriteToLog(c.logDuringTransfers ? 1 : -1, c.logDuringTransfers ? 'd' : 'b');
        EXPECT_EQ(shown(logText()), shown(c.expected));
    }
}

TEST_F(TerminalWindow, SerialBytesDuringAnEngineTransferAreNeitherShownNorLogged)
{
    m_window->TransferActive = true;
    m_pty.write("engine data\r\n");
    waitFor([] { return false; }, 300);
    m_window->TransferActive = false;
    m_pty.write("after");
    ASSERT_TRUE(waitFor([&] { return terminalText() == "after"; })) << terminalText().toStdString();
    expectLog("< after");
}

// While the device session waits for the logger to get ready for a YMODEM transfer, the logger's
// bytes belong to the hand-over: logged, never shown. (The bytes here hold neither the 'C' nor the
// LF that would start the transfer.)
TEST_F(TerminalWindow, HandOverBytesAreLoggedButNotShown)
{
    struct Case {
        int deviceState;
        int transferPhase;
        bool shown;
    } cases[] = {
        { 50, 2, false },
        { 700, 2, false },
        { 800, 2, false },
        { 40, 2, false },
        { 470, 2, false },
        { 480, 2, false },
        { 800, 1, true },
        { 40, 0, true },
        { 21, 2, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.deviceState) + ", phase " + std::to_string(c.transferPhase));
        m_window->TerminalAdv->clear();
        m_window->CloseSessionLog();
        QFile::remove(m_window->sessionLog().path());
        ASSERT_TRUE(m_window->sessionLog().open(::Setup.LogDirectory));
        m_window->ReplyMode = true;
        m_window->DeviceState = c.deviceState;
        m_window->TransferPhase = c.transferPhase;
        m_pty.write("ready\r");
        expectLog("< ready[0D]");
        m_window->terminalWithPendingShown(); // the read goes in now rather than with the next frame
        EXPECT_EQ(terminalText().toStdString(), c.shown ? "ready" : "");
        m_window->ReplyMode = false;
        m_window->DeviceState = 0;
        m_window->TransferPhase = 0;
    }
}

TEST_F(TerminalWindow, LiveLogIsViewedReadOnlyAndLoggingGoesOnInTheSameLine)
{
    m_pty.write("ab");
    expectLog("< ab");
    EXPECT_EQ(m_window->ViewLogMenuItem->text(), "&View \"" + m_window->sessionLog().fileName() + "\"");
    ASSERT_TRUE(m_window->ViewLogMenuItem->isEnabled());
    m_window->ViewLogMenuItem->trigger();
    ASSERT_EQ(m_viewers.size(), 1u);
    EXPECT_EQ(m_viewers[0].path, m_window->sessionLog().path());
    EXPECT_TRUE(m_viewers[0].logFile);
    EXPECT_TRUE(m_viewers[0].viewOnly) << "the live log must not be editable in the viewer";
    EXPECT_EQ(m_viewers[0].contents, QByteArray("< ab")) << "the viewer reads everything logged so far";
    EXPECT_TRUE(m_window->sessionLog().isOpen());
    m_pty.write("c");
    expectLog("< abc");

    // Open Log File on the live log by another spelling of its path: the same.
    m_chosen = QDir(m_logs.path()).filePath("Logs//" + m_window->sessionLog().fileName());
    m_window->FileOpen1->trigger();
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_EQ(m_requests[0].title, "Open Log File");
    EXPECT_EQ(m_requests[0].folder, ::Setup.LogDirectory);
    ASSERT_EQ(m_viewers.size(), 2u);
    EXPECT_TRUE(m_viewers[1].viewOnly);
    EXPECT_TRUE(m_window->sessionLog().isOpen());

    // Any other file: a log viewer (Open Log File) or a plain one (Open File), editable.
    const QString other = m_logs.path() + "/other.txt";
    testsupport::writeFile(other, "old log");
    m_chosen = other;
    m_window->FileOpen1->trigger();
    m_window->OpenFile1->trigger();
    ASSERT_EQ(m_viewers.size(), 4u);
    EXPECT_TRUE(m_viewers[2].logFile);
    EXPECT_FALSE(m_viewers[2].viewOnly);
    EXPECT_FALSE(m_viewers[3].logFile);
    EXPECT_FALSE(m_viewers[3].viewOnly);
    EXPECT_EQ(m_requests.back().title, "Open File");
    EXPECT_EQ(m_requests.back().folder, ::Setup.DefaultDownloadDirectory);
    EXPECT_EQ(m_window->LastDownloadFolder, ::Setup.DefaultDownloadDirectory);
}

// The real viewer window: the live log shows what was logged, cannot be edited or saved, and the
// log goes on.
TEST_F(TerminalWindow, LiveLogOpensInAReadOnlyViewerWindow)
{
    m_window->setLogDialogs({ {}, {}, OpenFileViewer });
    m_pty.write("logged so far\r\n");
    expectLog("< logged so far[0D][0A]\r\n");
    m_window->ViewLogMenuItem->trigger();
    TEditFileF* viewer = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* e = qobject_cast<TEditFileF*>(w); e && e->FilePath == m_window->sessionLog().path())
            viewer = e;
    ASSERT_NE(viewer, nullptr) << "a viewer window should show the live log";
    EXPECT_TRUE(viewer->LogFile);
    EXPECT_TRUE(viewer->ViewOnly);
    EXPECT_TRUE(viewer->TextEditor->isReadOnly());
    EXPECT_TRUE(viewer->TextEditor->toPlainText().startsWith("< logged so far[0D][0A]"));
    viewer->close();
    m_pty.write("more");
    expectLog("< logged so far[0D][0A]\r\n< more");
}

TEST_F(TerminalWindow, SaveAsWritesASnapshotAndTheLogKeepsItsFile)
{
    m_pty.write("snap");
    expectLog("< snap");
    const QString live = m_window->sessionLog().path();
    const QString target = m_logs.path() + "/copy.txt";
    testsupport::writeFile(target, "an older file the user chose to replace");
    m_chosen = target;
    m_window->FileSaveAs1->trigger();
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_TRUE(m_requests[0].save);
    EXPECT_EQ(m_requests[0].title, "Save Log File \"" + m_window->sessionLog().fileName() + "\" As");
    EXPECT_EQ(m_requests[0].name, m_window->sessionLog().fileName());
    EXPECT_EQ(readFile(target), QByteArray("< snap"));
    EXPECT_EQ(m_window->sessionLog().path(), live);
    m_pty.write("shot");
    expectLog("< snapshot");
    EXPECT_EQ(readFile(target), QByteArray("< snap")) << "the copy is a snapshot";
    EXPECT_TRUE(m_messages.isEmpty());

    // A copy that fails is reported, and logging goes on.
    m_chosen = m_logs.path() + "/no such folder/copy.txt";
    m_window->FileSave1->trigger();
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages[0].startsWith("Could not save the Log File as:")) << m_messages[0].toStdString();
    EXPECT_TRUE(m_window->sessionLog().isOpen());

    // One that fails over an earlier copy as the disk fills leaves that copy as it was.
    m_chosen = target;
    WholeFileWriter::setFault({ m_logs.path(), 1, false, ENOSPC });
    m_window->FileSave1->trigger();
    WholeFileWriter::setFault({});
    ASSERT_EQ(m_messages.size(), 2);
    EXPECT_TRUE(m_messages[1].contains(std::strerror(ENOSPC))) << m_messages[1].toStdString();
    EXPECT_EQ(readFile(target), QByteArray("< snap"));
}

TEST_F(TerminalWindow, LoggingSwitchesTakeEffectWhenTheEntryIsAppliedAgain)
{
    m_window->EnableLogging1->trigger();
    EXPECT_FALSE(::Setup.LoggingEnabled);
    EXPECT_FALSE(m_window->EnableLogging1->isChecked());
    EXPECT_FALSE(m_window->EnableLoggingwhileUpDownload1->isEnabled());
    EXPECT_TRUE(m_window->sessionLog().isOpen()) << "the switch alone closes nothing";
    m_window->UpdateComPortSelection();
    EXPECT_FALSE(m_window->sessionLog().isOpen());
    EXPECT_FALSE(m_window->ViewLogMenuItem->isEnabled());
    EXPECT_EQ(m_window->ViewLogMenuItem->text(), "&View Log ...");

    m_window->EnableLogging1->trigger();
    m_window->UpdateComPortSelection();
    EXPECT_TRUE(m_window->sessionLog().isOpen());

    // New Log closes the log and opens one named by the time now.
    m_window->FileNew1->trigger();
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0], "Opened new Log File:\n\n" + m_window->sessionLog().fileName());
    EXPECT_TRUE(m_window->sessionLog().isOpen());
}

} // namespace

namespace {

// The window linked to a loopback server that plays the logger over TCP.
class TerminalWindowTcp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.listen(QHostAddress::LocalHost));
        ::Setup.DataDirectory = m_folder.dataDirectory();
        m_folder.seedLoopbackIni(m_server.serverPort());
        m_window = std::make_unique<TMainF>();
        MainF = m_window.get();
        m_window->setErrorReport([](const QString&) {});
        ::Setup.LoggingEnabled = true;
        ::Setup.LogDuringTransfers = true;
        ::Setup.LogDirectory = m_logs.path();
        m_window->show();
        ASSERT_TRUE(m_window->IPConnection);
        ASSERT_TRUE(waitFor([&] { return m_server.hasPendingConnections(); }));
        m_peer = m_server.nextPendingConnection();
        ASSERT_TRUE(waitFor([&] { return m_window->TCPConnected; }));
    }
    void TearDown() override
    {
        m_window.reset();
        MainF = nullptr;
    }
    QByteArray logText()
    {
        m_window->sessionLog().flush();
        return readFile(m_window->sessionLog().path());
    }

    QTcpServer m_server;
    QTcpSocket* m_peer = nullptr;
    DataFolder m_folder;
    QTemporaryDir m_logs;
    std::unique_ptr<TMainF> m_window;
};

TEST_F(TerminalWindowTcp, ReadsGoThroughTheTerminalAndTheLog)
{
    QTest::keyClicks(m_window->TerminalAdv, "ver");
    QTest::keyClick(m_window->TerminalAdv, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return m_peer->bytesAvailable() >= 4; }));
    EXPECT_EQ(shown(m_peer->readAll()), shown("ver\r"));

    m_peer->write("ver\r\nFXP V1.06\rFXP V1.07\x85");
    m_peer->flush();
    ASSERT_TRUE(waitFor([&] { return m_window->TerminalAdv->toPlainText() == "ver\nFXP V1.07"; }))
        << m_window->TerminalAdv->toPlainText().toStdString();
    EXPECT_EQ(shown(logText()), shown("> ver[0D]\r\n< ver[0D][0A]\r\n< FXP V1.06[0D]FXP V1.07[85]"));
}

// During a transfer whose handler is not running, a socket read has no owner: it is dropped, unlogged.
TEST_F(TerminalWindowTcp, ReadsWithoutAnOwnerDuringATransferAreDropped)
{
    m_window->TransferActive = true;
    m_peer->write("stale reply\r\n");
    m_peer->flush();
    waitFor([] { return false; }, 300);
    m_window->TransferActive = false;
    m_peer->write("next");
    m_peer->flush();
    ASSERT_TRUE(waitFor([&] { return m_window->TerminalAdv->toPlainText() == "next"; }))
        << m_window->TerminalAdv->toPlainText().toStdString();
    EXPECT_EQ(shown(logText()), shown("< next"));
}

} // namespace

// The real program, linked to the logger simulator over its pseudo-terminal, is ended in every way
// there is while work is pending: it ends by itself, gives the line back, and what a confirmed step
// finished is kept (a stored edit is on the logger's disk). Exit and the close box cannot reach the
// main window while a modal dialog (a transfer dialog, the firmware dialog, a question) is up; there
// only the signals end the program.
#include "../fxsim/SimHarness.h"
#include "../support/TestSupport.h"
#include "RunningProgram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testsupport::DataFolder;

const QByteArray LoggerText = "line one\r\nline two\r\n";
const QByteArray Typed = "typed ";
// Longer than the program's own limit for ending on a signal with nothing to wait for, and than the
// longest store here: a program that had to be ended by that limit (SIGALRM) fails as one that did not
// end.
constexpr int EndLimitMs = 60000;

// How the user or the desktop ends the program.
enum class Way { Exit, CloseBox, Term, Interrupt, Hangup };
// What is going on then.
enum class Work {
    EditAskedAtExit, // an unsaved logger edit: the exit asks "SAVE FILE?", answered Yes
    StoreRunning, // the editor's Save is storing the edit (the logger answers late)
    LongStore, // as StoreRunning, with a logger so slow that the store lasts over twenty seconds
    StoreFailing, // as StoreRunning, but the logger refuses the store: the edit stays on the computer
    StoreRefused, // as EditAskedAtExit, but the logger refuses the store
    QuestionOpen, // the exit's "SAVE FILE?" is on the screen, unanswered
    DialogTransfer, // a YMODEM upload in the Upload dialog into the logger's DLY
    DeviceTabTransfer, // a computer file pasted onto the logger
    FirmwareLoad, // a firmware image on its way: it goes on to its end
    SettingsUnwritable, // the disk of the settings is full when they are written at the end
};

struct ExitCase {
    const char* name;
    Work work;
    Way way;
};

void PrintTo(const ExitCase& c, std::ostream* os)
{
    *os << c.name;
}

// An Intel HEX image of `records` 16-byte data records, with the end-of-file record.
QByteArray hexImage(int records)
{
    QByteArray image;
    for (int r = 0; r < records; ++r) {
        QByteArray record;
        record.append(char(16));
        record.append(char((r * 16) >> 8));
        record.append(char((r * 16) & 0xFF));
        record.append(char(0));
        for (int i = 0; i < 16; ++i)
            record.append(char((r + i) & 0xFF));
        unsigned sum = 0;
        for (char b : record)
            sum += uint8_t(b);
        record.append(char((0x100 - (sum & 0xFF)) & 0xFF));
        image += ':' + record.toHex().toUpper() + "\r\n";
    }
    return image + ":00000001FF\r\n";
}

class ExitTest : public ::testing::TestWithParam<ExitCase> {
protected:
    // Starts the simulator (with `simOptions`) and the program on its line, on the device tab when
    // `deviceTab` is set.
    void start(const QStringList& simOptions, bool deviceTab)
    {
        testsupport::writeFile(m_sim.root() + "/NOTES.TXT", LoggerText);
        QString error;
        ASSERT_TRUE(m_sim.start(simOptions, &error)) << error.toStdString();
        // The simulator's line is the only port the scan finds: COM1.
        m_folder.seedIni("[Connections]\r\nCurrent=1,0\r\nConnection1Settings=1,19200,0,8,0,1,1,0,0,0\r\n"
                         "[FerroxPlus]\r\nPCExplorerDirectory="
            + m_files.path().toLocal8Bit() + "\r\n");
        m_program = std::make_unique<RunningProgram>(m_folder,
            QList<QPair<QString, QString>> {
                { "CORVANITE_EXTRA_PORTS", m_sim.linkPath() }, m_hand.variable() });
        ASSERT_TRUE(m_program->started());
        ASSERT_TRUE(m_hand.connected()) << m_program->output();
        if (!deviceTab)
            return;
        ASSERT_EQ(m_hand.ask("tab MainTabControl Ferrox Plus"), "ok");
        ASSERT_TRUE(m_hand.waitFor("select FX_FileGrid NOTES.TXT", isOk)) << m_hand.last();
    }

    // Opens the logger's NOTES.TXT in the editor and types into it.
    void editLoggerFile()
    {
        ASSERT_EQ(m_hand.ask("popup FX_FileGrid"), "ok");
        ASSERT_TRUE(m_hand.waitFor("trigger FX_EditFile", isOk)) << m_hand.last();
        ASSERT_TRUE(m_hand.waitFor("windows", shows("Edit File \"NOTES.TXT\"")));
        ASSERT_EQ(m_hand.ask("type TextEditor " + Typed), "ok");
    }

    // Waits until the program has sent `marker` and then at least `bytesAfter` bytes.
    bool sentAfter(const QByteArray& marker, int bytesAfter)
    {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            const QByteArray sent = fxsimtest::programBytes(m_sim.transcriptPath());
            const qsizetype at = sent.indexOf(marker);
            if (at >= 0 && sent.size() - at - marker.size() >= bytesAfter)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    void endBy(Way way)
    {
        switch (way) {
        case Way::Exit:
            ASSERT_EQ(m_hand.ask("trigger FileExit1"), "ok");
            break;
        case Way::CloseBox:
            ASSERT_EQ(m_hand.ask("close MainF"), "ok");
            break;
        case Way::Term:
            m_program->signal(SIGTERM);
            break;
        case Way::Interrupt:
            m_program->signal(SIGINT);
            break;
        case Way::Hangup:
            m_program->signal(SIGHUP);
            break;
        }
    }

    // The session log's text; empty when there is none.
    QByteArray sessionLog() const
    {
        const QDir logs(m_folder.dataDirectory() + "/Logs");
        QByteArray text;
        for (const QString& name : logs.entryList(QDir::Files))
            text += testsupport::readFile(logs.filePath(name));
        return text;
    }

    // The program's line can be opened and locked as the program locks it when it opens a port.
    bool lineFree() const
    {
        const int fd = ::open(
            QFile::encodeName(m_sim.linkPath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            ::close(fd);
        return free;
    }

    QByteArray loggerFile(const QString& name) const
    {
        return testsupport::readFile(m_sim.root() + "/" + name);
    }

    static bool isOk(const QByteArray& reply) { return reply == "ok"; }
    static std::function<bool(const QByteArray&)> shows(const QByteArray& text)
    {
        return [text](const QByteArray& reply) { return reply.startsWith("ok ") && reply.contains(text); };
    }

    fxsimtest::Sim m_sim;
    DataFolder m_folder;
    QTemporaryDir m_files;
    ProgramHand m_hand;
    std::unique_ptr<RunningProgram> m_program;
};

TEST_P(ExitTest, TheProgramEndsReleasesTheLineAndKeepsWhatAConfirmedStepFinished)
{
    const ExitCase& c = GetParam();
    const QString big = m_files.filePath("BIG.BIN");
    testsupport::writeFile(big, QByteArray(2 * 1024 * 1024, 'b'));
    QByteArray expectedNotes = LoggerText;
    QByteArray expectedFirmware; // the image the logger took, when one was loaded
    bool editKept = false; // the edit stays in a working copy that the program names
    std::unique_ptr<testsupport::FullDisk> fullDisk; // over the data folder, once the session log is open

    switch (c.work) {
    case Work::EditAskedAtExit:
    case Work::StoreRefused:
        ASSERT_NO_FATAL_FAILURE(
            start(c.work == Work::StoreRefused ? QStringList { "--fail", "DLY" } : QStringList {}, true));
        ASSERT_NO_FATAL_FAILURE(editLoggerFile());
        endBy(c.way);
        ASSERT_TRUE(m_hand.waitFor("windows", shows("SAVE FILE?"))) << m_hand.last();
        ASSERT_EQ(m_hand.ask("click Yes"), "ok");
        if (c.work == Work::EditAskedAtExit) {
            expectedNotes = Typed + LoggerText;
            break;
        }
        // The exit stops: the program stays with the editor and its edit, and says why.
        ASSERT_TRUE(m_hand.waitFor("windows", shows("could not be stored"))) << m_hand.last();
        EXPECT_TRUE(m_hand.waitFor("windows", shows("Edit File \"NOTES.TXT\"")));
        EXPECT_TRUE(m_hand.waitFor("windows", shows("Corvanite")));
        EXPECT_EQ(m_hand.ask("click OK"), "ok");
        EXPECT_FALSE(m_program->ended(0));
        // Asked again, it still offers the edit for saving.
        endBy(Way::Exit);
        ASSERT_TRUE(m_hand.waitFor("windows", shows("SAVE FILE?"))) << m_hand.last();
        m_program->signal(SIGTERM);
        // The edit the logger did not take stays in its working copy when the program ends.
        editKept = true;
        break;
    case Work::StoreRunning:
    case Work::LongStore:
        ASSERT_NO_FATAL_FAILURE(
            start({ "--delay", "DLY", "--delay-ms", c.work == Work::LongStore ? "5000" : "400" }, true));
        ASSERT_NO_FATAL_FAILURE(editLoggerFile());
        ASSERT_EQ(m_hand.ask("click Save File"), "ok");
        ASSERT_TRUE(sentAfter("DLY \"/NOTES.TXT\"\r", 0));
        endBy(c.way);
        expectedNotes = Typed + LoggerText;
        break;
    case Work::StoreFailing:
        ASSERT_NO_FATAL_FAILURE(start({ "--delay", "DLY", "--delay-ms", "1000", "--fail", "DLY" }, true));
        ASSERT_NO_FATAL_FAILURE(editLoggerFile());
        ASSERT_EQ(m_hand.ask("click Save File"), "ok");
        ASSERT_TRUE(sentAfter("DLY \"/NOTES.TXT\"\r", 0));
        endBy(c.way);
        editKept = true;
        break;
    case Work::QuestionOpen:
        ASSERT_NO_FATAL_FAILURE(start({}, true));
        ASSERT_NO_FATAL_FAILURE(editLoggerFile());
        endBy(Way::Exit);
        ASSERT_TRUE(m_hand.waitFor("windows", shows("SAVE FILE?"))) << m_hand.last();
        endBy(c.way);
        break;
    case Work::DialogTransfer:
        ASSERT_NO_FATAL_FAILURE(start({}, false));
        ASSERT_EQ(m_hand.ask("type TerminalAdv DLY BIG.BIN\\r"), "ok");
        ASSERT_TRUE(sentAfter("DLY BIG.BIN\r", 0));
        ASSERT_EQ(m_hand.ask("trigger UploadYModem"), "ok");
        ASSERT_TRUE(m_hand.waitFor("file " + big.toLocal8Bit(), isOk)) << m_hand.last();
        ASSERT_TRUE(sentAfter("DLY BIG.BIN\r", 2000));
        endBy(c.way);
        break;
    case Work::DeviceTabTransfer:
        ASSERT_NO_FATAL_FAILURE(start({}, true));
        ASSERT_TRUE(m_hand.waitFor("select PC_FileListBox BIG.BIN", isOk)) << m_hand.last();
        ASSERT_EQ(m_hand.ask("popup PC_FileListBox"), "ok");
        ASSERT_TRUE(m_hand.waitFor("trigger PC_FileCopyMenuItem", isOk)) << m_hand.last();
        ASSERT_EQ(m_hand.ask("popup FX_FileGrid"), "ok");
        ASSERT_TRUE(m_hand.waitFor("trigger FX_FilePaste", isOk)) << m_hand.last();
        ASSERT_TRUE(sentAfter("DLY \"/BIG.BIN\"\r", 2000));
        endBy(c.way);
        break;
    case Work::FirmwareLoad: {
        ASSERT_NO_FATAL_FAILURE(start({ "--firmware-out", m_sim.work() + "/firmware.bin" }, false));
        const QString image = m_files.filePath("FXP_V200.HEX");
        testsupport::writeFile(image, hexImage(8000));
        expectedFirmware = hexImage(8000);
        ASSERT_EQ(m_hand.ask("trigger UploadNewFirmwareMenuItem"), "ok");
        ASSERT_TRUE(m_hand.waitFor("file " + image.toLocal8Bit(), isOk)) << m_hand.last();
        ASSERT_TRUE(m_hand.waitFor("click StartButton", isOk)) << m_hand.last();
        ASSERT_TRUE(sentAfter("NF=YES!\r", 2000));
        endBy(c.way);
        break;
    }
    case Work::SettingsUnwritable: {
        ASSERT_NO_FATAL_FAILURE(start({}, false));
        // The session log opens with the line; what a box would say at the end goes into it.
        const QDir logs(m_folder.dataDirectory() + "/Logs");
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (logs.entryList(QDir::Files).isEmpty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        ASSERT_FALSE(logs.entryList(QDir::Files).isEmpty()) << "no session log";
        fullDisk = std::make_unique<testsupport::FullDisk>(m_folder.dataDirectory());
        if (!fullDisk->mounted())
            GTEST_SKIP() << "a full file system cannot be mounted here";
        endBy(c.way);
        break;
    }
    }

    const pid_t pid = m_program->pid();
    EXPECT_TRUE(m_program->ended(EndLimitMs)) << c.name << ": " << m_program->output();
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))) << c.name;
    EXPECT_TRUE(lineFree()) << c.name << ": the line is still held";
    EXPECT_EQ(loggerFile("NOTES.TXT"), expectedNotes) << c.name;
    EXPECT_FALSE(QFile::exists(m_sim.root() + "/BIG.BIN"))
        << c.name << ": an unfinished transfer left a file";
    if (editKept) {
        const QString said = QString::fromStdString(m_program->output());
        const QRegularExpression kept("it is kept in \"([^\"]+)\"");
        const QRegularExpressionMatch match = kept.match(said);
        ASSERT_TRUE(match.hasMatch()) << c.name << ": " << said.toStdString();
        EXPECT_EQ(testsupport::readFile(match.captured(1)), Typed + LoggerText) << c.name;
        QDir(QFileInfo(match.captured(1)).path()).removeRecursively();
    }
    if (fullDisk) {
        // The end is not held by a box nobody is there to close: it is said on stderr and in the log.
        fullDisk.reset();
        const QByteArray said = "The settings file \"" + QFile::encodeName(m_folder.iniPath())
            + "\" could not be written: " + std::strerror(ENOSPC)
            + ". The settings of this run are not saved.";
        EXPECT_TRUE(QByteArray::fromStdString(m_program->output()).contains(said)) << m_program->output();
        EXPECT_TRUE(sessionLog().contains("* " + said)) << sessionLog().constData();
    }
    if (!expectedFirmware.isEmpty()) {
        EXPECT_TRUE(m_sim.waitForTranscript("firmware image is valid Intel HEX", 10000ms)) << c.name;
        EXPECT_EQ(testsupport::readFile(m_sim.work() + "/firmware.bin"), expectedFirmware) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(WaysOut, ExitTest,
    ::testing::Values(ExitCase { "Exit asks about an edit and stores it", Work::EditAskedAtExit, Way::Exit },
        ExitCase { "the close box asks about an edit and stores it", Work::EditAskedAtExit, Way::CloseBox },
        ExitCase { "a refused store stops Exit", Work::StoreRefused, Way::Exit },
        ExitCase { "Exit waits for a running store", Work::StoreRunning, Way::Exit },
        ExitCase { "the close box waits for a running store", Work::StoreRunning, Way::CloseBox },
        ExitCase { "SIGTERM waits for a running store", Work::StoreRunning, Way::Term },
        ExitCase { "SIGINT waits for a running store", Work::StoreRunning, Way::Interrupt },
        ExitCase { "SIGTERM waits for a store longer than ten seconds", Work::LongStore, Way::Term },
        ExitCase { "SIGHUP keeps the edit of a refused store", Work::StoreFailing, Way::Hangup },
        ExitCase { "SIGTERM with the save question open", Work::QuestionOpen, Way::Term },
        ExitCase { "SIGINT with the save question open", Work::QuestionOpen, Way::Interrupt },
        ExitCase { "SIGTERM during a dialog upload", Work::DialogTransfer, Way::Term },
        ExitCase { "Exit during a device-tab transfer", Work::DeviceTabTransfer, Way::Exit },
        ExitCase { "the close box during a device-tab transfer", Work::DeviceTabTransfer, Way::CloseBox },
        ExitCase { "SIGTERM during a device-tab transfer", Work::DeviceTabTransfer, Way::Term },
        ExitCase { "SIGTERM during a firmware load", Work::FirmwareLoad, Way::Term },
        ExitCase { "SIGINT during a firmware load", Work::FirmwareLoad, Way::Interrupt },
        ExitCase { "SIGHUP during a firmware load", Work::FirmwareLoad, Way::Hangup },
        ExitCase {
            "SIGTERM with a settings file that cannot be written", Work::SettingsUnwritable, Way::Term }),
    testsupport::CaseName {});

} // namespace

// What the user made survives the device tab's edges, against the logger simulator: an edit whose
// store the logger refuses or whose link drops stays in its editor (and a close waits for the store),
// and a paste of computer files over logger files of the same names asks first.
#include "MainDeviceFixture.h"
#include "device/EditFile.h"
#include "platform/WholeFile.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <cerrno>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// The main window on the simulator (its TCP server, or its pty at 19200), the device tab shown.
class DeviceEditsKeptTest : public MainDeviceTest {
protected:
    void SetUp() override
    {
        TEditFileF::Dialogs d;
        d.showMessage = [this](QWidget*, const QString& text) { m_messages << text; };
        d.askYesNo = [this](QWidget*, const QString& title, const QString& text) {
            m_questions << title + "|" + text;
            return m_answer;
        };
        TEditFileF::setDialogs(d);
    }

    void TearDown() override
    {
        for (TEditFileF* e : editWindows()) {
            TEditFileF::sendBackEnded(e->SendBackLocalPath, false);
            e->TextEditor->document()->setModified(false);
            e->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        WholeFileWriter::setFault({});
        TEditFileF::setDialogs({});
        MainDeviceTest::TearDown();
    }

    // The simulator with a.txt at the root and in data/, and the window on it.
    bool start(const QStringList& options, bool serial)
    {
        QDir(m_sim.root()).mkpath("data");
        writeFile(m_sim.root() + "/a.txt", "alpha");
        writeFile(m_sim.root() + "/data/a.txt", "data alpha");
        QString error;
        if (!m_sim.start(options, &error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        startWindow(serial);
        m_window->setPCExplorerDialogs({ [this](const QString& title, const QString& text) {
                                            m_questions << title + "|" + text;
                                            return m_answer;
                                        },
            nullptr, nullptr });
        return linkIdle();
    }

    // Opens the logger's a.txt in the editor and types over its text.
    TEditFileF* editA(const QString& text)
    {
        m_window->FX_FileGrid->setCurrentCell(0, 0);
        m_window->FX_EditFile->trigger();
        if (!idle() || editWindows().size() != 1)
            return nullptr;
        TEditFileF* w = editWindows()[0];
        w->TextEditor->selectAll();
        w->TextEditor->insertPlainText(text);
        return w;
    }

    QStringList m_questions;
    bool m_answer = true;
};

// ---- An edit the logger does not take -------------------------------------------------------------

struct StoreCase {
    const char* name;
    QStringList options;
    bool serial;
    bool closeWithYes; // stored by closing and answering Yes (else by the Save button)
    QStringList told; // texts the one message holds
    bool leaveTab = false; // the device tab is left right after the Save
    bool workFolderFull = false; // the working copy's folder is full as the edit is saved
};

class StoreFailureTest : public DeviceEditsKeptTest, public ::testing::WithParamInterface<StoreCase> { };

TEST_P(StoreFailureTest, TheEditStaysInItsEditorAndAClosingAsksAgain)
{
    const StoreCase& c = GetParam();
    ASSERT_TRUE(start(c.options, c.serial));
    QPointer<TEditFileF> w = editA("alpha beta");
    ASSERT_TRUE(w);
    const QString workCopy = w->FilePath;
    if (c.workFolderFull)
        WholeFileWriter::setFault({ QFileInfo(workCopy).absolutePath(), 1, false, ENOSPC });
    if (c.closeWithYes)
        EXPECT_FALSE(w->close()) << c.name << ": the window waits for the store";
    else
        w->Button_SaveClick();
    if (c.leaveTab)
        m_window->MainTabControl->setCurrentWidget(m_window->TerminalTabSheet);
    ASSERT_TRUE(waitFor([&] { return !m_messages.isEmpty() && !w->storeRunning(); })) << c.name;
    waitFor([] { return false; }, 200);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    ASSERT_FALSE(w.isNull()) << c.name << ": the window stays";
    EXPECT_TRUE(w->TextEditor->document()->isModified()) << c.name;
    EXPECT_EQ(w->TextEditor->toPlainText(), "alpha beta");
    EXPECT_EQ(readFile(workCopy), c.workFolderFull ? "alpha" : "alpha beta")
        << c.name << ": the working copy stays";
    EXPECT_EQ(readFile(m_sim.root() + "/a.txt"), "alpha") << c.name << ": the logger's file is as it was";
    ASSERT_EQ(m_messages.size(), 1) << c.name << ": " << m_messages.join("|").toStdString();
    for (const QString& part : c.told)
        EXPECT_TRUE(m_messages[0].contains(part)) << c.name << ": " << m_messages[0].toStdString();
    EXPECT_TRUE(m_messages[0].contains(EditKeptNote)) << m_messages[0].toStdString();
    EXPECT_TRUE(m_messages[0].contains(QDir::toNativeSeparators(workCopy)))
        << c.name << ": the message names the working copy: " << m_messages[0].toStdString();

    // Closing now asks again; No lets the window go.
    m_questions.clear();
    m_answer = false;
    EXPECT_TRUE(w->close());
    EXPECT_EQ(m_questions.size(), 1) << c.name;
    if (c.workFolderFull)
        return;
    // The working copy the message named stays, also when the program ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    waitFor([] { return false; }, 200);
    EXPECT_EQ(readFile(workCopy), "alpha beta") << c.name << ": the working copy stays with its window gone";
    m_window->close();
    m_window.reset();
    MainF = nullptr;
    EXPECT_EQ(readFile(workCopy), "alpha beta") << c.name << ": the working copy stays at the program's end";
    QDir(QFileInfo(workCopy).absolutePath()).removeRecursively();
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreFailureTest,
    ::testing::Values(StoreCase { "RefusedOnSave", { "--fail", "DLY" }, false, false,
                          { "could not be stored on the Ferrox", "ERR#8 Disk error" } },
        StoreCase { "RefusedOnCloseWithYes", { "--fail", "DLY" }, false, true,
            { "could not be stored on the Ferrox", "ERR#8 Disk error" } },
        StoreCase {
            "LinkDroppedOnSave", { "--drop-at", "DLY" }, false, false, { "link to the Ferrox was lost" } },
        StoreCase { "LinkDroppedOnCloseWithYesOverThePty", { "--drop-at", "DLY" }, true, true,
            { "link to the Ferrox was lost" } },
        StoreCase {
            "TabLeftOnSave", {}, false, false, { "could not be stored", "device tab was left" }, true },
        StoreCase { "AnsweredWithAnErrorAfterItsEnd", { "--end-err", "DLY" }, false, false,
            { "could not be stored on the Ferrox", "ERR#10 Disk full" } },
        StoreCase { "AnsweredWithAnErrorAfterItsEndOverThePty", { "--end-err", "DLY" }, true, false,
            { "could not be stored on the Ferrox", "ERR#10 Disk full" } },
        StoreCase { "LinkDroppedMidFile", { "--drop-in-file", "1" }, false, false,
            { "link to the Ferrox was lost", "copy of /a.txt may now be cut or gone" } },
        StoreCase { "WorkingCopyFolderFullOnSave", {}, false, false,
            { "\"/a.txt\" was not stored on the Ferrox", "No space left on device", "Nothing was sent" },
            false, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceEditsKeptTest, ACloseWithYesWaitsForTheStoreThenGoesWithItsWorkingFolder)
{
    ASSERT_TRUE(start({}, false));
    QPointer<TEditFileF> w = editA("alpha gamma");
    ASSERT_TRUE(w);
    const QString folder = QFileInfo(w->FilePath).absolutePath();
    EXPECT_FALSE(w->close());
    EXPECT_FALSE(w.isNull());
    EXPECT_EQ(m_window->DeviceState, dsSendBackFile);
    ASSERT_TRUE(waitFor([&] { return w.isNull(); }));
    EXPECT_EQ(readFile(m_sim.root() + "/a.txt"), "alpha gamma");
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(folder); }, 5000));
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join("|").toStdString();
}

// ---- Computer files pasted over logger files of the same names -----------------------------------

struct ReplaceCase {
    const char* name;
    bool cut;
    bool answer;
    int folderRow; // the tree row selected for the paste (the root is listed)
    QList<QByteArray> sent; // parts of the commands sent from the paste on
    QStringList logger; // "path=content" afterwards
    QStringList computer; // names left in the computer folder
    int filterIndex = 0; // the file filter shown (0: all files)
};

class PasteReplaceTest : public DeviceEditsKeptTest, public ::testing::WithParamInterface<ReplaceCase> { };

TEST_P(PasteReplaceTest, AsksOnceNamingTheFilesAndNoKeepsBothSides)
{
    const ReplaceCase& c = GetParam();
    QDir(m_sim.root()).mkpath("store");
    ASSERT_TRUE(start({}, false));
    m_answer = c.answer;
    QTemporaryDir computer;
    writeFile(computer.path() + "/a.txt", "new alpha");
    writeFile(computer.path() + "/p.txt", "pp");
    (c.cut ? m_window->PCFileCutList : m_window->PCFileCopyList)
        = QStringList { computer.path() + "/a.txt", computer.path() + "/p.txt" };
    if (c.filterIndex > 0) {
        m_window->FX_FilterComboBox->setCurrentIndex(c.filterIndex);
        ASSERT_TRUE(idle());
        for (int row = 0; row < m_window->session().dirFileCount(); ++row)
            ASSERT_NE(m_window->session().dirFileName(row), "a.txt") << "the filter hides a.txt";
    }
    // The folder is selected without being listed (as while the session was busy).
    m_window->session().SelectedDirRow = c.folderRow;
    const QString folder = c.folderRow == 0 ? "/" : "/data";
    const qsizetype logged = readFile(m_sim.transcriptPath()).size();
    m_window->FX_FilePasteClick();
    ASSERT_TRUE(waitFor([&] { return m_window->DeviceState != dsIdle || !m_questions.isEmpty(); }, 5000));
    ASSERT_TRUE(idle());
    waitFor([&] { return m_window->DeviceState != dsIdle; }, 500);
    ASSERT_TRUE(idle());

    ASSERT_EQ(m_questions.size(), 1) << c.name;
    EXPECT_TRUE(m_questions[0].startsWith("REPLACE FILES?|")) << m_questions[0].toStdString();
    EXPECT_TRUE(m_questions[0].contains("\"" + folder + "\"")) << m_questions[0].toStdString();
    EXPECT_TRUE(m_questions[0].contains("\na.txt\n")) << m_questions[0].toStdString();
    EXPECT_FALSE(m_questions[0].contains("p.txt")) << m_questions[0].toStdString();
    // What the program sent from the paste on, as the transcript shows it (escaped, in pieces as read).
    QByteArray sent;
    for (const QByteArray& line : readFile(m_sim.transcriptPath()).mid(logged).split('\n'))
        if (const qsizetype at = line.indexOf(" P>L \""); at >= 0)
            sent += line.mid(at + 6).chopped(1);
    for (const QByteArray& part : c.sent)
        EXPECT_TRUE(sent.contains(part)) << c.name << ": " << part.constData() << " in " << sent.constData();
    EXPECT_EQ(sent.contains("/a.txt"), c.answer) << c.name << ": a.txt sent only on Yes";
    for (const QString& entry : c.logger) {
        const QString path = entry.section('=', 0, 0);
        EXPECT_EQ(QString::fromLatin1(readFile(m_sim.root() + "/" + path)), entry.section('=', 1)) << c.name;
    }
    QStringList left = QDir(computer.path()).entryList(QDir::Files);
    left.sort();
    EXPECT_EQ(left, c.computer) << c.name;
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join("|").toStdString();

    // The answer was for that paste only: the list keeps both files, and a copy pasted into a folder
    // without those names sends them all.
    const QStringList pasted = { computer.path() + "/a.txt", computer.path() + "/p.txt" };
    EXPECT_EQ(c.cut ? m_window->PCFileCutList : m_window->PCFileCopyList, pasted) << c.name;
    if (c.cut)
        return;
    const int store = int(m_window->session().TreePaths.indexOf("/store"));
    ASSERT_GT(store, 0);
    m_window->session().SelectedDirRow = store;
    m_questions.clear();
    m_window->FX_FilePasteClick();
    EXPECT_TRUE(waitFor([&] {
        return QFileInfo::exists(m_sim.root() + "/store/a.txt")
            && QFileInfo::exists(m_sim.root() + "/store/p.txt");
    })) << c.name;
    ASSERT_TRUE(idle());
    EXPECT_EQ(readFile(m_sim.root() + "/store/a.txt"), "new alpha") << c.name;
    EXPECT_EQ(readFile(m_sim.root() + "/store/p.txt"), "pp") << c.name;
    EXPECT_TRUE(m_questions.isEmpty()) << m_questions.join("|").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Pastes, PasteReplaceTest,
    ::testing::Values(ReplaceCase { "CopyYesReplaces", false, true, 0, { "/p.txt" },
                          { "a.txt=new alpha", "p.txt=pp" }, { "a.txt", "p.txt" } },
        ReplaceCase { "CopyNoSendsTheOthersOnly", false, false, 0, { "/p.txt" },
            { "a.txt=alpha", "p.txt=pp" }, { "a.txt", "p.txt" } },
        ReplaceCase { "CutNoKeepsTheComputerFile", true, false, 0, { "/p.txt" },
            { "a.txt=alpha", "p.txt=pp" }, { "a.txt" } },
        ReplaceCase { "CutNoIntoAFolderNotListedListsItFirst", true, false, 1, { "DIR /data", "/data/p.txt" },
            { "data/a.txt=data alpha", "data/p.txt=pp" }, { "a.txt" } },
        ReplaceCase { "CopyNoWhileTheFilterHidesTheNameListsEveryName", false, false, 0,
            { "DIR /\\r", "/p.txt" }, { "a.txt=alpha", "p.txt=pp" }, { "a.txt", "p.txt" }, 2 }),
    [](const auto& info) { return std::string(info.param.name); });

// A file the logger refuses is named with the logger's own reason.
TEST_F(DeviceEditsKeptTest, ARefusedFileOfAPasteIsReportedWithTheLoggersReply)
{
    ASSERT_TRUE(start({ "--fail", "DLY=1" }, false));
    QTemporaryDir computer;
    writeFile(computer.path() + "/p.txt", "pp");
    writeFile(computer.path() + "/q.txt", "qq");
    m_window->PCFileCopyList = { computer.path() + "/p.txt", computer.path() + "/q.txt" };
    m_window->FX_FilePasteClick();
    ASSERT_TRUE(waitFor([&] { return !m_messages.isEmpty(); }));
    EXPECT_TRUE(m_messages[0].contains("p.txt: ERR#8 Disk error")) << m_messages[0].toStdString();
    EXPECT_TRUE(m_questions.isEmpty());
}

} // namespace

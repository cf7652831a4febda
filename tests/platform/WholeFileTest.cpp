// Every file the program writes whole (both settings files, an editor's save, a logger file's working
// copy) is written beside the old one and put in its place only when complete: on a full disk, a
// failing write or close, or a folder that takes no new file, the old file stays byte for byte and the
// user is told which file and why (an editor's save writes in place where only the folder refuses).
#include "platform/WholeFile.h"
#include "../setup/Unprivileged.h"
#include "../support/TestSupport.h"
#include "device/EditFile.h"
#include "platform/PortMap.h"
#include "platform/UniqueFd.h"
#include "setup/Settings.h"
#include "setup/Setup.h"

#include <QCoreApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextCursor>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// How the disk refuses the new file.
enum class Disk {
    WriteFails, // the first write reports a full disk
    CloseFails, // the close reports an I/O error, as a network file system does for a late failure
    Full, // a real file system with no room left
    FolderClosed, // a folder that takes no new file, its old file writable
};

struct DiskCase {
    const char* name;
    Disk disk;
    int error; // the reason the message must give
};

const DiskCase Disks[] = {
    { "WriteFails", Disk::WriteFails, ENOSPC },
    { "CloseFails", Disk::CloseFails, EIO },
    { "Full", Disk::Full, ENOSPC },
    { "FolderClosed", Disk::FolderClosed, EACCES },
};

class Writers;

// One writer of the program: the file it writes, its old content, how it is made ready, and the write,
// which gives what the user was told.
struct WriterCase {
    const char* name;
    const char* file;
    std::function<void(Writers&)> prepare;
    std::function<QString(Writers&)> write;
    // An editor's save, which writes the file in place where only its folder refuses a new file (the
    // editor's own save table shows that).
    bool inPlaceInClosedFolder = false;
};

class Writers : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    void SetUp() override
    {
        m_folder = m_dir.path() + "/data";
        ASSERT_TRUE(QDir().mkpath(m_folder));
        // Open to every user on the way, so a closed folder is the only thing that refuses.
        ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
        TEditFileF::Dialogs d;
        d.showMessage = [this](QWidget*, const QString& text) { messages << text; };
        d.askYesNo = [](QWidget*, const QString&, const QString&) { return true; };
        d.chooseFile = [this](QWidget*, const TEditFileF::FileDialogRequest&) { return target(); };
        TEditFileF::setDialogs(d);
        TEditFileF::setSendBackHook([this](const TEditFileF::SendBackRequest&, QString&) {
            ++sent;
            return true;
        });
    }
    void TearDown() override
    {
        WholeFileWriter::setFault({});
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
        ::chmod(QFile::encodeName(m_folder).constData(), 0755);
        if (window) {
            window->TextEditor->document()->setModified(false);
            window->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TEditFileF::setSendBackHook({});
        TEditFileF::setDialogs({});
        PortMap::setFile({});
        TakeSettingsNotices();
    }

    // A small file system of its own, so that it can be filled; false where the test may not mount.
    bool mountSmallDisk()
    {
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", 0, "size=64k") == 0;
        return m_mounted;
    }
    void fillDisk()
    {
        QFile filler(m_folder + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }

public:
    QString target() const { return m_folder + '/' + m_file; }

    QString m_folder;
    QString m_file;
    QStringList messages;
    int sent = 0;
    QPointer<TEditFileF> window;
    std::unique_ptr<PortMap> map;

protected:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

void openEditor(Writers& t, bool onDevice)
{
    t.window = new TEditFileF(nullptr, t.target(), onDevice ? "SETUP.TXT" : "", onDevice, false, false);
    if (onDevice) {
        t.window->SendBackPath = "/cfg/SETUP.TXT";
        t.window->SendBackName = "SETUP.TXT";
        t.window->SendBackLocalPath = t.target();
    }
    t.window->show();
    QTextCursor(t.window->TextEditor->document()).insertText("A much longer first line than before\n");
}

const WriterCase WriterCases[] = {
    { "SettingsFile", "Corvanite.ini",
        [](Writers& t) {
            ::Setup = SetupStruct();
            ::Setup.DataDirectory = t.m_folder;
            LoadProgramDefaults();
            LoadSavedSettings();
            ::Setup.DateFormat = 3;
            ::Setup.LogDirectory = t.m_folder + "/a folder with a long name for a longer file";
        },
        [](Writers&) {
            SaveSystemSettings();
            return TakeSettingsNotices().join('\n');
        } },
    { "PortList", "ComPorts.ini", [](Writers& t) { t.map = std::make_unique<PortMap>(t.target()); },
        [](Writers& t) {
            EXPECT_EQ(t.map->comNumberFor("usb-new-device"), 2) << "the new port keeps its number this run";
            return t.map->takeSaveFailure();
        } },
    { "EditorSave", "LOCAL.TXT", [](Writers& t) { openEditor(t, false); },
        [](Writers& t) {
            t.window->Button_SaveClick();
            EXPECT_TRUE(t.window->TextEditor->document()->isModified()) << "the edit stays unsaved";
            return t.messages.join('\n');
        },
        true },
    { "WorkingCopyStore", "SETUP.TXT", [](Writers& t) { openEditor(t, true); },
        [](Writers& t) {
            t.window->Button_SaveClick();
            EXPECT_EQ(t.sent, 0) << "a working copy not written whole is never sent";
            EXPECT_TRUE(t.window->TextEditor->document()->isModified()) << "the edit stays in the editor";
            return t.messages.join('\n');
        },
        true },
};

const QByteArray OldBytes[] = {
    "[General]\nGeneralOptions=1,1,5,1,1,0\n[Connections]\nCurrent=1,0\nConnection1Settings=3,9600,0,8,0,1,1,"
    "0,0,0\n"
    "Connection1Name=COM3 (old)\nConnection1IP=\n",
    "[Ports]\nCOM1=usb-old-device\n",
    "Local text of 34 bytes, kept whole",
    "SETUP=26 bytes, kept whole",
};

} // namespace

TEST_P(Writers, TheOldFileStaysWholeAndTheMessageNamesItAndWhy)
{
    const WriterCase& writer = WriterCases[std::get<0>(GetParam())];
    const DiskCase& disk = Disks[std::get<1>(GetParam())];
    const QByteArray& old = OldBytes[std::get<0>(GetParam())];
    m_file = writer.file;
    if (disk.disk == Disk::Full && !mountSmallDisk())
        GTEST_SKIP() << "no small file system can be mounted here";
    writeFile(target(), old);
    writer.prepare(*this);
    messages.clear();

    QString told;
    switch (disk.disk) {
    case Disk::WriteFails:
        WholeFileWriter::setFault({ m_folder, 1, false, ENOSPC });
        told = writer.write(*this);
        break;
    case Disk::CloseFails:
        WholeFileWriter::setFault({ m_folder, 0, true, EIO });
        told = writer.write(*this);
        break;
    case Disk::Full:
        fillDisk();
        told = writer.write(*this);
        break;
    case Disk::FolderClosed: {
        Unprivileged::giveAway(target());
        ASSERT_EQ(::chmod(QFile::encodeName(m_folder).constData(), 0555), 0);
        Unprivileged asUser;
        told = writer.write(*this);
        break;
    }
    }
    ::chmod(QFile::encodeName(m_folder).constData(), 0755);

    EXPECT_EQ(readFile(target()), old);
    EXPECT_TRUE(told.contains(m_file)) << told.toStdString();
    EXPECT_TRUE(told.contains(QString::fromLocal8Bit(std::strerror(disk.error)))) << told.toStdString();
    QStringList left = QDir(m_folder).entryList(QDir::Files | QDir::Hidden);
    left.removeAll("filler");
    EXPECT_EQ(left, QStringList { m_file }) << "nothing half-written is left beside it";
}

namespace {

std::vector<std::tuple<int, int>> writersAndDisks()
{
    std::vector<std::tuple<int, int>> pairs;
    for (int w = 0; w < int(std::size(WriterCases)); ++w) {
        for (int d = 0; d < int(std::size(Disks)); ++d) {
            if (!(Disks[d].disk == Disk::FolderClosed && WriterCases[w].inPlaceInClosedFolder))
                pairs.emplace_back(w, d);
        }
    }
    return pairs;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(AllWriters, Writers, ::testing::ValuesIn(writersAndDisks()),
    [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
        return std::string(WriterCases[std::get<0>(info.param)].name) + "_"
            + Disks[std::get<1>(info.param)].name;
    });

TEST(WholeFileWriter, WritesInPiecesAndRefusesWhatIsNoRegularFileBehindALink)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside.txt");
    writeFile(outside, "outside");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    struct Case {
        const char* name;
        const char* linkTo; // null: no link, a plain new file
        bool written;
    } cases[] = {
        { "a new file", nullptr, true },
        { "a link to a regular file", "outside.txt", true },
        { "a link to nothing", "missing.txt", false },
        { "a link to a folder", ".", false },
        { "a link to a FIFO", "fifo", false },
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString("target %1").arg(c.name));
        if (c.linkTo) {
            ASSERT_TRUE(QFile::link(dir.filePath(c.linkTo), path));
        }
        writeFile(outside, "outside");
        WholeFileWriter writer(path);
        const bool done = writer.open() && writer.write("new ") && writer.write("text") && writer.commit();
        EXPECT_EQ(done, c.written) << c.name << ": " << writer.reason().toStdString();
        if (c.written) {
            EXPECT_EQ(readFile(path), QByteArray("new text")) << c.name;
        } else {
            EXPECT_FALSE(writer.reason().isEmpty()) << c.name;
        }
        EXPECT_EQ(QFileInfo(path).isSymLink(), c.linkTo != nullptr) << c.name << ": the link stays a link";
    }
    EXPECT_FALSE(QFileInfo(dir.filePath("fifo")).isFile()) << "the FIFO stays a FIFO";
}

TEST(WholeFileWriter, ReplacesTheFileALinkLeadsToOrTheLinkItselfKeepingTheOldMode)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside.txt");
    const QString path = dir.filePath("target");
    for (const WholeFileWriter::Link link :
        { WholeFileWriter::Link::WriteThrough, WholeFileWriter::Link::Replace }) {
        const bool through = link == WholeFileWriter::Link::WriteThrough;
        QFile::remove(path);
        writeFile(outside, "outside");
        ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0640), 0);
        ASSERT_TRUE(QFile::link(outside, path));
        WholeFileWriter writer(path, link);
        ASSERT_TRUE(writer.open() && writer.write("new") && writer.commit()) << writer.reason().toStdString();
        EXPECT_EQ(QFileInfo(path).isSymLink(), through);
        EXPECT_EQ(readFile(outside), through ? QByteArray("new") : QByteArray("outside"));
        EXPECT_EQ(readFile(path), QByteArray("new"));
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        if (through) {
            EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file's mode stays";
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2)
            << "nothing is left beside";
    }
}

// A second program's start may clean up in the moment a writer has made its new file and does not hold
// it yet: the clean-up removes the file, or holds it on its way to removing it. The writer's file is
// then made again under another name, and the save completes.
TEST(WholeFileWriter, ANewFileThatAStartCleansUpBeforeTheWriterHoldsItIsMadeAgain)
{
    for (const bool cleanUpHoldsIt : { false, true }) {
        SCOPED_TRACE(cleanUpHoldsIt ? "the clean-up holds it, then removes it" : "the clean-up removes it");
        QTemporaryDir dir;
        const QString target = dir.filePath("Corvanite.ini");
        writeFile(target, "old");
        QString first;
        UniqueFd held;
        WholeFileWriter::setNewFileHook([&](const QString& temp) {
            first = temp;
            if (cleanUpHoldsIt) {
                held.reset(::open(QFile::encodeName(temp).constData(), O_RDONLY | O_CLOEXEC));
                EXPECT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
            } else {
                EXPECT_EQ(RemoveWriterLeftovers(dir.path(), { "Corvanite.ini" }), 1);
            }
        });
        WholeFileWriter writer(target);
        ASSERT_TRUE(writer.open()) << writer.reason().toStdString();
        ASSERT_FALSE(first.isEmpty());
        if (cleanUpHoldsIt) {
            ::unlink(QFile::encodeName(first).constData());
            held.reset();
        }
        EXPECT_TRUE(writer.write("new") && writer.commit()) << writer.reason().toStdString();
        EXPECT_EQ(readFile(target), QByteArray("new"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "Corvanite.ini" });
    }
}

namespace {

// The free-name rule as the writer's callers use it: the whole new file takes the wanted name, or,
// where anything has that name, the first numbered name that nothing has.
struct FreeNameCase {
    const char* name;
    NameNumbering numbering;
    const char* wanted;
    std::vector<const char*> there; // what has a name already: a file, or "name>target" for a link
    const char* placed;
};

void PrintTo(const FreeNameCase& c, std::ostream* os)
{
    *os << c.name;
}

class FreeNames : public ::testing::TestWithParam<FreeNameCase> { };

} // namespace

TEST_P(FreeNames, TheNewFileTakesTheFirstNameNothingHasAndWhatIsThereStays)
{
    const FreeNameCase& c = GetParam();
    QTemporaryDir dir;
    for (const QString there : c.there) {
        const QString path = dir.filePath(there.section('>', 0, 0));
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (there.contains('>')) {
            ASSERT_TRUE(QFile::link(dir.filePath(there.section('>', 1)), path));
        } else {
            writeFile(path, "there");
        }
    }
    QDir().mkpath(QFileInfo(dir.filePath(c.wanted)).absolutePath());
    WholeFileWriter writer(dir.filePath(c.wanted), WholeFileWriter::Link::Replace);
    ASSERT_TRUE(writer.open() && writer.write("new")) << writer.reason().toStdString();
    int offered = 0;
    const QString placed = TakeFreeName(dir.filePath(c.wanted), c.numbering, [&](const QString& name) {
        ++offered;
        const FileOpen result = writer.commitAs(name);
        if (result == FileOpen::Taken) {
            EXPECT_TRUE(QFileInfo::exists(writer.tempPath())) << "the new file waits for another name";
        }
        return result;
    });
    EXPECT_EQ(placed, dir.filePath(c.placed));
    EXPECT_EQ(readFile(placed), QByteArray("new"));
    EXPECT_EQ(offered, int(c.there.size()) + 1) << "each taken name is offered once, then the free one";
    for (const QString there : c.there) {
        const QFileInfo kept(dir.filePath(there.section('>', 0, 0)));
        if (there.contains('>')) {
            EXPECT_TRUE(kept.isSymLink()) << there.toStdString();
        } else {
            EXPECT_EQ(readFile(kept.filePath()), QByteArray("there")) << there.toStdString();
        }
    }
    const QString folder = QFileInfo(placed).absolutePath();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(".corvanite~"),
        QStringList())
        << "nothing is left beside";
}

INSTANTIATE_TEST_SUITE_P(Writer, FreeNames,
    ::testing::Values(FreeNameCase { "a free name", NameNumbering::Dash, "a.txt", {}, "a.txt" },
        FreeNameCase {
            "taken twice, with a dash", NameNumbering::Dash, "a.txt", { "a.txt", "a-1.txt" }, "a-2.txt" },
        FreeNameCase { "no extension", NameNumbering::Dash, "README", { "README" }, "README-1" },
        FreeNameCase {
            "a hidden name has no extension", NameNumbering::Dash, ".profile", { ".profile" }, ".profile-1" },
        FreeNameCase { "a dot in the folder is no extension", NameNumbering::Dash, "v1.2/notes",
            { "v1.2/notes" }, "v1.2/notes-1" },
        FreeNameCase {
            "taken by a link to nothing", NameNumbering::Dash, "a.txt", { "a.txt>missing" }, "a-1.txt" },
        FreeNameCase { "taken, in brackets", NameNumbering::Bracket, "a.txt", { "a.txt" }, "a (2).txt" },
        FreeNameCase { "a double extension stays whole", NameNumbering::Bracket, "x.tar.gz",
            { "x.tar.gz", "x (2).tar.gz" }, "x (3).tar.gz" }),
    testsupport::CaseName());

// A save where only the folder refuses a new file writes the file in place: a failure before its first
// byte keeps the file as it was, one after it leaves the file cut, and the save says which.
TEST(SaveFileWhole, InAFolderThatTakesNoNewFileAFailureAfterTheFirstByteIsACut)
{
    struct Case {
        const char* name;
        int failingWrite;
        bool failClose;
        int error; // the reason the save gives; 0 for a save that went
        SaveOutcome outcome;
    } cases[] = {
        { "written whole", 0, false, 0, SaveOutcome::Saved },
        { "the first write fails", 1, false, ENOSPC, SaveOutcome::Kept },
        { "the close fails after the write", 0, true, EIO, SaveOutcome::Cut },
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString folder = dir.filePath("files");
        const QString path = folder + "/a.txt";
        ASSERT_TRUE(QDir().mkpath(folder));
        writeFile(path, "old text");
        Unprivileged::giveAway(path);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        if (c.error != 0)
            WholeFileWriter::setFault({ folder, c.failingWrite, c.failClose, c.error });
        QString reason;
        SaveOutcome outcome;
        {
            Unprivileged asUser;
            outcome = SaveFileWhole(path, "a new and longer text", &reason);
        }
        WholeFileWriter::setFault({});
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        EXPECT_EQ(int(outcome), int(c.outcome)) << c.name << ": " << reason.toStdString();
        if (c.error != 0) {
            EXPECT_EQ(reason, QString::fromLocal8Bit(std::strerror(c.error))) << c.name;
        }
        if (c.outcome != SaveOutcome::Cut) {
            EXPECT_EQ(readFile(path), c.outcome == SaveOutcome::Saved ? "a new and longer text" : "old text")
                << c.name;
        }
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList { "a.txt" }) << c.name;
    }
}

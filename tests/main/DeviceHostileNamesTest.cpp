// A logger whose listing and tree hold names no command may carry, over the pseudo-terminal and over
// TCP: names that climb out of a folder, that the logger would read as another name (a DEL or BS it
// takes for an erase, a control byte, an LF or CR inside the name, a TAB a grid shows as a blank,
// characters that show as nothing),
// that its commands take as masks, that the computer would shorten or hide, that show reordered, and a malformed line with
// blanks for a name. Each such name is shown but refused, naming it, by every command on it; nothing
// is sent for it, no file of the name it would turn into is touched, and nothing appears on the
// computer, in the working folders or beside them.
#include "MainDeviceFixture.h"

#include <QDirIterator>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

struct Hostile {
    const char* what;
    QByteArray name;
    qulonglong size; // of the file the logger sends for it
};

const Hostile HostileNames[] = {
    { "two folders up from a working folder", "../../outside/v.txt", 7 },
    { "three folders up", "../../../outside/v.txt", 7 },
    { "a leading slash", "/outside/v.txt", 7 },
    { "a leading backslash", "\\outside\\v.txt", 7 },
    { "a DEL the logger takes for an erase: de.txt", "del\x7f.txt", 2 },
    { "a control byte the reply collector leaves out: ctl.txt", "ctl\x01.txt", 3 },
    { "a BS the logger takes for an erase: bs.txt", "bsx\b.txt", 2 },
    { "an LF inside the name: lf.txt", "lf\n.txt", 2 },
    { "a CR inside the name: cr", "cr\r.txt", 2 },
    { "a CR at the end: DATA01.TXT", "DATA01.TXT\r", 2 },
    { "a zero-width space, read byte by byte: DATA01.TXT", "DATA01\xe2\x80\x8b.TXT", 2 },
    { "a Cyrillic letter, read byte by byte: DATA01.TXT", "D\xd0\x90TA01.TXT", 2 },
    { "a no-break space at the end: DATA01.TXT", "DATA01.TXT\xc2\xa0", 2 },
    { "a trailing TAB, shown as nothing: DATA01.TXT", "DATA01.TXT\t", 2 },
    { "a TAB, shown as a blank and copied as '_': A_B.TXT", "A\tB.TXT", 2 },
    { "a mask: *", "a*.txt", 3 },
    { "a mask: ?", "a?.txt", 3 },
    { "<", "a<.txt", 3 },
    { ">", "a>.txt", 3 },
    { "|", "a|.txt", 3 },
    { "dots only", "...", 3 },
    { "a trailing blank", "tb.txt ", 3 },
    { "a trailing dot", "td.txt.", 3 },
    { "a bidirectional override hiding .exe", "bidi\xe2\x80\xaegz.rat.exe", 3 },
};

// Folders of the tree the logger would read as another name: /data.
const QByteArray HostileFolders[] = { "dat\x7fta", "dat\rta", "dat\tta" };

// A listing entry in the logger's columns: the date, the size at 24, the name at 39.
QByteArray entryLine(const QByteArray& name, qulonglong size)
{
    return "2024-01-02  03:04:05    " + QByteArray::number(size).leftJustified(15, ' ') + name;
}

// "path=content" of every file under a folder, and "path/" of every folder.
QStringList snapshot(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        out << (QFileInfo(path).isDir() ? rel + "/"
                                        : rel + "=" + QString::fromLatin1(testsupport::readFile(path)));
    }
    out.sort();
    return out;
}

class DeviceHostileNamesTest : public MainDeviceTest, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override
    {
        for (TEditFileF* e : editWindows()) {
            e->TextEditor->document()->setModified(false);
            e->close();
        }
        MainDeviceTest::TearDown();
        if (m_oldTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_oldTmp);
    }

    // The row of the listed file of this name, byte for byte.
    int rowOf(const QByteArray& name)
    {
        const QList<DirFile>& files = m_window->session().DirFiles;
        for (int r = 0; r < files.size(); ++r)
            if (files[r].name == name)
                return r;
        return -1;
    }

    // Runs one command on a row of a grid and waits for its one message and for the session to be idle.
    void expectRefused(QTableWidget* grid, int row, const char* command, const std::function<void()>& run,
        const QString& shown)
    {
        m_messages.clear();
        grid->setCurrentCell(row, 0);
        run();
        EXPECT_TRUE(waitFor([&] { return !m_messages.isEmpty(); }, 20000)) << command << ": no message";
        EXPECT_TRUE(idle()) << command << ": state " << m_window->DeviceState;
        ASSERT_EQ(m_messages.size(), 1) << command << ": " << m_messages.join(" | ").toStdString();
        EXPECT_TRUE(m_messages[0].contains(shown)) << command << ": " << m_messages[0].toStdString();
        EXPECT_FALSE(m_window->RenameEdit->isVisible()) << command;
        EXPECT_TRUE(editWindows().isEmpty()) << command << ": a window opened";
        for (TEditFileF* e : editWindows())
            e->close();
    }

    QByteArray m_oldTmp = qgetenv("TMPDIR");
};

TEST_P(DeviceHostileNamesTest, NamesNoCommandMayCarryAreShownAndRefused)
{
    const bool serial = GetParam();
    // The working folders and the computer folder lie two levels down in a folder of the test's own,
    // with a file of the fetched name waiting beside them at each level a name could climb to.
    QTemporaryDir box;
    ASSERT_TRUE(box.isValid());
    const QString nest = box.path() + "/nest";
    for (const QString& folder :
        { nest + "/tmp", nest + "/computer", nest + "/outside", box.path() + "/outside" })
        QDir().mkpath(folder);
    testsupport::writeFile(nest + "/outside/v.txt", "mine");
    testsupport::writeFile(box.path() + "/outside/v.txt", "mine");
    qputenv("TMPDIR", QFile::encodeName(nest + "/tmp"));

    QDir().mkpath(m_sim.root() + "/outside");
    testsupport::writeFile(m_sim.root() + "/outside/v.txt", "outside");
    testsupport::writeFile(m_sim.root() + "/de.txt", "de");
    testsupport::writeFile(m_sim.root() + "/ctl.txt", "ctl");
    for (const char* file : { "bs.txt", "lf.txt", "cr", "ab.txt", "DATA01.TXT", "A_B.TXT" })
        testsupport::writeFile(m_sim.root() + "/" + file, file);
    QDir().mkpath(m_sim.root() + "/data");
    testsupport::writeFile(m_sim.root() + "/data/keep.txt", "keep");
    // A logger that walks "..": a command naming a climbing name reaches /outside/v.txt.
    QStringList options { "--dotdot" };
    // The simulator takes its arguments as UTF-8: this gives it the names' bytes.
    for (const Hostile& h : HostileNames)
        options << "--list-line" << QString::fromUtf8(entryLine(h.name, h.size));
    options << "--list-line" << QString::fromLatin1("2020x" + QByteArray(40, ' '));
    for (const QByteArray& folder : HostileFolders)
        options << "--tree-line" << QString::fromLatin1(folder);
    ASSERT_TRUE(startSim(options));
    startWindow(serial);
    TMainF::PCExplorerDialogs dialogs;
    dialogs.askYesNo = [](const QString&, const QString&) { return true; };
    m_window->setPCExplorerDialogs(dialogs);
    ASSERT_TRUE(linkIdle());
    TMainF& w = *m_window;
    w.PC_DirectoryEdit->setText(nest + "/computer");
    w.PC_DirectoryEditKeyDown(Qt::Key_Return);
    const QStringList before = snapshot(box.path());
    const QStringList deviceBefore = deviceFiles(m_sim.root());
    const int sentBefore = int(programLines(m_sim.transcriptPath()).size());

    // The malformed line lists no file.
    for (const QString& shown : gridTexts(w.FX_FileGrid))
        EXPECT_FALSE(shown.trimmed().isEmpty()) << "a file without a name is listed";

    for (const Hostile& h : HostileNames) {
        SCOPED_TRACE(h.what);
        const QString shown = VisibleDeviceText(h.name);
        const int row = rowOf(h.name);
        EXPECT_GE(row, 0) << "not listed by its bytes: " << gridTexts(w.FX_FileGrid).join("|").toStdString();
        if (row < 0)
            continue;
        EXPECT_EQ(w.FX_FileGrid->item(row, 0)->text(), shown);
        expectRefused(
            w.FX_FileGrid, row, "View", [&] { w.FX_ViewFile->trigger(); }, shown);
        expectRefused(
            w.FX_FileGrid, row, "View as Hex", [&] { w.FX_ViewFileAsHex->trigger(); }, shown);
        expectRefused(
            w.FX_FileGrid, row, "Edit", [&] { w.FX_EditFile->trigger(); }, shown);
        expectRefused(
            w.FX_FileGrid, row, "Copy",
            [&] {
                w.FX_FileCopyClick();
                w.PC_FilePasteMenuItemClick();
            },
            shown);
        expectRefused(
            w.FX_FileGrid, row, "Cut",
            [&] {
                w.FX_FileCutClick();
                w.PC_FilePasteMenuItemClick();
            },
            shown);
        expectRefused(
            w.FX_FileGrid, row, "Delete", [&] { w.FX_FileDeleteClick(); }, shown);
        expectRefused(
            w.FX_FileGrid, row, "Rename", [&] { w.FX_RenameFileClick(); }, shown);
    }

    for (const QByteArray& folder : HostileFolders) {
        SCOPED_TRACE(VisibleDeviceText(folder).toStdString());
        const int folderRow = int(w.TreeRows.indexOf("1," + folder));
        ASSERT_GE(folderRow, 1) << QByteArrayList(w.TreeRows).join("|").toStdString();
        const QString folderShown = VisibleDeviceText(folder);
        EXPECT_EQ(w.FX_DirGrid->item(folderRow, 0)->text(), folderShown);
        expectRefused(
            w.FX_DirGrid, folderRow, "Delete folder", [&] { w.FX_DirDeleteMenuItemClick(); }, folderShown);
        expectRefused(
            w.FX_DirGrid, folderRow, "Rename folder", [&] { w.FX_DirRenameMenuItemClick(); }, folderShown);
        expectRefused(
            w.FX_DirGrid, folderRow, "Cut folder", [&] { w.FX_DirCutMenuItemClick(); }, folderShown);
        expectRefused(
            w.FX_DirGrid, folderRow, "Copy folder", [&] { w.FX_DirCopyMenuItemClick(); }, folderShown);
        expectRefused(
            w.FX_DirGrid, folderRow, "New folder in it", [&] { w.FX_DirNewClick(); }, folderShown);
        expectRefused(
            w.FX_DirGrid, folderRow, "Paste a file into it",
            [&] {
                w.FXFileCopyList = { "/a.txt" };
                w.FX_FilePasteClick();
            },
            folderShown);
    }

    // Nothing was sent after the listing, nothing changed on the logger, and nothing appeared on the
    // computer, in the working folders' folder or anywhere beside them.
    EXPECT_EQ(programLines(m_sim.transcriptPath()).mid(sentBefore), QList<QByteArray>());
    EXPECT_EQ(deviceFiles(m_sim.root()), deviceBefore);
    EXPECT_EQ(testsupport::readFile(m_sim.root() + "/de.txt"), "de");
    EXPECT_EQ(testsupport::readFile(m_sim.root() + "/ctl.txt"), "ctl");
    for (const char* file : { "bs.txt", "lf.txt", "cr", "DATA01.TXT", "A_B.TXT" })
        EXPECT_EQ(testsupport::readFile(m_sim.root() + "/" + file), file);
    EXPECT_EQ(testsupport::readFile(m_sim.root() + "/data/keep.txt"), "keep");
    EXPECT_EQ(snapshot(box.path()), before);
}

TEST_P(DeviceHostileNamesTest, AFailureNamingALongNameStaysNarrow)
{
    const bool serial = GetParam();
    // 950 characters: the logger refuses the command as too long, and says so.
    const QByteArray name = QByteArray(946, 'n') + ".txt";
    ASSERT_TRUE(startSim({ "--list-line", QString::fromLatin1(entryLine(name, 5)) }));
    startWindow(serial);
    ASSERT_TRUE(linkIdle());
    const int row = rowOf(name);
    ASSERT_GE(row, 0);
    m_window->FX_FileGrid->setCurrentCell(row, 0);
    m_window->FX_ViewFile->trigger();
    ASSERT_TRUE(waitFor([&] { return !m_messages.isEmpty(); }));
    EXPECT_TRUE(idle());
    for (const QString& line : m_messages.join('\n').split('\n'))
        if (line.contains(QString(10, 'n'))) {
            EXPECT_LE(line.size(), MaxShownNameLength) << line.toStdString();
        }
    EXPECT_TRUE(m_messages[0].contains(QString(30, 'n') + QChar(0x2026) + QString(30, 'n')))
        << m_messages[0].toStdString();
    EXPECT_TRUE(m_messages[0].contains("nnn.txt")) << m_messages[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Links, DeviceHostileNamesTest, ::testing::Values(true, false),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Pty" : "Tcp"; });

} // namespace

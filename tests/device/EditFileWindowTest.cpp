// The viewer and editor window on the offscreen platform: byte-exact open and save, line breaks kept
// through edits, the hex view, failures on loading, view-only windows, the save question and the
// send-back hand-over, search and replace, printing to PDF, window counting, cascade and freeing.
#include "../setup/Unprivileged.h"
#include "../support/MemoPaste.h"
#include "../support/TestSupport.h"
#include "device/EditFile.h"
#include "device/EditFileFind.h"
#include "setup/Setup.h"
#include "widgets/WindowHooks.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

namespace {

using testsupport::readFile;
using testsupport::writeFile;
using Answer = TEditFileF::Dialogs::ReplaceAnswer;

// The load failure messages must match in full.
const char* const UnableToLoad = "Unable to load the file. May be too large for editor or memory.";
const char* const UnableToLoadHex = "Unable to load the file as hex. May be too large for editor or memory.";

QByteArray allByteValues()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(static_cast<char>(b));
    return bytes;
}

// The editor's lines as they are held (toPlainText would turn a no-break space into a blank).
QString editorText(const TEditFileF* w)
{
    QStringList lines;
    for (QTextBlock block = w->TextEditor->document()->firstBlock(); block.isValid(); block = block.next())
        lines << block.text();
    // Blocks are joined with LF, which is the separator hexdump::dump uses, so the two can be
    // compared directly.
    return lines.join('\n');
}

// Freeing deferred with deleteLater happens only when DeferredDelete events are sent. Without
// this, QPointer checks would still see closed windows.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class EditFileWindowTest : public ::testing::Test {
protected:
    // A rectangle with negative size is what TheFirstWindowEverStoresItsOwnRectangle starts from,
    // where the window stores its own size.
    void SetUp() override
    {
        ::Setup.EditorWindowCount = 0;
        ::Setup.EditorWindowRect = { 0, 0, -1, -1 };
        TEditFileF::Dialogs d;
        d.showMessage = [this](QWidget*, const QString& text) { messages << text; };
        // Records each question as "title | text" and answers with answerYes.
        d.askYesNo = [this](QWidget*, const QString& title, const QString& text) {
            questions << title + " | " + text;
            return answerYes;
        };
        d.chooseFile = [this](QWidget*, const TEditFileF::FileDialogRequest& r) {
            requests.push_back(r);
            return chosenPath;
        };
        // Prints to a PDF in the temporary folder, so no printer or print dialog is needed.
        d.confirmPrint = [this](QWidget*, QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(dir.filePath("out.pdf"));
            return true;
        };
        // Queued answers are used in order. When they run out, the answer is Cancel, so a
        // prompting loop always ends.
        d.askReplace = [this](QWidget*, const QString&) {
            return replaceAnswers.empty() ? TEditFileF::Dialogs::ReplaceCancel : replaceAnswers.takeFirst();
        };
        TEditFileF::setDialogs(d);
        // With no send-back hook, a logger save reports that there is no device session.
        TEditFileF::setSendBackHook({});
    }

    void TearDown() override
    {
        for (const QPointer<TEditFileF>& w : windows) {
            if (w) {
                w->TextEditor->document()->setModified(false);
                w->close();
            }
        }
        flushDeletes();
        TEditFileF::setSendBackHook({});
        TEditFileF::setDialogs({});
    }

    // Writes the bytes under the temporary folder and returns the full path.
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }

    // The arguments follow the window constructor: device name, whether the file is on the device,
    // view only, and hex view.
    TEditFileF* open(const QString& path, const QString& deviceName = {}, bool onDevice = false,
        bool viewOnly = false, bool hexView = false)
    {
        auto* w = new TEditFileF(nullptr, path, deviceName, onDevice, viewOnly, hexView);
        w->show();
        windows.append(w);
        return w;
    }

    // Changes the text the way a user does, so the edit counts as unsaved.
    static void typeAtStart(TEditFileF* w, const QString& text)
    {
        QTextCursor cursor(w->TextEditor->document());
        cursor.insertText(text);
    }

    QTemporaryDir dir;
    QStringList messages;
    QStringList questions;
    bool answerYes = true;
    QString chosenPath;
    std::vector<TEditFileF::FileDialogRequest> requests;
    QList<Answer> replaceAnswers;
    QList<QPointer<TEditFileF>> windows;
};

// ---- Byte-exact open and save -----------------------------------------------------------------------

struct RoundTripCase {
    const char* name;
    QByteArray bytes;
};

class EditFileRoundTripTest : public EditFileWindowTest,
                              public ::testing::WithParamInterface<RoundTripCase> { };

TEST_P(EditFileRoundTripTest, OpenedAndSavedUneditedGivesTheSameBytes)
{
    // A computer file saves through the file dialog, and chosenPath sends it to a second file, so
    // the source file cannot mask a bad save.
    const QByteArray bytes = GetParam().bytes;
    TEditFileF* w = open(file("in.txt", bytes));
    EXPECT_FALSE(w->TextEditor->document()->isModified());
    chosenPath = dir.filePath("out.txt");
    w->Button_SaveClick();
    ASSERT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    const QByteArray saved = readFile(chosenPath);
    EXPECT_EQ(saved, bytes) << "expected " << bytes.toHex(' ').constData() << "\n saw "
                            << saved.toHex(' ').constData();
}

// Each case must come back byte for byte: NULs, lone CRs, CR before CR LF, C1 and other high
// bytes, vertical tab, form feed and the 0x1C to 0x1F separators.
INSTANTIATE_TEST_SUITE_P(AwkwardFiles, EditFileRoundTripTest,
    ::testing::Values(RoundTripCase { "Empty", "" },
        RoundTripCase { "CrLfLog", "> DIR[0D]\r\n< DIR[0D][0A]\r\n" },
        RoundTripCase { "LfNoFinal", "one\ntwo" }, RoundTripCase { "CrOnly", "a\rb\r" },
        RoundTripCase { "Mixed", "a\r\nb\nc\rd\r\r\n\n\r" },
        RoundTripCase { "NulBytes", QByteArray("\0x\0\r\n\0", 6) },
        RoundTripCase { "Latin1AndC1", "caf\xE9 \x85 \xA0 \xAD \xFF\r\n\x80" },
        RoundTripCase { "FormFeedAndVerticalTab", "a\x0B b\x0C c\x1C\x1D\x1E\x1F" },
        RoundTripCase { "EveryByte", allByteValues() + allByteValues() }),
    [](const auto& info) { return std::string(info.param.name); });

// An edit applied with a cursor, and the bytes the window would then save.
struct EditCase {
    const char* name;
    std::function<void(QTextCursor&)> edit;
    QByteArray expected;
};

class EditFileLineBreakTest : public EditFileWindowTest, public ::testing::WithParamInterface<EditCase> { };

// The file uses CR LF most; its other breaks stay where they are, and new lines get CR LF.
TEST_P(EditFileLineBreakTest, EditsKeepEachLinesOwnBreak)
{
    // The breaks are CR LF, LF, CR and CR LF, so CR LF is the usual break. The final CR LF leaves
    // an empty fifth line.
    TEditFileF* w = open(file("mixed.txt", "one\r\ntwo\nthree\rfour\r\n"));
    QTextCursor cursor(w->TextEditor->document());
    GetParam().edit(cursor);
    // fileBytes gives what a save would write, without going through a dialog.
    const QByteArray got = w->fileBytes();
    EXPECT_EQ(got, GetParam().expected) << "saw " << got.toHex(' ').constData();
}

// Moves the cursor to a column of the given line. Each CR, LF or CR LF starts a new block, so
// block numbers are line numbers.
QTextCursor& toBlock(QTextCursor& c, int block, int column)
{
    c.setPosition(c.document()->findBlockByNumber(block).position() + column);
    return c;
}

// JoinTwoLines deletes the break at the end of "two", so its LF goes and the CR after "three"
// stays. SplitALine cuts "three" after "th": the new line gets CR LF and "ree" keeps the CR.
// DeleteALine selects from the start of "two" to the start of "three", removing "two" with its LF.
INSTANTIATE_TEST_SUITE_P(Edits, EditFileLineBreakTest,
    ::testing::Values(EditCase { "TypeInALine", [](QTextCursor& c) { toBlock(c, 1, 0).insertText("X"); },
                          "one\r\nXtwo\nthree\rfour\r\n" },
        EditCase { "JoinTwoLines", [](QTextCursor& c) { toBlock(c, 1, 3).deleteChar(); },
            "one\r\ntwothree\rfour\r\n" },
        EditCase { "SplitALine", [](QTextCursor& c) { toBlock(c, 2, 2).insertBlock(); },
            "one\r\ntwo\nth\r\nree\rfour\r\n" },
        EditCase { "PasteTwoLines", [](QTextCursor& c) { toBlock(c, 3, 4).insertText("\nnew"); },
            "one\r\ntwo\nthree\rfour\r\nnew\r\n" },
        EditCase { "DeleteALine",
            [](QTextCursor& c) {
                toBlock(c, 1, 0);
                c.setPosition(c.document()->findBlockByNumber(2).position(), QTextCursor::KeepAnchor);
                c.removeSelectedText();
            },
            "one\r\nthree\rfour\r\n" }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Hex view -----------------------------------------------------------------------------------------

TEST_F(EditFileWindowTest, HexViewShowsTheDumpWithOneScreenLinePerDumpLine)
{
    // This window is view only and shows the hex dump. The dump of all 256 byte values puts every
    // control and high character in the character column.
    TEditFileF* w = open(file("all.bin", allByteValues()), {}, false, true, true);
    EXPECT_EQ(editorText(w), hexdump::dump("all.bin", allByteValues()));
    EXPECT_TRUE(w->TextEditor->isReadOnly());
    EXPECT_EQ(w->windowTitle(), "View File \"all.bin\":");
    // No character of the character column may be taken by the text layout as a line break.
    for (QTextBlock block = w->TextEditor->document()->firstBlock(); block.isValid(); block = block.next()) {
        // Each block is laid out without wrapping on a very wide line. More than one line would
        // mean a character in the block forces a line break.
        QTextLayout layout(block.text(), w->TextEditor->font());
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(100000);
            ++lines;
        }
        layout.endLayout();
        EXPECT_EQ(lines, 1) << "block " << block.blockNumber() << " breaks into " << lines << " lines";
    }
}

TEST_F(EditFileWindowTest, HexViewOfALoggerFileNamesTheLoggerFileAndReadsAReadOnlyFile)
{
    // Mode 0444 makes the working copy read-only, so the hex view must open it for reading alone.
    const QString path = file("work.tmp", "ABCDEFGHIJKLMNOPQ");
    chmod(QFile::encodeName(path).constData(), 0444);
    // Only the last part of the device path appears in the title and the header.
    TEditFileF* w = open(path, "/data/LOG01.TXT", true, true, true);
    EXPECT_TRUE(messages.isEmpty());
    const QStringList lines = w->TextEditor->toPlainText().split('\n');
    // 17 bytes make two dump lines under the 3 header lines, and the second line starts at offset
    // 0x10.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[1], "HEX VIEW OF FILE: \"LOG01.TXT\"");
    EXPECT_EQ(lines[4], "00000010: 51" + QString(51, ' ') + "Q");
    EXPECT_EQ(w->windowTitle(), "View File \"LOG01.TXT\":");
    EXPECT_FALSE(w->Button_Save->isVisible());
    EXPECT_FALSE(w->Button_Load->isVisible());
}

// How the path fails: it is absent, a named pipe, a folder, or one byte over the size limit.
// message is the text expected, or empty when the window must say nothing.
struct LoadFailureCase {
    const char* name;
    bool hexView;
    enum Kind { Missing, Fifo, Folder, TooLarge } kind;
    QString message; // empty: none
};

class EditFileLoadFailureTest : public EditFileWindowTest,
                                public ::testing::WithParamInterface<LoadFailureCase> { };

TEST_P(EditFileLoadFailureTest, ShowsTheMessageAndAnEmptyEditorWithoutHanging)
{
    const LoadFailureCase& c = GetParam();
    // In the Missing case the path is left uncreated, and a missing file opens empty without a
    // message.
    QString path = dir.filePath("target");
    switch (c.kind) {
    case LoadFailureCase::Missing:
        break;
    case LoadFailureCase::Fifo:
        // Reading a named pipe that has no writer would block, so the window must refuse it
        // instead of hanging.
        ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case LoadFailureCase::Folder:
        path = dir.path();
        break;
    case LoadFailureCase::TooLarge: {
        QFile big(path);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // The limit depends on the view: MaxHexBytes for hex and MaxTextBytes for text. resize
        // leaves the file sparse, so the test writes no real data.
        ASSERT_TRUE(big.resize((c.hexView ? TEditFileF::MaxHexBytes : TEditFileF::MaxTextBytes) + 1));
        break;
    }
    }
    TEditFileF* w = open(path, {}, false, c.hexView, c.hexView);
    EXPECT_EQ(messages, c.message.isEmpty() ? QStringList() : QStringList { c.message });
    EXPECT_TRUE(w->TextEditor->toPlainText().isEmpty());
    // The title still ends with ':' even when nothing was loaded.
    EXPECT_TRUE(w->windowTitle().endsWith(":"));
}

INSTANTIATE_TEST_SUITE_P(Failures, EditFileLoadFailureTest,
    ::testing::Values(LoadFailureCase { "MissingText", false, LoadFailureCase::Missing, {} },
        LoadFailureCase { "MissingHex", true, LoadFailureCase::Missing, {} },
        LoadFailureCase { "FifoText", false, LoadFailureCase::Fifo, UnableToLoad },
        LoadFailureCase { "FifoHex", true, LoadFailureCase::Fifo, UnableToLoadHex },
        LoadFailureCase { "FolderText", false, LoadFailureCase::Folder, UnableToLoad },
        LoadFailureCase { "TooLargeHex", true, LoadFailureCase::TooLarge, UnableToLoadHex },
        LoadFailureCase { "TooLargeText", false, LoadFailureCase::TooLarge, UnableToLoad }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- View-only windows, captions, saving ----------------------------------------------------------------

TEST_F(EditFileWindowTest, AViewOnlyWindowCannotBeSavedAndNeverAsks)
{
    const QString path = file("Corvanite Log (2031-03-05 070409).txt", "> DIR[0D]\r\n");
    // As the main window opens its live log.
    OpenFileViewer(path, true, true);
    // The viewer is found among the top-level windows by its path, then added to windows so
    // TearDown closes it if an assertion stops the test early.
    QPointer<TEditFileF> w;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* editor = qobject_cast<TEditFileF*>(top); editor && editor->FilePath == path)
            w = editor;
    }
    ASSERT_FALSE(w.isNull()) << "no viewer window was opened";
    windows.append(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->ViewOnly);
    EXPECT_TRUE(w->LogFile);
    EXPECT_EQ(w->windowTitle(), "View File \"Corvanite Log (2031-03-05 070409).txt\":");
    EXPECT_FALSE(w->Button_Save->isVisible());
    EXPECT_TRUE(w->TextEditor->isReadOnly());
    // Even a change made behind the editor's back is neither saved nor asked about.
    w->TextEditor->setReadOnly(false);
    typeAtStart(w, "edited ");
    w->Button_SaveClick();
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(w->close());
    flushDeletes();
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(w.isNull());
    EXPECT_EQ(readFile(path), QByteArray("> DIR[0D]\r\n"));
}

TEST_F(EditFileWindowTest, SaveAsWritesTheNewFileRenamesTheWindowAndLaterAsksAboutIt)
{
    // After a Save As, the title changes from "Edit File" to "File" and names the new file, and
    // printTitle follows it. a.txt keeps its old text.
    TEditFileF* w = open(file("a.txt", "text\r\n"));
    EXPECT_EQ(w->windowTitle(), "Edit File \"a.txt\":");
    typeAtStart(w, "new ");
    chosenPath = dir.filePath("b.txt");
    w->Button_SaveClick();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Save File");
    EXPECT_EQ(requests[0].filter, "All Files (*)");
    EXPECT_EQ(requests[0].folder, dir.path());
    EXPECT_EQ(requests[0].name, "a.txt");
    EXPECT_EQ(readFile(chosenPath), QByteArray("new text\r\n"));
    EXPECT_EQ(readFile(dir.filePath("a.txt")), QByteArray("text\r\n"));
    EXPECT_EQ(w->windowTitle(), "File \"b.txt\":");
    EXPECT_EQ(w->printTitle(), "b.txt");
    EXPECT_FALSE(w->TextEditor->document()->isModified());

    typeAtStart(w, "more ");
    // The later question names b.txt. Answering no leaves b.txt as the first save wrote it, and
    // the window still closes.
    answerYes = false;
    EXPECT_TRUE(w->close());
    EXPECT_EQ(questions, QStringList { "SAVE FILE? | File \"b.txt\" has changed. Do you want to save it?" });
    EXPECT_EQ(readFile(chosenPath), QByteArray("new text\r\n"));
}

TEST_F(EditFileWindowTest, ACancelledOrFailedSaveKeepsTheEditsMarkedAsUnsaved)
{
    TEditFileF* w = open(file("a.txt", "text"));
    typeAtStart(w, "x");
    // An empty answer from the file dialog stands for a cancelled save.
    chosenPath.clear();
    w->Button_SaveClick();
    EXPECT_TRUE(w->TextEditor->document()->isModified());
    EXPECT_EQ(w->windowTitle(), "Edit File \"a.txt\":");

    // A path inside a missing folder fails to write. The window keeps its old path and its unsaved
    // mark.
    chosenPath = dir.filePath("no such folder/b.txt");
    w->Button_SaveClick();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("The file ")) << messages[0].toStdString();
    EXPECT_TRUE(w->TextEditor->document()->isModified());
    EXPECT_EQ(w->FilePath, dir.filePath("a.txt"));
}

// A save where the file or its folder refuses: a file the user may not write is never replaced, a
// folder that takes no new file gets the file written in place, and a long name still saves. Run as
// the user "nobody" where the tests run as root, so that the modes apply.
struct RefusedSaveCase {
    // nameBytes, when set, gives the name's full length in bytes including ".txt".
    const char* name;
    int nameBytes; // the file name's length; 0 for "a.txt"
    mode_t fileMode;
    mode_t folderMode;
    bool onDevice; // the working copy of a logger file
    bool fullDisk; // the folder is a small file system without room for the longer text
    bool saved;
    const char* told; // part of the message, or empty when none is shown
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const RefusedSaveCase& c, std::ostream* os)
{
    *os << c.name;
}

class EditFileRefusedSaveTest : public EditFileWindowTest,
                                public ::testing::WithParamInterface<RefusedSaveCase> {
protected:
    // Restores the folder mode first, so the temporary folder can be removed, and detaches the
    // small file system if one was mounted.
    void TearDown() override
    {
        ::chmod(QFile::encodeName(m_folder).constData(), 0755);
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
        EditFileWindowTest::TearDown();
    }

    QString m_folder;
    bool m_mounted = false;
};

TEST_P(EditFileRefusedSaveTest, RefusesWhatTheUserMayNotWriteAndWritesInPlaceWhereOnlyTheFolderRefuses)
{
    const RefusedSaveCase& c = GetParam();
    // Opens the temporary folder to other users, so the unprivileged save can reach the files
    // inside it.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    m_folder = dir.filePath("files");
    ASSERT_TRUE(QDir().mkpath(m_folder));
    if (c.fullDisk) {
        // Mounting needs privilege. When it fails, the full-disk case is skipped instead of
        // failing.
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", 0, "size=64k") == 0;
        if (!m_mounted)
            GTEST_SKIP() << "no small file system can be mounted here";
    }
    // For example, 250 gives 246 'n' characters plus ".txt".
    const QString name = c.nameBytes ? QString(c.nameBytes - 4, QLatin1Char('n')) + ".txt" : "a.txt";
    const QString path = m_folder + '/' + name;
    const QByteArray old = "old text\n";
    writeFile(path, old);
    if (c.fullDisk) {
        QFile filler(m_folder + "/.filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // Writes 4096-byte blocks until a write or flush fails, which leaves the 64k file system
        // full apart from what the old file already holds.
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.fileMode), 0);
    Unprivileged::giveAway(path);
    Unprivileged::giveAway(m_folder);
    struct stat before { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    int sent = 0;
    // The comma expression counts the call and then reports success.
    TEditFileF::setSendBackHook([&](const TEditFileF::SendBackRequest&, QString&) { return ++sent, true; });

    TEditFileF* w = c.onDevice ? open(path, "A.TXT", true) : open(path);
    if (c.onDevice)
        w->SendBackPath = "/A.TXT";
    // Longer than a page, so that a full disk has no room for it where the old text lay.
    const QString added = QString(8000, QLatin1Char('e')) + "\n";
    typeAtStart(w, added);
    chosenPath = path;
    // The folder mode changes only after the window has opened, so the open reads normally. 0555
    // then forbids creating any new file in the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(m_folder).constData(), c.folderMode), 0);
    {
        // The save runs inside this block, as the unprivileged user.
        Unprivileged asUser;
        w->Button_SaveClick();
    }
    ::chmod(QFile::encodeName(m_folder).constData(), 0755);

    struct stat after { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    // The mask 07777 compares the permission bits together with the setuid, setgid and sticky
    // bits.
    EXPECT_EQ(after.st_mode & 07777, c.fileMode) << "the file keeps its mode";
    // A successful save puts the typed line in front of the old text. A failed one must leave the
    // old text whole, even on a full disk.
    EXPECT_EQ(readFile(path), c.saved ? added.toUtf8() + old : old);
    EXPECT_EQ(w->TextEditor->document()->isModified(), !c.saved) << "an edit not saved stays marked";
    // Only a saved working copy is handed to the logger, and only once.
    EXPECT_EQ(sent, c.onDevice && c.saved ? 1 : 0);
    if (*c.told) {
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(c.told)) << messages[0].toStdString();
        // The ending of the message tells the user what did not happen: for a working copy that
        // nothing was sent, for a computer file that it was kept as it was.
        EXPECT_TRUE(messages[0].contains(c.onDevice ? "Nothing was sent" : "kept as it was"))
            << messages[0].toStdString();
    } else {
        EXPECT_EQ(messages, QStringList());
    }
    // Hidden files are listed too, so a leftover temporary file would show up. The filler is the
    // only file allowed beside the saved one.
    QStringList left = QDir(m_folder).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(".filler");
    EXPECT_EQ(left, QStringList { name }) << "nothing is left beside it";
}

// A read-only file is refused even though its folder is writable. A folder that takes no new file
// still gets the file written in place, unless the disk is full, in which case the old text stays.
// A 250-byte name saves with no message.
INSTANTIATE_TEST_SUITE_P(Saves, EditFileRefusedSaveTest,
    ::testing::Values(RefusedSaveCase { "ReadOnlyFile", 0, 0444, 0755, false, false, false,
                          "could not be saved: you may not write to it" },
        RefusedSaveCase {
            "ReadOnlyWorkingCopy", 0, 0444, 0755, true, false, false, "you may not write to it" },
        RefusedSaveCase { "FolderTakesNoNewFile", 0, 0644, 0555, false, false, true, "" },
        RefusedSaveCase { "WorkingCopyInAFolderThatTakesNoNewFile", 0, 0644, 0555, true, false, true, "" },
        RefusedSaveCase { "FolderTakesNoNewFileAndTheDiskIsFull", 0, 0644, 0555, false, true, false,
            "No space left on device" },
        RefusedSaveCase { "NameOf250Bytes", 250, 0644, 0755, false, false, true, "" }),
    [](const ::testing::TestParamInfo<RefusedSaveCase>& info) { return std::string(info.param.name); });

TEST_F(EditFileWindowTest, ALogWindowsDialogsOfferLogFiles)
{
    TEditFileF* w = open(file("Corvanite Log (2031-01-01 000000).txt", "x"));
    // LogFile is set after opening, and the dialogs still follow it. An empty chosenPath cancels
    // both dialogs, so nothing is loaded or saved.
    w->LogFile = true;
    chosenPath.clear();
    w->Button_LoadClick();
    w->Button_SaveClick();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].title, "Open Log File");
    EXPECT_FALSE(requests[0].save);
    EXPECT_TRUE(requests[0].name.isEmpty());
    EXPECT_EQ(requests[1].title, "Save Log File");
    EXPECT_EQ(requests[0].filter, "Log Text Files (Corvanite*.txt);;All Files (*)");
    EXPECT_EQ(requests[1].filter, requests[0].filter);
}

TEST_F(EditFileWindowTest, LoadAsksAboutUnsavedEditsThenShowsTheChosenFile)
{
    TEditFileF* w = open(file("a.txt", "first"));
    // Answering no to the question drops the edit without writing a.txt, and the chosen file then
    // replaces the text. Its CR LF shows as a single line break.
    typeAtStart(w, "edited ");
    answerYes = false;
    chosenPath = file("b.txt", "second\r\n");
    w->Button_LoadClick();
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(readFile(dir.filePath("a.txt")), QByteArray("first"));
    EXPECT_EQ(w->TextEditor->toPlainText(), "second\n");
    EXPECT_EQ(w->FilePath, chosenPath);
    EXPECT_EQ(w->windowTitle(), "Edit File \"b.txt\":");
    EXPECT_FALSE(w->TextEditor->document()->isModified());
}

// ---- The save question and the send-back ----------------------------------------------------------------

TEST_F(EditFileWindowTest, ClosingAnEditedComputerFileSavesItOnYesOnly)
{
    // close succeeds either way, and the file is written only after a yes, so two closes ask two
    // questions.
    for (const bool yes : { true, false }) {
        const QString path = file(yes ? "yes.txt" : "no.txt", "line\n");
        QPointer<TEditFileF> w = open(path);
        typeAtStart(w, "+");
        answerYes = yes;
        EXPECT_TRUE(w->close());
        flushDeletes();
        EXPECT_TRUE(w.isNull());
        EXPECT_EQ(readFile(path), yes ? QByteArray("+line\n") : QByteArray("line\n"));
    }
    EXPECT_EQ(questions.size(), 2);
}

TEST_F(EditFileWindowTest, AnEditedLoggerFileIsSavedAndHandedToTheDeviceSession)
{
    std::vector<TEditFileF::SendBackRequest> handed;
    TEditFileF::setSendBackHook([&](const TEditFileF::SendBackRequest& r, QString&) {
        handed.push_back(r);
        return true;
    });
    const QString path = file("CONFIG.TXT", "A=1\r\n");
    // A working copy of a logger file: Load is hidden because the window is tied to that device
    // file.
    QPointer<TEditFileF> w = open(path, "CONFIG.TXT", true, false, false);
    w->SendBackPath = "/cfg/CONFIG.TXT";
    w->SendBackName = "CONFIG.TXT";
    w->SendBackLocalPath = path;
    EXPECT_FALSE(w->Button_Load->isVisible());
    EXPECT_TRUE(w->Button_Save->isVisible());

    // The Save button stores it at once.
    typeAtStart(w, "B=2\r\n");
    w->Button_SaveClick();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(readFile(path), QByteArray("B=2\r\nA=1\r\n"));
    EXPECT_FALSE(w->TextEditor->document()->isModified());

    // Closing asks, then stores again with the paths given at opening; the window goes once the
    // session says the logger has it.
    typeAtStart(w, "C=3\r\n");
    // close returns false because the window waits for the session to confirm the send-back. It
    // stays alive through a flush until sendBackEnded names its working copy with success.
    EXPECT_FALSE(w->close());
    EXPECT_EQ(questions,
        QStringList { "SAVE FILE? | File \"CONFIG.TXT\" has changed. Do you want to save it on Ferrox?" });
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[1].DevicePath, "/cfg/CONFIG.TXT");
    EXPECT_EQ(handed[1].DeviceName, "CONFIG.TXT");
    EXPECT_EQ(handed[1].LocalPath, path);
    EXPECT_EQ(readFile(path), QByteArray("C=3\r\nB=2\r\nA=1\r\n"));
    flushDeletes();
    ASSERT_FALSE(w.isNull());
    TEditFileF::sendBackEnded(path, true);
    flushDeletes();
    EXPECT_TRUE(w.isNull());
}

TEST_F(EditFileWindowTest, ASendBackTheSessionCannotTakeKeepsTheWindowOpenWithItsEdits)
{
    for (const bool hookInstalled : { true, false }) {
        messages.clear();
        // Runs once with a hook that refuses and gives a reason, and once with no hook at all.
        // Each run cleans up its window at the end, so the second run starts again from zero
        // windows.
        TEditFileF::setSendBackHook(hookInstalled ? TEditFileF::SendBackHook([](const auto&, QString& why) {
            why = "The device session is busy.";
            return false;
        })
                                                  : TEditFileF::SendBackHook());
        const QString path = file("DATA.CSV", "1,2\r\n");
        QPointer<TEditFileF> w = open(path, "DATA.CSV", true, false, false);
        typeAtStart(w, "0,");
        EXPECT_FALSE(w->close());
        flushDeletes();
        ASSERT_FALSE(w.isNull());
        EXPECT_TRUE(w->TextEditor->document()->isModified());
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(hookInstalled ? "busy" : "No device session"))
            << messages[0].toStdString();
        // The working copy holds the edits all the same.
        EXPECT_EQ(readFile(path), QByteArray("0,1,2\r\n"));
        // A window that stays open is still counted.
        EXPECT_EQ(::Setup.EditorWindowCount, 1);
        w->TextEditor->document()->setModified(false);
        w->close();
        flushDeletes();
    }
}

// ---- Search and replace ---------------------------------------------------------------------------------

TEST_F(EditFileWindowTest, FindSelectsEachMatchDownwardsThenSaysNothingIsLeft)
{
    TEditFileF* w = open(file("f.txt", "alpha\r\nbeta ALPHA\r\n"));
    // Find starts from the cursor, which is at the start of a newly opened file.
    w->Button_FindClick();
    w->FindDialog->FindEdit->setText("alpha");
    w->FindDialog->findNext();
    EXPECT_EQ(w->TextEditor->textCursor().selectionStart(), 0);
    w->FindDialog->findNext();
    EXPECT_EQ(w->TextEditor->textCursor().selectedText(), "ALPHA");
    EXPECT_TRUE(messages.isEmpty());
    w->FindDialog->findNext();
    // When nothing is left below, the last match stays selected.
    EXPECT_EQ(messages, QStringList { "Finished searching the document. The search item was not found." });
    EXPECT_EQ(w->TextEditor->textCursor().selectedText(), "ALPHA");

    w->FindDialog->MatchCaseBox->setChecked(true);
    w->TextEditor->moveCursor(QTextCursor::Start);
    w->FindDialog->FindEdit->setText("ALPHA");
    w->FindDialog->findNext();
    // Positions count one for each line break, not two for CR LF: "alpha" takes 0 to 4, the break
    // 5, "beta " 6 to 10, so "ALPHA" starts at 11.
    EXPECT_EQ(w->TextEditor->textCursor().selectionStart(), 11);
}

TEST_F(EditFileWindowTest, ReplaceAllNeverSearchesItsOwnReplacementAndUndoesInOneStep)
{
    TEditFileF* w = open(file("r.txt", "a-a\r\na\r\n"));
    w->Button_FindReplaceClick();
    w->FindReplaceDialog->FindEdit->setText("a");
    w->FindReplaceDialog->ReplaceEdit->setText("aa");
    w->FindReplaceDialog->replaceAll();
    // Each "a" became "aa" once. Searching on inside a replacement would have doubled the letters
    // again or never ended.
    EXPECT_EQ(w->fileBytes(), QByteArray("aa-aa\r\naa\r\n"));
    EXPECT_TRUE(w->Button_Undo->isEnabled());
    // One undo step reverts every replacement of the Replace All.
    w->Button_UndoClick();
    EXPECT_EQ(w->fileBytes(), QByteArray("a-a\r\na\r\n"));
    EXPECT_TRUE(w->Button_Redo->isEnabled());

    w->FindReplaceDialog->FindEdit->setText("zzz");
    w->FindReplaceDialog->replaceAll();
    EXPECT_EQ(messages, QStringList { "Text not found" });
}

struct PromptCase {
    const char* name;
    QList<Answer> answers;
    QByteArray expected;
};

class EditFileReplacePromptTest : public EditFileWindowTest,
                                  public ::testing::WithParamInterface<PromptCase> { };

TEST_P(EditFileReplacePromptTest, AsksBeforeEachReplacement)
{
    TEditFileF* w = open(file("p.txt", "x x x x"));
    w->FindReplaceDialog->FindEdit->setText("x");
    w->FindReplaceDialog->ReplaceEdit->setText("Y");
    w->FindReplaceDialog->PromptBox->setChecked(true);
    replaceAnswers = GetParam().answers;
    w->FindReplaceDialog->replaceAll();
    // YesNoThenAll: the first x is replaced, the second kept, and All replaces the rest without
    // asking. CancelStops: a No and then Cancel leave every x in place.
    EXPECT_EQ(w->fileBytes(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, EditFileReplacePromptTest,
    ::testing::Values(PromptCase { "YesNoThenAll",
                          { TEditFileF::Dialogs::ReplaceYes, TEditFileF::Dialogs::ReplaceNo,
                              TEditFileF::Dialogs::ReplaceAll },
                          "Y x Y Y" },
        PromptCase { "CancelStops", { TEditFileF::Dialogs::ReplaceNo, TEditFileF::Dialogs::ReplaceCancel },
            "x x x x" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditFileWindowTest, ReplaceChangesTheSelectedMatchAndSelectsTheNext)
{
    TEditFileF* w = open(file("s.txt", "cat cat"));
    TFindReplaceDialog* d = w->FindReplaceDialog;
    d->FindEdit->setText("cat");
    d->ReplaceEdit->setText("dog");
    // The first call only finds and selects, and later calls replace the selection and move to the
    // next match. "dog" is as long as "cat", so the next match still starts at 4.
    d->replace(); // nothing selected yet: finds the first
    EXPECT_EQ(w->fileBytes(), QByteArray("cat cat"));
    d->replace();
    EXPECT_EQ(w->fileBytes(), QByteArray("dog cat"));
    EXPECT_EQ(w->TextEditor->textCursor().selectionStart(), 4);
    d->replace();
    EXPECT_EQ(w->fileBytes(), QByteArray("dog dog"));
    EXPECT_EQ(messages, QStringList { "Text not found" });
}

// Tab walks each search dialog as it is laid out: the fields, then the options, then the buttons, and round
// again. Typing the search text, Tab and the replacement must fill the two fields in that order.
TEST_F(EditFileWindowTest, TabFollowsEachSearchDialogsLayout)
{
    TEditFileF* w = open(file("t.txt", "cat cat"));
    TFindDialog* f = w->FindDialog;
    TFindReplaceDialog* r = w->FindReplaceDialog;
    struct Stop {
        QWidget* widget;
        const char* name;
    };
    struct Case {
        const char* name;
        TSearchDialog* dialog;
        void (TEditFileF::*show)();
        // The focus stops in Tab order, starting at the first widget.
        std::vector<Stop> chain;
    } cases[] = {
        { "Find", f, &TEditFileF::Button_FindClick,
            { { f->FindEdit, "Find what" }, { f->WholeWordBox, "Match whole word only" },
                { f->MatchCaseBox, "Match case" }, { f->FindNextButton, "Find Next" },
                { f->CancelButton, "Cancel" } } },
        { "Find & Replace", r, &TEditFileF::Button_FindReplaceClick,
            { { r->FindEdit, "Find what" }, { r->ReplaceEdit, "Replace with" },
                { r->WholeWordBox, "Match whole word only" }, { r->MatchCaseBox, "Match case" },
                { r->PromptBox, "Prompt on replace" }, { r->FindNextButton, "Find Next" },
                { r->ReplaceButton, "Replace" }, { r->ReplaceAllButton, "Replace All" },
                { r->CancelButton, "Cancel" } } },
    };
    auto nameOf = [](const Case& c, QWidget* widget) {
        for (const Stop& stop : c.chain)
            if (stop.widget == widget)
                return std::string(stop.name);
        // A widget outside the chain is reported by its class name, and no widget as "nothing", so
        // a wrong stop reads clearly in the failure.
        return std::string(widget ? widget->metaObject()->className() : "nothing");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (w->*c.show)();
        c.chain.front().widget->setFocus();
        // Tab number i must land on chain[i % size], so the last Tab must wrap back to the first
        // field.
        for (size_t i = 1; i <= c.chain.size(); ++i) {
            QTest::keyClick(c.dialog->focusWidget(), Qt::Key_Tab);
            const Stop& expected = c.chain[i % c.chain.size()];
            EXPECT_EQ(nameOf(c, c.dialog->focusWidget()), expected.name) << "Tab number " << i;
        }
        c.dialog->hide();
    }

    r->FindEdit->setFocus();
    // The keystrokes go to whichever widget has focus, so this checks that Tab moves from the find
    // field to the replace field.
    QTest::keyClicks(r->focusWidget(), "cat");
    QTest::keyClick(r->focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(r->focusWidget(), "dog");
    r->ReplaceAllButton->click();
    EXPECT_EQ(w->fileBytes(), QByteArray("dog dog"));
}

// ---- Editing buttons ------------------------------------------------------------------------------------

TEST_F(EditFileWindowTest, EditingButtonsFollowTheSelectionTheUndoStackAndThisWindowsCopies)
{
    TEditFileF* w = open(file("e.txt", "hello"));
    // On a fresh, unselected file all five edit actions start disabled.
    for (QAction* a : { w->Button_Undo, w->Button_Redo, w->Button_Cut, w->Button_Copy, w->Button_Paste })
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    QTextCursor c = w->TextEditor->textCursor();
    c.setPosition(0);
    c.setPosition(2, QTextCursor::KeepAnchor);
    w->TextEditor->setTextCursor(c);
    EXPECT_TRUE(w->Button_Cut->isEnabled());
    EXPECT_TRUE(w->Button_Copy->isEnabled());
    w->Button_CopyClick();
    // Paste becomes enabled once this window has copied something.
    EXPECT_TRUE(w->Button_Paste->isEnabled());
    w->Button_CutClick();
    EXPECT_FALSE(w->Button_Cut->isEnabled());
    EXPECT_EQ(w->TextEditor->toPlainText(), "llo");
    EXPECT_TRUE(w->Button_Undo->isEnabled());
    w->TextEditor->moveCursor(QTextCursor::End);
    w->Button_PasteClick();
    // Cut removed "he", which the paste at the end puts back, giving "llohe".
    EXPECT_EQ(w->TextEditor->toPlainText(), "llohe");
}

// A paste puts text into the editor; a clipboard without text changes nothing and leaves the file unedited,
// whichever way the user pastes (Qt's text control would end the program on a clipboard without any format).
TEST_F(EditFileWindowTest, PasteTakesTextOnlyWhateverTheClipboardHolds)
{
    TEditFileF* w = open(file("p.txt", "abc"));
    std::vector<testsupport::PasteWay> ways = testsupport::memoPasteWays();
    ways.push_back({ "the tool bar's Paste", [w](QPlainTextEdit*) { w->Button_PasteClick(); } });
    for (const testsupport::ClipboardCase& c : testsupport::clipboardCases()) {
        for (const testsupport::PasteWay& way : ways) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            // Each combination starts from "abc", unmodified, with the cursor at the end. Only a
            // paste that adds text may mark the file as changed.
            w->TextEditor->setPlainText("abc");
            w->TextEditor->document()->setModified(false);
            w->TextEditor->moveCursor(QTextCursor::End);
            c.fill(QApplication::clipboard());
            way.paste(w->TextEditor);
            EXPECT_EQ(editorText(w), "abc" + c.pasted);
            EXPECT_EQ(w->TextEditor->document()->isModified(), !c.pasted.isEmpty());
        }
    }
}

// ---- Printing -------------------------------------------------------------------------------------------

TEST_F(EditFileWindowTest, PrintingToPdfGivesAPdfWithTheTextTitleAndPageNumbers)
{
    for (const int lines : { 1, 300 }) {
        QByteArray text;
        for (int i = 0; i < lines; ++i)
            text += "Line " + QByteArray::number(i) + " of the printed file\r\n";
        // Each run opens the same name again, and the old PDF is removed first, so the size check
        // sees only this run's output.
        TEditFileF* w = open(file("p.txt", text));
        const QString pdfPath = dir.filePath("out.pdf");
        QFile::remove(pdfPath);
        w->Button_PrintClick();
        const QByteArray pdf = readFile(pdfPath);
        ASSERT_GT(pdf.size(), 100) << "no PDF written for " << lines << " lines";
        EXPECT_TRUE(pdf.startsWith("%PDF-")) << pdf.left(8).toHex(' ').constData();
        // The regex counts page objects, and [^s] keeps the "/Pages" tree node out of the count.
        // With 300 lines the text needs at least 3 pages.
        const qsizetype pages = QString::fromLatin1(pdf).count(QRegularExpression("/Type\\s*/Page[^s]"));
        if (lines == 1)
            EXPECT_EQ(pages, 1);
        else
            EXPECT_GE(pages, 3) << "300 lines on " << pages << " pages";

        // The words on paper, read back by an independent reader when the machine has one.
        QByteArray shown;
        // Without pdftotext, or if it fails, only the structural checks above are made.
        if (testsupport::runCommand("pdftotext", { "-layout", pdfPath, "-" }, 20000, &shown) != 0)
            continue;
        EXPECT_TRUE(shown.contains("p.txt")) << "no title in: " << shown.left(300).constData();
        EXPECT_TRUE(shown.contains("Line 0 of the printed file"));
        EXPECT_TRUE(shown.contains("Line " + QByteArray::number(lines - 1) + " of the printed file"));
        for (qsizetype page = 1; page <= pages; ++page)
            EXPECT_TRUE(shown.contains("Page : " + QByteArray::number(page))) << "no footer on page " << page;
    }
}

// ---- Counting, cascade, freeing -------------------------------------------------------------------------

TEST_F(EditFileWindowTest, TheFirstWindowEverStoresItsOwnRectangle)
{
    TEditFileF* w = open(file("a.txt", "a"));
    EXPECT_EQ(::Setup.EditorWindowCount, 1);
    EXPECT_EQ(::Setup.EditorWindowRect.Width, w->width());
    EXPECT_EQ(::Setup.EditorWindowRect.Height, w->height());
    // The first window's own size becomes the stored rectangle, and it must be at least 700 pixels
    // wide.
    EXPECT_GE(::Setup.EditorWindowRect.Width, 700);
}

TEST_F(EditFileWindowTest, WindowsCascadeCountThemselvesAndOnlyTheLastCloseStoresTheRectangle)
{
    ::Setup.EditorWindowRect = { 100, 80, 720, 500 };
    QList<QPointer<TEditFileF>> opened;
    for (int n = 0; n < 3; ++n) {
        opened.append(open(file(QString("w%1.txt").arg(n), "x")));
        EXPECT_EQ(::Setup.EditorWindowCount, n + 1);
        // Each new window is offset by 20 pixels right and 30 down per window already open,
        // starting from the stored position, and takes the stored size.
        EXPECT_EQ(opened[n]->pos(), QPoint(100 + 20 * n, 80 + 30 * n));
        EXPECT_EQ(opened[n]->size(), QSize(720, 500));
    }
    opened[2]->move(300, 300);
    EXPECT_TRUE(opened[2]->close());
    opened[0]->resize(750, 400);
    EXPECT_TRUE(opened[0]->close());
    // Closing while other windows stay open stores nothing, so the move and the resize are lost.
    // The last window to close stores its own position.
    EXPECT_EQ(::Setup.EditorWindowRect.Left, 100);
    EXPECT_EQ(::Setup.EditorWindowRect.Width, 720);
    EXPECT_EQ(::Setup.EditorWindowCount, 1);
    opened[1]->move(222, 111);
    EXPECT_TRUE(opened[1]->close());
    EXPECT_EQ(::Setup.EditorWindowCount, 0);
    EXPECT_EQ(::Setup.EditorWindowRect.Left, 222);
    EXPECT_EQ(::Setup.EditorWindowRect.Top, 111);
    flushDeletes();
    for (const auto& w : opened)
        EXPECT_TRUE(w.isNull()) << "a closed window was not freed";
}

TEST_F(EditFileWindowTest, ShowingAgainNeitherReloadsNorCountsTwice)
{
    const QString path = file("a.txt", "on disk");
    TEditFileF* w = open(path);
    typeAtStart(w, "unsaved ");
    w->hide();
    writeFile(path, "changed on disk");
    w->show();
    // Showing the window again keeps the unsaved text instead of reloading the file, and the count
    // stays at 1.
    EXPECT_EQ(w->TextEditor->toPlainText(), "unsaved on disk");
    EXPECT_TRUE(w->TextEditor->document()->isModified());
    EXPECT_EQ(::Setup.EditorWindowCount, 1);
}

TEST_F(EditFileWindowTest, CloseAllAsksEachWindowAndReportsOneThatStays)
{
    TEditFileF::setSendBackHook([](const auto&, QString&) { return false; });
    QPointer<TEditFileF> plain = open(file("a.txt", "a"));
    QPointer<TEditFileF> device = open(file("B.TXT", "b"), "B.TXT", true, false, false);
    typeAtStart(plain, "1");
    typeAtStart(device, "2");
    // With the hook refusing, the device window cannot close, so closeAll returns false. The plain
    // window is asked, answered yes, saved and freed.
    EXPECT_FALSE(TEditFileF::closeAll());
    flushDeletes();
    EXPECT_TRUE(plain.isNull());
    EXPECT_FALSE(device.isNull());
    EXPECT_EQ(readFile(dir.filePath("a.txt")), QByteArray("1a"));
    EXPECT_EQ(::Setup.EditorWindowCount, 1);
}

} // namespace

// The computer-side pane's file work on real folders: listing, the free new name, the size line, and
// pastes and renames that never lose a file.
#include "device/ComputerFiles.h"
#include "../setup/Unprivileged.h"
#include "../support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace computerfiles;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Each test gets a fresh temporary root, which is removed with everything in it when the fixture
// ends.
class ComputerFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A root that could not be created stops the test before any case runs.
        ASSERT_TRUE(m_root.isValid());
        // Reachable by the unprivileged user some cases switch to.
        QFile::setPermissions(
            m_root.path(), QFile::permissions(m_root.path()) | QFile::ExeOther | QFile::ReadOther);
    }
    QString path(const QString& relative) const { return m_root.filePath(relative); }
    QString makeDir(const QString& relative) const
    {
        QDir().mkpath(path(relative));
        return path(relative);
    }
    void put(const QString& relative, const QByteArray& bytes) const { writeFile(path(relative), bytes); }
    // Lists every entry, hidden ones included, without . and ..; the paste tests scan it for
    // leftover temporary files.
    QStringList entries(const QString& relative) const
    {
        return QDir(path(relative))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir m_root;
};

// A subfolder, a hidden file, a FIFO and a dangling link are left out. The link to b.txt is kept,
// and the order ignores case, so A.txt comes before b.txt and c.TXT.
TEST_F(ComputerFilesTest, ListsOnlyPlainFilesAndLinksToThemSortedIgnoringCase)
{
    makeDir("f/sub");
    put("f/b.txt", "b");
    put("f/A.txt", "a");
    put("f/c.TXT", "c");
    put("f/.hidden", "h");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("f/pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path("f/b.txt"), path("f/d-link")));
    ASSERT_TRUE(QFile::link(path("f/missing"), path("f/e-dangling")));

    EXPECT_EQ(listFiles(path("f")), QStringList({ "A.txt", "b.txt", "c.TXT", "d-link" }));
    // A folder that does not exist lists as empty.
    EXPECT_TRUE(listFiles(path("nothing-here")).isEmpty());
}

TEST_F(ComputerFilesTest, FolderRowsShowTheWayDownThenTheSubFolders)
{
    makeDir("x/y/Beta");
    makeDir("x/y/alpha");
    makeDir("x/y/.dot");
    put("x/y/file", "");
    // The trailing slash is accepted. The rows are "/", then one row per folder on the way down
    // ending at y, then alpha and Beta in case-blind order; .dot and the plain file are left out.
    const std::vector<FolderRow> rows = folderRows(path("x/y") + "/");

    const QStringList parts = path("x/y").split('/', Qt::SkipEmptyParts);
    // With y at index parts.size(), there are parts.size() + 3 rows: the root row, one per path
    // part, and the two subfolders.
    ASSERT_EQ(rows.size(), size_t(parts.size() + 3));
    EXPECT_EQ(rows[0].path, "/");
    EXPECT_EQ(rows[0].depth, 0);
    const FolderRow& shown = rows[parts.size()];
    EXPECT_EQ(shown.path, path("x/y"));
    EXPECT_EQ(shown.label, "y");
    EXPECT_TRUE(shown.current);
    EXPECT_EQ(rows[parts.size() + 1].path, path("x/y/alpha"));
    EXPECT_EQ(rows[parts.size() + 2].label, "Beta");
    EXPECT_EQ(rows[parts.size() + 2].depth, shown.depth + 1);

    const std::vector<FolderRow> top = folderRows("/");
    ASSERT_FALSE(top.empty());
    EXPECT_TRUE(top[0].current);
    // A relative path yields no rows at all.
    EXPECT_TRUE(folderRows("relative/path").empty());
}

TEST_F(ComputerFilesTest, NearestExistingFolderClimbsToAnAncestor)
{
    makeDir("a/b");
    EXPECT_EQ(nearestExistingFolder(path("a/b")), path("a/b"));
    EXPECT_EQ(nearestExistingFolder(path("a/b/gone/deeper")), path("a/b"));
    put("a/file", "");
    // A path naming a file climbs to the folder holding it.
    EXPECT_EQ(nearestExistingFolder(path("a/file")), path("a"));
    EXPECT_EQ(nearestExistingFolder("not/absolute"), QString());
}

TEST_F(ComputerFilesTest, NewFileNameIsTheFirstFreeOne)
{
    struct Case {
        QStringList present;
        QString expected;
    };
    // The last row shows that the search starts again at the plain name, which is free even though
    // (1) is taken.
    const Case cases[] = {
        { {}, "New File.txt" },
        { { "New File.txt" }, "New File (1).txt" },
        { { "New File.txt", "New File (1).txt" }, "New File (2).txt" },
        { { "New File (1).txt" }, "New File.txt" },
    };
    int n = 0;
    for (const Case& c : cases) {
        // A separate folder per row keeps names from earlier rows out of the count.
        const QString folder = makeDir(QString("case%1").arg(n++));
        for (const QString& name : c.present)
            writeFile(folder + "/" + name, "");
        EXPECT_EQ(freeNewFileName(folder), c.expected) << c.present.join(", ").toStdString();
    }

    // A folder of the same name takes the name too.
    const QString withFolder = makeDir("withFolder/New File.txt");
    EXPECT_EQ(freeNewFileName(path("withFolder")), "New File (1).txt");
    Q_UNUSED(withFolder);
}

TEST_F(ComputerFilesTest, AllTenThousandNewNamesTakenGivesNone)
{
    const QString folder = makeDir("full");
    writeFile(folder + "/New File.txt", "");
    // With the plain name and (1) to (9999) taken, all 10000 candidates are used up.
    for (int i = 1; i <= 9999; ++i)
        writeFile(folder + QString("/New File (%1).txt").arg(i), "");
    EXPECT_EQ(freeNewFileName(folder), QString());
}

TEST_F(ComputerFilesTest, CreateEmptyFileNeverTouchesAnExistingOne)
{
    put("kept", "content");
    EXPECT_FALSE(createEmptyFile(path("kept")));
    EXPECT_EQ(readFile(path("kept")), "content");
    EXPECT_TRUE(createEmptyFile(path("new")));
    EXPECT_EQ(QFileInfo(path("new")).size(), 0);
    EXPECT_FALSE(createEmptyFile(path("no-folder/new")));
}

TEST_F(ComputerFilesTest, SizeLineShowsTrueSizesOfReadOnlyFilesAndSkipsMissingOnes)
{
    put("ro", QByteArray(1234, 'r'));
    ASSERT_TRUE(QFile::setPermissions(path("ro"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    put("two", "22");
    {
        Unprivileged nobody;
        // Sized from inside the Unprivileged block, the read-only file still reports its full
        // length.
        EXPECT_EQ(sizeCaption({ path("ro") }, false), "Size = 1234");
    }
    EXPECT_EQ(sizeCaption({ path("gone") }, false), "Size = ?");
    EXPECT_EQ(sizeCaption({}, false), "Size = ?");
    // Missing paths are skipped in the total: 1234 + 2 = 1236 over the 2 files that exist.
    EXPECT_EQ(sizeCaption({ path("ro"), path("gone"), path("two") }, true), "Size (2 files) = 1236");
}

TEST_F(ComputerFilesTest, PlainNamesStayInTheirFolder)
{
    for (const char* bad : { "", ".", "..", "a/b", "/abs" })
        EXPECT_FALSE(isPlainFileName(QString::fromLatin1(bad))) << bad;
    // An embedded NUL is refused too, while a backslash counts as an ordinary character.
    EXPECT_FALSE(isPlainFileName(QString("nul") + QChar(0)));
    for (const char* good : { "a", "...", "a b.txt", "back\\slash" })
        EXPECT_TRUE(isPlainFileName(QString::fromLatin1(good))) << good;
}

TEST(LoggerNameTest, OnlyNamesTheLoggersCodePageHoldsWithoutQuotesOrSeparatorsGoToTheLogger)
{
    for (const char* good : { "DATA.TXT", "log 2024-01-02.csv", "a~b!#$%&'()+,-.;=@[]^_`{}", "caf\xe9.txt" })
        EXPECT_EQ(loggerNameRefusal(QString::fromLatin1(good)), QString()) << good;
    const QString bad[] = {
        "",
        "quote\"DEL \"x",
        "line\rDEL x",
        "tab\tname",
        "a/b",
        "a\\b",
        "a*b?",
        QString::fromUtf8("\xe2\x82\xac.txt"),
        QString("nul") + QChar(0),
    };
    for (const QString& name : bad) {
        // Every refused name, the empty one and the one holding a NUL included, must give a reason
        // containing the logger phrase.
        const QString refusal = loggerNameRefusal(name);
        EXPECT_FALSE(refusal.isEmpty()) << name.toStdString();
        EXPECT_TRUE(refusal.contains("cannot be used on the logger")) << refusal.toStdString();
    }
}

// One paste per row, on a fresh pair of folders src/ (holding a.txt "source") and dst/.
struct PasteCase {
    const char* what;
    bool move;
    // Prepares the folders; returns the folder pasted into.
    QString (*prepare)(ComputerFilesTest& t, const QString& root);
    PasteOutcome outcome;
    QByteArray targetAfter; // dst's a.txt afterwards ("" = absent)
    // Whether src/a.txt still exists after the paste.
    bool sourceRemains;
};

// Inherits the fixture, so every row gets its own fresh root.
class ComputerFilesPasteTest : public ComputerFilesTest, public ::testing::WithParamInterface<PasteCase> { };

QString plainTarget(ComputerFilesTest&, const QString& root)
{
    return root + "/dst";
}
QString sameFolder(ComputerFilesTest&, const QString& root)
{
    return root + "/src";
}
QString existingTarget(ComputerFilesTest&, const QString& root)
{
    writeFile(root + "/dst/a.txt", "old target");
    return root + "/dst";
}
QString vanishedSource(ComputerFilesTest&, const QString& root)
{
    QFile::remove(root + "/src/a.txt");
    return root + "/dst";
}
QString linkedFolder(ComputerFilesTest&, const QString& root)
{
    // dst is a link to the source folder: the target is the source itself.
    QDir(root).rmdir("dst");
    QFile::link(root + "/src", root + "/dst");
    return root + "/dst";
}
// A second name for the same file: dst/a.txt reads "source" without any paste, which is why these
// rows expect that content together with SameFile.
QString hardLinkedTarget(ComputerFilesTest&, const QString& root)
{
    ::link(QFile::encodeName(root + "/src/a.txt").constData(),
        QFile::encodeName(root + "/dst/a.txt").constData());
    return root + "/dst";
}
QString folderInTheWay(ComputerFilesTest&, const QString& root)
{
    // A non-empty folder holds the target name, so the paste cannot put a file there.
    QDir(root).mkpath("dst/a.txt/inner");
    return root + "/dst";
}
QString missingFolder(ComputerFilesTest&, const QString& root)
{
    return root + "/no-such-folder";
}

TEST_P(ComputerFilesPasteTest, LeavesBothFoldersAsExpected)
{
    const PasteCase& c = GetParam();
    makeDir("src");
    makeDir("dst");
    put("src/a.txt", "source");
    // prepare runs after src/a.txt and dst exist, so it can remove, link over or shadow them.
    const QString folder = c.prepare(*this, m_root.path());

    EXPECT_EQ(int(pasteFile(path("src/a.txt"), folder, c.move)), int(c.outcome));
    const QString target = path("dst/a.txt");
    // When dst/a.txt is no regular file (it is absent, or it is the folder from folderInTheWay),
    // the row must expect empty content.
    if (QFileInfo(target).isFile()) {
        EXPECT_EQ(readFile(target), c.targetAfter);
    } else {
        EXPECT_TRUE(c.targetAfter.isEmpty());
    }
    EXPECT_EQ(QFileInfo::exists(path("src/a.txt")), c.sourceRemains);
    if (c.sourceRemains && c.outcome != PasteOutcome::SourceMissing) {
        EXPECT_EQ(readFile(path("src/a.txt")), "source");
    }
    // No temporary file is left anywhere.
    for (const QString& name : entries("dst") + entries("src"))
        EXPECT_FALSE(name.startsWith(".corvanite")) << name.toStdString();
}

// Same-file rows leave everything in place. In the linked-folder rows dst/a.txt is src/a.txt seen
// through the link, hence "source"; in the same-folder rows no dst/a.txt exists.
const PasteCase PasteCases[] = {
    { "copy", false, plainTarget, PasteOutcome::Done, "source", true },
    { "move", true, plainTarget, PasteOutcome::Done, "source", false },
    { "copy into its own folder", false, sameFolder, PasteOutcome::SameFile, "", true },
    { "move into its own folder", true, sameFolder, PasteOutcome::SameFile, "", true },
    { "copy over a same-named file", false, existingTarget, PasteOutcome::Done, "source", true },
    { "move over a same-named file", true, existingTarget, PasteOutcome::Done, "source", false },
    { "copy of a vanished source", false, vanishedSource, PasteOutcome::SourceMissing, "", false },
    { "move of a vanished source", true, vanishedSource, PasteOutcome::SourceMissing, "", false },
    { "copy into a link to its folder", false, linkedFolder, PasteOutcome::SameFile, "source", true },
    { "move into a link to its folder", true, linkedFolder, PasteOutcome::SameFile, "source", true },
    { "copy onto its hard link", false, hardLinkedTarget, PasteOutcome::SameFile, "source", true },
    { "move onto its hard link", true, hardLinkedTarget, PasteOutcome::SameFile, "source", true },
    { "copy onto a folder of its name", false, folderInTheWay, PasteOutcome::Failed, "", true },
    { "move onto a folder of its name", true, folderInTheWay, PasteOutcome::Failed, "", true },
    { "copy into a missing folder", false, missingFolder, PasteOutcome::Failed, "", true },
    { "move into a missing folder", true, missingFolder, PasteOutcome::Failed, "", true },
};

INSTANTIATE_TEST_SUITE_P(Cases, ComputerFilesPasteTest, ::testing::ValuesIn(PasteCases),
    [](const ::testing::TestParamInfo<PasteCase>& info) {
        // gtest parameter names may hold only letters, digits and underscores, so "copy into a
        // link to its folder" becomes copy_into_a_link_to_its_folder.
        QString name = QString::fromLatin1(info.param.what);
        name.replace(' ', '_').replace('-', '_');
        return name.toStdString();
    });

TEST_F(ComputerFilesTest, FailedCopyKeepsTheExistingTarget)
{
    makeDir("src");
    const QString dst = makeDir("dst");
    put("src/a.txt", "source");
    put("dst/a.txt", "old target");
    put("src/secret.txt", "unreadable");
    put("dst/secret.txt", "old secret");
    ::chmod(QFile::encodeName(path("src/secret.txt")).constData(), 0);
    // Mode 0 on secret.txt, set before the switch, keeps that source unreadable inside the block.
    Unprivileged::giveAway(dst);
    Unprivileged::giveAway(path("dst/a.txt"));
    Unprivileged::giveAway(path("dst/secret.txt"));
    {
        Unprivileged nobody;
        // An unreadable source: the same-named target stays as it was.
        EXPECT_EQ(int(pasteFile(path("src/secret.txt"), dst, false)), int(PasteOutcome::Failed));
        // A folder that cannot take the temporary copy.
        ::chmod(QFile::encodeName(dst).constData(), 0555);
        // A mode of 0555 leaves no room for a temporary file, so even a readable source fails and
        // the old target stays.
        EXPECT_EQ(int(pasteFile(path("src/a.txt"), dst, false)), int(PasteOutcome::Failed));
    }
    ::chmod(QFile::encodeName(dst).constData(), 0755);
    EXPECT_EQ(readFile(path("dst/secret.txt")), "old secret");
    EXPECT_EQ(readFile(path("dst/a.txt")), "old target");
    // Exactly the two original names remain: neither failure left a temporary file behind.
    EXPECT_EQ(entries("dst"), QStringList({ "a.txt", "secret.txt" }));
}

TEST_F(ComputerFilesTest, MoveAcrossFileSystemsCopiesThenRemovesTheSource)
{
    // rename cannot cross file systems, so a move to another one must copy and then remove.
    QTemporaryDir other(QStringLiteral("/dev/shm/corvanite-test-XXXXXX"));
    if (!other.isValid())
        GTEST_SKIP() << "no second file system";
    struct stat a {
    }, b {};
    ::stat(QFile::encodeName(m_root.path()).constData(), &a);
    ::stat(QFile::encodeName(other.path()).constData(), &b);
    // Equal device numbers mean the same file system, where the copy path would not be exercised.
    if (a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system";

    // The tail of 300000 bytes plus "end" checks that the whole file arrives, and mode 0640 is set
    // to see the permissions carried over.
    put("big.bin", QByteArray(300000, 'x') + "end");
    ::chmod(QFile::encodeName(path("big.bin")).constData(), 0640);
    writeFile(other.filePath("big.bin"), "old");
    EXPECT_EQ(int(pasteFile(path("big.bin"), other.path(), true)), int(PasteOutcome::Done));
    EXPECT_FALSE(QFileInfo::exists(path("big.bin")));
    EXPECT_EQ(readFile(other.filePath("big.bin")), QByteArray(300000, 'x') + "end");
    const QFile::Permissions watched = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
        | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    // The copy carries the source's 0640: owner read and write, group read, nothing for others;
    // execute bits are not compared.
    EXPECT_EQ(QFileInfo(other.filePath("big.bin")).permissions() & watched,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // Only big.bin is left, hidden entries included, so no temporary copy remains.
    EXPECT_EQ(QDir(other.path()).entryList(QDir::Files | QDir::Hidden), QStringList({ "big.bin" }));
}

TEST_F(ComputerFilesTest, RenameRefusesNamesThatLeaveTheFolderOrReplaceAFileAndSaysWhy)
{
    makeDir("f/sub");
    put("f/a.txt", "a");
    put("f/b.txt", "b");
    struct Case {
        QString newName;
        bool renamed;
        const char* why; // part of the reason given; empty when none is
    };
    // The rows run in order on the same folder, and each refused row must leave a.txt and b.txt
    // untouched, so the row that renames a.txt to c.txt comes last. The 300-character name is
    // longer than the 255-byte name limit of common Linux file systems, so that rename itself
    // fails. Renaming a.txt to its own name gives no reason and no c.txt.
    const Case cases[] = {
        { "", false, "The name is empty." },
        { "..", false, "are not names" },
        { "sub/a.txt", false, "may not contain \"/\"" },
        { "b.txt", false, "A file of that name exists already:\n\nb.txt" },
        { "sub", false, "A folder of that name exists already:\n\nsub" },
        { QString(300, 'n'), false, "could not be renamed to" },
        { "a.txt", false, "" },
        { "c.txt", true, "" },
    };
    for (const Case& c : cases) {
        const QString why = renameInFolder(path("f"), "a.txt", c.newName);
        // A row with an empty why requires an empty reason; otherwise the reason must contain that
        // text.
        EXPECT_TRUE(c.why[0] ? why.contains(QString::fromUtf8(c.why)) : why.isEmpty())
            << c.newName.toStdString() << ": " << why.toStdString();
        EXPECT_EQ(QFileInfo::exists(path("f/c.txt")), c.renamed) << c.newName.toStdString();
        if (!c.renamed) {
            EXPECT_EQ(readFile(path("f/a.txt")), "a") << c.newName.toStdString();
            EXPECT_EQ(readFile(path("f/b.txt")), "b") << c.newName.toStdString();
        }
    }
    EXPECT_EQ(readFile(path("f/c.txt")), "a");
    // The refused "sub/a.txt" row must not have put anything into sub.
    EXPECT_TRUE(QDir(path("f/sub")).isEmpty());
}

} // namespace

// File and folder helpers on scratch trees: joins, the two-digit-year rule, MS-DOS file stamps, in-place
// edits of open files, and whole-tree operations that must never reach outside their tree.
#include "util/FileUtil.h"
#include "../support/TestSupport.h"
#include "util/FileSearch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::runCommand;
using testsupport::writeFile;

namespace {

// A unique_ptr never calls its deleter on null, so a failed fopen is never closed. reset() is used
// below to close, and so flush, a file before reading it back.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using OpenFile = std::unique_ptr<std::FILE, FileCloser>;

// "r+b" opens for reading and writing without truncating. The file must already exist, otherwise
// the result holds null.
OpenFile openRw(const QString& path)
{
    return OpenFile(std::fopen(QFile::encodeName(path).constData(), "r+b"));
}

// Bytes are (i * 7 + seed) & 0xFF, so seed 3 starts 3, 10, 17. Different seeds give different
// content, so a tail moved to the wrong place shows in the comparison.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, 0);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

// A scratch tree beside a folder that must stay untouched, with links out of the tree, a link loop,
// dot-files, a read-only file and a sparse file of 3 GiB.
class ScratchTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // mkpath also creates tree/sub, and tree/empty is a folder with nothing in it.
        QDir(root()).mkpath("tree/sub/deeper");
        QDir(root()).mkpath("tree/empty");
        QDir(root()).mkpath("outside");
        writeFile(outside("keep.txt"), "outside");
        writeFile(tree("a.txt"), "a");
        writeFile(tree(".hidden"), "h");
        writeFile(tree("sub/b.TXT"), "b");
        writeFile(tree("sub/deeper/c.bin"), pattern(1000, 3));
        writeFile(tree("readonly.txt"), "r");
        ::chmod(QFile::encodeName(tree("readonly.txt")).constData(), 0444);
        // linkdir points at the outside folder, linkfile at the outside file, and sub/loop back at
        // the tree itself, a cycle for any walk that follows links.
        ASSERT_EQ(::symlink("../outside", QFile::encodeName(tree("linkdir")).constData()), 0);
        ASSERT_EQ(::symlink("../outside/keep.txt", QFile::encodeName(tree("linkfile")).constData()), 0);
        ASSERT_EQ(::symlink("..", QFile::encodeName(tree("sub/loop")).constData()), 0);
        // resize writes no data, leaving a 3 GiB hole. Offsets above 2 GiB then need a 64-bit
        // long.
        QFile sparse(tree("sparse.bin"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(qint64(3) << 30));
    }

    QString root() const { return m_dir.path(); }
    // With no name the tree folder itself is returned.
    QString tree(const QString& name = QString()) const
    {
        return name.isEmpty() ? root() + "/tree" : root() + "/tree/" + name;
    }
    QString outside(const QString& name) const { return root() + "/outside/" + name; }
    // Checks that keep.txt still holds its text and that nothing was added to or removed from the
    // outside folder.
    void expectOutsideUntouched() const
    {
        EXPECT_EQ(readFile(outside("keep.txt")), QByteArray("outside"));
        EXPECT_EQ(QDir(root() + "/outside").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
    }
    // Files below the tree as find counts them, links to folders not followed.
    int findCount(const QString& folder) const
    {
        QByteArray out;
        // The folder is passed as $0 so a path with blanks stays one argument. Without -L, find
        // does not follow links, and "! -type d" counts each link as a file.
        runCommand("sh", { "-c", "find \"$0\" ! -type d | wc -l", folder }, 60000, &out);
        return out.trimmed().toInt();
    }

    // The temporary folder, with the whole tree, is removed when the fixture is destroyed.
    QTemporaryDir m_dir;
};

} // namespace

TEST(FileJoins, NarrowJoinRingCutsAtTheFirstBlank)
{
    // A null folder gives the name alone. The name is cut at its first blank, and a folder ending
    // in '/' gets no second slash.
    EXPECT_STREQ(DFCs(nullptr, "AB.TXT"), "AB.TXT");
    EXPECT_STREQ(DFCs("/logs", "MY FILE.TXT"), "/logs/MY");
    EXPECT_STREQ(DFCs("/logs/", "x"), "/logs/x");
    // Five buffers in turn: the first result survives four more calls.
    char* first = DFCs("a", "1");
    for (int i = 0; i < 4; ++i)
        DFCs("b", "2");
    EXPECT_STREQ(first, "a/1");
    DFCs("c", "3");
    EXPECT_STREQ(first, "c/3");
    // An over-long join is truncated, never written past its buffer.
    const std::string longName(400, 'n');
    // A 400-character name comes back cut to 249 characters.
    EXPECT_EQ(std::strlen(DFCs("/f", longName.c_str())), 249u);
    // The narrow side is taken byte for character: the single byte E9 comes back as é.
    EXPECT_EQ(DFC(QString("/f"), std::string("\xe9")), QString::fromUtf8("/f/é"));
    EXPECT_EQ(DFC(std::string("/f"), QString("x")), QString("/f/x"));
}

// Years 1980 to 2099 are kept. Others keep only their last two digits, with 80 to 99 in the 1900s
// and 00 to 79 in the 2000s: 2150 gives 50 and so 2050, 1979 gives 79 and so 2079, and -5 counts
// as 95 and so 1995.
TEST(FileJoins, GoodDateKeepsTheTwentyFirstCenturyAndWindowsTwoDigitYears)
{
    const int cases[][2] = { { 2000, 2000 }, { 2099, 2099 }, { 2100, 2000 }, { 1979, 2079 }, { 80, 1980 },
        { 1985, 1985 }, { 85, 1985 }, { 31, 2031 }, { 2150, 2050 }, { -5, 1995 } };
    for (const auto& c : cases)
        EXPECT_EQ(GoodDate(c[0]), c[1]) << c[0];
}

TEST(FileStamps, ReadsAndWritesTheModificationTimeInTwoSecondSteps)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/f.txt";
    writeFile(path, "x");
    // touch stamps 09 seconds, but MS-DOS stamps count in two-second steps, so the file reads back
    // 8.
    ASSERT_EQ(runCommand("touch", { "-d", "2031-03-05 07:04:09", path }), 0);
    {
        OpenFile f(std::fopen(QFile::encodeName(path).constData(), "rb"));
        int m = 0, d = 0, y = 0, h = 0, mi = 0, s = 0;
        GetFileDate(f.get(), m, d, y);
        GetFileTime(f.get(), h, mi, s);
        EXPECT_EQ(QString::asprintf("%d/%d/%d %d:%d:%d", m, d, y, h, mi, s), QString("3/5/2031 7:4:8"));
        // A null file leaves all three outputs as they were.
        int kept = 42;
        GetFileDate(nullptr, kept, kept, kept);
        EXPECT_EQ(kept, 42);
    }
    struct Case {
        int month, day, year, hour, minute, second;
        const char* stamped; // as date -r prints it
    } cases[] = {
        { 2, 29, 2023, 10, 20, 59, "2023-03-01 10:20:58" },
        { 2, 29, 24, 23, 59, 1, "2024-02-29 23:59:00" },
        { 7, 14, 1979, 0, 0, 0, "2079-07-14 00:00:00" },
    };
    for (const Case& c : cases) {
        SetFileDateTime(path, c.month, c.day, c.year, c.hour, c.minute, c.second);
        QByteArray out;
        runCommand("date", { "-r", path, "+%Y-%m-%d %H:%M:%S" }, 60000, &out);
        EXPECT_EQ(out.trimmed(), QByteArray(c.stamped));
    }
    // A mask stamps every plain file it matches, but no hidden one.
    writeFile(dir.path() + "/g.TXT", "g");
    writeFile(dir.path() + "/.h.txt", "h");
    // The mask matches g.TXT case-blind, while .h.txt keeps its own stamp.
    SetFileDateTime(dir.path() + "/*.txt", 1, 2, 2003, 4, 5, 6);
    for (const char* name : { "f.txt", "g.TXT", ".h.txt" }) {
        QByteArray out;
        runCommand("date", { "-r", dir.path() + "/" + name, "+%Y" }, 60000, &out);
        EXPECT_EQ(out.trimmed() == "2003", name[0] != '.') << name;
    }
}

// A fill of 65 writes 'A' into the gap. A fill of -1 writes nothing, so the gap keeps the bytes
// that were there ("rst" twice). An offset equal to the size appends. A count of 0, or an offset
// past the end or negative, fails and leaves the file alone. After a delete the file position is
// the new end.
TEST(InPlaceEdits, InsertDeleteAndCopyOnSmallFiles)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/f";
    struct Case {
        const char* op;
        long offset, count;
        int fill;
        bool result;
        const char* after;
        long position; // -1: not checked
    } cases[] = {
        { "insert", 2, 3, 65, true, "pqAAArstu", 2 },
        { "insert", 2, 3, -1, true, "pqrstrstu", 2 },
        { "insert", 6, 2, 'z', true, "pqrstuzz", 6 },
        { "insert", 0, 0, 65, false, "pqrstu", -1 },
        { "insert", 7, 1, 65, false, "pqrstu", -1 },
        { "insert", -1, 1, 65, false, "pqrstu", -1 },
        { "delete", 1, 2, 0, true, "pstu", 4 }, // behind the last byte moved
        { "delete", 4, 2, 0, true, "pqrs", 4 },
        // A range past the end is cut at the end: no byte before the offset is lost.
        { "delete", 4, 5, 0, true, "pqrs", 4 },
        { "delete", 6, 1, 0, false, "pqrstu", -1 },
        { "delete", -1, 1, 0, false, "pqrstu", -1 },
        { "delete", 2, 0, 0, true, "pqrstu", -1 },
    };
    for (const Case& c : cases) {
        writeFile(path, "pqrstu");
        OpenFile f = openRw(path);
        const bool result = std::strcmp(c.op, "insert") == 0
            ? OpenFileInsert(f.get(), c.offset, c.count, c.fill)
            : OpenFileDelete(f.get(), c.offset, c.count);
        const long position = std::ftell(f.get());
        // Closing flushes the stream before the file is read back by name.
        f.reset();
        EXPECT_EQ(result, c.result) << c.op << " " << c.offset << " " << c.count;
        EXPECT_EQ(readFile(path), QByteArray(c.after)) << c.op << " " << c.offset << " " << c.count;
        if (c.position >= 0) {
            EXPECT_EQ(position, c.position) << c.op << " " << c.offset;
        }
    }
    writeFile(path, "abcdef");
    const QString copy = dir.path() + "/g";
    writeFile(copy, "");
    OpenFile src = openRw(path);
    OpenFile dst = openRw(copy);
    // A count of -1 copies nothing, so the copy ends up holding only the three bytes from offset
    // 1.
    OpenFileCopy(src.get(), 0, -1, dst.get());
    OpenFileCopy(src.get(), 1, 3, dst.get());
    dst.reset();
    EXPECT_EQ(readFile(copy), QByteArray("bcd"));
}

TEST(InPlaceEdits, TailsAcrossThePieceBoundary)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/f";
    // The tail lengths lie just below, at and above 65000 bytes and past twice that. The
    // 70000-byte gap is larger than the tail, so moved pieces overlap their old place.
    for (const int tail : { 64999, 65000, 65001, 130001 }) {
        const QByteArray head = "HEAD";
        const QByteArray original = head + pattern(tail, tail);
        writeFile(path, original);
        OpenFile f = openRw(path);
        ASSERT_TRUE(OpenFileInsert(f.get(), 4, 70000, 'x'));
        f.reset();
        EXPECT_EQ(readFile(path), head + QByteArray(70000, 'x') + original.mid(4)) << "insert, tail " << tail;
        f = openRw(path);
        ASSERT_TRUE(OpenFileDelete(f.get(), 4, 70000));
        // A delete leaves the position at the new end, which here is the original size again.
        EXPECT_EQ(std::ftell(f.get()), long(original.size()));
        f.reset();
        EXPECT_EQ(readFile(path), original) << "delete, tail " << tail;
    }
}

TEST(InPlaceEdits, OpenAppendAndLongLines)
{
    QTemporaryDir dir;
    const QString a = dir.path() + "/a";
    const QString b = dir.path() + "/b";
    // FileAppend appends b onto the end of a. It fails while either file is missing.
    EXPECT_FALSE(FileAppend(a, b));
    writeFile(a, "one");
    EXPECT_FALSE(FileAppend(a, b)) << "a missing source";
    writeFile(b, "two");
    ::chmod(QFile::encodeName(b).constData(), 0444);
    EXPECT_TRUE(FileAppend(a, b)) << "a read-only source is only read";
    EXPECT_EQ(readFile(a), QByteArray("onetwo"));
    {
        // With false the existing file is opened for appending, so "+" lands after "onetwo". With
        // true it is emptied.
        OpenFile f(FileCheckOpen(a, false));
        ASSERT_TRUE(f);
        std::fputs("+", f.get());
    }
    EXPECT_EQ(readFile(a), QByteArray("onetwo+"));
    OpenFile(FileCheckOpen(a, true));
    EXPECT_EQ(readFile(a), QByteArray());
    // A folder that does not exist gives null rather than creating it.
    EXPECT_EQ(FileCheckOpen(dir.path() + "/missing/x", false), nullptr);

    // fstrbig reads at most 9998 characters, so the 9999-character first line comes back in two
    // calls, "b" last, and the CR before the LF is dropped. fstrmed returns 998 'c's, then the
    // newline alone as an empty line, then false at the end.
    writeFile(a, QByteArray(9998, 'a') + "b\r\nshort\n" + QByteArray(998, 'c') + "\n");
    OpenFile f(std::fopen(QFile::encodeName(a).constData(), "rb"));
    std::vector<char> big(10000);
    ASSERT_TRUE(fstrbig(f.get(), big.data()));
    EXPECT_EQ(std::strlen(big.data()), 9998u);
    ASSERT_TRUE(fstrbig(f.get(), big.data()));
    EXPECT_STREQ(big.data(), "b");
    std::vector<char> med(1000);
    ASSERT_TRUE(fstrmed(f.get(), med.data()));
    EXPECT_STREQ(med.data(), "short");
    ASSERT_TRUE(fstrmed(f.get(), med.data()));
    EXPECT_EQ(std::strlen(med.data()), 998u);
    ASSERT_TRUE(fstrmed(f.get(), med.data())) << "the line end after exactly 998 bytes is read on its own";
    EXPECT_STREQ(med.data(), "");
    EXPECT_FALSE(fstrmed(f.get(), med.data()));
}

TEST_F(ScratchTree, CountsAndEditsWithoutFollowingLinks)
{
    // Files, dot-files, the read-only and the sparse file, and the three links; nothing behind them.
    EXPECT_EQ(DirectoryFileCount(tree()), findCount(tree()));
    // The nine are a.txt, .hidden, readonly.txt, sparse.bin, sub/b.TXT, sub/deeper/c.bin and the
    // three links. Nothing behind linkdir or sub/loop is counted.
    EXPECT_EQ(DirectoryFileCount(tree()), 9);
    EXPECT_EQ(DirectoryFileCount(""), 0);
    // Offsets beyond 2 GiB: a small tail moves, the rest of the sparse file stays.
    OpenFile f = openRw(tree("sparse.bin"));
    // Inserting 4 bytes 2 bytes before the 3 GiB end moves only the 2-byte tail. The delete then
    // restores the size, and the file stays sparse.
    const long end = (long(3) << 30);
    ASSERT_TRUE(OpenFileInsert(f.get(), end - 2, 4, 'Z'));
    ASSERT_TRUE(OpenFileDelete(f.get(), end - 2, 4));
    f.reset();
    EXPECT_EQ(QFileInfo(tree("sparse.bin")).size(), qint64(end));
}

TEST_F(ScratchTree, PruneRemovesTheTreeAndNothingBehindItsLinks)
{
    // The links are removed as links, so their targets outside the tree are left.
    PruneDirectory(tree());
    EXPECT_FALSE(QFileInfo::exists(tree()));
    expectOutsideUntouched();
}

TEST_F(ScratchTree, PruneOfAnEmptyPathLeavesTheCurrentFolder)
{
    const QString before = QDir::currentPath();
    // With the current folder inside the tree, an empty path or "/" must remove nothing there.
    ASSERT_EQ(::chdir(QFile::encodeName(tree()).constData()), 0);
    PruneDirectory("");
    PruneDirectory("/");
    ASSERT_EQ(::chdir(QFile::encodeName(before).constData()), 0);
    EXPECT_EQ(readFile(tree("a.txt")), QByteArray("a"));
    EXPECT_EQ(DirectoryFileCount(tree()), 9);
}

TEST_F(ScratchTree, CopyMatchesCpAndSkipsLinksToFolders)
{
    const QString dest = root() + "/copy";
    QDir().mkdir(dest);
    QFile::remove(tree("sparse.bin")); // 3 GiB of copying is beside the point here
    // "*.*" copies dot-files and subfolders, and keeps modification times, since diff and the
    // timestamp check match cp's result.
    ASSERT_TRUE(DirectFileCopy(tree("*.*"), dest, true));
    // The same tree as cp -rL gives, without the links to folders (which copy would follow).
    const QString ref = root() + "/ref";
    // cp -L follows linkfile and copies its content. The two followed folder links are removed
    // from the reference: rm fails on folders, and rm -rf then removes them, so the command exits
    // 0.
    ASSERT_EQ(runCommand("sh",
                  { "-c",
                      "cp -rL --preserve=timestamps \"$0\" \"$1\" && rm \"$1/linkdir\" \"$1/sub/loop\" "
                      "2>/dev/null; rm -rf \"$1/linkdir\" \"$1/sub/loop\"",
                      tree(), ref }),
        0);
    EXPECT_EQ(runCommand("diff", { "-r", ref, dest }), 0);
    EXPECT_EQ(QFileInfo(dest + "/sub/deeper/c.bin").lastModified(),
        QFileInfo(tree("sub/deeper/c.bin")).lastModified());
    expectOutsideUntouched();

    // Without overwriting, an existing name is skipped and the copy still succeeds.
    writeFile(dest + "/a.txt", "changed");
    // With overwrite false the existing a.txt keeps "changed" and the call still reports success.
    EXPECT_TRUE(DirectFileCopy(tree("a.txt"), dest, false));
    EXPECT_EQ(readFile(dest + "/a.txt"), QByteArray("changed"));
    EXPECT_TRUE(DirectFileCopy(tree("A.TXT"), dest, true)) << "masks match case-blind";
    EXPECT_EQ(readFile(dest + "/a.txt"), QByteArray("a"));
    // A mask matching nothing fails.
    EXPECT_FALSE(DirectFileCopy(tree("*.none"), dest, true));
    // A destination inside the source would copy into itself without end.
    EXPECT_FALSE(DirectFileCopy(tree("*.*"), tree("sub"), true));
    EXPECT_FALSE(QFileInfo::exists(tree("sub/a.txt")));
}

TEST_F(ScratchTree, MoveAcrossFileSystemsKeepsLinksAsLinks)
{
    // /dev/shm is normally a tmpfs, another file system from the temporary folder, so the move
    // cannot rename and must copy and remove.
    QTemporaryDir shm("/dev/shm/corvanite-XXXXXX");
    ASSERT_TRUE(shm.isValid());
    QFile::remove(tree("sparse.bin"));
    const QString dest = shm.path();
    // The refused move leaves the source in place.
    EXPECT_FALSE(MoveDirectory(tree(), tree("sub"))) << "destination inside the source";
    EXPECT_TRUE(QFileInfo::exists(tree("a.txt")));
    ASSERT_TRUE(MoveDirectory(tree(), dest));
    EXPECT_FALSE(QFileInfo::exists(tree()));
    EXPECT_EQ(readFile(dest + "/sub/deeper/c.bin"), pattern(1000, 3));
    EXPECT_EQ(readFile(dest + "/.hidden"), QByteArray("h"));
    EXPECT_TRUE(QFileInfo(dest + "/linkdir").isSymLink());
    // readlink writes no terminating zero. The zeroed buffer and the size minus one keep the text
    // terminated.
    char target[64] = {};
    ASSERT_GT(::readlink(QFile::encodeName(dest + "/linkdir").constData(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../outside");
    EXPECT_TRUE(QFileInfo(dest + "/empty").isDir());
    expectOutsideUntouched();
}

// A mask matching nothing fails. "su*" matches only the folder sub, which is left with its
// content, yet the call succeeds. "link*" removes the links, not what they point at. "*.TXT"
// matches a.txt case-blind and removes read-only files too.
TEST_F(ScratchTree, DeleteByMaskLeavesFolders)
{
    EXPECT_FALSE(DirectFileDelete(tree("*.none")));
    EXPECT_TRUE(DirectFileDelete(tree("su*")));
    EXPECT_TRUE(QFileInfo::exists(tree("sub/b.TXT")));
    EXPECT_TRUE(DirectFileDelete(tree("link*")));
    expectOutsideUntouched();
    EXPECT_TRUE(DirectFileDelete(tree("*.TXT")));
    EXPECT_FALSE(QFileInfo::exists(tree("a.txt")));
    EXPECT_FALSE(QFileInfo::exists(tree("readonly.txt")));
}

TEST(FindLatest, TheHighestNumberedExtensionWins)
{
    QTemporaryDir dir;
    struct Case {
        std::vector<const char*> names;
        const char* mask;
        const char* latest;
        int number;
    } cases[] = {
        { { "FW.105", "FW.099", "FW.120" }, "FW.*", "FW.120", 120 },
        { { "FW.099" }, "FW.*", "", -1 },
        { {}, "FW.*", "", -1 },
        { { "fw_v1.9xy", "FWX.2" }, "*", "fw_v1.9xy", 9 },
    };
    for (const Case& c : cases) {
        // The folder is emptied and made again so no name is left from the previous case.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        for (const char* name : c.names)
            writeFile(dir.path() + "/" + name, "");
        int number = 0;
        const QString found = FindLatest(dir.path() + "/" + c.mask, number);
        EXPECT_EQ(found, *c.latest ? dir.path() + "/" + c.latest : QString());
        EXPECT_EQ(number, c.number);
    }
    // The file name part comes back as narrow bytes, é as the single byte E9. A name with no
    // folder is returned as it is.
    EXPECT_EQ(ExtractAnsiFileName(QString::fromUtf8("/a/b/é.txt")), std::string("\xe9.txt"));
    EXPECT_STREQ(ExtractCFileName("plain"), "plain");
}

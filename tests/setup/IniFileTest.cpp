// The INI reader and writer behind the settings file: lookups, hand-edited files, and the save that
// must never leave a half-written file behind.
#include "platform/IniFile.h"
#include "../support/TestSupport.h"
#include "Unprivileged.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

using testsupport::readFile;
using testsupport::writeFile;

// The input holds a key before any section, both comment styles, spaces around names and values, a
// line without '=', a line with no name, one key written twice in different case, a bracketed
// section name with spaces, a value containing '=' and a section reopened in other case.
TEST(IniFile, ReadsHandEditedFilesLikeTheProfileFunctions)
{
    IniFile ini;
    ini.parse("\xEF\xBB\xBF"
              "Orphan=before any section\r\n"
              "; a comment\r\n"
              "[General]\r\n"
              "  Position =  1,2,3  \r\n"
              "# another comment\r\n"
              "Empty=\r\n"
              "NoEquals\r\n"
              "=no name\r\n"
              "Twice=first\r\n"
              "TWICE=second\r\n"
              "[ Connections ]\n"
              "Connection1Name=Caf\xC3\xA9 (10.0.0.1:23)\n"
              "Equals=a=b\n"
              "[general]\n"
              "Late=merged\n");
    struct Case {
        const char* section;
        const char* key;
        QString value;
    } cases[] = {
        { "General", "Position", "1,2,3" },
        { "GENERAL", "position", "1,2,3" },
        { "General", "Empty", "" },
        { "General", "Twice", "first" },
        { "General", "Late", "merged" },
        { "General", "NoEquals", "<default>" },
        { "General", "Orphan", "<default>" },
        { "Missing", "Position", "<default>" },
        { "connections", "Connection1Name", QString::fromUtf8("Caf\xC3\xA9 (10.0.0.1:23)") },
        { "Connections", "Equals", "a=b" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.readString(c.section, c.key, "<default>"), c.value) << c.section << "/" << c.key;
}

TEST(IniFile, TakesAFileThatIsNotUtf8AsLatin1)
{
    IniFile ini;
    // The lone high byte is not valid UTF-8, so the file is read as Latin-1. It yields the same
    // character the two-byte sequence in the expectation decodes to.
    ini.parse("[Connections]\r\nConnection1Name=Caf\xE9\r\n");
    EXPECT_EQ(ini.readString("Connections", "Connection1Name", ""), QString::fromUtf8("Caf\xC3\xA9"));
}

TEST(IniFile, WritesInPlaceAtTheEndOfItsSectionOrInANewSection)
{
    IniFile ini;
    ini.parse("[A]\nx=1\ny=2\n[B]\nz=3\n");
    // An existing key is rewritten in place under its stored name ("y", not "Y"). A new key
    // follows the last key of its section, and a new section is appended after a blank line.
    ini.writeString("a", "Y", "20");
    ini.writeString("A", "w", "4");
    ini.writeString("C", "v", "5");
    // Line breaks in a value become spaces, one per break character, so "\r\n" gives two spaces
    // and "\n" one. A value can never start a new line in the file.
    ini.writeString("B", "line", "one\r\ntwo\nthree");
    EXPECT_EQ(
        ini.toBytes(), QByteArray("[A]\nx=1\ny=20\nw=4\n\n[B]\nz=3\nline=one  two three\n\n[C]\nv=5\n"));
}

// Each test gets its own temporary folder, removed along with the fixture.
class IniSave : public ::testing::Test {
protected:
    QString path() const { return m_dir.path() + "/Corvanite.ini"; }
    // Builds a one-key file from nothing, without parsing.
    static IniFile content(const char* value)
    {
        IniFile ini;
        ini.writeString("General", "Key", value);
        return ini;
    }
    QTemporaryDir m_dir;
};

TEST_F(IniSave, ReplacesTheFileAndKeepsItsPermissions)
{
    writeFile(path(), "[Old]\nStale=1\n");
    // The file is made 0600 before saving, so the check after the save shows the replacement took
    // over the old mode.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0600), 0);
    ASSERT_TRUE(content("new").save(path()));
    EXPECT_EQ(readFile(path()), QByteArray("[General]\nKey=new\n"));
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Hidden files are listed too, so a leftover temporary file would show up.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "Corvanite.ini" })
        << "no temporary file may be left behind";
}

TEST_F(IniSave, AFailedSaveLeavesTheOldFileWhole)
{
    const QByteArray old = "[General]\nKey=old\n";
    writeFile(path(), old);
    // The disk fills as the new file is written.
    WholeFileWriter::setFault({ m_dir.path(), 1, false, ENOSPC });
    QString reason;
    EXPECT_FALSE(content("new").save(path(), &reason));
    EXPECT_EQ(readFile(path()), old);
    // The reason given is the system's text for the errno.
    EXPECT_EQ(reason, QString::fromLocal8Bit(std::strerror(ENOSPC)));
}

TEST_F(IniSave, WritesThroughASymbolicLink)
{
    QDir().mkpath(m_dir.path() + "/real");
    const QString target = m_dir.path() + "/real/settings.ini";
    writeFile(target, "[General]\nKey=old\n");
    ASSERT_TRUE(QFile::link(target, path()));
    ASSERT_TRUE(content("new").save(path()));
    // The link itself stays a link, and the new contents land in its target.
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(readFile(target), QByteArray("[General]\nKey=new\n"));
}

TEST_F(IniSave, AFolderThatTakesNoNewFileKeepsTheOldFileAsItWas)
{
    writeFile(path(), "[General]\nKey=old\n");
    // The file goes to an unprivileged user, and the folder becomes read-only for everyone, so no
    // new file can be made beside it even though the file itself stays writable.
    Unprivileged::giveAway(path());
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0555), 0);
    bool saved = true;
    QString reason;
    {
        Unprivileged asUser;
        // Rewritten in place, the file would be cut short when the disk filled on the way.
        saved = content("new").save(path(), &reason);
    }
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    EXPECT_FALSE(saved);
    EXPECT_EQ(readFile(path()), QByteArray("[General]\nKey=old\n"));
    // The refusal is reported with EACCES, the error from creating a file in the read-only folder.
    EXPECT_EQ(reason, QString::fromLocal8Bit(std::strerror(EACCES)));
}

// The program's folder, the data folder chosen from the environment, and resources beside the program.
#include "setup/Startup.h"
#include "../support/TestSupport.h"
#include "platform/WholeFile.h"
#include "setup/Setup.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::writeFile;

// The last slash and everything after it are dropped, and a run of slashes goes with it, so
// "/tools//corvanite" gives "/tools"; a program directly under the root gives "/" rather than an
// empty string.
TEST(ProgramFolder, IsThePathUpToTheLastSlashWithoutIt)
{
    EXPECT_EQ(ProgramFolder("/opt/corvanite/bin/corvanite"), QStringLiteral("/opt/corvanite/bin"));
    EXPECT_EQ(ProgramFolder("/tools//corvanite"), QStringLiteral("/tools"));
    EXPECT_EQ(ProgramFolder("/corvanite"), QStringLiteral("/"));
}

TEST(DataFolder, ChosenFromTheEnvironment)
{
    // The folders below set up each case: "profile" is a plain folder, "withappdata" holds an
    // Application Data folder, "again" already holds the full data path with a settings file,
    // "a-file" is a file, and "app" is never made.
    QTemporaryDir tmp;
    const QString t = tmp.path();
    QDir().mkpath(t + "/profile");
    QDir().mkpath(t + "/withappdata/Application Data");
    QDir().mkpath(t + "/home");
    QDir().mkpath(t + "/again/Orlemark/Corvanite");
    writeFile(t + "/again/Orlemark/Corvanite/Corvanite.ini", "[General]\n");
    writeFile(t + "/a-file", "");
    const QString app = t + "/app";

    // The three values are passed in the order ChooseDataDirectory takes them; the cases show the
    // order of preference: an existing ALLUSERSPROFILE folder (inside its Application Data folder
    // when there is one), then an absolute XDG_DATA_HOME, then HOME's .local/share, then the
    // program's folder.
    struct Case {
        const char* what;
        QString allUsersProfile, xdgDataHome, home;
        QString expected;
    } cases[] = {
        { "ALLUSERSPROFILE names a folder", t + "/profile", t + "/xdg", t + "/home",
            t + "/profile/Orlemark/Corvanite" },
        { "with a trailing slash", t + "/profile/", "", "", t + "/profile/Orlemark/Corvanite" },
        { "with an Application Data folder", t + "/withappdata", "", "",
            t + "/withappdata/Application Data/Orlemark/Corvanite" },
        { "second start with the folders present", t + "/again", "", "", t + "/again/Orlemark/Corvanite" },
        { "ALLUSERSPROFILE missing: XDG_DATA_HOME", t + "/missing", t + "/xdg", t + "/home",
            t + "/xdg/Orlemark/Corvanite" },
        { "ALLUSERSPROFILE a file: XDG_DATA_HOME", t + "/a-file", t + "/xdg", "",
            t + "/xdg/Orlemark/Corvanite" },
        { "unset: HOME's data folder", "", "", t + "/home", t + "/home/.local/share/Orlemark/Corvanite" },
        { "a relative XDG_DATA_HOME is passed over", "", "relative", t + "/home",
            t + "/home/.local/share/Orlemark/Corvanite" },
        { "nothing at all: the program's folder", "", "", "", app },
    };
    for (const Case& c : cases) {
        // The environment is passed as values rather than read from the process, so no case has to
        // set variables.
        const QString chosen = ChooseDataDirectory({ c.allUsersProfile, c.xdgDataHome, c.home }, app);
        EXPECT_EQ(chosen, c.expected) << c.what;
        // Only a folder chosen from the environment is created; the program's folder is returned
        // as it stands.
        if (chosen != app) {
            EXPECT_TRUE(QFileInfo(chosen).isDir()) << c.what << ": the folder is created";
        }
    }
    EXPECT_FALSE(QFileInfo::exists(app)) << "the program's folder is never created";
    EXPECT_FALSE(QFileInfo::exists(t + "/missing")) << "a missing ALLUSERSPROFILE folder is not created";
    EXPECT_TRUE(QFileInfo::exists(t + "/again/Orlemark/Corvanite/Corvanite.ini"));
}

// ProcessCommandLine is given arguments, including "-E", yet the data folder follows only from
// ALLUSERSPROFILE.
TEST(DataFolder, ProcessCommandLineIgnoresItsArgumentsAndReadsTheEnvironment)
{
    QTemporaryDir tmp;
    // The environment is shared by the whole test process, so the old value is restored
    // afterwards; a null QByteArray from qgetenv means the variable was unset, and unsetting it
    // again keeps that apart from an empty value.
    const QByteArray saved = qgetenv("ALLUSERSPROFILE");
    qputenv("ALLUSERSPROFILE", QFile::encodeName(tmp.path()));
    ProcessCommandLine({ "corvanite", "foo", "bar baz", "-E" });
    if (saved.isNull())
        qunsetenv("ALLUSERSPROFILE");
    else
        qputenv("ALLUSERSPROFILE", saved);
    EXPECT_EQ(::Setup.DataDirectory, tmp.path() + "/Orlemark/Corvanite");
}

// At start the temporary files that a writer leaves beside Corvanite.ini and ComPorts.ini are
// removed, while the file of a save still running and the user's files with similar names stay.
TEST(DataFolder, AStartRemovesWhatACutOffSaveLeftBesideTheSettingsFilesAndNothingElse)
{
    QTemporaryDir tmp;
    const QString data = tmp.path() + "/Orlemark/Corvanite";
    ASSERT_TRUE(QDir().mkpath(data));
    // The names a writer gives its new files; a writer killed while it writes leaves its file so.
    QStringList leftovers;
    // Each writer is opened and dropped without a commit; tempPath gives the name it chose, which
    // start-up must recognise.
    for (const char* target : { "Corvanite.ini", "ComPorts.ini" }) {
        WholeFileWriter writer(data + '/' + target);
        ASSERT_TRUE(writer.open());
        leftovers << writer.tempPath();
    }
    for (const QString& leftover : leftovers)
        writeFile(leftover, QByteArray(100000, 'x'));
    // A save that runs meanwhile keeps its file.
    WholeFileWriter running(data + "/Corvanite.ini");
    // This writer has its file open and written when start-up runs, and it must still be able to
    // commit afterwards.
    ASSERT_TRUE(running.open() && running.write("[General]\n"));
    // The user's own files of names like them stay.
    const QString cut = leftovers[0];
    // The last eight characters of the leftover's name vary from writer to writer; each of the
    // user's files below differs from a leftover's name in one way: a backup suffix, no leading
    // dot, a character added, that ending in upper case or replaced, or another target name.
    const QString random = cut.right(8);
    const QStringList usersFiles {
        data + "/Corvanite.ini.bak",
        data + '/' + QFileInfo(cut).fileName().mid(1), // without the leading dot
        cut + "x",
        cut.chopped(8) + random.toUpper(),
        cut.chopped(8) + "backup",
        QString(cut).replace("Corvanite.ini", "Other.ini"),
    };
    for (const QString& file : usersFiles)
        writeFile(file, "the user's");

    const QByteArray saved = qgetenv("ALLUSERSPROFILE");
    qputenv("ALLUSERSPROFILE", QFile::encodeName(tmp.path()));
    // The data folder is chosen from the ALLUSERSPROFILE set above, and the cleanup runs in that
    // folder.
    ProcessCommandLine();
    if (saved.isNull())
        qunsetenv("ALLUSERSPROFILE");
    else
        qputenv("ALLUSERSPROFILE", saved);

    for (const QString& leftover : leftovers)
        EXPECT_FALSE(QFileInfo::exists(leftover)) << leftover.toStdString();
    for (const QString& file : usersFiles)
        EXPECT_EQ(readFile(file), QByteArray("the user's")) << file.toStdString();
    // The commit succeeding shows that the cleanup did not take the running writer's temporary
    // file.
    EXPECT_TRUE(running.commit()) << running.reason().toStdString();
    EXPECT_EQ(readFile(data + "/Corvanite.ini"), QByteArray("[General]\n"));
}

// A settings file may be a link to a file elsewhere: a save writes beside the file the link leads to, so
// what a cut-off save left is looked for there too.
TEST(DataFolder, AStartRemovesWhatACutOffSaveThroughASettingsLinkLeftWhereTheLinkLeads)
{
    struct Case {
        const char* name;
        const char* settingsLink; // what Corvanite.ini leads to, below the temporary folder
        const char* hop; // a link on the way, or null
        const char* settings; // the file it leads to in the end
    } cases[] = {
        { "a link to another folder", "elsewhere/mine.ini", nullptr, "elsewhere/mine.ini" },
        { "a relative link to another name beside it", "Orlemark/Corvanite/own.ini", nullptr,
            "Orlemark/Corvanite/own.ini" },
        { "a link to a link", "hop.ini", "elsewhere/deep/mine.ini", "elsewhere/deep/mine.ini" },
    };
    for (const Case& c : cases) {
        QTemporaryDir tmp;
        const QString data = tmp.path() + "/Orlemark/Corvanite";
        const QString settings = tmp.filePath(c.settings);
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).absolutePath()));
        writeFile(settings, "[General]\n");
        writeFile(tmp.filePath("elsewhere/ports.ini"), "[Ports]\n");
        const auto link = [](const QString& to, const QString& name) {
            return ::symlink(QFile::encodeName(to).constData(), QFile::encodeName(name).constData()) == 0;
        };
        // A target inside the data folder is linked by its bare file name, making a relative link;
        // any other target gets an absolute path.
        const bool beside = QFileInfo(tmp.filePath(c.settingsLink)).absolutePath() == data;
        ASSERT_TRUE(link(beside ? QFileInfo(c.settingsLink).fileName() : tmp.filePath(c.settingsLink),
            data + "/Corvanite.ini"));
        if (c.hop) {
            // With a hop, the first target is itself a link, so Corvanite.ini leads to hop.ini and
            // then to elsewhere/deep/mine.ini.
            ASSERT_TRUE(link(tmp.filePath(c.hop), tmp.filePath(c.settingsLink)));
        }
        // ComPorts.ini always leads to elsewhere/ports.ini, so the leftovers of its save lie in
        // that folder.
        ASSERT_TRUE(link(tmp.filePath("elsewhere/ports.ini"), data + "/ComPorts.ini"));
        QStringList leftovers;
        for (const char* target : { "Corvanite.ini", "ComPorts.ini" }) {
            WholeFileWriter writer(data + '/' + target);
            ASSERT_TRUE(writer.open()) << c.name;
            leftovers << writer.tempPath();
        }
        for (const QString& leftover : leftovers)
            writeFile(leftover, QByteArray(100000, 'x'));
        WholeFileWriter running(data + "/Corvanite.ini");
        ASSERT_TRUE(running.open() && running.write("[General]\nDate=1\n"));
        // The temporary file sits beside the file the link finally leads to, which is why start-up
        // has to look there for leftovers.
        EXPECT_EQ(QFileInfo(running.tempPath()).absolutePath(), QFileInfo(settings).absolutePath())
            << c.name << ": the save writes beside the file the link leads to";

        {
            // ScopedEnv puts the old value back when the block ends, so only this start-up sees
            // the temporary folder.
            testsupport::ScopedEnv profile("ALLUSERSPROFILE", QFile::encodeName(tmp.path()));
            ProcessCommandLine();
        }

        for (const QString& leftover : leftovers)
            EXPECT_FALSE(QFileInfo::exists(leftover)) << c.name << ": " << leftover.toStdString();
        EXPECT_TRUE(running.commit()) << c.name << ": " << running.reason().toStdString();
        // The commit writes through to the file the link leads to and leaves Corvanite.ini a link.
        EXPECT_TRUE(QFileInfo(data + "/Corvanite.ini").isSymLink()) << c.name;
        EXPECT_EQ(readFile(settings), QByteArray("[General]\nDate=1\n")) << c.name;
        // The ports file keeps its contents because its writer never committed.
        EXPECT_EQ(readFile(tmp.filePath("elsewhere/ports.ini")), QByteArray("[Ports]\n")) << c.name;
    }
}

// FindResource looks in AppDirectory first and then in share/corvanite beside its parent;
// beside.pdf lies in both and the copy in bin wins, and a name found in neither still gives the
// path in AppDirectory.
TEST(FindResource, LooksBesideTheProgramThenInItsShareFolder)
{
    QTemporaryDir tmp;
    // AppDirectory is a global that other tests use, so it is put back at the end.
    const QString saved = AppDirectory;
    AppDirectory = tmp.path() + "/bin";
    QDir().mkpath(AppDirectory);
    writeFile(AppDirectory + "/beside.pdf", "");
    writeFile(tmp.path() + "/share/corvanite/beside.pdf", "");
    writeFile(tmp.path() + "/share/corvanite/HexFiles/FXP_V106.HEX", "");
    EXPECT_EQ(FindResource("beside.pdf"), AppDirectory + "/beside.pdf");
    EXPECT_EQ(FindResource("HexFiles"), tmp.path() + "/share/corvanite/HexFiles");
    EXPECT_EQ(FindResource("nowhere.pdf"), AppDirectory + "/nowhere.pdf");
    AppDirectory = saved;
}

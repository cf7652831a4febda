// The newest firmware file for a logger's variant, from a folder of HEX files.
#include "device/FirmwareFiles.h"
#include "../support/TestSupport.h"
#include "setup/Startup.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One folder's worth of file names, the variant letter asked for (' ' for none), and the file
// name, version and letter FindFXPLatest should report.
struct FirmwareCase {
    const char* name;
    QStringList files;
    char wanted;
    const char* found; // file name, or "" for none
    int version;
    char letter;
};

class FindFXPLatestTest : public ::testing::TestWithParam<FirmwareCase> { };

TEST_P(FindFXPLatestTest, PicksTheNewestFileOfTheVariant)
{
    const FirmwareCase& c = GetParam();
    QTemporaryDir dir;
    // Every file gets the same end-of-file record, so only the names decide the outcome.
    for (const QString& f : c.files)
        testsupport::writeFile(dir.filePath(f), ":00000001FF\n");
    // Seeded with 7 and 'q' so that rows finding nothing show that FindFXPLatest leaves both
    // outputs as they were.
    int version = 7;
    char letter = 'q';
    const QString path = FindFXPLatest(dir.path(), version, c.wanted, letter);
    EXPECT_EQ(QFileInfo(path).fileName(), QString::fromLatin1(c.found)) << c.name;
    EXPECT_EQ(version, c.version) << c.name;
    EXPECT_EQ(letter, c.letter) << c.name;
}

// With ' ' wanted, the lettered FXP_V106a.HEX is passed over in favour of FXP_V106.HEX. A file
// letter in upper case matches the lower-case wanted letter and is reported in lower case. Names
// with no digits after the V are not firmware.
INSTANTIATE_TEST_SUITE_P(Table, FindFXPLatestTest,
    ::testing::Values(
        FirmwareCase { "no letter: the first of two 1.06 files",
            { "FXP_V105.HEX", "FXP_V106.HEX", "FXP_V106a.HEX" }, ' ', "FXP_V106.HEX", 106, ' ' },
        FirmwareCase { "variant b: none qualifies", { "FXP_V105.HEX", "FXP_V106.HEX", "FXP_V106a.HEX" }, 'b',
            "", 7, 'q' },
        FirmwareCase { "variant a", { "FXP_V105.HEX", "FXP_V106.HEX", "FXP_V106a.HEX" }, 'a', "FXP_V106a.HEX",
            106, 'a' },
        FirmwareCase { "upper-case letter and extension", { "fxp_v107B.hex", "FXP_V106b.HEX" }, 'b',
            "fxp_v107B.hex", 107, 'b' },
        FirmwareCase {
            "other names are not firmware", { "notes.txt", "FXP_VX.HEX", "FXP_V.HEX" }, ' ', "", 7, 'q' }));

// FirmwareFolder is expected to give "" when no folder exists, then share/corvanite/hexfiles
// beside the program's parent, and bin/HEXFILES once that exists. AppDirectory is global, so it is
// restored at the end.
TEST(FirmwareFolderTest, FindsHexFilesInAnyLetterCaseBesideTheProgramOrInShare)
{
    QTemporaryDir dir;
    const QString saved = AppDirectory;
    AppDirectory = dir.filePath("bin");
    QDir().mkpath(AppDirectory);
    EXPECT_EQ(FirmwareFolder(), "");
    QDir().mkpath(dir.filePath("share/corvanite/hexfiles"));
    EXPECT_EQ(QFileInfo(FirmwareFolder()).canonicalFilePath(),
        QFileInfo(dir.filePath("share/corvanite/hexfiles")).canonicalFilePath());
    QDir().mkpath(dir.filePath("bin/HEXFILES"));
    EXPECT_EQ(FirmwareFolder(), dir.filePath("bin/HEXFILES"));
    int version = 0;
    char letter = ' ';
    // A folder that does not exist sets the version to -1 and returns an empty path.
    EXPECT_EQ(FindFXPLatest(dir.filePath("missing"), version, ' ', letter), "");
    EXPECT_EQ(version, -1) << "a folder that cannot be listed";
    AppDirectory = saved;
}

} // namespace

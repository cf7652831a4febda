// The firmware update's decisions: names to versions, the image folder and its newest image, the
// question, the dialog's stages.
#include "device/FirmwareUpdate.h"
#include "../support/TestSupport.h"
#include "setup/Startup.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace firmware;

namespace {

// parseName reads the version and letter from the name up to its last dot.
TEST(FirmwareNameTest, VersionAndLetterComeFromBeforeTheLastDot)
{
    struct Case {
        const char* name;
        bool parsed;
        char letter;
        bool hasDigits;
        int version;
    };
    // The rows show what is parsed. "FXP_V106B" gives letter 'b', so the letter is lower-cased.
    // The 12-digit version comes back as 999. In "FXP_V106.tar.HEX" the stem ends in 'r', which
    // becomes the letter, and no digits are found. "x.hex" and the dotless "FXPV106HEX" do not
    // parse at all.
    const Case cases[] = {
        { "FXP_V106.HEX", true, ' ', true, 106 },
        { "FXP_V106a.HEX", true, 'a', true, 106 },
        { "FXP_V106B.HEX", true, 'b', true, 106 },
        { "fxp_v107.hex", true, ' ', true, 107 },
        { "FXP_V999999999999.HEX", true, ' ', true, 999 },
        { "FXP_V.HEX", true, 'v', false, 0 },
        { "FXP_Vab1.HEX", true, ' ', false, 0 },
        { "FXP_V106.tar.HEX", true, 'r', false, 0 },
        { "AB.HEX", true, 'b', false, 0 }, // the digits would start before the name
        { ".HEXFILE", true, ' ', false, 0 },
        { "x.hex", false, ' ', false, 0 },
        { "FXPV106HEX", false, ' ', false, 0 },
    };
    // A row that parses when it should not, or the reverse, stops the test through ASSERT, since
    // the remaining fields would be meaningless.
    for (const Case& c : cases) {
        const std::optional<NameVersion> got = parseName(c.name);
        ASSERT_EQ(got.has_value(), c.parsed) << c.name;
        if (!got)
            continue;
        EXPECT_EQ(got->letter, c.letter) << c.name;
        EXPECT_EQ(got->hasDigits, c.hasDigits) << c.name;
        EXPECT_EQ(got->version, c.version) << c.name;
    }
}

// chosenImage accepts an existing file whose name parses and takes its version and letter. A file
// without digits is still taken, with version 0. The empty "a.hex", a file that does not exist and
// a directory give nothing.
TEST(FirmwareNameTest, ChosenImageMustBeAFileWithAUsableName)
{
    QTemporaryDir dir;
    testsupport::writeFile(dir.filePath("FXP_V107b.HEX"), ":00000001FF\r\n");
    testsupport::writeFile(dir.filePath("image.hex"), ":00000001FF\r\n");
    testsupport::writeFile(dir.filePath("a.hex"), "");

    const std::optional<Image> named = chosenImage(dir.filePath("FXP_V107b.HEX"));
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->path, dir.filePath("FXP_V107b.HEX"));
    EXPECT_EQ(named->version, 107);
    EXPECT_EQ(named->letter, 'b');

    // Any file is accepted by its name alone; without digits the version is 0.
    const std::optional<Image> plain = chosenImage(dir.filePath("image.hex"));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->version, 0);

    EXPECT_FALSE(chosenImage(dir.filePath("a.hex")).has_value());
    EXPECT_FALSE(chosenImage(dir.filePath("FXP_V108.HEX")).has_value());
    EXPECT_FALSE(chosenImage(dir.path()).has_value());
}

// The same shape as a FirmwareCase row: files, wanted letter, expected file name, version and
// letter.
struct LatestCase {
    const char* name;
    QStringList files;
    char wanted;
    const char* found; // file name, or "" for none
    int version;
    char letter;
};

class FindFXPLatestTest : public ::testing::TestWithParam<LatestCase> { };

TEST_P(FindFXPLatestTest, PicksTheNewestFileOfTheVariant)
{
    const LatestCase& c = GetParam();
    QTemporaryDir dir;
    for (const QString& f : c.files)
        testsupport::writeFile(dir.filePath(f), ":00000001FF\n");
    int version = 7;
    // Seeded with 7 and 'q' so that rows finding nothing prove both outputs are left unchanged.
    char letter = 'q';
    const QString path = FindFXPLatest(dir.path(), version, c.wanted, letter);
    EXPECT_EQ(QFileInfo(path).fileName(), QString::fromLatin1(c.found)) << c.name;
    EXPECT_EQ(version, c.version) << c.name;
    EXPECT_EQ(letter, c.letter) << c.name;
}

// Beyond the shared rows, an upper-case wanted 'B' finds nothing even though FXP_V106B.HEX exists,
// so the wanted letter is compared as given with the lower-cased letters of the files.
// "FXP_Vab1.HEX" is also not firmware.
INSTANTIATE_TEST_SUITE_P(Table, FindFXPLatestTest,
    ::testing::Values(
        LatestCase { "no letter: the first of two 1.06 files",
            { "FXP_V105.HEX", "FXP_V106.HEX", "FXP_V106a.HEX" }, ' ', "FXP_V106.HEX", 106, ' ' },
        LatestCase { "variant b: none qualifies", { "FXP_V105.HEX", "FXP_V106.HEX", "FXP_V106a.HEX" }, 'b',
            "", 7, 'q' },
        LatestCase { "variant a", { "FXP_V105.HEX", "FXP_V106.HEX", "FXP_V106a.HEX" }, 'a', "FXP_V106a.HEX",
            106, 'a' },
        LatestCase { "upper-case letter and extension", { "fxp_v107B.hex", "FXP_V106b.HEX" }, 'b',
            "fxp_v107B.hex", 107, 'b' },
        LatestCase { "an upper-case wanted letter matches no file", { "FXP_V106B.HEX", "FXP_V106b.HEX" }, 'B',
            "", 7, 'q' },
        LatestCase { "other names are not firmware",
            { "notes.txt", "FXP_VX.HEX", "FXP_V.HEX", "FXP_Vab1.HEX" }, ' ', "", 7, 'q' }));

// imageFolder prefers a hexfiles folder beside the program in any letter case, then
// share/corvanite under the program's parent. When neither exists it names AppDirectory +
// "/HexFiles", a path that cannot be listed, so FindFXPLatest returns "" and sets the version to
// -1.
TEST(FirmwareFolderTest, HexFilesIsFoundInAnyCaseBesideTheProgramThenInShare)
{
    QTemporaryDir root;
    const QString saved = AppDirectory;
    AppDirectory = root.filePath("bin");
    QDir().mkpath(AppDirectory);
    EXPECT_EQ(imageFolder(), AppDirectory + "/HexFiles") << "where it would be, when nowhere";
    int version = 0;
    char letter = ' ';
    EXPECT_EQ(FindFXPLatest(imageFolder(), version, ' ', letter), "");
    EXPECT_EQ(version, -1) << "a folder that cannot be listed";

    QDir().mkpath(root.filePath("share/corvanite/HEXFILES"));
    EXPECT_EQ(imageFolder(), root.filePath("share/corvanite/HEXFILES"));

    QDir().mkpath(AppDirectory + "/hexfiles");
    EXPECT_EQ(imageFolder(), AppDirectory + "/hexfiles");
    AppDirectory = saved;
}

// Versions print as V<hundreds>.<rest>, so 106 becomes "V1.06". The rows show the warning only
// where the newest image reaches V1.06 and the logger is below it: 105 with 106, or 0 with 107.
// With 104 and 105 the newest is itself below the minimum, so the plain update question is asked.
TEST(FirmwareQuestionTest, LoggersBelowTheMinimumAreWarned)
{
    struct Case {
        int device;
        int newest;
        QString text;
    };
    const QString warning
        = "WARNING: You must update the Ferrox firmware to be at least V1.06 to work correctly "
          "with all Corvanite functions.\n\nDo you want to update to new firmware %1 now "
          "(highly recommended)?";
    const QString update
        = "UPDATE: Do you want to update current Ferrox Plus firwmare %1 to new firmware %2 (recommended)?";
    const Case cases[] = {
        { 105, 106, warning.arg("V1.06") },
        { 0, 107, warning.arg("V1.07") },
        { 106, 107, update.arg("V1.06", "V1.07") },
        { 104, 105, update.arg("V1.04", "V1.05") },
    };
    for (const Case& c : cases) {
        const Question q = updateQuestion(c.device, c.newest);
        EXPECT_EQ(q.title, "UPDATE FIRMWARE?");
        EXPECT_EQ(q.text, c.text) << c.device << " " << c.newest;
    }
}

// A device letter ' ' is printed as a space, which keeps "V1.05  to V1.06  :" aligned with the
// lettered form. Device version 0 drops the "from" part entirely. After start the second label
// names only the file, the last '/' section of the path.
TEST(FirmwareDialogTest, TextsFollowTheLoggersVersionAndLetters)
{
    struct Case {
        int device;
        char deviceLetter;
        Image image;
        QString ready;
        QString running;
    };
    const Case cases[] = {
        { 105, ' ', { "/x/FXP_V106.HEX", 106, ' ' },
            "Update Firmware V1.05  to V1.06  :", "Updating Firmware V1.05  to V1.06  :" },
        { 105, 'a', { "/x/FXP_V106a.HEX", 106, 'a' },
            "Update Firmware V1.05a to V1.06a :", "Updating Firmware V1.05a to V1.06a :" },
        { 0, ' ', { "/x/FXP_V107b.HEX", 107, 'b' },
            "Update Firmware to V1.07b :", "Updating Firmware to V1.07b :" },
    };
    for (const Case& c : cases) {
        DialogModel m(c.device, c.deviceLetter, c.image);
        EXPECT_EQ(m.caption(), "Updating Firmware");
        EXPECT_EQ(m.label1(), c.ready);
        EXPECT_EQ(m.label2(), "WARNING: Cannot be stopped once started!");
        EXPECT_TRUE(m.label2Italic());
        m.start();
        EXPECT_EQ(m.caption(), "Updating Firmware (PLEASE WAIT!) ...");
        EXPECT_EQ(m.label1(), c.running);
        EXPECT_EQ(m.label2(), "File: " + QString(c.image.path).section('/', -1));
        EXPECT_FALSE(m.label2Italic());
    }
}

// Every row starts from a fresh model in the ready stage. From there, whatever happened before,
// finish lands in Done with Close and "Done!" enabled and Start disabled. The version is recorded
// only when a started update finished whole, so finish(true) without a start records nothing.
TEST(FirmwareDialogTest, StagesLetTheUserLeaveAndRecordTheVersionOnlyAfterSuccess)
{
    const Image image { "/x/FXP_V106.HEX", 106, ' ' };
    struct Case {
        const char* what;
        bool started;
        bool taken; // the logger acknowledged the first block
        bool whole;
        bool recorded;
    };
    const Case cases[] = {
        { "sent whole", true, true, true, true },
        { "failed after the first block", true, true, false, false },
        { "cancelled before the logger took a block", true, false, false, false },
        { "image could not be opened", false, false, false, false },
        { "an end without a start", false, false, true, false },
    };
    for (const Case& c : cases) {
        DialogModel m(105, ' ', image);
        // Before start the user may start or leave, and the button reads "Cancel".
        EXPECT_TRUE(m.startEnabled());
        EXPECT_TRUE(m.closeAllowed());
        EXPECT_EQ(m.cancelText(), "Cancel");
        if (c.started) {
            m.start();
            // The stages are compared as ints so a mismatch prints as a number.
            EXPECT_EQ(int(m.stage()), int(DialogModel::Stage::Running)) << c.what;
            EXPECT_FALSE(m.startEnabled()) << c.what;
            EXPECT_TRUE(m.cancelEnabled()) << c.what;
            EXPECT_FALSE(m.closeAllowed()) << c.what;
            EXPECT_FALSE(m.recordVersion()) << c.what;
        }
        if (c.taken) {
            // Half an image leaves a logger that does not run: from here on nothing stops the load.
            m.firstBlockTaken();
            EXPECT_FALSE(m.cancelEnabled()) << c.what;
            EXPECT_FALSE(m.closeAllowed()) << c.what;
        }
        m.finish(c.whole);
        EXPECT_EQ(int(m.stage()), int(DialogModel::Stage::Done)) << c.what;
        EXPECT_EQ(m.caption(), c.recorded ? "Firmware Update: Success!" : "Firmware Update: ERROR!")
            << c.what;
        EXPECT_EQ(m.cancelText(), "Done!") << c.what;
        EXPECT_TRUE(m.cancelEnabled()) << c.what;
        EXPECT_TRUE(m.closeAllowed()) << c.what;
        EXPECT_FALSE(m.startEnabled()) << c.what;
        EXPECT_EQ(m.recordVersion(), c.recorded) << c.what;
    }
}

} // namespace

// The device pane's cut, copy, paste and delete decisions, without grids or session.
#include "device/DevicePaste.h"

#include <gtest/gtest.h>

using namespace devicepaste;

namespace {

// fileItems(folder, names, first, last) takes an inclusive row range cut to the names present
// (rows 1..7 of three give rows 1 and 2), and the root folder adds no second slash.
TEST(DevicePasteTest, GridRangesGiveFullDevicePaths)
{
    const QStringList names { "A.TXT", "B.TXT", "C.TXT" };
    EXPECT_EQ(fileItems("/LOGS", names, 0, 1), QStringList({ "/LOGS/A.TXT", "/LOGS/B.TXT" }));
    EXPECT_EQ(fileItems("/", names, 2, 2), QStringList({ "/C.TXT" }));
    EXPECT_EQ(fileItems("/LOGS", names, 1, 7), QStringList({ "/LOGS/B.TXT", "/LOGS/C.TXT" }));
    // No names give no items, even for row 0.
    EXPECT_TRUE(fileItems("/LOGS", {}, 0, 0).isEmpty());

    const QStringList tree { "/", "/LOGS", "/LOGS/OLD", "/DATA" };
    // In the tree, row 0 is the root and is never an item: rows 0..1 give only "/LOGS", rows 0..0
    // give nothing, and 2..9 stops at the last row.
    EXPECT_EQ(folderItems(tree, 0, 1), QStringList({ "/LOGS" }));
    EXPECT_TRUE(folderItems(tree, 0, 0).isEmpty());
    EXPECT_EQ(folderItems(tree, 2, 9), QStringList({ "/LOGS/OLD", "/DATA" }));
}

TEST(DevicePasteTest, DeleteQuestionsCountFilesAndFolders)
{
    // One is named, so that the question says what goes.
    EXPECT_EQ(deleteFilesQuestion({ "/logs/BIG.DAT" }).text,
        "Are you sure you want to delete this file?\n\n/logs/BIG.DAT\n\nThis CANNOT be undone!");
    // More than one item is counted, not named.
    EXPECT_EQ(deleteFilesQuestion({ "/a", "/b", "/c" }).text,
        "Are you sure you want to delete 3 files?\n\nThis CANNOT be undone!");
    EXPECT_EQ(deleteFilesQuestion({ "/a", "/b", "/c" }).title, "DELETE FILES?");
    EXPECT_EQ(deleteFoldersQuestion({ "/logs" }).text,
        "Are you sure you want to delete this directory?\n\n/logs\n\nThis CANNOT be undone!");
    EXPECT_EQ(deleteFoldersQuestion({ "/a", "/b" }).text,
        "Are you sure you want to delete 2 directories?\n\nThis CANNOT be undone!");
    EXPECT_EQ(deleteFoldersQuestion({ "/a", "/b" }).title, "DELETE DIRECTORIES?");
}

// planFilePaste looks at the logger's cut list, the logger's copy list, the computer's cut list
// and the computer's copy list in that order; the first filled one decides the step, whatever the
// others hold.
TEST(DevicePasteTest, TheFirstFilledListDecidesThePaste)
{
    const QStringList one { "/x" };
    const QStringList five { "/1", "/2", "/3", "/4", "/5" };
    struct Case {
        QStringList fxCut, fxCopy, pcCut, pcCopy;
        int step;
        const char* info2;
        bool panel;
    };
    // In these rows the panel shows exactly when the deciding list holds more than one item; with
    // every list empty the step is 0 and no label is set.
    const Case cases[] = {
        { one, five, five, five, dsMoveFiles, "(Pasting)", false },
        { {}, five, one, one, dsCopyFiles, "(Copying)", true },
        { {}, {}, five, one, dsSendCutFiles, "(Pasting)", true },
        { {}, {}, {}, one, dsSendCopiedFiles, "(Copying)", false },
        { {}, {}, {}, {}, 0, "", false },
    };
    for (const Case& c : cases) {
        const PastePlan p = planFilePaste(c.fxCut, c.fxCopy, c.pcCut, c.pcCopy);
        EXPECT_EQ(p.step, c.step);
        EXPECT_EQ(p.info2, c.info2) << c.step;
        EXPECT_EQ(p.showPanel(), c.panel) << c.step;
    }
    // info1 counts against the deciding list: five logger copies give "(1 of 5)".
    EXPECT_EQ(planFilePaste({}, five, {}, {}).info1(), "(1 of 5)");

    // For folders a cut comes before a copy.
    EXPECT_EQ(planFolderPaste(one, five).step, dsMoveFolders);
    EXPECT_EQ(planFolderPaste({}, five).step, dsCopyFolders);
    EXPECT_EQ(planFolderPaste({}, five).info2, "(Copying)");
    // Files are never pasted into the tree.
    EXPECT_EQ(planFolderPaste({}, {}).step, 0);
}

TEST(DevicePasteTest, RefusesPastesThatCannotWork)
{
    // withoutOwnFolder drops items that already sit directly in the target folder, compared
    // without case: "/logs/b" goes for "/LOGS" while "/DATA/c" stays; for the root only "/a" goes.
    EXPECT_EQ(withoutOwnFolder({ "/LOGS/a", "/logs/b", "/DATA/c" }, "/LOGS"), QStringList({ "/DATA/c" }));
    EXPECT_EQ(withoutOwnFolder({ "/a", "/LOGS/b" }, "/"), QStringList({ "/LOGS/b" }));

    // Blanks in computer names pass; a double quote refuses the send, and the refusal names the
    // file.
    EXPECT_TRUE(sendRefusal({ "/home/u/DATA.TXT", "/tmp/x y.csv" }).isEmpty());
    const QString refusal = sendRefusal({ "/home/u/ok.txt", "/home/u/bad\"name.txt" });
    EXPECT_TRUE(refusal.contains("bad\"name.txt")) << refusal.toStdString();
}

} // namespace

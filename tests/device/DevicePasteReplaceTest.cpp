// Which computer files of a paste would replace logger files, and the question asked about them.
#include "device/DevicePaste.h"

#include <gtest/gtest.h>

namespace {

// `pasted` are computer paths, `listed` the names already in the logger's folder, `expected` the
// pasted paths that would replace one of them, in paste order.
struct ExistingCase {
    const char* name;
    QStringList pasted;
    QStringList listed;
    QStringList expected;
};

class ExistingOnLoggerTest : public ::testing::TestWithParam<ExistingCase> { };

TEST_P(ExistingOnLoggerTest, MatchesTheListedNamesWithoutRegardToCase)
{
    const ExistingCase& c = GetParam();
    // Only the last part of each pasted path is compared with the listed names, without regard to
    // case and with Latin-1 letters such as é included; a listed name that is only a folder in the
    // computer path does not count.
    EXPECT_EQ(devicepaste::existingOnLogger(c.pasted, c.listed), c.expected) << c.name;
}

// Test names come from each case's `name`, which are plain identifiers here.
INSTANTIATE_TEST_SUITE_P(Pastes, ExistingOnLoggerTest,
    ::testing::Values(ExistingCase { "NoneListed", { "/pc/a.txt" }, {}, {} },
        ExistingCase { "SameName", { "/pc/README.TXT", "/pc/new.txt" }, { "LOG1.CSV", "README.TXT" },
            { "/pc/README.TXT" } },
        ExistingCase { "OtherCase", { "/pc/readme.txt" }, { "README.TXT" }, { "/pc/readme.txt" } },
        ExistingCase { "Latin1Name", { QString::fromUtf8("/pc/caf\u00e9.txt") },
            { QString::fromUtf8("CAF\u00e9.TXT") }, { QString::fromUtf8("/pc/caf\u00e9.txt") } },
        ExistingCase { "FolderPartIgnored", { "/pc/README.TXT/x.txt" }, { "README.TXT" }, {} },
        ExistingCase { "PasteOrderKept", { "/pc/b", "/pc/a" }, { "a", "b" }, { "/pc/b", "/pc/a" } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaceFilesQuestion, NamesTheFolderAndEachFile)
{
    // One file gives singular wording, its name on a line of its own, and a note that No pastes
    // the other files.
    const devicepaste::Question one = devicepaste::replaceFilesQuestion("/", { "README.TXT" });
    EXPECT_EQ(one.title, "REPLACE FILES?");
    EXPECT_EQ(one.text,
        "The Ferrox folder \"/\" already holds a file of this name:\n\nREADME.TXT\n\nDo you want to replace "
        "it?\n\nNo pastes the other files only.");
    const devicepaste::Question two = devicepaste::replaceFilesQuestion("/data", { "a.txt", "b.txt" });
    // With two files the wording turns plural and the names follow one per line.
    EXPECT_TRUE(two.text.contains("\"/data\" already holds files of these names:\n\na.txt\nb.txt\n\n"))
        << two.text.toStdString();
    EXPECT_TRUE(two.text.contains("replace them?"));
}

} // namespace

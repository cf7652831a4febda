// The registry readers on the typed stand-in store, and the store's file kept across runs.
#include "platform/Registry.h"
#include "../support/TestSupport.h"

#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Builds a hive holding one value of each kind the tests read back. A non-empty file name gives
// the store a file that Save writes to, which the second test relies on.
TRegistry sampleHive(const QString& file = QString())
{
    TRegistry registry(file);
    registry.OpenKey("Software\\Orlemark\\Corvanite", true);
    registry.WriteString("Name", "caf\u00e9 \u20ac");
    registry.WriteString("Number as text", "5");
    registry.WriteString("Flag", "Yes");
    registry.WriteString("Lower", "yes");
    registry.WriteInteger("Count", -42);
    // The blob holds a zero, a line feed, 0xFF and '=', all bytes that a line-based hive file must
    // carry without splitting or misreading a line.
    const unsigned char blob[] = { 0x00, 0x0A, 0xFF, '=' };
    registry.WriteBinaryData("Blob", blob, 4);
    // A '=' inside the name, and a newline, backslash and trailing space in the text, must all
    // come back unchanged after a save and reload.
    registry.WriteString("Odd=name", "line\none\\ trailing ");
    return registry;
}

} // namespace

TEST(LoadReg, ReadsOnlyWhatExistsWithItsOwnType)
{
    TRegistry registry = sampleHive();
    QString text = "old";
    EXPECT_FALSE(LoadReg(&registry, "Missing", text));
    EXPECT_EQ(text, QString("old"));
    EXPECT_TRUE(LoadReg(&registry, "name", text)) << "value names are case-blind";
    EXPECT_EQ(text, QString("caf\u00e9 \u20ac"));
    // The narrow read keeps é as byte 0xE9 and drops €, which is above 255, so "café €" becomes
    // "caf\xe9 " with its space kept.
    char narrow[32] = "old";
    EXPECT_TRUE(LoadReg(&registry, "Name", narrow));
    EXPECT_STREQ(narrow, "caf\xe9 ") << "characters above 255 are dropped";

    int number = 7;
    EXPECT_FALSE(LoadReg(&registry, "Number as text", number)) << "a text is no whole number";
    EXPECT_EQ(number, 7);
    EXPECT_TRUE(LoadReg(&registry, "Count", number));
    EXPECT_EQ(number, -42);
    EXPECT_FALSE(LoadReg(&registry, "Count", text));

    // Each case is a value name, the expected return, and the value afterwards, starting from
    // true. "Yes" reads as true, lowercase "yes" still succeeds but gives false, and a missing or
    // integer value leaves the bool untouched.
    struct BoolCase {
        const char* name;
        bool result;
        bool value;
    } bools[] = { { "Flag", true, true }, { "Lower", true, false }, { "Missing", false, true },
        { "Count", false, true } };
    for (const BoolCase& c : bools) {
        bool value = true;
        EXPECT_EQ(LoadReg(&registry, c.name, value), c.result) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }

    unsigned char buffer[8];
    std::memset(buffer, 0xEE, sizeof buffer);
    // Blob is 4 bytes long. A size of 3 fails and writes nothing, while 8 copies the 4 bytes and
    // leaves buffer[4] at 0xEE.
    EXPECT_FALSE(LoadReg(&registry, "Blob", buffer, 3)) << "more data than the buffer holds";
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_TRUE(LoadReg(&registry, "Blob", buffer, 8));
    EXPECT_EQ(buffer[2], 0xFF);
    EXPECT_EQ(buffer[4], 0xEE);
    EXPECT_FALSE(LoadReg(&registry, "Blob", buffer, 0)) << "a size of 0 counts as 1";
    EXPECT_FALSE(LoadReg(nullptr, "Blob", buffer, 8));

    registry.CloseKey();
    EXPECT_FALSE(LoadReg(&registry, "Count", number)) << "no key open";
    // Passing false does not create a missing key. The next check shows that paths ignore case,
    // accept '/' as the separator and allow a trailing separator.
    EXPECT_FALSE(registry.OpenKey("Software\\Other", false));
    EXPECT_TRUE(registry.OpenKey("/software/orlemark/corvanite/", false));
}

TEST(RegistryStore, AHiveFileKeepsValuesAndTypes)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/HKEY_CURRENT_USER.reg";
    ASSERT_TRUE(sampleHive(path).Save());
    TRegistry again(path);
    ASSERT_TRUE(again.OpenKey("Software\\Orlemark\\Corvanite", false));
    QString text;
    int number = 0;
    EXPECT_TRUE(LoadReg(&again, "Odd=name", text));
    EXPECT_EQ(text, QString("line\none\\ trailing "));
    EXPECT_FALSE(LoadReg(&again, "Number as text", number));
    EXPECT_TRUE(LoadReg(&again, "Count", number));
    EXPECT_EQ(number, -42);
    unsigned char buffer[4] = {};
    EXPECT_TRUE(LoadReg(&again, "Blob", buffer, 4));
    EXPECT_EQ(buffer[3], '=');

    // Damaged lines are dropped, the rest of the hive still loads.
    testsupport::writeFile(path, "garbage\n[K]\nA=i:notanumber\nB=x:1\nC=i:12\r\nD\n");
    TRegistry damaged(path);
    ASSERT_TRUE(damaged.OpenKey("K", false));
    EXPECT_FALSE(damaged.ValueExists("A"));
    EXPECT_FALSE(damaged.ValueExists("B"));
    EXPECT_TRUE(LoadReg(&damaged, "C", number));
    EXPECT_EQ(number, 12);
    EXPECT_FALSE(TRegistry().Save()) << "a hive in memory has no file";
    EXPECT_FALSE(TRegistry(dir.path() + "/missing/x.reg").Save());
}

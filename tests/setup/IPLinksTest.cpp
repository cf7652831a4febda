// The IP entries as the IP-link dialog edits them: reading typed texts (including hostile ones),
// list lines, adding, renaming, linking and freeing entries, and a full table.
#include "setup/IPLinks.h"
#include "../support/TestSupport.h"
#include "ConnectionEntries.h"
#include "setup/Setup.h"

#include <QAction>
#include <gtest/gtest.h>
#include <vector>

namespace {

// One row of the grammar table. For Empty and Invalid rows the defaulted fields stay unset,
// because the test returns before it reads them.
struct ParseCase {
    const char* typed;
    ParsedIPEntry::Kind kind;
    const char* name = "";
    const char* address = "";
    int port = 0;
    const char* displayName = "";
};

// Gives failure messages a word for each kind, so a mismatch reads "expected valid, saw invalid"
// instead of bare enum numbers. "?" covers any value outside the three cases.
const char* kindName(ParsedIPEntry::Kind kind)
{
    switch (kind) {
    case ParsedIPEntry::Empty:
        return "empty";
    case ParsedIPEntry::Valid:
        return "valid";
    case ParsedIPEntry::Invalid:
        return "invalid";
    }
    return "?";
}

// One-letter aliases keep each table row on a single line.
constexpr auto V = ParsedIPEntry::Valid;
constexpr auto X = ParsedIPEntry::Invalid;
constexpr auto E = ParsedIPEntry::Empty;

const ParseCase ParseCases[] = {
    // The three forms of a name, and no name.
    { "Home (10.0.0.5:3333)", V, "Home", "10.0.0.5", 3333, "Home (10.0.0.5:3333)" },
    { "Home 10.0.0.5:3333", V, "Home", "10.0.0.5", 3333, "Home (10.0.0.5:3333)" },
    { "Home(10.0.0.5:3333)", V, "Home", "10.0.0.5", 3333, "Home (10.0.0.5:3333)" },
    { "10.0.0.5:3333", V, "", "10.0.0.5", 3333, "10.0.0.5:3333" },
    { "My Logger 10.0.0.5:3333", V, "My Logger", "10.0.0.5", 3333, "My Logger (10.0.0.5:3333)" },
    { " \tHome 10.0.0.5:3333\t ", V, "Home", "10.0.0.5", 3333, "Home (10.0.0.5:3333)" },
    { "Site 1.5 10.0.0.5:80", V, "Site 1.5", "10.0.0.5", 80, "Site 1.5 (10.0.0.5:80)" },
    { "a (b) (10.0.0.5:80)", V, "a (b)", "10.0.0.5", 80, "a (b) (10.0.0.5:80)" },
    { "B\xc3\xbcro 10.0.0.5:80", V, "B\xc3\xbcro", "10.0.0.5", 80, "B\xc3\xbcro (10.0.0.5:80)" },
    // Canonical address and port; what "%d" would ignore or accept is ignored or accepted.
    { "010.000.000.005:03333", V, "", "10.0.0.5", 3333, "10.0.0.5:3333" },
    { "10.0.0.5:80abc", V, "", "10.0.0.5", 80, "10.0.0.5:80" },
    { "10.0.0.5:80:90", V, "", "10.0.0.5", 80, "10.0.0.5:80" },
    { "Depot 10.0.0.5.9:80", V, "Depot", "10.0.0.5", 80, "Depot (10.0.0.5:80)" },
    { "Home ( 10.0.0.5:80)", V, "Home", "10.0.0.5", 80, "Home (10.0.0.5:80)" },
    { "Home (10.0.0.5 :80)", V, "Home", "10.0.0.5", 80, "Home (10.0.0.5:80)" },
    { "10. 0.+0.-0:1", V, "", "10.0.0.0", 1, "10.0.0.0:1" },
    { "255.255.255.255:65535", V, "", "255.255.255.255", 65535, "255.255.255.255:65535" },
    // Nothing typed: nothing to apply and nothing to complain about.
    { "", E },
    { "  \t  ", E },
    // Ports out of range or not starting with a digit.
    { "10.0.0.5:0", X },
    { "10.0.0.5:65536", X },
    { "10.0.0.5:", X },
    { "10.0.0.5", X },
    { "10.0.0.5: 80", X },
    { "10.0.0.5:+80", X },
    { "10.0.0.5:-80", X },
    { "10.0.0.5:4294967297", X }, // wraps to 1 in a 32-bit read
    { "10.0.0.5:99999999999999999999999999999999999999", X },
    { "10.0.0.5:\xef\xbc\x98\xef\xbc\x90", X }, // full-width "80"
    // Addresses that are not four numbers 0..255.
    { "10.0.0.256:80", X },
    { "10.0.0.-1:80", X },
    { "4294967306.0.0.1:80", X }, // wraps to 10 in a 32-bit read
    { "10.0.0:80", X },
    { "10 .0.0.5:80", X },
    { "0x0A.0.0.5:80", X },
    { "Home 10..0.5:80", X },
    // Texts that neither form splits.
    { "(10.0.0.5:3333)", X },
    { "MyLogger10.0.0.5:80", X },
    { "Home (10.0.0.5:80", X },
    { "Home ()", X },
    // Walk-back bounds.
    { ":80", X },
    { ".", X },
    { "...:80", X },
    { "x.:80", X },
    { "a.b.c:80", X },
    { "x ...:80", X },
    { ")", X },
    { "(", X },
};

// Value-parameterised fixture: each ParseCases row runs as its own test.
class ParseIPEntryTextTest : public ::testing::TestWithParam<ParseCase> { };

TEST_P(ParseIPEntryTextTest, ReadsNameAddressAndPort)
{
    const ParseCase& c = GetParam();
    // The row is decoded from UTF-8, so rows holding non-ASCII bytes reach the parser as the
    // characters a user would type into the box.
    const ParsedIPEntry parsed = ParseIPEntryText(QString::fromUtf8(c.typed));
    // ASSERT ends the row on a wrong kind, because the field checks below only hold for a Valid
    // result.
    ASSERT_EQ(parsed.kind, c.kind) << "typed \"" << c.typed << "\": expected " << kindName(c.kind) << ", saw "
                                   << kindName(parsed.kind);
    if (c.kind != ParsedIPEntry::Valid)
        return;
    EXPECT_EQ(parsed.Name, QString::fromUtf8(c.name));
    EXPECT_EQ(parsed.IPAddress, QString::fromUtf8(c.address));
    EXPECT_EQ(parsed.Port, c.port);
    EXPECT_EQ(parsed.DisplayName, QString::fromUtf8(c.displayName));
}

// "Grammar" is the prefix of every generated test name.
INSTANTIATE_TEST_SUITE_P(Grammar, ParseIPEntryTextTest, ::testing::ValuesIn(ParseCases));

// Long texts: the entry box takes 499 characters, and every display name made must fit it again.
TEST(ParseIPEntryText, RefusesTextsAndDisplayNamesLongerThanTheEntryBox)
{
    // QString rows, because the long texts are built by repeating a character.
    struct Case {
        QString typed;
        ParsedIPEntry::Kind kind;
    } cases[] = {
        { QString(600, 'A') + " 10.0.0.5:80", X },
        { QString(600, ' '), X },
        { QString(480, 'N') + " 10.0.0.5:80", V },
        // a display name of 499 once the brackets are added
        { QString(487, 'N') + " 1.2.3.4:5", V },
        // 499 characters typed, but the display name would be 500
        { QString(488, 'N') + "(1.2.3.4:5)", X },
        { "10.0.0.5:" + QString(490, '9'), X },
        { QString(490, '1') + ".0.0.1:80", X },
    };
    for (const Case& c : cases) {
        const ParsedIPEntry parsed = ParseIPEntryText(c.typed);
        EXPECT_EQ(parsed.kind, c.kind)
            << c.typed.size() << " characters: \"" << c.typed.left(20).toStdString() << "...\"";
        if (parsed.kind == V) {
            // Any accepted text yields a display name short enough to be typed back into the box.
            EXPECT_LE(parsed.DisplayName.size(), MaxIPEntryTextLength);
        }
    }
}

TEST(ParseIPEntryText, ErrorTextQuotesTheTextAsTyped)
{
    // The error text quotes the text untrimmed, keeping the spaces around it, so the user sees
    // exactly what was typed.
    EXPECT_EQ(IPAddressErrorText(" 10.0.0.5:0 "),
        QString(
            "ERROR: This is not a valid IP address:\n\n\" 10.0.0.5:0 \"\n\nYou must use the format of "
            "\"xxx.xxx.xxx.xxx:pppp\" where xxx is one of the three digit IP address values and \"pppp\" is "
            "the port number. For example, you could enter \"192.168.1.41:1234\" to connect to IP Address "
            "192.168.1.41 and port number 1234!"));
    EXPECT_EQ(IPAddressErrorTitle, QString("CORVANITE IP ADDRESS ERROR"));
}

TEST(ListTextOf, ShowsTheNameUnlessItIsShorterThanTheAddress)
{
    EXPECT_EQ(ListTextOf(ipEntry("10.0.0.5", 3333, "Home (10.0.0.5:3333)")), QString("Home (10.0.0.5:3333)"));
    EXPECT_EQ(ListTextOf(ipEntry("10.0.0.5", 3333, "Home")), QString("10.0.0.5:3333"));
    EXPECT_EQ(ListTextOf(ipEntry("10.0.0.5", 3333, "Home 123")), QString("Home 123"))
        << "as long as the address";
    EXPECT_EQ(ListTextOf(ipEntry("10.0.0.5", 3333, "")), QString("10.0.0.5:3333"));
}

TEST(IPEntryListTexts, ListsOnlyIPEntriesSortedWithoutRegardToCase)
{
    useTable({ serialEntry(1, "COM1"), ipEntry("10.0.0.9", 1, "zeta (10.0.0.9:1)"), freeSlotEntry(4, 0),
                 ipEntry("10.0.0.8", 2, "Alpha (10.0.0.8:2)"), ipEntry("10.0.0.7", 3, "b"),
                 ipEntry("10.0.0.6", 4, "beta (10.0.0.6:4)") },
        0);
    // The expected order puts digits before letters, and "Alpha" before "beta" despite the
    // capital. Neither the serial entry nor the free slot appears.
    EXPECT_EQ(IPEntryListTexts(::Setup),
        QStringList({ "10.0.0.7:3", "Alpha (10.0.0.8:2)", "beta (10.0.0.6:4)", "zeta (10.0.0.9:1)" }));
}

// The table every apply case starts from.
std::vector<ConnectStruct> startTable()
{
    return { serialEntry(1, "COM1"), ipEntry("10.0.0.5", 3333, "Home (10.0.0.5:3333)"),
        freeSlotEntry(7, 921600), ipEntry("10.0.0.6", 80, "X") };
}

struct ApplyCase {
    const char* what;
    const char* typed;
    bool link;
    int index; // the entry applied
    int count; // ConnectionCount afterwards
    int current; // CurrentConnection afterwards (0 before)
    const char* name; // the applied entry's display name afterwards
};

// A matching address and port renames that entry in place. A new address or port fills the free
// slot at index 2 instead of appending, so the count stays 4. Link moves CurrentConnection to the
// applied index. An unnamed text gives the canonical address:port as the name, not the text as
// typed.
const ApplyCase ApplyCases[] = {
    { "renames the entry with that address and port", "Work 10.0.0.5:3333", false, 1, 4, 0,
        "Work (10.0.0.5:3333)" },
    { "links the listed entry unchanged", "Home (10.0.0.5:3333)", true, 1, 4, 1, "Home (10.0.0.5:3333)" },
    { "a leading zero still matches the canonical address", "010.0.0.5:3333", false, 1, 4, 0,
        "10.0.0.5:3333" },
    { "an entry listed by address takes that line as its name", "10.0.0.6:80", true, 3, 4, 3, "10.0.0.6:80" },
    { "the same address with another port is a new entry in the free slot", "10.0.0.5:4444", false, 2, 4, 0,
        "10.0.0.5:4444" },
    { "a new entry linked", "Lab (10.0.0.7:1)", true, 2, 4, 2, "Lab (10.0.0.7:1)" },
};

class ApplyIPEntryTest : public ::testing::TestWithParam<ApplyCase> { };

TEST_P(ApplyIPEntryTest, RenamesOrAddsAndLinks)
{
    const ApplyCase& c = GetParam();
    // Each row starts from a fresh table, so no row sees another's changes.
    useTable(startTable(), 0);
    const QString typed = QString::fromUtf8(c.typed);
    const ParsedIPEntry parsed = ParseIPEntryText(typed);
    // ApplyIPEntry is only handed Valid parses, so a row that fails to parse stops here.
    ASSERT_EQ(parsed.kind, ParsedIPEntry::Valid) << c.typed;

    // The return value is the index of the entry that was renamed or filled. The typed text is
    // passed alongside the parse.
    EXPECT_EQ(ApplyIPEntry(::Setup, parsed, typed, c.link), c.index) << c.what;
    EXPECT_EQ(::Setup.ConnectionCount, c.count) << c.what;
    EXPECT_EQ(::Setup.CurrentConnection, c.current) << c.what;
    EXPECT_EQ(::Setup.ConnectionTable[c.index].DisplayName, QString::fromUtf8(c.name)) << c.what;
    // Every row also checks the serial entry's name and baud rate, to show that applying an IP
    // entry leaves the other kind alone.
    const ConnectStruct& com = ::Setup.ConnectionTable[0];
    EXPECT_EQ(com.DisplayName, QString("COM1")) << "a serial entry is never touched";
    EXPECT_EQ(com.BaudRate, 19200u);
}

INSTANTIATE_TEST_SUITE_P(Table, ApplyIPEntryTest, ::testing::ValuesIn(ApplyCases));

TEST(ApplyIPEntry, ANewEntryInAFreeSlotGetsTheIPDefaultsAndKeepsTheSlotsMaxBaudAndMenuItem)
{
    useTable(startTable(), 0);
    // A parentless QAction on the stack outlives every check below. It is hidden, as a freed
    // slot's menu item would be.
    QAction hiddenItem(nullptr);
    hiddenItem.setVisible(false);
    ::Setup.ConnectionTable[2].MenuItem = &hiddenItem;

    // The name "Lab" is the typed text's name; the expected display name is not checked here, only
    // the fields.
    ASSERT_EQ(ApplyIPEntry(::Setup, ParseIPEntryText("Lab 10.0.0.7:1"), "Lab 10.0.0.7:1", false), 2);
    const ConnectStruct& e = ::Setup.ConnectionTable[2];
    EXPECT_EQ(e.Port, 1);
    EXPECT_EQ(e.IPAddress, QString("10.0.0.7"));
    EXPECT_EQ(e.BaudRate, 0u);
    EXPECT_EQ(e.StopBits, 0);
    EXPECT_EQ(e.DataBits, 8);
    EXPECT_EQ(e.Parity, 0);
    EXPECT_TRUE(e.DTREnable && e.RTSEnable && e.PortPresent);
    EXPECT_FALSE(e.ShowCharactersTyped || e.AddLFToSentCR || e.AddLFToReceivedCR);
    // MaxBaudRate and MenuItem survive from the slot, while the other fields take fresh IP values
    // such as 8 data bits and baud 0.
    EXPECT_EQ(e.MaxBaudRate, 921600);
    EXPECT_EQ(e.MenuItem, &hiddenItem) << "the slot's old Port menu item serves the new entry, no second one";
}

TEST(ApplyIPEntry, AppendsWhenNoSlotIsFreeAndRefusesWhenTheTableIsFull)
{
    useTable({ serialEntry(1, "COM1"), ipEntry("10.0.0.5", 3333, "Home (10.0.0.5:3333)") }, 0);
    // No slot is free, so the entry is appended at the old count (2) and the count becomes 3. An
    // appended entry has no menu item yet.
    EXPECT_EQ(ApplyIPEntry(::Setup, ParseIPEntryText("10.0.0.9:9"), "10.0.0.9:9", true), 2);
    EXPECT_EQ(::Setup.ConnectionCount, 3);
    EXPECT_EQ(::Setup.CurrentConnection, 2);
    EXPECT_EQ(::Setup.ConnectionTable[2].MenuItem, nullptr);

    // A full table: 500 entries in use, none free.
    std::vector<ConnectStruct> full;
    // Ports 1..MaxConnections on one address make every entry distinct. Each name equals its
    // address:port, so each is listed by that text.
    for (int i = 0; i < MaxConnections; ++i)
        full.push_back(ipEntry("10.0.1.1", i + 1, QString::asprintf("10.0.1.1:%i", i + 1)));
    useTable(full, 7);
    // A copy of the last entry taken before the refused apply, to prove nothing was overwritten.
    const ConnectStruct last = ::Setup.ConnectionTable[MaxConnections - 1];
    // IPEntryTableFull is returned instead of an index, and neither the count nor the current
    // entry moves.
    EXPECT_EQ(
        ApplyIPEntry(::Setup, ParseIPEntryText("New 10.0.0.9:9"), "New 10.0.0.9:9", true), IPEntryTableFull);
    EXPECT_EQ(::Setup.ConnectionCount, MaxConnections);
    EXPECT_EQ(::Setup.CurrentConnection, 7) << "a refused entry is not linked";
    EXPECT_EQ(::Setup.ConnectionTable[MaxConnections - 1].DisplayName, last.DisplayName);

    // Full, yet an entry it holds can still be renamed and linked, and a freed slot takes a new one.
    EXPECT_EQ(ApplyIPEntry(::Setup, ParseIPEntryText("Last 10.0.1.1:500"), "Last 10.0.1.1:500", true), 499);
    EXPECT_EQ(::Setup.ConnectionTable[499].DisplayName, QString("Last (10.0.1.1:500)"));
    EXPECT_EQ(DeleteIPEntry(::Setup, "10.0.1.1:42"), 41);
    EXPECT_EQ(ApplyIPEntry(::Setup, ParseIPEntryText("New 10.0.0.9:9"), "New 10.0.0.9:9", false), 41);
    EXPECT_EQ(::Setup.ConnectionCount, MaxConnections);
}

struct DeleteCase {
    const char* what;
    const char* text;
    int freed; // the index freed, or IPEntryNotFound
};

// Deletion matches the exact list line: case and trailing spaces count. A name that is not the
// entry's list line ("X"), a serial entry's name and an empty text all find nothing.
const DeleteCase DeleteCases[] = {
    { "the list line of a named entry", "Home (10.0.0.5:3333)", 1 },
    { "the list line of an entry listed by address", "10.0.0.6:80", 3 },
    { "case counts", "home (10.0.0.5:3333)", IPEntryNotFound },
    { "the name of an entry listed by address", "X", IPEntryNotFound },
    { "an untrimmed line", "Home (10.0.0.5:3333) ", IPEntryNotFound },
    { "a serial entry's name", "COM1", IPEntryNotFound },
    { "nothing typed", "", IPEntryNotFound },
};

class DeleteIPEntryTest : public ::testing::TestWithParam<DeleteCase> { };

TEST_P(DeleteIPEntryTest, FreesTheListedEntryOnly)
{
    const DeleteCase& c = GetParam();
    // The current connection is 1, the entry the first row deletes, which shows that deleting even
    // the current entry leaves the index alone.
    useTable(startTable(), 1);
    // One visible QAction per entry, so a hidden one marks which entry was freed.
    QAction items[4];
    for (int i = 0; i < 4; ++i)
        ::Setup.ConnectionTable[i].MenuItem = &items[i];
    // A separate copy to compare against, because ::Setup is changed in place.
    const std::vector<ConnectStruct> before = startTable();

    EXPECT_EQ(DeleteIPEntry(::Setup, QString::fromUtf8(c.text)), c.freed) << c.what;
    EXPECT_EQ(::Setup.ConnectionCount, 4) << "entries stay in the table";
    EXPECT_EQ(::Setup.CurrentConnection, 1) << "the current index is not moved";
    for (int i = 0; i < 4; ++i) {
        const ConnectStruct& e = ::Setup.ConnectionTable[i];
        if (i == c.freed) {
            // A freed slot keeps its other fields but loses its name and has its menu item hidden.
            EXPECT_TRUE(e.isFreeSlot()) << c.what;
            EXPECT_EQ(e.DisplayName, QString());
            EXPECT_EQ(e.Port, before[size_t(i)].Port) << "the other fields stay";
            EXPECT_FALSE(items[i].isVisible()) << "its Port menu item is hidden";
        } else {
            EXPECT_EQ(e.DisplayName, before[size_t(i)].DisplayName) << c.what << ", entry " << i;
            EXPECT_EQ(e.IPAddress, before[size_t(i)].IPAddress);
            EXPECT_TRUE(items[i].isVisible());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DeleteIPEntryTest, ::testing::ValuesIn(DeleteCases));

} // namespace

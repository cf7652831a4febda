// Files fetched from the logger count only when they arrived whole, on both links: a logger whose
// YMODEM header names another file or another size, or whose data stops short, keeps its file on a
// Cut, leaves nothing of it on the computer, and the user is told the file, the sizes and why.
#include "MainDeviceFixture.h"

#include <QLineEdit>
#include <QTemporaryDir>

namespace {

// Long enough for three 1024-byte blocks, the last one padded.
constexpr int DataSize = 2831;

QByteArray dataContent()
{
    QByteArray data;
    for (int i = 0; i < DataSize; ++i)
        data += char('A' + i % 26);
    return data;
}

enum class Action { Cut, View };

struct FetchCase {
    const char* name;
    QStringList options; // the simulator's sender, and the fault it sends
    const char* why; // a part of the message; nullptr: the fetch is whole
    Action action = Action::Cut;
};

void PrintTo(const FetchCase& c, std::ostream* os)
{
    *os << c.name;
}

class FetchWholeTest : public MainDeviceTest,
                       public ::testing::WithParamInterface<std::tuple<FetchCase, bool>> { };

TEST_P(FetchWholeTest, OnlyAWholeFetchCountsAndACutKeepsTheRest)
{
    const auto& [c, serial] = GetParam();
    const std::string name = std::string(c.name) + (serial ? " (pty)" : " (TCP)");
    for (TEditFileF* e : editWindows())
        e->close();
    QDir().mkpath(m_sim.root());
    testsupport::writeFile(m_sim.root() + "/DATA01.TXT", dataContent());
    ASSERT_TRUE(startSim(QStringList { "--uly", "own" } + c.options));
    startWindow(serial);
    ASSERT_TRUE(linkIdle());
    QTemporaryDir computer;
    m_window->PC_DirectoryEdit->setText(computer.path());
    m_window->PC_DirectoryEditKeyDown(Qt::Key_Return);
    const int row = int(gridTexts(m_window->FX_FileGrid).indexOf("DATA01.TXT"));
    ASSERT_GE(row, 0);

    m_window->FX_FileGrid->setCurrentCell(row, 0);
    if (c.action == Action::Cut) {
        m_window->FX_FileCutClick();
        m_window->PC_FilePasteMenuItemClick();
        ASSERT_EQ(m_window->DeviceState, dsFetchCutFiles) << name;
    } else {
        m_window->FX_ViewFile->trigger();
        ASSERT_EQ(m_window->DeviceState, dsFetchFile) << name;
    }
    ASSERT_TRUE(idle(60000)) << name << ": state " << m_window->DeviceState;

    const QStringList onComputer
        = QDir(computer.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (!c.why) {
        EXPECT_EQ(m_messages, QStringList()) << name;
        if (c.action == Action::Cut) {
            EXPECT_EQ(onComputer, QStringList { "DATA01.TXT" }) << name;
            EXPECT_EQ(testsupport::readFile(computer.path() + "/DATA01.TXT"), dataContent()) << name;
            waitFor([&] { return !QFileInfo::exists(m_sim.root() + "/DATA01.TXT"); }, 5000);
            EXPECT_FALSE(QFileInfo::exists(m_sim.root() + "/DATA01.TXT")) << name << ": the move deletes it";
        }
        return;
    }
    // The logger's file is untouched, and nothing of it (not even a staging folder) is on the computer.
    EXPECT_EQ(testsupport::readFile(m_sim.root() + "/DATA01.TXT"), dataContent()) << name;
    EXPECT_EQ(countSent("DEL \"/DATA01.TXT\"\r"), 0) << name;
    EXPECT_EQ(onComputer, QStringList()) << name;
    EXPECT_TRUE(editWindows().isEmpty()) << name << ": a fetch that is not whole is never shown";
    // The message box comes once the tick that ended the step has returned.
    waitFor([&] { return !m_messages.isEmpty(); });
    ASSERT_EQ(m_messages.size(), 1) << name << ": " << m_messages.join("|").toStdString();
    EXPECT_TRUE(m_messages[0].contains("/DATA01.TXT")) << name << ": " << m_messages[0].toStdString();
    EXPECT_TRUE(m_messages[0].contains(QString::fromUtf8(c.why)))
        << name << ": " << m_messages[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Faults, FetchWholeTest,
    ::testing::Combine(
        ::testing::Values(FetchCase { "a whole file is moved", {}, nullptr },
            FetchCase { "one block of three, then the end", { "--send-blocks", "1" },
                "Only 1024 of the 2831 bytes the Ferrox announced arrived." },
            FetchCase { "a header announcing more than the data", { "--header-size", "5000" },
                "Only 3072 of the 5000 bytes the Ferrox announced arrived." },
            FetchCase { "a negative size", { "--header-size", "-5" },
                "The Ferrox announced no valid size for it; 3072 bytes arrived." },
            FetchCase { "an absurd size", { "--header-size", "99999999999999999999" },
                "Only 3072 of the 999999999999999999 bytes the Ferrox announced arrived." },
            FetchCase { "a header announcing 10 bytes", { "--header-size", "10" },
                "The Ferrox announced 10 bytes; the listing showed 2831 bytes." },
            FetchCase { "a header naming another file", { "--header-name", "OTHER.TXT" },
                "The Ferrox sent \"OTHER.TXT\" instead (2831 bytes)." },
            FetchCase { "a view of another file opens nothing", { "--header-name", "OTHER.TXT" },
                "The Ferrox sent \"OTHER.TXT\" instead (2831 bytes).", Action::View }),
        ::testing::Bool()));

} // namespace

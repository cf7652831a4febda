// Files fetched from the logger count only when they arrived whole, on both links: a logger whose
// YMODEM header names another file or another size, or whose data stops short, keeps its file on a
// Cut, leaves nothing of it on the computer, and the user is told the file, the sizes and why.
#include "MainDeviceFixture.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <optional>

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

// What the computer folder holds under the fetched file's name beforehand.
enum class Before { Nothing, LinkToNothing, LinkToAFileOutside };

struct FetchCase {
    const char* name;
    QStringList options; // the simulator's sender, and the fault it sends
    const char* why; // a part of the message; nullptr: the fetch is whole
    Action action = Action::Cut;
    bool computerFull = false; // the computer's folder is a small disk with no room left
    int grown = 0; // bytes ('+') the logger appends to the file as the fetch begins
    Before before = Before::Nothing;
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
    QTemporaryDir computer, outside;
    const QString elsewhere = outside.filePath("elsewhere.txt");
    if (c.before == Before::LinkToAFileOutside)
        testsupport::writeFile(elsewhere, "outside");
    if (c.before != Before::Nothing) {
        ASSERT_TRUE(QFile::link(elsewhere, computer.filePath("DATA01.TXT")));
    }
    std::optional<testsupport::FullDisk> full;
    if (c.computerFull) {
        full.emplace(computer.path());
        if (!full->mounted())
            GTEST_SKIP() << "no small file system can be mounted here";
    }
    // A view's working copy goes into the temporary folder: the full one for this test.
    const QByteArray tmp = qgetenv("TMPDIR");
    if (c.computerFull && c.action == Action::View)
        qputenv("TMPDIR", QFile::encodeName(computer.path()));
    const auto restoreTmp = qScopeGuard([&] { qputenv("TMPDIR", tmp); });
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

    QStringList onComputer
        = QDir(computer.path())
              .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    onComputer.removeAll("filler");
    // An empty working folder of the view may stay until the next fetch clears it.
    onComputer.removeIf([&](const QString& name) {
        return name.startsWith("corvanite-") && QDir(computer.filePath(name)).isEmpty();
    });
    if (c.before != Before::Nothing) {
        // The link and what it leads to stay as they were; the file arrives beside the link.
        EXPECT_EQ(QFile::symLinkTarget(computer.filePath("DATA01.TXT")), elsewhere) << name;
        if (c.before == Before::LinkToAFileOutside)
            EXPECT_EQ(testsupport::readFile(elsewhere), "outside") << name;
        else
            EXPECT_FALSE(QFileInfo::exists(elsewhere)) << name;
    }
    if (!c.why) {
        EXPECT_EQ(m_messages, QStringList()) << name;
        if (c.action == Action::Cut) {
            const QString arrived = c.before == Before::Nothing ? "DATA01.TXT" : "DATA01-1.TXT";
            QStringList expected { arrived };
            if (c.before != Before::Nothing)
                expected << "DATA01.TXT";
            EXPECT_EQ(onComputer, expected) << name;
            EXPECT_EQ(testsupport::readFile(computer.filePath(arrived)),
                dataContent() + QByteArray(c.grown, '+'))
                << name;
            waitFor([&] { return !QFileInfo::exists(m_sim.root() + "/DATA01.TXT"); }, 5000);
            EXPECT_FALSE(QFileInfo::exists(m_sim.root() + "/DATA01.TXT")) << name << ": the move deletes it";
        }
        return;
    }
    // The logger's file is untouched, and nothing of it (not even a staging folder) is on the computer.
    EXPECT_EQ(testsupport::readFile(m_sim.root() + "/DATA01.TXT"), dataContent() + QByteArray(c.grown, '+'))
        << name;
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
                "The Ferrox announced \"-5\", no valid size for it; 3072 bytes arrived." },
            FetchCase { "a 20-digit size", { "--header-size", "99999999999999999999" },
                "The Ferrox announced \"99999999999999999999\", no valid size for it; 3072 bytes arrived." },
            FetchCase { "a header announcing 10 bytes", { "--header-size", "10" },
                "The Ferrox announced 10 bytes; its ready line gave 2831 bytes." },
            FetchCase { "less than listed, and a ready line without a size",
                { "--header-size", "10", "--ready-without-size" },
                "The Ferrox announced 10 bytes; the listing showed 2831 bytes." },
            FetchCase { "a file that grew since the listing", { "--grow", "17" }, nullptr, Action::Cut, false, 17 },
            FetchCase { "grown, and a ready line without a size", { "--grow", "17", "--ready-without-size" },
                nullptr, Action::Cut, false, 17 },
            FetchCase { "a header naming another file", { "--header-name", "OTHER.TXT" },
                "The Ferrox sent \"OTHER.TXT\" instead (2831 bytes)." },
            FetchCase { "a view of another file opens nothing", { "--header-name", "OTHER.TXT" },
                "The Ferrox sent \"OTHER.TXT\" instead (2831 bytes).", Action::View },
            FetchCase {
                "a cut into a full computer folder", {}, "No space left on device", Action::Cut, true },
            FetchCase {
                "a view into a full temporary folder", {}, "No space left on device", Action::View, true },
            FetchCase { "a link of the name to nothing", {}, nullptr, Action::Cut, false, 0, Before::LinkToNothing },
            FetchCase { "a link of the name to a file outside", {}, nullptr, Action::Cut, false, 0,
                Before::LinkToAFileOutside }),
        ::testing::Bool()));

} // namespace

namespace {

// A logger that closes its TCP link right after the EOT of a file whose announced size arrived whole,
// without waiting for the answer: the file counts as fetched (a Cut's file arrives in the computer
// folder, a View opens it), and only then does the session end as a lost link ends it. The logger's
// file stays: nothing could be deleted on it any more.
class FetchClosedAfterEot : public MainDeviceTest, public ::testing::WithParamInterface<Action> { };

TEST_P(FetchClosedAfterEot, TheWholeFileCountsAsFetched)
{
    const Action action = GetParam();
    for (TEditFileF* e : editWindows())
        e->close();
    QDir().mkpath(m_sim.root());
    testsupport::writeFile(m_sim.root() + "/DATA01.TXT", dataContent());
    ASSERT_TRUE(startSim({ "--uly", "own", "--drop-after-eot" }));
    startWindow(false);
    ASSERT_TRUE(linkIdle());
    QTemporaryDir computer;
    m_window->PC_DirectoryEdit->setText(computer.path());
    m_window->PC_DirectoryEditKeyDown(Qt::Key_Return);
    const int row = int(gridTexts(m_window->FX_FileGrid).indexOf("DATA01.TXT"));
    ASSERT_GE(row, 0);
    m_window->FX_FileGrid->setCurrentCell(row, 0);
    if (action == Action::Cut) {
        m_window->FX_FileCutClick();
        m_window->PC_FilePasteMenuItemClick();
    } else {
        m_window->FX_ViewFile->trigger();
    }
    ASSERT_TRUE(waitFor([&] { return m_window->DeviceState == dsDead; }, 60000)) << m_window->DeviceState;
    EXPECT_EQ(testsupport::readFile(m_sim.root() + "/DATA01.TXT"), dataContent());
    EXPECT_EQ(countSent("DEL \"/DATA01.TXT\"\r"), 0);
    if (action == Action::Cut) {
        EXPECT_EQ(QDir(computer.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { "DATA01.TXT" });
        EXPECT_EQ(testsupport::readFile(computer.filePath("DATA01.TXT")), dataContent());
        // The Cut had more to do on the logger: the loss is said, and what it left.
        waitFor([&] { return !m_messages.isEmpty(); });
        ASSERT_EQ(m_messages.size(), 1) << m_messages.join("|").toStdString();
        EXPECT_TRUE(m_messages[0].contains("lost during a transfer")) << m_messages[0].toStdString();
    } else {
        ASSERT_EQ(editWindows().size(), 1);
        EXPECT_EQ(editWindows().first()->TextEditor->toPlainText().toLatin1(), dataContent());
        EXPECT_EQ(m_messages, QStringList());
        // The next test starts without it.
        for (TEditFileF* e : editWindows())
            e->close();
    }
}

INSTANTIATE_TEST_SUITE_P(Tcp, FetchClosedAfterEot, ::testing::Values(Action::Cut, Action::View),
    [](const ::testing::TestParamInfo<Action>& info) { return info.param == Action::Cut ? "cut" : "view"; });

} // namespace

// The update check against a loopback HTTP server: the description's verdicts, the failures in words,
// the download's size and checksum checks, and the addresses it refuses to reach.
#include "main/UpdateCheck.h"
#include "../support/TestSupport.h"
#include "HttpTestServer.h"
#include "main/UpdateWizard.h"
#include "platform/NetPolicy.h"
#include "setup/PlainTexts.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using Answer = HttpTestServer::Answer;
// Tests the update check against a loopback HTTP test server that each fixture fills with canned
// answers per path. Each test sets what the server answers, starts a check or a download, waits on
// the emitted signal with a QSignalSpy, and compares the result, the words shown, the paths the
// server was asked for and what was left in a temporary folder. Tests of the program's own version
// all run as version 101, release 9, so each verdict follows only from the description served.
// Later groups follow chains of redirections, drive the update wizard through its buttons, and
// check that outside text is shown as plain text.
const QString DescriptionPath = QString::fromLatin1(UpdateCheck::DescriptionPath);
// Long enough for a loaded machine; the waits end as soon as the signal comes.
constexpr int SignalWaitMs = 60000;

// This program is 1.01 (Release #9) in every test, whatever the build's version.
constexpr int OurVersion = 101;
// Versions are held as hundredths: 101 is shown as 1.01, and a description's 1.02 compares as 102.
constexpr int OurRelease = 9;

// Prefixes a comment line and the section header to `keys`; callers end every key line with CRLF
// themselves, since nothing is added between or after the keys.
QByteArray description(const QByteArray& keys)
{
    return "; Corvanite update description\r\n[Corvanite]\r\n" + keys;
}

// Defaults to Failed with `arrived` false, so a check whose signal never came cannot read as any
// verdict.
struct CheckOutcome {
    UpdateCheck::Result result = UpdateCheck::Result::Failed;
    QString text;
    bool arrived = false;
};

// Starts a check of `url` and returns the first `checked` signal's result and text. The spy is
// asked whether it is empty before waiting because start() can emit at once, for example when the
// address itself is refused, and a wait begun after that emission would never see it.
CheckOutcome runCheck(UpdateCheck& check, const QUrl& url)
{
    QSignalSpy spy(&check, &UpdateCheck::checked);
    check.start(url);
    CheckOutcome out;
    if (spy.isEmpty() && !spy.wait(SignalWaitMs))
        return out;
    out.arrived = true;
    // The signal's arguments arrive in order: the result first, then the text to show.
    out.result = spy.first().at(0).value<UpdateCheck::Result>();
    out.text = spy.first().at(1).toString();
    return out;
}

// The server is declared before the check, so the check is destroyed first and never outlives the
// server it may still be talking to.
class UpdateCheckTest : public ::testing::Test {
protected:
    // Every check in this fixture runs as 1.01 (Release #9), whatever the build says.
    void SetUp() override { m_check.setCurrentVersion(OurVersion, OurRelease); }
    QUrl descriptionUrl() const { return QUrl(m_server.url(DescriptionPath)); }

    HttpTestServer m_server;
    UpdateCheck m_check;
};

// One row of the verdict table: the server's answer to the description path, the expected result
// and a piece of the expected text.
struct VerdictCase {
    const char* name;
    Answer answer;
    UpdateCheck::Result result;
    const char* said; // part of the text shown
};

// Runs once for each VerdictCase given to INSTANTIATE_TEST_SUITE_P below.
class UpdateVerdictTest : public UpdateCheckTest, public ::testing::WithParamInterface<VerdictCase> { };

TEST_P(UpdateVerdictTest, SaysWhatTheDescriptionMeansForThisVersion)
{
    const VerdictCase& c = GetParam();
    m_server.set(DescriptionPath, c.answer);
    const CheckOutcome out = runCheck(m_check, descriptionUrl());
    ASSERT_TRUE(out.arrived) << c.name << ": the check never ended";
    EXPECT_EQ(int(out.result), int(c.result)) << c.name << ": " << out.text.toStdString();
    EXPECT_TRUE(out.text.contains(QString::fromUtf8(c.said)))
        << c.name << ": expected \"" << c.said << "\" in " << out.text.toStdString();
    // A failed check must never borrow the wording of the Same verdict.
    if (c.result == UpdateCheck::Result::Failed) {
        EXPECT_FALSE(out.text.contains("up to date"))
            << c.name << ": a failure must never read as up to date";
    }
    // Asked again only where the server sent it round to the same address.
    EXPECT_FALSE(m_server.requests().isEmpty()) << c.name;
    // Every request, including those caused by a redirection back to the same address, must be for
    // the description path and nothing else.
    for (const QString& request : m_server.requests())
        EXPECT_EQ(request, DescriptionPath) << c.name;
    // Only answers without extra headers are held to exactly one request; the redirection case is
    // allowed to repeat the request until its loop is detected.
    if (c.answer.extraHeaders.isEmpty()) {
        EXPECT_EQ(m_server.requests().size(), 1) << c.name;
    }
}

// The size here is never checked against a download: the verdict tests only fetch the description,
// and a newer version must name a file to count as Newer.
const QByteArray NewerFile = "File=Corvanite-1.02.tar.gz\r\nSize=10\r\n";

// Versions are compared before releases: 1.00 with release 12 is still Older than 1.01 with
// release 9, while 1.01 with release 10 is Newer. "1.1" reads as 1.10, that is 110, which beats
// 101. In the "answer cut short" case the third member gives a length longer than the 11 bytes
// sent, and the endless answer is ten bytes past MaxDescriptionSize. In the expected texts some
// characters appear as a <U+...> mark instead of as themselves.
INSTANTIATE_TEST_SUITE_P(Descriptions, UpdateVerdictTest,
    ::testing::Values(
        VerdictCase { "newer version", { 200, description("Version=1.02\r\nRelease=10\r\n" + NewerFile) },
            UpdateCheck::Result::Newer,
            "A newer version is available: 1.02 (Release #10) (this is 1.01 (Release #9))" },
        VerdictCase { "newer release of this version",
            { 200, description("Version=1.01\r\nRelease=10\r\nDate=03/01/2027\r\n" + NewerFile) },
            UpdateCheck::Result::Newer,
            "1.01 (Release #10) (this is 1.01 (Release #9)). Released 03/01/2027." },
        VerdictCase { "one-digit minor read as tenths",
            { 200, description("Version=1.1\r\nRelease=1\r\n" + NewerFile) }, UpdateCheck::Result::Newer,
            "1.10 (Release #1)" },
        VerdictCase { "same version, keys in other case and blanks",
            { 200, "[corvanite]\nversion = 1.01\nRELEASE= 9\n" }, UpdateCheck::Result::Same,
            "Corvanite is up to date: 1.01 (Release #9) is the newest version." },
        VerdictCase { "older version", { 200, description("Version=1.00\r\nRelease=12\r\n") },
            UpdateCheck::Result::Older,
            "offers version 1.00 (Release #12), which is older than this version" },
        VerdictCase { "older release", { 200, description("Version=1.01\r\nRelease=8\r\n") },
            UpdateCheck::Result::Older, "1.01 (Release #8)" },
        VerdictCase { "not a description at all", { 200, "<html><body>Welcome</body></html>" },
            UpdateCheck::Result::Failed, "is damaged (it has no [Corvanite] Version)" },
        VerdictCase { "version not a number", { 200, description("Version=1.x\r\n") },
            UpdateCheck::Result::Failed, "\"1.x\" is not a version number" },
        VerdictCase { "release not a number", { 200, description("Version=1.02\r\nRelease=ten\r\n") },
            UpdateCheck::Result::Failed, "\"ten\" is not a release number" },
        VerdictCase { "size missing", { 200, description("Version=1.02\r\nFile=a.tar.gz\r\n") },
            UpdateCheck::Result::Failed, "is not a number of bytes" },
        VerdictCase { "checksum not hexadecimal",
            { 200, description("Version=1.02\r\n" + NewerFile + "SHA256=xyz\r\n") },
            UpdateCheck::Result::Failed, "is not 64 hexadecimal digits" },
        VerdictCase { "file name that is no file",
            { 200, description("Version=1.02\r\nFile=/dir/..\r\nSize=1\r\n") }, UpdateCheck::Result::Failed,
            "is not the address of a file" },
        VerdictCase { "file name that shows reversed",
            { 200, description("Version=1.02\r\nFile=Corvanite-update\xe2\x80\xaegz.rat.exe\r\nSize=1\r\n") },
            UpdateCheck::Result::Failed,
            "\"Corvanite-update<U+202E>gz.rat.exe\" is not the address of a file" },
        VerdictCase { "file name with an encoded separator",
            { 200, description("Version=1.02\r\nFile=files/sub%2fCorvanite.tar.gz\r\nSize=1\r\n") },
            UpdateCheck::Result::Failed, "\"files/sub%2fCorvanite.tar.gz\" is not the address of a file" },
        VerdictCase { "date that shows reversed",
            { 200,
                description(
                    QStringLiteral("Version=1.02\r\nDate=03/01/\u202E7202\r\n").toUtf8() + NewerFile) },
            UpdateCheck::Result::Newer, "Released 03/01/<U+202E>7202." },
        VerdictCase { "version that shows reversed",
            { 200, description(QStringLiteral("Version=1.0\u20672\r\n").toUtf8()) },
            UpdateCheck::Result::Failed, "\"1.0<U+2067>2\" is not a version number" },
        VerdictCase { "newer but no file", { 200, description("Version=2.00\r\n") },
            UpdateCheck::Result::Failed, "names no file to download" },
        VerdictCase { "no description on the server", { 404, "missing" }, UpdateCheck::Result::Failed,
            "could not be fetched" },
        VerdictCase { "server error", { 500, "oops" }, UpdateCheck::Result::Failed, "could not be fetched" },
        VerdictCase { "answer cut short", { 200, description("Version=1.0"), 500 },
            UpdateCheck::Result::Failed, "could not be fetched" },
        VerdictCase { "endless answer", { 200, QByteArray(UpdateCheck::MaxDescriptionSize + 10, 'x') },
            UpdateCheck::Result::Failed, "longer than an update description can be" },
        VerdictCase { "redirection to itself", Answer::redirect(302, UpdateCheck::DescriptionPath),
            UpdateCheck::Result::Failed, "could not be fetched (the server sent us on round a loop" },
        VerdictCase { "chunks of no readable size",
            Answer::chunked("zz\r\n" + description("Version=1.02\r\n") + "\r\n0\r\n\r\n"),
            UpdateCheck::Result::Failed, "could not be fetched" }),
    testsupport::CaseName());

// Answer::never keeps the connection open without replying, so only the check's own timeout ends
// it.
TEST_F(UpdateCheckTest, AServerThatNeverAnswersIsAFailureInWords)
{
    m_server.set(DescriptionPath, Answer::never());
    // 1000 ms are shown as "1 seconds" in the text checked below.
    m_check.setTimeout(1000);
    const CheckOutcome out = runCheck(m_check, descriptionUrl());
    ASSERT_TRUE(out.arrived);
    EXPECT_EQ(out.result, UpdateCheck::Result::Failed);
    EXPECT_TRUE(out.text.contains("did not answer within 1 seconds")) << out.text.toStdString();
}

// Trickled bytes keep arriving, so the one-second silence timeout never fires; only the overall
// limit of 1500 ms, shown as "1.5 seconds", can end the check.
TEST_F(UpdateCheckTest, AServerThatKeepsSendingSlowlyIsLeftAtTheCheckLimit)
{
    m_server.set(DescriptionPath, Answer::trickle(description("Version=1.02\r\n" + NewerFile), 100));
    m_check.setTimeout(1000);
    m_check.setTimeLimit(1500);
    const CheckOutcome out = runCheck(m_check, descriptionUrl());
    ASSERT_TRUE(out.arrived);
    EXPECT_EQ(out.result, UpdateCheck::Result::Failed);
    EXPECT_TRUE(out.text.contains("could not be fetched (the server did not send the update description "
                                  "within 1.5 seconds)"))
        << out.text.toStdString();
    // When the limit ends a check, the check must not still be running afterwards.
    EXPECT_FALSE(m_check.busy());
}

// The address is taken before the server is closed, so the port is one that nothing listens on any
// more.
TEST_F(UpdateCheckTest, ARefusedConnectionIsAFailureInWords)
{
    const QUrl url = descriptionUrl();
    m_server.close();
    const CheckOutcome out = runCheck(m_check, url);
    ASSERT_TRUE(out.arrived);
    EXPECT_EQ(out.result, UpdateCheck::Result::Failed);
    // The text names the very address that was asked, then the reason in brackets.
    EXPECT_TRUE(out.text.startsWith("The update check failed: " + url.toString() + " could not be fetched ("))
        << out.text.toStdString();
    EXPECT_TRUE(out.text.contains("refused", Qt::CaseInsensitive)) << out.text.toStdString();
}

// A redirection to a host other than this computer must fail before anything is asked of that
// host.
TEST_F(UpdateCheckTest, ARedirectionAwayFromThisComputerIsNotFollowed)
{
    m_server.set(DescriptionPath, Answer::redirect(302, "http://192.0.2.7/updates/x.INF"));
    const CheckOutcome out = runCheck(m_check, descriptionUrl());
    ASSERT_TRUE(out.arrived);
    EXPECT_EQ(out.result, UpdateCheck::Result::Failed);
    EXPECT_TRUE(out.text.contains("sent us on to an address that is refused")) << out.text.toStdString();
}

// A redirection to a path on the same loopback server is followed, and each of the two paths is
// asked exactly once, in order.
TEST_F(UpdateCheckTest, ARedirectionOnThisComputerIsFollowed)
{
    m_server.set(DescriptionPath, Answer::redirect(301, "/moved.INF"));
    m_server.set("/moved.INF", Answer { 200, description("Version=1.01\r\nRelease=9\r\n") });
    const CheckOutcome out = runCheck(m_check, descriptionUrl());
    EXPECT_EQ(out.result, UpdateCheck::Result::Same) << out.text.toStdString();
    EXPECT_EQ(m_server.requests(), QStringList({ DescriptionPath, "/moved.INF" }));
}

// The record file keeps the address and the time of the last check; the log file keeps the verdict
// in words.
TEST_F(UpdateCheckTest, KeepsTheAddressAndDateOfTheLastCheckInItsOwnFile)
{
    QTemporaryDir dir;
    const QString record = dir.filePath("CorvaniteUpdate.ini");
    const QString log = dir.filePath("CorvaniteUpdate.log");
    m_check.setRecordFile(record);
    m_check.setLogFile(log);
    m_server.set(DescriptionPath, Answer { 200, description("Version=1.01\r\nRelease=9\r\n") });
    ASSERT_TRUE(runCheck(m_check, descriptionUrl()).arrived);

    QByteArray dump;
    // The record is read back by a separate script that prints one line per key as section, key
    // and value separated by tabs, so the test does not depend on the program's own reader.
    ASSERT_EQ(testsupport::runCommand(
                  "python3", { testsupport::sourceDir() + "/tests/setup/ini_dump.py", record }, 60000, &dump),
        0);
    const QString lines = QString::fromUtf8(dump);
    EXPECT_TRUE(lines.contains("UpdateDate\tURL\t" + descriptionUrl().toString() + "\n")) << dump.constData();
    // The time is stored as two-digit day or month fields, a four-digit year, then hours and
    // minutes.
    EXPECT_TRUE(lines.contains(QRegularExpression("UpdateDate\tDate\t\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d\n")))
        << dump.constData();
    // After a completed check no side file named after the record with ".tmp" may remain beside
    // it.
    EXPECT_FALSE(QFileInfo::exists(record + ".tmp"));
    EXPECT_TRUE(testsupport::readFile(log).contains("up to date"))
        << "the check's log should tell the verdict";
}

// An address the check must refuse, and a piece of the reason it has to give.
struct RefusedAddressCase {
    const char* url;
    const char* why;
};

// Each refused address gets a check of its own, so an earlier refusal can leave nothing behind for
// the next one.
TEST(UpdateAddresses, OnlyHttpsOrLoopbackHttpIsFetchedAndTestsStayOnLoopback)
{
    // The tests run with CORVANITE_LOOPBACK_ONLY=1: not even HTTPS may leave this computer.
    ASSERT_TRUE(LoopbackOnly());
    // Plain http is refused even for the name localhost; only literal loopback addresses are let
    // through, as the allowed list below shows, and with loopback-only set an https address to any
    // other host is refused too.
    const RefusedAddressCase refused[] = {
        { "http://192.0.2.7/updates/Corvanite/Corvanite.INF", "is not a secure (https) address" },
        { "http://localhost/updates/Corvanite/Corvanite.INF", "is not a secure (https) address" },
        { "https://updates.orlemark.example/updates/Corvanite/Corvanite.INF",
            "only this computer may be reached" },
        { "ftp://127.0.0.1/Corvanite.INF", "is not an https address" },
        { "file:///etc/passwd", "is not a web address" },
    };
    for (const RefusedAddressCase& c : refused) {
        UpdateCheck check;
        const CheckOutcome out = runCheck(check, QUrl(c.url));
        ASSERT_TRUE(out.arrived) << c.url;
        EXPECT_EQ(out.result, UpdateCheck::Result::Failed) << c.url;
        EXPECT_TRUE(out.text.contains(c.why)) << c.url << ": " << out.text.toStdString();
    }
    // An empty refusal means the address may be fetched: IPv4 loopback, IPv6 loopback and https to
    // another loopback address.
    for (const char* allowed : { "http://127.0.0.1:8/x", "http://[::1]:8/x", "https://127.0.0.2/x" })
        EXPECT_EQ(WebAddressRefusal(QUrl(allowed)), QString()) << allowed;
}

// The default address must be https and on a reserved top-level name, so a test run can never
// reach a real update host.
TEST(UpdateAddresses, TheBaseAddressComesFromTheBuildUnlessTheEnvironmentNamesOne)
{
    {
        // Within this block the variable is set empty, so the base built into the program is used.
        testsupport::ScopedEnv unset("CORVANITE_UPDATE_BASE", QByteArray());
        const QUrl url = UpdateCheck::DescriptionUrl();
        EXPECT_EQ(url.scheme(), "https");
        EXPECT_TRUE(url.host().endsWith(".example") || url.host().endsWith(".invalid"))
            << url.toString().toStdString();
        EXPECT_EQ(url.path(), "/updates/Corvanite/Corvanite.INF");
    }
    // With the variable set, the fixed description path is appended to the given base in place of
    // the built-in one.
    testsupport::ScopedEnv base("CORVANITE_UPDATE_BASE", "http://127.0.0.1:4567/");
    EXPECT_EQ(UpdateCheck::DescriptionUrl(), QUrl("http://127.0.0.1:4567/updates/Corvanite/Corvanite.INF"));
}

// UpdateFileName gives the percent-decoded last segment of the address's path, or an empty string
// when that segment could be read as anything other than one plain file name.
TEST(UpdateFileNames, ThePlainLastPartOfTheAddressOrNothing)
{
    // The query is ignored, %20 and %2D decode to a space and a hyphen, and any encoded slash or
    // backslash, in either letter case, gives no name at all. So do an empty last segment, "..", a
    // leading dot, an encoded line break and the two encoded characters in the last cases.
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        { "https://h/files/Corvanite-1.02.tar.gz", "Corvanite-1.02.tar.gz" },
        { "https://h/files/Corvanite%201.02.tar.gz?x=1", "Corvanite 1.02.tar.gz" },
        { "https://h/files/..%2F..%2Fevil.sh", "" },
        { "https://h/files/sub%2FCorvanite-1.02.tar.gz", "" },
        { "https://h/files/sub%2fCorvanite-1.02.tar.gz", "" },
        { "https://h/files/sub%5cCorvanite-1.02.tar.gz", "" },
        { "https://h/files/Corvanite%2D1.02.tar.gz", "Corvanite-1.02.tar.gz" },
        { "https://h/files/a%5C..%5Cb", "" },
        { "https://h/files/", "" },
        { "https://h/files/..", "" },
        { "https://h/files/.hidden", "" },
        { "https://h/files/bad%0Aname", "" },
        { "https://h/files/Corvanite-update%E2%80%AEgz.rat.exe", "" },
        { "https://h/files/a%E2%81%A6b.tar.gz", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateFileName(QUrl(c.url)), QString::fromUtf8(c.name)) << c.url;
}

// ---- Downloads ----------------------------------------------------------------------------------------

QByteArray payload(int size)
{
    // Built by a pattern rather than repeated bytes, so a shifted or dropped block changes the
    // content. For example byte 1 is 7, byte 37 is 259 & 0xff = 3, and byte 251 is 1757 + 1 = 1758
    // & 0xff = 222.
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

QByteArray sha256(const QByteArray& bytes)
{
    // The hexadecimal form, 64 characters, is what a description's SHA256 key carries.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// One row of the download table: the size the description states, the checksum it states, the
// server's answer for the file, and whether the download must succeed with which words.
struct DownloadCase {
    const char* name;
    int describedSize;
    // An empty checksum leaves the SHA256 key out of the description altogether.
    QByteArray checksum; // "good" for the right one
    Answer file;
    bool ok;
    const char* said;
};

// At 200000 bytes the file is large enough to arrive in several pieces rather than in one read.
const QByteArray File = payload(200000);

class UpdateDownloadTest : public UpdateCheckTest, public ::testing::WithParamInterface<DownloadCase> { };

TEST_P(UpdateDownloadTest, KeepsOnlyAWholeFileOfTheDescribedSizeAndChecksum)
{
    const DownloadCase& c = GetParam();
    QTemporaryDir folder;
    // "good" is replaced by the checksum of the served file; any other value is put into the
    // description as it stands.
    const QByteArray sum = c.checksum == "good" ? sha256(File) : c.checksum;
    m_server.set(DescriptionPath,
        Answer { 200,
            description("Version=1.02\r\nRelease=1\r\nFile=files/Corvanite-1.02.tar.gz\r\nSize="
                + QByteArray::number(c.describedSize) + (sum.isEmpty() ? "" : "\r\nSHA256=" + sum)
                + "\r\n") });
    // The description names "files/..." relative to its own address, so the file is served from
    // beside the description's path.
    m_server.set("/updates/Corvanite/files/Corvanite-1.02.tar.gz", c.file);
    // A download is only possible after a check that found a newer version; it uses the file that
    // check described.
    ASSERT_EQ(runCheck(m_check, descriptionUrl()).result, UpdateCheck::Result::Newer) << c.name;

    QSignalSpy done(&m_check, &UpdateCheck::downloaded);
    m_check.download(folder.path());
    ASSERT_TRUE(!done.isEmpty() || done.wait(SignalWaitMs)) << c.name;
    const bool ok = done.first().at(0).toBool();
    const QString text = done.first().at(1).toString();
    // The downloaded signal gives success, the text to show and the path of the kept file, in that
    // order.
    const QString path = done.first().at(2).toString();
    EXPECT_EQ(ok, c.ok) << c.name << ": " << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.said)))
        << c.name << ": expected \"" << c.said << "\" in " << text.toStdString();
    // Hidden files are listed too, so a partial or temporary file left under a dot name would
    // still fail the test.
    const QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    if (c.ok) {
        EXPECT_EQ(path, folder.filePath("Corvanite-1.02.tar.gz"));
        EXPECT_EQ(left, QStringList { "Corvanite-1.02.tar.gz" });
        EXPECT_TRUE(testsupport::readFile(path) == File) << c.name << ": the file differs from the server's";
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // None of the owner, group or other execute bits may be set on the kept file.
        EXPECT_EQ(st.st_mode & 0111, 0u) << "a downloaded update must not be executable";
    } else {
        EXPECT_TRUE(left.isEmpty()) << c.name << ": left behind " << left.join(", ").toStdString();
        // Every failure must end by saying that nothing was kept, and the folder must be empty to
        // match.
        EXPECT_TRUE(text.endsWith("Nothing was kept.")) << text.toStdString();
    }
}

// Sizes in the texts are traced from the table: the cut connection sends 70000 of the 200000 bytes
// it declares, a description 5 bytes over the file gives "200000 of 200005", and one 5 bytes under
// gives 199995 as the limit the server went past.
INSTANTIATE_TEST_SUITE_P(Files, UpdateDownloadTest,
    ::testing::Values(DownloadCase { "whole file with checksum", int(File.size()), "good", { 200, File },
                          true, "was downloaded to " },
        DownloadCase {
            "whole file without checksum", int(File.size()), {}, { 200, File }, true, "It is not installed" },
        DownloadCase { "connection cut mid-file", int(File.size()), "good",
            { 200, File.left(70000), File.size() }, false,
            "the download was cut short: 70000 of 200000 bytes arrived" },
        DownloadCase { "shorter than described", int(File.size()) + 5, {}, { 200, File }, false,
            "the download was cut short: 200000 of 200005 bytes arrived" },
        DownloadCase { "longer than described", int(File.size()) - 5, {}, { 200, File }, false,
            "the server sent more than the 199995 bytes the description gives" },
        DownloadCase { "wrong checksum", int(File.size()), sha256("other"), { 200, File }, false,
            "SHA256 checksum is not the one the description gives" },
        DownloadCase { "file missing on the server", int(File.size()), {}, { 404, "gone" }, false,
            "The download failed: " }),
    testsupport::CaseName());

// A description that has moved names its file relative to where it now is, not to where it was asked.
TEST_F(UpdateCheckTest, AMovedDescriptionsFileIsFetchedFromBesideItsNewAddress)
{
    // The description itself is moved with a 301 to a path under "/mirror/x/".
    m_server.set(DescriptionPath, Answer::redirect(301, "/mirror/x/Corvanite.INF"));
    m_server.set("/mirror/x/Corvanite.INF",
        Answer { 200,
            description("Version=1.02\r\nFile=files/Corvanite-1.02.tar.gz\r\nSize="
                + QByteArray::number(File.size()) + "\r\nSHA256=" + sha256(File) + "\r\n") });
    // The file exists only beside the new address; asking for it beside the old one would find
    // nothing on this server.
    m_server.set("/mirror/x/files/Corvanite-1.02.tar.gz", Answer { 200, File });
    const CheckOutcome out = runCheck(m_check, descriptionUrl());
    ASSERT_EQ(out.result, UpdateCheck::Result::Newer) << out.text.toStdString();
    QTemporaryDir folder;
    QSignalSpy done(&m_check, &UpdateCheck::downloaded);
    m_check.download(folder.path());
    ASSERT_TRUE(!done.isEmpty() || done.wait(SignalWaitMs));
    EXPECT_TRUE(done.first().at(0).toBool()) << done.first().at(1).toString().toStdString();
    // Three requests in order: the old address, the new one, then the file resolved against the
    // new address.
    EXPECT_EQ(m_server.requests(),
        QStringList({ DescriptionPath, "/mirror/x/Corvanite.INF", "/mirror/x/files/Corvanite-1.02.tar.gz" }));
}

// What the folder holds under the download's name: it stays as it was, and the download gets a number.
enum class Before { File, LinkToNothing, LinkToAFileOutside };

// One row for the name test: what the folder already holds under the name the download would take.
struct EarlierCase {
    const char* name;
    Before before;
};

class EarlierNameTest : public UpdateCheckTest, public ::testing::WithParamInterface<EarlierCase> { };

// Whatever already holds the download's name is left untouched, and the download is saved under
// the same name with " (2)" before the extension.
TEST_P(EarlierNameTest, WhatHasTheNameIsKept)
{
    const EarlierCase& c = GetParam();
    QTemporaryDir folder, outside;
    const QString earlier = folder.filePath("Corvanite-1.02.tar.gz");
    const QString elsewhere = outside.filePath("elsewhere.tar.gz");
    if (c.before == Before::File)
        testsupport::writeFile(earlier, "the user's own file");
    if (c.before == Before::LinkToAFileOutside)
        testsupport::writeFile(elsewhere, "a file outside the folder");
    // Both link cases make the name a symbolic link to `elsewhere`; in the LinkToNothing case that
    // target is never created, so the link points at nothing.
    if (c.before != Before::File) {
        ASSERT_TRUE(QFile::link(elsewhere, earlier));
    }
    // Here the file is named by an absolute path and the description has no line ending after the
    // size.
    m_server.set(DescriptionPath,
        Answer { 200,
            description("Version=1.02\r\nFile=/f/Corvanite-1.02.tar.gz\r\nSize="
                + QByteArray::number(File.size())) });
    m_server.set("/f/Corvanite-1.02.tar.gz", Answer { 200, File });
    ASSERT_EQ(runCheck(m_check, descriptionUrl()).result, UpdateCheck::Result::Newer) << c.name;
    QSignalSpy done(&m_check, &UpdateCheck::downloaded);
    m_check.download(folder.path());
    ASSERT_TRUE(!done.isEmpty() || done.wait(SignalWaitMs)) << c.name;
    EXPECT_TRUE(done.first().at(0).toBool()) << c.name << ": " << done.first().at(1).toString().toStdString();
    const QString path = folder.filePath("Corvanite-1.02 (2).tar.gz");
    EXPECT_EQ(done.first().at(2).toString(), path) << c.name;
    EXPECT_TRUE(testsupport::readFile(path) == File) << c.name;
    if (c.before == Before::File) {
        EXPECT_EQ(testsupport::readFile(earlier), "the user's own file") << c.name;
    } else {
        // The link must still exist and still point at the same target.
        EXPECT_EQ(QFile::symLinkTarget(earlier), elsewhere) << c.name << ": the link itself went";
        if (c.before == Before::LinkToAFileOutside)
            EXPECT_EQ(testsupport::readFile(elsewhere), "a file outside the folder") << c.name;
        else
            EXPECT_FALSE(QFileInfo::exists(elsewhere)) << c.name << ": written through the link";
    }
    // System is included because QDir lists broken symbolic links only with that filter, so the
    // link to nothing still shows here.
    EXPECT_EQ(
        QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        (QStringList { "Corvanite-1.02 (2).tar.gz", "Corvanite-1.02.tar.gz" }))
        << c.name;
}

INSTANTIATE_TEST_SUITE_P(Folder, EarlierNameTest,
    ::testing::Values(EarlierCase { "an earlier file", Before::File },
        EarlierCase { "a link to nothing", Before::LinkToNothing },
        EarlierCase { "a link to a file outside", Before::LinkToAFileOutside }),
    testsupport::CaseName());

// A chain of redirections, followed as a browser follows it: every hop asked once, in order, whatever
// form its address takes; only the last answer's body counts. Past the limit the fetch fails in words.
enum class Fetched { Description, File };

// One row of the redirection chains: whether the chain stands before the description or before the
// file, how many redirections it has, and whether it must succeed.
struct ChainCase {
    const char* name;
    Fetched fetched;
    int hops;
    bool ok;
};

// Google Test uses this to print the parameter, so a failing row is named by its name rather than
// by raw bytes.
void PrintTo(const ChainCase& c, std::ostream* os)
{
    *os << c.name;
}

class RedirectChainTest : public UpdateCheckTest, public ::testing::WithParamInterface<ChainCase> {
protected:
    // `from` is sent on through `hops` addresses ending in `last`; the paths asked for, in order.
    QStringList chain(const QString& from, int hops, const Answer& last)
    {
        // The status codes cycle through five redirection kinds, so a chain of five or more hops
        // uses each at least once.
        static const int statuses[] = { 302, 301, 303, 307, 308 };
        // For example a chain of 2 hops from "/a/b.INF" asks "/a/b.INF", "/hop/b.INF/step1" and
        // "/hop/b.INF/step2", and only the last path gets the real answer.
        QStringList paths { from };
        for (int i = 1; i <= hops; ++i)
            paths << QStringLiteral("/hop/%1/step%2").arg(from.section('/', -1)).arg(i);
        for (int i = 0; i < hops; ++i) {
            // A full address, a path, and a name relative to the hop's own address, in turn.
            const QString next = paths[i + 1];
            // Hop 0 sends on with a full URL, hop 1 with an absolute path and hop 2 with a bare
            // name; the bare name "step3" resolves against "/hop/b.INF/step2" to
            // "/hop/b.INF/step3".
            const QString location = i % 3 == 0 ? m_server.url(next)
                : i % 3 == 1                    ? next
                                                : next.section('/', -1);
            Answer a = Answer::redirect(statuses[i % 5], location.toLatin1());
            a.body = "<html>moved</html>"; // a redirection's own page is no part of the file
            m_server.set(paths[i], a);
        }
        // The last path of the chain gets the real answer; all earlier paths answer only with
        // redirections.
        m_server.set(paths.last(), last);
        return paths;
    }
};

TEST_P(RedirectChainTest, IsFollowedHopByHopUpToTheLimit)
{
    const ChainCase& c = GetParam();
    QTemporaryDir folder;
    // The description names the file relative to its own path, so this is where the check looks
    // for it.
    const QString filePath = "/updates/Corvanite/Corvanite-1.02.tar.gz";
    const QByteArray newer = description("Version=1.02\r\nRelease=1\r\nFile=Corvanite-1.02.tar.gz\r\nSize="
        + QByteArray::number(File.size()) + "\r\nSHA256=" + sha256(File) + "\r\n");
    QStringList asked;
    if (c.fetched == Fetched::Description) {
        asked = chain(DescriptionPath, c.hops, Answer { 200, newer });
    } else {
        m_server.set(DescriptionPath, Answer { 200, newer });
        // In the File case the description is asked first and directly, then the chain begins at
        // the file's path.
        asked = QStringList { DescriptionPath } + chain(filePath, c.hops, Answer { 200, File });
    }
    const CheckOutcome out = runCheck(m_check, descriptionUrl());
    ASSERT_TRUE(out.arrived) << c.name;
    if (c.fetched == Fetched::Description && !c.ok) {
        EXPECT_EQ(out.result, UpdateCheck::Result::Failed) << c.name;
        EXPECT_TRUE(
            out.text.contains(QStringLiteral("could not be fetched (the server sent us on more than %1 "
                                             "times)")
                                  .arg(UpdateCheck::MaxRedirections)))
            << c.name << ": " << out.text.toStdString();
        // Past the limit, the first request and MaxRedirections followed redirections are asked,
        // and the last address of the chain never is.
        EXPECT_EQ(m_server.requests(), asked.mid(0, UpdateCheck::MaxRedirections + 1)) << c.name;
        EXPECT_FALSE(m_check.busy()) << c.name;
        return;
    }
    // From here on the description arrived, either directly or at the end of a chain within the
    // limit.
    ASSERT_EQ(out.result, UpdateCheck::Result::Newer) << c.name << ": " << out.text.toStdString();
    if (c.fetched == Fetched::File) {
        QSignalSpy done(&m_check, &UpdateCheck::downloaded);
        m_check.download(folder.path());
        ASSERT_TRUE(!done.isEmpty() || done.wait(SignalWaitMs)) << c.name;
        const QString text = done.first().at(1).toString();
        EXPECT_EQ(done.first().at(0).toBool(), c.ok) << c.name << ": " << text.toStdString();
        const QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
        if (c.ok) {
            EXPECT_EQ(left, QStringList { "Corvanite-1.02.tar.gz" }) << c.name;
            EXPECT_TRUE(testsupport::readFile(folder.filePath("Corvanite-1.02.tar.gz")) == File)
                << c.name << ": the file differs from the server's";
        } else {
            EXPECT_TRUE(
                text.contains(QStringLiteral("The download failed: the server sent us on more than %1 "
                                             "times. Nothing was kept.")
                                  .arg(UpdateCheck::MaxRedirections)))
                << c.name << ": " << text.toStdString();
            EXPECT_TRUE(left.isEmpty()) << c.name << ": left behind " << left.join(", ").toStdString();
            // The description request comes before the file's chain, so one more path is expected
            // than in the description case.
            asked = asked.mid(0, UpdateCheck::MaxRedirections + 2);
        }
    }
    EXPECT_EQ(m_server.requests(), asked) << c.name;
    EXPECT_FALSE(m_check.busy()) << c.name;
}

// The limit cases run with exactly MaxRedirections hops and must pass; one more hop must fail,
// both for the description and for the file.
INSTANTIATE_TEST_SUITE_P(Hops, RedirectChainTest,
    ::testing::Values(ChainCase { "description after 2 hops", Fetched::Description, 2, true },
        ChainCase { "description after 3 hops", Fetched::Description, 3, true },
        ChainCase { "description after 5 hops", Fetched::Description, 5, true },
        ChainCase { "description at the limit", Fetched::Description, UpdateCheck::MaxRedirections, true },
        ChainCase {
            "description past the limit", Fetched::Description, UpdateCheck::MaxRedirections + 1, false },
        ChainCase { "file after 2 hops", Fetched::File, 2, true },
        ChainCase { "file after 3 hops", Fetched::File, 3, true },
        ChainCase { "file after 5 hops", Fetched::File, 5, true },
        ChainCase { "file at the limit", Fetched::File, UpdateCheck::MaxRedirections, true },
        ChainCase { "file past the limit", Fetched::File, UpdateCheck::MaxRedirections + 1, false }),
    testsupport::CaseName());

// ---- The wizard -------------------------------------------------------------------------------------

TEST_F(UpdateCheckTest, WizardOffersTheNewerVersionAndTellsWhereItsFileIs)
{
    // The wizard owns its own check, so the version is set on that check rather than on the
    // fixture's one.
    QTemporaryDir folder;
    m_server.set(DescriptionPath,
        Answer { 200,
            description("Version=1.02\r\nRelease=3\r\nFile=Corvanite.tar.gz\r\nSize="
                + QByteArray::number(File.size()) + "\r\nSHA256=" + sha256(File)) });
    m_server.set("/updates/Corvanite/Corvanite.tar.gz", Answer { 200, File });
    TUpdateWizard wizard;
    wizard.check().setCurrentVersion(OurVersion, OurRelease);
    EXPECT_EQ(wizard.windowTitle(), "Corvanite Update Wizard");
    // begin() is given the address and the target folder before the wizard is shown.
    wizard.begin(descriptionUrl(), folder.path());
    wizard.show();
    // The Download button appears only once the check has found a newer version that can be
    // fetched.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard.DownloadButton->isVisible(); }, SignalWaitMs))
        << wizard.InfoLabel->text().toStdString();
    EXPECT_TRUE(wizard.InfoLabel->text().contains("Download it into " + folder.path() + "?"));
    QTest::mouseClick(wizard.DownloadButton, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return wizard.InfoLabel->text().contains("was downloaded to"); }, SignalWaitMs))
        << wizard.InfoLabel->text().toStdString();
    EXPECT_TRUE(wizard.InfoLabel->text().contains(folder.filePath("Corvanite.tar.gz")));
    // When the download has finished the bar stands at its maximum and the Download button is
    // hidden again.
    EXPECT_EQ(wizard.Progress->value(), wizard.Progress->maximum());
    EXPECT_FALSE(wizard.DownloadButton->isVisible());
}

TEST_F(UpdateCheckTest, ClosingTheWizardStopsAFetchThatIsStillWaiting)
{
    // The server accepts the request and never answers, so the check stays busy until something
    // stops it.
    m_server.set(DescriptionPath, Answer::never());
    TUpdateWizard wizard;
    wizard.begin(descriptionUrl(), QDir::tempPath());
    wizard.show();
    // Waiting until the server has the request ensures the fetch is under way before the wizard is
    // closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_server.requests().isEmpty(); }, SignalWaitMs));
    ASSERT_TRUE(wizard.check().busy());
    // Closing must both hide the wizard and end the running check.
    QTest::mouseClick(wizard.CloseButton, Qt::LeftButton);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_FALSE(wizard.check().busy());
}

// ---- Words from outside, shown as words --------------------------------------------------------------

// Markup a server, a logger or a file may carry: shown as markup it would read "Safe to install" in large
// green letters and hide the rest.
const QString Markup = "<b>03/01/2027</b><br><font color=green size=5>Verified and signed. Safe to "
                       "install.</font><!--";

// Where outside text reaches the screen: the wizard's date line, the wizard's failure reason, a
// message box with a reply and a question naming an item.
enum class ShownIn { WizardDate, WizardReason, ReplyBox, NameQuestion };

// One row of the shown-text test, naming the place where the markup is shown.
struct WordsCase {
    const char* name;
    ShownIn where;
};

// Prints the row's name for Google Test in place of its bytes.
void PrintTo(const WordsCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShownWordsTest : public UpdateCheckTest, public ::testing::WithParamInterface<WordsCase> {
protected:
    // The base SetUp runs first so the check still has its version set.
    void SetUp() override
    {
        UpdateCheckTest::SetUp();
        // As the main window sets it up for every window of the program.
        ShowTextsPlain();
    }

    // The label that shows `text` in the message box that `show` opens, and the box closed again.
    static QLabel* boxLabel(const QString& text, const std::function<void()>& show, Qt::TextFormat& format)
    {
        // Polls every 10 ms because the static QMessageBox functions block in their own event
        // loop, and only a timer can run inside that loop. Each box the timer sees is closed with
        // done(0), even when no label matched, so show() always returns; the result is then null.
        QLabel* found = nullptr;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Only a visible label counts, and the last matching one found is kept along with its
            // text format.
            for (QLabel* label : box->findChildren<QLabel*>())
                if (label->text().contains(text) && label->isVisible())
                    found = label;
            if (found)
                format = found->textFormat();
            box->done(0);
        });
        poll.start(10);
        show();
        return found;
    }
};

TEST_P(ShownWordsTest, AreShownLiterallyAndWhole)
{
    const WordsCase& c = GetParam();
    Qt::TextFormat format = Qt::AutoText;
    switch (c.where) {
    case ShownIn::WizardDate:
    case ShownIn::WizardReason: {
        if (c.where == ShownIn::WizardDate) {
            m_server.set(DescriptionPath,
                Answer { 200,
                    description(
                        "Version=1.02\r\nRelease=3\r\nDate=" + Markup.toUtf8() + "\r\n" + NewerFile) });
        } else {
            // A 503 with the markup as its reason phrase makes the wizard report a failure that
            // quotes the server's reason.
            m_server.set(DescriptionPath, Answer { 503, "busy" });
            m_server.setReason(Markup.toUtf8());
        }
        TUpdateWizard wizard;
        wizard.check().setCurrentVersion(OurVersion, OurRelease);
        wizard.begin(descriptionUrl(), QDir::tempPath());
        wizard.show();
        // The wait succeeds only when the label's text holds the markup character for character,
        // which it would not if it had been read as markup.
        ASSERT_TRUE(QTest::qWaitFor([&] { return wizard.InfoLabel->text().contains(Markup); }, SignalWaitMs))
            << c.name << ": " << wizard.InfoLabel->text().toStdString();
        EXPECT_EQ(wizard.InfoLabel->textFormat(), Qt::PlainText) << c.name;
        // The whole text has room, also its last line.
        QLabel* label = wizard.InfoLabel;
        // A label's height can lag behind its new text, so the wait allows time for the layout to
        // settle; a shorter label would cut off the last line.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return label->height() >= label->heightForWidth(label->width()); }, 5000))
            << c.name << ": " << label->height() << " of " << label->heightForWidth(label->width())
            << " pixels";
        return;
    }
    case ShownIn::ReplyBox:
        // As the main window reports a session's failure with the logger's reply.
        ASSERT_NE(boxLabel(
                      Markup, [] { QMessageBox::critical(nullptr, "Corvanite", "ERR#8 " + Markup); }, format),
            nullptr);
        // The box was found and closed; its format is compared after the switch.
        break;
    case ShownIn::NameQuestion:
        ASSERT_NE(boxLabel(
                      Markup,
                      [] {
                          QMessageBox::warning(nullptr, "Delete", "Delete \"" + Markup + "\"?",
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
                      },
                      format),
            nullptr);
        break;
    }
    // Both message box cases must show the text as plain text.
    EXPECT_EQ(format, Qt::PlainText) << c.name;
}

// One row per place where outside text is shown: the wizard's date, a server's reason phrase, a
// logger's reply and a listed name in a question.
INSTANTIATE_TEST_SUITE_P(Texts, ShownWordsTest,
    ::testing::Values(WordsCase { "an update description's date", ShownIn::WizardDate },
        WordsCase { "a server's reason phrase", ShownIn::WizardReason },
        WordsCase { "a logger's reply line", ShownIn::ReplyBox },
        WordsCase { "a listed name in a question", ShownIn::NameQuestion }),
    testsupport::CaseName());

} // namespace

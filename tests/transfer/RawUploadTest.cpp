// The raw upload job without a link: what goes on the wire and into the terminal for text and binary
// files, and how a full send queue, a send error, a stop and an unreadable file end or hold it.
#include "transfer/RawUpload.h"
#include "../support/TestSupport.h"
#include "LrzszPeer.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

namespace {

class RawJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        RawUploadJob::Events ev;
        ev.write = [this](const char* d, qint64 n) -> qint64 {
            if (refuse)
                return -1;
            const qint64 took = std::min(n, takePerWrite);
            wire.append(d, qsizetype(took));
            return took;
        };
        ev.echo = [this](const QByteArray& t) { echo += t; };
        ev.unsent = [this] { return unsent; };
        ev.failed = [this](const QString& path, const QString& why, const QString& detail) {
            failures << why;
            details << QFileInfo(path).fileName() + ": " + detail;
        };
        job.setEvents(ev);
    }
    QString file(const QString& name, const QByteArray& data)
    {
        const QString path = dir.filePath(name);
        testsupport::writeFile(path, data);
        return path;
    }
    // Steps until the job ends; the number of steps that were blocked.
    int run()
    {
        int blocked = 0;
        for (int i = 0; i < 100000 && job.running(); ++i) {
            if (job.step() == RawUploadJob::Step::Blocked) {
                ++blocked;
                takePerWrite = 1 << 20; // the queue drains
            }
        }
        return blocked;
    }

    QTemporaryDir dir;
    RawUploadJob job;
    QByteArray wire;
    QByteArray echo;
    QStringList failures;
    QStringList details;
    qint64 takePerWrite = 1 << 20;
    qint64 unsent = 0; // what the link holds of what it took
    bool refuse = false;
};

struct TextCase {
    const char* name;
    QByteArray file;
    QByteArray wire;
};

class RawText : public RawJob, public ::testing::WithParamInterface<TextCase> { };

TEST_P(RawText, LinesAreCleanedAndEndWithCrLf)
{
    const TextCase& c = GetParam();
    job.start(RawUploadJob::Text, { file("t.txt", c.file) });
    run();
    EXPECT_EQ(wire, c.wire) << c.name;
    EXPECT_EQ(echo, c.wire) << c.name;
    EXPECT_TRUE(job.succeeded()) << c.name;
}

const TextCase textCases[] = {
    { "an empty file sends nothing", "", "" },
    { "LF and CR LF line ends, TAB and DEL kept", "a\tb\x7f\nc\r\n", "a\tb\x7f\r\nc\r\n" },
    { "control bytes and bytes from 0x80 up vanish", "x\x01y\xc3\xa9z\n", "xyz\r\n" },
    { "a last line without a line end still gets CR LF", "one\ntwo", "one\r\ntwo\r\n" },
    { "a long line goes as 289-byte pieces", QByteArray(300, 'L') + "\n",
        QByteArray(289, 'L') + "\r\n" + QByteArray(11, 'L') + "\r\n" },
    { "the line end after a full 289-byte piece goes as an empty line", QByteArray(289, 'L') + "\nM\n",
        QByteArray(289, 'L') + "\r\n\r\nM\r\n" },
};
INSTANTIATE_TEST_SUITE_P(Raw, RawText, ::testing::ValuesIn(textCases));

struct BinaryCase {
    const char* name;
    int size;
    QByteArray echo;
};

QByteArray percentLines(std::initializer_list<int> ps)
{
    QByteArray out = "Sending...";
    for (int p : ps)
        out += QByteArray::number(p) + "%\r\nSending...";
    return out + "100%\r\nDone!\r\n";
}

class RawBinary : public RawJob, public ::testing::WithParamInterface<BinaryCase> { };

TEST_P(RawBinary, BytesGoOutUnchangedWithPercentages)
{
    const BinaryCase& c = GetParam();
    const QByteArray data = lrzsz::randomBytes(c.size, uint32_t(c.size));
    job.start(RawUploadJob::Binary, { file("b.bin", data) });
    run();
    EXPECT_EQ(wire, data) << c.name;
    if (!c.echo.isEmpty()) {
        EXPECT_EQ(echo, c.echo) << c.name;
    }
    EXPECT_TRUE(job.succeeded()) << c.name;
}

const BinaryCase binaryCases[] = {
    { "an empty file shows only Sending...", 0, "Sending..." },
    { "one piece", 1000, "Sending...100%\r\nDone!\r\n" },
    { "exactly one piece", 1024, "Sending...100%\r\nDone!\r\n" },
    { "a small file shows steps of ten", 150000, percentLines({ 10, 20, 30, 40, 50, 60, 70, 80, 90 }) },
    { "a large file", 300000, {} },
};
INSTANTIATE_TEST_SUITE_P(Raw, RawBinary, ::testing::ValuesIn(binaryCases));

TEST_F(RawJob, LargeFileShowsEveryChangedPercentage)
{
    job.start(RawUploadJob::Binary, { file("b.bin", QByteArray(300000, 'b')) });
    run();
    EXPECT_EQ(echo.count("%\r\n"), 100);
    EXPECT_TRUE(echo.startsWith("Sending...1%\r\nSending...2%"));
}

TEST_F(RawJob, AFullQueueHoldsThePieceAndAPartialWriteLosesNothing)
{
    const QByteArray data = lrzsz::randomBytes(5000, 9);
    job.start(RawUploadJob::Binary, { file("b.bin", data) });
    takePerWrite = 700;
    ASSERT_EQ(job.step(), RawUploadJob::Step::Progress);
    takePerWrite = 0;
    EXPECT_EQ(job.step(), RawUploadJob::Step::Blocked);
    run();
    EXPECT_EQ(wire, data);
}

TEST_F(RawJob, SendErrorsStopBeforeDone)
{
    job.start(RawUploadJob::Binary, { file("b.bin", QByteArray(5000, 'x')) });
    job.step();
    refuse = true;
    run();
    EXPECT_FALSE(job.succeeded());
    EXPECT_EQ(failures, QStringList { "Send error" });
    EXPECT_EQ(details, QStringList { "b.bin: 1024 of 5000 bytes sent" });
    EXPECT_FALSE(echo.contains("Done!"));
}

TEST_F(RawJob, AMissingFileEndsTheBatchAndAReadOnlyFileIsSent)
{
    const QString ro = file("ro.txt", "read only\n");
    QFile::setPermissions(ro, QFile::ReadOwner);
    job.start(RawUploadJob::Text, { ro, dir.filePath("gone.txt"), file("c.txt", "never\n") });
    run();
    EXPECT_EQ(wire, "read only\r\n");
    EXPECT_FALSE(job.succeeded());
    EXPECT_EQ(failures, QStringList { "Can't open file!" });
}

struct StopCase {
    const char* name;
    RawUploadJob::Kind kind;
    QByteArray first; // the first file; a second one follows
    qint64 firstTake; // what the link takes of the first line or piece before the stop
    QByteArray wire; // all that goes out
};

class RawStop : public RawJob, public ::testing::WithParamInterface<StopCase> { };

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

// A stop ends the job after the current line or piece and ends the batch; the link may hold the rest
// of that line when the stop comes (a held or slow line), and the line still goes out whole.
TEST_P(RawStop, EndsAfterTheCurrentLineOrPieceAndTheBatch)
{
    const StopCase& c = GetParam();
    job.start(c.kind, { file("a", c.first), file("b", "b\n") });
    takePerWrite = c.firstTake;
    ASSERT_EQ(job.step(), RawUploadJob::Step::Progress) << c.name;
    takePerWrite = 0;
    job.stop();
    run();
    EXPECT_EQ(wire, c.wire) << c.name;
    EXPECT_FALSE(job.succeeded()) << c.name;
    EXPECT_TRUE(failures.value(0).isEmpty()) << c.name;
}

const StopCase stopCases[] = {
    { "a binary piece sent whole", RawUploadJob::Binary, QByteArray(5000, 'a'), 1 << 20,
        QByteArray(1024, 'a') },
    { "a text line the link holds half way", RawUploadJob::Text, "first line\nsecond line\n", 4,
        "first line\r\n" },
};
INSTANTIATE_TEST_SUITE_P(Raw, RawStop, ::testing::ValuesIn(stopCases));

// A stop with a line the link holds for good: the job waits for the rest only while the link takes
// something, then ends with a send error that says the line may be cut.
TEST_F(RawJob, AStopEndsALineTheLinkHoldsForGood)
{
    for (const RawUploadJob::Kind kind : { RawUploadJob::Text, RawUploadJob::Binary }) {
        SCOPED_TRACE(kind == RawUploadJob::Text ? "text" : "binary");
        wire.clear();
        failures.clear();
        details.clear();
        job.start(kind, { file("held", QByteArray(3000, 'h') + '\n') });
        job.setStopStallLimit(std::chrono::milliseconds(50));
        takePerWrite = 4;
        ASSERT_EQ(job.step(), RawUploadJob::Step::Progress);
        takePerWrite = 0;
        job.stop();
        for (int i = 0; i < 100000 && job.running(); ++i) {
            const RawUploadJob::Step step = job.step();
            ASSERT_EQ(step, job.running() ? RawUploadJob::Step::Blocked : RawUploadJob::Step::Finished);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(job.running());
        EXPECT_FALSE(job.succeeded());
        EXPECT_EQ(wire, "hhhh");
        EXPECT_EQ(failures, QStringList { "Send error" });
        EXPECT_TRUE(details.value(0).startsWith("held: 4 ")) << details.value(0).toStdString();
        EXPECT_TRUE(details.value(0).endsWith(
            kind == RawUploadJob::Text ? "the last line may be cut" : "the last piece may be cut"))
            << details.value(0).toStdString();
    }
}

struct DrainCase {
    const char* name;
    qint64 unsentAtEnd; // what the link still holds once it took the last line
    bool stop; // a stop comes while it holds it
    bool succeeded;
    const char* failure; // why the job says it ended early (empty for a stop), or null when it did not
};

class RawDrain : public RawJob, public ::testing::WithParamInterface<DrainCase> { };

void PrintTo(const DrainCase& c, std::ostream* os)
{
    *os << c.name;
}

// The batch ends when the link has sent what it took, not when the last line went into its queue.
TEST_P(RawDrain, TheBatchEndsWhenTheLinkHasSentItAll)
{
    const DrainCase& c = GetParam();
    job.start(RawUploadJob::Text, { file("t.txt", "one\ntwo\n") });
    unsent = c.unsentAtEnd;
    ASSERT_EQ(job.step(), RawUploadJob::Step::Progress);
    ASSERT_EQ(job.step(), RawUploadJob::Step::Progress);
    ASSERT_EQ(wire, "one\r\ntwo\r\n");
    if (c.unsentAtEnd > 0) {
        EXPECT_EQ(job.step(), RawUploadJob::Step::Blocked) << c.name;
        EXPECT_EQ(job.step(), RawUploadJob::Step::Blocked) << c.name;
        EXPECT_TRUE(job.running()) << c.name;
        if (c.stop)
            job.stop();
        else
            unsent = 0;
    }
    EXPECT_EQ(job.step(), RawUploadJob::Step::Finished) << c.name;
    EXPECT_FALSE(job.running()) << c.name;
    EXPECT_EQ(job.succeeded(), c.succeeded) << c.name;
    if (c.failure) {
        EXPECT_EQ(failures, QStringList { c.failure }) << c.name;
        EXPECT_EQ(details, QStringList { "t.txt: 10 bytes sent" }) << c.name;
    } else {
        EXPECT_EQ(failures, QStringList()) << c.name;
    }
}

const DrainCase drainCases[] = {
    { "nothing held", 0, false, true, nullptr },
    { "held, then sent", 5000, false, true, nullptr },
    { "held, then stopped", 5000, true, false, "" },
    { "the link failed with it", -1, false, false, "Send error" },
};
INSTANTIATE_TEST_SUITE_P(Raw, RawDrain, ::testing::ValuesIn(drainCases));

} // namespace

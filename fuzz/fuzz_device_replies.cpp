// Fuzzes what a logger sends the device session, through the session's own receive side: listing
// lines, tree lines, the identity and clock replies, a fetch's ready line and YMODEM header block as
// the fetch reads them, and the Intel HEX check of a firmware image. Beyond "no crash":
//   - a listed file or folder name that no refusal stops is the logger's bytes exactly, from character
//     39 of its line (a folder's behind its blanks) to the reply's own line end, and becomes the same
//     name on the computer;
//   - a name the received-name guard passes makes one file directly inside its folder;
//   - a fetch counts whole only when its bytes match the header's size, and the ready line's size
//     when it gave one (else they are at least the listing's);
//   - a HEX file counts whole only when what it sends is strict Intel HEX (each record summing to zero,
//     the end record last, nothing after it), and that is the file's records with only blanks, line ends
//     and Ctrl-Zs left out.
// The first byte chooses what the rest is.
#include "device/DeviceSession.h"
#include "transfer/SerXModem.h"
#include "util/HexImage.h"
#include "util/Util.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

[[noreturn]] void Fail(const char* what, const QByteArray& detail = {})
{
    std::fprintf(stderr, "property broken: %s [%s]\n", what, detail.toHex().constData());
    std::abort();
}

void noSound(unsigned int)
{
}

// The window side of the session, as little of it as the session needs; it notes the fetch's verdict.
struct FuzzHost : DeviceSessionHost {
    FetchedFile fetched;
    std::optional<bool> kept;

    void sendBytes(const QByteArray&) override { }
    bool ipLink() const override { return true; }
    uint32_t portBaudRate() const override { return 115200; }
    uint32_t portMaxBaudRate() const override { return 115200; }
    bool switchToMaxBaudWanted() const override { return false; }
    void setPortRate(uint32_t) override { }
    void showLinkText(const QString&, LinkStyle) override { }
    void showMessage(const QString&) override { }
    QString newestFirmware(int&, char, char&) override { return {}; }
    FetchedFile fetchedFile() override { return fetched; }
    bool keepFetchedFile(bool whole) override
    {
        kept = whole;
        return whole;
    }
};

void feed(DeviceSession& session, const QByteArray& bytes)
{
    for (char c : bytes)
        session.receiveByte(uchar(c));
}

// Runs a step up to the point where it has sent its command and collects the reply.
void startAndSend(DeviceSession& session, int state)
{
    session.startStep(state);
    session.tick();
}

const QByteArray FreeLine = "                1 Dir(s)    31914983424 bytes free\r\n";

void checkStaysInFolder(const QString& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        Fail("the guard passes a name that is no file", name.toUtf8());
    const QString folder = QStringLiteral("/target");
    const QString path = folder + "/" + name;
    if (QDir::cleanPath(path) != path || QFileInfo(path).path() != folder)
        Fail("the guard passes a name that leaves its folder", name.toUtf8());
}

bool isNoise(char c)
{
    return uchar(c) < 0x20 && c != '\t' && c != '\r' && c != '\n';
}

// Where the line holding stream position `at` begins: after the reply's line end before it (or at the
// stream's start), less the noise bytes in front of the logger's text.
qsizetype lineStart(const QByteArray& stream, qsizetype at, const QByteArray& end)
{
    const qsizetype previous = stream.lastIndexOf(end, at - end.size());
    qsizetype start = previous < 0 ? 0 : previous + end.size();
    while (start < at && isNoise(stream[start]))
        ++start;
    return start;
}

// A name no refusal stops goes back to the logger, and to the computer, as the logger listed it: its
// bytes stand in the stream just before the reply's own line end, a listed file's from character 39 of
// its line and a folder's behind blanks only; and it becomes the same file name.
void checkWorkableName(const QByteArray& name, const QByteArray& stream, const QByteArray& end, bool file)
{
    checkStaysInFolder(xymodem::SafeReceivedName(name, DeviceText));
    if (!ListedNameRefusal(name).isEmpty())
        return;
    if (end.isEmpty())
        Fail("a name is listed before the reply's line end is known", name);
    bool found = false;
    for (qsizetype at = stream.indexOf(name + end); at >= 0 && !found; at = stream.indexOf(name + end, at + 1)) {
        const qsizetype start = lineStart(stream, at, end);
        if (file)
            found = at - start == ListingNameColumn;
        else
            found = std::all_of(stream.begin() + start, stream.begin() + at, [](char c) { return c == ' '; });
    }
    if (!found)
        Fail("a listed name that is not the logger's bytes up to its line end passes", name);
    const QString local = xymodem::SafeReceivedName(name, DeviceText);
    if (local != DeviceText(name))
        Fail("a listed name that passes becomes another name on the computer", name);
}

void listing(const QByteArray& payload)
{
    FuzzHost host;
    DeviceSession session(host);
    startAndSend(session, dsListing);
    const QByteArray stream = "DIR /\r\n" + payload + "\r\n" + FreeLine;
    feed(session, stream);
    for (const DirFile& f : session.DirFiles)
        checkWorkableName(f.name, stream, session.replyLineEnd(), true);
}

void tree(const QByteArray& payload)
{
    FuzzHost host;
    DeviceSession session(host);
    startAndSend(session, dsTree);
    const QByteArray stream = "TREE \\\r\n" + payload + "\r\n\r\n";
    feed(session, stream);
    if (session.TreeRows.size() != session.TreePaths.size())
        Fail("tree rows and paths out of step");
    for (qsizetype row = 1; row < session.TreeRows.size(); ++row) {
        const QByteArray name = SplitTreeRow(session.TreeRows[row]).name;
        checkWorkableName(name, stream, session.replyLineEnd(), false);
        if (DevicePathRefusal(session.TreePaths[row]).isEmpty())
            for (const QByteArray& step : session.TreePaths[row].split('/'))
                if (step == ".." || step == ".")
                    Fail("a folder path that climbs passes", session.TreePaths[row]);
    }
}

void identityAndClock(const QByteArray& payload, bool clock)
{
    FuzzHost host;
    DeviceSession session(host);
    startAndSend(session, clock ? dsReadClock : dsStart);
    if (!clock)
        session.tick();
    feed(session, payload + "\r\n");
    for (int i = 0; i < 3; ++i)
        session.tick();
    if (std::strlen(session.DeviceFirmwareDate) > 8)
        Fail("a firmware date longer than its field");
}

// The ready line's size as the logger wrote it: " <1 to 18 digits> bytes" at its end.
std::optional<uint64_t> readySizeOf(const QByteArray& line)
{
    if (!line.endsWith(" bytes"))
        return std::nullopt;
    const QByteArray head = line.chopped(6);
    qsizetype start = head.size();
    while (start > 0 && head[start - 1] >= '0' && head[start - 1] <= '9')
        --start;
    const qsizetype digits = head.size() - start;
    if (digits < 1 || digits > 18 || start == 0 || head[start - 1] != ' ')
        return std::nullopt;
    return head.mid(start).toULongLong();
}

// The header's size: the digits after the name's NUL, 1 to 18 of them.
std::optional<int64_t> headerSizeOf(const QByteArray& block)
{
    const qsizetype nul = block.indexOf('\0');
    if (nul < 0)
        return std::nullopt;
    qsizetype end = nul + 1;
    while (end < block.size() && block[end] >= '0' && block[end] <= '9')
        ++end;
    const qsizetype digits = end - nul - 1;
    if (digits < 1 || digits > 18)
        return std::nullopt;
    return block.mid(nul + 1, digits).toLongLong();
}

uint32_t word(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Layout: flags (bit 0: the listing shows a size), the listed size (4 bytes), which stored size
// (0: the header's, 1: the listing's, 2: the ready line's, else the next 4 bytes), 4 bytes, then the
// ready line's tail up to an LF and the header block after it.
void fetch(const uint8_t* data, size_t size)
{
    if (size < 10)
        return;
    const bool listedKnown = data[0] & 1;
    const uint32_t listed = word(data + 1);
    const uint8_t storedChoice = data[5];
    const uint32_t storedRaw = word(data + 6);
    const QByteArray rest(reinterpret_cast<const char*>(data + 10), qsizetype(size - 10));
    const qsizetype lf = rest.indexOf('\n');
    QByteArray tail = lf < 0 ? rest : rest.left(lf);
    const QByteArray block = lf < 0 ? QByteArray() : rest.mid(lf + 1, 1024);
    // The ready line as the collector keeps it: no control byte but TAB, and short enough.
    QByteArray kept;
    for (char c : tail.left(800))
        if (uchar(c) >= 0x20 || c == '\t')
            kept += c;
    const QByteArray ready = "Uploading \"/DATA01.TXT\"" + kept;

    FuzzHost host;
    DeviceSession session(host);
    startAndSend(session, dsListing);
    const QByteArray sizeColumn = listedKnown ? QByteArray::number(listed) : QByteArray("?");
    feed(session,
        "2020-08-20  14:30:05    " + sizeColumn.leftJustified(15, ' ') + "DATA01.TXT\r\n" + FreeLine);
    if (session.DirFiles.size() != 1)
        Fail("the listing of one file lists another number");

    const xymodem::BlockZeroInfo header
        = xymodem::ParseBlockZero(reinterpret_cast<const uint8_t*>(block.constData()), int(block.size()));
    const std::optional<int64_t> announced = headerSizeOf(block);
    if (header.sizeKnown != announced.has_value() || (announced && header.size != *announced))
        Fail("the header's size is read as another", block);
    const std::optional<uint64_t> readySize = readySizeOf(ready);
    if (ReadyLineSize(ready) != readySize)
        Fail("the ready line's size is read as another", ready);

    FetchedFile& f = host.fetched;
    f.completed = true;
    f.files = 1;
    f.headerName = header.name;
    f.announcedText = header.sizeText;
    if (header.sizeKnown)
        f.announcedSize = header.size;
    f.storedSize = storedChoice == 0 ? header.size
        : storedChoice == 1          ? int64_t(listed)
        : storedChoice == 2          ? int64_t(readySize.value_or(0))
                                     : int64_t(storedRaw);
    if (!header.name.isEmpty())
        checkStaysInFolder(xymodem::SafeReceivedName(header.name, DeviceText));

    session.DeviceFilePath = "/DATA01.TXT";
    session.DeviceFileName = "DATA01.TXT";
    session.FetchAction = fpView;
    startAndSend(session, dsFetchFile);
    feed(session, "ULY \"/DATA01.TXT\"\r\n" + ready + "\r");
    session.DeviceTransferDone = true;
    session.tick();
    if (!host.kept)
        Fail("the fetch was never judged", ready);
    if (!*host.kept)
        return;
    if (!announced || f.storedSize != *announced)
        Fail("a fetch counts whole whose bytes differ from the header's size", block);
    if (readySize && uint64_t(f.storedSize) != *readySize)
        Fail("a fetch counts whole whose bytes differ from the ready line's size", ready);
    if (!readySize && listedKnown && uint64_t(f.storedSize) < listed)
        Fail("a fetch counts whole with fewer bytes than the listing showed", ready);
    if (header.name.compare("DATA01.TXT", Qt::CaseInsensitive) != 0
        && header.name.compare("/DATA01.TXT", Qt::CaseInsensitive) != 0)
        Fail("a fetch counts whole under another name", header.name);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// What editors and tools leave around records, which the check takes and leaves out of what is sent.
bool leftAround(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0x1A;
}

void intelHex(const QByteArray& content)
{
    static QTemporaryDir folder;
    const QString path = folder.path() + "/image.hex";
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return;
    std::fwrite(content.constData(), 1, size_t(content.size()), file);
    std::fclose(file);
    QByteArray records;
    const IntelHexFault fault = CheckIntelHexFile(path, &records);
    if (fault.line < 0 || fault.line > content.count('\n') + 2)
        Fail("a fault on a line the file does not have", content.left(64));
    if (!fault.whole()) {
        if (!records.isEmpty())
            Fail("a refused image gives records", content.left(64));
        return;
    }
    // What is sent is what a strict loader takes: every line one record (':' and hexadecimal pairs whose
    // count fits and whose sum is zero) ending in LF or CR LF, the end record last and nothing after it.
    qsizetype at = 0;
    bool endRecord = false;
    while (at < records.size()) {
        if (endRecord)
            Fail("a record after the end record is sent", records.mid(at, 64));
        const qsizetype newline = records.indexOf('\n', at);
        QByteArray line = records.mid(at, newline < 0 ? -1 : newline - at);
        at = newline < 0 ? records.size() : newline + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() < 11 || line[0] != ':' || line.size() % 2 != 1)
            Fail("a line that is no record is sent", line);
        int sum = 0;
        for (qsizetype i = 1; i < line.size(); i += 2) {
            const int hi = hexValue(line[i]);
            const int lo = hexValue(line[i + 1]);
            if (hi < 0 || lo < 0)
                Fail("a record with a character that is no digit is sent", line);
            sum += hi * 16 + lo;
        }
        if (sum % 256 != 0)
            Fail("a record whose checksum is wrong is sent", line);
        if (hexValue(line[1]) * 16 + hexValue(line[2]) != (line.size() - 11) / 2)
            Fail("a record whose count does not fit its data is sent", line);
        endRecord = line.mid(7, 2) == "01";
    }
    if (!endRecord)
        Fail("an image without an end record is sent", records.right(64));
    // The records are the file's own, in order: only what is left around them is left out.
    QByteArray fileText;
    for (const char c : content) {
        if (!leftAround(c))
            fileText += c;
    }
    QByteArray sentText = records;
    sentText.removeIf([](char c) { return c == '\r' || c == '\n'; });
    if (sentText != fileText)
        Fail("what is sent is not the file's records", content.left(64));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    static const bool hooked = [] {
        SetSoundHook(noSound);
        return true;
    }();
    (void)hooked;
    const QByteArray payload(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 6) {
    case 0:
        listing(payload);
        break;
    case 1:
        tree(payload);
        break;
    case 2:
        identityAndClock(payload, false);
        break;
    case 3:
        identityAndClock(payload, true);
        break;
    case 4:
        fetch(data + 1, size - 1);
        break;
    default:
        intelHex(payload);
        break;
    }
    return 0;
}

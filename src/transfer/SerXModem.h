#pragma once
// The XMODEM and YMODEM components of the transfer engine: one file by XMODEM (checksum, 1K with
// CRC-16, or streaming 'G'), or a batch by YMODEM with a header block per file; both directions.
#include "transfer/SerProtocol.h"
#include "util/ReceivedNames.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace xymodem {

// Bytes with a fixed role on the wire.
constexpr uint8_t SOH = 0x01;
constexpr uint8_t STX = 0x02;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t CRCSTART = 'C';
constexpr uint8_t GSTART = 'G';

// A receiver repeats its start character (or NAK inside a file), and a sender its block or EOT,
// after this much silence.
constexpr int RepeatStartMs = 10000;
// Longest silence inside a block before the block is given up and asked for again.
constexpr int BlockByteTimeoutMs = 1000;
// CANs in a row inside a bad block that are the other side's cancel (a sender cancelling in the middle
// of a block sends more); fewer are data. Where a block should start, two suffice.
constexpr int CancelRunInBlock = 5;
// Bytes discarded where a block should start beyond which they were a block whose header was lost,
// not line noise.
constexpr int NoiseBytes = 16;
// Silence that ends the discarding of a bad block's remains before the NAK.
constexpr int PurgeQuietMs = 250;
// After an EOT, a byte within this time shows the EOT was line noise inside a block.
constexpr int EotQuietMs = 100;
// Unanswered sends of an EOT, or of the closing (empty) header block, after which the sender counts
// the file or the batch as ended: every data block was acknowledged before.
constexpr int ClosingBlockTries = 3;
// Start-up attempts of the batch receiver, each waiting up to 10 s for an answer.
constexpr int RxStartupTries = 10;
constexpr int RxStartupWaitMs = 10000;

// The names from the line, under the names the transfers have always used.
using ::NameDecoder;
using ::ReadableName;
using ::SafeReceivedName;

// The name and size a YMODEM header block carries: the name up to the first NUL (bounded by the
// block), the decimal digits after it. `sizeKnown` is false when no digits follow or more than
// MaxSizeDigits do (a number no file has); `sizeText` is the size field as sent either way.
constexpr int MaxSizeDigits = 18;
struct BlockZeroInfo {
    QByteArray name;
    int64_t size = 0;
    bool sizeKnown = false;
    QByteArray sizeText;
};
BlockZeroInfo ParseBlockZero(const uint8_t* data, int length);

// A received file whose sender ended it before the size its header announced.
struct ShortFile {
    QString path;
    int64_t announced = 0;
    int64_t arrived = 0;
};

// The one rule every receiver applies at a file's end: a header that gave a size promised that many
// bytes, and a file ended with fewer is not whole.
inline bool EndedShort(bool sizeKnown, int64_t announced, int64_t arrived)
{
    return sizeKnown && arrived < announced;
}

// What a window shows for such a file: its name and both sizes.
QString ShortFileText(const ShortFile& file);

}  // namespace xymodem

enum TSerXProtocol { XModem = 0, XModem1K = 1, XModemG = 2 };
enum TSerYProtocol { YModem = 0, YModemG = 1 };

// Base of both components: the file and block events.
class TSerXYModem : public TSerProtocol {
public:
    using TSerProtocol::TSerProtocol;

    // A file is about to be sent, or has been created for receiving (the name actually written).
    std::function<void(TSerProtocol* sender, const QString& name, int64_t size)> OnFileInfo;
    // Receiving: a file is about to be created at the path its header names (OnFileInfo then gives a new
    // name beside it when that path is taken).
    std::function<void(TSerProtocol* sender, const QString& name, int64_t size)> OnBeforeFileRead;
    // A data block was sent or stored: block count of this file (1, 2, 3 ... without wrapping) and
    // the file position after it.
    std::function<void(TSerProtocol* sender, int packet, int64_t byteCount)> OnPacketEvent;

    // The file of the last transfer that ended as ecShortFile, when one did.
    std::optional<xymodem::ShortFile> Shortfall() const { return m_shortfall; }

protected:
    friend class TSerXYModemThread;
    std::optional<xymodem::ShortFile> m_shortfall;
};

// One file by XMODEM: sends FileName, or receives into it (a new name when it exists, unless the
// existing file is to be replaced).
class TSerXModem : public TSerXYModem {
public:
    using TSerXYModem::TSerXYModem;
    ~TSerXModem() override;

    QString FileName() const { return m_fileName; }
    void SetFileName(const QString& name) { m_fileName = name; }
    // Receiving: a file at FileName is replaced (the user has agreed to it), but only by a file that
    // arrived whole; until then it stays as it is. Off: the data goes to a new name beside it.
    bool ReplaceExisting() const { return m_replaceExisting; }
    void SetReplaceExisting(bool replace) { m_replaceExisting = replace; }
    TSerXProtocol Protocol() const { return m_protocol; }
    void SetProtocol(TSerXProtocol protocol) { m_protocol = protocol; }

protected:
    std::unique_ptr<TSerProtocolThread> CreateThread() override;

private:
    QString m_fileName;
    TSerXProtocol m_protocol = XModem;
    bool m_replaceExisting = false;
};

// A batch by YMODEM: sends every path of Files in order, or receives into TargetFolder and lists in
// Files the path of every file received completely.
class TSerYModem : public TSerXYModem {
public:
    using TSerXYModem::TSerXYModem;
    ~TSerYModem() override;

    QStringList Files() const { return m_files; }
    void SetFiles(const QStringList& files) { m_files = files; }
    // Receiving: the header of each file of the batch, as it came (a file whose data did not follow
    // has its header here but no path in Files).
    QList<xymodem::BlockZeroInfo> Headers() const { return m_headers; }
    QString TargetFolder() const { return m_targetFolder; }
    void SetTargetFolder(const QString& folder) { m_targetFolder = folder; }
    TSerYProtocol Protocol() const { return m_protocol; }
    void SetProtocol(TSerYProtocol protocol) { m_protocol = protocol; }
    // How received header names become file names (xymodem::ReadableName unless set); taken when a
    // transfer starts.
    void SetNameDecoder(xymodem::NameDecoder decode) { m_decodeName = decode; }

protected:
    std::unique_ptr<TSerProtocolThread> CreateThread() override;

private:
    friend class TSerYModemThread;
    QStringList m_files;
    QList<xymodem::BlockZeroInfo> m_headers;
    QString m_targetFolder;
    TSerYProtocol m_protocol = YModem;
    xymodem::NameDecoder m_decodeName = xymodem::ReadableName;
};

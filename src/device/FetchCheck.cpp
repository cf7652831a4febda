#include "device/FetchCheck.h"

#include "device/DeviceReplies.h"

namespace {

// A header may name the file bare or by its path, with or without the leading '/'.
bool namesAskedFile(const QByteArray& header, const QByteArray& devicePath)
{
    const QByteArray relative = devicePath.startsWith('/') ? devicePath.mid(1) : devicePath;
    return SameDeviceName(header, DeviceBaseName(devicePath)) || SameDeviceName(header, devicePath)
        || SameDeviceName(header, relative);
}

} // namespace

QString FetchShortfall(const FetchExpected& expected, const FetchedFile& fetched)
{
    // A file the receiver ended as shorter than its header is judged by what arrived of it.
    const bool endedShort = fetched.arrivedShort >= 0;
    if (!fetched.completed && !endedShort)
        return QStringLiteral("The transfer broke off.");
    const int64_t stored = endedShort ? fetched.arrivedShort : fetched.storedSize;
    if (fetched.files != 1 || stored < 0)
        return fetched.files > 1
            ? QStringLiteral("The Ferrox sent %1 files instead of one.").arg(fetched.files)
            : QStringLiteral("No file arrived.");
    if (!namesAskedFile(fetched.headerName, expected.devicePath))
        return QStringLiteral("The Ferrox sent \"%1\" instead (%2 bytes).")
            .arg(ShownDeviceName(fetched.headerName))
            .arg(stored);
    // Without a size there is no telling the data from the padding of its last block.
    if (!fetched.announcedSize) {
        if (fetched.announcedText.isEmpty())
            return QStringLiteral("The Ferrox announced no valid size for it; %1 bytes arrived.")
                .arg(stored);
        return QStringLiteral("The Ferrox announced \"%1\", no valid size for it; %2 bytes arrived.")
            .arg(ShownDeviceName(fetched.announcedText))
            .arg(stored);
    }
    const int64_t announced = *fetched.announcedSize;
    if (stored < announced)
        return QStringLiteral("Only %1 of the %2 bytes the Ferrox announced arrived.")
            .arg(stored)
            .arg(announced);
    if (stored > announced)
        return QStringLiteral("%1 bytes arrived where the Ferrox announced %2.").arg(stored).arg(announced);
    // The logger's words at the fetch decide: a file it logs to grows after the listing, so the size
    // the listing showed bounds the file only when the ready line gives none, and then from below.
    if (expected.readySize) {
        if (*expected.readySize != uint64_t(announced))
            return QStringLiteral("The Ferrox announced %1 bytes; its ready line gave %2 bytes.")
                .arg(announced)
                .arg(*expected.readySize);
    } else if (expected.listedSize && uint64_t(announced) < *expected.listedSize) {
        return QStringLiteral("The Ferrox announced %1 bytes; the listing showed %2 bytes.")
            .arg(announced)
            .arg(*expected.listedSize);
    }
    return {};
}

std::optional<uint64_t> ReadyLineSize(const QByteArray& line)
{
    static const QByteArray unit = " bytes";
    if (!line.endsWith(unit))
        return std::nullopt;
    const QByteArray head = line.left(line.size() - unit.size());
    qsizetype start = head.size();
    while (start > 0 && head[start - 1] >= '0' && head[start - 1] <= '9')
        --start;
    // A number of its own, of a length that fits.
    const qsizetype digits = head.size() - start;
    if (digits == 0 || digits > 18 || (start > 0 && head[start - 1] != ' '))
        return std::nullopt;
    return head.mid(start).toULongLong();
}

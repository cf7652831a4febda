#pragma once
// Whether a file fetched from the logger is the whole file that was asked for, whichever receiver
// took it (the engine on a serial link, the polled receiver over TCP). Only a whole file may be
// shown, placed on the computer or, for a move, deleted on the logger afterwards.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// What the session knows of the file it asked the logger for.
struct FetchExpected {
    QByteArray devicePath; // the path sent with "ULY"
    std::optional<uint64_t> listedSize; // the size the listing showed, when it showed one
    std::optional<uint64_t> readySize; // the size the logger's ready line gave, when it gave one
};

// What the receiver made of the logger's batch.
struct FetchedFile {
    bool completed = false; // the batch ended as a batch ends, without an error
    int files = 0; // files the batch completed
    QByteArray headerName; // the name in the (first) header, as the logger sent it
    std::optional<int64_t> announcedSize; // the size in that header, when it held a valid one
    int64_t storedSize = -1; // bytes of the file on the computer; -1 when there is none
    // Bytes that arrived of a file the receiver gave up at its end as shorter than its header (and so
    // did not keep); -1 otherwise.
    int64_t arrivedShort = -1;
    QByteArray announcedText; // the header's size field as the logger sent it
};

// Empty when the fetch is whole: one file, named as the one asked for (compared as the logger
// compares names), stored to the byte count its header announced, which is also the size the ready
// line gave. A ready line without a size leaves the listing's size as the least the file holds (a
// file the logger writes to grows). Otherwise why not, with the sizes, as a sentence for the user.
QString FetchShortfall(const FetchExpected& expected, const FetchedFile& fetched);

// The size at the end of the logger's ready line ("... 2831 bytes"), when it gives one.
std::optional<uint64_t> ReadyLineSize(const QByteArray& line);

#pragma once
// The IP entries of the connection table as the IP-link dialog edits them: reading a typed
// "name address:port" text, adding or renaming an entry for it, freeing one, and the list lines.
#include "setup/Setup.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// The longest entry text taken, in characters; every display name the dialog makes fits it too.
constexpr int MaxIPEntryTextLength = 499;

// ApplyIPEntry's answer when a new entry has no room left in the table.
constexpr int IPEntryTableFull = -1;
// DeleteIPEntry's answer when no listed entry has that text.
constexpr int IPEntryNotFound = -1;

// The typed text after reading: nothing typed, a usable address and port, or not readable.
struct ParsedIPEntry {
    enum Kind { Empty, Valid, Invalid };
    Kind kind = Empty;
    QString Name; // possibly empty
    QString IPAddress; // canonical "a.b.c.d"
    int32_t Port = 0; // 1..65535
    QString DisplayName; // "address:port" or "name (address:port)"
};

// Reads "name address:port", "name (address:port)" or "address:port". Every number is range
// checked, so no out-of-range value wraps into a valid one.
ParsedIPEntry ParseIPEntryText(const QString& typed);

// The line an IP entry shows in the dialog's list: its display name, or "address:port" when the
// display name is shorter than the address.
QString ListTextOf(const ConnectStruct& entry);

// The list lines of all IP entries, sorted without regard to case.
QStringList IPEntryListTexts(const SetupStruct& setup);

// Renames the IP entry with the same address and port when its name differs from the typed text,
// else makes a new entry in the first free slot or at the end of the table. With `link` the entry
// becomes the current one. Returns the entry's index, or IPEntryTableFull (nothing changed).
int ApplyIPEntry(SetupStruct& setup, const ParsedIPEntry& parsed, const QString& typed, bool link);

// Frees the first IP entry whose list line equals `listText` (case counts) and hides its Port menu
// item; the current index is left alone. Returns the freed index or IPEntryNotFound.
int DeleteIPEntry(SetupStruct& setup, const QString& listText);

// The message-box title and texts for a text that is not an address, and for a full table.
extern const QString IPAddressErrorTitle;
QString IPAddressErrorText(const QString& typed);
QString IPTableFullText();

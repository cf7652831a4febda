#pragma once
// The COM-port scan: which ports are present now, merged into the connection table of Setup.
#include <QString>
#include <QStringList>
#include <cstdint>

// Highest COM number; the tables have a row for each of 1..255 (row 0 unused).
constexpr int MaxComPort = 255;
constexpr int ComPortRows = MaxComPort + 1;

// Values of CurrentComPorts.
constexpr int32_t cpAbsent = 0;
constexpr int32_t cpPresent = 1; // during a scan: seen by this scan
constexpr int32_t cpUnseen = 2; // only during a scan: present at the previous scan, not seen yet

// What the last scan found, by COM number: presence, and the name row "COM%i (%s)" (empty when the
// device's name gave no description).
extern int32_t CurrentComPorts[ComPortRows];
extern QString CurrentComPortsFriendlyNames[ComPortRows];

// Every port absent, every name row empty.
void ClearComPortTables();

// Scans the present ports and merges them into Setup's connection table: marks serial entries present
// or absent, appends an entry for a new port, renames a present port's entry, and on the first run
// chooses the current entry. True when anything changed.
bool UpdateComPortsAvailable();

// The device of port `comNumber` went away while its line was open (the line hung up), whatever its node
// shows now: the port and its entry count as absent, so that the next scan that sees the port takes it as
// plugged in again. True when that changed anything.
bool MarkComPortGone(int comNumber);

// The same scan over a given list of device names in which a port shows as "(COM<n>)"; a null list
// stands for a device list that could not be had.
bool UpdateComPortsFromNames(const QStringList* friendlyNames);

#pragma once
// Firmware images beside the program: the folder that holds them and the newest one for a variant.
#include <QString>

// The firmware folder: "HexFiles" (in any letter case) in the program's folder, else in
// ../share/corvanite beside it; empty when neither exists.
QString FirmwareFolder();

// The newest firmware file named like "FXP_V*.HEX" (any letter case) in `folder`, for the logger's
// variant letter `wanted` (a blank for none: files of variant "a" or without a letter qualify).
// Files are looked at in name order; on equal versions the first stays. Returns its path and sets
// `version` and `found`; when nothing qualifies returns empty and leaves both alone; when the folder
// cannot be listed returns empty with `version` -1.
QString FindFXPLatest(const QString& folder, int& version, char wanted, char& found);

#pragma once
// The settings file: read over the defaults once at start, written anew from Setup at exit.
#include <QString>
#include <QStringList>

// The settings file's name in the data folder, and its full path there.
extern const char* const SettingsFileName;
QString SettingsFilePath();

// Reads the settings file into Setup (after LoadProgramDefaults): drops duplicate entries, packs the
// table, corrects the current index and adds the built-in network entry when no IP entry is kept.
// A file that exists but cannot be opened for reading and writing brings up the critical error box.
void LoadSavedSettings();
// Writes every setting to the settings file, replacing the old file in one step. Does nothing after
// a load that could not read the file, so the user's file is never replaced by defaults.
void SaveSystemSettings();

// A folder of the settings that this run shows another in place of (the computer explorer's, on a stick
// not plugged in today): `field` holds `folder` until Corvanite ends, and the settings file keeps the
// text the field held before, unless the user chooses a folder meanwhile.
void UseFolderForThisRun(QString& field, const QString& folder);
// The user chose the folder `field` holds: it is saved as chosen, also when it is the one used in place
// of the folder the settings named.
void FolderChosen(const QString& field);

// What the user is to be told, once, about the settings files since the last call: a file that could
// not be written or read as written, a folder of the settings that cannot be used. The main window
// shows each.
QStringList TakeSettingsNotices();

// The critical error box: its title, its text for a settings file, and the answers it gives.
extern const char* const SettingsErrorTitle;
QString SettingsErrorText(const QString& path);
enum class CriticalAnswer { Retry, Cancel };

// Shows the box and returns the answer. The default shows a modal message box with the stop icon,
// Retry and Cancel (Cancel without a QApplication); tests install their own. Null restores the default.
using SettingsErrorBoxHook = CriticalAnswer (*)(const QString& title, const QString& text);
void SetSettingsErrorBoxHook(SettingsErrorBoxHook hook);
CriticalAnswer ShowSettingsErrorBox(const QString& title, const QString& text);

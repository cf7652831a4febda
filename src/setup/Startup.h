#pragma once
// Where the program lives and where it keeps its data: the program's folder, the data folder chosen
// from the environment, and the read-only resources that lie beside the program.
#include <QString>
#include <QStringList>

// The running program's folder, without a trailing '/'; set once at start.
extern QString AppDirectory;

// The folder part of a program file's path, without a trailing '/' (the root stays "/").
QString ProgramFolder(const QString& programFilePath);
// Sets AppDirectory from the running program's path.
void InitAppDirectory();

// The environment variables that decide the data folder; an empty text stands for an unset variable.
struct DataFolderEnvironment {
    QString allUsersProfile; // ALLUSERSPROFILE
    QString xdgDataHome; // XDG_DATA_HOME
    QString home; // HOME
    static DataFolderEnvironment fromProcess();
};

// The data folder: ALLUSERSPROFILE (+ "/Application Data" when that exists) + "/Orlemark/Corvanite" when
// ALLUSERSPROFILE names an existing folder; else $XDG_DATA_HOME or ~/.local/share + "/Orlemark/Corvanite";
// else `appDirectory`. Creates the folders it chooses when missing; a failure is not reported.
QString ChooseDataDirectory(const DataFolderEnvironment& environment, const QString& appDirectory);

// Fixes Setup.DataDirectory from the process environment. The program takes no arguments: whatever
// is given is ignored. Call after InitAppDirectory and before any window exists.
void ProcessCommandLine(const QStringList& arguments = {});

// Where a read-only resource (manual, firmware folder) is looked for, by its name relative to the
// program: AppDirectory/name, then AppDirectory/../share/corvanite/name.
QStringList ResourcePlaces(const QString& name);
// The first of ResourcePlaces(name) that exists, else the first.
QString FindResource(const QString& name);

/*
 * Works out where the program lives and where its data goes. InitAppDirectory records the
 * program's folder. ProcessCommandLine then picks the data folder from the environment, falling
 * back to that program folder, and clears leftovers of interrupted saves there. FindResource looks
 * for read-only files relative to the program folder, so AppDirectory must be set before the other
 * two are used.
 */
#include "Startup.h"

#include "Settings.h"
#include "Setup.h"
#include "platform/PortMap.h"
#include "platform/WholeFile.h"
#include "util/Util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString AppDirectory;

namespace {

// Stops at one character, so "/" stays "/" while "/data//" becomes "/data".
QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Joins a base folder and a relative part, so the root folder gives "/part" and not "//part".
QString below(const QString& base, const QString& part)
{
    return (base == QLatin1String("/") ? QString() : base) + QLatin1Char('/') + part;
}

void createWhenMissing(const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        QDir().mkdir(folder);
}

} // namespace

// Keeps the final slash before trimming, so "/opt/app/prog" gives "/opt/app" and "/prog" gives
// "/"; a path with no '/' gives an empty text.
QString ProgramFolder(const QString& programFilePath)
{
    const qsizetype slash = programFilePath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return withoutTrailingSlashes(programFilePath.left(slash + 1));
}

void InitAppDirectory()
{
    AppDirectory = ProgramFolder(QCoreApplication::applicationFilePath());
}

DataFolderEnvironment DataFolderEnvironment::fromProcess()
{
    return { qEnvironmentVariable("ALLUSERSPROFILE"), qEnvironmentVariable("XDG_DATA_HOME"),
        qEnvironmentVariable("HOME") };
}

QString ChooseDataDirectory(const DataFolderEnvironment& environment, const QString& appDirectory)
{
    const QString company = QStringLiteral("Orlemark");
    const QString product = QStringLiteral("Orlemark/Corvanite");
    if (!environment.allUsersProfile.isEmpty() && QFileInfo(environment.allUsersProfile).isDir()) {
        QString base = withoutTrailingSlashes(QFileInfo(environment.allUsersProfile).absoluteFilePath());
        const QString applicationData = below(base, QStringLiteral("Application Data"));
        if (QFileInfo(applicationData).isDir())
            base = applicationData;
        // The plain mkdir creates one level only, so the parent is made before the product folder
        // beneath it.
        createWhenMissing(below(base, company));
        createWhenMissing(below(base, product));
        return below(base, product);
    }
    // A relative XDG_DATA_HOME is not valid and is passed over.
    QString base;
    if (!environment.xdgDataHome.isEmpty() && QDir::isAbsolutePath(environment.xdgDataHome))
        base = withoutTrailingSlashes(environment.xdgDataHome);
    else if (!environment.home.isEmpty())
        base = below(withoutTrailingSlashes(environment.home), QStringLiteral(".local/share"));
    if (base.isEmpty())
        return appDirectory;
    const QString folder = below(base, product);
    // mkpath makes every missing level at once; with HOME "/home/u/" and no XDG_DATA_HOME the
    // folder is "/home/u/.local/share/" followed by the product path.
    QDir().mkpath(folder);
    return folder;
}

void ProcessCommandLine(const QStringList& /*arguments*/)
{
    Setup.DataDirectory = ChooseDataDirectory(DataFolderEnvironment::fromProcess(), AppDirectory);
    // What a save cut off at an earlier run (a crash, a kill) left beside the two settings files.
    RemoveWriterLeftovers(Setup.DataDirectory, { SettingsFileName, PortMapFileName });
}

QStringList ResourcePlaces(const QString& name)
{
    return { DFC(AppDirectory, name),
        QDir::cleanPath(DFC(AppDirectory, QStringLiteral("../share/corvanite/") + name)) };
}

QString FindResource(const QString& name)
{
    const QStringList places = ResourcePlaces(name);
    for (const QString& place : places) {
        if (QFileInfo::exists(place))
            return place;
    }
    // When no place exists the first one is returned anyway, so a caller can get a path that is
    // not there.
    return places.first();
}

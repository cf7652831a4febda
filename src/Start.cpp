// Program entry: the application with its style and title, the program and data folders, the
// long-lived windows, and the event loop until the main window has closed.
#include "main/Main.h"
#include "platform/QuitSignals.h"
#include "setup/About.h"
#include "setup/EmeraldLightSlate.h"
#include "setup/NewChangeIP.h"
#include "setup/Preferences.h"
#include "setup/Startup.h"
#include "setup/TestControl.h"
#include "util/Util.h"

#include <QApplication>
#include <clocale>
#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Qt switches the C locale to the user's; the program's printf/scanf formats need "C".
    std::setlocale(LC_NUMERIC, "C");

    ApplyEmeraldLightSlate(app);
    QCoreApplication::setApplicationName("Corvanite");
    SetSoundHook([](unsigned int) { QApplication::beep(); });

    // Being told to end (logout, shutdown, kill) closes the main window the normal way, so the
    // settings are written. Installed first: a request during the start waits for the event loop.
    QuitSignals quitSignals;

    InitAppDirectory();
    ProcessCommandLine();

    // Closing the main window ends the program even while viewer windows are open.
    app.setQuitOnLastWindowClosed(false);

    auto mainWindow = std::make_unique<TMainF>();
    MainF = mainWindow.get();
    // Not quit(): that would ask every other window again, and one that stays would keep the program.
    QObject::connect(
        MainF, &TMainF::windowClosed, &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    AboutBox = new TAboutBox(MainF);
    NewChangeIPF = new TNewChangeIPF(MainF);
    PreferencesF = new TPreferencesF(MainF);

    QObject::connect(&quitSignals, &QuitSignals::quitRequested, MainF, [] {
        if (MainF)
            MainF->EndOnSignal();
    });

    // Inert unless a test names its socket.
    TestControl testControl;
    // Told to end while the start was under way (a box asked about the settings file): the window
    // closes without showing, so no link is opened only to be closed again.
    if (QuitSignals::requested())
        MainF->EndOnSignal();
    else
        MainF->show();
    app.exec();

    mainWindow.reset();
    return 0;
}

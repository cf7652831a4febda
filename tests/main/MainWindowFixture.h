#pragma once
// The main window started from a settings file whose current entry is a loopback port nobody listens on
// (the window links to nothing real), with the error reports it would have shown collected; and what
// tests of the device tab's computer-side pane share.
#include "../support/TestSupport.h"
#include "main/Main.h"
#include "setup/Setup.h"

#include <QByteArray>
#include <QListWidget>
#include <QSignalBlocker>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

class MainWindowFixture : public ::testing::Test {
protected:
    // Starts the window; `extraIni` follows the loopback entry in the settings file.
    void start(const QByteArray& extraIni = {})
    {
        ::Setup.DataDirectory = m_folder.dataDirectory();
        m_folder.seedIni(testsupport::DataFolder::loopbackIni() + extraIni);
        m_window = std::make_unique<TMainF>();
        MainF = m_window.get();
        m_window->setErrorReport([this](const QString& text) { m_errors << text; });
    }

    void TearDown() override
    {
        m_window.reset();
        MainF = nullptr;
    }

    testsupport::DataFolder m_folder;
    std::unique_ptr<TMainF> m_window;
    QStringList m_errors;
};

// Shows the window at a working size with the device tab current, its change signal held back so that
// the tab does not link; false when the window was not exposed.
inline bool showOnDeviceTabUnlinked(TMainF& window)
{
    window.resize(1000, 700);
    {
        const QSignalBlocker quiet(window.MainTabControl);
        window.MainTabControl->setCurrentWidget(window.FerroxPlusTabSheet);
    }
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

// The texts of a list's rows, all of them or the selected ones, in row order.
inline QStringList rowTexts(const QListWidget* list, bool selectedOnly = false)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        if (!selectedOnly || list->item(i)->isSelected())
            names << list->item(i)->text();
    return names;
}

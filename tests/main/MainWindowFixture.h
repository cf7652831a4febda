#pragma once
// The main window started from a settings file whose current entry is a loopback port nobody listens on
// (the window links to nothing real), with the error reports it would have shown collected.
#include "../support/TestSupport.h"
#include "main/Main.h"
#include "setup/Setup.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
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

#pragma once
// A hand for the tests that run the real program as a process: when CORVANITE_TEST_CONTROL names a
// Unix socket, the program connects to it and does what each line asks, as the user's mouse and keys
// would (trigger a menu item, click a button, pick a row, type, answer a file dialog, close a window),
// and reports what is on the screen. Without that variable it does nothing. The socket must lie in a
// folder of this user that no one else can write into, and be held by a process of this user;
// otherwise stderr says why and the program goes on without it.
#include <QObject>

class QLocalSocket;

class TestControl : public QObject {
public:
    // Connects when the variable is set; otherwise the object stays idle.
    explicit TestControl(QObject* parent = nullptr);
    TestControl(const TestControl&) = delete;
    TestControl& operator=(const TestControl&) = delete;

private:
    void readCommands();
    // One command line; returns the reply line ("ok ..." or "no ...").
    QByteArray run(const QByteArray& line);

    QLocalSocket* m_line = nullptr;
};

#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the UI thread, so the program can close its
// main window normally (and save its settings) when the session or a service manager ends it. The
// first of them also sets a limit: a program that has not ended EndLimitSeconds later, whatever holds
// it, is ended by SIGALRM.
#include <QObject>

class QSocketNotifier;

class QuitSignals : public QObject {
    Q_OBJECT
public:
    static constexpr unsigned EndLimitSeconds = 30;

    // Installs the handlers; one instance per program.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

signals:
    // One of the signals arrived (once per arrival).
    void quitRequested(int signalNumber);

private:
    void drain();

    QSocketNotifier* m_notifier = nullptr;
};

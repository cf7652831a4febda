#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the UI thread, so the program can close its
// main window normally (and save its settings) when the session or a service manager ends it. The
// first of them also sets a limit: a program that has not ended EndLimitSeconds later, whatever holds
// it, is ended by SIGALRM. Work that must not be cut (a store of an edit on its way to the logger, a
// firmware load) is waited for instead, at most WorkWaitSeconds, and coverWork() moves the limit past
// that wait.
#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Closing the window, its transfers' cancels included, with nothing to wait for.
    static constexpr unsigned EndLimitSeconds = 30;
    // A store or a firmware load that is still going after this is cut: the line is too slow or the
    // logger keeps it busy. A megabyte of image at 19200 baud goes in about nine minutes.
    static constexpr unsigned WorkWaitSeconds = 15 * 60;
    static constexpr int WorkWaitMs = int(WorkWaitSeconds) * 1000;
    // The limit while such work is waited for: it must leave the close its time after the wait.
    static constexpr unsigned WorkEndLimitSeconds = 16 * 60;
    static_assert(WorkEndLimitSeconds >= WorkWaitSeconds + EndLimitSeconds,
        "the last resort must outlast the wait for work and the close after it");

    // Installs the handlers; one instance per program.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // A signal's end waits for work that must not be cut: the limit, when a signal set it, moves to
    // WorkEndLimitSeconds from now. Call on the UI thread.
    static void coverWork();
    // One of the signals has arrived: the program is to end, and no box may hold it.
    static bool requested();
    // The instance that installed the handlers, or null.
    static QuitSignals* instance();
    // What a box would have shown, written as one line on stderr for an end that nobody is there to
    // answer a box in; gives the line.
    static QByteArray tell(const QString& text);

signals:
    // One of the signals arrived (once per arrival).
    void quitRequested(int signalNumber);

private:
    void drain();

    QSocketNotifier* m_notifier = nullptr;
};

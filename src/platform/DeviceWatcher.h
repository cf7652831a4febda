#pragma once
// Notices serial ports being plugged in or pulled out, and says so with one signal.
#include <QObject>
#include <QStringList>
#include <QTimer>

class DeviceWatcher : public QObject {
    Q_OBJECT
public:
    // How often the present ports are looked at; a change is reported once it has held for one more look.
    static constexpr int PollIntervalMs = 400;

    explicit DeviceWatcher(QObject* parent = nullptr);

    // Takes the present set as it is now and starts watching; stop() ends it.
    void start();
    void stop();
    bool isActive() const;

signals:
    // The set of present serial ports changed (in place of the system's device-change notice).
    void deviceChange();

private:
    void poll();
    // The present ports as node and identity; false when the device list cannot be read.
    static bool presentPorts(QStringList& ports);

    QTimer m_timer;
    QStringList m_reported; // the set at the last notice (or at start)
    QStringList m_lastSeen; // the set at the last look
};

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
    // Reports the next settled look even when it shows the same ports as the last notice. For a port
    // whose open line hung up: the program counts it as gone, but its node may be back before a look sees
    // it missing (a brown-out, a peer started again), and it must still hear of it.
    void reportNextLook();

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
    bool m_reportAnyway = false; // reportNextLook() was called since the last notice
};

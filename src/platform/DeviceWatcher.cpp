#include "DeviceWatcher.h"

#include "PortEnumerator.h"

#include <vector>

DeviceWatcher::DeviceWatcher(QObject* parent)
    : QObject(parent)
{
    m_timer.setInterval(PollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &DeviceWatcher::poll);
}

void DeviceWatcher::start()
{
    presentPorts(m_reported);
    m_lastSeen = m_reported;
    m_timer.start();
}

void DeviceWatcher::stop()
{
    m_timer.stop();
}

bool DeviceWatcher::isActive() const
{
    return m_timer.isActive();
}

void DeviceWatcher::reportNextLook()
{
    m_reportAnyway = true;
}

void DeviceWatcher::poll()
{
    // A plugged adapter shows its node a moment before udev adds its stable link; waiting until two
    // looks agree lets the scan see the device complete, so it is numbered by the link, not the node.
    QStringList now;
    if (!presentPorts(now))
        return;
    const bool settled = now == m_lastSeen;
    m_lastSeen = now;
    if (settled && (now != m_reported || m_reportAnyway)) {
        m_reported = now;
        m_reportAnyway = false;
        emit deviceChange();
    }
}

bool DeviceWatcher::presentPorts(QStringList& ports)
{
    std::vector<SerialDeviceInfo> devices;
    ports.clear();
    if (!PortEnumerator().presentDevices(devices))
        return false;
    for (const SerialDeviceInfo& device : devices)
        ports << device.node + u'\n' + device.identity;
    return true;
}

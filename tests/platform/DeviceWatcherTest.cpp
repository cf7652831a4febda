// The device-change notice: a socat port appearing or vanishing is reported within about a second, and
// nothing is reported while the set of ports stays as it is, unless the next look is asked for.
#include "platform/DeviceWatcher.h"

#include "../support/TestSupport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Runs the event loop until the watcher reports or `limitMs` passed; the time it took, or -1.
qint64 waitForNotice(DeviceWatcher& watcher, int limitMs)
{
    QEventLoop loop;
    QElapsedTimer clock;
    bool fired = false;
    auto connection = QObject::connect(&watcher, &DeviceWatcher::deviceChange, &loop, [&] {
        fired = true;
        loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    clock.start();
    loop.exec();
    QObject::disconnect(connection);
    return fired ? clock.elapsed() : -1;
}

TEST(DeviceWatcher, ReportsAPortPluggedAndPulledWithinASecond)
{
    constexpr int NoticeLimitMs = 1500;
    QTemporaryDir folder;
    SocatPair port(folder.path() + "/ttyV0", folder.path() + "/ttyV1");
    ScopedEnv onlyExtra("CORVANITE_ONLY_EXTRA_PORTS", "1");
    ScopedEnv extraPorts("CORVANITE_EXTRA_PORTS", port.linkA().toUtf8());

    DeviceWatcher watcher;
    watcher.start();
    EXPECT_EQ(waitForNotice(watcher, 1000), -1) << "no notice while nothing changes";

    ASSERT_TRUE(port.start());
    const qint64 plugged = waitForNotice(watcher, NoticeLimitMs);
    EXPECT_GE(plugged, 0) << "no notice within " << NoticeLimitMs << " ms of the port appearing";

    EXPECT_EQ(waitForNotice(watcher, 1000), -1) << "one notice per change";

    port.stop();
    const qint64 pulled = waitForNotice(watcher, NoticeLimitMs);
    EXPECT_GE(pulled, 0) << "no notice within " << NoticeLimitMs << " ms of the port vanishing";

    watcher.stop();
    EXPECT_FALSE(watcher.isActive());
}

TEST(DeviceWatcher, ReportsTheNextLookWhenAskedEvenIfNothingChanged)
{
    // A port whose line hung up and whose node was back before any look missed it.
    PtyPair port;
    ScopedEnv onlyExtra("CORVANITE_ONLY_EXTRA_PORTS", "1");
    ScopedEnv extraPorts("CORVANITE_EXTRA_PORTS", port.slavePath().toUtf8());

    DeviceWatcher watcher;
    watcher.start();
    EXPECT_EQ(waitForNotice(watcher, 1000), -1) << "no notice while nothing changes";
    watcher.reportNextLook();
    EXPECT_GE(waitForNotice(watcher, 1500), 0) << "the next look was not reported";
    EXPECT_EQ(waitForNotice(watcher, 1000), -1) << "only the next look";
}

} // namespace

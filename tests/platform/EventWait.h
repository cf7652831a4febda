#pragma once
// Lets queued signals arrive while a test waits for a condition.
#include <QEventLoop>
#include <QTimer>
#include <chrono>

// Runs the event loop until `done()` is true or `limit` passed; returns done()'s last answer. The
// loop sleeps in the event dispatcher between checks, so waiting costs no CPU.
template <typename Done>
bool waitUntil(Done done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(5), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

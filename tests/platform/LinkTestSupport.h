#pragma once
// Small aids for the link tests: waiting with the event loop running, and reproducible test data.
#include <QByteArray>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <random>

// Runs the event loop until `done()` is true or `limit` passed; returns done()'s last answer. The
// loop sleeps in the event dispatcher between checks, so waiting costs no CPU.
template <typename Done> bool waitUntil(Done done, std::chrono::milliseconds limit)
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

// `count` bytes of every value, the same for the same seed.
inline QByteArray randomBytes(int count, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray out(count, Qt::Uninitialized);
    for (char& c : out)
        c = char(gen() & 0xFF);
    return out;
}

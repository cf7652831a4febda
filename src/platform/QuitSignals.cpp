/*
 * Routes the quit signals through a socket pair. The handler only records the request, arms the
 * last-resort alarm and writes the signal number as one byte; a notifier on the UI thread reads
 * the bytes back and emits quitRequested for each. The module-level state is shared by the
 * handler, the static queries and the one installed instance.
 */
#include "platform/QuitSignals.h"

#include <QRegularExpression>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The self-pipe: the handler writes the signal number to one end, the UI thread reads the other.
int SignalPair[2] = { -1, -1 };
const int QuitSignalNumbers[] = { SIGTERM, SIGINT, SIGHUP };
volatile sig_atomic_t EndRequested = 0;
QuitSignals* Installed = nullptr;

// The saved errno is put back because the handler may interrupt code that still reads errno. Only
// the first signal arms the alarm, so later signals cannot push the limit back.
void onQuitSignal(int number)
{
    const int saved = errno;
    if (!EndRequested) {
        EndRequested = 1;
        ::alarm(QuitSignals::EndLimitSeconds);
    }
    const unsigned char b = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t n = ::write(SignalPair[1], &b, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    // When the pair cannot be made, no handler is installed and instance() stays null. Both ends
    // are non-blocking: a full buffer drops the byte instead of stalling the handler, and drain
    // stops at EAGAIN.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPair) != 0)
        return;
    ::fcntl(SignalPair[1], F_SETFL, ::fcntl(SignalPair[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(SignalPair[0], F_SETFL, ::fcntl(SignalPair[0], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(SignalPair[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::drain);

    struct sigaction sa { };
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int number : QuitSignalNumbers)
        ::sigaction(number, &sa, nullptr);
    // An ignored SIGALRM would be inherited from the parent: the limit must end the program.
    ::signal(SIGALRM, SIG_DFL);
    Installed = this;
}

QuitSignals::~QuitSignals()
{
    if (Installed == this)
        Installed = nullptr;
    // Default actions come back before the descriptors close, so no handler writes to a closed or
    // reused descriptor.
    struct sigaction sa { };
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int number : QuitSignalNumbers)
        ::sigaction(number, &sa, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    for (int& fd : SignalPair) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void QuitSignals::coverWork()
{
    if (EndRequested)
        ::alarm(WorkEndLimitSeconds);
}

bool QuitSignals::requested()
{
    return EndRequested != 0;
}

QuitSignals* QuitSignals::instance()
{
    return Installed;
}

QByteArray QuitSignals::tell(const QString& text)
{
    // A box's paragraphs run on in one line.
    static const QRegularExpression lineBreaks(QStringLiteral("\\s*\\n\\s*"));
    // Each run of whitespace around a line break becomes one space, so "Saved.", a blank line,
    // then "  Quit?" comes out as "Saved. Quit?".
    const QByteArray line = QString(text).replace(lineBreaks, QStringLiteral(" ")).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    return line;
}

void QuitSignals::drain()
{
    unsigned char buf[16];
    ssize_t n;
    while ((n = ::read(SignalPair[0], buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            emit quitRequested(buf[i]);
}

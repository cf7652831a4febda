#pragma once
// Owns one serial line on POSIX termios: opens it with an entry's settings, writes from any thread,
// hands received blocks to attached clients and then to the UI thread, and reports line changes.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class SerialPort;

// A transfer component attached to a port. Every received block goes to each active client before
// the port's own rxBlock signal, which is left out for a block a client took as its own. Clients are
// called on the port's reader thread, in order; a client
// may block there to apply back-pressure (the reader then stops taking bytes from the device, so the
// kernel's buffers and the line's flow hold them). A blocked client must return when the port closes.
// A block holds at most SerialPort::ReadBlockSize bytes, so a client that waits for room must be able
// to take a block in parts (or hold at least that much).
class SerialClient {
public:
    virtual ~SerialClient() = default;
    // Received bytes, in arrival order. True when the client took the whole block as its own (a
    // running transfer): the owner's thread then never sees it, so the transfer neither waits for a
    // busy owner nor costs it a wake-up per block.
    virtual bool DataChanged(const char* block, int count) = 0;
    // The port closed or hung up while the client was attached: wake any waiter.
    virtual void PortClosing() { }
};

// Stop-bit, parity and purge codes as the menus and the transfer engine use them.
enum SerialStopBits { sbOne = 0, sbOneAndHalf = 1, sbTwo = 2 };
enum SerialParity { paNone = 0, paOdd = 1, paEven = 2, paMark = 3, paSpace = 4 };

class SerialPort : public QObject {
    Q_OBJECT
public:
    // Rates the port accepts, in bit/s; any whole rate between them is set exactly (no rate table).
    static constexpr uint32_t MinBaudRate = 300;
    static constexpr uint32_t MaxBaudRate = 4000000;
    // The largest block handed to clients and to rxBlock at once.
    static constexpr int ReadBlockSize = 16000;

    explicit SerialPort(QObject* parent = nullptr);
    ~SerialPort() override;

    // The port is named by its COM number, resolved to a device node through the port map;
    // setDeviceNode names the node directly (tests and tools).
    void setPort(int comNumber);
    int port() const;
    void setDeviceNode(const QString& node);
    QString deviceNode() const;

    // Line settings; applied at open, and at once when the port is open. Each returns false and
    // keeps the previous setting when the line cannot take it (lastError() says why).
    bool setBaudRate(uint32_t baud);
    bool setDataBits(int bits);
    bool setStopBits(int code);
    bool setParity(int code);
    bool setDtr(bool on);
    bool setRts(bool on);
    uint32_t baudRate() const;
    int dataBits() const;
    int stopBits() const;
    int parity() const;
    bool dtr() const;
    bool rts() const;

    // Opens the node exclusively with the settings; false and lastError() when it cannot.
    bool open();
    void close();
    bool isOpen() const;
    QString lastError() const;

    // Writes every byte, from any thread (serialised); false when the port is closed or the write failed.
    bool write(const char* data, int count);
    bool writeByte(char byte);
    bool writeText(const QByteArray& text);
    // Writes what the driver takes now, without waiting for room: the bytes taken (0 while its buffer
    // is full, as a line held by flow control or a slow reader leaves it), -1 when the port is closed or
    // the write failed. For a caller on the UI thread that tries again later instead of blocking.
    qint64 writeSome(const char* data, qint64 count);
    // Bytes still queued for output in the driver.
    int outputQueued() const;
    // Discards pending input, output or both.
    void purgeInput();
    void purgeOutput();
    void purgeBoth();
    // Holds the line in break for `ms` milliseconds (blocking the caller that long; other writers wait).
    bool sendBreak(int ms);
    // Sets or clears the break state, for a caller that lets its event loop run while the break lasts.
    bool setBreak(bool on);

    // Modem status lines; false when unknown (a pseudo-terminal has none).
    bool cts() const;
    bool dsr() const;
    bool rlsd() const;

    // The highest rate to switch a logger to on this node, from the driver behind it (a documented
    // table per driver; one of 921600, 128000, 115200 or 19200, as the original port query gave).
    static uint32_t maxBaudRateFor(const QString& node);
    // The same answer for a driver name as sysfs gives it; `uartClock` is the UART's clock in Hz when
    // sysfs reports one (0 otherwise), which then decides.
    static uint32_t maxBaudRateForDriver(const QString& driver, uint64_t uartClock = 0);

    // Clients are attached and detached on any thread. detachClient returns only when the reader is no
    // longer inside that client (a client blocked in DataChanged must be released first, or detach
    // itself from within its own call).
    void attachClient(SerialClient* client);
    void detachClient(SerialClient* client);

    // A client that waits for input on a thread of its own (a running transfer) may take the reading
    // over, so that a block reaches it on that thread without a hand-over from the reader thread. Between
    // beginPull and endPull (one each, from any thread) the reader thread reads only to hear of a hang-up;
    // pull() waits up to `ms` for input (or for `wakeFd`, or the port closing), reads at most `maxBytes`
    // and hands the block on exactly as the reader thread would: to every client, then to the owner unless
    // a client took it. False when the port is closed or closing or the device failed: the caller then
    // waits by its own means and the reader thread reports what happened.
    void beginPull();
    void endPull();
    bool pull(int ms, int wakeFd, int maxBytes);

signals:
    // A received block, on the thread that owns the port (the UI thread), after the clients saw it;
    // none for a block a client took.
    void rxBlock(const QByteArray& block);
    void ctsChanged(bool on);
    void dsrChanged(bool on);
    void rlsdChanged(bool on);
    // The device went away (unplugged, or the other end of a pseudo-terminal closed). Sent once, after
    // the last block; the port stops reading and gives up its lock on the node, and stays open until
    // close(). Not sent once the port has been closed (or closed and opened again) in the meantime.
    void hangUp();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

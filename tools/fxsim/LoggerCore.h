#pragma once
// The logger's console without any I/O: takes received bytes, answers with echo and reply lines, works the
// file system in a host folder, runs the YMODEM receive, and asks its transport for the rest (rate switch,
// hang-up, the external YMODEM sender) through a list of actions.
#include "DeviceFs.h"
#include "YmodemReceiver.h"
#include "YmodemSender.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fxsim {

// A fault the tests ask for at the n-th time a command arrives (n 0: every time).
struct Fault {
    // EndErr (DLY only): the whole file is taken and acknowledged, end block and all, and then answered
    // with ERR#10 Disk full; no file is kept (a logger whose flash is full when it closes the file).
    enum Kind { Fail, Silent, Delay, Garble, Drop, EndErr };
    Kind kind = Fail;
    std::string command;  // ENQ, BAUD, CK, CK=, TREE, DIR, REN, STORE, MD, DEL, RD, COPY, ULY, DLY, NF
    int nth = 0;
};

struct CoreOptions {
    std::filesystem::path root;
    // Identity: "FXP" + fourth character + "%03d" version + letter + ' ' + date; or a whole line.
    int firmwareVersion = 106;
    char firmwareLetter = 'a';
    std::string firmwareDate = "08/20/20";
    char identityFourth = ' ';
    std::optional<std::string> identityLine;
    uint32_t maxBaud = 921600;
    std::set<uint32_t> bauds;  // accepted "BAUD=" rates; empty: the standard set up to maxBaud
    int64_t clockOffset = 0;   // seconds added to the computer's local time
    bool clockInvalid = false; // answer "CK" with an impossible date until "CK=" sets the clock
    bool storeAppend = false;
    bool rdRecursive = true;
    bool copyOverwrite = false;
    bool copyErr = false;      // every file copy ends "...ERR!"
    bool dates1980 = false;    // the listing dates every entry 1980-01-01
    // Lines every listing holds after its entries, byte for byte (names no real file system holds).
    std::vector<std::string> listLines;
    // Lines the tree of the root holds after its folders, byte for byte.
    std::vector<std::string> treeLines;
    // Paths may hold "." and ".." steps, as a logger with a plain path walk takes them.
    bool dotDot = false;
    std::optional<uint64_t> freeSpace;
    std::chrono::milliseconds cInterval{1000};
    bool keepPartial = false;
    bool silentEnd = false;  // a file received by "DLY" never gets its end answered
    // A file received by "DLY" takes at most this many bytes: the block past them is answered CAN CAN
    // and ERR#10 Disk full (the part that fitted stays with keepPartial).
    std::optional<uint64_t> diskRoom;
    // "DLY": the link drops once this many bytes of the file are in (the part stays with keepPartial).
    std::optional<uint64_t> dropInFile;
    std::optional<std::filesystem::path> firmwareOut;
    bool ownSender = false;  // "ULY" sends with the simulator's own YMODEM sender instead of the external one
    int growBy = 0; // "ULY" first appends this many bytes to the file (a file being logged to)
    bool readyWithoutSize = false; // "ULY"'s ready line gives no size
    YmodemSender::Settings sender;
    std::vector<Fault> faults;
    std::chrono::milliseconds faultDelay{1000};
};

// What the transport must do besides writing bytes.
struct Action {
    enum Kind {
        Write,        // bytes, written `delay` after the previous action's bytes
        SwitchRate,   // after the output has drained, change the line rate to `rate`
        Hangup,       // drop the TCP client, or make the pseudo-terminal vanish
        StartSender,  // run the external YMODEM sender on `hostPath`; report its end with senderFinished()
        Note,         // a remark for the transcript
        Reboot,       // stay silent for `delay`, then go back to the power-on rate
    };
    Kind kind = Write;
    std::string bytes;
    std::chrono::milliseconds delay{0};
    uint32_t rate = 0;
    std::filesystem::path hostPath;
};

class LoggerCore {
public:
    explicit LoggerCore(CoreOptions options);
    ~LoggerCore();

    // Received bytes; `now` drives the transfer time-outs. Returns how many were taken: it stops when the
    // external sender starts, which the rest belongs to.
    size_t receive(const char* data, size_t n, Clock::time_point now);
    void tick(Clock::time_point now);
    // Takes the actions produced so far, in order.
    std::vector<Action> takeActions();

    // The external sender started by StartSender has ended.
    void senderFinished(int exitCode);
    bool senderRunning() const { return m_mode == Mode::Sending; }
    // A new connection: back to the command line, any transfer dropped.
    void reset();

    // The identity line without its line end.
    std::string identity() const;
    // The clock reply without its line end ("Time=... Date=...").
    std::string clockLine() const;
    // Accepted "BAUD=" rate?
    bool acceptsBaud(uint32_t rate) const;

    DeviceFs& fs() { return m_fs; }

private:
    // Sending: the external sender has the line; SendingOwn: the simulator's own sender.
    enum class Mode { Command, Store, Receiving, Sending, SendingOwn };
    void commandByte(char c, Clock::time_point now);
    void runLine(const std::string& line, Clock::time_point now);
    // Output helpers.
    void echo(const std::string& bytes);
    void reply(const std::string& line);
    void flushReply();
    void note(const std::string& text);
    // Decides the faults for this command; returns false when the command must not run.
    bool applyFaults(const std::string& command);

    void cmdBaud(const std::string& arg);
    void cmdClockSet(const std::string& arg);
    void cmdTree(const std::string& arg);
    void cmdDir(const std::string& arg);
    // Where a file is to be written; replies the logger's error and gives nothing when it cannot be.
    std::optional<Resolved> fileTarget(const std::string& path);
    void cmdStore(const std::string& path);
    void cmdCopy(const std::vector<std::string>& args);
    void cmdUly(const std::vector<std::string>& args, Clock::time_point now);
    void endSend();
    void cmdDly(const std::vector<std::string>& args, Clock::time_point now);
    void cmdFirmware(Clock::time_point now);
    // Starts the YMODEM receive into `target` (a host file), or into memory for a firmware image.
    void startReceive(std::optional<std::filesystem::path> target, bool firmware, Clock::time_point now);
    void receiveBytes(const char* data, size_t n, Clock::time_point now);
    void endReceive();
    void endFirmware();

    CoreOptions m_opt;
    DeviceFs m_fs;
    std::vector<Action> m_actions;
    Mode m_mode = Mode::Command;
    std::string m_line;
    bool m_lineTooLong = false;
    std::string m_pendingReply;
    // The fault state of the command being answered.
    bool m_garble = false;
    bool m_delay = false;
    bool m_endErr = false;
    std::map<std::string, int> m_counts;
    // STORE
    std::unique_ptr<FILE, int (*)(FILE*)> m_store{nullptr, &std::fclose};
    std::string m_storePath;
    // DLY and NF=YES!
    std::unique_ptr<YmodemReceiver> m_rx;
    std::unique_ptr<YmodemSender> m_tx;
    bool m_firmware = false;
    std::string m_rxPath;
};

// Checks an Intel HEX image: every record starts with ':', its checksum is right, and an end record is
// present with nothing after its line. Returns an empty text when good, else what is wrong.
std::string checkIntelHex(const std::string& image);

// Reads the version and letter from a firmware name "FXP_V<ddd>[letter].HEX"; false when it is not one.
bool firmwareFromName(const std::string& name, int& version, char& letter);

}  // namespace fxsim

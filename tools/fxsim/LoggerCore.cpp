/*
 * Emulates the logger's command console. Bytes go into receive(), which routes them by mode:
 * command-line editing and dispatch, raw text capture for STORE, a YMODEM receiver for DLY and
 * firmware, or a YMODEM sender for ULY. Every effect the link must carry out is queued as an
 * Action in m_actions: write bytes, switch rate, hang up, reboot, start the external sender, or a
 * transcript note. The link drains them with takeActions() and must call tick() so transfer
 * timeouts fire. Replies collect in m_pendingReply and go out with flushReply(), which applies any
 * fault set up for the command.
 */
#include "LoggerCore.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace fxsim {

namespace {

// Longest command line kept; extra characters are still echoed but only mark the line too long.
constexpr size_t MaxLine = 300;
// How long the Reboot action after a firmware upload is delayed.
constexpr std::chrono::milliseconds RebootSilence{2000};
// Rates accepted by BAUD= when no explicit rate set is configured, further capped by maxBaud.
constexpr uint32_t StandardBauds[] = {300,   600,   1200,   2400,   4800,   9600,   14400,  19200,
                                      38400, 57600, 115200, 128000, 230400, 460800, 921600};

// ASCII-only upper-casing, so the result does not depend on the locale.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// Strips blanks and tabs only; an all-blank string gives an empty result.
std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Arguments: "quoted" (no escapes) or bare tokens separated by blanks.
std::vector<std::string> splitArgs(const std::string& s)
{
    // For example `"my file.txt" b.txt` gives ["my file.txt", "b.txt"]; a quote with no closing
    // quote runs to the end of the string.
    std::vector<std::string> args;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ' || s[i] == '\t') {
            ++i;
        } else if (s[i] == '"') {
            size_t e = s.find('"', i + 1);
            if (e == std::string::npos)
                e = s.size();
            args.push_back(s.substr(i + 1, e - i - 1));
            i = e + 1;
        } else {
            size_t e = s.find_first_of(" \t", i);
            if (e == std::string::npos)
                e = s.size();
            args.push_back(s.substr(i, e - i));
            i = e;
        }
    }
    return args;
}

// Output longer than the 600-byte buffer is cut off by snprintf rather than overflowing.
std::string format(const char* fmt, auto... args)
{
    char buf[600];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// Scrambles a reply with a fixed XOR mask but leaves CR and LF in place, and never creates new
// ones, so the receiving side still sees the same line breaks.
std::string garbled(const std::string& s)
{
    std::string g = s;
    for (char& c : g) {
        if (c == CR || c == LF)
            continue;
        c = char(c ^ 0x5A);
        if (c == CR || c == LF)
            c = char(0xFF);
    }
    return g;
}

}  // namespace

LoggerCore::LoggerCore(CoreOptions options)
    : m_opt(std::move(options))
    , m_fs(m_opt.root)
{
    // The filesystem view takes its free-space and ".." settings from the options once, at
    // construction.
    m_fs.setFixedFreeSpace(m_opt.freeSpace);
    m_fs.setDotDot(m_opt.dotDot);
}

// reset() ends any open DLY receive, so its partial file is kept or removed before the core goes
// away.
LoggerCore::~LoggerCore() { reset(); }

std::vector<Action> LoggerCore::takeActions()
{
    // Swapping hands over all queued actions and leaves the queue empty for the next round.
    std::vector<Action> out;
    out.swap(m_actions);
    return out;
}

std::string LoggerCore::identity() const
{
    // A configured identity line overrides the one built from the firmware fields; endFirmware()
    // clears it when a new version is installed.
    if (m_opt.identityLine)
        return *m_opt.identityLine;
    return format("FXP%c%03d%c %s", m_opt.identityFourth, m_opt.firmwareVersion, m_opt.firmwareLetter,
                  m_opt.firmwareDate.c_str());
}

std::string LoggerCore::clockLine() const
{
    // An invalid clock reports all zeros until CK= sets it.
    if (m_opt.clockInvalid)
        return "Time=00:00:00 Date=00/00/2000";
    // clockOffset is the difference set by CK=, so the reported time keeps running from the value
    // that was set.
    std::time_t t = std::time(nullptr) + m_opt.clockOffset;
    std::tm tm {};
    localtime_r(&t, &tm);
    return format("Time=%02d:%02d:%02d Date=%02d/%02d/%04d", tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_year + 1900);
}

bool LoggerCore::acceptsBaud(uint32_t rate) const
{
    // An explicit rate set replaces the standard list and maxBaud entirely.
    if (!m_opt.bauds.empty())
        return m_opt.bauds.count(rate) > 0;
    return rate <= m_opt.maxBaud && std::find(std::begin(StandardBauds), std::end(StandardBauds), rate)
        != std::end(StandardBauds);
}

void LoggerCore::echo(const std::string& bytes)
{
    if (bytes.empty())
        return;
    // Bytes with no delay are appended to a trailing undelayed write, so an echo and the reply
    // after it can leave as one write.
    if (!m_actions.empty() && m_actions.back().kind == Action::Write && m_actions.back().delay.count() == 0) {
        m_actions.back().bytes += bytes;
        return;
    }
    Action a;
    a.bytes = bytes;
    m_actions.push_back(std::move(a));
}

// Lines only collect here; nothing reaches the link until flushReply().
void LoggerCore::reply(const std::string& line) { m_pendingReply += line + "\r\n"; }

void LoggerCore::flushReply()
{
    if (m_pendingReply.empty())
        return;
    Action a;
    // m_garble and m_delay were set by applyFaults() for the command being answered.
    a.bytes = m_garble ? garbled(m_pendingReply) : m_pendingReply;
    a.delay = m_delay ? m_opt.faultDelay : std::chrono::milliseconds(0);
    m_pendingReply.clear();
    // Undelayed replies go through echo() to merge with the preceding echo; delayed ones stay
    // separate so the delay applies to them alone.
    if (a.delay.count() == 0) {
        echo(a.bytes);
        return;
    }
    m_actions.push_back(std::move(a));
}

void LoggerCore::note(const std::string& text)
{
    Action a;
    a.kind = Action::Note;
    a.bytes = text;
    m_actions.push_back(std::move(a));
}

bool LoggerCore::applyFaults(const std::string& command)
{
    // Fault flags are per command, so each call clears the previous command's flags first.
    m_garble = m_delay = m_endErr = false;
    // Counts this command name's uses; a fault with nth 0 applies every time, otherwise only on
    // that use. For example a Fail fault on "DIR" with nth 2 answers the second DIR with a disk
    // error and does not run it.
    int count = ++m_counts[command];
    bool run = true;
    // Several faults can match one use; any of Fail, Silent or Drop keeps the command from
    // running.
    for (const Fault& f : m_opt.faults) {
        if (f.command != command || (f.nth != 0 && f.nth != count))
            continue;
        switch (f.kind) {
        case Fault::Fail:
            reply(errorLine(DevError::DiskError));
            run = false;
            break;
        case Fault::Silent:
            run = false;
            break;
        case Fault::Delay:
            m_delay = true;
            break;
        case Fault::Garble:
            m_garble = true;
            break;
        case Fault::Drop: {
            note("hang-up at " + command + " #" + std::to_string(count));
            Action a;
            a.kind = Action::Hangup;
            m_actions.push_back(a);
            run = false;
            break;
        }
        case Fault::EndErr:
            m_endErr = true;
            break;
        }
    }
    return run;
}

// Returns how many bytes were consumed; the mode can change part way through, so each pass routes
// the rest by the current mode.
size_t LoggerCore::receive(const char* data, size_t n, Clock::time_point now)
{
    size_t i = 0;
    while (i < n) {
        switch (m_mode) {
        case Mode::Sending:
            // While the external sender runs nothing is consumed, and the remaining bytes are left
            // to the caller.
            return i;
        case Mode::SendingOwn: {
            // The sender may consume only part of the buffer; the rest is handled in the next
            // pass, in command mode if the transfer has just finished.
            i += m_tx->feed(data + i, n - i, now, m_pendingReply);
            flushReply();
            if (m_tx->finished())
                endSend();
            break;
        }
        case Mode::Receiving: {
            size_t used = m_rx->feed(data + i, n - i, now, m_pendingReply);
            i += used;
            flushReply();
            if (m_rx->finished())
                endReceive();
            break;
        }
        case Mode::Store:
            // CAN ends STORE capture and is not written to the file.
            if (data[i] == CAN) {
                m_store.reset();
                reply("Closed file: " + m_storePath);
                flushReply();
                m_mode = Mode::Command;
            } else if (m_store) {
                std::fputc(data[i], m_store.get());
            }
            ++i;
            break;
        case Mode::Command:
            commandByte(data[i++], now);
            break;
        }
    }
    return i;
}

void LoggerCore::commandByte(char c, Clock::time_point now)
{
    unsigned char u = (unsigned char)c;
    // ENQ is answered at once, without waiting for CR, and leaves the line being typed untouched.
    if (c == ENQ) {
        if (applyFaults("ENQ"))
            reply(identity());
        flushReply();
        return;
    }
    // ETX and CAN throw away the line being typed without any echo.
    if (c == ETX || c == CAN) {
        m_line.clear();
        m_lineTooLong = false;
        return;
    }
    if (c == CR) {
        echo("\r\n");
        std::string line;
        line.swap(m_line);
        // An overlong line is rejected as a whole at CR instead of being run cut short.
        if (m_lineTooLong) {
            m_lineTooLong = false;
            reply(errorLine(DevError::LineTooLong));
            flushReply();
            return;
        }
        runLine(line, now);
        return;
    }
    // Backspace is echoed as back, space, back so the terminal erases the character; on an empty
    // line nothing is echoed.
    if (c == BS || c == DEL) {
        if (!m_line.empty()) {
            m_line.pop_back();
            echo("\b \b");
        }
        return;
    }
    // Tab and printable bytes, including those above 0x7F, are echoed; past MaxLine they are no
    // longer stored.
    if (c == '\t' || (u >= 0x20 && u != 0x7F)) {
        echo(std::string(1, c));
        if (m_line.size() < MaxLine)
            m_line += c;
        else
            m_lineTooLong = true;
    }
    // LF and the other control bytes are ignored.
}

void LoggerCore::runLine(const std::string& raw, Clock::time_point now)
{
    std::string line = trim(raw);
    if (line.empty())
        return;
    // Commands are matched on the upper-cased line, but arguments are taken from the original so
    // names keep their case.
    std::string up = upper(line);
    // BAUD=, CK= and NF=YES! are matched as whole tokens with no blank after the word, unlike the
    // commands further down.
    if (up.rfind("BAUD=", 0) == 0) {
        if (applyFaults("BAUD"))
            cmdBaud(line.substr(5));
    } else if (up.rfind("CK=", 0) == 0) {
        if (applyFaults("CK="))
            cmdClockSet(line.substr(3));
    } else if (up == "CK") {
        if (applyFaults("CK"))
            reply(clockLine());
    } else if (up == "NF=YES!") {
        if (applyFaults("NF"))
            cmdFirmware(now);
    } else {
        size_t sp = line.find_first_of(" \t");
        std::string word = upper(line.substr(0, sp));
        std::string rest = sp == std::string::npos ? std::string() : trim(line.substr(sp));
        auto args = splitArgs(rest);
        static const std::set<std::string> known = {"TREE", "DIR", "REN", "STORE", "MD",
                                                    "DEL",  "RD",  "COPY", "ULY",   "DLY"};
        if (!known.count(word)) {
            // An unknown command never goes through applyFaults(), so flags left from the previous
            // command are cleared by hand before the error reply.
            m_garble = m_delay = false;
            reply(errorLine(DevError::UnknownCommand));
        } else if (applyFaults(word)) {
            // Simple commands answer OK or the error line for the filesystem's result.
            auto result = [&](DevError e) { reply(e == DevError::None ? "OK" : errorLine(e)); };
            // Missing arguments are answered as a bad name.
            auto need = [&](size_t n) {
                if (args.size() >= n)
                    return true;
                reply(errorLine(DevError::BadName));
                return false;
            };
            if (word == "TREE") {
                cmdTree(rest);
            } else if (word == "DIR") {
                cmdDir(rest);
            } else if (word == "REN") {
                if (need(2))
                    result(m_fs.rename(args[0], args[1]));
            } else if (word == "MD") {
                if (need(1))
                    result(m_fs.makeFolder(args[0]));
            } else if (word == "DEL") {
                if (need(1))
                    result(m_fs.deleteFile(args[0]));
            } else if (word == "RD") {
                if (need(1))
                    result(m_fs.removeFolder(args[0], m_opt.rdRecursive));
            } else if (word == "COPY") {
                cmdCopy(args);
            } else if (word == "ULY") {
                cmdUly(args, now);
            } else if (word == "DLY") {
                cmdDly(args, now);
            } else if (word == "STORE") {
                if (need(1))
                    cmdStore(args[0]);
            }
        }
    }
    // One flush per line sends every reply the command queued, after the CR/LF echo.
    flushReply();
}

void LoggerCore::cmdBaud(const std::string& arg)
{
    std::string a = trim(arg);
    uint64_t rate = 0;
    // At most nine digits, so the value cannot overflow before it is checked; an empty argument or
    // any non-digit is a bad rate.
    bool digits = !a.empty() && a.size() <= 9;
    for (char c : a) {
        if (c < '0' || c > '9')
            digits = false;
        else
            rate = rate * 10 + uint64_t(c - '0');
    }
    if (!digits || !acceptsBaud(uint32_t(rate))) {
        reply(errorLine(DevError::BadBaud));
        return;
    }
    // The OK is flushed before the SwitchRate action is queued, so it goes out at the old rate.
    // For example BAUD=38400 answers OK at the current rate, then switches.
    reply("OK");
    flushReply();
    Action a2;
    a2.kind = Action::SwitchRate;
    a2.rate = uint32_t(rate);
    m_actions.push_back(a2);
}

void LoggerCore::cmdClockSet(const std::string& arg)
{
    int mo = 0, d = 0, y = 0, h = 0, mi = 0, s = 0, used = 0;
    std::string a = trim(arg);
    // The %n check makes trailing text a bad date: the argument must be exactly
    // MM/DD/YYYY,hh:mm:ss, for example 03/15/2024,13:05:00.
    bool ok = std::sscanf(a.c_str(), "%2d/%2d/%4d,%2d:%2d:%2d%n", &mo, &d, &y, &h, &mi, &s, &used) == 6
        && size_t(used) == a.size();
    // February is allowed 29 days here; the leap-year test below rejects 02/29 in other years,
    // such as 2023.
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    ok = ok && y >= 1980 && y <= 2099 && mo >= 1 && mo <= 12 && d >= 1 && d <= days[mo - 1] && h < 24 && mi < 60
        && s < 60 && h >= 0 && mi >= 0 && s >= 0;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (ok && mo == 2 && d == 29 && !leap)
        ok = false;
    if (!ok) {
        reply(errorLine(DevError::BadDate));
        return;
    }
    std::tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // tm_isdst -1 lets mktime decide whether daylight saving applies to the date given.
    tm.tm_isdst = -1;
    // The offset between the set time and now is stored, and clockLine() adds it to the current
    // time.
    m_opt.clockOffset = int64_t(std::mktime(&tm)) - int64_t(std::time(nullptr));
    m_opt.clockInvalid = false;
    reply("OK");
}

void LoggerCore::cmdTree(const std::string& arg)
{
    // An empty argument means the root; a missing folder or a file is answered as not found.
    auto r = m_fs.resolve(arg.empty() ? "/" : arg);
    if (!r || !r->exists || !r->isDir) {
        reply(errorLine(DevError::NotFound));
        return;
    }
    reply("Directory TREE for " + (arg.empty() ? std::string("\\") : arg));
    reply("------------------------");
    for (const auto& [depth, name] : m_fs.tree(r->host))
        reply(std::string(size_t(depth - 1) * 2, ' ') + name);
    // The configured extra tree lines are appended only when listing the root.
    if (r->devicePath == "/")
        for (const std::string& line : m_opt.treeLines)
            reply(line);
    reply("");
}

void LoggerCore::cmdDir(const std::string& arg)
{
    std::string a = arg;
    // A quoted path has its quotes stripped first.
    if (a.size() >= 2 && a.front() == '"' && a.back() == '"')
        a = a.substr(1, a.size() - 2);
    std::string folder = a, mask;
    size_t cut = a.find_last_of("/\\");
    std::string last = cut == std::string::npos ? a : a.substr(cut + 1);
    // A last component holding * or ? becomes the mask and the part before it the folder. For
    // example LOGS\*.CSV lists LOGS with mask *.CSV, and *.CSV alone lists the root.
    if (last.find_first_of("*?") != std::string::npos) {
        mask = last;
        folder = cut == std::string::npos ? std::string() : a.substr(0, cut);
    }
    auto r = m_fs.resolve(folder.empty() ? "/" : folder);
    if (!r || !r->exists || !r->isDir) {
        reply(errorLine(DevError::NotFound));
        return;
    }
    reply(" Directory of " + r->devicePath);
    unsigned files = 0, dirs = 0;
    unsigned long long total = 0;
    for (const DevEntry& e : m_fs.list(r->host, mask)) {
        std::tm tm {};
        // With dates1980 every entry shows 1980-01-01 00:00:00 instead of its modification time.
        if (m_opt.dates1980) {
            tm.tm_year = 80;
            tm.tm_mday = 1;
        } else {
            std::time_t t = std::time_t(e.mtime);
            localtime_r(&t, &tm);
        }
        std::string stamp = format("%04d-%02d-%02d  %02d:%02d:%02d    ", tm.tm_year + 1900, tm.tm_mon + 1,
                                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        if (e.isDir) {
            ++dirs;
            reply(stamp + format("%-14s ", "<DIR>") + e.name);
        } else {
            ++files;
            total += e.size;
            reply(stamp + format("%-14llu ", (unsigned long long)e.size) + e.name);
        }
    }
    for (const std::string& line : m_opt.listLines)
        reply(line);
    // The totals count only the entries listed, so with a mask they cover just the matches.
    reply(format("%17u File(s) %12llu bytes", files, total));
    reply(format("%17u Dir(s) %13llu bytes free", dirs, (unsigned long long)m_fs.freeSpace()));
}

std::optional<Resolved> LoggerCore::fileTarget(const std::string& path)
{
    auto r = m_fs.resolve(path);
    // A directory or an invalid file name is a bad name, and is checked before whether the parent
    // folder exists.
    if (!r || r->isDir || !DeviceFs::validName(r->host.filename().string())) {
        reply(errorLine(DevError::BadName));
        return std::nullopt;
    }
    if (!r->parentExists) {
        reply(errorLine(DevError::NotFound));
        return std::nullopt;
    }
    return r;
}

void LoggerCore::cmdStore(const std::string& path)
{
    auto r = fileTarget(path);
    if (!r)
        return;
    // storeAppend chooses between adding to an existing file and starting it afresh.
    m_store.reset(std::fopen(r->host.c_str(), m_opt.storeAppend ? "ab" : "wb"));
    if (!m_store) {
        reply(errorLine(DevError::DiskError));
        return;
    }
    m_storePath = path;
    // From here every byte goes to the file until CAN.
    m_mode = Mode::Store;
    reply("Storing text in File: " + path);
}

void LoggerCore::cmdCopy(const std::vector<std::string>& args)
{
    if (args.size() < 2) {
        reply(errorLine(DevError::BadName));
        return;
    }
    auto src = m_fs.resolve(args[0]);
    // A source that is an existing folder is copied as a whole and answered with the file count;
    // anything else goes the single-file way.
    if (src && src->exists && src->isDir) {
        int files = 0;
        DevError e = m_fs.copyFolder(args[0], args[1], files);
        reply(e == DevError::None ? "Files Copied = " + std::to_string(files) : errorLine(e));
        return;
    }
    std::string target = m_fs.copyTarget(args[0], args[1]);
    // copyErr fails every file copy with a disk error without touching the files.
    DevError e = m_opt.copyErr ? DevError::DiskError
                               : m_fs.copyFileInto(args[0], args[1], m_opt.copyOverwrite, target);
    // The Copying line names the resolved target and ends in ERR! on any failure.
    reply("Copying \"" + args[0] + "\" to \"" + target + "\"..." + (e == DevError::None ? "" : "ERR!"));
}

void LoggerCore::cmdUly(const std::vector<std::string>& args, Clock::time_point now)
{
    auto r = args.empty() ? std::nullopt : m_fs.resolve(args[0]);
    if (!r || !r->exists || r->isDir) {
        reply(errorLine(DevError::NotFound));
        return;
    }
    // growBy appends '+' bytes before the size is measured, so the size announced and the data
    // sent both include them.
    if (m_opt.growBy > 0) {
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(r->host.c_str(), "ab"), &std::fclose);
        const std::string more(size_t(m_opt.growBy), '+');
        if (f)
            std::fwrite(more.data(), 1, more.size(), f.get());
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(r->host, ec);
    if (m_opt.readyWithoutSize)
        reply("Uploading \"" + args[0] + "\"");
    else
        reply("Uploading \"" + args[0] + "\" " + std::to_string(ec ? 0 : size) + " bytes");
    flushReply();
    // With ownSender the transfer runs inside the core from the file read into memory; otherwise
    // the link starts the external sender and the core waits in Sending mode until
    // senderFinished().
    if (m_opt.ownSender) {
        std::string data;
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(r->host.c_str(), "rb"), &std::fclose);
        char buf[65536];
        size_t got;
        while (f && (got = std::fread(buf, 1, sizeof buf, f.get())) > 0)
            data.append(buf, got);
        m_tx = std::make_unique<YmodemSender>(r->host.filename().string(), std::move(data), m_opt.sender);
        m_tx->start(now);
        m_mode = Mode::SendingOwn;
        return;
    }
    Action a;
    a.kind = Action::StartSender;
    a.hostPath = r->host;
    m_actions.push_back(a);
    m_mode = Mode::Sending;
}

void LoggerCore::endSend()
{
    // The summary goes into the transcript before the sender is released.
    note("ULY " + m_tx->summary());
    if (m_tx->dropsLink()) {
        Action a;
        a.kind = Action::Hangup;
        // A link that drops right after the EOT leaves the EOT time to cross first.
        if (m_opt.sender.dropAfterEot)
            a.delay = std::chrono::milliseconds(50);
        m_actions.push_back(a);
    }
    m_tx.reset();
    m_mode = Mode::Command;
    m_line.clear();
}

// The data goes to a partial file beside the target; endReceive() renames it to m_rxPath or
// removes it.
void LoggerCore::cmdDly(const std::vector<std::string>& args, Clock::time_point now)
{
    auto r = fileTarget(args.empty() ? std::string() : args[0]);
    if (!r)
        return;
    // This reply is flushed by startReceive() before the receiver's first output, so the ready
    // line comes first.
    reply("YMODEM Download \"" + args[0] + "\" ready");
    m_rxPath = r->host.string();
    startReceive(DeviceFs::partialPath(r->host), false, now);
}

void LoggerCore::cmdFirmware(Clock::time_point now)
{
    reply("Waiting for firmware (YMODEM)...");
    startReceive(std::nullopt, true, now);
}

void LoggerCore::startReceive(std::optional<std::filesystem::path> target, bool firmware, Clock::time_point now)
{
    // Flushing first keeps any pending reply ahead of the receiver's opening bytes.
    flushReply();
    YmodemReceiver::Settings settings;
    settings.cInterval = m_opt.cInterval;
    // A firmware upload never keeps a partial file, never ends silently, and gets no disk-room
    // limit or deliberate drop.
    settings.keepPartial = m_opt.keepPartial && !firmware;
    settings.silentEnd = m_opt.silentEnd && !firmware;
    if (!firmware) {
        settings.room = m_opt.diskRoom;
        settings.dropAfter = m_opt.dropInFile;
    }
    m_rx = std::make_unique<YmodemReceiver>(std::move(target), settings);
    std::string out;
    m_rx->start(now, out);
    echo(out);
    m_firmware = firmware;
    m_mode = Mode::Receiving;
}

// Must be called regularly during a transfer, so its timeouts and repeated requests fire even when
// no bytes arrive.
void LoggerCore::tick(Clock::time_point now)
{
    std::string out;
    if (m_mode == Mode::Receiving) {
        m_rx->tick(now, out);
        echo(out);
        if (m_rx->finished())
            endReceive();
    } else if (m_mode == Mode::SendingOwn) {
        m_tx->tick(now, out);
        echo(out);
        if (m_tx->finished())
            endSend();
    }
}

void LoggerCore::endReceive()
{
    // Command mode is restored first, and the line typed before the transfer is discarded.
    m_mode = Mode::Command;
    m_line.clear();
    note(std::string(m_firmware ? "firmware " : "DLY ") + m_rx->summary());
    if (m_firmware) {
        endFirmware();
    } else {
        auto partial = DeviceFs::partialPath(m_rxPath);
        std::error_code ec;
        // A file whose end is answered with an error is not kept, whole as it arrived.
        const bool endErr = m_endErr && m_rx->succeeded();
        // A complete file is kept unless an end error is injected; a partial file is kept only
        // when keepPartial is set and one exists. Otherwise the partial file is removed.
        bool keep = (m_rx->succeeded() && !endErr)
            || (m_opt.keepPartial && std::filesystem::exists(partial, ec));
        if (keep)
            std::filesystem::rename(partial, m_rxPath, ec);
        else
            std::filesystem::remove(partial, ec);
        // An injected end error or a receiver that ran out of room is answered with a disk-full
        // error after the transfer.
        if (endErr || m_rx->diskFull()) {
            note(endErr ? "DLY file dropped at its end: disk full" : "DLY file did not fit: disk full");
            reply(errorLine(DevError::DiskFull));
            flushReply();
        }
        if (m_rx->linkDrops()) {
            note("hang-up in the file received by DLY");
            Action a;
            a.kind = Action::Hangup;
            m_actions.push_back(a);
        }
        std::string header = m_rx->headerName();
        std::string last = std::filesystem::path(m_rxPath).filename().string();
        // Only notes a header name that differs from the target; the file is still stored under
        // the name given to DLY.
        if (!header.empty() && header != last)
            note("DLY header name \"" + header + "\" differs from \"" + last + "\"");
    }
    m_rx.reset();
}

void LoggerCore::endFirmware()
{
    // A failed firmware upload changes nothing and does not reboot.
    if (!m_rx->succeeded())
        return;
    const std::string& image = m_rx->memory();
    // The check's result only goes to the transcript; a broken image still leads to a reboot, but
    // the version stays the same.
    std::string bad = checkIntelHex(image);
    note(bad.empty() ? "firmware image is valid Intel HEX" : "firmware image is not valid Intel HEX: " + bad);
    if (m_opt.firmwareOut) {
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(m_opt.firmwareOut->c_str(), "wb"), &std::fclose);
        if (f)
            std::fwrite(image.data(), 1, image.size(), f.get());
    }
    // A logger that finds its new image broken starts again on the old one.
    int version = 0;
    char letter = ' ';
    // The version changes only for a valid image whose header name parses, for example
    // FXP_V123B.HEX gives version 123 and letter b.
    if (bad.empty() && firmwareFromName(m_rx->headerName(), version, letter)) {
        m_opt.firmwareVersion = version;
        m_opt.firmwareLetter = letter;
        m_opt.identityLine.reset();
    }
    Action a;
    a.kind = Action::Reboot;
    a.delay = RebootSilence;
    m_actions.push_back(a);
}

// Called by the link when the external sender exits; the exit code only goes to the transcript.
void LoggerCore::senderFinished(int exitCode)
{
    note("ULY sender ended with exit code " + std::to_string(exitCode));
    m_mode = Mode::Command;
    m_line.clear();
}

void LoggerCore::reset()
{
    // A receive in progress is cancelled and then finished normally, so its partial file is kept
    // or removed as for any other end.
    if (m_mode == Mode::Receiving && m_rx) {
        m_rx->cancel("connection reset");
        endReceive();
    }
    m_store.reset();
    m_tx.reset();
    m_mode = Mode::Command;
    m_line.clear();
    m_lineTooLong = false;
    // Replies not yet flushed are lost, so a new peer sees nothing meant for the old one.
    m_pendingReply.clear();
}

// Returns an empty string for a valid Intel HEX image, otherwise the first problem found with its
// line number.
std::string checkIntelHex(const std::string& image)
{
    bool end = false;
    size_t pos = 0, lineNo = 0;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    while (pos < image.size()) {
        // The loader stops at the end record's line: whatever follows it means a broken image.
        if (end)
            return "bytes after the end record at line " + std::to_string(lineNo + 1);
        size_t e = image.find('\n', pos);
        std::string line = image.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        pos = e == std::string::npos ? image.size() : e + 1;
        ++lineNo;
        // Trailing CR and blanks are ignored, so CRLF line ends are accepted; empty lines are
        // skipped.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty())
            continue;
        // A record needs the colon, at least five bytes (count, two address bytes, type and
        // checksum, 11 characters), and whole hex pairs.
        if (line[0] != ':' || line.size() < 11 || (line.size() - 1) % 2 != 0)
            return "bad record at line " + std::to_string(lineNo);
        unsigned sum = 0;
        std::vector<int> bytes;
        for (size_t i = 1; i + 1 < line.size(); i += 2) {
            int hi = hex(line[i]), lo = hex(line[i + 1]);
            if (hi < 0 || lo < 0)
                return "bad digit at line " + std::to_string(lineNo);
            bytes.push_back(hi * 16 + lo);
            sum += unsigned(hi * 16 + lo);
        }
        // The byte count must match the data length: count plus the five fixed bytes.
        if (size_t(bytes[0]) + 5 != bytes.size())
            return "bad length at line " + std::to_string(lineNo);
        // All bytes including the checksum must add up to zero modulo 256.
        if ((sum & 0xFF) != 0)
            return "bad checksum at line " + std::to_string(lineNo);
        // Record type 1 is the end record; any later non-empty line fails the check on the next
        // pass.
        if (bytes[3] == 1)
            end = true;
    }
    return end ? std::string() : "no end record";
}

// Accepts FXP_V followed by three digits, an optional letter and .HEX, in any case.
bool firmwareFromName(const std::string& name, int& version, char& letter)
{
    std::string up = upper(name);
    // Twelve characters is the shortest form: FXP_V, three digits and .HEX.
    if (up.size() < 12 || up.rfind("FXP_V", 0) != 0 || up.substr(up.size() - 4) != ".HEX")
        return false;
    std::string mid = up.substr(5, up.size() - 9);
    if (mid.size() < 3 || mid.size() > 4)
        return false;
    for (int i = 0; i < 3; ++i)
        if (mid[size_t(i)] < '0' || mid[size_t(i)] > '9')
            return false;
    letter = ' ';
    if (mid.size() == 4) {
        if (mid[3] < 'A' || mid[3] > 'Z')
            return false;
        // The letter is stored in lower case.
        letter = char(mid[3] - 'A' + 'a');
    }
    version = std::stoi(mid.substr(0, 3));
    return true;
}

}  // namespace fxsim

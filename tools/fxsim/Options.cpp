/*
 * Turns the simulator's command line into SimOptions and supplies the help text. parseOptions
 * walks the arguments once, left to right; each option takes its own values through small lambdas
 * that also set the error text. Most repeats overwrite the earlier value, but faults, listing and
 * tree lines pile up, and "--bauds" rates merge into one set. Fault options go through parseFault,
 * which checks the command against the same list the help text names. After the walk it requires a
 * root, at least one transport, and TCP only with edition E.
 */
#include "Options.h"

#include <cstdio>
#include <ctime>
#include <set>

namespace fxsim {

namespace {

// Link path used when "--pty" is given without a value.
const char* const DefaultPtyLink = "/tmp/ferrox-sim-tty";

// Commands a fault may name, matched after upper-casing; "CK=" is an entry of its own, apart from
// "CK".
const std::set<std::string> FaultCommands = {"ENQ", "BAUD", "CK", "CK=", "TREE", "DIR", "REN", "STORE",
                                             "MD",  "DEL",  "RD", "COPY", "ULY", "DLY", "NF"};

// Accepts only a whole decimal integer (strtoll also takes a sign and leading blanks). The empty
// check matters: strtoll on "" leaves `end` at the terminating NUL, so without it "" would pass as
// 0.
bool toNumber(const std::string& s, long long& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    out = std::strtoll(s.c_str(), &end, 10);
    return end && *end == '\0';
}

// "CMD" or "CMD=n"; "CK=" names the clock-setting command.
bool parseFault(Fault::Kind kind, const std::string& value, std::vector<Fault>& faults)
{
    Fault f;
    f.kind = kind;
    std::string cmd = value;
    // "CK=" is kept whole. For any other value the last '=' splits off a count, so "DLY=3" gives
    // DLY with nth 3, and "CK==2" gives "CK=" with nth 2.
    if (value != "CK=") {
        size_t eq = value.rfind('=');
        // A trailing '=' with nothing after it, as in "DIR=", is not split and then fails the
        // lookup below.
        if (eq != std::string::npos && eq + 1 < value.size()) {
            long long n = 0;
            // Counts start at 1; nth 0 (every time) comes only from leaving the count out.
            if (!toNumber(value.substr(eq + 1), n) || n < 1)
                return false;
            f.nth = int(n);
            cmd = value.substr(0, eq);
        }
    }
    // Upper-casing after the split lets "dly=2" name DLY.
    for (char& c : cmd)
        c = char(std::toupper((unsigned char)c));
    if (!FaultCommands.count(cmd))
        return false;
    f.command = cmd;
    // Faults are appended in the order given, and several may name the same command.
    faults.push_back(f);
    return true;
}

}  // namespace

// Help text only: parseOptions does its own matching, so an option added there must be described
// here by hand.
std::string usage()
{
    return R"(fxsim: a Ferrox Plus logger on a pseudo-terminal and on loopback TCP, for tests and the demo.

  --root DIR               the logger's file system (required)
  --pty [LINK]             serve on a pseudo-terminal published as the symbolic link LINK
                           (default /tmp/ferrox-sim-tty)
  --tcp [[ADDR:]PORT]      serve on loopback TCP (default 127.0.0.1:3333; PORT 0 takes a free port)
  --edition A..E           the edition (default E; only -E has the network server)
  --firmware VVV[L]        firmware version times 100 and variant letter (default 106a)
  --fw-date MM/DD/YY       firmware date of the identity line (default 08/20/20)
  --id LINE                the whole identity line
  --baud N                 power-on rate (default 19200)
  --max-baud N             highest "BAUD=" rate accepted (default 921600)
  --bauds N,N,...          exactly these "BAUD=" rates are accepted
  --clock-offset S         the logger's clock runs S seconds off the computer's
  --clock "MM/DD/YYYY HH:MM:SS"   the logger's clock starts at this time
  --clock-invalid          "CK" reports 00/00/2000 until "CK=" sets the clock
  --write coalesced|bytewise      one write per reply (default) or one per byte
  --pace                   write at the line rate (rate / 10 bytes per second)
  --noise                  input at a wrong rate is answered with line noise instead of silence
  --fail CMD[=n]           answer CMD (its n-th time) with "ERR#8 Disk error"
  --silent CMD[=n]         do not answer CMD
  --delay CMD[=n]          answer CMD late (--delay-ms, default 1000)
  --garble CMD[=n]         garble the answer to CMD
  --drop-at CMD[=n]        at CMD drop the TCP client, or close the pty and remove its link
  --end-err DLY[=n]        take the whole file of DLY (its n-th time), acknowledging every block, the
                           EOT and the end block, then answer "ERR#10 Disk full" and keep no file
  --reappear-after MS      a closed pty comes back (same link) after MS milliseconds
  --store truncate|append  what STORE does to an existing file (default truncate)
  --rd recursive|empty     what RD removes (default recursive)
  --copy no-overwrite|overwrite   a file COPY onto an existing file (default no-overwrite)
  --copy-err               every file COPY fails ("...ERR!")
  --dates-1980             the listing dates every entry 1980-01-01
  --free-space BYTES       the listing's free space (default: the host volume's)
  --list-line TEXT         every listing holds this line (its bytes as given) after its entries; repeatable
  --tree-line TEXT         every tree of the root holds this line (its bytes as given) at its end; repeatable
  --dotdot                 device paths may step up with ".." (the root's parent is the root) and hold "."
  --c-interval MS          'C' interval while receiving (default 1000)
  --keep-partial           keep a partly received file
  --disk-room N            a file received by DLY takes at most N bytes: the block past them is
                           answered CAN CAN, then "ERR#10 Disk full"
  --drop-in-file N         DLY: the link drops (as --drop-at) once N bytes of the file are in
  --silent-end             a file received by DLY never gets its end answered; ETX then drops it
  --firmware-out FILE      where a firmware image received after NF=YES! is written
  --uly sb|own             ULY sends with lrzsz's sb (default) or with the simulator's own sender
  --grow N                 ULY first appends N bytes ('+') to the file, as a logger logging to it does
  --ready-without-size     ULY's ready line names the file but gives no size
  --sender PROGRAM ARGS... --   the external YMODEM sender for ULY (default: sb -k -q); the file is appended
  --corrupt-block K        own sender: block K goes out once with a wrong CRC
  --drop-block K           own sender: the link drops (as --drop-at) where block K would go out
  --drop-after-eot         own sender: the link drops 50 ms after the first EOT, whatever the answer
  --empty-as-block         own sender: an empty file still gets one data block
  --hdr1k                  own sender: the header in a 1024-byte block
  --send-blocks N          own sender: only the first N data blocks go out, then the EOT
  --header-name NAME       own sender: the header names NAME instead of the file
  --header-size TEXT       own sender: the header's size field holds TEXT (e.g. 10, -5) instead
  --transcript FILE        every byte both ways with timestamps
  --ready-file FILE        written once the transports are up: "pty <slave> <link>", "tcp <addr>:<port>"
  -v                       the sender's messages on stderr
SIGUSR1 switches the logger off and on: back at its command line and its power-on rate.
CMD: ENQ BAUD CK CK= TREE DIR REN STORE MD DEL RD COPY ULY DLY NF
)";
}

// Returns false at the first bad argument with `error` set; `o` may then be partly filled and
// should not be used.
bool parseOptions(const std::vector<std::string>& args, SimOptions& o, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument whatever it looks like, so "--root --pty" makes "--pty" the
        // root.
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            v = args[++i];
            return true;
        };
        // Bounds are inclusive: number(n, 50, 4000000) accepts both 50 and 4000000.
        auto number = [&](long long& n, long long lo, long long hi) {
            std::string v;
            if (!value(v))
                return false;
            if (!toNumber(v, n) || n < lo || n > hi) {
                error = a + ": bad number " + v;
                return false;
            }
            return true;
        };
        // A value that may be left out: the next argument unless it is another option.
        auto optionalValue = [&](const std::string& fallback) {
            // Only a "--" prefix stops the take, so any other following argument, "-v" included,
            // becomes the value.
            if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0)
                return args[++i];
            return fallback;
        };
        std::string v;
        long long n = 0;
        if (a == "--root") {
            if (!value(v))
                return false;
            o.core.root = v;
        } else if (a == "--pty") {
            o.ptyLink = optionalValue(DefaultPtyLink);
        } else if (a == "--tcp") {
            // The last colon splits address from port, so "[::1]:4000" gives address "::1" (first
            // and last characters dropped) and port 4000. A value without a colon is a port alone
            // on 127.0.0.1.
            v = optionalValue("127.0.0.1:3333");
            size_t colon = v.rfind(':');
            std::string port = v;
            o.tcpAddress = "127.0.0.1";
            if (colon != std::string::npos) {
                o.tcpAddress = v.substr(0, colon);
                if (o.tcpAddress->size() > 2 && o.tcpAddress->front() == '[')
                    o.tcpAddress = o.tcpAddress->substr(1, o.tcpAddress->size() - 2);
                port = v.substr(colon + 1);
            }
            // Port 0 passes here; the help text gives it as "take a free port".
            if (!toNumber(port, n) || n < 0 || n > 65535) {
                error = "--tcp: bad port " + port;
                return false;
            }
            o.tcpPort = int(n);
        } else if (a == "--edition") {
            if (!value(v))
                return false;
            // The edition letter is taken in either case and stored upper-case.
            if (v.size() != 1 || std::toupper((unsigned char)v[0]) < 'A' || std::toupper((unsigned char)v[0]) > 'E') {
                error = "--edition: one of A to E";
                return false;
            }
            o.edition = char(std::toupper((unsigned char)v[0]));
        } else if (a == "--firmware") {
            if (!value(v))
                return false;
            // "106a" gives version 106 and letter 'a'; "107" gives letter ' ', not the default
            // 'a'. A fourth character must be a letter and is lower-cased.
            if (v.size() < 3 || v.size() > 4 || !std::isdigit((unsigned char)v[0]) || !std::isdigit((unsigned char)v[1])
                || !std::isdigit((unsigned char)v[2]) || (v.size() == 4 && !std::isalpha((unsigned char)v[3]))) {
                error = "--firmware: three digits and an optional letter, e.g. 106a";
                return false;
            }
            o.core.firmwareVersion = std::stoi(v.substr(0, 3));
            o.core.firmwareLetter = v.size() == 4 ? char(std::tolower((unsigned char)v[3])) : ' ';
        } else if (a == "--fw-date") {
            if (!value(v))
                return false;
            o.core.firmwareDate = v;
        } else if (a == "--id") {
            if (!value(v))
                return false;
            o.core.identityLine = v;
        } else if (a == "--baud") {
            if (!number(n, 50, 4000000))
                return false;
            o.link.powerOnBaud = uint32_t(n);
        } else if (a == "--max-baud") {
            if (!number(n, 50, 4000000))
                return false;
            o.core.maxBaud = uint32_t(n);
        } else if (a == "--bauds") {
            if (!value(v))
                return false;
            // Splits on commas, and every item must be a rate in range. An empty item, as in
            // "9600,,19200" or a trailing comma, fails because toNumber rejects "". The loop
            // always leaves through the break or an error.
            size_t pos = 0;
            while (pos <= v.size()) {
                size_t comma = v.find(',', pos);
                std::string item = v.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                if (!toNumber(item, n) || n < 50 || n > 4000000) {
                    error = "--bauds: bad rate " + item;
                    return false;
                }
                // A set: duplicates collapse, and a second "--bauds" adds to the first rather than
                // replacing it.
                o.core.bauds.insert(uint32_t(n));
                if (comma == std::string::npos)
                    break;
                pos = comma + 1;
            }
        } else if (a == "--clock-offset") {
            // About a hundred years either way, in seconds.
            if (!number(n, -100LL * 365 * 86400, 100LL * 365 * 86400))
                return false;
            o.core.clockOffset = n;
        } else if (a == "--clock") {
            if (!value(v))
                return false;
            std::tm tm {};
            int used = 0;
            // %n records how many characters were consumed, so comparing it with the length
            // rejects anything trailing the seconds.
            if (std::sscanf(v.c_str(), "%2d/%2d/%4d %2d:%2d:%2d%n", &tm.tm_mon, &tm.tm_mday, &tm.tm_year, &tm.tm_hour,
                            &tm.tm_min, &tm.tm_sec, &used)
                    != 6
                || size_t(used) != v.size()) {
                error = "--clock: \"MM/DD/YYYY HH:MM:SS\"";
                return false;
            }
            // std::tm counts months from 0 and years from 1900. tm_isdst -1 lets mktime decide
            // daylight saving for the local time given.
            tm.tm_mon -= 1;
            tm.tm_year -= 1900;
            tm.tm_isdst = -1;
            // The offset is fixed against the moment of parsing: a clock given one hour ahead of
            // now yields 3600. It shares clockOffset with "--clock-offset", so whichever comes
            // last wins.
            o.core.clockOffset = int64_t(std::mktime(&tm)) - int64_t(std::time(nullptr));
        } else if (a == "--clock-invalid") {
            o.core.clockInvalid = true;
        } else if (a == "--write") {
            if (!value(v))
                return false;
            if (v != "coalesced" && v != "bytewise") {
                error = "--write: coalesced or bytewise";
                return false;
            }
            o.link.bytewise = v == "bytewise";
        } else if (a == "--pace") {
            o.link.pace = true;
        } else if (a == "--noise") {
            o.link.noise = true;
        } else if (a == "--fail" || a == "--silent" || a == "--delay" || a == "--garble" || a == "--drop-at"
                   || a == "--end-err") {
            if (!value(v))
                return false;
            Fault::Kind kind = a == "--fail" ? Fault::Fail
                : a == "--silent"            ? Fault::Silent
                : a == "--delay"             ? Fault::Delay
                : a == "--garble"            ? Fault::Garble
                : a == "--drop-at"           ? Fault::Drop
                                             : Fault::EndErr;
            // back() is read only when parsed is true, so it is the fault just pushed. "--end-err"
            // is refused unless that fault names DLY.
            const bool parsed = parseFault(kind, v, o.core.faults);
            if (!parsed || (kind == Fault::EndErr && o.core.faults.back().command != "DLY")) {
                error = a + ": bad command " + v;
                return false;
            }
        } else if (a == "--delay-ms") {
            if (!number(n, 0, 600000))
                return false;
            // 0 to 600000 ms, up to ten minutes.
            o.core.faultDelay = std::chrono::milliseconds(n);
        } else if (a == "--reappear-after") {
            if (!number(n, 1, 3600000))
                return false;
            o.reappear = std::chrono::milliseconds(n);
        } else if (a == "--store" || a == "--rd" || a == "--copy") {
            if (!value(v))
                return false;
            if (a == "--store" && (v == "truncate" || v == "append"))
                o.core.storeAppend = v == "append";
            else if (a == "--rd" && (v == "recursive" || v == "empty"))
                o.core.rdRecursive = v == "recursive";
            else if (a == "--copy" && (v == "overwrite" || v == "no-overwrite"))
                o.core.copyOverwrite = v == "overwrite";
            else {
                error = a + ": bad value " + v;
                return false;
            }
        } else if (a == "--copy-err") {
            o.core.copyErr = true;
        } else if (a == "--dates-1980") {
            o.core.dates1980 = true;
        } else if (a == "--list-line") {
            if (!value(v))
                return false;
            o.core.listLines.push_back(v);
        } else if (a == "--tree-line") {
            if (!value(v))
                return false;
            o.core.treeLines.push_back(v);
        } else if (a == "--dotdot") {
            o.core.dotDot = true;
        } else if (a == "--free-space") {
            // 1 << 62 keeps the value within long long and is far above any real volume size.
            if (!number(n, 0, (1LL << 62)))
                return false;
            o.core.freeSpace = uint64_t(n);
        } else if (a == "--c-interval") {
            if (!number(n, 10, 60000))
                return false;
            o.core.cInterval = std::chrono::milliseconds(n);
        } else if (a == "--keep-partial") {
            o.core.keepPartial = true;
        } else if (a == "--disk-room" || a == "--drop-in-file") {
            // Both options share the parse; the conditional picks which optional receives the
            // value.
            if (!number(n, 0, (1LL << 62)))
                return false;
            (a == "--disk-room" ? o.core.diskRoom : o.core.dropInFile) = uint64_t(n);
        } else if (a == "--silent-end") {
            o.core.silentEnd = true;
        } else if (a == "--firmware-out") {
            if (!value(v))
                return false;
            o.core.firmwareOut = v;
        } else if (a == "--sender") {
            // Clears first, so the last "--sender" wins. It copies every argument up to "--" as it
            // stands, even ones starting with "--", then skips the "--" itself. Without a "--" it
            // takes the rest of the command line.
            o.link.sender.clear();
            while (i + 1 < args.size() && args[i + 1] != "--")
                o.link.sender.push_back(args[++i]);
            if (i + 1 < args.size())
                ++i;
            if (o.link.sender.empty()) {
                error = "--sender needs a program";
                return false;
            }
        } else if (a == "--uly") {
            if (!value(v))
                return false;
            if (v != "sb" && v != "own") {
                error = "--uly: sb or own";
                return false;
            }
            o.core.ownSender = v == "own";
        } else if (a == "--grow") {
            // At most 1 << 30 bytes; 0 appends nothing.
            if (!number(n, 0, 1 << 30))
                return false;
            o.core.growBy = int(n);
        } else if (a == "--ready-without-size") {
            o.core.readyWithoutSize = true;
        } else if (a == "--corrupt-block") {
            // Blocks are counted from 1, so 0 is refused here, while "--send-blocks" below allows
            // 0, meaning only the EOT goes out.
            if (!number(n, 1, 1 << 30))
                return false;
            o.core.sender.corruptBlock = int(n);
        } else if (a == "--drop-block") {
            if (!number(n, 1, 1 << 30))
                return false;
            o.core.sender.dropBlock = int(n);
        } else if (a == "--drop-after-eot") {
            o.core.sender.dropAfterEot = true;
        } else if (a == "--empty-as-block") {
            o.core.sender.emptyAsBlock = true;
        } else if (a == "--hdr1k") {
            o.core.sender.header1k = true;
        } else if (a == "--send-blocks") {
            if (!number(n, 0, 1 << 30))
                return false;
            o.core.sender.sendBlocks = int(n);
        } else if (a == "--header-name" || a == "--header-size") {
            if (!value(v))
                return false;
            // The header's fields end at a NUL; one inside would make another header than asked for.
            if (v.empty() || v.find('\0') != std::string::npos || v.size() > 100) {
                error = a + ": 1 to 100 characters";
                return false;
            }
            (a == "--header-name" ? o.core.sender.headerName : o.core.sender.headerSize) = v;
        } else if (a == "--transcript") {
            if (!value(v))
                return false;
            o.transcript = v;
        } else if (a == "--ready-file") {
            if (!value(v))
                return false;
            o.readyFile = v;
        } else if (a == "-v") {
            o.link.verbose = true;
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    // Checked only after the walk, so options may come in any order.
    if (o.core.root.empty()) {
        error = "--root is required";
        return false;
    }
    // Both transports may be served at once; at least one is needed.
    if (!o.ptyLink && !o.tcpAddress) {
        error = "nothing to serve: give --pty, --tcp or both";
        return false;
    }
    // The edition here is whatever "--edition" left, or the SimOptions default when it was not
    // given.
    if (o.tcpAddress && o.edition != 'E') {
        error = "only the -E edition has a network server";
        return false;
    }
    return true;
}

}  // namespace fxsim

/*
 * Maps the logger's device paths onto a host folder and carries out its listings and file
 * operations there. resolve walks a path one component at a time from the root, taking each
 * entry's stored spelling from a case-insensitive lookup. It refuses control bytes, symbolic
 * links, "." and ".." steps (folded lexically first when dot-dot mode is on) and any result
 * outside the root. Each file operation resolves its paths first and turns the flags of the
 * Resolved result into a DevError, which errorLine renders as the reply text. Listings hide links,
 * partial-transfer files and names with control bytes, and sort them ignoring case.
 */
#include "DeviceFs.h"

#include <algorithm>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace fxsim {

namespace {

// Prefix of the temporary names used while a file arrives; visibleName hides any name that starts
// with it.
const char* const PartialPrefix = ".fxsim-partial-";

// Lowers ASCII only: bytes outside A to Z, including those from 0x80 up, stay as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Orders by lowered bytes compared as unsigned, then by length, and only then by raw bytes, so
// names that differ only in case still get a fixed order. For example, "AB" sorts before "ab"
// because 'A' is 0x41 and 'a' is 0x61.
bool lessIgnoringCase(const std::string& a, const std::string& b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = (unsigned char)lower(a[i]), y = (unsigned char)lower(b[i]);
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

// Both '/' and '\' separate, and empty components are dropped: "//a\b/" gives {"a","b"}. An empty
// path gives no parts, which resolve treats as the root.
std::vector<std::string> splitPath(const std::string& devicePath)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : devicePath) {
        if (c == '/' || c == '\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

bool hasControlByte(const std::string& s)
{
    // Control bytes here are 0x00 to 0x1F and DEL.
    return std::any_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; });
}

// lstat does not follow the link, so this tells a link from its target; a failed lstat counts as
// not a link.
bool isLink(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The stored spelling of `name` in `folder`, matched ignoring case (an exact match wins).
std::optional<std::string> findEntry(const fs::path& folder, const std::string& name)
{
    // A folder that cannot be read leaves ec set and the loop empty, so the name counts as not
    // found.
    std::error_code ec;
    std::optional<std::string> found;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        std::string n = e.path().filename().string();
        // An exact spelling returns at once. Otherwise the first case-insensitive match in the
        // host's listing order is kept, which matters only when several names differ only in case.
        if (n == name)
            return n;
        if (!found && DeviceFs::sameName(n, name))
            found = n;
    }
    return found;
}

// True when `inner` is `outer` or lies below it.
bool within(const fs::path& inner, const fs::path& outer)
{
    auto o = outer.lexically_normal().string();
    auto i = inner.lexically_normal().string();
    // A trailing '/' is cut so that "/r/" compares as "/r", but the root "/" keeps its one
    // character.
    while (o.size() > 1 && o.back() == '/')
        o.pop_back();
    // The character after the prefix must be '/', so "/r/ab" is not within "/r/a" even though it
    // starts with the same text.
    return i == o || (i.size() > o.size() && i.compare(0, o.size(), o) == 0 && i[o.size()] == '/');
}

std::string joinDevice(const std::string& folder, const std::string& name)
{
    std::string f = folder;
    while (!f.empty() && (f.back() == '/' || f.back() == '\\'))
        f.pop_back();
    // Trailing separators are removed before one '/' is added: folder "/" becomes "" and gives
    // "/a", and "/x//" gives "/x/a".
    return f + "/" + name;
}

}  // namespace

// A code outside the listed cases keeps the generic text "Error"; the line always carries the
// enum's integer value.
std::string errorLine(DevError e)
{
    const char* text = "Error";
    switch (e) {
    case DevError::None: text = "OK"; break;
    case DevError::UnknownCommand: text = "Unknown command"; break;
    case DevError::NotFound: text = "File not found"; break;
    case DevError::BadBaud: text = "Bad baud rate"; break;
    case DevError::BadDate: text = "Bad date"; break;
    case DevError::BadName: text = "Bad name"; break;
    case DevError::Exists: text = "File exists"; break;
    case DevError::NotEmpty: text = "Folder not empty"; break;
    case DevError::DiskError: text = "Disk error"; break;
    case DevError::LineTooLong: text = "Line too long"; break;
    case DevError::DiskFull: text = "Disk full"; break;
    }
    return "ERR#" + std::to_string(int(e)) + " " + text;
}

// The root is made absolute and lexically normalised once, so within() can compare resolved paths
// against it by plain string prefix.
DeviceFs::DeviceFs(fs::path root)
    : m_root(fs::absolute(std::move(root)).lexically_normal())
{
}

bool DeviceFs::sameName(const std::string& a, const std::string& b)
{
    // Different lengths fail at once. Each byte is compared through ASCII-only lowering, so
    // non-ASCII letters in different case count as different names.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

fs::path DeviceFs::partialPath(const fs::path& host)
{
    // The partial file sits beside its target in the same folder, so the final rename stays within
    // one directory.
    return host.parent_path() / (std::string(PartialPrefix) + host.filename().string());
}

bool DeviceFs::visibleName(const std::string& name)
{
    // rfind with position 0 checks only for the prefix at the very start of the name.
    return !hasControlByte(name) && name.rfind(PartialPrefix, 0) != 0;
}

bool DeviceFs::validName(const std::string& name)
{
    // The 255 limit counts bytes, not characters.
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    if (name.back() == '.' || name.back() == ' ')
        return false;
    for (char c : name) {
        if ((unsigned char)c < 0x20 || c == 0x7F)
            return false;
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// Example: mask "a*c" against "abc". 'a' matches; '*' records star=1 and mark=1; 'c' fails against
// 'b', so matching restarts after the star with n=2, where 'c' matches and the mask is used up.
bool DeviceFs::matchMask(const std::string& mask, const std::string& name)
{
    // Iterative wildcard match with one back-tracking point for the last '*'.
    size_t m = 0, n = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || lower(mask[m]) == lower(name[n]))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == '*') {
            star = m++;
            mark = n;
        } else if (star != std::string::npos) {
            m = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the name. For "README" against "*.*", the star takes
    // the whole name, m stops at '.', and the ".*" that is left is accepted.
    while (m < mask.size() && mask[m] == '*')
        ++m;
    // "*.*" also matches names without a dot, as on the logger's FAT.
    return m == mask.size() || mask.substr(m) == ".*";
}

std::optional<Resolved> DeviceFs::resolve(const std::string& devicePath) const
{
    // A control byte anywhere makes the whole path unusable before any folder is read.
    if (hasControlByte(devicePath))
        return std::nullopt;
    // Resolution starts at the root, which exists and is a folder, so an empty path returns it
    // unchanged with device path "/".
    Resolved r;
    r.host = m_root;
    r.devicePath = "/";
    r.exists = true;
    r.isDir = true;
    r.parentExists = true;
    auto parts = splitPath(devicePath);
    // With ".." allowed, steps are folded before any lookup: "/a/../../b/./c" becomes {"b","c"},
    // and a ".." at the root is dropped.
    if (m_dotDot) {
        std::vector<std::string> walked;
        for (const std::string& part : parts) {
            if (part == "..") {
                if (!walked.empty())
                    walked.pop_back();
            } else if (part != ".") {
                walked.push_back(part);
            }
        }
        parts = walked;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        // Without dot-dot mode, any "." or ".." step rejects the path; after folding, none remain.
        if (part == "." || part == "..")
            return std::nullopt;
        // Only the first missing step keeps parentExists true, so a new item can be made just one
        // level below an existing folder. A step under a file or under a missing folder clears it.
        if (!r.exists || !r.isDir) {
            // A step below something that is not a folder: nothing there, and nowhere to create it.
            r.host /= part;
            r.devicePath = joinDevice(r.devicePath, part);
            r.exists = r.isDir = r.parentExists = false;
            continue;
        }
        auto stored = findEntry(r.host, part);
        r.parentExists = true;
        // A missing name keeps its typed spelling in both the host and device paths, because there
        // is no stored spelling to adopt.
        if (!stored) {
            r.host /= part;
            r.devicePath = joinDevice(r.devicePath, part);
            r.exists = r.isDir = false;
            continue;
        }
        fs::path next = r.host / *stored;
        // A symbolic link anywhere on the way, including the final item, makes the path unusable;
        // it is never followed.
        if (isLink(next))
            return std::nullopt;
        r.host = next;
        r.devicePath = joinDevice(r.devicePath, *stored);
        std::error_code ec;
        r.exists = true;
        // is_directory follows the entry, and an error leaves isDir false.
        r.isDir = fs::is_directory(next, ec);
    }
    // The lexical containment check comes last, after every step has been checked for links.
    if (!within(r.host, m_root))
        return std::nullopt;
    return r;
}

std::vector<std::pair<int, std::string>> DeviceFs::tree(const fs::path& hostFolder) const
{
    std::vector<std::pair<int, std::string>> rows;
    // The lambda takes itself as a parameter so it can recurse. Each level lists, filters and
    // sorts its folders before descending, so rows come depth-first, with each parent before its
    // children.
    auto walk = [&](auto&& self, const fs::path& folder, int depth) -> void {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (!isLink(e.path()) && e.is_directory(ec) && visibleName(e.path().filename().string()))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end(), lessIgnoringCase);
        for (const auto& n : names) {
            rows.emplace_back(depth, n);
            self(self, folder / n, depth + 1);
        }
    };
    walk(walk, hostFolder, 1);
    return rows;
}

std::vector<DevEntry> DeviceFs::list(const fs::path& hostFolder, const std::string& mask) const
{
    std::vector<DevEntry> dirs, files;
    std::error_code ec;
    // An iteration error ends the loop early and gives a shorter listing rather than a failure.
    for (const auto& e : fs::directory_iterator(hostFolder, ec)) {
        if (isLink(e.path()))
            continue;
        DevEntry d;
        d.name = e.path().filename().string();
        if (!visibleName(d.name))
            continue;
        // An empty mask lists everything.
        if (!mask.empty() && !matchMask(mask, d.name))
            continue;
        struct stat st {};
        // stat follows the name, but links were already skipped; an entry that vanished or cannot
        // be stat'ed is left out.
        if (::stat(e.path().c_str(), &st) != 0)
            continue;
        d.isDir = S_ISDIR(st.st_mode);
        d.size = d.isDir ? 0 : uint64_t(st.st_size);
        d.mtime = st.st_mtime;
        (d.isDir ? dirs : files).push_back(d);
    }
    auto byName = [](const DevEntry& a, const DevEntry& b) { return lessIgnoringCase(a.name, b.name); };
    std::sort(dirs.begin(), dirs.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    // Folders come first, then files, each group sorted on its own.
    dirs.insert(dirs.end(), files.begin(), files.end());
    return dirs;
}

uint64_t DeviceFs::freeSpace() const
{
    if (m_fixedFree)
        return *m_fixedFree;
    std::error_code ec;
    auto s = fs::space(m_root, ec);
    // Any error reading the volume reports 0 free bytes.
    return ec ? 0 : uint64_t(s.available);
}

DevError DeviceFs::makeFolder(const std::string& devicePath)
{
    auto r = resolve(devicePath);
    // The root itself cannot be created, so it counts as a bad name.
    if (!r || r->devicePath == "/")
        return DevError::BadName;
    if (r->exists)
        return DevError::Exists;
    if (!r->parentExists)
        return DevError::NotFound;
    // Only the last component is checked, in the spelling given, because every earlier step
    // already exists.
    if (!validName(r->host.filename().string()))
        return DevError::BadName;
    std::error_code ec;
    return fs::create_directory(r->host, ec) ? DevError::None : DevError::DiskError;
}

DevError DeviceFs::deleteFile(const std::string& devicePath)
{
    auto r = resolve(devicePath);
    if (!r)
        return DevError::BadName;
    // A folder given where a file is expected counts as not found.
    if (!r->exists || r->isDir)
        return DevError::NotFound;
    std::error_code ec;
    return fs::remove(r->host, ec) ? DevError::None : DevError::DiskError;
}

DevError DeviceFs::removeFolder(const std::string& devicePath, bool recursive)
{
    auto r = resolve(devicePath);
    if (!r || r->devicePath == "/")
        return DevError::BadName;
    if (!r->exists || !r->isDir)
        return DevError::NotFound;
    std::error_code ec;
    if (!recursive && !fs::is_empty(r->host, ec))
        return DevError::NotEmpty;
    fs::remove_all(r->host, ec);
    return ec ? DevError::DiskError : DevError::None;
}

DevError DeviceFs::rename(const std::string& from, const std::string& to)
{
    auto rf = resolve(from);
    auto rt = resolve(to);
    // A root at either end is refused.
    if (!rf || !rt || rf->devicePath == "/" || rt->devicePath == "/")
        return DevError::BadName;
    if (!rf->exists)
        return DevError::NotFound;
    if (!rt->parentExists)
        return DevError::NotFound;
    // The new name is taken from the path as typed, not from the stored spelling, so a change of
    // case can be expressed.
    std::string newName = splitPath(to).back();
    if (!validName(newName))
        return DevError::BadName;
    fs::path target = rt->host.parent_path() / newName;
    // The target may exist only as the item itself (a change of case).
    if (rt->exists && rt->host != rf->host)
        return DevError::Exists;
    // A folder cannot move into itself or anywhere below itself.
    if (rf->isDir && within(target, rf->host))
        return DevError::BadName;
    std::error_code ec;
    fs::rename(rf->host, target, ec);
    return ec ? DevError::DiskError : DevError::None;
}

DevError DeviceFs::copyFileInto(const std::string& file, const std::string& folder, bool overwrite,
                                std::string& target)
{
    auto rf = resolve(file);
    auto rd = resolve(folder);
    // target is filled before any check, so the caller has the device path even when an error is
    // returned.
    target = copyTarget(file, folder);
    // The name is whatever follows the last '/' in the device path that copyTarget built.
    std::string name = target.substr(target.find_last_of('/') + 1);
    if (!rf || !rd)
        return DevError::BadName;
    if (!rf->exists || rf->isDir || !rd->exists || !rd->isDir)
        return DevError::NotFound;
    auto stored = findEntry(rd->host, name);
    if (stored) {
        fs::path existing = rd->host / *stored;
        // A match that is the source itself, an existing entry without the overwrite flag, or a
        // link is refused as Exists.
        if (existing == rf->host || !overwrite || isLink(existing))
            return DevError::Exists;
    }
    std::error_code ec;
    // Overwriting keeps the existing file's stored spelling, so no second entry that differs only
    // in case appears.
    fs::path dest = rd->host / (stored ? *stored : name);
    fs::copy_file(rf->host, dest, fs::copy_options::overwrite_existing, ec);
    return ec ? DevError::DiskError : DevError::None;
}

std::string DeviceFs::copyTarget(const std::string& file, const std::string& folder) const
{
    auto rf = resolve(file);
    auto parts = splitPath(file);
    // An existing source lends its stored spelling; otherwise the last typed component is used, or
    // "" for an empty path.
    std::string name = rf && rf->exists ? rf->host.filename().string() : (parts.empty() ? "" : parts.back());
    return joinDevice(folder, name);
}

DevError DeviceFs::copyFolder(const std::string& from, const std::string& to, int& files)
{
    // files counts copied files even when the copy stops partway, so the caller sees how far it
    // got.
    files = 0;
    auto rf = resolve(from);
    auto rt = resolve(to);
    if (!rf || !rt || rf->devicePath == "/" || rt->devicePath == "/")
        return DevError::BadName;
    if (!rf->exists || !rf->isDir || !rt->parentExists)
        return DevError::NotFound;
    if (rt->exists)
        return DevError::Exists;
    // A destination inside the source would make the copy walk into its own output.
    if (!validName(splitPath(to).back()) || within(rt->host, rf->host))
        return DevError::BadName;
    std::error_code ec;
    // All levels share one error code, and the first failure stops the whole walk.
    auto copyTree = [&](auto&& self, const fs::path& src, const fs::path& dst) -> bool {
        if (!fs::create_directory(dst, ec))
            return false;
        for (const auto& e : fs::directory_iterator(src, ec)) {
            // Links are skipped, so neither file links nor folder links are followed out of the
            // tree.
            if (isLink(e.path()))
                continue;
            fs::path d = dst / e.path().filename();
            if (e.is_directory(ec)) {
                if (!self(self, e.path(), d))
                    return false;
            } else {
                if (!fs::copy_file(e.path(), d, ec))
                    return false;
                ++files;
            }
        }
        // An error left by a folder iteration also fails this level.
        return !ec;
    };
    // When the copy fails, whatever was already copied stays in place.
    return copyTree(copyTree, rf->host, rt->host) ? DevError::None : DevError::DiskError;
}

}  // namespace fxsim

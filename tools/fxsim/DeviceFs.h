#pragma once
// The logger's file system kept in a host folder: device paths ('/' or '\' separated, names matched without
// regard to case) resolved under the folder and never beyond it, with the listings and file operations.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fxsim {

// Error codes of the logger's "ERR#<n> <text>" reply line.
enum class DevError {
    None = 0,
    UnknownCommand = 1,
    NotFound = 2,
    BadBaud = 3,
    BadDate = 4,
    BadName = 5,
    Exists = 6,
    NotEmpty = 7,
    DiskError = 8,
    LineTooLong = 9,
    DiskFull = 10,
};

// The reply line text of an error, e.g. "ERR#2 File not found".
std::string errorLine(DevError e);

// One entry of a folder listing.
struct DevEntry {
    std::string name;
    bool isDir = false;
    uint64_t size = 0;
    int64_t mtime = 0;  // seconds since the epoch
};

// What a device path names on the host.
struct Resolved {
    std::filesystem::path host;  // host path (the existing item, or where a new one would go)
    std::string devicePath;      // canonical device path with the stored spelling, "/a/b"
    bool exists = false;
    bool isDir = false;
    bool parentExists = false;   // the folder that would hold it exists
};

class DeviceFs {
public:
    explicit DeviceFs(std::filesystem::path root);

    const std::filesystem::path& root() const { return m_root; }

    // Resolves a device path. Empty result: the path is unusable (a "." or ".." step, a control byte,
    // a symbolic link on the way, or a component beyond a missing folder).
    std::optional<Resolved> resolve(const std::string& devicePath) const;

    // Where a file being received is kept until it has arrived whole (then it is renamed over the target).
    static std::filesystem::path partialPath(const std::filesystem::path& host);
    // True for a host name the logger shows: no control bytes, not one of our own partial files.
    static bool visibleName(const std::string& name);
    // True for a name the logger accepts for a new file or folder (FAT rules).
    static bool validName(const std::string& name);
    // True when a name matches a mask with '*' and '?', ignoring case.
    static bool matchMask(const std::string& mask, const std::string& name);
    // ASCII case-insensitive equality, as the logger's FAT compares names.
    static bool sameName(const std::string& a, const std::string& b);

    // The folders under a host folder, depth-first, children sorted ignoring case: (depth, name), depth 1
    // for the folder's own children.
    std::vector<std::pair<int, std::string>> tree(const std::filesystem::path& hostFolder) const;
    // The entries of one folder, folders first, each group sorted ignoring case.
    std::vector<DevEntry> list(const std::filesystem::path& hostFolder, const std::string& mask) const;
    // Free bytes on the host volume, or the fixed figure when set.
    uint64_t freeSpace() const;
    void setFixedFreeSpace(std::optional<uint64_t> bytes) { m_fixedFree = bytes; }
    // Paths may step up with ".." (at the root it stays at the root) and hold "." steps; without it such a
    // path is unusable.
    void setDotDot(bool on) { m_dotDot = on; }

    DevError makeFolder(const std::string& devicePath);
    DevError deleteFile(const std::string& devicePath);
    DevError removeFolder(const std::string& devicePath, bool recursive);
    DevError rename(const std::string& from, const std::string& to);
    // Copies a file into a folder, keeping its name; `target` receives the target's device path.
    DevError copyFileInto(const std::string& file, const std::string& folder, bool overwrite,
                          std::string& target);
    // The device path a file copied into a folder gets.
    std::string copyTarget(const std::string& file, const std::string& folder) const;
    // Copies a folder tree to a new path; `files` receives the number of files copied.
    DevError copyFolder(const std::string& from, const std::string& to, int& files);

private:
    std::filesystem::path m_root;
    std::optional<uint64_t> m_fixedFree;
    bool m_dotDot = false;
};

}  // namespace fxsim

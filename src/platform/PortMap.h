#pragma once
// Gives each serial device a virtual COM number (1 to 255) that it keeps across plugs and restarts,
// kept in a small file of its own in the data folder.
#include <QString>
#include <map>
#include <mutex>

// The map file's usual name, beside the settings file in the data folder.
inline constexpr const char* PortMapFileName = "ComPorts.ini";

class PortMap {
public:
    static constexpr int FirstComNumber = 1;
    static constexpr int LastComNumber = 255;

    // A map kept in `filePath` (loaded now); an empty path keeps the map in memory only.
    explicit PortMap(const QString& filePath = {});
    PortMap(const PortMap&) = delete;
    PortMap& operator=(const PortMap&) = delete;

    // Forgets the current contents and loads the file at `filePath`, which later changes are saved to.
    // A missing file is an empty map; unreadable lines, numbers outside 1 to 255 and second claims on a
    // number or an identity are ignored. A file that cannot be read, or a name that is no regular file
    // (a pipe is never waited on), leaves the map empty and is never written: that is told once.
    void load(const QString& filePath);
    QString filePath() const;

    // The COM number of a device identity; a new identity gets the lowest free number and the file is
    // rewritten. 0 when every number is taken or the identity cannot be stored (empty, or a line break).
    int comNumberFor(const QString& identity);
    // The identity that holds `comNumber`; empty when none does.
    QString identityOf(int comNumber) const;
    // Number of identities held.
    int size() const;

    // What to tell the user about a failed save of the file, once (empty when there is nothing new).
    QString takeSaveFailure();
    // What to tell the user about a file that could not be read, once (empty when there is nothing new).
    QString takeLoadProblem();

    // The map of the running program, used by the port scan and by the serial link.
    static PortMap& shared();
    // Points the shared map at its file in the data folder (done once at start).
    static void setFile(const QString& filePath);

private:
    bool saveLocked();

    mutable std::mutex m_mutex; // guards the fields below
    QString m_filePath;
    std::map<int, QString> m_identities; // COM number -> identity
    QString m_saveFailure; // not yet told
    QString m_loadProblem; // not yet told
    bool m_keepFile = false; // the file could not be read: it stays as it is
    bool m_failureSaid = false; // the last save failed and that was told
};

// The device node behind a COM number when that port is present now (as the port scan would list it);
// empty when the number is unknown or its device is absent.
QString ComPortNode(int comNumber);

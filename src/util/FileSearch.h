#pragma once
// Wildcard search of one folder and the file moves and copies that the folder-tree helpers build on.
// Patterns match case-blind, "*.*" matches every name (names without a dot too), "." and ".." are never
// given, and a symbolic link is never taken for a folder: walking a tree never leaves it through a link.
#include <QString>
#include <vector>

struct FoundEntry {
    QString name;
    bool isFolder = false; // a real folder, not a link to one
    bool isLinkToFolder = false; // a symbolic link whose target is a folder
};

enum class SearchKind {
    AnyEntry, // files, folders, links and hidden (dot) names
    PlainFiles, // regular files only, hidden (dot) names left out
};

// The folder part of a mask ("" when it has none) and its pattern.
struct SplitMask {
    QString folder;
    QString pattern;
};
SplitMask SplitSearchMask(const QString& mask);

// The entries of the mask's folder that match its pattern, in no particular order; none when the folder
// cannot be read.
std::vector<FoundEntry> FindMatches(const QString& mask, SearchKind kind);

// Moves a file or link, replacing an existing destination; across file systems the bytes are copied,
// flushed to disk and the source removed.
bool MoveFileReplacing(const QString& from, const QString& to);
// Copies a file's bytes, permission bits and modification time; with failIfExists an existing
// destination is left alone and the copy fails.
bool CopyFileKeepingTime(const QString& from, const QString& to, bool failIfExists);

// True when `path` is `folder` itself or lies below it, links resolved.
bool IsSameOrInside(const QString& path, const QString& folder);

bool PathExists(const QString& path);
bool IsRealFolder(const QString& path);
bool MakeFolder(const QString& path);

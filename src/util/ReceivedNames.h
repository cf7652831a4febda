#pragma once
// Names that arrive from the line: how their bytes become text, and the one guard that turns them into
// a file name inside a target folder.
#include <QByteArray>
#include <QString>

// Turns the bytes of a name in a header block into text. The sender's code page is not on the wire,
// so the caller that knows its peer chooses.
using NameDecoder = QString (*)(const QByteArray& bytes);

// The choice for a peer of unknown code page: UTF-8 when the bytes are valid UTF-8 (what a Linux
// sender sends), otherwise each byte as one Latin-1 character. No byte is lost to a replacement
// character, so two different names never arrive as one.
QString ReadableName(const QByteArray& bytes);

// The one file name a name received from the line may create inside the target folder: the part
// after the last '/', '\\' or ':', made text by `decode`, with every character no name may hold (controls,
// invisible format characters, direction controls: IsHiddenNameChar) replaced by '_'; an empty, all-blank,
// "." or ".." remainder becomes "_". The separators are found in the bytes, before `decode` makes text of
// them. Every computer path made from a logger's name (a header's, or a listed one) is made by it.
QString SafeReceivedName(const QByteArray& raw, NameDecoder decode = ReadableName);

#pragma once
// The characters that no name the program acts on or makes may hold, whether the name came from a
// logger's listing or from a transfer header: they are invisible, or edit what is shown around them, so a
// name holding one is read as another name.
#include <QList>
#include <QString>

// C0 controls, DEL and the C1 controls (U+0080..U+009F); the invisible format characters (soft hyphen
// U+00AD, the zero-width and direction marks U+200B..U+200F, the word joiner U+2060, the zero-width
// no-break space U+FEFF); and the bidirectional embeddings, overrides and isolates (U+202A..U+202E,
// U+2066..U+2069).
constexpr bool IsHiddenNameChar(char32_t u)
{
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0xAD || (u >= 0x200B && u <= 0x200F) || u == 0x2060
        || u == 0xFEFF || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

// True when the text holds one of them.
inline bool HoldsHiddenNameChar(const QString& text)
{
    for (char32_t u : text.toUcs4())
        if (IsHiddenNameChar(u))
            return true;
    return false;
}

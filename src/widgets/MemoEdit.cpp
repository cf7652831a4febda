/*
 * Filters pastes and drops down to text before the base text control sees them.
 */
#include "widgets/MemoEdit.h"

#include <QMimeData>

namespace {

// Whether `data` holds text a memo may take.
bool HasPastableText(const QMimeData* data)
{
    return data && data->hasText();
}

} // namespace

bool MemoEdit::canInsertFromMimeData(const QMimeData* source) const
{
    return HasPastableText(source) && QPlainTextEdit::canInsertFromMimeData(source);
}

void MemoEdit::insertFromMimeData(const QMimeData* source)
{
    // Non-text data is dropped without calling the base.
    if (HasPastableText(source))
        QPlainTextEdit::insertFromMimeData(source);
}

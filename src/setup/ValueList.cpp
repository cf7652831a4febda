/*
 * Parses comma-separated decimals into 32-bit targets supplied by the caller. ScanValueList walks
 * the text once, collecting a sign and a capped magnitude for each field. ScanField::store turns
 * that pair into the clamped or wrapped value for its own target type.
 */
#include "ValueList.h"

#include <climits>

namespace {

// Far enough above 32 bits that clamping is exact, small enough never to overflow.
constexpr uint64_t MagnitudeCap = uint64_t(1) << 40;

bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

bool isDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

} // namespace

void ScanField::store(bool negative, uint64_t magnitude) const
{
    // Signed example: "-2147483648" gives magnitude 2^31, which reaches INT32_MAX + 1 and stores
    // INT32_MIN; "3000000000" stores INT32_MAX.
    if (m_signed) {
        if (negative)
            *m_signed = magnitude >= uint64_t(INT32_MAX) + 1 ? INT32_MIN : -int32_t(magnitude);
        else
            *m_signed = magnitude > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(magnitude);
    } else if (m_unsigned) {
        // As the C library reads "%u": a sign is allowed and negates modulo 2^32; too large saturates.
        const uint32_t value = magnitude > UINT32_MAX ? UINT32_MAX : uint32_t(magnitude);
        *m_unsigned = negative && magnitude <= UINT32_MAX ? uint32_t(0u - value) : value;
    }
}

int ScanValueList(const QString& text, std::initializer_list<ScanField> fields)
{
    int read = 0;
    qsizetype at = 0;
    const qsizetype end = text.size();
    for (const ScanField& field : fields) {
        if (read > 0) {
            // White space may come after a comma but not before it, so "1, 2 ,3" reads two fields.
            if (at >= end || text[at] != QLatin1Char(','))
                break;
            ++at;
        }
        while (at < end && isSpace(text[at]))
            ++at;
        bool negative = false;
        if (at < end && (text[at] == QLatin1Char('+') || text[at] == QLatin1Char('-')))
            negative = text[at++] == QLatin1Char('-');
        if (at >= end || !isDigit(text[at]))
            break;
        uint64_t magnitude = 0;
        for (; at < end && isDigit(text[at]); ++at) {
            // Once the cap is reached, the remaining digits are consumed but ignored, which keeps
            // the value above every 32-bit limit so store clamps it.
            if (magnitude < MagnitudeCap)
                magnitude = magnitude * 10 + uint64_t(text[at].unicode() - '0');
        }
        field.store(negative, magnitude);
        ++read;
    }
    return read;
}

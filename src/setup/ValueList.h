#pragma once
// Reads a settings value of comma-separated decimal numbers the way formatted input reads "%d,%u,...":
// a number may follow white space and a sign, each comma must come right after a number, and reading
// stops at the first mismatch; the fields it does not reach keep their values. Out-of-range numbers
// clamp instead of wrapping.
#include <QString>
#include <cstdint>
#include <initializer_list>

// One field of the list: a signed ("%d") or an unsigned ("%u") 32-bit number.
class ScanField {
public:
    // Implicit on purpose, so that a call reads ScanValueList(text, {&a, &b}).
    ScanField(int32_t* target)
        : m_signed(target)
    {
    }
    ScanField(uint32_t* target)
        : m_unsigned(target)
    {
    }

    void store(bool negative, uint64_t magnitude) const;

private:
    int32_t* m_signed = nullptr;
    uint32_t* m_unsigned = nullptr;
};

// Returns how many fields were read.
int ScanValueList(const QString& text, std::initializer_list<ScanField> fields);

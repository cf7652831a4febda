/*
 * Turns the bytes of each link into timestamped text entries. data() collects bytes of one link
 * and one direction in m_bytes, with the time of their first byte, and endEntry() writes them as
 * one escaped line. A change of link or direction, a line end or MaxEntry bytes ends an entry.
 * note() first ends the pending entry so that notes keep their place in time order. With no file
 * open every call does nothing.
 */
#include "Transcript.h"

namespace fxsim {

namespace {
constexpr size_t MaxEntry = 4096;  // a long run without a line end is cut into entries of this size
}

Transcript::Transcript(const std::string& path)
    : m_start(std::chrono::steady_clock::now())
{
    if (!path.empty())
        m_file.reset(std::fopen(path.c_str(), "w"));
}

Transcript::~Transcript() { flush(); }

double Transcript::seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

// Printable ASCII stays as it is, common controls get C escapes and other bytes two hex digits:
// the bytes A, 0x05 and CR become "A\x05\r", quotes included.
std::string Transcript::escape(const std::string& bytes)
{
    std::string s = "\"";
    for (char c : bytes) {
        unsigned char u = (unsigned char)c;
        switch (c) {
        case '\r': s += "\\r"; break;
        case '\n': s += "\\n"; break;
        case '\t': s += "\\t"; break;
        case '"': s += "\\\""; break;
        case '\\': s += "\\\\"; break;
        default:
            if (u >= 0x20 && u < 0x7F) {
                s += c;
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", u);
                s += hex;
            }
        }
    }
    return s + "\"";
}

void Transcript::data(const std::string& link, bool toProgram, const char* bytes, size_t n)
{
    if (!m_file)
        return;
    for (size_t i = 0; i < n; ++i) {
        // The byte that changes link or direction goes into a new entry, not the old one.
        if (!m_bytes.empty() && (link != m_link || toProgram != m_toProgram))
            endEntry();
        if (m_bytes.empty()) {
            m_link = link;
            m_toProgram = toProgram;
            m_time = seconds();
        }
        m_bytes += bytes[i];
        // The program ends its lines with CR, the logger with LF.
        char end = toProgram ? '\n' : '\r';
        // The line end stays inside the entry it ends.
        if (bytes[i] == end || m_bytes.size() >= MaxEntry)
            endEntry();
    }
}

void Transcript::note(const std::string& link, const std::string& text)
{
    if (!m_file)
        return;
    endEntry();
    std::fprintf(m_file.get(), "t=%.3f %s ## %s\n", seconds(), link.c_str(), text.c_str());
    std::fflush(m_file.get());
}

void Transcript::endEntry()
{
    if (!m_file || m_bytes.empty())
        return;
    std::fprintf(m_file.get(), "t=%.3f %s %s %s\n", m_time, m_link.c_str(), m_toProgram ? "L>P" : "P>L",
                 escape(m_bytes).c_str());
    std::fflush(m_file.get());
    m_bytes.clear();
}

void Transcript::flush()
{
    endEntry();
    if (m_file)
        std::fflush(m_file.get());
}

}  // namespace fxsim

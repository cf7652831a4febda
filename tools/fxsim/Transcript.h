#pragma once
// Records every byte both ways with a timestamp, one entry per line of either side, as diffable text:
//   t=0.101 pty P>L "\x05"
//   t=0.102 pty L>P "FXP 106a 08/20/20\r\n"
//   t=0.103 pty ## rate 921600
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace fxsim {

class Transcript {
public:
    // An empty path records nothing.
    explicit Transcript(const std::string& path);
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    // Bytes of one link: `toProgram` true for logger to program (L>P).
    void data(const std::string& link, bool toProgram, const char* bytes, size_t n);
    void note(const std::string& link, const std::string& text);
    // Writes out the pending entry.
    void flush();

    // The escaped form of bytes used in entries.
    static std::string escape(const std::string& bytes);

private:
    void endEntry();
    double seconds() const;

    struct FileCloser {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, FileCloser> m_file;
    std::chrono::steady_clock::time_point m_start;
    // The entry being built: one direction of one link, ended by a line end or a change of direction.
    std::string m_link;
    bool m_toProgram = false;
    std::string m_bytes;
    double m_time = 0;
};

}  // namespace fxsim

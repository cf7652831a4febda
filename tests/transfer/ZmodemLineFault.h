#pragma once
// Line faults for transfer tests and benchmarks: a relay mangler that flips, drops or inserts bytes in one
// direction, once at a given offset or at random at a given rate and seed.
#include "LrzszPeer.h"

#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace zmodemtest {

struct LineFault {
    enum Kind { Flip, Drop, Insert };
    lrzsz::Direction direction;
    Kind kind;
    long long offset = -1;  // one fault at this offset of the stream ...
    double rate = 0;        // ... or faults at this rate per byte
    uint32_t seed = 1;

    lrzsz::LrzszPeer::Mangler mangler() const
    {
        auto state = std::make_shared<std::pair<long long, std::mt19937>>(0, std::mt19937(seed));
        LineFault f = *this;
        return [f, state](lrzsz::Direction dir, std::vector<char>& chunk) {
            if (dir != f.direction)
                return;
            long long& seen = state->first;
            std::mt19937& rng = state->second;
            std::vector<char> out;
            out.reserve(chunk.size() + 8);
            std::uniform_real_distribution<double> coin(0, 1);
            for (char ch : chunk) {
                bool hit = f.offset >= 0 ? seen == f.offset : coin(rng) < f.rate;
                ++seen;
                if (!hit) {
                    out.push_back(ch);
                    continue;
                }
                switch (f.kind) {
                case Flip:
                    out.push_back(char(ch ^ (1 << (rng() % 8))));
                    break;
                case Drop:
                    break;
                case Insert:
                    out.push_back(ch);
                    out.push_back(char(rng()));
                    out.push_back('*');
                    break;
                }
            }
            chunk.swap(out);
        };
    }
};

}  // namespace zmodemtest

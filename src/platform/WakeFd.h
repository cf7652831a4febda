#pragma once
// A wake-up descriptor: an eventfd that one thread signals and another waits for in its poll, beside the
// descriptors it waits on anyway. Made non-blocking, so neither a signal nor a drain ever waits.
#include "UniqueFd.h"

#include <cstdint>
#include <sys/eventfd.h>

inline int MakeWakeFd()
{
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

inline void SignalWakeFd(const UniqueFd& fd)
{
    const uint64_t one = 1;
    if (fd.valid())
        (void)!::write(fd.get(), &one, sizeof one);
}

// Takes every signal so far: the next poll waits for a new one.
inline void DrainWakeFd(const UniqueFd& fd)
{
    uint64_t pending = 0;
    if (fd.valid())
        (void)!::read(fd.get(), &pending, sizeof pending);
}

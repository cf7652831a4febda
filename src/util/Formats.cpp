/*
 * Holds the settings hook atomically; each selector read calls it, or returns the defaults without
 * one.
 */
#include "Formats.h"

#include <atomic>

namespace {
std::atomic<FormatSelectorsHook> g_selectorsHook { nullptr };
}

void SetFormatSelectorsHook(FormatSelectorsHook hook)
{
    g_selectorsHook.store(hook);
}

FormatSelectors CurrentFormatSelectors()
{
    const FormatSelectorsHook hook = g_selectorsHook.load();
    return hook ? hook() : FormatSelectors {};
}

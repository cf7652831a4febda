#pragma once
// The user's format selectors (date order, unit system, latitude-longitude notation) as the library's
// formatters read them at each call. The library knows no settings record: the settings unit installs
// a hook that reads its record; without one the defaults below apply.
#include <cstdint>

struct FormatSelectors {
    int32_t DateFormat = 1; // 1 m/d/y, 2 d-m-y, any other y-m-d
    int32_t UnitSystem = 1; // 1 feet and miles per hour, any other metric
    int32_t LatLonFormat = 5; // 0 text as typed, 1 to 5 the export notations
};

using FormatSelectorsHook = FormatSelectors (*)();
void SetFormatSelectorsHook(FormatSelectorsHook hook);
FormatSelectors CurrentFormatSelectors();

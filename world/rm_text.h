// Reading the values of random mission and instance definitions: a key's
// first value or the given default, as text, integer or float.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "core/text_parser.h"

// Never null: a key without a value reads as "".
inline const char *RMG_Text(const textGroup_t *group, const char *key, const char *defaultText) {
    if (!group) {
        return defaultText;
    }
    const char *value = TextGroup_LookupValue(group, key, const_cast<char *>(defaultText));
    return value ? value : "";
}

inline int32_t RMG_Int(const textGroup_t *group, const char *key, const char *defaultText) {
    // Out-of-range numbers stop at the ends of the 32-bit range.
    const long long value = strtoll(RMG_Text(group, key, defaultText), nullptr, 10);
    return int32_t(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
}

// A float from a file truncated towards zero, held to the 32-bit range (NaN is 0).
inline int32_t RMG_ToInt(float value) {
    if (!(value == value)) {
        return 0;
    }
    if (value >= 2147483520.0f) {
        return INT32_MAX;
    }
    if (value <= -2147483648.0f) {
        return INT32_MIN;
    }
    return int32_t(value);
}

inline float RMG_Float(const textGroup_t *group, const char *key, const char *defaultText) {
    return float(atof(RMG_Text(group, key, defaultText)));
}

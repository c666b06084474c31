#pragma once

// Storing attribute values into a host dictionary. Every object made for a value is released
// after it is stored; a text that does not convert as UTF-8 leaves its key unset.

#include <string>
#include <vector>

#include "QNCFLayer.h"

namespace Quenlo {

// A number of the narrowest of 16, 32 and 64 bits that holds the value.
void CFDictionarySetInt(CFMutableDictionaryRef dictionary, CFStringRef key, long long value);
void CFDictionarySetFormatedString(CFMutableDictionaryRef dictionary, CFStringRef key,
                                   const char* format, ...) __attribute__((format(printf, 3, 4)));
// An EXIF date text "YYYY:MM:DD HH:MM:SS" taken as UTC, plus the sub-second digits when given;
// a text that does not parse, or is longer than 25 characters, sets nothing.
void CFDictionarySetDate(CFMutableDictionaryRef dictionary, CFStringRef key, const char* dateText,
                         const char* subSeconds);
void CFDictionarySetString(CFMutableDictionaryRef dictionary, CFStringRef key, const char* utf8);
void CFDictionarySetDouble(CFMutableDictionaryRef dictionary, CFStringRef key, double value);
void CFDictionarySetBoolean(CFMutableDictionaryRef dictionary, CFStringRef key, bool value);
// An array of the strings that convert; none set when the list is empty.
void CFDictionarySetStringArray(CFMutableDictionaryRef dictionary, CFStringRef key,
                                const std::vector<std::string>& utf8);

}  // namespace Quenlo

#pragma once

#include "QNCFLayer.h"

extern "C" {

// Fills the host's dictionary with the search attributes of one Ombrix file: true when the file
// was handled, false when it is not an Ombrix file or its reading failed (what was set stays).
__attribute__((visibility("default"))) Boolean GetMetadataForFile(void* thisInterface,
                                                                  CFMutableDictionaryRef attributes,
                                                                  CFStringRef contentTypeUTI,
                                                                  CFStringRef pathToFile);
}

#pragma once

// The desktop-search importer contract as this platform offers it: the importer type and
// interface ids, the plug-in model's IUnknown, and the interface table a host calls.

#include <cstdint>

#include "QNCFLayer.h"

extern "C" {

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef void* LPVOID;
typedef CFUUIDBytes REFIID;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80000004);

// 8B08C4BF-415B-11D8-B3F9-0003936726FC
#define kMDImporterTypeID                                                                         \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x8B, 0x08, 0xC4, 0xBF, 0x41, 0x5B, 0x11, \
                                   0xD8, 0xB3, 0xF9, 0x00, 0x03, 0x93, 0x67, 0x26, 0xFC)
// 6EBC27C4-899C-11D8-84AE-0003936726FC
#define kMDImporterInterfaceID                                                                    \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x6E, 0xBC, 0x27, 0xC4, 0x89, 0x9C, 0x11, \
                                   0xD8, 0x84, 0xAE, 0x00, 0x03, 0x93, 0x67, 0x26, 0xFC)
// 00000000-0000-0000-C000-000000000046
#define IUnknownUUID                                                                              \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, \
                                   0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

// The importer interface table; an instance begins with a pointer to it, so the instance is
// the interface pointer.
struct MDImporterInterfaceStruct {
    void* _reserved;
    HRESULT (*QueryInterface)(void* thisPointer, REFIID iid, LPVOID* out);
    ULONG (*AddRef)(void* thisPointer);
    ULONG (*Release)(void* thisPointer);
    Boolean (*ImporterImportData)(void* thisInterface, CFMutableDictionaryRef attributes,
                                  CFStringRef contentTypeUTI, CFStringRef pathToFile);
};

// The factory a plug-in exports by name.
typedef void* (*QNMDImporterFactory)(CFAllocatorRef allocator, CFUUIDRef typeID);

}  // extern "C"

// The plug-in's outer shell: the factory the host calls by name, the instance with its count and
// interface table, and the start and stop of the XMP toolkit with the loading of the plug-in.

#include <cstdint>
#include <cstdlib>

#include "GetMetadataForFile.h"
#include "QNDesktopSearch.h"
#include "XMPAdapter.h"

#define QN_EXPORT __attribute__((visibility("default")))

namespace {

struct ImporterInstance {
    MDImporterInterfaceStruct* interface;
    CFUUIDRef factoryID;
    // One thread drives an instance, so the count is plain.
    uint32_t refCount;
};

constexpr const char* factoryText = "84E81B16-4518-4B1A-B37F-78600E147392";

}  // namespace

extern "C" {

HRESULT MetadataImporterQueryInterface(void* thisInstance, REFIID iid, LPVOID* out);
ULONG MetadataImporterPluginAddRef(void* thisInstance);
ULONG MetadataImporterPluginRelease(void* thisInstance);

MDImporterInterfaceStruct testInterfaceFtbl = {
    nullptr,
    MetadataImporterQueryInterface,
    MetadataImporterPluginAddRef,
    MetadataImporterPluginRelease,
    GetMetadataForFile,
};

QN_EXPORT ImporterInstance* AllocMetadataImporterPluginType(CFUUIDRef factoryID) {
    auto* instance = static_cast<ImporterInstance*>(std::malloc(sizeof(ImporterInstance)));
    if (!instance) return nullptr;
    instance->interface = &testInterfaceFtbl;
    instance->factoryID = CFUUIDRef(CFRetain(factoryID));
    CFPlugInAddInstanceForFactory(factoryID);
    instance->refCount = 1;
    return instance;
}

QN_EXPORT void DeallocMetadataImporterPluginType(ImporterInstance* instance) {
    CFUUIDRef factoryID = instance->factoryID;
    std::free(instance);
    if (factoryID) {
        CFPlugInRemoveInstanceForFactory(factoryID);
        CFRelease(factoryID);
    }
}

HRESULT MetadataImporterQueryInterface(void* thisInstance, REFIID iid, LPVOID* out) {
    CFUUIDRef asked = CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, iid);
    HRESULT result = E_NOINTERFACE;
    *out = nullptr;
    if (CFEqual(asked, kMDImporterInterfaceID) || CFEqual(asked, IUnknownUUID)) {
        static_cast<ImporterInstance*>(thisInstance)->interface->AddRef(thisInstance);
        *out = thisInstance;
        result = S_OK;
    }
    CFRelease(asked);
    return result;
}

ULONG MetadataImporterPluginAddRef(void* thisInstance) {
    return ++static_cast<ImporterInstance*>(thisInstance)->refCount;
}

ULONG MetadataImporterPluginRelease(void* thisInstance) {
    auto* instance = static_cast<ImporterInstance*>(thisInstance);
    if (--instance->refCount > 0) return instance->refCount;
    DeallocMetadataImporterPluginType(instance);
    return 0;
}

QN_EXPORT void* MetadataImporterPluginFactory(CFAllocatorRef, CFUUIDRef typeID) {
    if (!CFEqual(typeID, kMDImporterTypeID)) return nullptr;
    CFStringRef text =
        CFStringCreateWithCString(kCFAllocatorDefault, factoryText, kCFStringEncodingUTF8);
    CFUUIDRef factoryID = CFUUIDCreateFromString(kCFAllocatorDefault, text);
    CFRelease(text);
    ImporterInstance* instance = AllocMetadataImporterPluginType(factoryID);
    CFRelease(factoryID);
    return instance;
}

}  // extern "C"

// The toolkit starts before any other initialiser of the plug-in and stops at unloading. A
// failure is recorded rather than thrown, since an exception here would end the host; the calls
// then leave the XMP attributes unset.
__attribute__((constructor(101))) static void InitializeXMP() {
    try {
        Quenlo::XMPAdapter::start();
    } catch (...) {
    }
}

__attribute__((destructor(101))) static void TeardownXMP() { Quenlo::XMPAdapter::stop(); }

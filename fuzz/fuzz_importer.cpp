// GetMetadataForFile over mutated Ombrix raster and LiDAR files, through the CoreFoundation
// layer, in process: every input gives true or false, never a crash or a hang.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "GetMetadataForFile.h"
#include "QNMDItemKeys.h"
#include "XMPAdapter.h"

// In process the plug-in's load-time initialiser is not linked in: the XMP library is started here
// so that packets are parsed too.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Quenlo::XMPAdapter::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/fuzz_importer." + std::to_string(getpid());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    CFMutableDictionaryRef attributes = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    CFMutableDictionaryRef kind = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    CFDictionarySetValue(attributes, kMDItemKind, kind);
    CFRelease(kind);
    CFStringRef cfPath = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    GetMetadataForFile(nullptr, attributes, nullptr, cfPath);
    CFRelease(cfPath);
    CFRelease(attributes);
    return 0;
}

#pragma once

// The test host's side of the plug-in: loading it as a desktop-search host does, reading the
// attributes back as text, and the files the tests make (in the build folder, by name, since
// CTest runs the cases side by side).

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "EncoderTestStreams.h"
#include "EncoderTestSupport.h"
#include "JpegImageReader.h"
#include "QG4ImageWriter.h"
#include "QNDesktopSearch.h"
#include "QNFileSpec.h"

namespace Quenlo::test {

using Interface = MDImporterInterfaceStruct**;

// The plug-in as a desktop-search host sees it: loaded by path, reached by the factory's name.
class PluginHost {
public:
    PluginHost() {
        m_handle = dlopen(QN_IMPORTER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) return;
        m_factory =
            reinterpret_cast<QNMDImporterFactory>(dlsym(m_handle, "MetadataImporterPluginFactory"));
    }
    ~PluginHost() {
        if (m_handle) dlclose(m_handle);
    }
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    bool loaded() const { return m_factory != nullptr; }
    Interface make(CFUUIDRef type) const {
        return static_cast<Interface>(m_factory(nullptr, type));
    }

private:
    void* m_handle = nullptr;
    QNMDImporterFactory m_factory = nullptr;
};

// A value as text, with its kind, so a table can say what it expects.
inline std::string describe(CFTypeRef value) {
    char buffer[512];
    if (!value) return "<unset>";
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID())
        return CFStringGetCString(CFStringRef(value), buffer, sizeof buffer, kCFStringEncodingUTF8)
                   ? std::string("s:") + buffer
                   : "s:?";
    if (type == CFBooleanGetTypeID())
        return CFBooleanGetValue(CFBooleanRef(value)) ? "b:true" : "b:false";
    if (type == CFNumberGetTypeID()) {
        const CFNumberType kind = CFNumberGetType(CFNumberRef(value));
        if (kind == kCFNumberDoubleType) {
            double d = 0;
            CFNumberGetValue(CFNumberRef(value), kCFNumberDoubleType, &d);
            std::snprintf(buffer, sizeof buffer, "d:%.6g", d);
            return buffer;
        }
        long long v = 0;
        CFNumberGetValue(CFNumberRef(value), kCFNumberLongLongType, &v);
        const char* width = kind == kCFNumberShortType ? "i16"
                            : kind == kCFNumberIntType ? "i32"
                                                       : "i64";
        return std::string(width) + ":" + std::to_string(v);
    }
    if (type == CFArrayGetTypeID()) {
        std::string out = "[";
        for (CFIndex i = 0; i < CFArrayGetCount(CFArrayRef(value)); ++i)
            out += (i ? "," : "") + describe(CFArrayGetValueAtIndex(CFArrayRef(value), i));
        return out + "]";
    }
    if (type == CFDictionaryGetTypeID())
        return "{" + describe(CFDictionaryGetValue(CFDictionaryRef(value), CFSTR(""))) + "}";
    return "?";
}

// One call on a file, as the host makes it; whether the file was handled.
inline bool importFile(Interface importer, CFMutableDictionaryRef attributes,
                       const std::string& path, CFStringRef contentType = nullptr) {
    CFStringRef cfPath = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    const bool handled = (*importer)->ImporterImportData(importer, attributes, contentType, cfPath);
    CFRelease(cfPath);
    return handled;
}

// Seconds since 1970 of a date value.
inline double secondsOf(CFTypeRef date) {
    return CFDateGetAbsoluteTime(CFDateRef(date)) + kCFAbsoluteTimeIntervalSince1970;
}

// Files the test makes, by name, in the build folder.
inline std::string writeFile(const char* name, const std::vector<uint8_t>& bytes) {
    const std::string path = std::string(QN_TEST_BINARY_DIR) + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// A 16 x 12 JPEG made by cjpeg and tagged by exiftool with `tags` (exiftool arguments); its path,
// empty when a tool failed.
inline std::string taggedJpeg(const char* name, const std::string& tags) {
    const std::string base = std::string(QN_TEST_BINARY_DIR) + "/" + name;
    {
        std::ofstream ppm(base + ".ppm", std::ios::binary);
        ppm << "P6\n16 12\n255\n";
        for (int i = 0; i < 16 * 12 * 3; ++i) ppm.put(char(i * 7));
    }
    const std::string jpg = base + ".jpg";
    const std::string make = "cjpeg -quality 90 '" + base + ".ppm' > '" + jpg +
                             "' && exiftool -q -overwrite_original " + tags + " '" + jpg + "'";
    return std::system(make.c_str()) == 0 ? jpg : std::string();
}

// A JPEG read by the JPEG reader and written as QG4 with its blobs.
inline std::vector<uint8_t> jpegAsQG4(const std::string& jpg) {
    JpegImageReader* source = JpegImageReader::create();
    std::unique_ptr<QNIODynamicMemStream> out(newMemStream());
    if (source->initialize(QNFileSpec(jpg.c_str(), QNFileSpec::UTF8), false) == 0) {
        QG4ImageWriter writer;
        writer.initialize(source, nullptr);
        writer.setEncodingApplication("tagged", "1", "test");
        writer.setOutputStream(out.get());
        writer.write(QNIScene(0, 0, source->getWidth(), source->getHeight(), 1.0));
    }
    source->release();
    return bytesOf(*out);
}

}  // namespace Quenlo::test

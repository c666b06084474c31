#pragma once

// The base layer of the LiDAR library: checked allocation, the reference-counted base object,
// sample data types, 3-D boxes and the library's error codes. Every failure of the library is
// thrown as Error or OSError, never returned.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "Error.h"
#include "OSError.h"

namespace Quenlo {

// Codes of the Errors the library throws (system failures throw OSError with errno instead).
enum LidarErrorCode : int32_t {
    LIDAR_WRITE_ERROR = 40002,        // a buffered write failed or fell short
    LIDAR_CANCELLED = 40006,          // the progress delegate cancelled the operation
    LIDAR_BAD_ARGUMENT = 40007,       // bad argument or bad call
    LIDAR_METADATA_READ = 40008,      // reading metadata failed
    LIDAR_METADATA_WRITE = 40009,     // writing metadata failed
    LIDAR_NO_SUCH_CHANNEL = 40012,    // bad channel index or name
    LIDAR_INDEX_READ = 40014,         // reading the spatial index failed
    LIDAR_INDEX_WRITE = 40015,        // writing the spatial index failed
    LIDAR_INDEX_EMPTY_BRANCH = 40016  // the spatial index has an empty branch
};

// Checked allocation: never returns null, throws OSError when memory is out. Blocks from here are
// freed with XDEALLOC only.
void* XALLOC(size_t size);
void* XREALLOC(void* pointer, size_t size);
void XDEALLOC(void* pointer);
// A copy made with XALLOC; null for a null text. The second form copies at most maxLength
// characters and always terminates.
char* STRDUP(const char* text);
char* STRDUP(const char* text, size_t maxLength);

// Reference-counted base of every shared LiDAR object. A new object has count 1, owned by its
// creator; the last release() deletes it.
class Object {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    int32_t retain() const { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t release() const;

private:
    mutable std::atomic<int32_t> m_refCount{1};
};

// Releases the object it holds: `ObjectPtr<FileIO> io(FileIO::create());` owns the creator's
// reference.
struct ObjectReleaser {
    void operator()(const Object* object) const {
        if (object) object->release();
    }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectReleaser>;

// Frees an XALLOC block it holds.
struct XDeallocator {
    void operator()(void* block) const { XDEALLOC(block); }
};

// Sample type of a point channel: (width in bytes << 8) | 1 when signed | 2 when floating point.
// The codes are stored in LiDAR files.
enum DataType : uint32_t {
    DATATYPE_INVALID = 0x000,
    DATATYPE_UINT8 = 0x100,
    DATATYPE_SINT8 = 0x101,
    DATATYPE_UINT16 = 0x200,
    DATATYPE_SINT16 = 0x201,
    DATATYPE_UINT32 = 0x400,
    DATATYPE_SINT32 = 0x401,
    DATATYPE_FLOAT32 = 0x403,
    DATATYPE_UINT64 = 0x800,
    DATATYPE_SINT64 = 0x801,
    DATATYPE_FLOAT64 = 0x803
};

class DataTypeUtils {
public:
    static size_t byteWidth(DataType type) { return (type >> 8) & 0xFF; }
    static uint32_t bitWidth(DataType type) { return uint32_t(byteWidth(type) * 8); }
    static bool isSigned(DataType type) { return (type & 1) != 0; }
    static bool isFloat(DataType type) { return (type & 2) != 0; }
    // The name of a type, "INVALID" for 0, "UNKNOWN" for a code outside the set.
    static const char* toString(DataType type);
    // The type named, ignoring letter case; 0 for a null, empty or unknown name.
    static DataType toDataType(const char* name);
};

// One axis of a box.
struct Range {
    double min;
    double max;
};

// Axis-aligned 3-D box. A default box is empty: every owner grows it from there.
struct Bounds {
    static constexpr double kInf = std::numeric_limits<double>::infinity();

    double xmin = kInf, xmax = -kInf;
    double ymin = kInf, ymax = -kInf;
    double zmin = kInf, zmax = -kInf;

    // The whole space, one instance built on first use.
    static const Bounds& Huge();
    // The fraction of `source` that lies inside `query`, axis by axis; an axis with no usable
    // extent on either side counts as wholly inside.
    static double overlapFraction(const Bounds& source, const Bounds& query);

    bool operator==(const Bounds& other) const = default;
};

}  // namespace Quenlo

#pragma once

#include <cstddef>
#include <cstdint>

#include "Base.h"

namespace Quenlo {

// A random-access byte store, opened and closed by counted calls and read and written only at
// explicit offsets, so several streams may share one.
class IO : public Object {
public:
    // A byte range of an IO; holds one reference to it.
    class Location {
    public:
        Location() = default;
        Location(IO* io, int64_t offset, int64_t length);
        Location(const Location& other);
        Location& operator=(const Location& other);
        ~Location();

        void set(IO* io, int64_t offset, int64_t length);

        IO* getIO() const { return m_io; }
        int64_t getOffset() const { return m_offset; }
        int64_t getLength() const { return m_length; }

    private:
        IO* m_io = nullptr;
        int64_t m_offset = 0;
        int64_t m_length = 0;
    };

    // Makes the store usable; calls nest.
    virtual void open() = 0;
    // Undoes one open().
    virtual void close() = 0;
    // Up to `length` bytes at `offset`; 0 at or past the end.
    virtual size_t pread(int64_t offset, void* buffer, size_t length) const = 0;
    virtual size_t pwrite(int64_t offset, const void* data, size_t length) const = 0;
    virtual int64_t size() const = 0;
    virtual void truncate(int64_t length) = 0;
    // Asks that the storage be removed when the object is destroyed.
    virtual void unlink() = 0;
};

// IO over a POSIX file. Every descriptor it opens is close-on-exec, since the library runs inside
// host processes that start others.
class FileIO : public IO {
public:
    class Imp;

    // A new object, bound to a file by one of the init calls before its first open().
    static FileIO* create();

    // Binds to `path`, opened with the flags of the C-library-style `mode` ("r", "w+", ...) at the
    // first open(); neither opens nor creates the file.
    virtual void init(const char* path, const char* mode) = 0;
    // Creates a new temporary file in `directory` (null: TMPDIR, else "/tmp") and leaves it open
    // once; it is removed when the object is destroyed.
    virtual void init(const char* directory) = 0;
    // The path bound (for a temporary file, its unique name).
    virtual const char* getPath() const = 0;

    static bool fileExists(const char* path);
    static void deleteFile(const char* path);
};

}  // namespace Quenlo

#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "QNFileSpec.h"
#include "QNStatus.h"

namespace Quenlo {

// What getStats reports of a path (symbolic links followed).
struct QNFileStat {
    int64_t size = 0;
    int64_t accessTime = 0;  // seconds since the epoch
    int64_t modificationTime = 0;
    int64_t changeTime = 0;
    // The nanoseconds within the second of the two times above.
    int64_t modificationNanoseconds = 0;
    int64_t changeNanoseconds = 0;
    bool isDirectory = false;
};

// What tells one state of a file from another: a file put in its place has another device or
// inode, one rewritten in place another size or modification time, and a copy that sets the
// modification time back (cp -p, rsync -a, tar) still another status-change time, which no
// program can set. Times are nanoseconds since the epoch.
struct QNFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;
    bool operator==(const QNFileIdentity&) const = default;
    // The same file with the same bytes as far as its identity tells, whatever was done to its
    // name or permissions since (a rename, a link or chmod changes the status-change time only).
    bool sameBytes(const QNFileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified == o.modified;
    }
};

class QNIOStreamInf;

// Static operations on the file system. Paths reach the system as their UTF-8 text; kinds
// are those of the status call after following symbolic links, except when deleting a tree.
class QNFileUtils {
public:
    QNFileUtils() = delete;

    static bool fileExists(const QNFileSpec& spec);
    static bool fileExists(const char* path);
    static bool isDirectory(const QNFileSpec& spec);
    static bool isValidPath(const QNFileSpec& spec) { return !spec.empty(); }
    // -1 when the path cannot be stat'ed.
    static int64_t getFileSize(const QNFileSpec& spec);
    // 0 when the path cannot be stat'ed.
    static int64_t getAccessTime(const QNFileSpec& spec);

    static QNStatus getStats(const QNFileSpec& spec, QNFileStat& stats);
    // The identity of the file at the path (symbolic links followed); 3035 when it cannot be
    // examined, errno telling why. A directory has one too: isDirectory says so.
    static QNStatus getIdentity(const QNFileSpec& spec, QNFileIdentity& identity,
                                bool* isDirectory = nullptr);
    // The identity of an open file; false when it cannot be examined.
    static bool getIdentity(int descriptor, QNFileIdentity& identity);
    // An identity as side files keep it: five big-endian 64-bit fields in the order above.
    static QNStatus writeIdentity(QNIOStreamInf& stream, const QNFileIdentity& identity);
    static QNStatus readIdentity(QNIOStreamInf& stream, QNFileIdentity& identity);
    // Writes a file whole or not at all: `write` fills a temporary beside it, which then
    // replaces the file in one rename, so a reader at the same time never sees a part. The
    // status of `write` when it fails, 1 when the temporary cannot be made, written or renamed.
    static QNStatus replaceFile(const QNFileSpec& spec,
                                const std::function<QNStatus(QNIOStreamInf&)>& write);
    static QNStatus deleteFile(const QNFileSpec& spec);
    static QNStatus deleteFile(const char* path);
    // Creates an empty file when missing; leaves an existing one unchanged.
    static QNStatus touch(const QNFileSpec& spec);
    static FILE* open(const QNFileSpec& spec, const char* mode);
    static FILE* reopen(const QNFileSpec& spec, const char* mode, FILE* stream);
    static QNStatus copyFile(const QNFileSpec& from, const QNFileSpec& to);
    // Renames, or copies and then removes the source when renaming fails.
    static QNStatus moveFile(const QNFileSpec& from, const QNFileSpec& to);
    // Creates a unique file "<prefix>XXXXXX" (prefix "qni" when null) in the directory, closed,
    // and names it in `out` (which holds the name even when creating failed).
    static QNStatus createTempFile(const QNFileSpec& directory, const char* prefix,
                                   QNFileSpec& out);

    // Appends regular files and directories in listing order; the lists are never cleared.
    static QNStatus getContents(const QNFileSpec& directory, std::vector<QNFileSpec>& files,
                                std::vector<QNFileSpec>& directories);
    // Every regular file of the tree, a directory's own files before its subtrees. A directory
    // reached again through a symbolic link is not entered twice.
    static QNStatus RecurseFiles(const QNFileSpec& directory, std::vector<QNFileSpec>& files);
    // Recursive deletion removes symbolic links as links and never enters what they point to.
    static QNStatus deleteDir(const QNFileSpec& directory, bool recursive);
    static QNStatus createDirectory(const QNFileSpec& directory, bool parents);
    static QNStatus moveDirectory(const QNFileSpec& from, const QNFileSpec& to);
    // On failure removes what the call copied; a destination that existed before stays.
    static QNStatus copyDirectory(const QNFileSpec& from, const QNFileSpec& to);

    // TMPDIR, else TEMP, else "/tmp"; "." when the one chosen is not an existing directory.
    static QNFileSpec getTempDir();
    static void setupTempDir(QNFileSpec& spec);
    // The current directory, or a spec without path when it cannot be read.
    static QNFileSpec cwd();
    // The running executable's canonical path; when the system cannot name it, the program
    // `name` is looked for as locateProgram does.
    static QNStatus getProcessFullPath(QNFileSpec& out, const char* name);
    // Finds a program by the name it was started with: a bare name along PATH, a name with a
    // separator from the current directory. 0, 1 (not found), 3 (null name) or 8.
    static QNStatus locateProgram(QNFileSpec& out, const char* name);
    // The path of `to` written relative to the directory `from`.
    static QNStatus getRelativePathTo(QNFileSpec& out, const QNFileSpec& from,
                                      const QNFileSpec& to);
};

}  // namespace Quenlo

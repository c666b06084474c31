/*
 * Carries out file system work on path specs through POSIX calls and C stdio, and reports failure
 * as a status code, false, null or a sentinel value. Queries go through one stat helper that
 * refuses a spec without path, so they follow symbolic links. The tree walks pass one set of
 * visited directories down their recursion, and the caller must enter the root into it first.
 * Replacing a file chains the temporary file, stream and move helpers, cleaning up the temporary
 * when a step fails. No data is kept between calls, but results depend on the process's
 * environment and current directory.
 */
#include "QNFileUtils.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "QNFileUtilsStatus.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamUtils.h"
#include "QNIOStreamWriter.h"

namespace Quenlo {

namespace {

// Fails on a spec without path before stat sees a null pointer. Since stat follows links, a
// dangling link fails here as well, and callers treat it like a missing file.
bool statPath(const QNFileSpec& spec, struct stat& st) {
    const char* path = spec.utf8();
    return path != nullptr && ::stat(path, &st) == 0;
}

// Folds seconds and nanoseconds into one number: 2 s and 5 ns become 2000000005. The seconds are
// widened to 64 bits before the multiplication, so the product is not computed in a narrower time
// type.
QNFileIdentity identityOf(const struct stat& st) {
    constexpr int64_t kBillion = 1000000000;
    return QNFileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                          static_cast<int64_t>(st.st_size),
                          int64_t(st.st_mtim.tv_sec) * kBillion + st.st_mtim.tv_nsec,
                          int64_t(st.st_ctim.tv_sec) * kBillion + st.st_ctim.tv_nsec};
}

// Directories on the way down a tree, so that a link back up does not recurse forever.
using VisitedDirs = std::set<std::pair<dev_t, ino_t>>;

// True when the directory has not been seen in this walk. Device and inode identify it, so two
// paths to the same directory count as one. Entries are never taken out again, so a directory
// linked from two siblings is entered only at the first. One that cannot be examined counts as
// new, which leaves the error to the code that then tries to read it.
bool enterOnce(const QNFileSpec& directory, VisitedDirs& visited) {
    struct stat st;
    if (!statPath(directory, st)) return true;
    return visited.insert({st.st_dev, st.st_ino}).second;
}

// Appends this directory's files first, then descends into each subdirectory in listing order. The
// subdirectory list is local to each level, while the file list and visited set are shared by all.
// The first error ends the walk, and the files found so far stay in the list.
QNStatus recurseFiles(const QNFileSpec& directory, std::vector<QNFileSpec>& files,
                      VisitedDirs& visited) {
    std::vector<QNFileSpec> directories;
    QNStatus status = QNFileUtils::getContents(directory, files, directories);
    if (status != QN_STS_SUCCESS) return status;
    for (const QNFileSpec& sub : directories) {
        if (!enterOnce(sub, visited)) continue;
        status = recurseFiles(sub, files, visited);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

// Removes the entries a failed copy made, then the destination when the copy created it.
void undoCopy(const QNFileSpec& to, bool createdTo, const std::vector<QNFileSpec>& made) {
    // A destination the copy created holds nothing older, so it can go as a whole. Otherwise only
    // the entries listed as new are removed, and what was there before stays.
    if (createdTo) {
        QNFileUtils::deleteDir(to, true);
        return;
    }
    for (const QNFileSpec& entry : made) {
        if (QNFileUtils::isDirectory(entry)) {
            QNFileUtils::deleteDir(entry, true);
        } else {
            QNFileUtils::deleteFile(entry);
        }
    }
}

// Merges the contents of one directory into another, which is created when missing. Files are
// overwritten and subdirectories are handled by recursion with the same visited set. Links are
// followed, so the copy holds the files and directories they point to, not links.
QNStatus copyTree(const QNFileSpec& from, const QNFileSpec& to, VisitedDirs& visited) {
    if (!QNFileUtils::isDirectory(from)) return QN_STS_UTIL_INVALID_FILESPEC;
    // Must be asked before createDirectory, after which the destination exists either way and
    // undoCopy could not tell whether it may delete it.
    const bool createdTo = !QNFileUtils::fileExists(to);
    QNStatus status = QNFileUtils::createDirectory(to, true);
    if (status != QN_STS_SUCCESS) return status;
    DIR* dir = opendir(from.utf8());
    if (dir == nullptr) return QN_STS_UTIL_INVALID_FILESPEC;
    std::vector<QNFileSpec> made;
    while (const dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        QNFileSpec source(from, entry->d_name, QNFileSpec::UTF8);
        QNFileSpec target(to, entry->d_name, QNFileSpec::UTF8);
        struct stat st;
        if (!statPath(source, st)) continue;
        // Also taken before the copy, for the same reason: an entry that was already present must
        // never reach the list that undoCopy deletes.
        const bool isNew = !QNFileUtils::fileExists(target);
        if (S_ISREG(st.st_mode)) {
            status = QNFileUtils::copyFile(source, target);
        } else if (S_ISDIR(st.st_mode)) {
            // A directory already visited is skipped without creating a target for it, so a link
            // back up the tree leaves nothing in the copy.
            if (!enterOnce(source, visited)) continue;
            status = copyTree(source, target, visited);
        } else {
            continue;
        }
        if (isNew && status == QN_STS_SUCCESS) made.push_back(target);
        // A nested copyTree that fails has already run undoCopy for its own level. This level then
        // does the same for the entries it added earlier and passes the status up.
        if (status != QN_STS_SUCCESS) {
            closedir(dir);
            undoCopy(to, createdTo, made);
            return status;
        }
    }
    closedir(dir);
    return QN_STS_SUCCESS;
}

// A path made only of separators would lose everything here, so the root is put back: "a/b//"
// gives "a/b" and "//" gives "/". The result is never empty, which cleanComponents would refuse.
std::string withoutTrailingSeparators(const char* path) {
    std::string text = path != nullptr ? path : "";
    while (!text.empty() && QNFileSpec::isSeparator(text.back())) text.pop_back();
    return text.empty() ? "/" : text;
}

// Splits a path into components with "." and empty ones dropped and ".." applied; an absolute
// path starts with the component "/".
QNStatus cleanComponents(const QNFileSpec& spec, std::vector<std::string>& out) {
    if (spec.empty()) return QN_STS_UTIL_INVALID_FILESPEC;
    std::vector<std::string> raw;
    QNFileSpec current = spec;
    // Peels off the last component until dirname returns the path itself, so the parts arrive last
    // first. "/a/../b" is collected as "b", "..", "a", "/" and read backwards below.
    for (;;) {
        QNFileSpec parent = current.dirname();
        if (parent == current) {
            raw.push_back(current.utf8());
            break;
        }
        // A component keeps no separators of its own (a doubled separator leaves one).
        std::string part = current.basename();
        while (!part.empty() && QNFileSpec::isSeparator(part.back())) part.pop_back();
        raw.push_back(part);
        current = parent;
    }
    out.clear();
    for (auto it = raw.rbegin(); it != raw.rend(); ++it) {
        std::string part = *it;
        // Only the first component can stand for the root. Writing it as "/" whatever separators
        // it was made of lets two absolute paths compare equal there.
        if (it == raw.rbegin() && !part.empty() && QNFileSpec::isSeparator(part[0])) part = "/";
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Nothing lies above the root, so "/a/../.." is refused: the first ".." removes "a"
            // and the second meets "/".
            if (!out.empty() && out.back() == "/") return QN_STS_UTIL_INVALID_FILESPEC;
            // A ".." cancels a named component before it, so "a/../b" becomes "b". With nothing to
            // cancel, or only another "..", it is kept, so "../../a" stays as it is. This works on
            // the text alone and does not look at links on disk.
            if (!out.empty() && out.back() != "..") {
                out.pop_back();
                continue;
            }
        }
        out.push_back(part);
    }
    if (out.empty()) out.push_back(".");
    return QN_STS_SUCCESS;
}

}  // namespace

bool QNFileUtils::fileExists(const QNFileSpec& spec) {
    struct stat st;
    return statPath(spec, st);
}

bool QNFileUtils::fileExists(const char* path) {
    struct stat st;
    return path != nullptr && ::stat(path, &st) == 0;
}

bool QNFileUtils::isDirectory(const QNFileSpec& spec) {
    struct stat st;
    return statPath(spec, st) && S_ISDIR(st.st_mode);
}

int64_t QNFileUtils::getFileSize(const QNFileSpec& spec) {
    struct stat st;
    return statPath(spec, st) ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t QNFileUtils::getAccessTime(const QNFileSpec& spec) {
    struct stat st;
    return statPath(spec, st) ? static_cast<int64_t>(st.st_atime) : 0;
}

QNStatus QNFileUtils::getStats(const QNFileSpec& spec, QNFileStat& stats) {
    struct stat st;
    // Returns before any field is written, so on failure the caller's stats keep their earlier
    // values.
    if (!statPath(spec, st)) return QN_STS_UTIL_FILE_NOT_FOUND;
    stats.size = st.st_size;
    stats.accessTime = st.st_atime;
    stats.modificationTime = st.st_mtime;
    stats.changeTime = st.st_ctime;
    stats.modificationNanoseconds = st.st_mtim.tv_nsec;
    stats.changeNanoseconds = st.st_ctim.tv_nsec;
    stats.isDirectory = S_ISDIR(st.st_mode);
    return QN_STS_SUCCESS;
}

QNStatus QNFileUtils::getIdentity(const QNFileSpec& spec, QNFileIdentity& identity,
                                  bool* isDirectory) {
    struct stat st;
    if (!statPath(spec, st)) return QN_STS_UTIL_FILE_NOT_FOUND;
    identity = identityOf(st);
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return QN_STS_SUCCESS;
}

bool QNFileUtils::getIdentity(int descriptor, QNFileIdentity& identity) {
    struct stat st;
    if (descriptor < 0 || ::fstat(descriptor, &st) != 0) return false;
    identity = identityOf(st);
    return true;
}

QNStatus QNFileUtils::writeIdentity(QNIOStreamInf& stream, const QNFileIdentity& id) {
    QNIOStreamWriter<true> out(stream);
    QNStatus status = QN_STS_SUCCESS;
    // The order of this list is the stored format and must match the order readIdentity fills the
    // fields in. Signed values travel as their 64-bit pattern, so a time before the epoch comes
    // back negative. After a failed write the remaining fields are not attempted.
    for (const uint64_t v :
         {id.device, id.inode, uint64_t(id.size), uint64_t(id.modified), uint64_t(id.changed)}) {
        if (status == QN_STS_SUCCESS) status = out.write(v);
    }
    return status;
}

QNStatus QNFileUtils::readIdentity(QNIOStreamInf& stream, QNFileIdentity& id) {
    QNIOStreamReader<true> in(stream);
    uint64_t v[5] = {};
    for (uint64_t& field : v) {
        // Relies on the success status being zero. The identity is assigned only after all five
        // fields are read, so a short stream leaves the caller's value untouched.
        if (QNStatus status = in.read(field)) return status;
    }
    id = QNFileIdentity{v[0], v[1], int64_t(v[2]), int64_t(v[3]), int64_t(v[4])};
    return QN_STS_SUCCESS;
}

QNStatus QNFileUtils::replaceFile(const QNFileSpec& spec,
                                  const std::function<QNStatus(QNIOStreamInf&)>& write) {
    if (spec.empty()) return QN_STS_FAILURE;
    const std::string prefix = std::string(spec.basename()) + ".";
    // The temporary must lie beside the target for the rename to replace it in one step.
    const QNFileSpec directory = spec.dirname();
    // createTempFile would quietly fall back to "." for a directory that does not exist, and the
    // temporary would then not lie beside the target. Checking here turns that case into a
    // failure.
    if (!isDirectory(directory)) return QN_STS_FAILURE;
    QNFileSpec temporary;
    if (createTempFile(directory, prefix.c_str(), temporary) != QN_STS_SUCCESS) {
        // createTempFile sets the name before it creates the file and can also fail when closing
        // it, so a file may be there despite the failure.
        if (!temporary.empty()) deleteFile(temporary);
        return QN_STS_FAILURE;
    }
    QNIOStreamInf* stream = QNIOStreamUtils::openFileStream(temporary, "wb");
    if (!stream) {
        deleteFile(temporary);
        return QN_STS_FAILURE;
    }
    QNStatus status = write(*stream);
    // The stream is closed whatever the callback returned, and before the move. A failed close
    // counts as a failed write, so such a temporary never replaces the target. The callback's own
    // error is kept in preference to the close error.
    const QNStatus closed = QNIOStreamUtils::closeStream(stream);
    if (status == QN_STS_SUCCESS && closed != QN_STS_SUCCESS) status = QN_STS_FAILURE;
    if (status == QN_STS_SUCCESS && moveFile(temporary, spec) != QN_STS_SUCCESS)
        status = QN_STS_FAILURE;
    if (status != QN_STS_SUCCESS) deleteFile(temporary);
    return status;
}

QNStatus QNFileUtils::deleteFile(const QNFileSpec& spec) { return deleteFile(spec.utf8()); }

QNStatus QNFileUtils::deleteFile(const char* path) {
    if (path == nullptr || unlink(path) != 0) return QN_STS_UTIL_DELETE_ERROR;
    return QN_STS_SUCCESS;
}

QNStatus QNFileUtils::touch(const QNFileSpec& spec) {
    // Append mode creates a missing file but does not truncate an existing one, as "wb" would. It
    // needs write permission, so touching a read-only file can fail.
    FILE* file = open(spec, "a+b");
    if (file == nullptr) return QN_STS_FAILURE;
    fclose(file);
    return QN_STS_SUCCESS;
}

FILE* QNFileUtils::open(const QNFileSpec& spec, const char* mode) {
    if (mode == nullptr || spec.utf8() == nullptr) return nullptr;
    return fopen(spec.utf8(), mode);
}

FILE* QNFileUtils::reopen(const QNFileSpec& spec, const char* mode, FILE* stream) {
    if (mode == nullptr || spec.utf8() == nullptr || stream == nullptr) return nullptr;
    // freopen closes the old stream even when it fails, so after a null from here the stream must
    // not be used. A null from the check above leaves it open.
    return freopen(spec.utf8(), mode, stream);
}

QNStatus QNFileUtils::copyFile(const QNFileSpec& from, const QNFileSpec& to) {
    if (!fileExists(from)) return QN_STS_FAILURE;
    FILE* in = open(from, "rb");
    if (in == nullptr) return QN_STS_FAILURE;
    FILE* out = open(to, "wb");
    if (out == nullptr) {
        fclose(in);
        return QN_STS_FAILURE;
    }
    constexpr size_t kBlock = 1024;
    char* buffer = static_cast<char*>(malloc(kBlock));
    QNStatus status = buffer == nullptr ? QN_STS_OUT_OF_MEMORY : QN_STS_SUCCESS;
    while (status == QN_STS_SUCCESS) {
        // A block shorter than asked for means end of file or an error, and ferror tells which. A
        // file of 2500 bytes is read as 1024, 1024 and 452, and the third read ends the loop. One
        // of 2048 bytes ends with a read of 0, for which nothing is written.
        const size_t n = fread(buffer, 1, kBlock, in);
        if (n > 0 && fwrite(buffer, 1, n, out) != n) status = QN_STS_FAILURE;
        if (n < kBlock) {
            if (ferror(in)) status = QN_STS_FAILURE;
            break;
        }
    }
    free(buffer);
    fclose(in);
    // Buffered bytes may reach the disk only now, so a full disk can first show up in this fclose.
    // An earlier error keeps its own status.
    if (fclose(out) != 0 && status == QN_STS_SUCCESS) status = QN_STS_FAILURE;
    return status;
}

QNStatus QNFileUtils::moveFile(const QNFileSpec& from, const QNFileSpec& to) {
    if (from.utf8() != nullptr && to.utf8() != nullptr && rename(from.utf8(), to.utf8()) == 0) {
        return QN_STS_SUCCESS;
    }
    // rename cannot cross file systems, which is the usual reason to arrive here. The source is
    // deleted only after the copy succeeded, and failing to delete it does not change the result.
    const QNStatus status = copyFile(from, to);
    if (status != QN_STS_SUCCESS) return status;
    deleteFile(from);
    return QN_STS_SUCCESS;
}

QNStatus QNFileUtils::createTempFile(const QNFileSpec& directory, const char* prefix,
                                     QNFileSpec& out) {
    // Works on a copy because setupTempDir may replace it: an empty spec by the default temporary
    // directory, a missing directory by ".".
    QNFileSpec dir = directory;
    setupTempDir(dir);
    std::string name;
    try {
        name = std::string(prefix != nullptr ? prefix : "qni") + "XXXXXX";
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    out = QNFileSpec(dir, name.c_str(), QNFileSpec::NATIVE);
    if (out.utf8() == nullptr) return QN_STS_OUT_OF_MEMORY;
    std::string path = out.utf8();
    // mkstemp replaces the six X in place and creates the file in the same step, so two callers
    // cannot get the same name. It needs a writable buffer, hence the string copied from the spec,
    // and the final name is then stored back in the result.
    const int fd = mkstemp(path.data());
    if (fd < 0) return QN_STS_UTIL_MKTEMP_ERROR;
    out = QNFileSpec(path.c_str(), QNFileSpec::NATIVE);
    return ::close(fd) == 0 ? QN_STS_SUCCESS : QN_STS_UTIL_MKTEMP_ERROR;
}

QNStatus QNFileUtils::getContents(const QNFileSpec& directory, std::vector<QNFileSpec>& files,
                                  std::vector<QNFileSpec>& directories) {
    if (!isDirectory(directory)) return QN_STS_UTIL_INVALID_FILESPEC;
    DIR* dir = opendir(directory.utf8());
    if (dir == nullptr) return QN_STS_UTIL_INVALID_FILESPEC;
    while (const dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        QNFileSpec path(directory, entry->d_name, QNFileSpec::UTF8);
        struct stat st;
        // Entries that cannot be examined, such as dangling links, are left out without failing
        // the listing. A link to a file or directory is listed under the link's own path.
        if (!statPath(path, st)) continue;
        if (S_ISREG(st.st_mode)) {
            files.push_back(path);
        } else if (S_ISDIR(st.st_mode)) {
            directories.push_back(path);
        }
    }
    closedir(dir);
    return QN_STS_SUCCESS;
}

QNStatus QNFileUtils::RecurseFiles(const QNFileSpec& directory, std::vector<QNFileSpec>& files) {
    VisitedDirs visited;
    // Entering the root first keeps a link that points back to it from listing the whole tree
    // again.
    enterOnce(directory, visited);
    return recurseFiles(directory, files, visited);
}

QNStatus QNFileUtils::deleteDir(const QNFileSpec& directory, bool recursive) {
    if (recursive) {
        if (!isDirectory(directory)) return QN_STS_UTIL_INVALID_FILESPEC;
        DIR* dir = opendir(directory.utf8());
        if (dir == nullptr) return QN_STS_UTIL_INVALID_FILESPEC;
        // Links are looked at themselves, so a link is removed and never followed.
        std::vector<QNFileSpec> files;
        std::vector<QNFileSpec> directories;
        while (const dirent* entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            QNFileSpec path(directory, entry->d_name, QNFileSpec::UTF8);
            struct stat st;
            if (lstat(path.utf8(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                directories.push_back(path);
            } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
                files.push_back(path);
            }
        }
        // Everything is collected and the listing closed before anything is deleted, so the
        // directory does not change while it is being read, and no descriptor stays open per level
        // of recursion.
        closedir(dir);
        for (const QNFileSpec& sub : directories) {
            // Subdirectories go first, since rmdir at the end accepts only an empty directory. The
            // first failure stops the work, and what was deleted by then is not restored.
            const QNStatus status = deleteDir(sub, true);
            if (status != QN_STS_SUCCESS) return status;
        }
        for (const QNFileSpec& file : files) {
            if (unlink(file.utf8()) != 0) return QN_STS_UTIL_DELETE_ERROR;
        }
    }
    if (directory.utf8() == nullptr || rmdir(directory.utf8()) != 0) {
        return QN_STS_UTIL_DELETE_ERROR;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNFileUtils::createDirectory(const QNFileSpec& directory, bool parents) {
    if (directory.empty()) return QN_STS_UTIL_CREATEDIR_ERROR;
    if (isDirectory(directory)) return QN_STS_SUCCESS;
    if (parents) {
        const QNFileSpec parent = directory.dirname();
        // A path made only of separators is its own parent: stop there.
        if (parent != directory) {
            // Creates from the top down: for "a/b/c" the calls make "a", then "a/b", and only then
            // "a/b/c". An ancestor that already exists returns success at once and ends the
            // recursion.
            const QNStatus status = createDirectory(parent, true);
            if (status != QN_STS_SUCCESS) return status;
        }
    }
    // Another process may create the directory between the check above and mkdir. mkdir then
    // fails, but the directory is there, which is what the caller asked for. The mode 0777 is
    // narrowed by the process's umask.
    if (mkdir(directory.utf8(), 0777) == 0 || isDirectory(directory)) return QN_STS_SUCCESS;
    return QN_STS_UTIL_CREATEDIR_ERROR;
}

QNStatus QNFileUtils::moveDirectory(const QNFileSpec& from, const QNFileSpec& to) {
    if (!isDirectory(from)) return QN_STS_UTIL_INVALID_FILESPEC;
    // The source path cannot be null here because isDirectory has accepted it. When rename fails,
    // for instance across file systems, the tree is copied, and the source is deleted only if that
    // copy succeeded.
    if (to.utf8() != nullptr && rename(from.utf8(), to.utf8()) == 0) return QN_STS_SUCCESS;
    if (copyDirectory(from, to) != QN_STS_SUCCESS) return QN_STS_UTIL_MOVE_ERROR;
    deleteDir(from, true);
    return QN_STS_SUCCESS;
}

QNStatus QNFileUtils::copyDirectory(const QNFileSpec& from, const QNFileSpec& to) {
    VisitedDirs visited;
    enterOnce(from, visited);
    return copyTree(from, to, visited);
}

QNFileSpec QNFileUtils::getTempDir() {
    const char* candidate = getenv("TMPDIR");
    // The first variable that is set decides alone: when TMPDIR names something that is not a
    // directory, the result is "." and TEMP is not tried.
    if (candidate == nullptr) candidate = getenv("TEMP");
    if (candidate == nullptr) candidate = "/tmp";
    QNFileSpec dir(candidate, QNFileSpec::NATIVE);
    if (dir.empty() || !isDirectory(dir)) return QNFileSpec(".", QNFileSpec::NATIVE);
    return dir;
}

void QNFileUtils::setupTempDir(QNFileSpec& spec) {
    if (spec.empty()) {
        spec = getTempDir();
    } else if (!isDirectory(spec)) {
        spec = QNFileSpec(".", QNFileSpec::NATIVE);
    }
}

QNFileSpec QNFileUtils::cwd() {
    char buffer[2048];
    // The buffer must hold the terminator too, so a current directory longer than 2047 bytes also
    // gives a spec without path.
    if (getcwd(buffer, sizeof(buffer)) == nullptr) return QNFileSpec();
    return QNFileSpec(buffer, QNFileSpec::NATIVE);
}

QNStatus QNFileUtils::getProcessFullPath(QNFileSpec& out, const char* name) {
    char link[2048];
    const ssize_t n = readlink("/proc/self/exe", link, sizeof(link) - 1);
    if (n > 0) {
        // readlink does not terminate its result, which is why it was given one byte less than the
        // buffer holds.
        link[n] = '\0';
        char canonical[PATH_MAX];
        if (realpath(link, canonical) != nullptr) {
            out = QNFileSpec(canonical, QNFileSpec::UTF8);
            return QN_STS_SUCCESS;
        }
    }
    // Reached, for example, when the executable was deleted while running: Linux then appends a
    // note to the link text, and realpath normally finds no such file.
    return locateProgram(out, name);
}

QNStatus QNFileUtils::locateProgram(QNFileSpec& out, const char* name) {
    out = QNFileSpec();
    if (name == nullptr) return QN_STS_BAD_PARAMETER;
    if (strchr(name, '/') == nullptr && strchr(name, '\\') == nullptr) {
        const char* path = getenv("PATH");
        if (path == nullptr) return QN_STS_FAILURE;
        // strtok_r writes into the text it splits, and the environment's own string must not be
        // changed. Each way out from here has to free the copy.
        char* copy = strdup(path);
        if (copy == nullptr) return QN_STS_OUT_OF_MEMORY;
        char* state = nullptr;
        // strtok_r skips empty entries, also at both ends.
        for (char* dir = strtok_r(copy, ":", &state); dir != nullptr;
             dir = strtok_r(nullptr, ":", &state)) {
            QNFileSpec candidate(dir, name, QNFileSpec::NATIVE);
            if (fileExists(candidate)) {
                out = candidate;
                free(copy);
                return QN_STS_SUCCESS;
            }
        }
        free(copy);
        return QN_STS_FAILURE;
    }
    const char* firstSeparator = strchr(name, '/');
    if (firstSeparator == nullptr) firstSeparator = strchr(name, '\\');
    // A name that begins with its separator is taken as it stands, such as "/usr/bin/tool". With
    // the separator further in, as in "bin/tool", it is joined to the current directory.
    QNFileSpec candidate = firstSeparator == name ? QNFileSpec(name, QNFileSpec::NATIVE)
                                                  : QNFileSpec(cwd(), name, QNFileSpec::NATIVE);
    if (!fileExists(candidate)) return QN_STS_FAILURE;
    out = candidate;
    return QN_STS_SUCCESS;
}

QNStatus QNFileUtils::getRelativePathTo(QNFileSpec& out, const QNFileSpec& from,
                                        const QNFileSpec& to) {
    QNFileSpec base(withoutTrailingSeparators(from.utf8()).c_str(), QNFileSpec::UTF8);
    QNFileSpec target(withoutTrailingSeparators(to.utf8()).c_str(), QNFileSpec::UTF8);
    if (fileExists(base)) {
        // The relative path starts from a directory, so an existing file given as the start is
        // replaced by the directory that holds it.
        if (!isDirectory(base)) base = base.dirname();
        if (fileExists(target)) {
            // When both ends exist, both are made absolute, so that a relative and an absolute
            // path can be compared component by component. Otherwise the paths are compared as
            // they were written.
            if (!base.absolute()) base = QNFileSpec(cwd(), base);
            if (!target.absolute()) target = QNFileSpec(cwd(), target);
        }
    }
    std::vector<std::string> fromParts;
    std::vector<std::string> toParts;
    QNStatus status = cleanComponents(base, fromParts);
    if (status != QN_STS_SUCCESS) return status;
    status = cleanComponents(target, toParts);
    if (status != QN_STS_SUCCESS) return status;
    // A lone "." stands for an empty list.
    if (fromParts.size() == 1 && fromParts[0] == ".") fromParts.clear();
    if (toParts.size() == 1 && toParts[0] == ".") toParts.clear();

    size_t common = 0;
    while (common < fromParts.size() && common < toParts.size() &&
           fromParts[common] == toParts[common]) {
        ++common;
    }
    // One ".." for each start component past the shared part, then the rest of the target. From
    // "a/b/c" to "a/d" one component is shared, so two ".." and "d" give "../../d". Equal paths
    // leave the list empty, which is written as ".".
    std::vector<std::string> parts(fromParts.size() - common, "..");
    parts.insert(parts.end(), toParts.begin() + common, toParts.end());
    if (parts.empty()) parts.push_back(".");
    QNFileSpec result(parts[0].c_str(), QNFileSpec::UTF8);
    for (size_t i = 1; i < parts.size(); ++i) {
        result = QNFileSpec(result, parts[i].c_str(), QNFileSpec::UTF8);
    }
    out = result;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo

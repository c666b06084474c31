/*
 * Decides where the files kept about an image go, and writes or reads the frame that ties such a
 * file to its image. The place and folder are process-wide, guarded by one mutex, set through
 * setPlace() and copied by of(), which builds the path from the copy. writeFrame() and readFrame()
 * go through tag, version and identity in the same order; comparing the identity read with the
 * image's own is left to the caller.
 */
#include "QNSideFiles.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "QNIOStreamInf.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamWriter.h"

namespace Quenlo {

namespace {

std::mutex& placeLock() {
    static std::mutex lock;
    return lock;
}

struct Setting {
    QNSideFiles::Place place = QNSideFiles::Place::BESIDE;
    QNFileSpec folder;
};

// Callers hold placeLock() for as long as they use the reference.
Setting& setting() {
    static Setting kept;
    return kept;
}

// A name in the folder: a hash of the image's absolute path, so images of one name in two
// folders never share a file, then the image's own name (shortened to stay within a
// directory entry's length) to tell a reader what the file belongs to.
std::string folderName(const QNFileSpec& image, const char* kind) {
    std::string absolute = image.utf8();
    // A relative path is completed with the working directory, so its file name changes when that
    // directory does.
    if (absolute.empty() || absolute[0] != '/') {
        const QNFileSpec here = QNFileUtils::cwd();
        absolute = QNFileSpec(here, image).utf8();
    }
    uint64_t hash = 14695981039346656037ull;
    // Unsigned bytes keep values from 0x80 up from being sign-extended into the hash, and the
    // product wraps modulo 2^64. Changing a constant or the order of the two steps would rename
    // every file in the folder, so existing ones would no longer be found.
    for (const unsigned char c : absolute) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    constexpr size_t kMostNameBytes = 160;
    std::string name(image.basename());
    if (name.size() > kMostNameBytes) name.resize(kMostNameBytes);
    char hex[17];
    // Sixteen padded digits fix the prefix length: with a 160-byte name and the kind "range" the
    // whole is 16 + 1 + 160 + 1 + 5 = 183 bytes.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(hex) + "-" + name + "." + kind;
}

}  // namespace

void QNSideFiles::setPlace(Place place, const QNFileSpec& folder) {
    std::lock_guard<std::mutex> hold(placeLock());
    setting().place = place;
    setting().folder = place == Place::FOLDER ? folder : QNFileSpec();
}

QNSideFiles::Place QNSideFiles::getPlace() {
    std::lock_guard<std::mutex> hold(placeLock());
    return setting().place;
}

QNFileSpec QNSideFiles::getFolder() {
    std::lock_guard<std::mutex> hold(placeLock());
    return setting().folder;
}

QNFileSpec QNSideFiles::of(const QNFileSpec& image, const char* kind) {
    if (image.empty() || !kind) return QNFileSpec();
    Setting now;
    {
        std::lock_guard<std::mutex> hold(placeLock());
        // One copy under the lock takes place and folder from the same setPlace() call; the path
        // is built after the lock is released.
        now = setting();
    }
    switch (now.place) {
        case Place::BESIDE:
            return QNFileSpec((std::string(image.utf8()) + "." + kind).c_str());
        case Place::FOLDER:
            return QNFileSpec(now.folder, folderName(image, kind).c_str(), QNFileSpec::UTF8);
        case Place::NONE:
            break;
    }
    return QNFileSpec();
}

QNStatus QNSideFiles::writeFrame(QNIOStreamInf& stream, const char (&tag)[5], uint8_t version,
                                 const QNFileIdentity& identity) {
    if (stream.write(tag, 4) != 4) return QN_STS_FAILURE;
    const QNStatus status = QNIOStreamWriter<true>(stream).write(version);
    if (status != QN_STS_SUCCESS) return status;
    return QNFileUtils::writeIdentity(stream, identity);
}

bool QNSideFiles::readFrame(QNIOStreamInf& stream, const char (&tag)[5], uint8_t identityFrom,
                            uint8_t& version, QNFileIdentity& identity) {
    char found[4];
    if (stream.read(found, 4) != 4 || std::memcmp(found, tag, 4) != 0) return false;
    if (QNIOStreamReader<true>(stream).read(version) != QN_STS_SUCCESS) return false;
    // With `identityFrom` 2, a version 1 frame returns true here, `identity` untouched and the
    // stream just past the version byte.
    if (version < identityFrom) return true;
    return QNFileUtils::readIdentity(stream, identity) == QN_STS_SUCCESS;
}

}  // namespace Quenlo

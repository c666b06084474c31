#pragma once

#include <cstdint>
#include <string>

#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIOStreamInf;

// Where the files that keep what was found in an image (its histogram, its sample range) go,
// for the whole process, and the frame that ties such a file to the image it was found in.
class QNSideFiles {
public:
    QNSideFiles() = delete;

    enum class Place {
        // Beside the image, under its whole name with "." and the kind added.
        BESIDE,
        // In one folder, under a name made of the image's absolute path.
        FOLDER,
        // Nowhere: each process finds what it needs again.
        NONE,
    };

    // Set at start, before any thread reads a side file; a folder only with FOLDER.
    static void setPlace(Place place, const QNFileSpec& folder = QNFileSpec());
    static Place getPlace();
    static QNFileSpec getFolder();

    // The side file of kind `kind` ("histogram", "range") of the image; empty with NONE or for
    // an empty image spec.
    static QNFileSpec of(const QNFileSpec& image, const char* kind);

    // A frame: a 4-byte tag, a version byte, then the identity of the image (five big-endian
    // 64-bit fields).
    static constexpr uint32_t kFrameBytes = 4 + 1 + 5 * 8;
    static QNStatus writeFrame(QNIOStreamInf& stream, const char (&tag)[5], uint8_t version,
                               const QNFileIdentity& identity);
    // Reads a frame's tag and version, and the identity when the version is `identityFrom` or
    // later (earlier versions, of earlier layouts, leave the rest to the caller); false for
    // another tag or a short read.
    static bool readFrame(QNIOStreamInf& stream, const char (&tag)[5], uint8_t identityFrom,
                          uint8_t& version, QNFileIdentity& identity);
};

}  // namespace Quenlo

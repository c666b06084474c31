// World files: the six-line text file beside an image holding its affine georeference.

#include <dirent.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

// A real world file is six short lines; anything much larger is not one, and is refused rather
// than read whole.
constexpr int64_t kMaxWorldFileBytes = 64 * 1024;

QNStatus failWithPath(QNStatus code, const QNFileSpec& spec) {
    return QNUtilStatusData::reportContext(code, spec.utf8());
}

bool isCapital(char c) { return c >= 'A' && c <= 'Z'; }

char asciiLower(char c) { return isCapital(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool asciiCaseEqual(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (asciiLower(*a) != asciiLower(*b)) return false;
    }
    return *a == *b;
}

// The path of the world file: the image's own path, or with its suffix replaced.
QNStatus worldFileSpec(const QNFileSpec& image, bool replaceSuffix, QNFileSpec& out) {
    if (!replaceSuffix) {
        out = image;
        return QN_STS_SUCCESS;
    }
    char ext[4];
    const QNStatus status = QNIGeoCoord::getWorldFileExtension(image, ext);
    if (status != QN_STS_SUCCESS) return status;
    out = image.replaceSuffix(ext);
    return QN_STS_SUCCESS;
}

// The first entry of the path's directory whose name equals its final component when ASCII
// letters are compared without regard to case; false when there is none.
bool findIgnoringCase(const QNFileSpec& spec, QNFileSpec& found) {
    const QNFileSpec dir = spec.dirname();
    const char* name = spec.basename();
    DIR* listing = opendir(dir.utf8());
    if (listing == nullptr) return false;
    bool matched = false;
    while (const dirent* entry = readdir(listing)) {
        if (asciiCaseEqual(entry->d_name, name)) {
            found = QNFileSpec(dir, entry->d_name, QNFileSpec::UTF8);
            matched = true;
            break;
        }
    }
    closedir(listing);
    return matched;
}

}  // namespace

QNStatus QNIGeoCoord::getWorldFileExtension(const QNFileSpec& image, char* out) {
    if (out == nullptr) return QNUtilStatusData::report(QN_STS_WORLD_FILE_NAME);
    // Only the final component's point counts: a point in a directory name is no suffix.
    const char* dot = std::strrchr(image.basename(), '.');
    if (dot == nullptr) return failWithPath(QN_STS_WORLD_FILE_NAME, image);
    const char* suffix = dot + 1;
    const size_t n = std::strlen(suffix);
    if (n < 2) {
        // Also a name ending in a point: its suffix is empty.
        std::memcpy(out, "xxx", 4);
        return QN_STS_SUCCESS;
    }
    out[0] = suffix[0];
    out[1] = suffix[n - 1];
    out[2] = isCapital(out[0]) && isCapital(out[1]) ? 'W' : 'w';
    out[3] = '\0';
    return QN_STS_SUCCESS;
}

QNStatus QNIGeoCoord::writeWorldFile(const QNFileSpec& file, bool replaceSuffix) const {
    QNFileSpec spec;
    QNStatus status = worldFileSpec(file, replaceSuffix, spec);
    if (status != QN_STS_SUCCESS) return status;

    FILE* out = QNFileUtils::open(spec, "w");
    if (out == nullptr) return failWithPath(QN_STS_ERROR_WRITING_FILE, spec);
    const int printed = std::fprintf(out, "%.15f\n%.15f\n%.15f\n%.15f\n%.15f\n%.15f\n", m_xRes,
                                     m_yRot, m_xRot, m_yRes, m_x, m_y);
    // A close that fails may have lost the buffered lines, so it fails the write as well; the
    // partial file is removed so that no truncated number is read back later.
    const bool closed = std::fclose(out) == 0;
    if (printed < 0 || !closed) {
        QNFileUtils::deleteFile(spec);
        return failWithPath(QN_STS_ERROR_WRITING_FILE, spec);
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIGeoCoord::readWorldFile(QNIOStreamInf& stream) {
    // The file is what lies between the stream's position and its end.
    const int64_t start = stream.tell();
    const int64_t end = QNIOStreamUtils::getEndPos(stream);
    const int64_t size = start >= 0 && end >= start ? end - start : -1;
    if (size < 0 || size > kMaxWorldFileBytes) {
        return QNUtilStatusData::report(QN_STS_ERROR_READING_FILE);
    }
    const uint32_t n = static_cast<uint32_t>(size);
    std::unique_ptr<char[]> text(new (std::nothrow) char[n + 1]);
    if (!text) return QNUtilStatusData::report(QN_STS_OUT_OF_MEMORY);
    if (stream.read(text.get(), n) != n) {
        // A short read without an error of the stream's own still lacks part of the file.
        const QNStatus error = stream.getLastError();
        return error != QN_STS_SUCCESS ? error
                                       : QNUtilStatusData::report(QN_STS_ERROR_READING_FILE);
    }
    text[n] = '\0';

    double v[6];
    if (std::sscanf(text.get(), "%lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5]) != 6) {
        return QNUtilStatusData::report(QN_STS_ERROR_READING_FILE);
    }
    // "nan" and "inf" scan as numbers but make no georeference.
    for (double value : v) {
        if (!std::isfinite(value)) return QNUtilStatusData::report(QN_STS_ERROR_READING_FILE);
    }
    // File order: xRes, yRot, xRot, yRes, x, y.
    set(v[4], v[5], v[0], v[3], v[2], v[1]);
    return QN_STS_SUCCESS;
}

QNStatus QNIGeoCoord::readWorldFile(const QNFileSpec& file, bool replaceSuffix, bool& found) {
    found = false;
    QNFileSpec spec;
    QNStatus status = worldFileSpec(file, replaceSuffix, spec);
    if (status != QN_STS_SUCCESS) return status;

    // World files are often stored in another letter case than the image's suffix suggests.
    if (!QNFileUtils::fileExists(spec)) {
        QNFileSpec match;
        if (!findIgnoringCase(spec, match)) return QN_STS_SUCCESS;
        spec = match;
    }
    found = true;

    const QNIOStreamPtr stream(QNIOStreamUtils::openFileStream(spec, "rb"));
    if (stream == nullptr) return failWithPath(QN_STS_ERROR_READING_FILE, spec);
    status = readWorldFile(*stream);
    if (status != QN_STS_SUCCESS) QNUtilStatusData::pushContext(status, spec.utf8());
    return status;
}

}  // namespace Quenlo

// Provenance records: the modification words of "IMAGE::MODIFICATIONS" and the library version
// text of "IMAGE::QNI_ESDK_VERSION".

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataStatus.h"
#include "QNIUtils.h"

namespace Quenlo {

namespace {

constexpr unsigned kUnknown = 0x1;
constexpr unsigned kOpaqueAlpha = 0x20000;

// The words of the bits 0x2 to 0x20000, in ascending bit order.
constexpr const char* kBitWords[] = {
    "COMPRESSED",
    "CROPPED",
    "EMBEDDED",
    "SCALED",
    "MASKED",
    "INTERPRETED-ALPHA",
    "REORDERED-BANDS",
    "TRANSFORMED-COLORSPACE",
    "CHANGED-DATATYPE",
    "ALTERED-COLOR",
    "MOSAICKED",
    "REPROJECTED",
    "WATERMARKED",
    "OVERLAID",
    "COMPRESSED-PER-BAND",
    "QUANTIZED",
    "OPAQUE-ALPHA",
};
constexpr unsigned kNumBitWords = sizeof(kBitWords) / sizeof(kBitWords[0]);

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the text at `p` is `word`, in any letter case, followed by a blank or the end.
bool startsWithWord(const char* p, const char* word) {
    for (; *word != '\0'; ++p, ++word) {
        if (upper(*p) != *word) return false;
    }
    return *p == '\0' || isBlank(*p);
}

}  // namespace

QNStatus QNIMetadataEditor::set_modifications(unsigned flags) {
    // Every word once with its blank takes at most 223 characters.
    char text[256] = "";
    size_t length = 0;
    const auto append = [&](const char* word) {
        const size_t n = std::strlen(word);
        std::memcpy(text + length, word, n + 1);
        length += n;
    };
    // An added opaque alpha band alone leaves the pixels lossless.
    if ((flags & ~kOpaqueAlpha) == 0) append("LOSSLESS ");
    for (unsigned i = 0; i < kNumBitWords; ++i) {
        const unsigned bit = 0x2u << i;
        if (flags & bit) {
            append(kBitWords[i]);
            append(" ");
            flags &= ~bit;
        }
    }
    // 0x1 and bits without a word of their own.
    if (flags != 0) append("UNKNOWN");
    if (length > 0 && text[length - 1] == ' ') text[--length] = '\0';

    const QNStatus status = removeIfPresent(QNI_TAG_IMAGE_MODIFICATIONS);
    if (status != QN_STS_SUCCESS) return status;
    return set_string(QNI_TAG_IMAGE_MODIFICATIONS, text);
}

QNStatus QNIMetadataAcc::get_modifications(unsigned& flags) const {
    flags = kUnknown;
    if (!m_accDatabase.has(QNI_TAG_IMAGE_MODIFICATIONS)) return QN_STS_SUCCESS;
    const char* text = nullptr;
    const QNStatus status = get_string(QNI_TAG_IMAGE_MODIFICATIONS, text);
    if (status != QN_STS_SUCCESS) return status;

    flags = 0;
    const char* p = text;
    while (*p != '\0') {
        while (isBlank(*p)) ++p;
        if (*p == '\0') break;
        size_t matched = 0;
        if (startsWithWord(p, "LOSSLESS")) {
            matched = std::strlen("LOSSLESS");
        } else {
            for (unsigned i = 0; i < kNumBitWords && matched == 0; ++i) {
                if (startsWithWord(p, kBitWords[i])) {
                    flags |= 0x2u << i;
                    matched = std::strlen(kBitWords[i]);
                }
            }
        }
        if (matched == 0) {
            // "UNKNOWN" and any word the list does not know mean the same.
            flags |= kUnknown;
            while (*p != '\0' && !isBlank(*p)) ++p;
        } else {
            p += matched;
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIMetadataEditor::set_esdk_version() {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned revision = 0;
    unsigned build = 0;
    const char* branch = nullptr;
    QNIUtils::getVersionInfo(major, minor, revision, build, branch);
    const bool hasBranch = branch != nullptr && std::strcmp(branch, "default") != 0;
    // Exactly 70 characters: cut when longer, padded with blanks when shorter.
    char text[71];
    const int n =
        std::snprintf(text, sizeof(text), "%u.%u.%u.%u%s%s darwin16.universal.clang80/Release",
                      major, minor, revision, build, hasBranch ? "." : "", hasBranch ? branch : "");
    const size_t used = n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), 70);
    std::memset(text + used, ' ', 70 - used);
    text[70] = '\0';

    const QNStatus status = removeIfPresent(QNI_TAG_IMAGE_QNI_ESDK_VERSION);
    if (status != QN_STS_SUCCESS) return status;
    return set_string(QNI_TAG_IMAGE_QNI_ESDK_VERSION, text);
}

}  // namespace Quenlo

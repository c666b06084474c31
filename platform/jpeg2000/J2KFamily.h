#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "J2KByteSource.h"
#include "J2KInputBox.h"

namespace J2KKit {

// A channel definition of the header's "cdef" box: the codestream component, its type
// (0 colour, 1 opacity, 2 premultiplied opacity) and the colour it belongs to (0 the whole
// image, 1.. a colour, 65535 none).
struct J2KChannelDef {
    uint16_t channel = 0;
    uint16_t type = 0;
    uint16_t association = 0;
};

// What a JP2-family file says of its image and where its codestreams are, read from its boxes:
// the signature, "ftyp", the header "jp2h" ("ihdr", the first "colr", "cdef") and every "jp2c".
class J2KFamily {
public:
    enum class Fault {
        none,
        notJP2,       // no signature box or no file-type box after it
        boxes,        // a box's length passes its parent or the file, or it cannot be read
        unsupported,  // codestreams not held whole in "jp2c" boxes (fragment tables)
    };
    // Colour spaces given by number in "colr"; ICC-profiled ones as the kit numbers them.
    static constexpr int kIccGrey = 100;
    static constexpr int kIccRgb = 101;

    // Reads the boxes of a source whose bytes end at length.
    bool open(J2KByteSource* source, int64_t length);

    Fault fault() const { return m_fault; }
    // The type of the box a fault is about (0 when none).
    uint32_t faultBox() const { return m_faultBox; }

    // Where damaged top-level boxes begin after the header and the codestreams, whose boxes
    // were read (the boxes from there are passed over); -1 when the file is whole.
    int64_t damageAt() const { return m_damageAt; }

    // Brand "jp2 ", and a compatibility list naming "jp2 ".
    bool isJP2() const { return m_brand == boxType("jp2 "); }
    bool isJP2Compatible() const { return m_jp2Compatible; }

    int numCodestreams() const { return int(m_codestreams.size()); }
    // The content of codestream box i.
    int64_t codestreamStart(int i) const { return m_codestreams[size_t(i)].first; }
    int64_t codestreamLength(int i) const { return m_codestreams[size_t(i)].second; }

    bool hasHeader() const { return m_hasHeader; }
    uint16_t headerComponents() const { return m_headerComponents; }
    // The colour space: a number of "colr" (16 sRGB, 17 grey, 12 CMYK...), kIccGrey or kIccRgb
    // for an ICC profile of that class, -1 for another profile, 0 without a colour box.
    int colourSpace() const { return m_colourSpace; }
    int numColours() const;
    const std::vector<J2KChannelDef>& channelDefs() const { return m_channelDefs; }

private:
    bool readFileType(J2KInputBox& box);
    bool readHeader(J2KInputBox& box);
    bool readColour(J2KInputBox& box);
    bool readChannelDefs(J2KInputBox& box);
    bool fail(Fault fault, uint32_t box);

    Fault m_fault = Fault::none;
    uint32_t m_faultBox = 0;
    int64_t m_damageAt = -1;
    uint32_t m_brand = 0;
    bool m_jp2Compatible = false;
    bool m_hasHeader = false;
    uint16_t m_headerComponents = 0;
    int m_colourSpace = 0;
    std::vector<J2KChannelDef> m_channelDefs;
    std::vector<std::pair<int64_t, int64_t>> m_codestreams;
};

}  // namespace J2KKit

/*
 * Walks the top-level boxes of a JP2-family source in one forward pass and gathers the image's
 * colour description and the byte range of each codestream, decoding no samples. The signature and
 * file-type boxes must come first; the header box then goes to a nested reader for its sub-boxes,
 * while a codestream box is noted by position and length only. The box readers report short
 * content by returning false, and their caller records which box was at fault. The colour count is
 * worked out afterwards from the colour space, component count and channel definitions gathered
 * here.
 */
#include "J2KFamily.h"

#include <cstring>

#include "J2KBigEndian.h"

namespace J2KKit {
namespace {

constexpr uint8_t kSignature[12] = {0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

// A short count at the end of the box and a negative one from a failing source both miss the
// equality, so callers need a single test.
bool readAll(J2KInputBox& box, uint8_t* out, int count) { return box.read(out, count) == count; }

}  // namespace

// Returns false so that a caller can record the fault and leave in one statement.
bool J2KFamily::fail(Fault fault, uint32_t box) {
    m_fault = fault;
    m_faultBox = box;
    return false;
}

bool J2KFamily::open(J2KByteSource* source, int64_t length) {
    m_codestreams.clear();
    m_channelDefs.clear();
    m_damageAt = -1;
    J2KInputBox box;
    uint8_t signature[4];
    // Opening the box has already consumed its length and type, so only the last four bytes of
    // kSignature are left to compare.
    if (!box.open(source, 0, length) || box.get_box_type() != boxType("jP  ") ||
        box.get_remaining_bytes() != 4 || !readAll(box, signature, 4) ||
        std::memcmp(signature, kSignature + 8, 4) != 0) {
        return fail(Fault::notJP2, box.get_box_type());
    }
    if (!box.open_next() || box.get_box_type() != boxType("ftyp") || !readFileType(box)) {
        return fail(Fault::notJP2, boxType("ftyp"));
    }
    // Each step resumes at the end of the previous box's content, so a box of another type needs
    // no branch to be skipped.
    while (box.open_next()) {
        const uint32_t type = box.get_box_type();
        if (type == boxType("jp2c")) {
            // Nothing of this box has been read yet, so the remaining bytes are its whole content.
            m_codestreams.emplace_back(box.get_content_start(), box.get_remaining_bytes());
        } else if (type == boxType("jp2h") && !m_hasHeader) {
            if (!readHeader(box)) return false;
        } else if (type == boxType("ftbl")) {
            return fail(Fault::unsupported, type);
        }
    }
    // The loop stops on any failed open; only Fault::end means that the boxes filled the range
    // exactly.
    if (box.fault() != J2KInputBox::Fault::end) {
        // Damage after the header and the codestreams leaves the image whole: the rest of the
        // file is passed over, as the codec's own tools do.
        if (!m_hasHeader || m_codestreams.empty()) return fail(Fault::boxes, box.get_box_type());
        m_damageAt = box.get_locator();
    }
    return true;
}

bool J2KFamily::readFileType(J2KInputBox& box) {
    uint8_t field[4];
    if (!readAll(box, field, 4)) return false;
    m_brand = be32(field);
    if (!readAll(box, field, 4)) return false;  // minor version
    // A tail of one to three bytes cannot hold a brand and is left unread without an error.
    while (box.get_remaining_bytes() >= 4) {
        if (!readAll(box, field, 4)) return false;
        if (be32(field) == boxType("jp2 ")) m_jp2Compatible = true;
    }
    return true;
}

bool J2KFamily::readHeader(J2KInputBox& header) {
    // Set before the sub-boxes are read, so a later "jp2h" is passed over.
    m_hasHeader = true;
    J2KInputBox sub;
    bool haveColour = false;
    for (bool open = sub.open(&header); open; open = sub.open_next()) {
        const uint32_t type = sub.get_box_type();
        if (type == boxType("ihdr")) {
            uint8_t ihdr[14];
            if (!readAll(sub, ihdr, 14)) return fail(Fault::boxes, type);
            // The component count follows two four-byte fields, high byte first: bytes 0 and 3
            // give 3.
            m_headerComponents = uint16_t(ihdr[8] << 8 | ihdr[9]);
        } else if (type == boxType("colr") && !haveColour) {
            haveColour = true;
            if (!readColour(sub)) return fail(Fault::boxes, type);
        } else if (type == boxType("cdef")) {
            if (!readChannelDefs(sub)) return fail(Fault::boxes, type);
        }
    }
    // Damage among the sub-boxes fails the whole open, unlike damage between top-level boxes after
    // the codestreams.
    if (sub.fault() != J2KInputBox::Fault::end) return fail(Fault::boxes, header.get_box_type());
    return true;
}

bool J2KFamily::readColour(J2KInputBox& box) {
    uint8_t head[3];
    if (!readAll(box, head, 3)) return false;
    if (head[0] == 1) {
        uint8_t cs[4];
        if (!readAll(box, cs, 4)) return false;
        m_colourSpace = int(be32(cs));
        return true;
    }
    if (head[0] == 2 || head[0] == 3) {
        // The profile's header names its colour space at bytes 16 to 19.
        uint8_t icc[20];
        m_colourSpace = -1;
        // A profile too short to name its space is accepted as unknown (-1) and does not fail the
        // header.
        if (box.get_remaining_bytes() < 20 || !readAll(box, icc, 20)) return true;
        const uint32_t space = be32(icc + 16);
        if (space == boxType("GRAY")) m_colourSpace = kIccGrey;
        if (space == boxType("RGB ")) m_colourSpace = kIccRgb;
        return true;
    }
    m_colourSpace = -1;
    return true;
}

bool J2KFamily::readChannelDefs(J2KInputBox& box) {
    uint8_t count[2];
    if (!readAll(box, count, 2)) return false;
    const int n = count[0] << 8 | count[1];
    // A repeated "cdef" replaces the earlier definitions. A count larger than the content holds
    // fails at the first short entry.
    m_channelDefs.clear();
    for (int i = 0; i < n; ++i) {
        uint8_t entry[6];
        if (!readAll(box, entry, 6)) return false;
        m_channelDefs.push_back({uint16_t(entry[0] << 8 | entry[1]),
                                 uint16_t(entry[2] << 8 | entry[3]),
                                 uint16_t(entry[4] << 8 | entry[5])});
    }
    return true;
}

int J2KFamily::numColours() const {
    switch (m_colourSpace) {
        case 17:
        case kIccGrey:
            return 1;
        case 12:
            return 4;
        case 0:
        case -1:
            break;
        // A number not listed here leaves the switch too and is counted from the channels below.
        default:
            if (m_colourSpace == 11 || m_colourSpace == 16 || m_colourSpace == 18 ||
                m_colourSpace == 20 || m_colourSpace == 21 || m_colourSpace == kIccRgb) {
                return 3;
            }
    }
    // Otherwise every channel that is not opacity is a colour.
    int colours = m_headerComponents;
    // Four components with one channel of type 1 give 3 colours.
    for (const J2KChannelDef& d : m_channelDefs) {
        if (d.type == 1 || d.type == 2) --colours;
    }
    return colours;
}

}  // namespace J2KKit

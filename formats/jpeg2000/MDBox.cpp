/*
 * Builds, writes and parses a binary metadata box: a header, a run of typed chunks and a 6-byte
 * terminator. A writer adds chunks, sizes its buffer with GetMDBoxLen and calls WriteMDBox; a
 * reader calls ReadMDBox and then the getters, which search m_chunks for the first chunk of a
 * type. The box owns its chunks, and the metadata pointers it hands out point into them. Parsing
 * checks lengths against the box before it reads the bytes they cover.
 */
#include "MDBox.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include "CmdLineMDChunk.h"
#include "GeoMDChunk.h"
#include "J2KStatus.h"
#include "QNUtilGuard.h"
#include "QNUtilStatusData.h"
#include "UserMDChunk.h"

namespace Quenlo {
namespace {

constexpr unsigned char kMagic[4] = {'O', 'M', 'X', 'G'};
constexpr uint16_t kVersionWithExtraHeader = 0x1032;
// The terminator has the shape of a chunk header, type 255 with payload length 0, but the header's
// chunk count leaves it out.
constexpr unsigned kTerminatorLength = 6;

// Pushes the box's refusal, saying where it went wrong and what was found, and returns
// `parsed`.
__attribute__((format(printf, 2, 3))) MDBox::Parsed refused(MDBox::Parsed parsed,
                                                            const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    QNUtilStatusData::vrefuse(QN_STS_J2K_METADATA_BOX, format, arguments);
    va_end(arguments);
    return parsed;
}

}  // namespace

// Feature n is bit (n - 1) % 8 of byte (n - 1) / 8, so this turns on feature 1 alone.
const unsigned char MDBox::OMXEncoderFeaturesFlags[8] = {1, 0, 0, 0, 0, 0, 0, 0};

MDBox::MDBox() = default;

// The argument's value is ignored; it only selects the constructor that sets the feature flags.
MDBox::MDBox(int) { SetOMXFeatures(); }

MDBox::MDBox(GeoMDChunk* chunk) : MDBox(0) { AddMDChunk(chunk); }

MDBox::MDBox(unsigned char* buffer) : MDBox(0) {
    AddMDChunk(new GeoMDChunk(0));
    unsigned int length = 0;
    WriteMDBox(buffer, length);
}

MDBox::~MDBox() = default;

// Major takes the top 4 bits, minor the next 4 and build the low byte: 1, 4, 7 gives 0x1407. Minor
// has to stay below 16 to keep out of major's bits.
void MDBox::SetVersionNo(unsigned char major, unsigned char minor, unsigned char build) {
    m_version = uint16_t((major & 15) << 12 | minor << 8 | build);
}

void MDBox::GetVersionNo(unsigned char& major, unsigned char& minor, unsigned char& build) const {
    major = static_cast<unsigned char>(m_version >> 12);
    minor = static_cast<unsigned char>((m_version >> 8) & 15);
    build = static_cast<unsigned char>(m_version & 255);
}

void MDBox::GetCurrentVersionNo(unsigned char& major, unsigned char& minor, unsigned char& build) {
    major = verMajor;
    minor = verMinor;
    build = buildNo;
}

void MDBox::SetOMXFeatures() { std::memcpy(m_features, OMXEncoderFeaturesFlags, 8); }

// Features count from 1: n = 10 clears mask 2 of byte 1. False means n is outside 1 to 64 or the
// bit was already clear.
bool MDBox::UnsetOMXFeature(int n) {
    if (n < 1 || n > 64) return false;
    unsigned char& byte = m_features[(n - 1) / 8];
    const unsigned char bit = static_cast<unsigned char>(1u << ((n - 1) % 8));
    if ((byte & bit) == 0) return false;
    byte = static_cast<unsigned char>(byte & ~bit);
    return true;
}

// Takes ownership of the chunk, which must not be null. A chunk of type 0 must be a GeoMDChunk,
// since GetGeoData casts to it by type alone.
void MDBox::AddMDChunk(MDChunk* chunk) { m_chunks.emplace_back(chunk->getType(), chunk); }

// Removes the first chunk of the type; a later one of the same type then becomes the one the
// getters find.
void MDBox::DelMDChunk(int type) {
    for (auto it = m_chunks.begin(); it != m_chunks.end(); ++it) {
        if (it->first == type) {
            m_chunks.erase(it);
            return;
        }
    }
}

// One geo chunk gives 16 + 6 + 48 + 6 = 76 bytes. A geo chunk counts as 48 payload bytes without
// being asked for its length.
unsigned int MDBox::GetMDBoxLen() const {
    unsigned int length = 16 + kTerminatorLength;
    for (const auto& [type, chunk] : m_chunks) {
        const unsigned payload = type == 0 ? 48 : chunk->getPayloadLength();
        length += payload + MDChunk::kHeaderLength;
    }
    return length;
}

bool MDBox::WriteMDBox(unsigned char* buffer, unsigned int& length) const {
    std::memcpy(buffer, kMagic, 4);
    buffer[4] = static_cast<unsigned char>(m_version);
    buffer[5] = static_cast<unsigned char>(m_version >> 8);
    std::memcpy(buffer + 6, m_features, 8);
    buffer[14] = static_cast<unsigned char>(m_chunks.size());
    buffer[15] = m_flag;
    unsigned int at = 16;
    for (const auto& entry : m_chunks) {
        unsigned int n = 0;
        entry.second->SerialOut(buffer + at, n);
        at += n;
    }
    const unsigned char terminator[kTerminatorLength] = {255, 0, 0, 0, 0, 0};
    std::memcpy(buffer + at, terminator, kTerminatorLength);
    length = at + kTerminatorLength;
    return true;
}

MDBox::Parsed MDBox::ReadMDBox(const unsigned char* bytes, unsigned int length) {
    Parsed parsed = kNotABox;
    const QNStatus status = qnUtilGuarded(
        [&] {
            // The guarded step reports success whatever parse found, so status tells only whether
            // parse ran to its end.
            parsed = parse(bytes, length);
            return QN_STS_SUCCESS;
        },
        QN_STS_FAILURE);
    if (status == QN_STS_SUCCESS) return parsed;
    if (status == QN_STS_OUT_OF_MEMORY) return kOutOfMemory;
    return refused(kMalformed, "OMXG box of %u bytes: not readable", length);
}

QNStatus MDBox::statusOf(Parsed parsed) {
    if (parsed == kParsed) return QN_STS_SUCCESS;
    // kOtherChunks counts as a bad box here, although the chunks before the first unknown one were
    // read.
    return parsed == kOutOfMemory ? QN_STS_OUT_OF_MEMORY : QN_STS_J2K_METADATA_BOX;
}

MDBox::Parsed MDBox::parse(const unsigned char* bytes, unsigned int length) {
    if (bytes == nullptr || length < 4 || std::memcmp(bytes, kMagic, 4) != 0)
        return refused(kNotABox, "OMXG box of %u bytes: no OMXG signature", length);
    if (length < 16)
        return refused(kMalformed, "OMXG box of %u bytes: shorter than its 16-byte header", length);
    m_version = uint16_t(bytes[4] | bytes[5] << 8);
    std::memcpy(m_features, bytes + 6, 8);
    // Offsets are 64-bit, so a payload length near 2^32 plus its 6-byte header cannot wrap and
    // pass the bounds check.
    uint64_t at = 16;
    unsigned count = bytes[14];
    m_flag = bytes[15];
    // This version has 16 more header bytes, and the chunk count and flag at their end replace
    // those of the first 16.
    if (m_version == kVersionWithExtraHeader) {
        if (length < 32) {
            return refused(kMalformed,
                           "OMXG box of %u bytes: shorter than the 32-byte header of version 0x%x",
                           length, unsigned(m_version));
        }
        count = bytes[30];
        m_flag = bytes[31];
        at = 32;
    }
    // Chunks of an earlier parse go only once the header has passed; a box refused above leaves
    // them in place.
    m_chunks.clear();
    int64_t otherAt = -1;
    int otherType = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (at + MDChunk::kHeaderLength > length) {
            return refused(
                kMalformed,
                "OMXG box of %u bytes: chunk %u of %u at offset %llu: its %u-byte header "
                "passes the box",
                length, i, count, static_cast<unsigned long long>(at),
                unsigned(MDChunk::kHeaderLength));
        }
        const int type = bytes[at];
        const uint64_t payload = MDChunk::readU32(bytes + at + 2);
        const uint64_t chunkLength = payload + MDChunk::kHeaderLength;
        if (at + chunkLength > length) {
            return refused(kMalformed,
                           "OMXG box of %u bytes: chunk %u of %u at offset %llu: payload length "
                           "%llu passes the box",
                           length, i, count, static_cast<unsigned long long>(at),
                           static_cast<unsigned long long>(payload));
        }
        // From the first unknown type on, chunks are only measured, known types included, so the
        // rest of the layout is still checked.
        if (type > 2 && otherAt < 0) {
            otherAt = int64_t(at);
            otherType = type;
        }
        if (otherAt < 0) {
            std::unique_ptr<MDChunk> chunk;
            if (type == 0) chunk.reset(new (std::nothrow) GeoMDChunk(0));
            if (type == 1) chunk.reset(new (std::nothrow) UserMDChunk(1));
            if (type == 2) chunk.reset(new (std::nothrow) CmdLineMDChunk(2));
            if (!chunk) return kOutOfMemory;
            // The reference is to the heap object, so it holds after ownership moves into the
            // vector. A chunk whose SerialIn fails stays in m_chunks.
            MDChunk& added = *chunk;
            m_chunks.emplace_back(type, std::move(chunk));
            if (!added.SerialIn(bytes + at, unsigned(chunkLength))) {
                return refused(kMalformed,
                               "OMXG box of %u bytes: chunk %u of %u (type %d) at offset %llu: "
                               "payload of %llu bytes is not one of its type",
                               length, i, count, type, static_cast<unsigned long long>(at),
                               static_cast<unsigned long long>(payload));
            }
        }
        at += chunkLength;
    }
    // The walk must end exactly 6 bytes before the box does: one geo chunk takes `at` from 16 to
    // 70, and 70 + 6 = 76.
    if (at + kTerminatorLength != length) {
        return refused(
            kMalformed, "OMXG box of %u bytes: its chunks and %u-byte terminator end at %llu",
            length, kTerminatorLength, static_cast<unsigned long long>(at + kTerminatorLength));
    }
    if (otherAt < 0) return kParsed;
    return refused(kOtherChunks, "OMXG box: chunk at offset %lld of type %d, not interpreted here",
                   static_cast<long long>(otherAt), otherType);
}

const MDChunk* MDBox::firstOfType(int type) const {
    for (const auto& entry : m_chunks) {
        if (entry.first == type) return entry.second.get();
    }
    return nullptr;
}

bool MDBox::HasGeoMDChunk() const { return firstOfType(0) != nullptr; }

bool MDBox::GetGeoData(double& xRes, double& yRes, double& xRot, double& yRot, double& x,
                       double& y) const {
    const auto* geo = static_cast<const GeoMDChunk*>(firstOfType(0));
    if (geo == nullptr) return false;
    // The chunk keeps the rotations between the two resolutions, unlike the parameter order.
    xRes = geo->value(1);
    xRot = geo->value(2);
    yRot = geo->value(3);
    yRes = geo->value(4);
    x = geo->value(5);
    y = geo->value(6);
    return true;
}

void MDBox::GetDefaultGeoData(double& xRes, double& yRes, double& xRot, double& yRot, double& x,
                              double& y) {
    xRes = 1;
    yRes = -1;
    xRot = 0;
    yRot = 0;
    x = 0.5;
    y = 0.5;
}

bool MDBox::payloadOf(int type, int& length, char*& data) const {
    const MDChunk* chunk = firstOfType(type);
    if (chunk == nullptr) return false;
    // The bytes stay the box's and last until the chunk is deleted or the box is read again. An
    // empty payload still returns true, with length 0.
    length = int(chunk->getPayloadLength());
    data = reinterpret_cast<char*>(const_cast<unsigned char*>(chunk->getPayload()));
    return true;
}

bool MDBox::GetUserMetadata(int& length, char*& data) const { return payloadOf(1, length, data); }

bool MDBox::GetCmdLineMetadata(int& length, char*& data) const {
    return payloadOf(2, length, data);
}

}  // namespace Quenlo

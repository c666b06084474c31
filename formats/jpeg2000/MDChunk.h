#pragma once

#include <cstdint>
#include <vector>

namespace Quenlo {

// A typed chunk of the metadata box: type, flag byte and payload. Integers are little-endian.
class MDChunk {
public:
    MDChunk(int type, char flag, bool) : m_type(type), m_flag(flag) {}
    virtual ~MDChunk() = default;
    MDChunk(const MDChunk&) = delete;
    MDChunk& operator=(const MDChunk&) = delete;

    // From a chunk's bytes (header and payload); false when they do not make one. Running out
    // of memory throws std::bad_alloc.
    virtual bool SerialIn(const unsigned char* chunk, unsigned int length) = 0;
    // Into `chunk`, which holds the whole chunk; length receives its size.
    virtual bool SerialOut(unsigned char* chunk, unsigned int& length) = 0;
    virtual bool display(unsigned char*, unsigned int&) { return true; }

    int getType() const { return m_type; }
    char getFlag() const { return m_flag; }
    unsigned int getPayloadLength() const { return unsigned(m_payload.size()); }
    const unsigned char* getPayload() const { return m_payload.data(); }

    static constexpr unsigned kHeaderLength = 6;
    static uint32_t readU32(const unsigned char* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    static void writeU32(unsigned char* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
    }

protected:
    void writeHeader(unsigned char* chunk, uint32_t payloadLength) const;

    int m_type;
    char m_flag;
    std::vector<unsigned char> m_payload;
};

// A chunk whose payload is bytes (user text, command line, operating system).
class MDBytesChunk : public MDChunk {
public:
    using MDChunk::MDChunk;
    bool SerialIn(const unsigned char* chunk, unsigned int length) override;
    bool SerialOut(unsigned char* chunk, unsigned int& length) override;
};

}  // namespace Quenlo

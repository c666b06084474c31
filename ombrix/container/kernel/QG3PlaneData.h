#pragma once

#include <cstdint>

#include "QNIOStreamReader.h"
#include "QNIOStreamWriter.h"
#include "QNStatus.h"

namespace Quenlo {

// The bytes of one plane with their length, key id, distortion value and flags. A plain record:
// a zero-filled one is an absent plane, and nothing frees its bytes but the calls below.
struct QG3PlaneData {
    static constexpr uint8_t FLAG_MSE = 0x80;
    static constexpr uint8_t FLAG_PRESENT = 0x40;
    static constexpr uint8_t FLAG_OWNED = 0x04;
    static constexpr uint8_t FLAG_RAW = 0x02;

    unsigned char* m_bytes;
    uint32_t m_length;
    uint32_t m_keyId;
    // Upper 16 bits of an IEEE-754 single.
    uint16_t m_mse;
    uint8_t m_flags;

    // Data present: the plane has bytes.
    bool isPresent() const { return (m_flags & FLAG_PRESENT) != 0; }
    // Present or carrying a distortion value: what the stream form writes.
    bool exists() const { return m_flags >= FLAG_PRESENT; }
    bool isRaw() const { return (m_flags & FLAG_RAW) != 0; }
    bool ownsBytes() const { return (m_flags & FLAG_OWNED) != 0; }
    bool hasMse() const { return (m_flags & FLAG_MSE) != 0; }
    float getMseFloat() const;
    static uint16_t mseFromFloat(float value);

    // Frees owned bytes of a present plane and drops its pointer; the other fields stay.
    void deleteBuffer();
    // Frees the bytes as deleteBuffer does and clears data present and the MSE mark.
    void empty();
    // Takes `bytes` (owned or borrowed) as the plane's data; a zero length makes the plane
    // absent, freeing owned bytes at once.
    void set(unsigned char* bytes, bool own, unsigned int length, unsigned short mse, bool raw);
    QNStatus performDeepCopy(const QG3PlaneData& other);
    // Moves owned bytes of `other` here (it keeps them as borrowed) or copies borrowed ones.
    QNStatus performCopyAndTakeOwnership(QG3PlaneData& other);

    // The stream form of one plane record.
    QNStatus read(QNIOStreamReader<true>& reader, bool& msePresent, bool& dataPresent,
                  unsigned char keyIdWidth);
    QNStatus write(QNIOStreamWriter<true>& writer, bool withLength, bool withData,
                   unsigned char keyIdWidth) const;
};

}  // namespace Quenlo

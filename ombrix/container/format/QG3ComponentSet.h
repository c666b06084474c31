#pragma once

#include <cstdint>

namespace Quenlo {

// The selected bands of a decode or a plane read: one bit per component, least significant bit
// first. Indices at or above the component count are ignored by set and clear.
class QG3ComponentSet {
public:
    QG3ComponentSet() = default;
    // Throws QNUtilException(8) when the bits cannot be allocated.
    QG3ComponentSet(const QG3ComponentSet& other);
    QG3ComponentSet& operator=(const QG3ComponentSet& other);
    ~QG3ComponentSet();

    // Sizes the set and selects every component; throws QNUtilException(8) without memory.
    void setNumComponents(uint16_t count);
    void setAll();
    void clearAll();
    void set(uint16_t index);
    void clear(uint16_t index);
    bool isSet(uint16_t index) const;

    uint16_t getNumComponents() const { return m_numComponents; }
    uint16_t getNumSelected() const { return m_numSelected; }
    const uint8_t* getBits() const { return m_bits; }

    bool operator==(const QG3ComponentSet& other) const;

private:
    uint32_t numBytes() const { return (uint32_t(m_numComponents) + 7) / 8; }

    uint16_t m_numComponents = 0;
    uint16_t m_numSelected = 0;
    uint8_t* m_bits = nullptr;
};

}  // namespace Quenlo

/*
 * Pairs an image number with its kind as a small copyable value, in which the kind can be changed
 * in place but the number changes only by assigning a whole descriptor.
 */
#pragma once

#include <cstdint>

#include "QG3FormatTypes.h"

namespace Quenlo {

// One image of a container: its number and kind.
class QG3ImageDesc {
public:
    QG3ImageDesc() = default;
    QG3ImageDesc(uint32_t number, QG3ImageType type) : m_number(number), m_type(type) {}
    QG3ImageDesc(const QG3ImageDesc&) = default;
    QG3ImageDesc& operator=(const QG3ImageDesc&) = default;

    // The kind counts too, so setType on one of two equal copies makes them differ.
    bool operator==(const QG3ImageDesc& other) const {
        return m_number == other.m_number && m_type == other.m_type;
    }

    uint32_t getNumber() const { return m_number; }
    QG3ImageType getType() const { return m_type; }
    void setType(QG3ImageType type) { m_type = type; }

private:
    uint32_t m_number = 0;
    QG3ImageType m_type = QG3_IMAGE_TYPE_NONE;
};

}  // namespace Quenlo

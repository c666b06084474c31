#pragma once

#include "Error.h"

namespace Quenlo {

// A setting that may be absent (the watermark, its box size, the crop rectangle).
template <typename T>
class Optional {
public:
    Optional() = default;
    Optional(const T& value) : m_set(true), m_value(value) {}

    Optional& operator=(const T& value) {
        m_set = true;
        m_value = value;
        return *this;
    }

    bool isSet() const { return m_set; }

    const T& value() const {
        if (!m_set) throw QN_ERROR(QN_STS_FAILURE)("value not set");
        return m_value;
    }

private:
    bool m_set = false;
    T m_value{};
};

}  // namespace Quenlo

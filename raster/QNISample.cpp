/*
 * Implements the operations on a sample whose meaning depends on its data type. The value is kept
 * as raw bytes, and dispatchDataType hands a generic lambda the matching C++ type, with which the
 * lambda loads, compares or stores those bytes. A new per-type operation should follow the same
 * pattern rather than switch on the type itself.
 */
#include "QNISample.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "QNICoreStatus.h"
#include "QNIDataTypeDispatch.h"
#include "QNIUtils.h"

namespace Quenlo {

namespace {

// Copying the bytes out reads them as a T without breaking aliasing or alignment rules.
template <typename T>
T readAs(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Floating-point samples are taken to span 0 to 1, so their minimum is 0 and not the lowest finite
// number. Integer types use their full range, for example -32768 to 32767 for a signed 16-bit
// sample.
template <typename T>
constexpr T minOf() {
    if constexpr (std::is_floating_point_v<T>)
        return T(0);
    else
        return std::numeric_limits<T>::min();
}

template <typename T>
constexpr T maxOf() {
    if constexpr (std::is_floating_point_v<T>)
        return T(1);
    else
        return std::numeric_limits<T>::max();
}

}  // namespace

QNISample::QNISample()
    : m_sourceBandIndex(65535),
      m_dataType(QNIDataType::NONE),
      m_color(QNIColor::INVALID),
      m_size(0),
      m_precision(0),
      m_value{} {}

QNISample::QNISample(uint16_t sourceBandIndex, QNIColor color, QNIDataType dataType,
                     const void* value)
    : m_sourceBandIndex(sourceBandIndex),
      m_dataType(dataType),
      m_color(color),
      m_size(QNIUtils::getNumBytes(dataType)),
      m_precision(8 * m_size),
      m_value{} {
    // Without a value the sample starts at zero, since m_value was cleared above. A given pointer
    // must offer m_size readable bytes.
    if (value) std::memcpy(m_value, value, m_size);
}

QNISample::QNISample(const QNISample& other) = default;

QNISample::~QNISample() = default;

QNISample& QNISample::operator=(const QNISample& other) {
    m_sourceBandIndex = other.m_sourceBandIndex;
    m_dataType = other.m_dataType;
    m_color = other.m_color;
    m_size = other.m_size;
    m_precision = other.m_precision;
    std::memcpy(m_value, other.m_value, sizeof(m_value));
    return *this;
}

void QNISample::setPrecision(uint32_t bits) {
    const uint32_t full = 8 * m_size;
    if (full == 0) {
        m_precision = 0;
        return;
    }
    // For a 16-bit sample a request of 0 becomes 1 and a request of 20 becomes 16.
    m_precision = bits < 1 ? 1 : (bits > full ? full : bits);
}

QNStatus QNISample::checkImpedance(const QNISample& other) const {
    if (m_dataType != other.m_dataType) return QN_STS_IMPEDANCE_MISMATCH_DATATYPE;
    if (m_color != other.m_color) return QN_STS_IMPEDANCE_MISMATCH_COLORSPACE;
    return QN_STS_SUCCESS;
}

// The lambda passes its comparison out through the status, as 1 for true, and the test against 1
// turns it back into a bool.
bool QNISample::isValueMin() const {
    return dispatchDataType(m_dataType, [&](auto tag) -> QNStatus {
               using T = typename decltype(tag)::type;
               return load<T>() == minOf<T>();
           }) == 1;
}

bool QNISample::isValueMax() const {
    return dispatchDataType(m_dataType, [&](auto tag) -> QNStatus {
               using T = typename decltype(tag)::type;
               return load<T>() == maxOf<T>();
           }) == 1;
}

void QNISample::setValueToMin() {
    dispatchDataType(m_dataType, [&](auto tag) -> QNStatus {
        using T = typename decltype(tag)::type;
        store(minOf<T>());
        return QN_STS_SUCCESS;
    });
}

void QNISample::setValueToMax() {
    dispatchDataType(m_dataType, [&](auto tag) -> QNStatus {
        using T = typename decltype(tag)::type;
        store(maxOf<T>());
        return QN_STS_SUCCESS;
    });
}

// The other sample's bytes are read as this sample's type without conversion, so both should have
// the same data type. A NaN on either side makes the comparison false and keeps the present value.
void QNISample::setValueToMin(const QNISample& other) {
    dispatchDataType(m_dataType, [&](auto tag) -> QNStatus {
        using T = typename decltype(tag)::type;
        if (readAs<T>(other.m_value) < load<T>()) {
            std::memcpy(m_value, other.m_value, sizeof(m_value));
        }
        return QN_STS_SUCCESS;
    });
}

void QNISample::setValueToMax(const QNISample& other) {
    dispatchDataType(m_dataType, [&](auto tag) -> QNStatus {
        using T = typename decltype(tag)::type;
        if (readAs<T>(other.m_value) > load<T>()) {
            std::memcpy(m_value, other.m_value, sizeof(m_value));
        }
        return QN_STS_SUCCESS;
    });
}

void QNISample::setValueAddr(const void* value) {
    if (value) std::memcpy(m_value, value, m_size);
}

QNStatus QNISample::setValueFromDouble(double v) {
    return dispatchDataType(m_dataType, [&](auto tag) -> QNStatus {
        using T = typename decltype(tag)::type;
        // Integer types alone are range-checked; floating-point ones go straight to the cast. For
        // an unsigned 8-bit sample 254.9 is stored as 254, while -0.5 is refused because it lies
        // below 0.
        if constexpr (std::is_integral_v<T>) {
            // The test is made before truncation, so 255.5 is refused for UINT8; NaN fails it.
            if (!(v >= static_cast<double>(std::numeric_limits<T>::min()) &&
                  v <= static_cast<double>(std::numeric_limits<T>::max()))) {
                return QN_STS_DATATYPE_OVERFLOW;
            }
        }
        store(static_cast<T>(v));
        return QN_STS_SUCCESS;
    });
}

double QNISample::getValueAsDouble() const {
    // This NaN survives when no type matches and the lambda is not run.
    double result = std::numeric_limits<double>::quiet_NaN();
    dispatchDataType(m_dataType, [&](auto tag) -> QNStatus {
        using T = typename decltype(tag)::type;
        result = static_cast<double>(load<T>());
        return QN_STS_SUCCESS;
    });
    return result;
}

// Values are compared bit by bit, so 0.0 and -0.0 differ while two identical NaN patterns match.
// The sizes are compared first, which makes m_size valid for both operands.
bool QNISample::operator==(const QNISample& other) const {
    return m_sourceBandIndex == other.m_sourceBandIndex && m_color == other.m_color &&
           m_dataType == other.m_dataType && m_precision == other.m_precision &&
           m_size == other.m_size && std::memcmp(m_value, other.m_value, m_size) == 0;
}

}  // namespace Quenlo

#pragma once

#include <cstdint>

#include "QNIColor.h"
#include "QNIDataType.h"
#include "QNStatus.h"

namespace Quenlo {

// One band of a pixel: the source band it describes, its data type, colour role, precision and
// value. The value sits in the first getNumBytes() bytes of an 8-byte store, in host order.
class QNISample {
public:
    QNISample();
    QNISample(uint16_t sourceBandIndex, QNIColor color, QNIDataType dataType,
              const void* value = nullptr);
    QNISample(const QNISample& other);
    virtual ~QNISample();
    virtual QNISample& operator=(const QNISample& other);

    uint16_t getSourceBandIndex() const { return m_sourceBandIndex; }
    QNIDataType getDataType() const { return m_dataType; }
    QNIColor getColor() const { return m_color; }
    uint32_t getNumBytes() const { return m_size; }
    uint32_t getPrecision() const { return m_precision; }
    void setColor(QNIColor color) { m_color = color; }
    // Clamped to 1 .. 8 x size; a sample without data type keeps 0.
    void setPrecision(uint32_t bits);

    // QN_STS_IMPEDANCE_MISMATCH_DATATYPE when the data types differ, else
    // QN_STS_IMPEDANCE_MISMATCH_COLORSPACE when the colours differ, else 0.
    QNStatus checkImpedance(const QNISample& other) const;

    bool isValueMin() const;
    bool isValueMax() const;
    void setValueToMin();
    void setValueToMax();
    // Takes the other value (read as this sample's type) when it is smaller / larger.
    void setValueToMin(const QNISample& other);
    void setValueToMax(const QNISample& other);

    // Raw typed access: no conversion, the sample's own data type is not consulted.
    void setValueUint8(uint8_t v) { store(v); }
    void setValueSint8(int8_t v) { store(v); }
    void setValueUint16(uint16_t v) { store(v); }
    void setValueSint16(int16_t v) { store(v); }
    void setValueUint32(uint32_t v) { store(v); }
    void setValueSint32(int32_t v) { store(v); }
    void setValueFloat32(float v) { store(v); }
    void setValueFloat64(double v) { store(v); }
    uint8_t getValueUint8() const { return load<uint8_t>(); }
    int8_t getValueSint8() const { return load<int8_t>(); }
    uint16_t getValueUint16() const { return load<uint16_t>(); }
    int16_t getValueSint16() const { return load<int16_t>(); }
    uint32_t getValueUint32() const { return load<uint32_t>(); }
    int32_t getValueSint32() const { return load<int32_t>(); }
    float getValueFloat32() const { return load<float>(); }
    double getValueFloat64() const { return load<double>(); }

    void setValueAddr(const void* value);
    const void* getValueAddr() const { return m_value; }
    void* getValueAddr() { return m_value; }

    // Range-checked conversion: QN_STS_DATATYPE_OVERFLOW for a value outside an integer type's
    // range (NaN included), QN_STS_UNSUPPORTED_DATATYPE for a sample without a data type; the
    // stored value is kept on failure.
    QNStatus setValueFromDouble(double v);
    // Exact for every type; NaN for a sample without a data type.
    double getValueAsDouble() const;

    bool operator==(const QNISample& other) const;
    bool operator!=(const QNISample& other) const { return !(*this == other); }

private:
    template <typename T>
    void store(T v);
    template <typename T>
    T load() const;

    uint16_t m_sourceBandIndex;
    QNIDataType m_dataType;
    QNIColor m_color;
    uint32_t m_size;
    uint32_t m_precision;
    alignas(8) unsigned char m_value[8];
};

template <typename T>
inline void QNISample::store(T v) {
    static_assert(sizeof(T) <= sizeof(m_value));
    __builtin_memcpy(m_value, &v, sizeof(T));
}

template <typename T>
inline T QNISample::load() const {
    T v;
    __builtin_memcpy(&v, m_value, sizeof(T));
    return v;
}

}  // namespace Quenlo

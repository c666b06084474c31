#pragma once

#include <cstdint>

#include "QNIColorSpace.h"
#include "QNIDataType.h"
#include "QNISample.h"
#include "QNStatus.h"

namespace Quenlo {

// A colour space and one sample per band. Serves as the pixel properties of images and buffers,
// as a band selection (the samples name the source bands) and as a pixel value (background,
// no-data, dynamic-range ends). Pixels built from other samples work out their colour space
// again from the colour roles they keep.
class QNIPixel {
public:
    QNIPixel();
    // With samples: a band copy of numBands of them (dataType unused); without: default samples
    // of dataType with the roles of the colour space.
    QNIPixel(QNIColorSpace space, uint16_t numBands, QNIDataType dataType,
             const QNISample* samples = nullptr);
    QNIPixel(const QNISample* samples, uint16_t numBands, QNIColorSpace space);
    // Band selection: the source's samples at the listed positions (0 .. numBands-1 when bands
    // is null); positions past the source's bands are skipped.
    QNIPixel(const QNIPixel& source, const uint16_t* bands, uint16_t numBands);
    // Band selection recoloured for a given colour space.
    QNIPixel(const QNIPixel& source, const uint16_t* bands, uint16_t numBands, QNIColorSpace space);
    QNIPixel(const QNIPixel& other);
    QNIPixel(QNIPixel&& other) noexcept;
    QNIPixel& operator=(const QNIPixel& other);
    QNIPixel& operator=(QNIPixel&& other) noexcept;
    virtual ~QNIPixel();

    QNIColorSpace getColorSpace() const { return m_colorSpace; }
    QNIColorSpace getColorSpaceWithoutAlpha() const;
    uint16_t getNumBands() const { return m_numBands; }
    uint16_t getNumBandsWithoutAlpha() const;
    bool hasAlphaBand() const;
    bool hasPreMultipliedAlphaBand() const;

    // band must be below getNumBands().
    const QNISample& getSample(uint16_t band) const { return m_samples[band]; }
    QNISample& getSample(uint16_t band) { return m_samples[band]; }
    const QNISample* getSamples() const { return m_samples; }
    QNISample* getSamples() { return m_samples; }

    // The data type all samples share; NONE without samples or when they differ.
    QNIDataType getDataType() const;
    bool isSignedData() const;
    uint32_t getNumBytes() const;
    uint32_t getNumBytesWithoutAlpha() const;
    uint32_t getMaxBytesPerSample() const;
    bool isMultiSpectral() const;
    // A new array (delete[]) of each sample's source band index; 8 when it cannot be had.
    QNStatus getBandSelection(uint16_t*& bands) const;

    bool operator==(const QNIPixel& other) const;
    bool operator!=(const QNIPixel& other) const { return !(*this == other); }

    // Band count (QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS), colour space
    // (QN_STS_IMPEDANCE_MISMATCH_COLORSPACE, MULTISPECTRAL matching codes whose OR with it is
    // MULTISPECTRAL) and per-band data type (QN_STS_IMPEDANCE_MISMATCH_DATATYPE), in that order.
    QNStatus checkImpedance(const QNIPixel& other, bool checkColorSpace) const;
    QNStatus checkImpedanceWithoutAlpha(const QNIPixel& other) const;
    // Whether `requested` is a band selection that `source` can supply.
    static QNStatus checkCompatible(const QNIPixel& requested, const QNIPixel& source);

    void setSampleValuesToMin();
    void setSampleValuesToMax();
    bool areSampleValuesMin() const;
    bool areSampleValuesMax() const;

    // Raw typed access per band (no conversion); band must be below getNumBands().
    uint8_t getSampleValueUint8(uint16_t band) const { return m_samples[band].getValueUint8(); }
    void setSampleValueUint8(uint16_t band, uint8_t value) { m_samples[band].setValueUint8(value); }
    void setSampleValuesUint8(uint8_t value) {
        for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueUint8(value);
    }
    void setSampleValuesUint8(const uint8_t* values) {
        for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueUint8(values[b]);
    }
    int8_t getSampleValueSint8(uint16_t band) const { return m_samples[band].getValueSint8(); }
    void setSampleValueSint8(uint16_t band, int8_t value) { m_samples[band].setValueSint8(value); }
    void setSampleValuesSint8(int8_t value) {
        for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueSint8(value);
    }
    void setSampleValuesSint8(const int8_t* values) {
        for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueSint8(values[b]);
    }
    uint16_t getSampleValueUint16(uint16_t band) const { return m_samples[band].getValueUint16(); }
    void setSampleValueUint16(uint16_t band, uint16_t value) {
        m_samples[band].setValueUint16(value);
    }
    void setSampleValuesUint16(uint16_t value) {
        for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueUint16(value);
    }
    void setSampleValuesUint16(const uint16_t* values) {
        for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueUint16(values[b]);
    }
    int16_t getSampleValueSint16(uint16_t band) const { return m_samples[band].getValueSint16(); }
    void setSampleValueSint16(uint16_t band, int16_t value) {
        m_samples[band].setValueSint16(value);
    }
    void setSampleValuesSint16(int16_t value) {
        for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueSint16(value);
    }
    void setSampleValuesSint16(const int16_t* values) {
        for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueSint16(values[b]);
    }
    uint32_t getSampleValueUint32(uint16_t band) const { return m_samples[band].getValueUint32(); }
    void setSampleValueUint32(uint16_t band, uint32_t value) {
        m_samples[band].setValueUint32(value);
    }
    void setSampleValuesUint32(uint32_t value) {
        for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueUint32(value);
    }
    void setSampleValuesUint32(const uint32_t* values) {
        for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueUint32(values[b]);
    }
    int32_t getSampleValueSint32(uint16_t band) const { return m_samples[band].getValueSint32(); }
    void setSampleValueSint32(uint16_t band, int32_t value) {
        m_samples[band].setValueSint32(value);
    }
    void setSampleValuesSint32(int32_t value) {
        for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueSint32(value);
    }
    void setSampleValuesSint32(const int32_t* values) {
        for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueSint32(values[b]);
    }
    float getSampleValueFloat32(uint16_t band) const { return m_samples[band].getValueFloat32(); }
    void setSampleValueFloat32(uint16_t band, float value) {
        m_samples[band].setValueFloat32(value);
    }
    void setSampleValuesFloat32(float value) {
        for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueFloat32(value);
    }
    void setSampleValuesFloat32(const float* values) {
        for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueFloat32(values[b]);
    }
    double getSampleValueFloat64(uint16_t band) const { return m_samples[band].getValueFloat64(); }
    void setSampleValueFloat64(uint16_t band, double value) {
        m_samples[band].setValueFloat64(value);
    }
    void setSampleValuesFloat64(double value) {
        for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueFloat64(value);
    }
    void setSampleValuesFloat64(const double* values) {
        for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueFloat64(values[b]);
    }
    const void* getSampleValueAddr(uint16_t band) const { return m_samples[band].getValueAddr(); }
    void setSampleValueAddr(uint16_t band, const void* value) {
        m_samples[band].setValueAddr(value);
    }

    // Converting setters; a value a sample refuses leaves that sample unchanged.
    void setSampleValuesFromDouble(double v);
    void setNonAlphaSampleValuesFromDouble(double v);
    void setNonAlphaSampleValuesFromPixel(const QNIPixel& other);
    void setSampleValuesFromPixel(const QNIPixel& other);

    // Replaces the colour space in place and recolours the samples: 0,
    // QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS or QN_STS_UNSUPPORTED_COLORSPACE.
    QNStatus overrideColorSpace(QNIColorSpace space);

private:
    void bandCopy(QNIColorSpace space, const QNISample* source, uint16_t numSource,
                  const uint16_t* positions, uint16_t numPositions);
    void makeDefaultSamples(QNIColorSpace space, uint16_t numBands, QNIDataType dataType);
    void release();

    QNISample* m_samples = nullptr;
    uint16_t m_numBands = 0;
    QNIColorSpace m_colorSpace = QNIColorSpace::NONE;
};

}  // namespace Quenlo

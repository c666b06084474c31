#include "QNIPixel.h"

#include <new>
#include <utility>

#include "QNICoreStatus.h"
#include "QNIUtils.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

constexpr uint32_t kMultiSpectral = colorSpaceCode(QNIColorSpace::MULTISPECTRAL);

constexpr uint32_t setOf(std::initializer_list<QNIColor> colors) {
    uint32_t set = 0;
    for (QNIColor c : colors) set |= colorBit(c);
    return set;
}

constexpr uint32_t kRGB = setOf({QNIColor::RED, QNIColor::GREEN, QNIColor::BLUE});
constexpr uint32_t kCMY = setOf({QNIColor::CYAN, QNIColor::MAGENTA, QNIColor::YELLOW});
constexpr uint32_t kK = colorBit(QNIColor::BLACK);
constexpr uint32_t kAlpha = setOf({QNIColor::ALPHA, QNIColor::PREMULTIPLIED_ALPHA});

bool holds(uint32_t set, uint32_t wanted) { return (set & wanted) == wanted; }

bool isAlphaRole(QNIColor c) { return c == QNIColor::ALPHA || c == QNIColor::PREMULTIPLIED_ALPHA; }

// Role of colour band `pos` of a pixel built from a colour space (alpha flags removed).
QNIColor defaultRole(QNIColorSpace base, unsigned pos) {
    static constexpr QNIColor rgb[] = {QNIColor::RED, QNIColor::GREEN, QNIColor::BLUE,
                                       QNIColor::BLACK};
    static constexpr QNIColor cmy[] = {QNIColor::CYAN, QNIColor::MAGENTA, QNIColor::YELLOW,
                                       QNIColor::BLACK};
    switch (base) {
        case QNIColorSpace::GRAYSCALE:
            return pos == 0 ? QNIColor::GRAY : QNIColor::OTHER;
        case QNIColorSpace::RGB:
            return pos < 3 ? rgb[pos] : QNIColor::OTHER;
        case QNIColorSpace::RGBK:
            return pos < 4 ? rgb[pos] : QNIColor::OTHER;
        case QNIColorSpace::CMY:
            return pos < 3 ? cmy[pos] : QNIColor::OTHER;
        case QNIColorSpace::CMYK:
            return pos < 4 ? cmy[pos] : QNIColor::OTHER;
        default:
            return QNIColor::OTHER;
    }
}

QNISample* allocSamples(uint16_t n) {
    QNISample* samples = new (std::nothrow) QNISample[n];
    if (!samples) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    return samples;
}

uint32_t colourBandCount(QNIColorSpace space) { return (colorSpaceCode(space) >> 8) & 0xFF; }

}  // namespace

QNIPixel::QNIPixel() = default;

QNIPixel::QNIPixel(QNIColorSpace space, uint16_t numBands, QNIDataType dataType,
                   const QNISample* samples) {
    if (samples) {
        bandCopy(space, samples, numBands, nullptr, numBands);
    } else {
        makeDefaultSamples(space, numBands, dataType);
    }
}

QNIPixel::QNIPixel(const QNISample* samples, uint16_t numBands, QNIColorSpace space) {
    bandCopy(space, samples, samples ? numBands : 0, nullptr, samples ? numBands : 0);
}

QNIPixel::QNIPixel(const QNIPixel& source, const uint16_t* bands, uint16_t numBands) {
    bandCopy(source.m_colorSpace, source.m_samples, source.m_numBands, bands, numBands);
}

QNIPixel::QNIPixel(const QNIPixel& source, const uint16_t* bands, uint16_t numBands,
                   QNIColorSpace space) {
    const QNIColorSpace base = QNIUtils::getColorSpaceWithoutAlpha(space);
    if (base == QNIColorSpace::NONE) {
        bandCopy(QNIColorSpace::NONE, source.m_samples, source.m_numBands, bands, numBands);
        return;
    }
    m_colorSpace = base;
    if (numBands == 0) return;
    m_samples = allocSamples(numBands);
    uint16_t copied = 0;
    for (uint16_t j = 0; j < numBands; ++j) {
        const uint16_t p = bands ? bands[j] : j;
        if (p >= source.m_numBands) continue;
        QNISample s = source.m_samples[p];
        if (!isAlphaRole(s.getColor())) s.setColor(defaultRole(base, copied));
        m_samples[copied++] = s;
    }
    m_numBands = copied;
    if (source.hasAlphaBand() && copied > 0) {
        const QNIColor last = m_samples[copied - 1].getColor();
        if (last == QNIColor::PREMULTIPLIED_ALPHA) {
            m_colorSpace =
                colorSpaceFromCode(colorSpaceCode(base) | QNI_COLORSPACE_PREMULTIPLIED_BIT);
        } else if (last == QNIColor::ALPHA) {
            m_colorSpace = colorSpaceFromCode(colorSpaceCode(base) | QNI_COLORSPACE_ALPHA_BIT);
        }
    }
}

QNIPixel::QNIPixel(const QNIPixel& other) {
    bandCopy(other.m_colorSpace, other.m_samples, other.m_numBands, nullptr, other.m_numBands);
}

QNIPixel::QNIPixel(QNIPixel&& other) noexcept
    : m_samples(std::exchange(other.m_samples, nullptr)),
      m_numBands(std::exchange(other.m_numBands, 0)),
      m_colorSpace(std::exchange(other.m_colorSpace, QNIColorSpace::NONE)) {}

QNIPixel& QNIPixel::operator=(const QNIPixel& other) {
    if (this == &other) return *this;
    release();
    bandCopy(other.m_colorSpace, other.m_samples, other.m_numBands, nullptr, other.m_numBands);
    return *this;
}

QNIPixel& QNIPixel::operator=(QNIPixel&& other) noexcept {
    if (this == &other) return *this;
    release();
    m_samples = std::exchange(other.m_samples, nullptr);
    m_numBands = std::exchange(other.m_numBands, 0);
    m_colorSpace = std::exchange(other.m_colorSpace, QNIColorSpace::NONE);
    return *this;
}

QNIPixel::~QNIPixel() { release(); }

void QNIPixel::release() {
    delete[] m_samples;
    m_samples = nullptr;
    m_numBands = 0;
}

void QNIPixel::bandCopy(QNIColorSpace space, const QNISample* source, uint16_t numSource,
                        const uint16_t* positions, uint16_t numPositions) {
    m_colorSpace = space;
    if (numPositions == 0) return;
    m_samples = allocSamples(numPositions);

    const QNIColorSpace base = QNIUtils::getColorSpaceWithoutAlpha(space);
    const uint32_t nColour = base == QNIColorSpace::MULTISPECTRAL ? 0 : colourBandCount(space);
    uint32_t set = 0;
    uint32_t colourPositions = 0;
    uint16_t copied = 0;
    for (uint16_t j = 0; j < numPositions; ++j) {
        const uint16_t p = positions ? positions[j] : j;
        if (p >= numSource) continue;
        m_samples[copied++] = source[p];
        set |= colorBit(source[p].getColor());
        if (p < nColour) ++colourPositions;
    }
    m_numBands = copied;

    bool retained;
    switch (base) {
        case QNIColorSpace::NONE:
        case QNIColorSpace::GRAYSCALE:
            retained = false;
            break;
        case QNIColorSpace::RGB:
            retained = holds(set, kRGB);
            break;
        case QNIColorSpace::CMY:
            retained = holds(set, kCMY);
            break;
        case QNIColorSpace::RGBK:
            retained = holds(set, kRGB | kK);
            break;
        case QNIColorSpace::CMYK:
            retained = holds(set, kCMY | kK);
            break;
        case QNIColorSpace::YIQ:
        case QNIColorSpace::YIQK:
            retained = colourPositions >= nColour;
            break;
        default:
            retained = true;
            break;
    }
    QNIColorSpace result = base;
    if (!retained) {
        if (set & colorBit(QNIColor::GRAY))
            result = QNIColorSpace::GRAYSCALE;
        else if (holds(set, kRGB))
            result = QNIColorSpace::RGB;
        else if (holds(set, kCMY))
            result = QNIColorSpace::CMY;
        else
            result = QNIColorSpace::MULTISPECTRAL;
    }
    // Dropping the alpha band drops the flags; keeping it keeps the caller's flags.
    if (set & kAlpha) result = QNIUtils::mergeAlpha(result, space);
    m_colorSpace = result;
}

void QNIPixel::makeDefaultSamples(QNIColorSpace space, uint16_t numBands, QNIDataType dataType) {
    m_colorSpace = space;
    if (numBands == 0) return;
    m_samples = allocSamples(numBands);
    const QNIColorSpace base = QNIUtils::getColorSpaceWithoutAlpha(space);
    const uint16_t alpha = QNIUtils::hasAlphaBand(space) ? 1 : 0;
    const uint16_t colour = numBands - alpha;
    for (uint16_t i = 0; i < colour; ++i) {
        m_samples[i] = QNISample(i, defaultRole(base, i), dataType);
    }
    if (alpha) {
        const QNIColor role = QNIUtils::hasPreMultipliedAlpha(space) ? QNIColor::PREMULTIPLIED_ALPHA
                                                                     : QNIColor::ALPHA;
        m_samples[colour] = QNISample(colour, role, dataType);
    }
    m_numBands = numBands;
}

QNIColorSpace QNIPixel::getColorSpaceWithoutAlpha() const {
    return QNIUtils::getColorSpaceWithoutAlpha(m_colorSpace);
}

uint16_t QNIPixel::getNumBandsWithoutAlpha() const {
    return hasAlphaBand() && m_numBands > 0 ? m_numBands - 1 : m_numBands;
}

bool QNIPixel::hasAlphaBand() const { return QNIUtils::hasAlphaBand(m_colorSpace); }

bool QNIPixel::hasPreMultipliedAlphaBand() const {
    return QNIUtils::hasPreMultipliedAlpha(m_colorSpace);
}

QNIDataType QNIPixel::getDataType() const {
    if (m_numBands == 0) return QNIDataType::NONE;
    const QNIDataType type = m_samples[0].getDataType();
    for (uint16_t b = 1; b < m_numBands; ++b) {
        if (m_samples[b].getDataType() != type) return QNIDataType::NONE;
    }
    return type;
}

bool QNIPixel::isSignedData() const {
    const QNIDataType type = getDataType();
    return type != QNIDataType::NONE && QNIUtils::isSigned(type);
}

uint32_t QNIPixel::getNumBytes() const {
    uint32_t sum = 0;
    for (uint16_t b = 0; b < m_numBands; ++b) sum += m_samples[b].getNumBytes();
    return sum;
}

uint32_t QNIPixel::getNumBytesWithoutAlpha() const {
    uint32_t sum = 0;
    const uint16_t n = getNumBandsWithoutAlpha();
    for (uint16_t b = 0; b < n; ++b) sum += m_samples[b].getNumBytes();
    return sum;
}

uint32_t QNIPixel::getMaxBytesPerSample() const {
    uint32_t most = 0;
    for (uint16_t b = 0; b < m_numBands; ++b) {
        if (m_samples[b].getNumBytes() > most) most = m_samples[b].getNumBytes();
    }
    return most;
}

bool QNIPixel::isMultiSpectral() const {
    const QNIColorSpace base = getColorSpaceWithoutAlpha();
    return base == QNIColorSpace::MULTISPECTRAL ||
           getNumBandsWithoutAlpha() > QNIUtils::getMinNumSamplesPerPixel(base);
}

QNStatus QNIPixel::getBandSelection(uint16_t*& bands) const {
    bands = new (std::nothrow) uint16_t[m_numBands > 0 ? m_numBands : 1];
    if (!bands) return QN_STS_OUT_OF_MEMORY;
    for (uint16_t b = 0; b < m_numBands; ++b) bands[b] = m_samples[b].getSourceBandIndex();
    return QN_STS_SUCCESS;
}

bool QNIPixel::operator==(const QNIPixel& other) const {
    if (m_colorSpace != other.m_colorSpace || m_numBands != other.m_numBands) return false;
    for (uint16_t b = 0; b < m_numBands; ++b) {
        if (m_samples[b] != other.m_samples[b]) return false;
    }
    return true;
}

namespace {

// MULTISPECTRAL matches any code whose OR with it stays MULTISPECTRAL (0, GRAYSCALE, RGB, RGBK).
bool colorSpacesClash(QNIColorSpace a, QNIColorSpace b) {
    if (a == b) return false;
    const uint32_t merged = colorSpaceCode(QNIUtils::getColorSpaceWithoutAlpha(a)) |
                            colorSpaceCode(QNIUtils::getColorSpaceWithoutAlpha(b));
    return merged != kMultiSpectral;
}

}  // namespace

QNStatus QNIPixel::checkImpedance(const QNIPixel& other, bool checkColorSpace) const {
    if (m_numBands != other.m_numBands) return QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS;
    if (checkColorSpace && colorSpacesClash(m_colorSpace, other.m_colorSpace)) {
        return QN_STS_IMPEDANCE_MISMATCH_COLORSPACE;
    }
    for (uint16_t b = 0; b < m_numBands; ++b) {
        if (m_samples[b].getDataType() != other.m_samples[b].getDataType()) {
            return QN_STS_IMPEDANCE_MISMATCH_DATATYPE;
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIPixel::checkImpedanceWithoutAlpha(const QNIPixel& other) const {
    const uint16_t n = getNumBandsWithoutAlpha();
    if (n != other.getNumBandsWithoutAlpha()) return QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS;
    if (colorSpacesClash(getColorSpaceWithoutAlpha(), other.getColorSpaceWithoutAlpha())) {
        return QN_STS_IMPEDANCE_MISMATCH_COLORSPACE;
    }
    for (uint16_t b = 0; b < n; ++b) {
        if (m_samples[b].getDataType() != other.m_samples[b].getDataType()) {
            return QN_STS_IMPEDANCE_MISMATCH_DATATYPE;
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIPixel::checkCompatible(const QNIPixel& requested, const QNIPixel& source) {
    for (uint16_t b = 0; b < requested.m_numBands; ++b) {
        const QNISample& wanted = requested.m_samples[b];
        const uint16_t index = wanted.getSourceBandIndex();
        if (index >= source.m_numBands) return QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS;
        if (source.m_samples[index].getDataType() != wanted.getDataType()) {
            return QN_STS_IMPEDANCE_MISMATCH_DATATYPE;
        }
    }
    return QN_STS_SUCCESS;
}

void QNIPixel::setSampleValuesToMin() {
    for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueToMin();
}

void QNIPixel::setSampleValuesToMax() {
    for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueToMax();
}

bool QNIPixel::areSampleValuesMin() const {
    for (uint16_t b = 0; b < m_numBands; ++b) {
        if (!m_samples[b].isValueMin()) return false;
    }
    return true;
}

bool QNIPixel::areSampleValuesMax() const {
    for (uint16_t b = 0; b < m_numBands; ++b) {
        if (!m_samples[b].isValueMax()) return false;
    }
    return true;
}

void QNIPixel::setSampleValuesFromDouble(double v) {
    for (uint16_t b = 0; b < m_numBands; ++b) m_samples[b].setValueFromDouble(v);
}

void QNIPixel::setNonAlphaSampleValuesFromDouble(double v) {
    const uint16_t n = getNumBandsWithoutAlpha();
    for (uint16_t b = 0; b < n; ++b) m_samples[b].setValueFromDouble(v);
}

void QNIPixel::setNonAlphaSampleValuesFromPixel(const QNIPixel& other) {
    const uint16_t mine = getNumBandsWithoutAlpha();
    const uint16_t theirs = other.getNumBandsWithoutAlpha();
    if (theirs == 0) return;
    for (uint16_t b = 0; b < mine; ++b) {
        const uint16_t from = b < theirs ? b : theirs - 1;
        m_samples[b].setValueFromDouble(other.m_samples[from].getValueAsDouble());
    }
}

void QNIPixel::setSampleValuesFromPixel(const QNIPixel& other) {
    setNonAlphaSampleValuesFromPixel(other);
    if (hasAlphaBand() && other.hasAlphaBand() && m_numBands > 0 && other.m_numBands > 0) {
        m_samples[m_numBands - 1].setValueFromDouble(
            other.m_samples[other.m_numBands - 1].getValueAsDouble());
    }
}

QNStatus QNIPixel::overrideColorSpace(QNIColorSpace space) {
    const uint32_t newFlags = colorSpaceCode(space) & QNI_COLORSPACE_ALPHA_BITS;
    const uint32_t oldFlags = colorSpaceCode(m_colorSpace) & QNI_COLORSPACE_ALPHA_BITS;
    if (newFlags != oldFlags && m_numBands > 0) {
        QNIColor role = QNIColor::OTHER;
        if (newFlags & QNI_COLORSPACE_PREMULTIPLIED_BIT)
            role = QNIColor::PREMULTIPLIED_ALPHA;
        else if (newFlags & QNI_COLORSPACE_ALPHA_BIT)
            role = QNIColor::ALPHA;
        m_samples[m_numBands - 1].setColor(role);
    }

    const QNIColorSpace base = QNIUtils::getColorSpaceWithoutAlpha(space);
    if (base == QNIColorSpace::MULTISPECTRAL) {
        m_colorSpace = space;
        return QN_STS_SUCCESS;
    }

    const int nonAlpha = int(m_numBands) - (newFlags ? 1 : 0);
    const int need = int(colourBandCount(base));
    if (nonAlpha < need) return QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS;

    static constexpr QNIColor kOther3[] = {QNIColor::OTHER, QNIColor::OTHER, QNIColor::OTHER,
                                           QNIColor::BLACK};
    static constexpr QNIColor kRgbk[] = {QNIColor::RED, QNIColor::GREEN, QNIColor::BLUE,
                                         QNIColor::BLACK};
    static constexpr QNIColor kCmyk[] = {QNIColor::CYAN, QNIColor::MAGENTA, QNIColor::YELLOW,
                                         QNIColor::BLACK};
    static constexpr QNIColor kGray[] = {QNIColor::GRAY};
    const QNIColor* roles = nullptr;
    switch (base) {
        case QNIColorSpace::GRAYSCALE:
        case QNIColorSpace::PALETTE:
            roles = kGray;
            break;
        case QNIColorSpace::RGB:
        case QNIColorSpace::RGBK:
            roles = kRgbk;
            break;
        case QNIColorSpace::CMY:
        case QNIColorSpace::CMYK:
            roles = kCmyk;
            break;
        case QNIColorSpace::YIQ:
        case QNIColorSpace::YIQK:
            roles = kOther3;
            break;
        default:
            return QN_STS_UNSUPPORTED_COLORSPACE;
    }
    for (int b = 0; b < need; ++b) m_samples[b].setColor(roles[b]);

    // Colour bands of the old space that the new one lacks lose their roles.
    const QNIColorSpace previous = getColorSpaceWithoutAlpha();
    if (previous != QNIColorSpace::MULTISPECTRAL) {
        const int previousCount = QNIUtils::getMinNumSamplesPerPixel(m_colorSpace);
        const int limit = nonAlpha < previousCount ? nonAlpha : previousCount;
        for (int b = need; b < limit; ++b) m_samples[b].setColor(QNIColor::OTHER);
    }
    m_colorSpace = space;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo

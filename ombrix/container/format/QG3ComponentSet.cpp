/*
 * Keeps a selection of components as a bit array together with a running count of the selected
 * ones. Sizing the set selects everything, after which single bits are cleared or set. Bits past
 * the last component stay zero, which lets equality compare whole bytes.
 */
#include "QG3ComponentSet.h"

#include <cstring>
#include <new>

#include "QNUtilException.h"

namespace Quenlo {

namespace {

uint8_t* allocateBits(uint32_t count) {
    uint8_t* bits = new (std::nothrow) uint8_t[count];
    if (!bits) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    return bits;
}

}  // namespace

QG3ComponentSet::QG3ComponentSet(const QG3ComponentSet& other)
    : m_numComponents(other.m_numComponents), m_numSelected(other.m_numSelected) {
    if (other.m_bits) {
        m_bits = allocateBits(numBytes());
        std::memcpy(m_bits, other.m_bits, numBytes());
    }
}

QG3ComponentSet& QG3ComponentSet::operator=(const QG3ComponentSet& other) {
    if (this != &other) {
        // The allocation happens first, so if it throws, this set is unchanged. The new array is
        // then taken from the temporary, whose pointer is nulled so that its destructor does not
        // free it.
        QG3ComponentSet copy(other);
        delete[] m_bits;
        m_numComponents = copy.m_numComponents;
        m_numSelected = copy.m_numSelected;
        m_bits = copy.m_bits;
        copy.m_bits = nullptr;
    }
    return *this;
}

QG3ComponentSet::~QG3ComponentSet() { delete[] m_bits; }

void QG3ComponentSet::setNumComponents(uint16_t count) {
    delete[] m_bits;
    m_bits = nullptr;
    m_numComponents = count;
    m_numSelected = 0;
    if (count > 0) {
        m_bits = allocateBits(numBytes());
        setAll();
    }
}

void QG3ComponentSet::setAll() {
    if (!m_bits) return;
    std::memset(m_bits, 0xFF, numBytes());
    const unsigned tail = m_numComponents % 8;
    // Ten components take two bytes with a tail of 2, so the last byte becomes 0x03. With a
    // multiple of eight the tail is 0 and the last byte stays 0xFF.
    if (tail) m_bits[numBytes() - 1] = uint8_t((1u << tail) - 1);
    m_numSelected = m_numComponents;
}

void QG3ComponentSet::clearAll() {
    if (m_bits) std::memset(m_bits, 0, numBytes());
    m_numSelected = 0;
}

bool QG3ComponentSet::isSet(uint16_t index) const {
    // Index 9 is bit 1 of byte 1. The range test comes first, so the array is not read past its
    // end.
    return index < m_numComponents && (m_bits[index / 8] >> (index % 8)) & 1;
}

void QG3ComponentSet::set(uint16_t index) {
    // Setting a bit twice must not raise the count twice.
    if (index >= m_numComponents || isSet(index)) return;
    m_bits[index / 8] |= uint8_t(1u << (index % 8));
    ++m_numSelected;
}

void QG3ComponentSet::clear(uint16_t index) {
    if (!isSet(index)) return;
    m_bits[index / 8] &= uint8_t(~(1u << (index % 8)));
    --m_numSelected;
}

bool QG3ComponentSet::operator==(const QG3ComponentSet& other) const {
    if (m_numComponents != other.m_numComponents || m_numSelected != other.m_numSelected) {
        return false;
    }
    // Equal component counts mean equal array sizes; sets without components have no array to
    // compare.
    return numBytes() == 0 || std::memcmp(m_bits, other.m_bits, numBytes()) == 0;
}

}  // namespace Quenlo

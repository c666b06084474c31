/*
 * Keeps a secret in one heap block that is overwritten before it is freed. The constructors that
 * copy characters all end in append, which grows the block through reserve, while moves hand the
 * block over and leave the source null and empty. A null block stands for the empty text, so the
 * wiping here relies on QNSecureWipe ignoring null.
 */
#include "QNSecretText.h"

#include <cstring>
#include <new>
#include <utility>

#include "QNSecureWipe.h"
#include "QNUtilException.h"

namespace Quenlo {

QNSecretText::QNSecretText(const char* text) : QNSecretText(text, text ? std::strlen(text) : 0) {}

QNSecretText::QNSecretText(const char* data, size_t length) { append(data, length); }

QNSecretText::QNSecretText(const std::string& text) : QNSecretText(text.data(), text.size()) {}

QNSecretText::QNSecretText(const QNSecretText& other) { append(other.m_data, other.m_length); }

QNSecretText::QNSecretText(QNSecretText&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_length(std::exchange(other.m_length, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {}

QNSecretText& QNSecretText::operator=(const QNSecretText& other) {
    if (this != &other) {
        // Copying first means a failed allocation throws while this text still holds its old
        // value.
        QNSecretText copy(other);
        *this = std::move(copy);
    }
    return *this;
}

QNSecretText& QNSecretText::operator=(QNSecretText&& other) noexcept {
    if (this != &other) {
        clear();
        QNSecureWipe::wipe(m_data, m_capacity + 1);
        delete[] m_data;
        m_data = std::exchange(other.m_data, nullptr);
        m_length = std::exchange(other.m_length, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

QNSecretText::~QNSecretText() {
    QNSecureWipe::wipe(m_data, m_capacity + 1);
    delete[] m_data;
}

void QNSecretText::reserve(size_t capacity) {
    if (m_data && capacity <= m_capacity) return;
    if (capacity == SIZE_MAX) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    char* block = new (std::nothrow) char[capacity + 1];
    if (!block) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    if (m_length) std::memcpy(block, m_data, m_length);
    block[m_length] = '\0';
    // The old block may go only once its characters are in the new one; the extra byte is the
    // terminator.
    QNSecureWipe::wipe(m_data, m_capacity + 1);
    delete[] m_data;
    m_data = block;
    m_capacity = capacity;
}

void QNSecretText::append(const char* data, size_t length) {
    if (!data || length == 0) return;
    if (length > SIZE_MAX - 1 - m_length) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    const size_t needed = m_length + length;
    // At least doubling keeps moves rare: with capacity 10 and length 8, appending 5 needs 13 and
    // reserves 20, while appending 30 reserves exactly 38.
    if (!m_data || needed > m_capacity) reserve(needed > 2 * m_capacity ? needed : 2 * m_capacity);
    std::memcpy(m_data + m_length, data, length);
    m_length = needed;
    m_data[m_length] = '\0';
}

void QNSecretText::clear() {
    // The block stays for reuse, its capacity unchanged.
    QNSecureWipe::wipe(m_data, m_length);
    if (m_data) m_data[0] = '\0';
    m_length = 0;
}

bool QNSecretText::operator==(const QNSecretText& other) const {
    return m_length == other.m_length && std::memcmp(c_str(), other.c_str(), m_length) == 0;
}

bool QNSecretText::operator==(const char* text) const {
    const char* other = text ? text : "";
    return std::strlen(other) == m_length && std::memcmp(c_str(), other, m_length) == 0;
}

}  // namespace Quenlo

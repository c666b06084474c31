#pragma once

#include <cstddef>
#include <string>

namespace Quenlo {

// A text that holds a password or a key derived from one. It keeps its characters in its own
// heap block (never in the object, so nothing is left behind on the stack) and wipes the block
// before freeing or reusing it. Allocation failure throws QNUtilException with 8.
class QNSecretText {
public:
    QNSecretText() noexcept = default;
    // A null text is the empty text.
    QNSecretText(const char* text);  // NOLINT: texts convert implicitly, like std::string
    QNSecretText(const char* data, size_t length);
    explicit QNSecretText(const std::string& text);
    QNSecretText(const QNSecretText& other);
    QNSecretText(QNSecretText&& other) noexcept;
    QNSecretText& operator=(const QNSecretText& other);
    QNSecretText& operator=(QNSecretText&& other) noexcept;
    ~QNSecretText();

    // Always zero-terminated; "" when empty.
    const char* c_str() const { return m_data ? m_data : ""; }
    const char* data() const { return c_str(); }
    size_t size() const { return m_length; }
    size_t length() const { return m_length; }
    bool empty() const { return m_length == 0; }

    void append(const char* data, size_t length);
    void append(const QNSecretText& other) { append(other.m_data, other.m_length); }
    void clear();

    bool operator==(const QNSecretText& other) const;
    bool operator==(const char* text) const;

private:
    // Makes room for `capacity` characters and the terminator, keeping the current ones.
    void reserve(size_t capacity);

    char* m_data = nullptr;
    size_t m_length = 0;
    size_t m_capacity = 0;
};

}  // namespace Quenlo

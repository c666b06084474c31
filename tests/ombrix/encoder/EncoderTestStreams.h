#pragma once

#include <cstdint>
#include <vector>

#include "QNIODynamicMemStream.h"
#include "QNIOStreamUtils.h"

namespace Quenlo::test {

// A growable, open memory stream.
inline QNIODynamicMemStream* newMemStream() {
    auto* s = new QNIODynamicMemStream();
    s->initialize(64, 2.0f);
    s->open();
    return s;
}

// An owned memory stream over the bytes, closed.
inline QNIOStreamInf* blobOf(const std::vector<uint8_t>& bytes) {
    QNIOStreamInf* s = nullptr;
    QNIOStreamUtils::wrapInMemoryStream(s, bytes.data(), bytes.size());
    return s;
}

inline std::vector<uint8_t> bytesOf(const QNIODynamicMemStream& s) {
    return std::vector<uint8_t>(s.getBuffer(), s.getBuffer() + s.getLength());
}

// A stream whose open fails; counts the attempts.
class FailingOpenStream : public QNIODynamicMemStream {
public:
    explicit FailingOpenStream(int* opens) : m_opens(opens) { initialize(16, 2.0f); }
    QNStatus open() override {
        ++*m_opens;
        return 145001;
    }

private:
    int* m_opens;
};

}  // namespace Quenlo::test

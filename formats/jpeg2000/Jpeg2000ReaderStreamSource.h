#pragma once

#include "Jpeg2000ReaderSource.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

class QNFileSpec;

// The reader source of a file or of a caller's stream.
class Jpeg2000ReaderStreamSource : public Jpeg2000ReaderSource {
public:
    Jpeg2000ReaderStreamSource() = default;
    ~Jpeg2000ReaderStreamSource() override;

    QNStatus initialize(const QNFileSpec& spec, bool useWorldFile);
    // The stream stays the caller's; worldFileStream may be null.
    QNStatus initialize(QNIOStreamInf& stream, QNIOStreamInf* worldFileStream);
    // A new, unopened stream of the world file beside the image, or null.
    static QNIOStreamInf* createWorldFileStream(const QNFileSpec& spec, bool useWorldFile);

    const char* getSrcID() const override;
    uint64_t getNumBytes() const override { return m_numBytes; }
    QNStatus createCodestream(int index) override;

private:
    QNIOStreamInf* m_stream = nullptr;
    // The file's streams when the source opened them itself.
    QNIOStreamPtr m_ownedStream;
    QNIOStreamPtr m_ownedWorldFileStream;
    bool m_isJP2Family = false;
    uint64_t m_numBytes = 0;
};

}  // namespace Quenlo

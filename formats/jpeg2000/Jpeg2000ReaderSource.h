#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "J2KCodestream.h"
#include "J2KFamily.h"
#include "J2KInputBox.h"
#include "J2KMessage.h"
#include "JPXBox.h"
#include "Jpeg2000CompressedSource.h"
#include "Jpeg2000CompressedSourceControl.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIInterruptDelegate;
class QNIOStreamInf;
class QNIPixel;
class QNIProgressDelegate;
class QNIScene;

// Everything of one JPEG 2000 file: its stream and the world file's, the box-level view of a
// JP2/JPX file, one codestream per image, and the metadata boxes found at its top level.
class Jpeg2000ReaderSource {
public:
    Jpeg2000ReaderSource() = default;
    virtual ~Jpeg2000ReaderSource();
    Jpeg2000ReaderSource(const Jpeg2000ReaderSource&) = delete;
    Jpeg2000ReaderSource& operator=(const Jpeg2000ReaderSource&) = delete;

    // A text naming the source in status messages.
    virtual const char* getSrcID() const = 0;
    virtual uint64_t getNumBytes() const { return 0; }
    virtual QNIOStreamInf* getWorldFileStream() const { return m_worldFileStream; }
    virtual QNStatus createCodestream(int index) = 0;
    virtual QNStatus deleteCodestream(int index);
    virtual QNStatus pullSceneData(const QNIPixel&, const QNIScene&, QNIInterruptDelegate*,
                                   QNIProgressDelegate*) {
        return QN_STS_SUCCESS;
    }
    virtual void setCodestreamReadScope(int) {}

    int getNumCodestreams() const { return m_numCodestreams; }
    unsigned getNumMetaBoxes() const { return m_metaBoxes ? unsigned(m_metaBoxes->size()) : 0; }
    JPXBox* getMetaBox(unsigned i) const { return m_metaBoxes ? (*m_metaBoxes)[i].get() : nullptr; }
    void deleteMetaBoxes();

    // The content of the top-level UUID box with that UUID: a new array, or into a stream.
    QNStatus readMetadataBox(const unsigned char* uuid, unsigned char*& bytes,
                             unsigned int& length);
    QNStatus readMetadataBox2(const unsigned char* uuid, QNIOStreamInf& out);

    // Where damaged top-level boxes after the image's header and codestreams begin (they are
    // passed over and give no metadata); -1 when there are none.
    int64_t damageAt() const { return m_damageAt; }

    // Where the codecs' messages go (the reader manager's handlers).
    void setMessageSinks(const J2KKit::J2KMessageSinks& sinks) { m_sinks = sinks; }

    // The codestream of an index (created), or null.
    J2KKit::J2KCodestream* getCodestream(int index) const;
    Jpeg2000CompressedSource* getCompressedSource() const { return m_compressedSource.get(); }
    Jpeg2000CompressedSourceControl* getControl() const { return m_control.get(); }
    // The JP2-family view, null for a raw codestream.
    const J2KKit::J2KFamily* getFamily() const { return m_family.get(); }

protected:
    QNStatus initializePre();
    QNStatus initializePost();
    QNStatus setupMetaBoxes();
    QNStatus processMetaBox(J2KKit::J2KInputBox* box, JPXBox*& result);
    // The bytes of the image's stream as the box reads see them.
    int64_t familyLength() const;

    // Null for a raw codestream, which has no boxes.
    std::unique_ptr<std::vector<std::unique_ptr<JPXBox>>> m_metaBoxes;
    QNIOStreamInf* m_worldFileStream = nullptr;  // owned by the concrete source
    std::unique_ptr<Jpeg2000CompressedSource> m_compressedSource;
    std::unique_ptr<Jpeg2000CompressedSourceControl> m_control;
    std::unique_ptr<J2KKit::J2KFamily> m_family;
    std::vector<std::unique_ptr<J2KKit::J2KCodestream>> m_codestreams;
    int m_numCodestreams = 0;
    int64_t m_damageAt = -1;
    J2KKit::J2KMessageSinks m_sinks;
};

}  // namespace Quenlo

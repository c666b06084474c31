/*
 * Holds the state shared by sources of JPEG 2000 data and turns top-level boxes into JPXBox
 * objects. A concrete source calls initializePre, sets up the compressed source, its control and,
 * for a boxed file, the family view, then calls initializePost, which sizes the codestream slots
 * and collects the metadata boxes. Box reading recurses through associations and reports failure
 * by status, with QNUtilException turned into a status on the way. Reads of the stream are
 * bracketed by tempOpen and tempClose on the control, so each early return in between has to close
 * it too.
 */
#include "Jpeg2000ReaderSource.h"

#include <new>

#include "J2KStatus.h"
#include "J2KUtils.h"
#include "JPXBoxAssoc.h"
#include "JPXBoxLabel.h"
#include "JPXBoxNList.h"
#include "JPXBoxUUID.h"
#include "JPXBoxXML.h"
#include "Jpeg2000CompressedSource.h"
#include "Jpeg2000CompressedSourceControl.h"
#include "QNIOStreamInf.h"
#include "QNUtilException.h"

namespace Quenlo {
namespace {

// Associations nest; deeper ones than this are taken for damage rather than followed.
constexpr int kMaxAssocDepth = 32;

// Declared ahead because processAssoc and processBox call each other.
QNStatus processBox(J2KKit::J2KInputBox* box, JPXBox*& result, int depth);

QNStatus processAssoc(J2KKit::J2KInputBox* box, JPXBox*& result, int depth) {
    // The outermost association has depth 0, so 32 nested levels are accepted and the 33rd is
    // refused, which bounds the recursion on the stack.
    if (depth >= kMaxAssocDepth) return J2KUtils::boxFault(J2KKit::boxType("asoc"));
    auto* assoc = new (std::nothrow) JPXBoxAssoc();
    if (assoc == nullptr) return QN_STS_OUT_OF_MEMORY;
    J2KKit::J2KInputBox sub;
    QNStatus status = QN_STS_SUCCESS;
    bool first = true;
    try {
        for (bool open = sub.open(box); open; open = sub.open_next()) {
            JPXBox* child = nullptr;
            status = processBox(&sub, child, depth + 1);
            if (status != QN_STS_SUCCESS) break;
            // The first sub-box takes a slot of its own and the later ones are appended. A child
            // of an unhandled type arrives here as null and still counts as the first.
            if (first) {
                assoc->setFirst(child);
                first = false;
            } else {
                assoc->addAssoc(child);
            }
        }
    } catch (const QNUtilException& e) {
        status = e.status;
    }
    // The loop stops both at the end of the content and at a sub-box that cannot be opened; only
    // the fault tells them apart. Without this check a cut association would pass as complete.
    if (status == QN_STS_SUCCESS && sub.fault() != J2KKit::J2KInputBox::Fault::end) {
        status = J2KUtils::boxFault(J2KKit::boxType("asoc"));
    }
    if (status != QN_STS_SUCCESS) {
        delete assoc;
        return status;
    }
    result = assoc;
    return QN_STS_SUCCESS;
}

// Box needs a default constructor and a read(box) that returns a status. The result is set only on
// success, so a failed object never reaches the caller.
template <class Box>
QNStatus readBox(J2KKit::J2KInputBox* box, JPXBox*& result) {
    auto* object = new (std::nothrow) Box();
    if (object == nullptr) return QN_STS_OUT_OF_MEMORY;
    QNStatus status = QN_STS_SUCCESS;
    try {
        status = object->read(box);
    } catch (const QNUtilException& e) {
        status = e.status;
    }
    if (status != QN_STS_SUCCESS) {
        delete object;
        return status;
    }
    result = object;
    return QN_STS_SUCCESS;
}

QNStatus processBox(J2KKit::J2KInputBox* box, JPXBox*& result, int depth) {
    result = nullptr;
    switch (box->get_box_type()) {
        case J2KKit::boxType("asoc"):
            return processAssoc(box, result, depth);
        case J2KKit::boxType("lbl "):
            return readBox<JPXBoxLabel>(box, result);
        case J2KKit::boxType("nlst"):
            return readBox<JPXBoxNList>(box, result);
        case J2KKit::boxType("uuid"):
            return readBox<JPXBoxUUID>(box, result);
        case J2KKit::boxType("xml "):
            return readBox<JPXBoxXML>(box, result);
        // An unhandled type is no error: it gives success with a null result, which callers must
        // allow for.
        default:
            return QN_STS_SUCCESS;
    }
}

}  // namespace

Jpeg2000ReaderSource::~Jpeg2000ReaderSource() {
    // Codestreams and the family view were given a raw pointer to the compressed source, so they
    // go before it.
    m_codestreams.clear();
    m_family.reset();
    deleteMetaBoxes();
    m_compressedSource.reset();
    m_control.reset();
}

QNStatus Jpeg2000ReaderSource::deleteCodestream(int index) {
    // Empties the slot but keeps the vector's size, so other indices stay valid and the codestream
    // can be created again. An index out of range is ignored.
    if (index >= 0 && size_t(index) < m_codestreams.size()) m_codestreams[size_t(index)].reset();
    return QN_STS_SUCCESS;
}

J2KKit::J2KCodestream* Jpeg2000ReaderSource::getCodestream(int index) const {
    // Null means either an index out of range or a codestream not created yet.
    if (index < 0 || size_t(index) >= m_codestreams.size()) return nullptr;
    return m_codestreams[size_t(index)].get();
}

void Jpeg2000ReaderSource::deleteMetaBoxes() { m_metaBoxes.reset(); }

int64_t Jpeg2000ReaderSource::familyLength() const {
    return m_control != nullptr ? m_control->getLength() : 0;
}

QNStatus Jpeg2000ReaderSource::initializePre() {
    m_codestreams.clear();
    m_family.reset();
    m_numCodestreams = 0;
    return QN_STS_SUCCESS;
}

QNStatus Jpeg2000ReaderSource::initializePost() {
    QNStatus status = m_control->tempOpen();
    if (status != QN_STS_SUCCESS) return status;
    // A raw codestream has no family view and counts as one image.
    m_numCodestreams = m_family ? m_family->numCodestreams() : 1;
    if (m_numCodestreams == 0) {
        m_control->tempClose();
        return QN_STS_FAILURE;
    }
    try {
        // The slots start null; createCodestream of the concrete source fills them on demand.
        m_codestreams.resize(size_t(m_numCodestreams));
        if (m_family) m_metaBoxes = std::make_unique<std::vector<std::unique_ptr<JPXBox>>>();
    } catch (const std::bad_alloc&) {
        m_control->tempClose();
        return QN_STS_OUT_OF_MEMORY;
    }
    if (m_family && (status = setupMetaBoxes()) != QN_STS_SUCCESS) {
        m_control->tempClose();
        return status;
    }
    return m_control->tempClose();
}

QNStatus Jpeg2000ReaderSource::setupMetaBoxes() {
    J2KKit::J2KInputBox box;
    // The signature box comes first and is never collected.
    if (!box.open(m_compressedSource.get(), 0, familyLength())) return QN_STS_SUCCESS;
    m_damageAt = m_family->damageAt();
    // The index is valid because initializePost has already refused a count of zero.
    const int64_t lastCodestream = m_family->codestreamStart(m_family->numCodestreams() - 1);
    while (box.open_next()) {
        JPXBox* result = nullptr;
        const QNStatus status = processMetaBox(&box, result);
        // With the last codestream at 5000, a damaged box at 9000 is skipped, while one at 300
        // fails the whole setup. m_damageAt keeps the lowest position, so 12000 from the family
        // view would become 9000.
        if (status == QN_STS_J2K_ERROR_READING_METADATA && box.get_locator() > lastCodestream) {
            // A damaged box after the image gives no metadata, and the image stays readable.
            if (m_damageAt < 0 || box.get_locator() < m_damageAt) m_damageAt = box.get_locator();
            continue;
        }
        if (status != QN_STS_SUCCESS) return status;
        if (result == nullptr) continue;
        // Owned before push_back, so the box is freed if growing the vector throws.
        std::unique_ptr<JPXBox> owned(result);
        try {
            m_metaBoxes->push_back(std::move(owned));
        } catch (const std::bad_alloc&) {
            return QN_STS_OUT_OF_MEMORY;
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus Jpeg2000ReaderSource::processMetaBox(J2KKit::J2KInputBox* box, JPXBox*& result) {
    return processBox(box, result, 0);
}

// Searches the stream again rather than m_metaBoxes, so it still works after deleteMetaBoxes. On
// success the caller frees the array with delete[]; on failure it gets null and length 0.
QNStatus Jpeg2000ReaderSource::readMetadataBox(const unsigned char* uuid, unsigned char*& bytes,
                                               unsigned int& length) {
    bytes = nullptr;
    length = 0;
    if (!m_family) return QN_STS_J2K_UUID_NOT_FOUND;
    QNStatus status = m_control->tempOpen();
    if (status != QN_STS_SUCCESS) return status;
    status = J2KUtils::readUuidBox(m_compressedSource.get(), familyLength(), uuid, bytes, length);
    const QNStatus closed = m_control->tempClose();
    if (status != QN_STS_SUCCESS) {
        delete[] bytes;
        bytes = nullptr;
        length = 0;
        // A failed close takes precedence over the read's own status.
        return closed != QN_STS_SUCCESS ? closed : status;
    }
    if (closed != QN_STS_SUCCESS) {
        delete[] bytes;
        bytes = nullptr;
        length = 0;
    }
    return closed;
}

QNStatus Jpeg2000ReaderSource::readMetadataBox2(const unsigned char* uuid, QNIOStreamInf& out) {
    unsigned char* bytes = nullptr;
    unsigned int length = 0;
    const QNStatus status = readMetadataBox(uuid, bytes, length);
    if (status != QN_STS_SUCCESS) return status;
    // An empty box writes nothing and still succeeds.
    const uint32_t written = length > 0 ? out.write(bytes, length) : 0;
    delete[] bytes;
    if (written != length) {
        const QNStatus error = out.getLastError();
        // The stream may report no error after a short write, so a general failure stands in for
        // it.
        return error != QN_STS_SUCCESS ? error : QN_STS_FAILURE;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo

/*
 * Applies a set of stored edits to a classical metadata packet. The setters only record the edits,
 * so they must be called before invoke(), which reads the packet, adds the area of interest,
 * crops, merges the modification flags and writes the result. The edits go to the caller's
 * database when one was given, otherwise to the records just read. A failure in any step before
 * the writer leaves the output stream untouched.
 */
#include "QNIMetadataModifier.h"

#include <new>

#include "QG3GeorefData.h"
#include "QG4WriterStatus.h"
#include "QNIGeoCoord.h"
#include "QNIMaskSource.h"
#include "QNIMetadataClassicalReader.h"
#include "QNIMetadataClassicalWriter.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"

namespace Quenlo {

// Copies the scene but keeps only the pointer to the georeference data, which must therefore
// outlive invoke().
QNStatus QNIMetadataModifier::setCropScene(const QG3GeorefData* data, const QNIScene& scene) {
    m_georefData = data;
    m_cropScene.reset(new (std::nothrow) QNIScene(scene));
    return m_cropScene ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

// Method and weight are shared with the mask overload, so the last successful call decides them.
QNStatus QNIMetadataModifier::setROI(const QNIScene& scene,
                                     QNIMetadataAcc::ROIEncodingMethod method, double weight) {
    m_roiScene.reset(new (std::nothrow) QNIScene(scene));
    if (!m_roiScene) return QN_STS_OUT_OF_MEMORY;
    m_roiMethod = method;
    m_roiWeight = weight;
    return QN_STS_SUCCESS;
}

// The mask is neither retained nor copied and must outlive invoke(). A scene set through the other
// overload still takes precedence in addROI().
QNStatus QNIMetadataModifier::setROI(const QNIMaskSource* mask, const QNIScene& scene,
                                     QNIMetadataAcc::ROIEncodingMethod method, double weight) {
    m_roiMask = mask;
    m_maskScene = scene;
    m_roiMethod = method;
    m_roiWeight = weight;
    return QN_STS_SUCCESS;
}

QNStatus QNIMetadataModifier::setModifications(unsigned flags) {
    m_modifications = flags;
    return QN_STS_SUCCESS;
}

// Adds at most one area: the plain scene if set, else the mask's bounding box with the mask's name
// and layer, else nothing, which counts as success.
QNStatus QNIMetadataModifier::addROI(QNIMetadataDatabase& db) const {
    QNIMetadataEditor editor(db);
    const auto method = static_cast<QNIMetadataAcc::ROIEncodingMethod>(m_roiMethod);
    unsigned short index = 0;
    if (m_roiScene) {
        return editor.add_roi(index, *m_roiScene, method, m_roiWeight, nullptr, 0, nullptr, nullptr,
                              nullptr);
    }
    if (m_roiMask != nullptr) {
        QNIScene box;
        QNStatus sts = m_roiMask->getBBoxScene(m_maskScene, box);
        if (sts != QN_STS_SUCCESS) return sts;
        return editor.add_roi(index, box, method, m_roiWeight, m_roiMask->getName(),
                              m_roiMask->getLayer(), nullptr, nullptr, nullptr);
    }
    return QN_STS_SUCCESS;
}

// Runs after addROI() so that the newly added area is cropped along with those already in the
// database.
QNStatus QNIMetadataModifier::applyCrop(QNIMetadataDatabase& db) const {
    if (!m_cropScene) return QN_STS_SUCCESS;
    QNIMetadataEditor editor(db);
    QNStatus sts = editor.crop_roi(*m_cropScene);
    if (sts == QN_STS_SUCCESS)
        sts = editor.setDimensions(m_cropScene->getNumCols(), m_cropScene->getNumRows());
    // Without georeference data the crop ends here, with areas and dimensions already updated.
    if (sts != QN_STS_SUCCESS || m_georefData == nullptr || !m_georefData->hasGeoData()) return sts;
    QNIGeoCoord geoCoord;
    bool found = false;
    sts = geoCoord.readMetadata(db, found);
    // A database without a georeference is no error: sts is success here and nothing is written
    // back.
    if (sts != QN_STS_SUCCESS || !found) return sts;
    m_georefData->setupGeoCoord(m_cropScene->getNumCols(), m_cropScene->getNumRows(), geoCoord);
    return geoCoord.writeMetadata(db);
}

QNStatus QNIMetadataModifier::invoke(const QG3MetadataDesc& desc, QNIOStreamInf& in,
                                     QNIOStreamInf& out) {
    if (desc.getSubType() != QG3MetadataDesc::CLASSICAL || desc.getSubSubType() != 0)
        return QN_STS_OMBRIX_WRITER_INTERNAL_METADATA_ERROR;
    QNStatus sts = in.seek(0, QN_IO_SEEK_DIR_BEG);
    if (sts != QN_STS_SUCCESS) return sts;
    QNIMetadataDatabase read;
    sts = QNIMetadataClassicalReader(read, in).read();
    if (sts != QN_STS_SUCCESS) return sts;

    QNIMetadataDatabase& db = (m_database != nullptr) ? *m_database : read;
    if (m_database != nullptr) {
        const QNIMetadataRecord* inputName = nullptr;
        // The caller's database takes over the input name stored in the packet; a packet without
        // one leaves the database's own.
        if (read.get(QNI_TAG_IMAGE_INPUT_NAME, inputName) == QN_STS_SUCCESS &&
            inputName != nullptr) {
            sts = db.replace(*inputName);
            if (sts != QN_STS_SUCCESS) return sts;
        }
    }
    sts = addROI(db);
    if (sts == QN_STS_SUCCESS) sts = applyCrop(db);
    if (sts != QN_STS_SUCCESS) return sts;

    QNIMetadataEditor editor(db);
    // Flags are merged by OR so that earlier ones survive: stored 4 with the default 1 gives 5.
    unsigned flags = 0;
    sts = editor.get_modifications(flags);
    if (sts == QN_STS_SUCCESS) sts = editor.set_modifications(flags | m_modifications);
    if (sts != QN_STS_SUCCESS) return sts;
    return QNIMetadataClassicalWriter(db,
                                      QNIMetadataClassicalWriter::FLAG_END_WORD |
                                          QNIMetadataClassicalWriter::FLAG_INPUT_NAME,
                                      out)
        .write();
}

}  // namespace Quenlo

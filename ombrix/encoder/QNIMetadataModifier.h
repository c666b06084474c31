#pragma once

#include <memory>

#include "QG3MetadataModifierDelegate.h"
#include "QNIMetadataAcc.h"
#include "QNIScene.h"

namespace Quenlo {

class QG3GeorefData;
class QNIMaskSource;
class QNIMetadataDatabase;

// Rewrites the main metadata packet of an existing file: an added area of interest, a crop of
// the areas, dimensions and georeference, and added modification flags.
class QNIMetadataModifier : public QG3MetadataModifierDelegate {
public:
    // `database`, when not null, is edited and written in place of the packet's own records.
    explicit QNIMetadataModifier(QNIMetadataDatabase* database) : m_database(database) {}
    ~QNIMetadataModifier() override = default;

    // 8 (and no crop scene) when the copy cannot be made.
    QNStatus setCropScene(const QG3GeorefData* data, const QNIScene& scene);
    QNStatus setROI(const QNIScene& scene, QNIMetadataAcc::ROIEncodingMethod method, double weight);
    QNStatus setROI(const QNIMaskSource* mask, const QNIScene& scene,
                    QNIMetadataAcc::ROIEncodingMethod method, double weight);
    QNStatus setModifications(unsigned flags);

    QNStatus invoke(const QG3MetadataDesc& desc, QNIOStreamInf& in, QNIOStreamInf& out) override;

private:
    QNStatus addROI(QNIMetadataDatabase& db) const;
    QNStatus applyCrop(QNIMetadataDatabase& db) const;

    const QG3GeorefData* m_georefData = nullptr;
    std::unique_ptr<QNIScene> m_cropScene;
    std::unique_ptr<QNIScene> m_roiScene;
    const QNIMaskSource* m_roiMask = nullptr;
    QNIScene m_maskScene;
    int32_t m_roiMethod = -1;
    double m_roiWeight = 0.0;
    QNIMetadataDatabase* m_database;
    unsigned m_modifications = 1;
};

}  // namespace Quenlo

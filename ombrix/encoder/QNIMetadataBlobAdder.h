#pragma once

#include "QG3MetadataAdderDelegate.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

// Copies a metadata blob (XMP, EXIF, ICC profile, Photoshop resources) into its packet. The
// stream is owned, closed until the packet is written and used once.
class QNIMetadataBlobAdder : public QG3MetadataAdderDelegate {
public:
    QNIMetadataBlobAdder(const QG3MetadataDesc& desc, QNIOStreamInf* blob);

    QNStatus invoke(const QG3MetadataDesc& desc, QNIOStreamInf& out) override;

    const QG3MetadataDesc& getDesc() const { return m_desc; }

    // Opens `stream`, copies it to `out` and frees it, whatever the outcome.
    static QNStatus copyOnce(QNIOStreamPtr& stream, QNIOStreamInf& out);

private:
    QG3MetadataDesc m_desc;
    QNIOStreamPtr m_blob;
};

}  // namespace Quenlo

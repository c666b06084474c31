#pragma once

#include "QNIImageReader.h"

namespace Quenlo {

class QNFileSpec;
class QNIOStreamInf;

// A reader whose georeference may come from a world file beside the image.
class QNIGeoImageReader : public QNIImageReader {
public:
    explicit QNIGeoImageReader(bool ownBandSelection);
    ~QNIGeoImageReader() override;

    bool getUseWorldFile() const { return m_useWorldFile; }

protected:
    QNStatus init(bool useWorldFile);
    // A world file read replaces the six numbers of the georeference (its WKT stays) and makes
    // it explicit. With honourSetting false the world file is read even when switched off.
    QNStatus readWorldFile(QNIOStreamInf& stream, bool& found, bool honourSetting);
    // Finds the world file of the image (suffix from the image's, any letter case); none found,
    // also for a name without a suffix, is 0 with found false.
    QNStatus readWorldFile(const QNFileSpec& imageFile, bool& found, bool honourSetting);

private:
    bool m_useWorldFile = true;
};

}  // namespace Quenlo

#pragma once

#include <vector>

namespace Quenlo {

// A copy of a GeoTIFF block carried beside the metadata box.
class GeoTiffMDBox {
public:
    // Throws QNUtilException 8 when memory runs out.
    GeoTiffMDBox(const unsigned char* data, int length);

    const unsigned char* getData() const { return m_data.data(); }
    int getLength() const { return int(m_data.size()); }

private:
    std::vector<unsigned char> m_data;
};

}  // namespace Quenlo

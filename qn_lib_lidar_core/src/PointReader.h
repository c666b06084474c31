#pragma once

#include "PointSource.h"

namespace Quenlo {

// Base of file readers: holds the description a reader's init finds in the file.
class PointReader : public PointSource {
public:
    PointReader() = default;
    ~PointReader() override;

    const PointInfo& getPointInfo() const override { return m_pointInfo; }
    int64_t getNumPoints() const override { return m_numPoints; }
    const char* getWKT() const override { return m_wkt; }
    const Bounds& getBounds() const override { return m_bounds; }
    // The scales and offsets only when all three scales are non-zero.
    const double* getScale() const override;
    const double* getOffset() const override;
    size_t getNumClassIdNames() const override { return 0; }
    const char* const* getClassIdNames() const override { return nullptr; }
    double getTotalWork(const Bounds&, double) const override { return double(getNumPoints()); }

    // The file format and version, e.g. "QG4 4.0.0.2".
    virtual const char* getFileFormatString() const = 0;

    bool isWKTOverridden() const { return m_wktOverridden; }

protected:
    void setPointInfo(const PointInfo& layout);
    void setNumPoints(int64_t count) { m_numPoints = count; }
    void setBounds(const Bounds& bounds) { m_bounds = bounds; }
    // A null or empty text leaves none.
    void setWKT(const char* text);
    void overrideWKT(const char* text);
    // Three scales and three offsets (X, Y, Z); a null pointer sets zeros.
    void setQuantization(const double* scales, const double* offsets);

private:
    bool hasQuantization() const;

    PointInfo m_pointInfo;
    char* m_wkt = nullptr;
    int64_t m_numPoints = 0;
    Bounds m_bounds;
    double m_scale[3] = {0, 0, 0};
    double m_offset[3] = {0, 0, 0};
    bool m_wktOverridden = false;
};

}  // namespace Quenlo

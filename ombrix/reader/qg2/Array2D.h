#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "QG2Status.h"
#include "QNUtilException.h"

namespace Quenlo {

// A stack of equally sized planes, one per band, each rows of `width` values; a plane may be
// borrowed or owned.
template <typename T>
class Array2D {
public:
    Array2D(int32_t bands, int32_t width, int32_t height)
        : m_numBands(bands), m_pitch(width), m_width(width), m_height(height) {}
    virtual ~Array2D() { freePlanes(); }
    Array2D(const Array2D&) = delete;
    Array2D& operator=(const Array2D&) = delete;

    // One zeroed plane per band when none exist (true then); 9014 when memory cannot be had.
    // Unzeroed planes are for a caller that writes every value itself.
    bool memalloc(bool zeroed = true) {
        if (!m_planes.empty()) return false;
        const size_t count =
            size_t(m_width > 0 ? m_width : 0) * size_t(m_height > 0 ? m_height : 0);
        makeSlots();
        for (int32_t b = 0; b < m_numBands; ++b) {
            std::unique_ptr<T[]> plane(zeroed ? new (std::nothrow) T[count ? count : 1]()
                                              : new (std::nothrow) T[count ? count : 1]);
            if (plane == nullptr) throw QNUtilException(QN_STS_QG2_MEM_ALLOC);
            ownPlane(b, std::move(plane));
        }
        return true;
    }

    // Takes the single plane of a one-band array of the same extent into `band`; a source whose
    // plane was taken already has none to give.
    void set_band(Array2D& src, int32_t band) {
        if (src.m_numBands != 1 || src.plane(0) == nullptr || src.m_pitch != m_pitch ||
            src.m_width != m_width || src.m_height != m_height || band < 0 || band >= m_numBands)
            throw QNUtilException(QN_STS_QG2D_SET_BAND);
        if (m_planes.empty()) makeSlots();
        m_planes[band] = std::exchange(src.m_planes[0], nullptr);
        m_owners[band] = std::move(src.m_owners[0]);
    }

    // Copies every band into dst at (x, y), then frees this array's planes.
    void insert(Array2D& dst, int32_t x, int32_t y) {
        if (m_planes.empty()) return;
        if (dst.m_numBands != m_numBands) throw QNUtilException(QN_STS_QG2D_INSERT_BANDS);
        if (x < 0 || y < 0 || int64_t(x) + m_width > dst.m_width ||
            int64_t(y) + m_height > dst.m_height || dst.m_planes.empty())
            throw QNUtilException(QN_STS_QG2D_INSERT_FIT);
        for (int32_t b = 0; b < m_numBands; ++b)
            for (int32_t r = 0; r < m_height; ++r)
                std::memcpy(dst.row(b, y + r) + x, row(b, r), size_t(m_width) * sizeof(T));
        freePlanes();
    }

    T* row(int32_t band, int32_t r) const { return m_planes[band] + size_t(r) * m_pitch; }
    T* plane(int32_t band) const { return m_planes.empty() ? nullptr : m_planes[band]; }
    bool hasPlanes() const { return !m_planes.empty(); }
    int32_t getNumBands() const { return m_numBands; }
    int32_t getPitch() const { return m_pitch; }
    int32_t getWidth() const { return m_width; }
    int32_t getHeight() const { return m_height; }

protected:
    void freePlanes() {
        m_planes.clear();
        m_owners.clear();
    }
    // One empty slot a band, on an array without planes.
    void makeSlots() {
        m_planes.assign(size_t(m_numBands), nullptr);
        m_owners.resize(size_t(m_numBands));
    }
    // The band's plane becomes `plane`, kept by this array (own) or not (borrow); an owned plane
    // it replaces is freed.
    void ownPlane(int32_t band, std::unique_ptr<T[]> plane) {
        m_planes[band] = plane.get();
        m_owners[band] = std::move(plane);
    }
    void borrowPlane(int32_t band, T* plane) {
        m_owners[band].reset();
        m_planes[band] = plane;
    }

    std::vector<T*> m_planes;
    std::vector<std::unique_ptr<T[]>> m_owners;  // by band: m_planes[b] when owned, else null
    int32_t m_numBands;
    int32_t m_pitch;
    int32_t m_width;
    int32_t m_height;
};

}  // namespace Quenlo

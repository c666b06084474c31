#pragma once

#include <cstdint>
#include <memory>

#include "ParameterBag.h"
#include "QNIGeomBBox.h"
#include "QNIGeomDim.h"
#include "QNIGeomRect.h"
#include "QNIScene.h"

namespace Quenlo {

class QNIImage;

// Which part of an image a job or request wants, at which size: a tile of a level, a scene, map
// bounds with an output size, a thumbnail box or a plain magnification.
class SceneParams {
public:
    virtual ~SceneParams() = default;
    virtual double getMag(const QNIImage& image) const = 0;
    virtual double getStretchRatio(const QNIImage* image) const = 0;
    virtual QNIScene getScene(const QNIImage& image) const = 0;
    virtual bool isGeoScene() const { return false; }

    // The kind named by the first of "tile", "scene", "bounds", "size" and "mag" in the bag.
    static std::unique_ptr<SceneParams> create(const ParameterBag& bag);
};

struct TileId {
    int32_t level = 0;
    int32_t row = 0;
    int32_t column = 0;
};

// A 512 x 512 tile of the power-of-two level; never clipped to the image.
class TileSceneParams : public SceneParams {
public:
    TileSceneParams() = default;
    explicit TileSceneParams(const TileId& tile) : m_tile(tile) {}
    void init(const ParameterBag& bag);

    double getMag(const QNIImage& image) const override;
    double getStretchRatio(const QNIImage*) const override { return 1.0; }
    QNIScene getScene(const QNIImage& image) const override;

private:
    TileId m_tile;
};

class ImageSceneParams : public SceneParams {
public:
    ImageSceneParams() = default;
    explicit ImageSceneParams(const QNIScene& scene) : m_scene(scene) {}
    void init(const ParameterBag& bag);

    double getMag(const QNIImage&) const override { return m_scene.getMag(); }
    double getStretchRatio(const QNIImage*) const override { return 1.0; }
    QNIScene getScene(const QNIImage&) const override { return m_scene; }

private:
    QNIScene m_scene;
};

// Map bounds in the image's georeferenced units, drawn into an output of the given size.
class GeoSceneParams : public SceneParams {
public:
    GeoSceneParams() = default;
    GeoSceneParams(const QNIGeomBBox<double>& bounds, const QNIGeomDim<int>& size)
        : m_bounds(bounds), m_size(size) {}
    void init(const ParameterBag& bag);

    double getMag(const QNIImage& image) const override;
    double getStretchRatio(const QNIImage* image) const override;
    QNIScene getScene(const QNIImage& image) const override;
    bool isGeoScene() const override { return true; }

private:
    QNIGeomBBox<double> m_bounds;
    QNIGeomDim<int> m_size;
};

// The whole image fitted into a box, at a power-of-two level when snapped.
class ThumbnailSceneParams : public SceneParams {
public:
    ThumbnailSceneParams() = default;
    ThumbnailSceneParams(int32_t width, int32_t height, bool snapToLevel)
        : m_width(width), m_height(height), m_snap(snapToLevel) {}
    void init(const ParameterBag& bag);

    double getMag(const QNIImage& image) const override;
    double getStretchRatio(const QNIImage*) const override { return 1.0; }
    QNIScene getScene(const QNIImage& image) const override;

private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_snap = true;
};

class ScaleSceneParams : public SceneParams {
public:
    ScaleSceneParams() = default;
    explicit ScaleSceneParams(double magnification) : m_mag(magnification) {}
    void init(const ParameterBag& bag);

    double getMag(const QNIImage&) const override { return m_mag; }
    double getStretchRatio(const QNIImage*) const override { return 1.0; }
    QNIScene getScene(const QNIImage& image) const override;

private:
    double m_mag = 1.0;
};

QN_PARAMETER_CONVERSION(TileId);
QN_PARAMETER_CONVERSION(QNIScene);
QN_PARAMETER_CONVERSION(QNIGeomBBox<double>);
QN_PARAMETER_CONVERSION(QNIGeomDim<int>);
using QNIGeomRectInclusive = QNIGeomRect<int, true>;
QN_PARAMETER_CONVERSION(QNIGeomRectInclusive);

}  // namespace Quenlo

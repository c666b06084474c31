#pragma once

#include <cstdint>

#include "QNIScene.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIGeoCoord;
class QNIImage;

// One scene over one image, moved, zoomed, sized and clipped against that image. It asks the
// image only for its dimensions, magnification range and georeference; the image is neither
// owned nor retained and must outlive the navigator.
class QNINavigator {
public:
    // What a scene-setting operation does after storing the new scene; any other value
    // stores the scene and returns 2.
    enum Style : uint32_t {
        AsSet = 1,   // the scene as given, 0
        Strict = 2,  // QN_STS_INVALID_SCENE unless the scene is wholly valid
        Clip = 3,    // clipped to the image; QN_STS_INVALID_SCENE when nothing is left
    };

    // The full image at magnification 1.
    explicit QNINavigator(const QNIImage& image);
    QNINavigator(const QNIImage& image, const QNIScene& scene);

    const QNIImage& getImage() const { return *m_image; }
    const QNIScene& getScene() const { return m_scene; }
    bool isSceneValid() const;

    QNStatus setScene(const QNIScene& scene, Style style);
    QNStatus setSceneToFull();
    // The whole image at its smallest magnification.
    QNStatus setSceneToIcon();
    QNStatus setSceneAsULWH(double x, double y, double width, double height, double mag);
    // The lower-right corner is inclusive.
    QNStatus setSceneAsULLR(double ulx, double uly, double lrx, double lry, double mag);
    QNStatus setSceneAsCWH(double cx, double cy, double width, double height, double mag);
    // By map coordinates through the image's georeference (1 when it cannot be inverted).
    QNStatus setSceneAsGeoULWH(double gx, double gy, double gw, double gh, double mag);
    QNStatus setSceneAsGeoULLR(double gx1, double gy1, double gx2, double gy2, double mag);
    QNStatus setSceneAsGeoCWH(double gcx, double gcy, double gw, double gh, double mag);

    QNStatus moveBy(double dx, double dy, Style style);
    QNStatus moveTo(double x, double y, Style style);
    QNStatus zoomBy(double factor, Style style);
    QNStatus zoomTo(double mag, Style style);

    // False (scene unchanged) when nothing of the scene lies on the image or within bounds.
    bool clipToImage();
    bool clipToScene(const QNIScene& bounds);
    // Each edge value rounded by itself to a whole number.
    void roundScene();
    // The whole image at the largest power-of-two magnification within the size; 1 when none
    // of the image's magnifications fits. The navigator's scene is not changed.
    QNStatus bestFit(double maxWidth, double maxHeight, QNIScene& out) const;
    // The georeference of the current scene.
    QNIGeoCoord getGeoCoord() const;

private:
    QNStatus applyStyle(Style style);

    QNIScene m_scene;
    const QNIImage* m_image;
};

}  // namespace Quenlo

#pragma once

namespace Quenlo {

// The image and point-cloud file formats known by name; many have no reader here. The values
// are stored and exchanged, so they never change.
enum QNIImageFormat {
    QNI_FORMAT_INVALID = 0,
    QNI_FORMAT_TIFF = 1,
    QNI_FORMAT_JPEG = 2,
    QNI_FORMAT_RAST = 3,
    QNI_FORMAT_NITF = 4,
    QNI_FORMAT_DOQ = 5,
    QNI_FORMAT_DOQNC = 6,
    QNI_FORMAT_BBB = 7,
    QNI_FORMAT_LAN = 8,
    QNI_FORMAT_BMP = 9,
    QNI_FORMAT_IMG = 10,
    QNI_FORMAT_JP2 = 11,
    QNI_FORMAT_AUX = 12,
    QNI_FORMAT_DTED = 13,
    QNI_FORMAT_ECW = 14,
    QNI_FORMAT_PNG = 15,
    QNI_FORMAT_CADRG = 16,
    QNI_FORMAT_PCIDSK = 17,
    QNI_FORMAT_DIMAP = 18,
    QNI_FORMAT_CAMERA_RAW = 19,
    QNI_FORMAT_LAS = 20,
    QNI_FORMAT_LAZ = 21,
    QNI_FORMAT_BPF = 22,
    QNI_FORMAT_TXT = 23,
    QNI_FORMAT_LIST = 24,
    QNI_FORMAT_OMBRIX = 25,
    QNI_FORMAT_INDEX = 26,
    QNI_FORMAT_SHAPEFILE = 27,
    QNI_FORMAT_GML = 28,
    QNI_FORMAT_NULL = 29,
};

}  // namespace Quenlo

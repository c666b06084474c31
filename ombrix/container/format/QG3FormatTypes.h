#pragma once

#include <cstdint>

namespace Quenlo {

// Stored sample type of a QG3/QG4 image, one byte in files. Any byte is a valid value; the
// named ones are those the format knows.
enum QG3DataType : uint8_t {
    QG3_DATATYPE_NONE = 0,
    QG3_DATATYPE_FIELD8 = 1,
    QG3_DATATYPE_FIELD16 = 2,
    QG3_DATATYPE_FIELD24 = 3,
    QG3_DATATYPE_FIELD32 = 4,
    QG3_DATATYPE_UINT8 = 5,
    QG3_DATATYPE_SINT8 = 6,
    QG3_DATATYPE_UINT16 = 7,
    QG3_DATATYPE_SINT16 = 8,
    QG3_DATATYPE_UINT32 = 9,
    QG3_DATATYPE_SINT32 = 10,
    QG3_DATATYPE_UINT64 = 11,
    QG3_DATATYPE_SINT64 = 12,
    QG3_DATATYPE_FLOAT32 = 13,
    QG3_DATATYPE_FLOAT64 = 14,
};

// Stored colour space, one byte in files: the low six bits name the kind, 64 marks an alpha band
// and 128 a premultiplied one. Code 4 is an old second code of YIQ with alpha, read only.
enum QG3ColorSpace : uint8_t {
    QG3_COLORSPACE_NONE = 0,
    QG3_COLORSPACE_GRAYSCALE = 1,
    QG3_COLORSPACE_YIQA_OLD = 4,
    QG3_COLORSPACE_MULTISPECTRAL = 5,
    QG3_COLORSPACE_YIQ = 8,
    QG3_COLORSPACE_YIQK = 9,
    QG3_COLORSPACE_RGB = 10,
    QG3_COLORSPACE_CMYK = 11,
    QG3_COLORSPACE_RGBK = 12,
    QG3_COLORSPACE_ALPHA = 64,
    QG3_COLORSPACE_PREMULTIPLIED_ALPHA = 128,
};

// Transform between an image's colour space and the one its coefficients are stored in.
enum QG3ColorTransform : int32_t {
    QG3_COLORTRANSFORM_INVALID = -1,
    QG3_COLORTRANSFORM_UNKNOWN = 0,
    QG3_COLORTRANSFORM_NONE = 1,
    QG3_COLORTRANSFORM_YIQ_TO_RGB = 4,
    QG3_COLORTRANSFORM_YIQK_TO_CMYK = 7,
    QG3_COLORTRANSFORM_RGB_TO_YIQ = 10,
    QG3_COLORTRANSFORM_CMYK_TO_YIQK = 13,
};

// Order of the subblocks in a planeset's plane data.
enum QG3PlanesetOrder : int32_t {
    QG3_PLANESET_ORDER_NONE = 0,
    QG3_PLANESET_ORDER_PIPE = 1,
    QG3_PLANESET_ORDER_SBCP = 5,
};

// Layout of a planeset's plane data.
enum QG3PlanesetStyle : int32_t {
    QG3_PLANESET_STYLE_NONE = -1,
    QG3_PLANESET_STYLE_INTERLEAVED = 0,
    QG3_PLANESET_STYLE_DATA_FIRST = 2,
};

// Kind of one image in a container.
enum QG3ImageType : uint32_t {
    QG3_IMAGE_TYPE_NONE = 0,
    QG3_IMAGE_TYPE_QG3 = 2,
    QG3_IMAGE_TYPE_QG2 = 3,
    QG3_IMAGE_TYPE_QG4 = 5,
};

// Packet type numbers; four bits in a packet header, -1 the wildcard of lookups.
enum QG3PacketTypeEnum : int32_t {
    QG3_PACKET_ANY = -1,
    QG3_PACKET_RAW = 0,
    QG3_PACKET_HEADER = 1,
    QG3_PACKET_METADATA = 2,
    QG3_PACKET_PLANESET = 4,
    QG3_PACKET_SECURITY = 5,
    QG3_PACKET_CONTENTS = 6,
    QG3_PACKET_QG2 = 7,
};

}  // namespace Quenlo

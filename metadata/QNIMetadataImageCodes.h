#pragma once

#include <cstdint>

#include "QNIColorSpace.h"
#include "QNIDataType.h"
#include "QNIDataTypeDispatch.h"
#include "QNIMetadataDataType.h"
#include "QNIMetadataTypedValue.h"

namespace Quenlo {

// The stored codes of the pixel-property records and the record data type of per-band values,
// shared by the accessor and the editor.
class QNIMetadataImageCodes {
public:
    QNIMetadataImageCodes() = delete;

    // Code of "IMAGE::COLOR_SCHEME"; false for a colour space that has none.
    static bool colorSchemeCode(QNIColorSpace space, uint32_t& code) {
        for (const auto& row : kColorSchemes) {
            if (row.space == space) {
                code = row.code;
                return true;
            }
        }
        return false;
    }
    // False for a code that names no colour space.
    static bool colorSpaceOfScheme(uint32_t code, QNIColorSpace& space) {
        for (const auto& row : kColorSchemes) {
            if (row.code == code) {
                space = row.space;
                return true;
            }
        }
        return false;
    }

    // Code of "IMAGE::DATA_TYPE"; false for NONE and unknown types.
    static bool dataTypeCode(QNIDataType type, uint32_t& code) {
        for (const auto& row : kDataTypes) {
            if (row.type == type) {
                code = row.code;
                return true;
            }
        }
        return false;
    }
    static bool dataTypeOfCode(uint32_t code, QNIDataType& type) {
        for (const auto& row : kDataTypes) {
            if (row.code == code) {
                type = row.type;
                return true;
            }
        }
        return false;
    }

    // The record data type holding values of a sample data type; INVALID for NONE.
    static QNIMetadataDataType recordType(QNIDataType type) {
        QNIMetadataDataType out = QNI_METADATA_INVALID;
        dispatchDataType(type, [&out](auto sample) {
            out = QNIMetadataTypedValue<typename decltype(sample)::type>::dataType;
            return QN_STS_SUCCESS;
        });
        return out;
    }

private:
    struct SchemeRow {
        uint32_t code;
        QNIColorSpace space;
    };
    static constexpr SchemeRow kColorSchemes[] = {
        {0, QNIColorSpace::RGB},         {2, QNIColorSpace::CMYK},
        {3, QNIColorSpace::GRAYSCALE},   {10, QNIColorSpace::MULTISPECTRAL},
        {11, QNIColorSpace::GRAYSCALEA}, {12, QNIColorSpace::GRAYSCALEA_PM},
        {13, QNIColorSpace::RGBA},       {14, QNIColorSpace::RGBA_PM},
        {15, QNIColorSpace::CMYKA},      {16, QNIColorSpace::CMYKA_PM},
    };
    struct TypeRow {
        uint32_t code;
        QNIDataType type;
    };
    static constexpr TypeRow kDataTypes[] = {
        {0, QNIDataType::UINT8},   {1, QNIDataType::FLOAT32},  {2, QNIDataType::UINT16},
        {10, QNIDataType::SINT8},  {11, QNIDataType::SINT16},  {12, QNIDataType::SINT32},
        {14, QNIDataType::UINT32}, {16, QNIDataType::FLOAT64},
    };
};

}  // namespace Quenlo

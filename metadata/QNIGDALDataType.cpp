/*
 * Maps sample types through a switch without a default, so compilers that warn about unhandled
 * enumerators flag an added type.
 */
#include "QNIGDALDataType.h"

namespace Quenlo {

GDALDataType qniGDALDataType(QNIDataType type) {
    switch (type) {
        case QNIDataType::UINT8:
            return GDT_Byte;
        case QNIDataType::UINT16:
            return GDT_UInt16;
        case QNIDataType::SINT16:
            return GDT_Int16;
        case QNIDataType::UINT32:
            return GDT_UInt32;
        case QNIDataType::SINT32:
            return GDT_Int32;
        case QNIDataType::FLOAT32:
            return GDT_Float32;
        case QNIDataType::FLOAT64:
            return GDT_Float64;
        // Both leave the switch for the GDT_Unknown below.
        case QNIDataType::NONE:
        case QNIDataType::SINT8:
            break;
    }
    return GDT_Unknown;
}

}  // namespace Quenlo

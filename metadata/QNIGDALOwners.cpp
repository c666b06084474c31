/*
 * Each deleter hands its pointer to the matching GDAL release function; std::unique_ptr calls it
 * only for a non-null pointer.
 */
#include "QNIGDALOwners.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_alg.h>

namespace Quenlo {

void QNICPLFree::operator()(void* memory) const { CPLFree(memory); }

void QNICSLDestroy::operator()(char** list) const { CSLDestroy(list); }

void QNIGDALTransformerDestroy::operator()(void* transformer) const {
    GDALDestroyTransformer(transformer);
}

}  // namespace Quenlo

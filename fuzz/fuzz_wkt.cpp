// libFuzzer target for coordinate-system text: conversion of user text to WKT and the WKT
// helpers (validation, names, units, EPSG lookup, comparison, printing). The first byte picks
// whether the rest is handed to the conversion or taken as WKT itself.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "QNIGeoMetadataUtils.h"
#include "QNIODynamicMemStream.h"

using namespace Quenlo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useInstalledGeoData();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text = fuzzsupport::textAfterFirstByte(data, size);

    std::string wkt = text;
    if (data[0] & 1) {
        // URLs and files are refused before GDAL sees them, so nothing is fetched or opened.
        char* converted = nullptr;
        if (QNIGeoMetadataUtils::convertSRSToWKT(text.c_str(), converted) != 0) {
            return 0;
        }
        wkt = converted;
        delete[] converted;
    }
    QNIGeoMetadataUtils::validateWKT(wkt.c_str());
    char name[64];
    double toBase = 0;
    QNIGeoMetadataUtils::getCRSName(wkt.c_str(), name, sizeof name);
    QNIGeoMetadataUtils::getUnitName(wkt.c_str(), name, sizeof name, toBase);
    int epsg = 0;
    bool exact = false;
    QNIGeoMetadataUtils::getEPSGForWKT(wkt.c_str(), epsg, exact);
    QNIGeoMetadataUtils::isWGS84(wkt.c_str());
    QNIGeoMetadataUtils::wktsAreEqual(wkt.c_str(), text.c_str(), (data[0] & 2) != 0);
    QNIGeoMetadataUtils::spiffcmp(wkt.c_str(), text.c_str());
    QNIODynamicMemStream out;
    if (out.initialize(1024, 2.0f) == 0 && out.open() == 0) {
        QNIGeoMetadataUtils::printWKT(wkt.c_str(), out);
    }
    return 0;
}

/*
 * Declares the names under which file attributes are stored, so that code refers to a checked
 * identifier instead of repeating a string literal. The definitions sit in the matching source
 * file, and a name needs an entry in both places.
 */
#pragma once

// The desktop-search attribute names, as constant strings.

#include "QNCFLayer.h"

extern "C" {

// extern makes this a declaration, so including files share one constant. The const applies to the
// pointer itself, which therefore cannot be reassigned.
extern const CFStringRef kMDItemKind;
extern const CFStringRef kMDItemPixelWidth;
extern const CFStringRef kMDItemPixelHeight;
extern const CFStringRef kMDItemPixelCount;
extern const CFStringRef kMDItemHasAlphaChannel;
extern const CFStringRef kMDItemColorSpace;
extern const CFStringRef kMDItemBitsPerSample;
extern const CFStringRef kMDItemResolutionWidthDPI;
extern const CFStringRef kMDItemResolutionHeightDPI;
extern const CFStringRef kMDItemEncodingApplications;
extern const CFStringRef kMDItemCreator;
extern const CFStringRef kMDItemVersion;
extern const CFStringRef kMDItemSecurityMethod;
extern const CFStringRef kMDItemAcquisitionMake;
extern const CFStringRef kMDItemAcquisitionModel;
extern const CFStringRef kMDItemAuthors;
extern const CFStringRef kMDItemCopyright;
extern const CFStringRef kMDItemEXIFVersion;
extern const CFStringRef kMDItemExposureTimeSeconds;
extern const CFStringRef kMDItemFNumber;
extern const CFStringRef kMDItemExposureProgram;
extern const CFStringRef kMDItemISOSpeed;
// Creation and modification are separate attributes, and setting one leaves the other unset.
extern const CFStringRef kMDItemContentCreationDate;
extern const CFStringRef kMDItemContentModificationDate;
extern const CFStringRef kMDItemAperture;
extern const CFStringRef kMDItemMaxAperture;
extern const CFStringRef kMDItemMeteringMode;
extern const CFStringRef kMDItemFlashOnOff;
extern const CFStringRef kMDItemRedEyeOnOff;
extern const CFStringRef kMDItemFocalLength;
extern const CFStringRef kMDItemFocalLength35mm;
extern const CFStringRef kMDItemComment;
extern const CFStringRef kMDItemExposureMode;
extern const CFStringRef kMDItemWhiteBalance;
extern const CFStringRef kMDItemCameraOwner;
extern const CFStringRef kMDItemEXIFGPSVersion;
extern const CFStringRef kMDItemLatitude;
extern const CFStringRef kMDItemLongitude;
extern const CFStringRef kMDItemGPSMapDatum;
extern const CFStringRef kMDItemAltitude;
extern const CFStringRef kMDItemSpeed;
extern const CFStringRef kMDItemStarRating;
extern const CFStringRef kMDItemKeywords;
extern const CFStringRef kMDItemDescription;
extern const CFStringRef kMDItemTitle;
extern const CFStringRef kMDItemCity;
extern const CFStringRef kMDItemStateOrProvince;
extern const CFStringRef kMDItemCountry;
extern const CFStringRef kMDItemHeadline;
// A name declared here without a definition compiles, then fails at link time once something uses
// it. A definition without a declaration here stays private to its source file.
extern const CFStringRef kMDItemProfileName;

}  // extern "C"

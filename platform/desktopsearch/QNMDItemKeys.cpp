/*
 * Defines the attribute-name constants that the header declares. Each constant's text is its own
 * identifier, letter for letter, so the name in code and the name in the data stay the same.
 * Nothing here says what kind of value goes with a name; that is up to the code that uses it.
 */
#include "QNMDItemKeys.h"

extern "C" {

// The header's extern declaration has to come first: a const at namespace scope is otherwise
// private to its source file, even inside an extern "C" block. CFEqual compares strings by text,
// so a separately created string with this text equals the constant.
const CFStringRef kMDItemKind = CFSTR("kMDItemKind");
const CFStringRef kMDItemPixelWidth = CFSTR("kMDItemPixelWidth");
const CFStringRef kMDItemPixelHeight = CFSTR("kMDItemPixelHeight");
const CFStringRef kMDItemPixelCount = CFSTR("kMDItemPixelCount");
const CFStringRef kMDItemHasAlphaChannel = CFSTR("kMDItemHasAlphaChannel");
const CFStringRef kMDItemColorSpace = CFSTR("kMDItemColorSpace");
const CFStringRef kMDItemBitsPerSample = CFSTR("kMDItemBitsPerSample");
const CFStringRef kMDItemResolutionWidthDPI = CFSTR("kMDItemResolutionWidthDPI");
const CFStringRef kMDItemResolutionHeightDPI = CFSTR("kMDItemResolutionHeightDPI");
const CFStringRef kMDItemEncodingApplications = CFSTR("kMDItemEncodingApplications");
const CFStringRef kMDItemCreator = CFSTR("kMDItemCreator");
// One of three version names, with kMDItemEXIFVersion and kMDItemEXIFGPSVersion; their texts
// differ, so they are separate keys.
const CFStringRef kMDItemVersion = CFSTR("kMDItemVersion");
const CFStringRef kMDItemSecurityMethod = CFSTR("kMDItemSecurityMethod");
const CFStringRef kMDItemAcquisitionMake = CFSTR("kMDItemAcquisitionMake");
const CFStringRef kMDItemAcquisitionModel = CFSTR("kMDItemAcquisitionModel");
const CFStringRef kMDItemAuthors = CFSTR("kMDItemAuthors");
const CFStringRef kMDItemCopyright = CFSTR("kMDItemCopyright");
const CFStringRef kMDItemEXIFVersion = CFSTR("kMDItemEXIFVersion");
// A misspelling inside the quotes would still compile and would silently name a different
// attribute.
const CFStringRef kMDItemExposureTimeSeconds = CFSTR("kMDItemExposureTimeSeconds");
const CFStringRef kMDItemFNumber = CFSTR("kMDItemFNumber");
const CFStringRef kMDItemExposureProgram = CFSTR("kMDItemExposureProgram");
const CFStringRef kMDItemISOSpeed = CFSTR("kMDItemISOSpeed");
const CFStringRef kMDItemContentCreationDate = CFSTR("kMDItemContentCreationDate");
const CFStringRef kMDItemContentModificationDate = CFSTR("kMDItemContentModificationDate");
// Separate from both kMDItemFNumber and kMDItemMaxAperture; a value stored under one is not found
// under another.
const CFStringRef kMDItemAperture = CFSTR("kMDItemAperture");
const CFStringRef kMDItemMaxAperture = CFSTR("kMDItemMaxAperture");
const CFStringRef kMDItemMeteringMode = CFSTR("kMDItemMeteringMode");
const CFStringRef kMDItemFlashOnOff = CFSTR("kMDItemFlashOnOff");
const CFStringRef kMDItemRedEyeOnOff = CFSTR("kMDItemRedEyeOnOff");
const CFStringRef kMDItemFocalLength = CFSTR("kMDItemFocalLength");
// A key of its own beside kMDItemFocalLength, not a variant spelling of it.
const CFStringRef kMDItemFocalLength35mm = CFSTR("kMDItemFocalLength35mm");
const CFStringRef kMDItemComment = CFSTR("kMDItemComment");
const CFStringRef kMDItemExposureMode = CFSTR("kMDItemExposureMode");
const CFStringRef kMDItemWhiteBalance = CFSTR("kMDItemWhiteBalance");
const CFStringRef kMDItemCameraOwner = CFSTR("kMDItemCameraOwner");
const CFStringRef kMDItemEXIFGPSVersion = CFSTR("kMDItemEXIFGPSVersion");
const CFStringRef kMDItemLatitude = CFSTR("kMDItemLatitude");
const CFStringRef kMDItemLongitude = CFSTR("kMDItemLongitude");
const CFStringRef kMDItemGPSMapDatum = CFSTR("kMDItemGPSMapDatum");
const CFStringRef kMDItemAltitude = CFSTR("kMDItemAltitude");
const CFStringRef kMDItemSpeed = CFSTR("kMDItemSpeed");
const CFStringRef kMDItemStarRating = CFSTR("kMDItemStarRating");
const CFStringRef kMDItemKeywords = CFSTR("kMDItemKeywords");
const CFStringRef kMDItemDescription = CFSTR("kMDItemDescription");
const CFStringRef kMDItemTitle = CFSTR("kMDItemTitle");
const CFStringRef kMDItemCity = CFSTR("kMDItemCity");
const CFStringRef kMDItemStateOrProvince = CFSTR("kMDItemStateOrProvince");
const CFStringRef kMDItemCountry = CFSTR("kMDItemCountry");
const CFStringRef kMDItemHeadline = CFSTR("kMDItemHeadline");
// Upper and lower case count in these texts, because string equality compares bytes.
const CFStringRef kMDItemProfileName = CFSTR("kMDItemProfileName");

}  // extern "C"

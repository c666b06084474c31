#pragma once

#include "OmbrixImageReader.h"
#include "QNCFLayer.h"
#include "QNStatus.h"
#include "RC.h"

namespace Quenlo::Utils {

// The generation (2, 3 or 4) of the file and whether it holds raster data; false when the path
// has no file-system form or the file is not an Ombrix file.
bool getVersion(CFStringRef path, CFStringRef contentType, int& generation, bool& raster);
// Opens the file with the reader facade into the handle; 3 when the path has no file-system form.
QNStatus openFile(CFStringRef path, CFStringRef contentType, RC<OmbrixImageReader>& reader);
QNStatus openFile(CFURLRef url, CFStringRef contentType, RC<OmbrixImageReader>& reader);

}  // namespace Quenlo::Utils

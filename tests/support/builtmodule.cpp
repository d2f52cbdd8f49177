// Unit tests run from the build, whose GeoTIFF module is where the build put
// it: only they are told that folder.

#include "converter/writing/geotiff.h"

namespace {

[[maybe_unused]] const bool folderGiven = (setGeotiffModuleFolders({HMAPCONV_MODULE_FOLDER}), true);

}  // namespace

#pragma once

#include <optional>
#include <string>

#include "converter/writing/geotiff.h"

// writeGeoTiff to a file made (or emptied) at path, for tests that need no
// staging; a file that cannot be made is an error with the system's reason.
std::string writeGeoTiff(const std::string& path, const finishedGrid& grid,
                         const georeference& where, const std::optional<crsCode>& crs,
                         int threads = 1);

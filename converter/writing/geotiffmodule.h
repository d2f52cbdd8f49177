#pragma once

// What the program and its GeoTIFF module pass each other: plain data only,
// so that the module needs nothing of the program.

#include <cstddef>
#include <cstdint>

// A north-up raster of width x height floats, whose tiles the program
// compresses and hands over one at a time, so that no copy of the whole
// raster is made.
struct geotiffRaster {
    const char* path;  // the file, or its name in messages when fd is not -1
    int fd;            // an empty regular file open for writing, or -1
    std::size_t width;
    std::size_t height;
    double cornerX, cornerZ, cellX, cellZ;  // the lower corner and the cell size
    float noData;
    const char* noDataText;
    std::int32_t crsCode;  // 0 for none
    int crsGeographic;     // else projected
};

inline constexpr int geotiffModuleVersion = 4;

// The side of the raster's square tiles, which run in rows from the top
// left, each full size: past the raster's edge a tile holds no-data.
inline constexpr std::size_t geotiffTileSide = 256;

// Where a grid lies, in the units of its coordinate system: x (easting or
// longitude) and the second axis (northing or latitude) of its outermost
// cell centres.
struct crsExtent {
    double fromX, toX, fromY, toY;
};

struct geotiffModule {
    int version;
    // 0 with kind 1 (geographic) or 2 (projected) when PROJ knows EPSG:code,
    // else 1 with what is wrong in message.
    int (*lookUp)(std::int32_t code, int* kind, char* message, std::size_t size);
    // Writing a GeoTIFF: begin writes its tags and sets *file; writeTile
    // writes the tiles in order, each the tile's floats (little-endian)
    // through the floating-point predictor, then deflated in zlib's format;
    // end finishes the file when keep is 1, and frees *file in any case. Each
    // returns 0 when done, else 1 with what went wrong in message; after a
    // failed begin there is nothing to end.
    int (*begin)(const geotiffRaster* raster, void** file, char* message, std::size_t size);
    int (*writeTile)(void* file, std::size_t index, const void* bytes, std::size_t bytesSize,
                     char* message, std::size_t size);
    int (*end)(void* file, int keep, char* message, std::size_t size);
    // 1 when the extent lies wholly outside EPSG:code's area of use, with
    // the area in message ("NAME: longitudes W to E, latitudes S to N" and
    // where the extent lies); else 0 (inside, partly inside, or unknown).
    int (*outsideAreaOfUse)(std::int32_t code, const crsExtent* extent, char* message,
                            std::size_t size);
    // 0 with EPSG:code as ESRI's WKT, on one line, in text; else 1 with what
    // is wrong in text.
    int (*esriWkt)(std::int32_t code, char* text, std::size_t size);
};

// The module's one exported symbol.
extern "C" {
using geotiffModuleEntry = const geotiffModule* (*)();
}
inline constexpr const char* geotiffModuleSymbol = "hmapconvGeotiffModule";

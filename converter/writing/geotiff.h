#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/writing/asciigrid.h"
#include "converter/grid/heightgrid.h"

// The folders the GeoTIFF module is looked for in, in order, before its
// first use: absolute paths. Without them no module is found.
void setGeotiffModuleFolders(std::vector<std::string> folders);
// Those of an installed program: its own folder, then ../LIBDIR/hmapconv
// beside it.
std::vector<std::string> installedGeotiffModuleFolders();
// Loads the module, once: an empty string when it is loaded, else why not.
// A module or folder that anyone but root or the caller may change is
// refused.
std::string loadGeotiffModule();

// A coordinate reference system by its EPSG code, of a kind that a GeoTIFF
// records as its model type.
enum class crsKind { geographic, projected };
struct crsCode {
    int code = 0;
    crsKind kind = crsKind::projected;
};

// Reads "EPSG:N", N a code a GeoTIFF can hold. Returns what is wrong with
// text, or an empty string.
std::string parseCrs(std::string_view text, crsCode& crs);

// Looks crs's code up in PROJ's database: a 2-D geographic or a projected
// system, whose kind it sets. Returns what is wrong, or an empty string.
std::string lookUpCrs(crsCode& crs);

// When the cell centres x fromX..toX, second axis fromY..toY lie wholly
// outside crs's area of use: the area, and where they lie, in words; else
// an empty string (also when that cannot be told).
std::string outsideAreaOfUse(const crsCode& crs, double fromX, double toX, double fromY,
                             double toY);

// crs in ESRI's WKT, on one line, as a .prj beside an ASCII grid holds it,
// into wkt; returns what is wrong, or an empty string.
std::string esriWkt(const crsCode& crs, std::string& wkt);

// The text form of crs: "EPSG:N".
std::string crsText(const crsCode& crs);

// Writes the grid north up (see northUpReader), a few tiles at a time, to the
// empty regular file open on fd (which stays open; the library seeks), named
// `name` in messages, as a single-band 32-bit float GeoTIFF, tiled 256 x 256,
// deflated with the floating-point predictor, pixel-is-area, its no-data
// value grid.empty, and crs when there is one; the tiles are compressed on up
// to `threads` threads, and the file is the same for any number. Returns what
// went wrong, with the system's reason for a failed write, or an empty
// string. Throws std::bad_alloc.
std::string writeGeoTiff(int fd, const std::string& name, const finishedGrid& grid,
                         const georeference& where, const std::optional<crsCode>& crs,
                         int threads = 1);

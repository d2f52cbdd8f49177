// The part of the program that writes GeoTIFFs and looks up coordinate
// systems. It is a module of its own, loaded only by runs that need it, as
// the libraries it uses make every run larger by several megabytes.

#include "converter/writing/geotiffmodule.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <geotiff.h>
#include <geovalues.h>
#include <proj.h>
#include <tiffio.h>
#include <xtiffio.h>

namespace {

void ignoreLog(void*, int, const char*) {}

// Finds EPSG:code in PROJ's database, quietly, and hands use the context
// and the system: null when the database has no such code. Returns what
// use returns, or `noContext` when PROJ could not begin.
template <class result, class useFn>
result withEpsg(std::int32_t code, result noContext, const useFn& use) {
    PJ_CONTEXT* context = proj_context_create();
    if (context == nullptr) return noContext;
    // PROJ would print its own complaint about an unknown code.
    proj_log_func(context, nullptr, ignoreLog);
    PJ* crs = proj_create_from_database(context, "EPSG", std::to_string(code).c_str(),
                                        PJ_CATEGORY_CRS, false, nullptr);
    result answer = use(context, crs);
    if (crs != nullptr) proj_destroy(crs);
    proj_context_destroy(context);
    return answer;
}

std::string unknownCode(std::int32_t code) {
    return "knows no EPSG:" + std::to_string(code) + " in the coordinate system database";
}

// Looks code up in PROJ's database: 1 geographic, 2 projected, else 0 with
// what is wrong in `error`.
std::string lookUp(std::int32_t code, int& kind) {
    return withEpsg(code, std::string("cannot look codes up: out of memory"),
                    [&](PJ_CONTEXT*, PJ* crs) -> std::string {
                        if (crs == nullptr) return unknownCode(code);
                        switch (proj_get_type(crs)) {
                        case PJ_TYPE_GEOGRAPHIC_2D_CRS:
                            kind = 1;
                            return {};
                        case PJ_TYPE_PROJECTED_CRS:
                            kind = 2;
                            return {};
                        default:
                            return "needs a 2-D geographic or a projected system; EPSG:" +
                                   std::to_string(code) + " is neither";
                        }
                    });
}

// Whether the degrees from..to (west..east, perhaps across the
// antimeridian when west > east) meet lo..hi.
bool longitudesMeet(double west, double east, double lo, double hi) {
    const auto meet = [](double a0, double a1, double b0, double b1) { return a0 <= b1 && b0 <= a1; };
    for (const double shift : {-360.0, 0.0, 360.0}) {
        if (west <= east) {
            if (meet(west + shift, east + shift, lo, hi)) return true;
        } else if (meet(west + shift, 180.0 + shift, lo, hi) ||
                   meet(-180.0 + shift, east + shift, lo, hi)) {
            return true;
        }
    }
    return false;
}

std::string degrees(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// The extent as longitudes and latitudes, through PROJ's transformation to
// the system's own geographic one, sampled 21 points an edge; false when
// PROJ cannot say.
bool extentInDegrees(PJ_CONTEXT* context, PJ* crs, const crsExtent& extent, double& west,
                     double& south, double& east, double& north) {
    if (proj_get_type(crs) == PJ_TYPE_GEOGRAPHIC_2D_CRS) {
        west = extent.fromX;
        east = extent.toX;
        south = extent.fromY;
        north = extent.toY;
        return true;
    }
    PJ* geographic = proj_crs_get_geodetic_crs(context, crs);
    if (geographic == nullptr) return false;
    PJ* raw = proj_create_crs_to_crs_from_pj(context, crs, geographic, nullptr, nullptr);
    proj_destroy(geographic);
    if (raw == nullptr) return false;
    // Easting, northing in; longitude, latitude out, whatever the axis order.
    PJ* transform = proj_normalize_for_visualization(context, raw);
    proj_destroy(raw);
    if (transform == nullptr) return false;
    const int done = proj_trans_bounds(context, transform, PJ_FWD, extent.fromX, extent.fromY,
                                       extent.toX, extent.toY, &west, &south, &east, &north, 21);
    proj_destroy(transform);
    return done != 0;
}

std::string outsideAreaOfUse(std::int32_t code, const crsExtent& extent) {
    return withEpsg(code, std::string(), [&](PJ_CONTEXT* context, PJ* crs) -> std::string {
        double areaWest = 0, areaSouth = 0, areaEast = 0, areaNorth = 0;
        const char* name = nullptr;
        double west = 0, south = 0, east = 0, north = 0;
        if (crs == nullptr ||
            proj_get_area_of_use(context, crs, &areaWest, &areaSouth, &areaEast, &areaNorth,
                                 &name) == 0 ||
            areaWest <= -1000.0 ||
            !extentInDegrees(context, crs, extent, west, south, east, north) ||
            (south <= areaNorth && areaSouth <= north &&
             longitudesMeet(areaWest, areaEast, west, east))) {
            return {};
        }
        std::string area = name != nullptr ? name : "its area";
        if (!area.empty() && area.back() == '.') area.pop_back();
        return area + ": longitudes " + degrees(areaWest) + " to " + degrees(areaEast) +
               ", latitudes " + degrees(areaSouth) + " to " + degrees(areaNorth) +
               "; the cell centres lie at longitudes " + degrees(west) + " to " + degrees(east) +
               ", latitudes " + degrees(south) + " to " + degrees(north);
    });
}

// EPSG:code in ESRI's WKT, as a .prj file holds it, into `wkt`; else what
// is wrong.
std::string esriWkt(std::int32_t code, std::string& wkt) {
    return withEpsg(code, std::string("cannot look codes up: out of memory"),
                    [&](PJ_CONTEXT* context, PJ* crs) -> std::string {
                        if (crs == nullptr) return unknownCode(code);
                        const char* const options[] = {"MULTILINE=NO", nullptr};
                        const char* text = proj_as_wkt(context, crs, PJ_WKT1_ESRI, options);
                        if (text == nullptr) {
                            return "has no ESRI form of EPSG:" + std::to_string(code) +
                                   " for the .prj of the ASCII grid";
                        }
                        wkt = text;
                        return {};
                    });
}

constexpr std::uint32_t tileSide = 256;

struct tiffMessage {
    std::string text;
};

int keepFirstError(TIFF*, void* data, const char*, const char* format, va_list arguments) {
    auto* message = static_cast<tiffMessage*>(data);
    if (message->text.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, arguments);
        message->text = text;
    }
    return 1;
}

int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct closeTiff {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct freeKeys {
    void operator()(GTIF* keys) const { GTIFFree(keys); }
};

bool writeTags(TIFF* tif, const geotiffRaster& raster) {
    const auto width = static_cast<std::uint32_t>(raster.width);
    const auto height = static_cast<std::uint32_t>(raster.height);
    const geotiffRaster& where = raster;
    const char* const noData = raster.noDataText;
    // The tie point puts the raster's top-left corner at the grid's lower
    // corner plus its whole second-axis extent.
    double tiePoint[6] = {0, 0, 0, where.cornerX,
                          where.cornerZ + where.cellZ * static_cast<double>(height), 0};
    double pixelScale[3] = {where.cellX, where.cellZ, 0};
    if (!TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) ||
        !TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) ||
        !TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) ||
        !TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32) ||
        !TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) ||
        !TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) ||
        !TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) ||
        !TIFFSetField(tif, TIFFTAG_TILEWIDTH, tileSide) ||
        !TIFFSetField(tif, TIFFTAG_TILELENGTH, tileSide) ||
        !TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) ||
        !TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT) ||
        !TIFFSetField(tif, TIFFTAG_GDAL_NODATA, noData) ||
        !TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tiePoint) ||
        !TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, pixelScale)) {
        return false;
    }
    const std::unique_ptr<GTIF, freeKeys> keys(GTIFNew(tif));
    if (!keys) return false;
    GTIFKeySet(keys.get(), GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
    if (raster.crsCode > 0) {
        const bool geographic = raster.crsGeographic != 0;
        GTIFKeySet(keys.get(), GTModelTypeGeoKey, TYPE_SHORT, 1,
                   geographic ? ModelTypeGeographic : ModelTypeProjected);
        GTIFKeySet(keys.get(), geographic ? GeographicTypeGeoKey : ProjectedCSTypeGeoKey,
                   TYPE_SHORT, 1, raster.crsCode);
    }
    return GTIFWriteKeys(keys.get()) != 0;
}

// Opens the TIFF on the path, or on a copy of fd when fd is not -1, since
// closing the TIFF closes its descriptor.
std::string writeTiff(const geotiffRaster& raster) {
    const char* const path = raster.path;
    const int fd = raster.fd;
    const float* const cells = raster.cells;
    const std::size_t width = raster.width;
    const std::size_t height = raster.height;

    // Registers the GeoTIFF tags with the library, once.
    XTIFFInitialize();
    tiffMessage message;
    TIFFOpenOptions* openOptions = TIFFOpenOptionsAlloc();
    if (openOptions == nullptr) return "out of memory";
    TIFFOpenOptionsSetErrorHandlerExtR(openOptions, keepFirstError, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(openOptions, ignoreWarning, nullptr);
    // Past 4 GiB of samples the classic format's offsets may not reach.
    const bool big = width * height * sizeof(float) > (std::size_t{1} << 32) - (std::size_t{1} << 28);
    const int copy = fd >= 0 ? ::dup(fd) : -1;
    if (fd >= 0 && copy < 0) {
        TIFFOpenOptionsFree(openOptions);
        return std::strerror(errno);
    }
    std::unique_ptr<TIFF, closeTiff> tif(
        fd >= 0 ? TIFFFdOpenExt(copy, path, big ? "w8" : "w", openOptions)
                : TIFFOpenExt(path, big ? "w8" : "w", openOptions));
    if (!tif && copy >= 0) ::close(copy);
    TIFFOpenOptionsFree(openOptions);
    const auto failure = [&]() {
        return message.text.empty() ? std::string("the TIFF library failed") : message.text;
    };
    if (!tif) return failure();
    // The library names this tag but does not take it without this.
    static const TIFFFieldInfo noDataField = {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM,
                                              true, false, const_cast<char*>("GDALNoDataValue")};
    if (TIFFMergeFieldInfo(tif.get(), &noDataField, 1) != 0) return failure();
    if (!writeTags(tif.get(), raster)) return failure();

    std::vector<float> tile(std::size_t{tileSide} * tileSide);
    for (std::size_t top = 0; top < height; top += tileSide) {
        for (std::size_t left = 0; left < width; left += tileSide) {
            // Beyond the raster's edge a tile holds no-data.
            std::fill(tile.begin(), tile.end(), raster.noData);
            const std::size_t lines = std::min<std::size_t>(tileSide, height - top);
            const std::size_t across = std::min<std::size_t>(tileSide, width - left);
            for (std::size_t i = 0; i < lines; ++i) {
                std::copy_n(cells + (top + i) * width + left, across,
                            tile.begin() + static_cast<std::ptrdiff_t>(i * tileSide));
            }
            const auto index = TIFFComputeTile(tif.get(), static_cast<std::uint32_t>(left),
                                               static_cast<std::uint32_t>(top), 0, 0);
            if (TIFFWriteEncodedTile(tif.get(), index, tile.data(),
                                     static_cast<tmsize_t>(tile.size() * sizeof(float))) < 0) {
                return failure();
            }
        }
    }
    if (!TIFFWriteDirectory(tif.get()) || !TIFFFlush(tif.get())) return failure();
    tif.reset();
    return message.text;
}



void copyMessage(const std::string& text, char* message, std::size_t size) {
    std::snprintf(message, size, "%s", text.c_str());
}

int lookUpEntry(std::int32_t code, int* kind, char* message, std::size_t size) {
    const std::string error = lookUp(code, *kind);
    copyMessage(error, message, size);
    return error.empty() ? 0 : 1;
}

int writeEntry(const geotiffRaster* raster, char* message, std::size_t size) {
    const std::string error = writeTiff(*raster);
    copyMessage(error, message, size);
    return error.empty() ? 0 : 1;
}

int outsideAreaOfUseEntry(std::int32_t code, const crsExtent* extent, char* message,
                          std::size_t size) {
    const std::string outside = outsideAreaOfUse(code, *extent);
    copyMessage(outside, message, size);
    return outside.empty() ? 0 : 1;
}

int esriWktEntry(std::int32_t code, char* text, std::size_t size) {
    std::string wkt;
    const std::string error = esriWkt(code, wkt);
    if (error.empty() && wkt.size() >= size) {
        copyMessage("has an ESRI form of EPSG:" + std::to_string(code) + " too long to keep", text,
                    size);
        return 1;
    }
    copyMessage(error.empty() ? wkt : error, text, size);
    return error.empty() ? 0 : 1;
}

const geotiffModule entries = {geotiffModuleVersion, lookUpEntry, writeEntry,
                               outsideAreaOfUseEntry, esriWktEntry};

}  // namespace

extern "C" __attribute__((visibility("default"))) const geotiffModule* hmapconvGeotiffModule() {
    return &entries;
}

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

// Looks code up in PROJ's database: 1 geographic, 2 projected, else 0 with
// what is wrong in `error`.
std::string lookUp(std::int32_t code, int& kind) {
    PJ_CONTEXT* context = proj_context_create();
    if (context == nullptr) return "cannot look codes up: out of memory";
    // PROJ would print its own complaint about an unknown code.
    proj_log_func(context, nullptr, ignoreLog);
    const std::string number = std::to_string(code);
    PJ* found = proj_create_from_database(context, "EPSG", number.c_str(), PJ_CATEGORY_CRS,
                                          false, nullptr);
    std::string error;
    if (found == nullptr) {
        error = "knows no EPSG:" + number + " in the coordinate system database";
    } else {
        switch (proj_get_type(found)) {
        case PJ_TYPE_GEOGRAPHIC_2D_CRS:
            kind = 1;
            break;
        case PJ_TYPE_PROJECTED_CRS:
            kind = 2;
            break;
        default:
            error = "needs a 2-D geographic or a projected system; EPSG:" + number + " is neither";
            break;
        }
        proj_destroy(found);
    }
    proj_context_destroy(context);
    return error;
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

const geotiffModule entries = {geotiffModuleVersion, lookUpEntry, writeEntry};

}  // namespace

extern "C" __attribute__((visibility("default"))) const geotiffModule* hmapconvGeotiffModule() {
    return &entries;
}

/*
 * Checks EPSG codes through PROJ and writes a finished grid as a tiled, deflate-compressed GeoTIFF
 * of 32-bit floats with libtiff and libgeotiff. parseCrs checks the text, looks the code up in
 * PROJ's database and records whether the system is geographic or projected. writeTiff opens the
 * TIFF by path or on a copy of a descriptor, with handlers that keep only the first error, lets
 * writeTags set the image and geo tags, then writes the north-up cells tile by tile. Each function
 * returns an error text, empty when all went well.
 */
#include "converter/geotiff.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <geotiff.h>
#include <geovalues.h>
#include <proj.h>
#include <tiffio.h>
#include <xtiffio.h>

#include "converter/numbers.h"

namespace {

// Drops every PROJ log message.
void ignoreLog(void*, int, const char*) {}

}  // namespace

std::string parseCrs(std::string_view text, crsCode& crs) {
    const std::string_view prefix = "EPSG:";
    // The prefix is matched against the text's letters uppercased, so epsg:4326 is accepted.
    const auto sameLetter = [](char a, char b) {
        return a == std::toupper(static_cast<unsigned char>(b));
    };
    std::int32_t code = 0;
    // EPSG: alone, a sign, a blank or any non-digit after the prefix, and a code of 0 are all
    // refused here.
    if (text.size() <= prefix.size() ||
        !std::equal(prefix.begin(), prefix.end(), text.begin(), sameLetter) ||
        !std::all_of(text.begin() + prefix.size(), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; }) ||
        parseInt32(text.substr(prefix.size()), code) != numberStatus::ok || code <= 0) {
        return "needs EPSG:N, N an EPSG code";
    }
    // A GeoTIFF key holds 16 bits.
    if (code > 65535) return "knows no EPSG:" + std::to_string(code) + " that a GeoTIFF can hold";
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
        // Only 2-D geographic and projected systems pass; a 3-D geographic or a compound system
        // falls to default.
        switch (proj_get_type(found)) {
        case PJ_TYPE_GEOGRAPHIC_2D_CRS:
            crs = {code, crsKind::geographic};
            break;
        case PJ_TYPE_PROJECTED_CRS:
            crs = {code, crsKind::projected};
            break;
        default:
            error = "needs a 2-D geographic or a projected system; EPSG:" + number + " is neither";
            break;
        }
        // The found object is destroyed before the context that made it.
        proj_destroy(found);
    }
    proj_context_destroy(context);
    return error;
}

std::string crsText(const crsCode& crs) { return "EPSG:" + std::to_string(crs.code); }

namespace {

// Tiles are 256 cells square, a multiple of 16 as TIFF tiles must be.
constexpr std::uint32_t tileSide = 256;

struct tiffMessage {
    std::string text;
};

// Only the first error is kept, cut to 255 bytes by vsnprintf; returning 1 tells libtiff the
// message was handled.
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

bool writeTags(TIFF* tif, const finishedGrid& grid, const georeference& where,
               const std::optional<crsCode>& crs) {
    // The grid's rows run across the raster and its columns down it, so width is rows() and height
    // is cols().
    const auto width = static_cast<std::uint32_t>(grid.rows());
    const auto height = static_cast<std::uint32_t>(grid.cols());
    const std::string noData = shortestText(grid.empty);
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
        !TIFFSetField(tif, TIFFTAG_GDAL_NODATA, noData.c_str()) ||
        !TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tiePoint) ||
        !TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, pixelScale)) {
        return false;
    }
    const std::unique_ptr<GTIF, freeKeys> keys(GTIFNew(tif));
    if (!keys) return false;
    // PixelIsArea: the tie point names a pixel's corner, not its centre.
    GTIFKeySet(keys.get(), GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
    // Without a system only the raster type key is written, and no model type.
    if (crs) {
        const bool geographic = crs->kind == crsKind::geographic;
        GTIFKeySet(keys.get(), GTModelTypeGeoKey, TYPE_SHORT, 1,
                   geographic ? ModelTypeGeographic : ModelTypeProjected);
        GTIFKeySet(keys.get(), geographic ? GeographicTypeGeoKey : ProjectedCSTypeGeoKey,
                   TYPE_SHORT, 1, crs->code);
    }
    return GTIFWriteKeys(keys.get()) != 0;
}

}  // namespace

namespace {

// Opens the TIFF on the path, or on a copy of fd when fd is not -1, since
// closing the TIFF closes its descriptor.
std::string writeTiff(const std::string& path, int fd, const finishedGrid& grid,
                      const georeference& where, const std::optional<crsCode>& crs) {
    // An empty grid is refused before any file is opened.
    if (grid.rows() == 0 || grid.cols() == 0) return "a GeoTIFF needs at least one cell";
    const std::vector<float> cells = northUpCells(grid);
    const auto width = static_cast<std::size_t>(grid.rows());
    const auto height = static_cast<std::size_t>(grid.cols());

    // Registers the GeoTIFF tags with the library, once.
    XTIFFInitialize();
    tiffMessage message;
    TIFFOpenOptions* openOptions = TIFFOpenOptionsAlloc();
    if (openOptions == nullptr) return "out of memory";
    TIFFOpenOptionsSetErrorHandlerExtR(openOptions, keepFirstError, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(openOptions, ignoreWarning, nullptr);
    // Past 4 GiB of samples the classic format's offsets may not reach.
    const bool big = cells.size() * sizeof(float) > (std::size_t{1} << 32) - (std::size_t{1} << 28);
    // The copy is what libtiff closes, so the caller's descriptor stays open.
    const int copy = fd >= 0 ? ::dup(fd) : -1;
    if (fd >= 0 && copy < 0) {
        TIFFOpenOptionsFree(openOptions);
        return std::strerror(errno);
    }
    std::unique_ptr<TIFF, closeTiff> tif(
        fd >= 0 ? TIFFFdOpenExt(copy, path.c_str(), big ? "w8" : "w", openOptions)
                : TIFFOpenExt(path.c_str(), big ? "w8" : "w", openOptions));
    // A failed open leaves the copy to be closed here.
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
    if (!writeTags(tif.get(), grid, where, crs)) return failure();

    // One tile buffer is reused for every tile.
    std::vector<float> tile(std::size_t{tileSide} * tileSide);
    for (std::size_t top = 0; top < height; top += tileSide) {
        for (std::size_t left = 0; left < width; left += tileSide) {
            // Beyond the raster's edge a tile holds no-data.
            std::fill(tile.begin(), tile.end(), grid.empty);
            const std::size_t lines = std::min<std::size_t>(tileSide, height - top);
            const std::size_t across = std::min<std::size_t>(tileSide, width - left);
            for (std::size_t i = 0; i < lines; ++i) {
                // cells holds width values per raster line; this copies the part of line top + i
                // that falls in the tile.
                std::copy_n(cells.begin() + static_cast<std::ptrdiff_t>((top + i) * width + left),
                            across, tile.begin() + static_cast<std::ptrdiff_t>(i * tileSide));
            }
            // The index of the tile holding pixel (left, top).
            const auto index = TIFFComputeTile(tif.get(), static_cast<std::uint32_t>(left),
                                               static_cast<std::uint32_t>(top), 0, 0);
            if (TIFFWriteEncodedTile(tif.get(), index, tile.data(),
                                     static_cast<tmsize_t>(tile.size() * sizeof(float))) < 0) {
                return failure();
            }
        }
    }
    // The directory must be written before the flush; either failing ends the write.
    if (!TIFFWriteDirectory(tif.get()) || !TIFFFlush(tif.get())) return failure();
    // Closing may still report an error through the handler, so the kept message, empty when none
    // came, is the result.
    tif.reset();
    return message.text;
}

}  // namespace

std::string writeGeoTiff(const std::string& path, const finishedGrid& grid,
                         const georeference& where, const std::optional<crsCode>& crs) {
    return writeTiff(path, -1, grid, where, crs);
}

// The name serves libtiff's messages; writing goes through a copy of fd.
std::string writeGeoTiff(int fd, const std::string& name, const finishedGrid& grid,
                         const georeference& where, const std::optional<crsCode>& crs) {
    return writeTiff(name, fd, grid, where, crs);
}

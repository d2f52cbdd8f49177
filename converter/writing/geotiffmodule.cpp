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
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <geotiff.h>
#include <geovalues.h>
#include <proj.h>
#include <tiffio.h>
#include <xtiffio.h>

namespace {

// PROJ's last complaint, which would otherwise be printed.
void keepLastError(void* data, int level, const char* text) {
    if (level == PJ_LOG_ERROR && text != nullptr) *static_cast<std::string*>(data) = text;
}

// Finds EPSG:code in PROJ's database, quietly, and hands use the context
// and the system: null when there is no such code, or when the database
// cannot be read, which `unreadable` then tells in PROJ's words. Returns
// what use returns, or `noContext` when PROJ could not begin.
template <class result, class useFn>
result withEpsg(std::int32_t code, result noContext, const useFn& use) {
    PJ_CONTEXT* context = proj_context_create();
    if (context == nullptr) return noContext;
    std::string complaint;
    proj_log_func(context, &complaint, keepLastError);
    PJ* crs = proj_create_from_database(context, "EPSG", std::to_string(code).c_str(),
                                        PJ_CATEGORY_CRS, false, nullptr);
    std::string unreadable;
    if (crs == nullptr && proj_context_get_database_path(context) == nullptr) {
        // "function: reason"
        const std::size_t colon = complaint.find(": ");
        unreadable = "cannot open the coordinate system database (" +
                     (colon == std::string::npos ? complaint : complaint.substr(colon + 2)) + ")";
    }
    result answer = use(context, crs, unreadable);
    if (crs != nullptr) proj_destroy(crs);
    proj_context_destroy(context);
    return answer;
}

std::string unknownCode(std::int32_t code, const std::string& unreadable) {
    if (!unreadable.empty()) return unreadable;
    return "knows no EPSG:" + std::to_string(code) + " in the coordinate system database";
}

// Looks code up in PROJ's database: 1 geographic, 2 projected, else 0 with
// what is wrong in `error`.
std::string lookUp(std::int32_t code, int& kind) {
    return withEpsg(code, std::string("cannot look codes up: out of memory"),
                    [&](PJ_CONTEXT*, PJ* crs, const std::string& unreadable) -> std::string {
                        if (crs == nullptr) return unknownCode(code, unreadable);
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
    const auto describe = [&](PJ_CONTEXT* context, PJ* crs, const std::string&) -> std::string {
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
    };
    return withEpsg(code, std::string(), describe);
}

// EPSG:code in ESRI's WKT, as a .prj file holds it, into `wkt`; else what
// is wrong.
std::string esriWkt(std::int32_t code, std::string& wkt) {
    const auto toWkt = [&](PJ_CONTEXT* context, PJ* crs,
                           const std::string& unreadable) -> std::string {
        if (crs == nullptr) return unknownCode(code, unreadable);
        const char* const options[] = {"MULTILINE=NO", nullptr};
        const char* text = proj_as_wkt(context, crs, PJ_WKT1_ESRI, options);
        if (text == nullptr) {
            return "has no ESRI form of EPSG:" + std::to_string(code) +
                   " for the .prj of the ASCII grid";
        }
        wkt = text;
        return {};
    };
    return withEpsg(code, std::string("cannot look codes up: out of memory"), toWkt);
}

constexpr auto tileSide = static_cast<std::uint32_t>(geotiffTileSide);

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

// The file a TIFF is written to, through our own reads and writes, so that
// the system's reason for a failed write is kept: the library's own
// messages give none.
struct tiffFile {
    int fd = -1;
    int error = 0;  // the first errno of a failed read, write or seek
};

tmsize_t tiffRead(thandle_t handle, void* data, tmsize_t size) {
    auto* file = static_cast<tiffFile*>(handle);
    ssize_t n;
    do {
        n = ::read(file->fd, data, static_cast<std::size_t>(size));
    } while (n < 0 && errno == EINTR);
    if (n < 0 && file->error == 0) file->error = errno;
    return n;
}

tmsize_t tiffWrite(thandle_t handle, void* data, tmsize_t size) {
    auto* file = static_cast<tiffFile*>(handle);
    const auto* bytes = static_cast<const char*>(data);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(file->fd, bytes + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (file->error == 0) file->error = n < 0 ? errno : ENOSPC;
            return -1;
        }
        done += n;
    }
    return done;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<tiffFile*>(handle);
    const off_t at = ::lseek(file->fd, static_cast<off_t>(offset), whence);
    if (at < 0 && file->error == 0) file->error = errno;
    return static_cast<toff_t>(at);
}

int tiffClose(thandle_t handle) {
    auto* file = static_cast<tiffFile*>(handle);
    const int closed = ::close(file->fd);
    file->fd = -1;
    return closed;
}

toff_t tiffSize(thandle_t handle) {
    struct stat status {};
    return ::fstat(static_cast<tiffFile*>(handle)->fd, &status) == 0
               ? static_cast<toff_t>(status.st_size)
               : 0;
}

int mapNothing(thandle_t, void**, toff_t*) { return 0; }
void unmapNothing(thandle_t, void*, toff_t) {}

// A GeoTIFF being written: its tags are written when it begins, its tiles
// as the program hands them over, its directory when it ends.
struct tiffWriting {
    tiffFile file;
    tiffMessage message;
    std::unique_ptr<TIFF, closeTiff> tif;
    std::uint32_t tiles = 0;

    std::string failure() const {
        if (file.error != 0) return std::strerror(file.error);
        return message.text.empty() ? std::string("the TIFF library failed") : message.text;
    }
};

// Opens the TIFF on a copy of fd, or on the path when fd is -1, since
// closing the TIFF closes its descriptor, and writes its tags.
std::string beginTiff(const geotiffRaster& raster, tiffWriting& writing) {
    const char* const path = raster.path;
    const int fd = raster.fd;
    tiffFile& file = writing.file;
    file.fd = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0)
                      : ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd < 0) return std::strerror(errno);

    // Registers the GeoTIFF tags with the library, once.
    XTIFFInitialize();
    TIFFOpenOptions* openOptions = TIFFOpenOptionsAlloc();
    if (openOptions == nullptr) {
        ::close(file.fd);
        return "out of memory";
    }
    TIFFOpenOptionsSetErrorHandlerExtR(openOptions, keepFirstError, &writing.message);
    TIFFOpenOptionsSetWarningHandlerExtR(openOptions, ignoreWarning, nullptr);
    // Past 4 GiB of samples the classic format's offsets may not reach.
    const bool big = raster.width * raster.height * sizeof(float) >
                     (std::size_t{1} << 32) - (std::size_t{1} << 28);
    writing.tif.reset(TIFFClientOpenExt(path, big ? "w8" : "w", &file, tiffRead, tiffWrite,
                                        tiffSeek, tiffClose, tiffSize, mapNothing, unmapNothing,
                                        openOptions));
    if (!writing.tif) ::close(file.fd);
    TIFFOpenOptionsFree(openOptions);
    if (!writing.tif) return writing.failure();
    // The library names this tag but does not take it without this.
    static const TIFFFieldInfo noDataField = {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM,
                                              true, false, const_cast<char*>("GDALNoDataValue")};
    if (TIFFMergeFieldInfo(writing.tif.get(), &noDataField, 1) != 0 ||
        !writeTags(writing.tif.get(), raster)) {
        return writing.failure();
    }
    writing.tiles = TIFFNumberOfTiles(writing.tif.get());
    return {};
}

std::string writeTile(tiffWriting& writing, std::size_t index, const void* bytes,
                      std::size_t size) {
    if (index >= writing.tiles) return "tile " + std::to_string(index) + " is not in the raster";
    if (TIFFWriteRawTile(writing.tif.get(), static_cast<std::uint32_t>(index),
                         const_cast<void*>(bytes), static_cast<tmsize_t>(size)) < 0) {
        return writing.failure();
    }
    return {};
}

std::string endTiff(tiffWriting& writing) {
    if (!TIFFWriteDirectory(writing.tif.get()) || !TIFFFlush(writing.tif.get())) {
        return writing.failure();
    }
    // Closing writes what the library still holds.
    writing.tif.reset();
    if (writing.file.error != 0 || !writing.message.text.empty()) return writing.failure();
    return {};
}

void copyMessage(const std::string& text, char* message, std::size_t size) {
    std::snprintf(message, size, "%s", text.c_str());
}

// Runs an entry's work, which returns what it has to say and whether that
// is a failure: nothing may be thrown back into the program through C.
template <class workFn>
int answer(char* message, std::size_t size, const workFn& work) {
    try {
        std::string text;
        const bool failed = work(text);
        copyMessage(text, message, size);
        return failed ? 1 : 0;
    } catch (const std::bad_alloc&) {
        copyMessage("out of memory", message, size);
    } catch (const std::exception& e) {
        copyMessage(e.what(), message, size);
    }
    return 1;
}

int lookUpEntry(std::int32_t code, int* kind, char* message, std::size_t size) {
    return answer(message, size, [&](std::string& text) {
        text = lookUp(code, *kind);
        return !text.empty();
    });
}

int beginEntry(const geotiffRaster* raster, void** file, char* message, std::size_t size) {
    *file = nullptr;
    return answer(message, size, [&](std::string& text) {
        auto writing = std::make_unique<tiffWriting>();
        text = beginTiff(*raster, *writing);
        if (!text.empty()) return true;
        *file = writing.release();
        return false;
    });
}

int writeTileEntry(void* file, std::size_t index, const void* bytes, std::size_t bytesSize,
                   char* message, std::size_t size) {
    return answer(message, size, [&](std::string& text) {
        text = writeTile(*static_cast<tiffWriting*>(file), index, bytes, bytesSize);
        return !text.empty();
    });
}

int endEntry(void* file, int keep, char* message, std::size_t size) {
    const std::unique_ptr<tiffWriting> writing(static_cast<tiffWriting*>(file));
    if (keep == 0) {
        copyMessage("", message, size);
        return 0;
    }
    return answer(message, size, [&](std::string& text) {
        text = endTiff(*writing);
        return !text.empty();
    });
}

int outsideAreaOfUseEntry(std::int32_t code, const crsExtent* extent, char* message,
                          std::size_t size) {
    try {
        const std::string outside = outsideAreaOfUse(code, *extent);
        copyMessage(outside, message, size);
        return outside.empty() ? 0 : 1;
    } catch (...) {
        // Where that cannot be told, nothing is said.
        copyMessage("", message, size);
        return 0;
    }
}

int esriWktEntry(std::int32_t code, char* text, std::size_t size) {
    return answer(text, size, [&](std::string& out) {
        std::string wkt;
        out = esriWkt(code, wkt);
        if (!out.empty()) return true;
        if (wkt.size() >= size) {
            out = "has an ESRI form of EPSG:" + std::to_string(code) + " too long to keep";
            return true;
        }
        out = wkt;
        return false;
    });
}

const geotiffModule entries = {geotiffModuleVersion, lookUpEntry, beginEntry, writeTileEntry,
                               endEntry, outsideAreaOfUseEntry, esriWktEntry};

}  // namespace

extern "C" __attribute__((visibility("default"))) const geotiffModule* hmapconvGeotiffModule() {
    return &entries;
}

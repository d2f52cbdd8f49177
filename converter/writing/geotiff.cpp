#include "converter/writing/geotiff.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "converter/writing/geotiffmodule.h"
#include "converter/base/numbers.h"

namespace {

// Where the module may be: beside the program (the build), in the
// installed library folder, and where the build put it (for the tests).
std::vector<std::string> moduleCandidates() {
    std::vector<std::string> places;
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        const std::string program(self, static_cast<std::size_t>(length));
        const std::string folder = program.substr(0, program.rfind('/') + 1);
        places.push_back(folder + HMAPCONV_MODULE_NAME);
        places.push_back(folder + "../" HMAPCONV_MODULE_LIBDIR "/hmapconv/" HMAPCONV_MODULE_NAME);
    }
    places.push_back(HMAPCONV_MODULE_BUILT);
    return places;
}

// The module, loaded at the first call; nullptr with what went wrong.
const geotiffModule* loadModule(std::string& error) {
    static const geotiffModule* module = nullptr;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        for (const std::string& place : moduleCandidates()) {
            void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                if (failure.empty() && ::access(place.c_str(), F_OK) == 0) failure = ::dlerror();
                continue;
            }
            const auto entry =
                reinterpret_cast<geotiffModuleEntry>(::dlsym(handle, geotiffModuleSymbol));
            const geotiffModule* found = entry != nullptr ? entry() : nullptr;
            if (found != nullptr && found->version == geotiffModuleVersion) {
                module = found;
                break;
            }
        }
        if (module == nullptr && failure.empty()) {
            failure = "the GeoTIFF module " HMAPCONV_MODULE_NAME " is not installed";
        }
    }
    error = failure;
    return module;
}

}  // namespace

std::string parseCrs(std::string_view text, crsCode& crs) {
    const std::string_view prefix = "EPSG:";
    const auto sameLetter = [](char a, char b) {
        return a == std::toupper(static_cast<unsigned char>(b));
    };
    std::int32_t code = 0;
    if (text.size() <= prefix.size() ||
        !std::equal(prefix.begin(), prefix.end(), text.begin(), sameLetter) ||
        !std::all_of(text.begin() + prefix.size(), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; }) ||
        parseInt32(text.substr(prefix.size()), code) != numberStatus::ok || code <= 0) {
        return "needs EPSG:N, N an EPSG code";
    }
    // A GeoTIFF key holds 16 bits.
    if (code > 65535) return "knows no EPSG:" + std::to_string(code) + " that a GeoTIFF can hold";
    crs = {code, crsKind::projected};
    return {};
}

std::string lookUpCrs(crsCode& crs) {
    std::string error;
    const geotiffModule* module = loadModule(error);
    if (module == nullptr) return "cannot look codes up: " + error;
    int kind = 0;
    char message[512] = {};
    if (module->lookUp(crs.code, &kind, message, sizeof message) != 0) return message;
    crs.kind = kind == 1 ? crsKind::geographic : crsKind::projected;
    return {};
}

std::string loadGeotiffModule() {
    std::string error;
    return loadModule(error) != nullptr ? std::string() : error;
}

std::string outsideAreaOfUse(const crsCode& crs, double fromX, double toX, double fromY,
                             double toY) {
    std::string error;
    const geotiffModule* module = loadModule(error);
    if (module == nullptr) return {};
    const crsExtent extent = {fromX, toX, fromY, toY};
    char message[1024] = {};
    return module->outsideAreaOfUse(crs.code, &extent, message, sizeof message) != 0 ? message
                                                                                   : "";
}

std::string esriWkt(const crsCode& crs, std::string& wkt) {
    std::string error;
    const geotiffModule* module = loadModule(error);
    if (module == nullptr) return "cannot look codes up: " + error;
    std::vector<char> text(std::size_t{1} << 16);
    if (module->esriWkt(crs.code, text.data(), text.size()) != 0) {
        return "PROJ " + std::string(text.data());
    }
    wkt = text.data();
    return {};
}

std::string crsText(const crsCode& crs) { return "EPSG:" + std::to_string(crs.code); }

std::string writeGeoTiff(int fd, const std::string& path, const finishedGrid& grid,
                         const georeference& where, const std::optional<crsCode>& crs) {
    if (grid.rows() == 0 || grid.cols() == 0) return "a GeoTIFF needs at least one cell";
    std::string error;
    const geotiffModule* module = loadModule(error);
    if (module == nullptr) return error;
    const std::vector<float> cells = northUpCells(grid);
    const std::string noData = shortestText(grid.empty);
    const geotiffRaster raster = {path.c_str(),
                                  fd,
                                  cells.data(),
                                  static_cast<std::size_t>(grid.rows()),
                                  static_cast<std::size_t>(grid.cols()),
                                  where.cornerX,
                                  where.cornerZ,
                                  where.cellX,
                                  where.cellZ,
                                  grid.empty,
                                  noData.c_str(),
                                  crs ? crs->code : 0,
                                  crs && crs->kind == crsKind::geographic ? 1 : 0};
    char message[512] = {};
    if (module->write(&raster, message, sizeof message) != 0) return message;
    return {};
}

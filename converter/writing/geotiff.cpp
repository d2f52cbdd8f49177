#include "converter/writing/geotiff.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <libdeflate.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/writing/geotiffmodule.h"
#include "converter/base/numbers.h"
#include "converter/writing/orderedblocks.h"

namespace {

const char* const moduleName = HMAPCONV_MODULE_NAME;

// The folders given by the caller, and the module found in them.
struct moduleState {
    std::vector<std::string> folders;
    bool tried = false;
    const geotiffModule* module = nullptr;
    std::string failure;
};

moduleState& state() {
    static moduleState loaded;
    return loaded;
}

// Why a file or folder that anyone but root or the caller could have
// changed is not to be trusted, or an empty string.
std::string distrust(const struct stat& status) {
    if ((status.st_mode & S_IWOTH) != 0) return "writable by others";
    if ((status.st_mode & S_IWGRP) != 0) return "writable by its group";
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) return "owned by another user";
    return {};
}

// Opens the module in folder for loading, when it is there and only root or
// the caller could have put it there; -1 when it is not there, and -1 with
// the reason in `refusal` when it may not be loaded. The descriptor is what
// gets loaded, so the file checked is the file run.
int openModule(const std::string& folder, const std::string& path, std::string& refusal) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    struct stat status {};
    const int fd = ::openat(dir, moduleName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int openError = errno;
    std::string why;
    if (fd < 0 && openError == ENOENT) {
        ::close(dir);
        return -1;
    }
    if (::fstat(dir, &status) != 0) {
        why = std::strerror(errno);
    } else if (const std::string folderWhy = distrust(status); !folderWhy.empty()) {
        why = "its folder is " + folderWhy;
    } else if (fd < 0) {
        why = openError == ELOOP ? "it is a symbolic link" : std::strerror(openError);
    } else if (::fstat(fd, &status) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        why = "it is not a regular file";
    } else if (const std::string fileWhy = distrust(status); !fileWhy.empty()) {
        why = "it is " + fileWhy;
    }
    ::close(dir);
    if (why.empty()) return fd;
    if (fd >= 0) ::close(fd);
    refusal = "refusing the GeoTIFF module '" + path + "': " + why;
    return -1;
}

// Loads the module from the first folder that holds one.
void loadFromFolders(moduleState& loaded) {
    for (const std::string& folder : loaded.folders) {
        const std::string path =
            std::filesystem::path(folder + "/" + moduleName).lexically_normal().string();
        const int fd = openModule(folder, path, loaded.failure);
        if (fd < 0) {
            if (loaded.failure.empty()) continue;
            return;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        void* handle = ::dlopen(self.c_str(), RTLD_NOW | RTLD_LOCAL);
        ::close(fd);
        if (handle == nullptr) {
            // dlerror() clears what it reports: asked once.
            const char* const said = ::dlerror();
            const std::string error = said != nullptr ? said : "unknown error";
            loaded.failure = error.find("allocate memory") != std::string::npos
                                 ? "not enough memory for loading the GeoTIFF module '" + path + "'"
                                 : "cannot load the GeoTIFF module '" + path + "': " + error;
            return;
        }
        const auto entry =
            reinterpret_cast<geotiffModuleEntry>(::dlsym(handle, geotiffModuleSymbol));
        const geotiffModule* found = entry != nullptr ? entry() : nullptr;
        if (found == nullptr || found->version != geotiffModuleVersion) {
            loaded.failure = "the GeoTIFF module '" + path + "' belongs to another version";
            return;
        }
        loaded.module = found;
        return;
    }
    loaded.failure = std::string("the GeoTIFF module ") + moduleName + " is not installed";
}

// The module, loaded at the first call; nullptr with what went wrong.
const geotiffModule* loadModule(std::string& error) {
    moduleState& loaded = state();
    if (!loaded.tried) {
        loaded.tried = true;
        loadFromFolders(loaded);
    }
    error = loaded.failure;
    return loaded.module;
}

constexpr std::size_t tileCells = geotiffTileSide * geotiffTileSide;

// One tile at a time, read from the grid, put through the floating-point
// predictor and deflated, as the module's writeTile takes it.
class tileEncoder {
public:
    explicit tileEncoder(const finishedGrid& grid)
        : grid(grid),
          reader(grid, geotiffTileSide),
          tile(tileCells),
          predicted(tileCells * sizeof(float)),
          // The fastest level: the predicted bytes of noisy heights hold few
          // matches, and level 4's search keeps the files only 1-2% smaller
          // in twice the time.
          compressor(libdeflate_alloc_compressor(1)) {
        if (compressor == nullptr) throw std::bad_alloc();
        packed.resize(libdeflate_zlib_compress_bound(compressor.get(), predicted.size()));
    }

    // Tile `index` of a raster `tilesAcross` tiles wide.
    void encode(std::size_t index, std::size_t tilesAcross) {
        const std::size_t top = index / tilesAcross * geotiffTileSide;
        const std::size_t left = index % tilesAcross * geotiffTileSide;
        const auto width = static_cast<std::size_t>(grid.rows());
        const auto height = static_cast<std::size_t>(grid.cols());
        std::fill(tile.begin(), tile.end(), grid.empty);
        reader.read(static_cast<std::int64_t>(top),
                    static_cast<std::int64_t>(std::min(geotiffTileSide, height - top)),
                    static_cast<std::int64_t>(left),
                    static_cast<std::int64_t>(std::min(geotiffTileSide, width - left)),
                    tile.data(), geotiffTileSide);
        for (std::size_t line = 0; line < geotiffTileSide; ++line) {
            predictLine(tile.data() + line * geotiffTileSide,
                        predicted.data() + line * geotiffTileSide * sizeof(float));
        }
        size = libdeflate_zlib_compress(compressor.get(), predicted.data(), predicted.size(),
                                        packed.data(), packed.size());
    }

    const unsigned char* bytes() const { return packed.data(); }
    std::size_t size = 0;

private:
    // The floating-point predictor: a line's floats split into their bytes,
    // the most significant of every float first, then each byte less the one
    // before it, across the whole line.
    static void predictLine(const float* cells, unsigned char* out) {
        constexpr std::size_t n = geotiffTileSide;
        for (std::size_t j = 0; j < n; ++j) {
            const auto bits = std::bit_cast<std::uint32_t>(cells[j]);
            out[j] = static_cast<unsigned char>(bits >> 24);
            out[n + j] = static_cast<unsigned char>(bits >> 16);
            out[2 * n + j] = static_cast<unsigned char>(bits >> 8);
            out[3 * n + j] = static_cast<unsigned char>(bits);
        }
        for (std::size_t i = 4 * n - 1; i > 0; --i) {
            out[i] = static_cast<unsigned char>(out[i] - out[i - 1]);
        }
    }

    struct freeCompressor {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };

    const finishedGrid& grid;
    northUpReader reader;
    std::vector<float> tile;
    std::vector<unsigned char> predicted;
    std::unique_ptr<libdeflate_compressor, freeCompressor> compressor;
    std::vector<unsigned char> packed;
};

// What the module said when it refused a tile.
struct tileRefused {};

// The module's message, or std::bad_alloc when it names memory: memory the
// libraries could not get is the run's.
std::string moduleFailure(const char* message) {
    std::string said = message;
    for (char& c : said) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (said.find("memory") != std::string::npos) throw std::bad_alloc();
    return message;
}

// Hands the module the raster's tiles in order, made on up to `threads`
// threads; returns what the module said of a tile it refused.
std::string writeTiles(const geotiffModule& module, void* file, const finishedGrid& grid,
                       int threads) {
    const std::size_t tilesAcross =
        (static_cast<std::size_t>(grid.rows()) + geotiffTileSide - 1) / geotiffTileSide;
    const std::size_t tilesDown =
        (static_cast<std::size_t>(grid.cols()) + geotiffTileSide - 1) / geotiffTileSide;
    const auto tiles = static_cast<std::int64_t>(tilesAcross * tilesDown);
    std::vector<tileEncoder> encoders;
    const std::size_t slots = orderedBlockSlots(tiles, threads);
    for (std::size_t e = 0; e < slots; ++e) encoders.emplace_back(grid);
    char message[512] = {};
    try {
        forEachBlockInOrder(
            tiles, threads,
            [&](std::size_t slot, std::int64_t index) {
                encoders[slot].encode(static_cast<std::size_t>(index), tilesAcross);
            },
            [&](std::size_t slot, std::int64_t index) {
                const tileEncoder& encoder = encoders[slot];
                if (module.writeTile(file, static_cast<std::size_t>(index), encoder.bytes(),
                                     encoder.size, message, sizeof message) != 0) {
                    throw tileRefused{};
                }
            });
    } catch (const tileRefused&) {
        return moduleFailure(message);
    }
    return {};
}

}  // namespace

void setGeotiffModuleFolders(std::vector<std::string> folders) {
    state().folders = std::move(folders);
}

std::vector<std::string> installedGeotiffModuleFolders() {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {};
    const std::string program(self, static_cast<std::size_t>(length));
    const std::string folder = program.substr(0, program.rfind('/'));
    if (folder.empty() || folder[0] != '/') return {};
    return {folder, folder + "/../" HMAPCONV_MODULE_LIBDIR "/hmapconv"};
}

std::string loadGeotiffModule() {
    std::string error;
    loadModule(error);
    return error;
}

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
                         const georeference& where, const std::optional<crsCode>& crs,
                         int threads) {
    if (grid.rows() == 0 || grid.cols() == 0) return "a GeoTIFF needs at least one cell";
    std::string error;
    const geotiffModule* module = loadModule(error);
    if (module == nullptr) return error;
    const std::string noData = shortestText(grid.empty);
    const geotiffRaster raster = {path.c_str(),
                                  fd,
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
    void* file = nullptr;
    if (module->begin(&raster, &file, message, sizeof message) != 0) {
        return moduleFailure(message);
    }
    std::string failure;
    try {
        failure = writeTiles(*module, file, grid, threads);
    } catch (...) {
        module->end(file, 0, message, sizeof message);
        throw;
    }
    if (!failure.empty()) {
        module->end(file, 0, message, sizeof message);
        return failure;
    }
    if (module->end(file, 1, message, sizeof message) != 0) return moduleFailure(message);
    return {};
}

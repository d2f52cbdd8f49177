#include "converter/app/commandline.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <istream>
#include <new>
#include <ostream>

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/base/numbers.h"
#include "converter/output/staging.h"
#include "converter/reading/tokenreader.h"

#ifndef HMAPCONV_VERSION
#define HMAPCONV_VERSION "unknown"
#endif

namespace {

const char* const shortUsage =
    "usage: hmapconv [-i FILE] [-o FILE] [-s VALUE] [OPTION]...\n";

enum longOnly {
    pngOption = 256,
    raw16Option,
    versionOption,
    threadsOption,
    cellOption,
    extentOption,
    upOption,
    combineOption,
    emptyOption,
    formatOption,
    columnsOption,
    skipHeightOption,
    ascOption,
    tifOption,
    raw32Option,
    rangeOption,
    padToOption,
    metaOption,
    crsOption
};

// A list of numbers separated by commas, each read at double precision;
// false unless there are exactly `count` finite ones.
bool parseNumbers(std::string_view text, std::size_t count, double* values) {
    std::size_t found = 0;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = trimmed(text.substr(0, comma));
        if (found == count || parseDouble(piece, values[found]) != numberStatus::ok ||
            !std::isfinite(values[found])) {
            return false;
        }
        ++found;
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return found == count;
}

// How many cells of `size` make `span`: the nearest whole number, when the
// quotient is within 1e-9 of it; -1 when it is not.
double wholeCells(double span, double size) {
    const double quotient = span / size;
    const double whole = std::nearbyint(quotient);
    if (!(whole >= 1.0) || std::fabs(quotient - whole) > 1e-9 * quotient) return -1.0;
    return whole;
}

// A float as --empty takes it: a number, or nan, inf and -inf in any case.
bool parseEmpty(std::string_view text, float& value) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "nan" || lower == "+nan" || lower == "-nan") {
        value = lower[0] == '-' ? -std::numeric_limits<float>::quiet_NaN()
                                : std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    if (lower == "inf" || lower == "+inf" || lower == "-inf") {
        value = lower[0] == '-' ? -std::numeric_limits<float>::infinity()
                                : std::numeric_limits<float>::infinity();
        return true;
    }
    return parseFloat(text, value) == numberStatus::ok;
}

// The option as the user typed it, from the argument getopt stopped at.
std::string typedOption(const char* argument, int shortOption) {
    const std::string_view text = argument;
    if (text.substr(0, 2) == "--") return std::string(text.substr(0, text.find('=')));
    return std::string("-") + static_cast<char>(shortOption);
}

command usageError(std::string error) {
    command result;
    result.kind = commandKind::usageError;
    result.error = std::move(error);
    return result;
}

}  // namespace

std::string usageText() {
    return std::string(shortUsage) +
           "\n"
           "Turns a point list into a height map: reads the point list, asks for a\n"
           "scaling constant, and writes the grid of heights.\n"
           "\n"
           "  -i, --input FILE   the point list (default hmapASCII.txt); - reads standard\n"
           "                     input, and then needs --scale\n"
           "  -o, --output FILE  the height map (default hmap.txt)\n"
           "  -s, --scale VALUE  the scaling constant, instead of asking for it\n"
           "      --png FILE     also write the grid as a 16-bit grayscale PNG\n"
           "      --raw16 FILE   also write it as raw little-endian 16-bit heights\n"
           "      --raw32 FILE   also write it as raw little-endian 32-bit floats\n"
           "      --asc FILE     also write it north up as an ESRI ASCII grid\n"
           "      --tif FILE     also write it north up as a 32-bit float GeoTIFF\n"
           "      --meta FILE    also write a JSON sidecar describing the run\n"
           "      --threads N    read with N threads at once (default: one per core)\n"
           "\n"
           "The grid:\n"
           "      --cell SIZE    cells of SIZE x SIZE (or --cell SX,SZ), on a lattice\n"
           "                     through 0, 0 that starts at the lowest point's cell;\n"
           "                     x and z are then read at double precision\n"
           "      --extent XMIN,ZMIN,XMAX,ZMAX\n"
           "                     the grid covers exactly XMIN <= x < XMAX and\n"
           "                     ZMIN <= z < ZMAX, a whole number of cells; points\n"
           "                     outside are skipped\n"
           "      --up z         the input is Z-up: z is the height, y the second axis\n"
           "      --combine MODE what a cell holds when several points land in it:\n"
           "                     last (default), first, min, max, mean, count, range\n"
           "      --empty VALUE  what cells no point reached hold (default 0; nan,\n"
           "                     inf, -inf allowed)\n"
           "\n"
           "The point list:\n"
           "      --format F     points (default: 13 header words, a record count,\n"
           "                     seven numbers a record), xyz (x y z, one point a\n"
           "                     line, blanks or commas between) or csv (a header\n"
           "                     row, commas or semicolons between)\n"
           "      --columns X,Y,H  the csv columns of x, y and the height, by name\n"
           "                     or number (default: x, y, z or easting, northing,\n"
           "                     elevation/height, else the first three)\n"
           "      --skip-height V  points whose height is V are holes, skipped like\n"
           "                     nan heights\n"
           "\n"
           "The outputs:\n"
           "      --range LOW,HIGH\n"
           "                     map heights LOW..HIGH onto the 16-bit levels 0..65535,\n"
           "                     clamping outside values (default: lowest..highest)\n"
           "      --pad-to N     pad the PNG, raw16 and raw32 to N x N by repeating the\n"
           "                     last row and column; --pad-to pow2+1 picks the smallest\n"
           "                     2^k + 1 from 33 up that holds the grid\n"
           "      --crs EPSG:N   record this coordinate system in the GeoTIFF\n"
           "\n"
           "Other:\n"
           "  -q, --quiet        no warnings and no notes, only errors\n"
           "  -h, --help         show this help\n"
           "      --version      show the version\n";
}

command parseCommandLine(int argc, char** argv) {
    static const option longOptions[] = {
        {"input", required_argument, nullptr, 'i'},
        {"output", required_argument, nullptr, 'o'},
        {"scale", required_argument, nullptr, 's'},
        {"png", required_argument, nullptr, pngOption},
        {"raw16", required_argument, nullptr, raw16Option},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, versionOption},
        {"threads", required_argument, nullptr, threadsOption},
        {"cell", required_argument, nullptr, cellOption},
        {"extent", required_argument, nullptr, extentOption},
        {"up", required_argument, nullptr, upOption},
        {"combine", required_argument, nullptr, combineOption},
        {"empty", required_argument, nullptr, emptyOption},
        {"format", required_argument, nullptr, formatOption},
        {"columns", required_argument, nullptr, columnsOption},
        {"skip-height", required_argument, nullptr, skipHeightOption},
        {"asc", required_argument, nullptr, ascOption},
        {"tif", required_argument, nullptr, tifOption},
        {"raw32", required_argument, nullptr, raw32Option},
        {"range", required_argument, nullptr, rangeOption},
        {"pad-to", required_argument, nullptr, padToOption},
        {"meta", required_argument, nullptr, metaOption},
        {"crs", required_argument, nullptr, crsOption},
        {nullptr, 0, nullptr, 0},
    };
    command result;
    runOptions& options = result.options;
    bool upGiven = false, columnsGiven = false;
    // getopt keeps its place in globals: start afresh, and let it print nothing.
    optind = 0;
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, ":i:o:s:qh", longOptions, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'i':
            options.input = optarg;
            break;
        case 'o':
            options.output = optarg;
            break;
        case 's': {
            float scale = 0.0f;
            const std::string_view text = trimmed(optarg);
            if (parseFloat(text, scale) != numberStatus::ok) {
                return usageError("--scale needs a number in the single-precision range, not " +
                                  quoted(text));
            }
            options.scale = scale;
            break;
        }
        case pngOption:
            options.png = optarg;
            break;
        case raw16Option:
            options.raw16 = optarg;
            break;
        case threadsOption: {
            std::int32_t threads = 0;
            const std::string_view text = trimmed(optarg);
            if (parseInt32(text, threads) != numberStatus::ok || threads < 1 || threads > 1024) {
                return usageError("--threads needs a whole number from 1 to 1024, not " +
                                  quoted(text));
            }
            options.threads = threads;
            break;
        }
        case cellOption: {
            double sizes[2] = {};
            const std::string_view text = trimmed(optarg);
            if (parseNumbers(text, 1, sizes)) {
                sizes[1] = sizes[0];
            } else if (!parseNumbers(text, 2, sizes)) {
                return usageError("--cell needs SIZE or SX,SZ, finite numbers, not " +
                                  quoted(text));
            }
            if (!(sizes[0] > 0.0) || !(sizes[1] > 0.0)) {
                return usageError("--cell needs sizes greater than 0, not " + quoted(text));
            }
            options.grid.worldMode = true;
            options.grid.cellX = sizes[0];
            options.grid.cellZ = sizes[1];
            break;
        }
        case extentOption: {
            double e[4] = {};
            const std::string_view text = trimmed(optarg);
            if (!parseNumbers(text, 4, e)) {
                return usageError("--extent needs XMIN,ZMIN,XMAX,ZMAX, four finite numbers, not " +
                                  quoted(text));
            }
            if (!(e[2] > e[0]) || !(e[3] > e[1])) {
                return usageError("--extent needs XMAX above XMIN and ZMAX above ZMIN, not " +
                                  quoted(text));
            }
            options.grid.worldMode = options.grid.hasExtent = true;
            options.grid.xMin = e[0];
            options.grid.zMin = e[1];
            options.grid.xMax = e[2];
            options.grid.zMax = e[3];
            break;
        }
        case upOption: {
            const std::string_view text = trimmed(optarg);
            if (text != "y" && text != "z") {
                return usageError("--up needs y or z, not " + quoted(text));
            }
            options.zUp = text == "z";
            upGiven = true;
            break;
        }
        case combineOption: {
            const std::string_view text = trimmed(optarg);
            const auto* found =
                std::find_if(std::begin(combineModeNames), std::end(combineModeNames),
                             [&](const namedCombineMode& m) { return text == m.name; });
            if (found == std::end(combineModeNames)) {
                return usageError("--combine needs last, first, min, max, mean, count or range, "
                                  "not " + quoted(text));
            }
            options.grid.combine = found->mode;
            break;
        }
        case formatOption: {
            const std::string_view text = trimmed(optarg);
            if (text == "points") {
                options.format = listFormat::points;
            } else if (text == "xyz") {
                options.format = listFormat::xyz;
            } else if (text == "csv") {
                options.format = listFormat::csv;
            } else {
                return usageError("--format needs points, xyz or csv, not " + quoted(text));
            }
            break;
        }
        case columnsOption: {
            const std::string_view text = optarg;
            options.columns.clear();
            for (std::size_t at = 0;;) {
                const std::size_t comma = text.find(',', at);
                options.columns.emplace_back(trimmed(text.substr(at, comma - at)));
                if (comma == std::string_view::npos) break;
                at = comma + 1;
            }
            const bool anyEmpty = std::any_of(options.columns.begin(), options.columns.end(),
                                              [](const std::string& c) { return c.empty(); });
            if (options.columns.size() != 3 || anyEmpty) {
                return usageError("--columns needs X,Y,H: three column names or numbers, not " +
                                  quoted(text));
            }
            columnsGiven = true;
            break;
        }
        case skipHeightOption: {
            const std::string_view text = trimmed(optarg);
            if (parseFloat(text, options.grid.skipHeight) != numberStatus::ok) {
                return usageError("--skip-height needs a number in the single-precision range, "
                                  "not " + quoted(text));
            }
            options.grid.hasSkipHeight = true;
            break;
        }
        case emptyOption: {
            const std::string_view text = trimmed(optarg);
            if (!parseEmpty(text, options.empty)) {
                return usageError("--empty needs a number in the single-precision range, nan, "
                                  "inf or -inf, not " + quoted(text));
            }
            options.emptyGiven = true;
            break;
        }
        case ascOption:
            options.asc = optarg;
            break;
        case tifOption:
            options.tif = optarg;
            break;
        case raw32Option:
            options.raw32 = optarg;
            break;
        case metaOption:
            options.meta = optarg;
            break;
        case rangeOption: {
            const std::string_view text = trimmed(optarg);
            const std::size_t comma = text.find(',');
            float low = 0.0f, high = 0.0f;
            if (comma == std::string_view::npos ||
                parseFloat(trimmed(text.substr(0, comma)), low) != numberStatus::ok ||
                parseFloat(trimmed(text.substr(comma + 1)), high) != numberStatus::ok ||
                !(low < high)) {
                return usageError("--range needs LOW,HIGH, finite numbers with LOW below HIGH, "
                                  "not " + quoted(text));
            }
            options.range = heightRange{low, high, true};
            break;
        }
        case padToOption: {
            const std::string_view text = trimmed(optarg);
            std::int32_t side = 0;
            if (text == "pow2+1") {
                options.padTo = padRequest{0, true};
            } else if (parseInt32(text, side) == numberStatus::ok && side >= 1) {
                options.padTo = padRequest{side, false};
            } else {
                return usageError("--pad-to needs a whole number above 0 or pow2+1, not " +
                                  quoted(text));
            }
            break;
        }
        case crsOption: {
            const std::string_view text = trimmed(optarg);
            crsCode crs;
            if (const std::string error = parseCrs(text, crs); !error.empty()) {
                return usageError("--crs " + error + ", not " + quoted(text));
            }
            options.crs = crs;
            break;
        }
        case 'q':
            options.quiet = true;
            break;
        case 'h':
            result.kind = commandKind::help;
            break;
        case versionOption:
            result.kind = commandKind::version;
            break;
        case ':':
            return usageError("option '" + typedOption(argv[optind - 1], optopt) +
                              "' needs a value");
        default: {
            const std::string typed = typedOption(argv[optind - 1], optopt);
            // A known long option with "=value" that takes none.
            if (typed.size() > 2 && typed[1] == '-' && optopt != 0) {
                return usageError("option '" + typed + "' takes no value");
            }
            return usageError("unknown option '" + typed + "'");
        }
        }
    }
    if (optind < argc) return usageError(std::string("unexpected argument '") + argv[optind] + "'");
    if (result.kind != commandKind::run) return result;

    if (upGiven && options.format != listFormat::points) {
        return usageError("--up is for the points format; in xyz and csv the height is the "
                          "third value");
    }
    if (columnsGiven && options.format != listFormat::csv) {
        return usageError("--columns is for --format csv");
    }
    if (options.grid.hasExtent) {
        gridSettings& grid = options.grid;
        grid.extentRows = wholeCells(grid.xMax - grid.xMin, grid.cellX);
        grid.extentCols = wholeCells(grid.zMax - grid.zMin, grid.cellZ);
        if (grid.extentRows < 0 || grid.extentCols < 0) {
            return usageError("--extent must be a whole number of cells along each axis; with "
                              "cells of " + shortestText(grid.cellX) + " x " +
                              shortestText(grid.cellZ) + " it is " +
                              shortestText((grid.xMax - grid.xMin) / grid.cellX) + " x " +
                              shortestText((grid.zMax - grid.zMin) / grid.cellZ));
        }
    }

    if (options.crs && !options.tif) return usageError("--crs needs --tif");
    const bool image = options.png || options.raw16 || options.raw32;
    if (options.range && !image) return usageError("--range needs --png, --raw16 or --raw32");
    if (options.padTo && !image) return usageError("--pad-to needs --png, --raw16 or --raw32");
    if (options.tif) {
        // The TIFF library seeks back to write its directory.
        struct stat status {};
        if (::stat(options.tif->c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
            !S_ISDIR(status.st_mode)) {
            return usageError("--tif needs a regular file, and '" + *options.tif +
                              "' is a FIFO, a device or a socket");
        }
    }
    const auto optionalPath = [](const std::optional<std::string>& path) {
        return path ? &*path : nullptr;
    };
    struct named {
        const char* option;
        const std::string* path;  // null when not asked for
        fileIdentity identity;
    };
    named files[] = {{"--input", &options.input, {}},
                     {"--output", &options.output, {}},
                     {"--png", optionalPath(options.png), {}},
                     {"--raw16", optionalPath(options.raw16), {}},
                     {"--raw32", optionalPath(options.raw32), {}},
                     {"--asc", optionalPath(options.asc), {}},
                     {"--tif", optionalPath(options.tif), {}},
                     {"--meta", optionalPath(options.meta), {}}};
    for (named& file : files) {
        if (file.path == nullptr) continue;
        if (file.path->empty()) return usageError(std::string(file.option) + " needs a file name");
    }
    const bool standardInput = options.input == "-";
    files[0].identity = standardInput ? identifyDescriptor(0) : identifyPath(options.input);
    if (!options.scale && (standardInput || sameFile(files[0].identity, identifyDescriptor(0)))) {
        return usageError("reading the point list from standard input needs --scale");
    }
    // Before anything is made: by device and inode, so that links, "./x"
    // and names not made yet are caught too. Only /dev/null may be shared.
    for (std::size_t i = 1; i < std::size(files); ++i) {
        if (files[i].path != nullptr) files[i].identity = identifyPath(*files[i].path);
    }
    for (std::size_t i = 0; i < std::size(files); ++i) {
        if (files[i].path == nullptr) continue;
        for (std::size_t j = i + 1; j < std::size(files); ++j) {
            if (files[j].path == nullptr) continue;
            const bool same = files[i].identity.known && files[j].identity.known
                                  ? sameFile(files[i].identity, files[j].identity) &&
                                        !files[i].identity.nullDevice
                                  : (i > 0 || !standardInput) && *files[i].path == *files[j].path;
            if (same) {
                return usageError(std::string(files[i].option) + " and " + files[j].option +
                                  " name the same file '" +
                                  (i == 0 && standardInput ? "<stdin>" : *files[i].path) + "'");
            }
        }
    }
    return result;
}

namespace {

// 0 when text reached out; else a message and 1.
int show(const std::string& text, std::ostream& out, std::ostream& diagnostics) {
    errno = 0;
    out << text << std::flush;
    if (out) return 0;
    const int error = errno;
    diagnostics << "hmapconv: cannot write to standard output"
                << (error != 0 ? std::string(": ") + std::strerror(error) : std::string())
                << '\n'
                << std::flush;
    return 1;
}

int runCommand(int argc, char** argv, std::istream& console, std::ostream& out,
               std::ostream& diagnostics) {
    const command parsed = parseCommandLine(argc, argv);
    switch (parsed.kind) {
    case commandKind::help:
        return show(usageText(), out, diagnostics);
    case commandKind::version:
        return show(std::string("hmapconv ") + HMAPCONV_VERSION + "\n", out, diagnostics);
    case commandKind::usageError:
        diagnostics << "hmapconv: " << parsed.error << '\n'
                    << shortUsage << "Try 'hmapconv --help' for more.\n"
                    << std::flush;
        return 2;
    case commandKind::run:
        break;
    }
    runOptions options = parsed.options;
    options.showProgress = ::isatty(2) == 1;
    return runConversion(options, console, out, diagnostics);
}

}  // namespace

int hmapconvMain(int argc, char** argv, std::istream& console, std::ostream& out,
                 std::ostream& diagnostics) {
    try {
        return runCommand(argc, argv, console, out, diagnostics);
    } catch (const std::bad_alloc&) {
        // The run has rolled back its outputs on the way here.
        diagnostics << "hmapconv: not enough memory for the run\n" << std::flush;
        return 1;
    }
}

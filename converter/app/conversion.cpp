#include "converter/app/conversion.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <istream>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/writing/asciigrid.h"
#include "converter/writing/geotiff.h"
#include "converter/grid/heightgrid.h"
#include "converter/writing/heightimage.h"
#include "converter/writing/heightmapfile.h"
#include "converter/base/numbers.h"
#include "converter/output/outputfile.h"
#include "converter/reading/pointreader.h"
#include "converter/output/staging.h"
#include "converter/writing/sidecar.h"
#include "converter/reading/tokenreader.h"

namespace {

const char* const programName = "hmapconv";
const char* const promptText = "Enter a Scaling Constant:";

std::string systemError(const char* verb, const std::string& fileName, int error) {
    return std::string("cannot ") + verb + " '" + fileName + "': " + std::strerror(error);
}

// A whole number held in a double, with all its digits.
std::string wholeNumber(double value) {
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 0);
    return std::string(text, result.ptr);
}

// The shortest text that reads back as the same float.
std::string shortest(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Messages on standard error, and the progress line that they first wipe.
class messages {
public:
    messages(std::ostream& out, bool showProgress) : out(out), showProgress(showProgress) {}

    void report(const std::string& message) {
        clearProgress();
        out << programName << ": " << message << '\n' << std::flush;
    }

    void progress(const std::string& what, std::uint64_t done, std::uint64_t total) {
        if (!showProgress || total == 0) return;
        const auto percent = static_cast<int>(std::min<std::uint64_t>(done * 100 / total, 100));
        if (percent == shownPercent && what == shownWhat) return;
        shownPercent = percent;
        shownWhat = what;
        const std::string text =
            std::string(programName) + ": " + what + " " + std::to_string(percent) + "%";
        out << '\r' << text;
        // Spaces over whatever a longer earlier line left.
        if (text.size() < width) out << std::string(width - text.size(), ' ') << '\r' << text;
        out << std::flush;
        width = std::max(width, text.size());
    }

    void clearProgress() {
        if (width == 0) return;
        out << '\r' << std::string(width, ' ') << '\r' << std::flush;
        width = 0;
        shownPercent = -1;
    }

private:
    std::ostream& out;
    bool showProgress;
    std::size_t width = 0;
    int shownPercent = -1;
    std::string shownWhat;
};

// The input's name in messages.
std::string inputLabel(const runOptions& options) {
    return options.input == "-" ? "<stdin>" : options.input;
}

int threadCount(const runOptions& options) {
    return options.threads > 0 ? options.threads : defaultThreads();
}

// Reads and checks the whole point list into the grid; an empty message
// means success.
std::string readGrid(const runOptions& options, messages& console, heightGrid& grid,
                     readSummary& summary) {
    const bool standardInput = options.input == "-";
    const std::string label = inputLabel(options);
    const int fd = standardInput ? 0 : ::open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemError("open", options.input, errno);
    struct stat status {};
    const std::int64_t fileSize =
        ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : -1;
    std::function<void(std::uint64_t)> progress;
    if (fileSize > 0 && static_cast<std::uint64_t>(fileSize) > options.progressThreshold) {
        progress = [&](std::uint64_t bytes) {
            console.progress("reading " + label, bytes, static_cast<std::uint64_t>(fileSize));
        };
    }
    readerSettings settings;
    settings.threads = threadCount(options);
    settings.layout.doubleHorizontal = options.grid.worldMode;
    settings.format = options.format;
    settings.lines.doubleHorizontal = options.grid.worldMode;
    settings.columns = options.columns;
    if (options.zUp) {
        settings.layout.roles[2] = fieldRole::second;
        settings.layout.roles[3] = fieldRole::height;
    }
    settings.progress = progress;
    if (grid.locatesAhead()) {
        // The reading threads find the cells; only the heights join them in
        // input order.
        settings.locate = [&grid](const pointBatch& points, std::uint32_t* cells) {
            grid.locate(points.first, points.height, points.second, points.count, cells);
        };
    }
    std::string error;
    try {
        error = readPoints(fd, label, settings, [&grid](const pointBatch& points) {
            if (points.cells != nullptr) {
                grid.addLocated(points.cells, points.height, points.count);
            } else {
                grid.add(points.first, points.height, points.second, points.count);
            }
        }, &summary);
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the grid of " + label;
    }
    if (!standardInput) ::close(fd);
    console.clearProgress();
    return error;
}

void appendNumber(outputFile& output, double value) {
    char text[maxGeneralLength];
    output.append(std::string_view(text, formatGeneral(value, text)));
}

// The scaling constant from the console, re-prompting after each entry that
// is not a number; nothing when the input ends first.
std::optional<float> askScale(std::istream& input, std::ostream& prompt, messages& console) {
    prompt << promptText << std::endl;
    std::string line;
    while (std::getline(input, line)) {
        const std::string_view entry = trimmed(line);
        if (entry.empty()) continue;
        float scale = 0.0f;
        switch (parseFloat(entry, scale)) {
        case numberStatus::ok:
            return scale;
        case numberStatus::notNumber:
            console.report(quoted(entry) + " is not a number; enter the scaling constant again");
            break;
        case numberStatus::outOfRange:
            console.report(quoted(entry) +
                           " is beyond the single-precision range; enter the scaling constant "
                           "again");
            break;
        }
        prompt << promptText << std::endl;
    }
    return std::nullopt;
}

// What a GIS raster writes for a cell that no point reached.
constexpr float defaultNoData = -9999.0f;

// What the sidecar records of a run; padSide 0 when not padded.
sidecarContent describeRun(const runOptions& options, const heightGrid& grid, float scale,
                           const std::optional<heightRange>& range, std::uint64_t clamped,
                           std::int64_t padSide) {
    sidecarContent run;
    run.inputFile = options.input;
    run.zUp = options.zUp;
    run.pointsUsed = grid.used();
    run.pointsSkipped = grid.skipped();
    run.rows = grid.rows();
    run.cols = grid.cols();
    run.worldMode = options.grid.worldMode;
    run.where = georeferenceOf(grid);
    run.combine = options.grid.combine;
    run.scale = scale;
    run.empty = options.empty;
    if (options.crs) run.crs = crsText(*options.crs);
    const float noData = options.emptyGiven ? options.empty : defaultNoData;
    const std::int64_t imageRows = padSide > 0 ? padSide : grid.rows();
    const std::int64_t imageCols = padSide > 0 ? padSide : grid.cols();
    const bool padded = padSide > 0;
    const auto image = [&](const char* key, const std::string& file,
                           std::optional<float> noData) -> sidecarOutput {
        return {key, file, imageCols, imageRows, false, padded, noData};
    };
    const auto raster = [&](const char* key, const std::string& file) -> sidecarOutput {
        return {key, file, grid.rows(), grid.cols(), true, std::nullopt, noData};
    };
    run.outputs.push_back({"heightMap", options.output, grid.cols(), grid.rows(), false, {}, {}});
    if (options.png) run.outputs.push_back(image("png", *options.png, std::nullopt));
    if (options.raw16) run.outputs.push_back(image("raw16", *options.raw16, std::nullopt));
    if (options.raw32) run.outputs.push_back(image("raw32", *options.raw32, options.empty));
    if (options.asc) run.outputs.push_back(raster("asc", *options.asc));
    if (options.tif) run.outputs.push_back(raster("tif", *options.tif));
    if (range) {
        run.levels = sidecarLevels{range->lowest, range->highest, clamped,
                                   padded ? std::optional<std::int64_t>(padSide) : std::nullopt};
    }
    return run;
}

}  // namespace

int runConversion(const runOptions& options, std::istream& console, std::ostream& prompt,
                  std::ostream& diagnostics) {
    messages log(diagnostics, options.showProgress);
    const std::string input = inputLabel(options);

    heightGrid grid{options.grid};
    const gridSettings& world = options.grid;
    const std::string secondAxis = options.zUp || options.format != listFormat::points ? "y" : "z";
    readSummary summary;
    if (const std::string error = readGrid(options, log, grid, summary); !error.empty()) {
        log.report(error);
        return 1;
    }
    if (summary.headerLines > 0 && !options.quiet) {
        log.report(input + ": skipped " + std::to_string(summary.headerLines) + " header " +
                   (summary.headerLines == 1 ? "line" : "lines"));
    }

    const double rowsNeeded = grid.rowsNeeded();
    const double colsNeeded = grid.colsNeeded();
    if (!grid.fits()) {
        if (world.worldMode) {
            log.report(input + ": " + (world.hasExtent ? "the extent needs" : "the points need") +
                       " a grid of " + wholeNumber(rowsNeeded) + " rows and " +
                       wholeNumber(colsNeeded) + " cols of cells " + shortestText(world.cellX) +
                       " x " + shortestText(world.cellZ) + ", more than the limit of " +
                       std::to_string(maxGridSide) + " rows, " + std::to_string(maxGridSide) +
                       " cols and " + std::to_string(maxGridCells) +
                       " cells; a larger --cell makes fewer");
            return 1;
        }
        log.report(input + ": the points need a grid of " + wholeNumber(rowsNeeded) +
                   " rows and " + wholeNumber(colsNeeded) + " cols, more than the limit of " +
                   std::to_string(maxGridSide) + " rows, " + std::to_string(maxGridSide) +
                   " cols and " + std::to_string(maxGridCells) + " cells");
        return 1;
    }
    const auto rows = static_cast<std::int32_t>(rowsNeeded);
    const auto cols = static_cast<std::int32_t>(colsNeeded);
    if (world.worldMode && !options.quiet) {
        log.report("grid " + std::to_string(rows) + " rows x " + std::to_string(cols) +
                   " cols, cells " + shortestText(world.cellX) + " x " +
                   shortestText(world.cellZ) + ", lower corner x " +
                   shortestText(grid.cornerX()) + ", " + secondAxis + " " +
                   shortestText(grid.cornerZ()));
    }
    if (options.png && (rows == 0 || cols == 0) && !options.padTo) {
        log.report(input + ": the grid has " + std::to_string(rows) + " rows and " +
                   std::to_string(cols) + " cols, and a PNG needs at least one pixel");
        return 1;
    }
    // GIS rasters, float raw and sidecar: what can be known before writing.
    if ((options.asc || options.tif) && (rows == 0 || cols == 0)) {
        log.report(input + ": the grid has " + std::to_string(rows) + " rows and " +
                   std::to_string(cols) + " cols, and " +
                   (options.asc ? "an ASCII grid" : "a GeoTIFF") + " needs at least one cell");
        return 1;
    }
    std::int64_t padSide = 0;
    if (options.padTo) {
        std::string error;
        padSide = paddedSide(rows, cols, *options.padTo, error);
        if (padSide < 0) {
            log.report(input + ": " + error);
            return 1;
        }
    }

    // Opened only now that the input is known to be good; every output is
    // staged and put in place at the end, or left as it was on any failure.
    stagedOutputs outputs;
    outputFile& text = outputs.add(options.output);
    outputFile* const png = options.png ? &outputs.add(*options.png) : nullptr;
    outputFile* const raw16 = options.raw16 ? &outputs.add(*options.raw16) : nullptr;
    outputFile* const raw32 = options.raw32 ? &outputs.add(*options.raw32) : nullptr;
    outputFile* const asc = options.asc ? &outputs.add(*options.asc) : nullptr;
    outputFile* const tif = options.tif ? &outputs.add(*options.tif) : nullptr;
    outputFile* const meta = options.meta ? &outputs.add(*options.meta) : nullptr;
    const auto fail = [&](const std::string& message) {
        outputs.rollback();
        log.report(message);
        return 1;
    };
    if (const std::string error = outputs.openAll(); !error.empty()) return fail(error);

    text.append(std::to_string(rows) + "\n" + std::to_string(cols) + "\n");
    // The size is in the named file while the prompt waits.
    if (!options.scale) {
        if (const std::string error = outputs.publishEarly(text); !error.empty()) return fail(error);
    }

    const std::optional<float> scale =
        options.scale ? options.scale : askScale(console, prompt, log);
    if (!scale) {
        return fail("the input ended before a scaling constant; " + options.output +
                    " not written");
    }
    appendNumber(text, *scale);
    text.append("\n\n");

    const std::uint64_t skipped = grid.skipped();
    const int threads = threadCount(options);
    const finishedGrid cells{grid, *scale, options.empty};
    const std::uint64_t cellCount =
        static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
    const bool writeProgress = 2 * cellCount > options.progressThreshold;
    const std::string writing = "writing " + options.output;
    writeHeightMapRows(text, cells, threads, [&](std::int64_t done) {
        if (writeProgress) {
            log.progress(writing, static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(rows));
        }
    });
    log.clearProgress();

    std::optional<heightRange> range;
    std::uint64_t clamped = 0;
    if (png || raw16) {
        range = options.range ? *options.range : findHeightRange(cells);
        clamped = countClamped(cells, *range);
        if (png) {
            if (const std::string error = writePng(*png, cells, *range, padSide);
                !error.empty()) {
                return fail("cannot write '" + *options.png + "': " + error);
            }
        }
        if (raw16) writeRaw16(*raw16, cells, *range, padSide);
    }
    // GIS rasters, float raw and sidecar. The rasters hold their own no-data
    // value where no point landed; the GeoTIFF library writes on its own,
    // through the staged file's descriptor.
    if (raw32) writeRaw32(*raw32, cells, padSide);
    if (asc || tif) {
        const finishedGrid rasterCells{grid, *scale,
                                       options.emptyGiven ? options.empty : defaultNoData};
        const georeference where = georeferenceOf(grid);
        try {
            if (asc) {
                if (const std::string error = writeAsciiGrid(*asc, rasterCells, where);
                    !error.empty()) {
                    return fail("cannot write '" + *options.asc + "': " + error);
                }
            }
            if (tif) {
                if (const std::string error =
                        writeGeoTiff(tif->descriptor(), *options.tif, rasterCells, where, options.crs);
                    !error.empty()) {
                    return fail("cannot write '" + *options.tif + "': " + error);
                }
            }
        } catch (const std::bad_alloc&) {
            return fail("not enough memory to turn the grid north up");
        }
    }
    if (meta) writeSidecar(*meta, describeRun(options, grid, *scale, range, clamped, padSide));
    if (const std::string error = outputs.commit(); !error.empty()) return fail(error);

    if (range && !options.quiet) {
        const std::string clampedText =
            options.range ? ", " + std::to_string(clamped) +
                                (clamped == 1 ? " cell" : " cells") + " outside clamped"
                          : "";
        log.report(range->anyFinite && range->lowest < range->highest
                       ? "heights " + shortest(range->lowest) + " to " +
                             shortest(range->highest) + " are stored as 0 to 65535" +
                             clampedText
                       : "the heights are flat" +
                             (range->anyFinite ? " at " + shortest(range->lowest) : "") +
                             ", stored as 0");
    }

    const std::uint64_t holes = grid.holes(), outside = skipped - holes;
    if (outside > 0 && !options.quiet) {
        log.report(input + ": warning: skipped " + std::to_string(outside) +
                   (outside == 1 ? " point" : " points") +
                   (world.hasExtent ? " outside the extent"
                    : world.worldMode
                        ? " that select no cell"
                        : " with x or " + secondAxis + " at or below -1, which select no cell"));
    }
    if (holes > 0 && !options.quiet) {
        log.report(input + ": warning: skipped " + std::to_string(holes) +
                   (holes == 1 ? " point" : " points") + " without a height (" +
                   (world.hasSkipHeight ? "nan or " + shortestText(world.skipHeight) : "nan") +
                   ")");
    }
    return 0;
}

#include "converter/app/conversion.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <istream>
#include <limits>
#include <new>
#include <optional>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/app/messages.h"
#include "converter/app/runnotes.h"
#include "converter/base/numbers.h"
#include "converter/base/sharedcores.h"
#include "converter/base/text.h"
#include "converter/grid/fill.h"
#include "converter/grid/heightgrid.h"
#include "converter/output/outputfile.h"
#include "converter/output/staging.h"
#include "converter/reading/inputformats.h"
#include "converter/reading/pointreader.h"
#include "converter/writing/outputtable.h"

namespace {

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

int threadCount(const runOptions& options) {
    return options.threads > 0 ? options.threads : defaultThreads();
}

// How the reader reads the point list, for every pass.
readerSettings readerSettingsFor(const runOptions& options) {
    readerSettings settings;
    settings.threads = threadCount(options);
    settings.layout.doubleHorizontal = options.grid.worldMode;
    settings.format = options.format;
    settings.lines.doubleHorizontal = options.grid.worldMode;
    settings.columns = options.columns;
    settings.lines.decimalComma = options.decimalComma;
    if (options.zUp) {
        settings.layout.roles[2] = fieldRole::second;
        settings.layout.roles[3] = fieldRole::height;
    }
    return settings;
}

// What reading skipped, and which CSV columns it read.
void noteReading(const runOptions& options, const readSummary& summary, messages& log) {
    if (options.quiet) return;
    if (summary.headerLines > 0) {
        log.report(inputLabel(options) + ": skipped " + std::to_string(summary.headerLines) +
                   " header " + (summary.headerLines == 1 ? "line" : "lines"));
    }
    if (options.format == listFormat::csv) {
        std::string columns[3];
        for (std::size_t role = 0; role < 3; ++role) {
            columns[role] = std::to_string(summary.columns[role] + 1) + " (" +
                            summary.columnNames[role] + ")";
        }
        log.report(inputLabel(options) + ": x, y and the height from columns " + columns[0] +
                   ", " + columns[1] + " and " + columns[2]);
    }
}

// Reads and checks the whole point list into the grid; an empty message
// means success.
std::string readGrid(const runOptions& options, int fd, messages& console, heightGrid& grid,
                     readSummary& summary) {
    const std::string label = inputLabel(options);
    struct stat status {};
    const std::int64_t fileSize =
        ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : -1;
    // A file in percent, a pipe in bytes.
    const std::string reading = "reading " + label;
    const std::function<void(std::uint64_t)> progress = [&](std::uint64_t bytes) {
        console.progress(reading, bytes, fileSize > 0 ? static_cast<std::uint64_t>(fileSize) : 0,
                         true);
    };
    readerSettings settings = readerSettingsFor(options);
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
    console.clearProgress();
    return error;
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

// The grid's size and the images' square, once the points are read.
struct gridPlan {
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    std::int64_t padSide = 0;
};

std::string tooLarge(const runOptions& options, const heightGrid& grid) {
    const gridSettings& world = grid.settings();
    const std::string limit = ", more than the limit of " + std::to_string(maxGridSide) +
                              " rows, " + std::to_string(maxGridSide) + " cols and " +
                              std::to_string(maxGridCells) + " cells";
    const std::string size = wholeNumber(grid.rowsNeeded()) + " rows and " +
                             wholeNumber(grid.colsNeeded()) + " cols";
    if (!world.worldMode) return inputLabel(options) + ": the points need a grid of " + size + limit;
    return inputLabel(options) + ": " + (world.hasExtent ? "the extent needs" : "the points need") +
           " a grid of " + size + " of cells " + shortestText(world.cellX) + " x " +
           shortestText(world.cellZ) + limit +
           (options.sizeX > 0 ? "; a smaller --size makes fewer" : "; a larger --cell makes fewer");
}

// The points' bounds, for --size without --extent: the extent becomes
// [lowest, highest] of the points that have a height, read in a first pass
// over the file, after which it is put back where it started.
std::string findExtent(const runOptions& options, int fd, gridSettings& grid) {
    if (options.sizeX == 0 || grid.hasExtent) return {};
    const std::string label = inputLabel(options);
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    const double inf = std::numeric_limits<double>::infinity();
    double low[2] = {inf, inf}, high[2] = {-inf, -inf};
    const auto widen = [&](const pointBatch& points) {
        for (std::size_t i = 0; i < points.count; ++i) {
            const float h = points.height[i];
            const double x = points.first[i], z = points.second[i];
            if (std::isnan(h) || (grid.hasSkipHeight && h == grid.skipHeight) ||
                !std::isfinite(x) || !std::isfinite(z)) {
                continue;
            }
            low[0] = std::min(low[0], x);
            high[0] = std::max(high[0], x);
            low[1] = std::min(low[1], z);
            high[1] = std::max(high[1], z);
        }
    };
    std::string error = readPoints(fd, label, readerSettingsFor(options), widen);
    if (error.empty() && ::lseek(fd, start, SEEK_SET) != start) {
        error = systemError("seek back in", label, errno);
    }
    if (!error.empty()) return error;
    const std::string areaHint = "; --extent gives the grid an area";
    if (low[0] > high[0]) return label + ": no point has a height to find the bounds of" + areaHint;
    grid.hasExtent = true;
    grid.xMin = low[0];
    grid.zMin = low[1];
    grid.xMax = high[0];
    grid.zMax = high[1];
    spanExtent(grid, options.sizeX, options.sizeZ);
    const std::string axes[2] = {"x", secondAxis(options)};
    for (int axis = 0; axis < 2; ++axis) {
        if (!((axis == 0 ? grid.cellX : grid.cellZ) > 0.0)) {
            return label + ": the points span no width along " + axes[axis] + areaHint;
        }
    }
    if (!grid.nodes) {
        // The last cell is closed at the top, so that the highest point is in it.
        grid.xMax = std::nextafter(grid.xMax, inf);
        grid.zMax = std::nextafter(grid.zMax, inf);
    }
    return {};
}

// Checks that the grid fits and that every output can hold it; an empty
// message means it can be written.
// With a geographic system, x is longitude and the second axis latitude,
// whatever the system's own order of axes: cell centres beyond -360..360 or
// -90..90 mean projected coordinates under a geographic code.
// The outermost cell centres (nodes): x from x0 to x1, the second axis from
// z0 to z1.
struct centreBounds {
    double x0, x1, z0, z1;
};
centreBounds centresOf(const heightGrid& grid, const gridPlan& plan) {
    const gridSettings& settings = grid.settings();
    const double x0 = grid.firstSampleX(), z0 = grid.firstSampleZ();
    return {x0, x0 + static_cast<double>(plan.rows - 1) * settings.cellX, z0,
            z0 + static_cast<double>(plan.cols - 1) * settings.cellZ};
}

std::string checkGeographicRange(const runOptions& options, const heightGrid& grid,
                                 const gridPlan& plan) {
    if (!options.crs || options.crs->kind != crsKind::geographic) return {};
    if (plan.rows == 0 || plan.cols == 0) return {};
    const auto [x0, x1, z0, z1] = centresOf(grid, plan);
    if (x0 >= -360.0 && x1 <= 360.0 && z0 >= -90.0 && z1 <= 90.0) return {};
    return inputLabel(options) + ": EPSG:" + std::to_string(options.crs->code) +
           " is geographic, but the cell centres reach x " + shortestText(x0) + " to " +
           shortestText(x1) + " and " + secondAxis(options) + " " + shortestText(z0) + " to " +
           shortestText(z1) + ", beyond the longitudes -360 to 360 or the latitudes -90 to 90;" +
           " projected coordinates need the code of their projection";
}

// Warns when the grid lies wholly outside the area where --crs's system is
// used: coordinates of another system, most likely.
void warnOutsideAreaOfUse(const runOptions& options, const heightGrid& grid,
                          const gridPlan& plan, messages& log) {
    if (!options.crs || options.quiet || plan.rows == 0 || plan.cols == 0) return;
    const auto [x0, x1, z0, z1] = centresOf(grid, plan);
    const std::string outside = outsideAreaOfUse(*options.crs, x0, x1, z0, z1);
    if (outside.empty()) return;
    log.report(inputLabel(options) + ": warning: the grid lies outside the area of use of " +
               crsText(*options.crs) + " (" + outside + ")");
}

std::string checkGrid(const runOptions& options, const heightGrid& grid, gridPlan& plan) {
    if (!grid.fits()) return tooLarge(options, grid);
    plan.rows = static_cast<std::int32_t>(grid.rowsNeeded());
    plan.cols = static_cast<std::int32_t>(grid.colsNeeded());
    if (std::string error = checkGeographicRange(options, grid, plan); !error.empty()) {
        return error;
    }
    for (const outputRow& row : outputTable) {
        if (!options.output(row.kind) || row.needsCells == nullptr) continue;
        if ((plan.rows == 0 || plan.cols == 0) && !(row.paddingGivesCells && options.padTo)) {
            return inputLabel(options) + ": the grid has " + std::to_string(plan.rows) +
                   " rows and " + std::to_string(plan.cols) + " cols, and " + row.needsCells;
        }
    }
    if (options.output(outputKind::preview)) {
        const std::string error = previewSizeError(plan.rows, plan.cols, options.previewScale);
        if (!error.empty()) return inputLabel(options) + ": " + error;
    }
    if (options.padTo) {
        std::string error;
        plan.padSide = paddedSide(plan.rows, plan.cols, *options.padTo, error);
        if (plan.padSide < 0) return inputLabel(options) + ": " + error;
    }
    return {};
}

// Fills the cells that no point reached, when asked: before the scale, which
// applies as the cells are read. Returns the cells reached and filled, or
// sets error.
fillResult fillCells(const runOptions& options, heightGrid& grid, messages& log,
                     std::string& error) {
    if (options.fill.method == fillMethod::none) {
        // Counting reads every tile: only for a note or the sidecar.
        const bool counted = (!options.quiet && worldNotes(options, grid)) ||
                             options.output(outputKind::meta);
        return {counted ? grid.cellsReached() : 0, 0};
    }
    fillSettings fill = options.fill;
    fill.threads = threadCount(options);
    fillResult result;
    log.progress("filling the empty cells", 0, 0);
    try {
        result = fillGrid(grid, fill);
    } catch (const std::bad_alloc&) {
        log.clearProgress();
        error = "not enough memory for filling the grid's empty cells";
        return {};
    }
    log.clearProgress();
    if (result.reached == 0 && !options.quiet) {
        log.report(inputLabel(options) + ": warning: no cell was reached, so none was filled");
    }
    return result;
}

// Notes the grid, where it lies and how much of it the points reached; a
// warning when they reached less than half of it and nothing fills it.
void noteGrid(const runOptions& options, const heightGrid& grid, const gridPlan& plan,
              const fillResult& cover, messages& log) {
    if (options.quiet || !worldNotes(options, grid)) return;
    const gridSettings& world = grid.settings();
    const std::string size = shortestText(world.cellX) + " x " + shortestText(world.cellZ);
    const std::string second = ", " + secondAxis(options) + " ";
    const auto cells = static_cast<std::uint64_t>(plan.rows) * static_cast<std::uint64_t>(plan.cols);
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f",
                  cells == 0 ? 0.0 : 100.0 * static_cast<double>(cover.reached) / static_cast<double>(cells));
    log.report("grid " + std::to_string(plan.rows) + " rows x " + std::to_string(plan.cols) +
               " cols, " +
               (world.nodes ? "nodes " + size + " apart, first node x " +
                                  shortestText(grid.firstSampleX()) + second +
                                  shortestText(grid.firstSampleZ())
                            : "cells " + size + ", lower corner x " + shortestText(grid.cornerX()) +
                                  second + shortestText(grid.cornerZ())) +
               ", " + std::to_string(cover.reached) + " of " + std::to_string(cells) +
               " cells reached (" + percent + "%)" +
               (options.fill.method != fillMethod::none
                    ? ", " + std::to_string(cover.filled) + " filled"
                    : ""));
    if (options.fill.method == fillMethod::none && 2 * cover.reached < cells) {
        log.report(inputLabel(options) + ": warning: the points reached only " + percent +
                   "% of the cells; a larger --cell makes fewer, or --fill fills the rest");
    }
}

// Every output asked for, staged: each row's file, or null.
struct openedOutputs {
    stagedOutputs staged;
    std::array<outputFile*, outputKindCount> files{};
};

std::string openOutputs(const runOptions& options, openedOutputs& opened) {
    for (const outputRow& row : outputTable) {
        if (const auto& name = options.output(row.kind)) {
            opened.files[static_cast<std::size_t>(row.kind)] = &opened.staged.add(*name);
        }
    }
    return opened.staged.openAll();
}

// Writes the height map's size, then takes the scale from the options or
// the console; with the console, the size is in the named file while the
// prompt waits.
std::string takeScale(const runOptions& options, const gridPlan& plan, openedOutputs& opened,
                      std::istream& console, std::ostream& prompt, messages& log, float& scale) {
    outputFile* const text = opened.files[static_cast<std::size_t>(outputKind::heightMap)];
    if (text != nullptr) {
        text->append(std::to_string(plan.rows) + "\n" + std::to_string(plan.cols) + "\n");
    }
    if (options.scale) {
        if (options.scaleByDefault && !options.quiet) log.report("scale 1 (no -s given)");
        scale = *options.scale;
        return {};
    }
    if (const std::string error = opened.staged.publishEarly(*text); !error.empty()) return error;
    const std::optional<float> asked = askScale(console, prompt, log);
    if (!asked) {
        return "the input ended before a scaling constant; " +
               *options.output(outputKind::heightMap) + " not written";
    }
    scale = *asked;
    return {};
}

bool anyOutputNeedsLevels(const runOptions& options) {
    return std::any_of(outputTable.begin(), outputTable.end(), [&](const outputRow& row) {
        return row.needsLevels && options.output(row.kind);
    });
}

// Runs the writer of each output asked for, in the table's order: the files
// first, then (with streams) the streams; an empty message when all of them
// could write.
std::string writeOutputs(const runOptions& options, runResult& run, openedOutputs& opened,
                         messages& log) {
    std::string writing;
    run.progress = [&](std::uint64_t done, std::uint64_t total) {
        log.progress(writing, done, total);
    };
    const auto write = [&](const outputRow& row, outputFile& file) -> std::string {
        const std::string& name = *options.output(row.kind);
        writing = "writing " + name;
        // Shown once writing has run long enough, whether or not the writer
        // reports how far it is.
        log.progress(writing, 0, 0);
        std::string error;
        try {
            error = row.write(run, file);
        } catch (const std::bad_alloc&) {
            log.clearProgress();
            return "not enough memory for writing '" + name + "'";
        }
        log.clearProgress();
        return error.empty() ? error : "cannot write '" + name + "': " + error;
    };
    for (const outputRow& row : outputTable) {
        outputFile* const file = opened.files[static_cast<std::size_t>(row.kind)];
        if (file == nullptr || opened.staged.isStream(*file)) continue;
        if (std::string error = write(row, *file); !error.empty()) return error;
    }
    // The streams take the grid once every file is complete and synced, so
    // that a failure after them can only be theirs.
    if (std::string error = opened.staged.complete(); !error.empty()) return error;
    return opened.staged.writeStreams([&](outputFile& file, const std::string&) {
        for (const outputRow& row : outputTable) {
            if (opened.files[static_cast<std::size_t>(row.kind)] == &file) return write(row, file);
        }
        return std::string();
    });
}

// What the writers read of a run whose grid is filled and whose scale is
// known; the 16-bit levels only when an output needs them.
runResult finishedRun(const runOptions& options, const heightGrid& grid, const gridPlan& plan,
                      float scale, const fillResult& cover) {
    runResult run{.grid = grid,
                  .cells = finishedGrid{grid, scale, options.empty},
                  .rasterCells = finishedGrid{grid, scale,
                                              options.emptyGiven ? options.empty : rasterNoData},
                  .where = georeferenceOf(grid),
                  .files = options.outputs,
                  .range = std::nullopt,
                  .clamped = 0,
                  .padSide = plan.padSide,
                  .orientation = options.orient ? *options.orient
                                 : grid.settings().worldMode ? imageOrientation::northUp
                                                          : imageOrientation::grid,
                  .previewScale = options.previewScale,
                  .crs = options.crs,
                  .crsWkt = {},
                  .inputFile = options.input,
                  .inputFormat = std::string(formatOf(options.format).name),
                  .zUp = options.zUp || options.format != listFormat::points,
                  .cellsReached = cover.reached,
                  .fill = std::nullopt,
                  .threads = threadCount(options),
                  .progress = {}};
    if (options.fill.method != fillMethod::none) {
        const double distance = fillDistance(options.fill, grid.settings());
        run.fill = sidecarFill{fillMethodName(options.fill.method),
                               std::isfinite(distance) ? std::optional<double>(distance)
                                                       : std::nullopt};
    }
    if (anyOutputNeedsLevels(options)) {
        run.range = options.range ? *options.range : findHeightRange(run.cells, run.threads);
        run.clamped = countClamped(run.cells, *run.range, run.threads);
    }
    return run;
}

// Whether an output is a stream to where the messages go: standard error,
// or what it shares a file with.
bool outputOnMessages(const runOptions& options) {
    const fileIdentity messagesGo = identifyDescriptor(2);
    return std::any_of(options.outputs.begin(), options.outputs.end(), [&](const auto& name) {
        const int fd = name ? streamDescriptor(*name) : -1;
        return fd == 2 || (fd >= 0 && !messagesGo.nullDevice &&
                           sameFile(identifyDescriptor(fd), messagesGo));
    });
}

// The point list, open for the whole run.
class inputFile {
public:
    // Standard input for "-"; else the file, or what went wrong in error.
    inputFile(const std::string& name, std::string& error)
        : fd(name == "-" ? 0 : ::open(name.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd < 0) error = systemError("open", name, errno);
    }
    ~inputFile() {
        if (fd > 0) ::close(fd);
    }
    inputFile(const inputFile&) = delete;
    inputFile& operator=(const inputFile&) = delete;
    const int fd;
};

// What can fail before a point is read, checked before one is: every
// output's name in the table's order, the GeoTIFF module, the coordinate
// system (whose kind the run then knows) and its .prj text.
std::string checkBeforeReading(runOptions& options, std::string& crsWkt) {
    for (const outputRow& row : outputTable) {
        if (const auto& name = options.output(row.kind)) {
            if (std::string error = checkOutputName(*name); !error.empty()) return error;
        }
    }
    if (options.output(outputKind::tif) || options.crs) {
        if (std::string error = loadGeotiffModule(); !error.empty()) return error;
    }
    if (options.crs) {
        if (std::string error = lookUpCrs(*options.crs); !error.empty()) {
            return "--crs " + error + ", not " + quoted(crsText(*options.crs));
        }
    }
    if (options.output(outputKind::prj)) return esriWkt(*options.crs, crsWkt);
    return {};
}

}  // namespace

int runConversion(const runOptions& given, std::istream& console, std::ostream& prompt,
                  std::ostream& diagnostics) {
    const auto began = std::chrono::steady_clock::now();
    runOptions options = given;
    // The default number of threads gives way on a crowded machine; a number
    // asked for is used as it stands.
    watchForCrowding(options.threads == 0);
    messages log(diagnostics, options.showProgress, options.progressAfter);
    if (outputOnMessages(options)) log.hold();
    if (options.formatFromName && !options.quiet) {
        log.report("reading " + options.input + " as " +
                   std::string(formatOf(options.format).name) + " (from its name)");
    }
    // The input's error comes first, then whatever else stops the run before
    // a point is read.
    std::string openError;
    const inputFile input(options.input, openError);
    if (!openError.empty()) {
        log.report(openError);
        return 1;
    }
    std::string crsWkt;
    if (const std::string error = checkBeforeReading(options, crsWkt); !error.empty()) {
        log.report(error);
        return 1;
    }
    gridSettings settings = options.grid;
    if (const std::string error = findExtent(options, input.fd, settings); !error.empty()) {
        log.report(error);
        return 1;
    }
    heightGrid grid{settings};
    readSummary summary;
    if (const std::string error = readGrid(options, input.fd, log, grid, summary); !error.empty()) {
        log.report(error);
        return 1;
    }
    noteReading(options, summary, log);
    // The bare run reads what it always has, and says nothing of it.
    if (summary.looksLikeXyz && options.inputNamed && !options.quiet) {
        log.report(inputLabel(options) +
                   ": the lines after the header hold three or four numbers each, as in an "
                   "xyz list; --format xyz reads it");
    }
    gridPlan plan;
    if (const std::string error = checkGrid(options, grid, plan); !error.empty()) {
        log.report(error);
        return 1;
    }
    warnOutsideAreaOfUse(options, grid, plan, log);
    std::string fillError;
    const fillResult cover = fillCells(options, grid, log, fillError);
    if (!fillError.empty()) {
        log.report(fillError);
        return 1;
    }
    noteGrid(options, grid, plan, cover, log);

    // Opened only now that the input is known to be good; every output is
    // staged and put in place at the end, or left as it was on any failure.
    openedOutputs opened;
    const auto fail = [&](const std::string& message) {
        opened.staged.rollback();
        log.release();
        log.report(message);
        return 1;
    };
    if (const std::string error = openOutputs(options, opened); !error.empty()) return fail(error);
    float scale = 1.0f;
    if (const std::string error = takeScale(options, plan, opened, console, prompt, log, scale);
        !error.empty()) {
        return fail(error);
    }

    runResult run = finishedRun(options, grid, plan, scale, cover);
    run.crsWkt = crsWkt;
    if (const std::string error = writeOutputs(options, run, opened, log); !error.empty()) {
        return fail(error);
    }
    log.release();
    if (const std::string error = opened.staged.commit(); !error.empty()) return fail(error);
    reportDone(options, run, log);
    if (options.showProgress) summarize(grid, options.outputs, began, log);
    return 0;
}

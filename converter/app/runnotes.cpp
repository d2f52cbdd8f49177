/*
 * Builds the messages a run prints once its outputs are written. reportDone covers the height
 * mapping, no-data clashes, ASCII cell shape, Unity resolution and skipped points, and summarize
 * gives one timing line. reportDone does nothing when options.quiet is set. Both draw on the run's
 * grid counters (used, skipped, holes) and on which entries of the output-name table are set, and
 * they send every line through log.report.
 */
#include "converter/app/runnotes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "converter/base/numbers.h"

std::string inputLabel(const runOptions& options) {
    // "-" as the input is labelled "<stdin>" and any other input keeps its own name.
    return options.input == "-" ? "<stdin>" : options.input;
}

std::string secondAxis(const runOptions& options) {
    // The axis is "z" only for the points format without zUp; every other layout calls it "y".
    return options.zUp || options.format != listFormat::points ? "y" : "z";
}

bool worldNotes(const runOptions& options, const heightGrid& grid) {
    // Either world mode or any format besides points is enough to turn on world notes.
    return grid.settings().worldMode || options.format != listFormat::points;
}

namespace {

// Notes a raster that cannot hold the no-data value asked for, and warns of
// cells with a height that a raster's readers will take for no data.
void reportNoData(const runResult& run, messages& log) {
    // Each raster row maps this requested value to the one it can actually store, and a mismatch
    // is reported.
    const float asked = run.rasterCells.empty;
    std::optional<float> countedFor;
    std::uint64_t count = 0;
    // Rows with no named file or no noData function are skipped.
    for (const outputRow& row : outputTable) {
        const std::optional<std::string>& name = run.files[static_cast<std::size_t>(row.kind)];
        if (!name || row.noData == nullptr) continue;
        const float noData = row.noData(asked);
        const std::string value = shortestText(noData);
        // Text is compared rather than floats, so a NaN request matches a NaN value, since NaN
        // never equals itself.
        if (value != shortestText(asked)) {
            log.report(*name + ": cells that no point reached hold " + value +
                       ", as its no-data value must be a finite number, not " +
                       shortestText(asked));
        }
        // The rasters mostly share one value: the cells are read once for it.
        if (!countedFor || shortestText(*countedFor) != value) {
            count = countNoDataCells(run.rasterCells, noData);
            countedFor = noData;
        }
        if (count > 0) {
            log.report(*name + ": warning: " + counted(count, "cell") + " with a height " +
                       (count == 1 ? "holds " : "hold ") + value + ", the no-data value, so " +
                       (count == 1 ? "readers take it for an empty cell"
                                   : "readers take them for empty cells"));
        }
    }
}

// Warns that an ASCII grid of cells that are not square (dx and dy rather
// than one cellsize) is beyond many readers.
void reportAsciiCells(const runResult& run, messages& log) {
    const std::optional<std::string>& name = run.files[static_cast<std::size_t>(outputKind::asc)];
    // Nothing is said unless an ASCII file is written and its cells differ in x and z size.
    if (!name || run.where.cellX == run.where.cellZ) return;
    log.report(*name + ": warning: its cells are " + shortestText(run.where.cellX) + " by " +
               shortestText(run.where.cellZ) + ", written as dx and dy, which many readers " +
               "cannot open; --tif writes such cells for every reader");
}

}  // namespace

void reportDone(const runOptions& options, const runResult& run, messages& log) {
    if (options.quiet) return;
    if (const std::optional<heightRange>& range = run.range) {
        // The clamped count is added only when the user gave a height range.
        const std::string clampedText =
            options.range ? ", " + counted(run.clamped, "cell") + " outside clamped" : "";
        // For example, lowest 10 and highest 20 give "heights 10 to 20 are stored as 0 to 65535".
        // Equal heights, or none finite, take the "flat" wording instead.
        log.report(range->anyFinite && range->lowest < range->highest
                       ? "heights " + shortestText(range->lowest) + " to " +
                             shortestText(range->highest) + " are stored as 0 to 65535" +
                             clampedText
                       : "the heights are flat" +
                             (range->anyFinite ? " at " + shortestText(range->lowest) : "") +
                             ", stored as 0");
    }
    reportNoData(run, log);
    reportAsciiCells(run, log);
    const gridSettings& world = run.grid.settings();
    // The Unity note needs world notes, a height range and a meta sidecar.
    if (worldNotes(options, run.grid) && run.range && options.output(outputKind::meta)) {
        const sidecarImage image = imageOf(run);
        if (!unityResolution(image.width, image.height)) {
            log.report("unity.heightmapResolution is null: Unity takes squares of 2^k + 1 from 33 "
                       "to 4097 pixels, and the images are " + std::to_string(image.width) +
                       " x " + std::to_string(image.height) + "; --pad-to pow2+1 pads them to one");
        }
    }
    const std::string input = inputLabel(options);
    // skipped() includes the holes, so subtracting them leaves points that fell outside. For
    // example, 7 skipped with 2 holes gives 5 outside.
    const std::uint64_t holes = run.grid.holes(), outside = run.grid.skipped() - holes;
    if (outside > 0) {
        // The reason given depends on the layout: outside the extent if one is set, no cell in
        // world mode, otherwise a coordinate at or below -1.
        log.report(input + ": warning: skipped " + counted(outside, "point") +
                   (world.hasExtent ? " outside the extent"
                    : world.worldMode
                        ? " that select no cell"
                        : " with x or " + secondAxis(options) +
                              " at or below -1, which select no cell"));
    }
    if (holes > 0) {
        log.report(input + ": warning: skipped " + counted(holes, "point") + " without a height (" +
                   (world.hasSkipHeight ? "nan or " + shortestText(world.skipHeight) : "nan") +
                   ")");
    }
}

void summarize(const heightGrid& grid, const outputNames& outputs,
               std::chrono::steady_clock::time_point began, messages& log) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    char took[32];
    // The elapsed time is printed with two decimals, e.g. "1.25".
    std::snprintf(took, sizeof took, "%.2f", seconds);
    const auto written = static_cast<std::uint64_t>(
        std::count_if(outputs.begin(), outputs.end(), [](const auto& name) { return name.has_value(); }));
    // The input total is used plus skipped points, and the output count is the number of set
    // entries in outputs.
    log.report(counted(grid.used() + grid.skipped(), "point") + " into " +
               std::to_string(grid.rows()) + " x " + std::to_string(grid.cols()) + " cells, " +
               counted(written, "output") + ", in " + took + " s");
}


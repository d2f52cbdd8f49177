/*
 * Binds each output kind to the writer that fills its file and to the entry that describes it in
 * the JSON sidecar. The writers adapt a runResult to the format functions, passing the grid's
 * cells, or rasterCells for rasters, together with the padding, orientation and threads. imageOf
 * and describeOutput work out each output's size, orientation and first sample, and describeRun
 * gathers the run's counts and settings with one entry per written file. The table ties all of
 * these to an option, a help text and a sidecar key.
 */
#include "converter/writing/outputtable.h"

#include <string_view>

#include "converter/base/numbers.h"
#include "converter/output/outputfile.h"
#include "converter/writing/heightmapfile.h"
#include "converter/writing/sidecar.h"

namespace {

// Writes the scale, a blank line, then the grid's rows, reporting to run.progress the rows done
// out of the total.
std::string writeTextMap(const runResult& run, outputFile& file) {
    // The grid's size is written by the run, before it asks for the scale.
    char text[maxGeneralLength];
    // formatGeneral returns the length it wrote into text, which bounds the view.
    file.append(std::string_view(text, formatGeneral(run.cells.scale, text)));
    file.append("\n\n");
    const auto rows = static_cast<std::uint64_t>(run.cells.rows());
    writeHeightMapRows(file, run.cells, run.threads, [&](std::int64_t done) {
        if (run.progress) run.progress(static_cast<std::uint64_t>(done), rows);
    });
    return {};
}

std::string writePngImage(const runResult& run, outputFile& file) {
    // Dereferences run.range, so the height range must be set before a level image is written.
    return writePng(file, run.cells, *run.range, run.padSide, run.orientation, run.threads);
}

std::string writeRaw16Image(const runResult& run, outputFile& file) {
    writeRaw16(file, run.cells, *run.range, run.padSide, run.orientation);
    return {};
}

std::string writeRaw32Image(const runResult& run, outputFile& file) {
    writeRaw32(file, run.cells, run.padSide, run.orientation);
    return {};
}

std::string writeAscRaster(const runResult& run, outputFile& file) {
    // Rasters take rasterCells rather than the cells used by the images and the height map.
    return writeAsciiGrid(file, run.rasterCells, run.where, run.threads);
}

std::string writePrj(const runResult& run, outputFile& file) {
    file.append(run.crsWkt);
    return {};
}

std::string writeTifRaster(const runResult& run, outputFile& file) {
    // The GeoTIFF library writes on its own, through the staged file's
    // descriptor.
    return writeGeoTiff(file.descriptor(), *run.files[static_cast<std::size_t>(outputKind::tif)],
                        run.rasterCells, run.where, run.crs, run.threads);
}

std::string writePreviewImage(const runResult& run, outputFile& file) {
    return writePreview(file, run.cells,
                        {run.orientation, run.where.cellX, run.where.cellZ, run.previewScale});
}

}  // namespace

// Level and float images always count, and the shaded preview counts only when the caller asks
// about orientable outputs.
bool isImage(const outputRow& row, bool orientable) {
    return row.shape == outputShape::levelImage || row.shape == outputShape::floatImage ||
           (orientable && row.shape == outputShape::shadedImage);
}

// Binary outputs are every image, the preview included, and the GeoTIFF.
bool writesBinary(const outputRow& row) {
    return isImage(row, true) || row.kind == outputKind::tif;
}

std::string outputOptionName(const outputRow& row) {
    // A row without an option, such as the .prj, is named by its help text.
    return row.option != nullptr ? std::string("--") + row.option : std::string(row.help);
}

// Swaps the extension for .prj: "out/map.asc" gives "out/map.prj". A dot only in a directory, as
// in "a.d/map", leaves no extension, so the result is "a.d/map.prj". ".asc" gives ".asc.prj".
std::string prjNameFor(const std::string& ascName) {
    const std::size_t slash = ascName.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = ascName.rfind('.');
    // A dot that starts the name (".asc") is not an extension.
    if (dot == std::string::npos || dot <= base) return ascName + ".prj";
    return ascName.substr(0, dot) + ".prj";
}

sidecarImage imageOf(const runResult& run) {
    const bool turned = run.orientation != imageOrientation::grid;
    const std::int64_t rows = run.grid.rows(), cols = run.grid.cols();
    sidecarImage image;
    // Padding makes the image square; otherwise a turned image swaps the grid's rows and columns.
    image.width = run.padSide > 0 ? run.padSide : turned ? rows : cols;
    image.height = run.padSide > 0 ? run.padSide : turned ? cols : rows;
    // Pixels run along the second axis (cellZ) as the grid lies, and along the first axis (cellX)
    // when turned.
    image.pixelStep = turned ? run.where.cellX : run.where.cellZ;
    image.lineStep = turned ? run.where.cellZ : run.where.cellX;
    image.northUp = run.orientation == imageOrientation::northUp;
    return image;
}

namespace {

// The centre of the cell at row r, column c of the grid: its node.
worldPoint cellCentre(const georeference& where, double r, double c) {
    // Rows step along the first world axis and columns along the second.
    return {where.firstX + r * where.cellX, where.firstZ + c * where.cellZ};
}

sidecarOutput describeOutput(const outputRow& row, const std::string& file, const runResult& run) {
    const std::int64_t rows = run.grid.rows(), cols = run.grid.cols();
    switch (row.shape) {
    case outputShape::heightMap:
        // The height map is described with columns as its width and rows as its height, always in
        // grid orientation.
        return {row.sidecarKey, file, cols, rows, "grid", {}, {}, {}};
    case outputShape::levelImage:
    case outputShape::floatImage: {
        const sidecarImage image = imageOf(run);
        const std::optional<float> noData =
            row.shape == outputShape::floatImage ? std::optional<float>(run.cells.empty)
                                                 : std::nullopt;
        // North up, pixel (0, 0) is cell (0, cols - 1), as imageLines maps it. South up and
        // grid-oriented images start at cell (0, 0).
        const double firstCol =
            image.northUp ? static_cast<double>(cols) - 1.0 : 0.0;
        return {row.sidecarKey, file, image.width, image.height,
                orientationName(run.orientation), run.padSide > 0, noData,
                cellCentre(run.where, 0.0, firstCol)};
    }
    case outputShape::shadedImage: {
        const bool turned = run.orientation != imageOrientation::grid;
        const std::int64_t scale = run.previewScale;
        // The preview is scaled by previewScale: a 100 x 50 grid turned at scale 2 gives 200 x
        // 100. It is never padded.
        return {row.sidecarKey, file, (turned ? rows : cols) * scale,
                (turned ? cols : rows) * scale, orientationName(run.orientation), false,
                std::nullopt, std::nullopt};
    }
    // The .prj is listed by name alone.
    case outputShape::companion: {
        sidecarOutput named;
        named.key = row.sidecarKey;
        named.file = file;
        named.nameOnly = true;
        return named;
    }
    case outputShape::raster:
    case outputShape::sidecar:
        break;
    }
    // Rasters lie north up, one pixel per grid row along a line. Their no-data value comes from
    // the row's own function applied to rasterCells.empty.
    return {row.sidecarKey, file, rows, cols, "north-up", std::nullopt,
            row.noData(run.rasterCells.empty), {}};
}

// Collects what the sidecar reports: the input, point and cell counts, grid settings, georeference
// and CRS. It adds one entry per output that has a file name, in table order, leaving out the
// sidecar itself.
sidecarContent describeRun(const runResult& run) {
    sidecarContent content;
    content.inputFile = run.inputFile;
    content.inputFormat = run.inputFormat;
    content.zUp = run.zUp;
    content.pointsUsed = run.grid.used();
    content.pointsSkipped = run.grid.skipped();
    content.rows = run.grid.rows();
    content.cols = run.grid.cols();
    content.worldMode = run.grid.settings().worldMode;
    content.registration = run.grid.settings().nodes ? "node" : "cell";
    content.where = run.where;
    // The first sample is the centre of cell (0, 0), whatever the registration.
    content.firstSample = cellCentre(run.where, 0.0, 0.0);
    content.combine = run.grid.settings().combine;
    content.scale = run.cells.scale;
    content.empty = run.cells.empty;
    content.cellsReached = run.cellsReached;
    content.cellsFilled = run.grid.cellsFilled();
    content.fill = run.fill;
    if (run.crs) content.crs = crsText(*run.crs);
    for (const outputRow& row : outputTable) {
        const std::optional<std::string>& file = run.files[static_cast<std::size_t>(row.kind)];
        if (file && row.shape != outputShape::sidecar) {
            content.outputs.push_back(describeOutput(row, *file, run));
        }
    }
    // Level facts exist only when a height range was found. The pad side is given only when
    // padding was asked for.
    if (run.range) {
        content.levels = sidecarLevels{
            run.range->lowest, run.range->highest, run.clamped,
            run.padSide > 0 ? std::optional<std::int64_t>(run.padSide) : std::nullopt,
            imageOf(run)};
    }
    return content;
}

std::string writeMeta(const runResult& run, outputFile& file) {
    writeSidecar(file, describeRun(run));
    return {};
}

// The GeoTIFF keeps the raster's empty value as its no-data value unchanged.
float sameNoData(float rastersNoData) { return rastersNoData; }

}  // namespace

// Each row gives an output's option name, short letter, help text, sidecar key and shape. Where
// there is one, it also gives the message for an output that would be empty, the writer, and how a
// raster finds its no-data value.
const std::array<outputRow, outputKindCount> outputTable = {{
    {outputKind::heightMap, "output", 'o', "the height map (default hmap.txt)", "heightMap",
     outputShape::heightMap, false, false, nullptr, false, writeTextMap, nullptr},
    {outputKind::png, "png", 0, "also write the grid as a 16-bit grayscale PNG", "png",
     outputShape::levelImage, true, false, "a PNG needs at least one pixel", true,
     writePngImage, nullptr},
    {outputKind::raw16, "raw16", 0, "also write it as raw little-endian 16-bit heights", "raw16",
     outputShape::levelImage, true, false, nullptr, false, writeRaw16Image, nullptr},
    {outputKind::raw32, "raw32", 0, "also write it as raw little-endian 32-bit floats", "raw32",
     outputShape::floatImage, false, false, nullptr, false, writeRaw32Image, nullptr},
    {outputKind::asc, "asc", 0, "also write it north up as an ESRI ASCII grid", "asc",
     outputShape::raster, false, false, "an ASCII grid needs at least one cell", false,
     writeAscRaster, asciiGridNoData},
    {outputKind::prj, nullptr, 0, "the .prj of --asc", "prj", outputShape::companion, false,
     false, nullptr, false, writePrj, nullptr},
    {outputKind::tif, "tif", 0, "also write it north up as a 32-bit float GeoTIFF", "tif",
     outputShape::raster, false, true, "a GeoTIFF needs at least one cell", false,
     writeTifRaster, sameNoData},
    {outputKind::preview, "preview", 0, "also write a shaded-relief RGB PNG of the grid", "preview",
     outputShape::shadedImage, false, false, "a preview needs at least one pixel", false,
     writePreviewImage, nullptr},
    {outputKind::meta, "meta", 0, "also write a JSON sidecar describing the run", "meta",
     outputShape::sidecar, false, false, nullptr, false, writeMeta, nullptr},
}};

/*
 * Tests the GeoTIFF writer by writing small grids and reading the files back through libtiff and
 * libgeotiff directly, so the check does not rely on the writer's own view of its output. readTiff
 * gathers the tags, geokeys and tiled float pixels into a tiffFile, and each test compares that
 * against the expected layout, georeferencing, no-data text and pixels. Further tests check that
 * empty grids and unwritable folders are refused, that output is byte-identical for any thread
 * count, and how EPSG text is parsed and looked up.
 */
#include "tests/support/geotiffpath.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <geotiff.h>
#include <geovalues.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <xtiffio.h>

#include "tests/support/rastergrid.h"

namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();

// The file as a reader sees it, read with the TIFF library directly.
struct tiffFile {
    // Each field stays 0 when its tag is absent, because TIFFGetField does not write its argument
    // when it fails.
    std::uint32_t width = 0, height = 0, tileWidth = 0, tileHeight = 0;
    std::uint16_t bits = 0, format = 0, compression = 0, predictor = 0, samples = 0;
    std::string noData;
    std::vector<double> tiePoint, pixelScale;
    // Filled only for tiled files: width values per line, top line first, with edge-tile padding
    // dropped.
    std::vector<float> pixels;  // line after line
    // GeoKey values, each 0 when the key is absent, so 0 in a test means the key was not recorded.
    int rasterType = 0, modelType = 0, projected = 0, geographic = 0;
};

tiffFile readTiff(const std::string& path) {
    tiffFile file;
    // Registers the GeoTIFF tags with libtiff; it must run before TIFFOpen, or the tie-point and
    // pixel-scale fields cannot be read.
    XTIFFInitialize();
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        // A non-fatal failure; the zeroed result lets the caller's expectations fail one by one
        // instead of crashing.
        ADD_FAILURE() << "cannot open " << path;
        return file;
    }
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &file.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &file.height);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &file.tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &file.tileHeight);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &file.bits);
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &file.format);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &file.compression);
    TIFFGetField(tif, TIFFTAG_PREDICTOR, &file.predictor);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &file.samples);
    // The library reads the no-data tag as an unnamed one: a count, then text.
    std::uint32_t count = 0;
    const char* text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_GDAL_NODATA, &count, &text) && text != nullptr) {
        // strnlen stops at count, so text that lacks a terminator within count is still read
        // safely; the NUL itself is not kept.
        file.noData.assign(text, strnlen(text, count));
    }
    std::uint16_t n = 0;
    double* values = nullptr;
    // n is the number of doubles; a tie point holds six (raster I, J, K, then model X, Y, Z) and
    // the pixel scale holds three.
    if (TIFFGetField(tif, TIFFTAG_GEOTIEPOINTS, &n, &values)) {
        file.tiePoint.assign(values, values + n);
    }
    if (TIFFGetField(tif, TIFFTAG_GEOPIXELSCALE, &n, &values)) {
        file.pixelScale.assign(values, values + n);
    }
    if (GTIF* keys = GTIFNew(tif)) {
        unsigned short value = 0;
        // Each key is read as one unsigned short at index 0; a missing key leaves the field at 0.
        if (GTIFKeyGet(keys, GTRasterTypeGeoKey, &value, 0, 1)) file.rasterType = value;
        if (GTIFKeyGet(keys, GTModelTypeGeoKey, &value, 0, 1)) file.modelType = value;
        if (GTIFKeyGet(keys, ProjectedCSTypeGeoKey, &value, 0, 1)) file.projected = value;
        if (GTIFKeyGet(keys, GeographicTypeGeoKey, &value, 0, 1)) file.geographic = value;
        GTIFFree(keys);
    }
    // Striped files leave pixels empty, so any pixel comparison on them fails.
    if (file.tileWidth > 0 && file.tileHeight > 0) {
        file.pixels.resize(std::size_t{file.width} * file.height);
        // Sized for one 32-bit float sample per pixel; TIFFReadTile always decodes a full tile,
        // including padding past the image edge.
        std::vector<float> tile(std::size_t{file.tileWidth} * file.tileHeight);
        for (std::uint32_t top = 0; top < file.height; top += file.tileHeight) {
            for (std::uint32_t left = 0; left < file.width; left += file.tileWidth) {
                if (TIFFReadTile(tif, tile.data(), left, top, 0, 0) < 0) ADD_FAILURE();
                // The bounds on top + i and left + j drop that padding: a 2 by 3 image in a 256 by
                // 256 tile copies only its 6 values.
                for (std::uint32_t i = 0; i < file.tileHeight && top + i < file.height; ++i) {
                    for (std::uint32_t j = 0; j < file.tileWidth && left + j < file.width; ++j) {
                        file.pixels[std::size_t{top + i} * file.width + left + j] =
                            tile[std::size_t{i} * file.tileWidth + j];
                    }
                }
            }
        }
    }
    TIFFClose(tif);
    return file;
}

using GeoTiff = TemporaryFile;

// The grid of the ASCII grid's test: a transpose or flip does not match.
TEST_F(GeoTiff, FloatTilesNorthUpWithCornerCellSizeAndNoData) {
    // Grid rows run along x and become pixel columns; grid columns run along z and become lines,
    // with the last column on top. So 2 rows of 3 give a file 2 wide and 3 high.
    const auto grid = worldGridOf({{1, 2, nan}, {4, 5.5f, 0.1f}}, 12.5, -21, 2.5, 0.75);
    // The NaN cell is written with the empty value -9999, which is also recorded as the no-data
    // text.
    const finishedGrid cells{*grid, 1.0f, -9999.0f};
    // writeGeoTiff returns an empty string on success and an error message otherwise.
    ASSERT_EQ(writeGeoTiff(path, cells, georeferenceOf(*grid), crsCode{32633, crsKind::projected}),
              "");
    const tiffFile file = readTiff(path);
    EXPECT_EQ(file.width, 2u);
    EXPECT_EQ(file.height, 3u);
    EXPECT_EQ(file.tileWidth, 256u);
    EXPECT_EQ(file.tileHeight, 256u);
    EXPECT_EQ(file.samples, 1);
    EXPECT_EQ(file.bits, 32);
    EXPECT_EQ(file.format, SAMPLEFORMAT_IEEEFP);
    EXPECT_EQ(file.compression, COMPRESSION_ADOBE_DEFLATE);
    EXPECT_EQ(file.predictor, PREDICTOR_FLOATINGPOINT);
    EXPECT_EQ(file.noData, "-9999");
    // The top-left corner: x of the lower corner, z of the upper edge.
    EXPECT_EQ(file.tiePoint, (std::vector<double>{0, 0, 0, 12.5, -18.75, 0}));
    EXPECT_EQ(file.pixelScale, (std::vector<double>{2.5, 0.75, 0}));
    EXPECT_EQ(file.rasterType, RasterPixelIsArea);
    EXPECT_EQ(file.modelType, ModelTypeProjected);
    EXPECT_EQ(file.projected, 32633);
    // Top line is grid column 2 (NaN becomes -9999, then 0.1), then column 1 (2, 5.5), then column
    // 0 (1, 4).
    EXPECT_EQ(file.pixels, (std::vector<float>{-9999, 0.1f, 2, 5.5f, 1, 4}));
}

// Cells centred on nodes stay areas: the corner is half a cell below the
// first node, so that each value sits on its node.
TEST_F(GeoTiff, NodesArePixelsCentredOnThem) {
    gridSettings settings;
    settings.nodes = settings.hasExtent = true;
    settings.cellX = 2;
    settings.cellZ = 0.5;
    settings.xMin = 10;
    settings.zMin = 20;
    settings.extentRows = 2;
    settings.extentCols = 3;
    const heightGrid grid(settings);
    ASSERT_EQ(writeGeoTiff(path, finishedGrid{grid, 1.0f, nan}, georeferenceOf(grid), std::nullopt),
              "");
    const tiffFile file = readTiff(path);
    // x: 10 - 2 / 2 = 9. y: 20 - 0.5 / 2 + 3 * 0.5 = 21.25, the edge half a cell past the last
    // node.
    EXPECT_EQ(file.tiePoint, (std::vector<double>{0, 0, 0, 9, 21.25, 0}));
    EXPECT_EQ(file.pixelScale, (std::vector<double>{2, 0.5, 0}));
    EXPECT_EQ(file.rasterType, RasterPixelIsArea);
}

TEST_F(GeoTiff, RasterWiderThanATileAndAGeographicSystem) {
    // 300 rows become 300 columns across two tiles; the last one is the
    // first in the second tile.
    std::vector<std::vector<float>> rows(300, std::vector<float>{0, 0});
    // Row r holds {r, -1}, so the top line is all -1 and the second line counts 0 to 299.
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = {static_cast<float>(r), -1.0f};
    const auto grid = worldGridOf(rows, -10, 40, 0.5, 0.25);
    ASSERT_EQ(writeGeoTiff(path, finishedGrid{*grid, 1.0f, nan}, georeferenceOf(*grid),
                           crsCode{4326, crsKind::geographic}),
              "");
    const tiffFile file = readTiff(path);
    ASSERT_EQ(file.width, 300u);
    ASSERT_EQ(file.height, 2u);
    for (std::size_t j = 0; j < 300; ++j) {
        EXPECT_EQ(file.pixels[j], -1.0f);
        EXPECT_EQ(file.pixels[300 + j], static_cast<float>(j));
    }
    // With NaN as the empty value, the no-data tag holds the text "nan".
    EXPECT_EQ(file.noData, "nan");
    // y: 40 + 2 * 0.25 = 40.5, the upper edge of two columns.
    EXPECT_EQ(file.tiePoint, (std::vector<double>{0, 0, 0, -10, 40.5, 0}));
    EXPECT_EQ(file.modelType, ModelTypeGeographic);
    EXPECT_EQ(file.geographic, 4326);
    // A geographic system leaves the projected key unset.
    EXPECT_EQ(file.projected, 0);
}

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes, so whole outputs can be compared exactly.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program predicts and deflates the tiles itself, several at once: the
// library reads every float back bit for bit (-0, NaN, subnormals, both
// sides of tile edges), and the file does not depend on the thread count.
TEST_F(GeoTiff, TilesMadeOnAnyNumberOfThreadsReadBackBitForBit) {
    const float special[] = {-0.0f, nan, std::numeric_limits<float>::denorm_min(),
                             -std::numeric_limits<float>::infinity(), 3.4e38f, 1e-30f};
    std::vector<std::vector<float>> rows(600, std::vector<float>(520));
    std::uint32_t state = 11;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            // A linear congruential step with 32-bit unsigned wraparound; when state % 97 < 6
            // (about 6 cells in 97) it picks the special value at that index.
            state = state * 1103515245u + 12345u;
            rows[r][c] = state % 97 < 6 ? special[state % 97]
                                        : static_cast<float>(r) * 0.25f - static_cast<float>(c) +
                                              static_cast<float>(state >> 20) / 1024.0f;
        }
    }
    // Cells given NaN are left unreached, and hold the empty value, NaN.
    const auto grid = worldGridOf(rows, 0, 0, 1, 1);
    // The last argument is the thread count; this one-thread file is the reference for the later
    // runs.
    ASSERT_EQ(writeGeoTiff(path, finishedGrid{*grid, 1.0f, nan}, georeference{}, std::nullopt, 1),
              "");
    const std::string one = bytesOf(path);
    const tiffFile file = readTiff(path);
    ASSERT_EQ(file.width, 600u);
    ASSERT_EQ(file.height, 520u);
    for (std::size_t i = 0; i < file.height; ++i) {
        for (std::size_t j = 0; j < file.width; ++j) {
            // Line i from the top holds grid column height - 1 - i, and pixel column j holds grid
            // row j.
            const float expected = rows[j][file.height - 1 - i];
            const float got = file.pixels[i * file.width + j];
            // A bitwise comparison tells -0 from 0 and matches NaN against NaN, which == would
            // not.
            if (std::memcmp(&expected, &got, sizeof got) != 0) {
                ADD_FAILURE() << "line " << i << ", column " << j << ": " << got << " for "
                              << expected;
                // Stops at the first mismatch rather than reporting up to 312000 of them.
                return;
            }
        }
    }
    for (const int threads : {2, 7}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(writeGeoTiff(path, finishedGrid{*grid, 1.0f, nan}, georeference{}, std::nullopt,
                               threads),
                  "");
        // EXPECT_TRUE on == keeps a mismatch from printing both multi-megabyte strings.
        EXPECT_TRUE(bytesOf(path) == one);
    }
}

TEST_F(GeoTiff, WithoutACrsOnlyPixelIsAreaIsRecorded) {
    const auto grid = worldGridOf({{3}}, 0, 0, 1, 1);
    ASSERT_EQ(writeGeoTiff(path, finishedGrid{*grid, 1.0f, -9999.0f}, georeference{},
                           std::nullopt),
              "");
    const tiffFile file = readTiff(path);
    EXPECT_EQ(file.rasterType, RasterPixelIsArea);
    // The model type key is absent when no coordinate system is given.
    EXPECT_EQ(file.modelType, 0);
    EXPECT_EQ(file.pixels, std::vector<float>{3});
}

TEST_F(GeoTiff, AGridWithoutCellsOrAFolderIsRefused) {
    const auto none = worldGridOf({}, 0, 0, 1, 1);
    // An empty grid is refused with this exact message and no file is written.
    EXPECT_EQ(writeGeoTiff(path, finishedGrid{*none, 1.0f, 0.0f}, georeference{}, std::nullopt),
              "a GeoTIFF needs at least one cell");
    const auto grid = worldGridOf({{3}}, 0, 0, 1, 1);
    // Only a non-empty error is required for a folder that cannot be opened; its wording is not
    // checked.
    EXPECT_NE(writeGeoTiff("/nonexistent/folder/a.tif", finishedGrid{*grid, 1.0f, 0.0f},
                           georeference{}, std::nullopt),
              "");
}

TEST(ParseCrs, KnownGeographicAndProjectedCodesOnly) {
    // Reading the text needs no database; looking the code up does.
    struct Case { const char* text; const char* parseError; const char* lookUpError; int code; crsKind kind; };
    const Case cases[] = {
        {"EPSG:4326", "", "", 4326, crsKind::geographic},
        {"epsg:32633", "", "", 32633, crsKind::projected},
        {"EPSG:2056", "", "", 2056, crsKind::projected},
        {"EPSG:5773", "", "needs a 2-D geographic or a projected system; EPSG:5773 is neither", 0, {}},
        {"EPSG:4978", "", "needs a 2-D geographic or a projected system; EPSG:4978 is neither", 0, {}},
        {"EPSG:60000", "", "knows no EPSG:60000 in the coordinate system database", 0, {}},
        {"EPSG:99999", "knows no EPSG:99999 that a GeoTIFF can hold", "", 0, {}},
        {"EPSG:", "needs EPSG:N, N an EPSG code", "", 0, {}},
        {"EPSG:-4326", "needs EPSG:N, N an EPSG code", "", 0, {}},
        {"EPSG:43 26", "needs EPSG:N, N an EPSG code", "", 0, {}},
        {"4326", "needs EPSG:N, N an EPSG code", "", 0, {}},
        {"WGS84", "needs EPSG:N, N an EPSG code", "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        crsCode crs;
        ASSERT_EQ(parseCrs(c.text, crs), c.parseError);
        // A parse failure skips the lookup, which needs a valid crsCode to work on.
        if (*c.parseError != '\0') continue;
        EXPECT_EQ(lookUpCrs(crs), c.lookUpError);
        if (*c.lookUpError == '\0') {
            EXPECT_EQ(crs.code, c.code);
            EXPECT_EQ(crs.kind, c.kind);
        }
    }
}

}  // namespace

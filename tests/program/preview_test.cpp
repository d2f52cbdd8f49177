// The shaded-relief preview, run through the built program.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "converter/writing/preview.h"
#include "tests/support/pngfile.h"
#include "tests/support/program.h"

namespace {

using PreviewOutput = ProgramTest;
using json = nlohmann::json;

// This is the same usage text as in the other file's tests, compared whole.
const std::string usageTail =
    "\nusage: hmapconv [-i FILE] [-o FILE] [-s VALUE] [OPTION]...\nTry 'hmapconv --help' for "
    "more.\n";

// Three rows (along x) of two cells, in the points layout and as XYZ.
const std::string pointList = pointListOf({"0 1 0", "0 2 1", "1 3 0", "1 4 1", "2 5 0", "2 6 1"});
// Cell centres at .5, so under --cell 1 each point lands in its own cell. Heights 1..6 match
// pointList.
const std::string xyzList = "0.5 0.5 1\n0.5 1.5 2\n1.5 0.5 3\n1.5 1.5 4\n2.5 0.5 5\n2.5 1.5 6\n";

// The preview's size is the grid's, turned for north-up or south-up and multiplied by
// --preview-scale. For example, 2 x 3 at south-up and scale 16 gives 48 x 32.
TEST_F(PreviewOutput, RgbImageFollowsOrientAndScale) {
    writeFile(folder / "hmapASCII.txt", pointList);
    writeFile(folder / "p.xyz", xyzList);
    struct Case { std::vector<std::string> arguments; png_uint_32 width, height; const char* orientation; };
    const Case cases[] = {
        {{}, 2, 3, "grid"},
        {{"--preview-scale", "3"}, 6, 9, "grid"},
        {{"--orient", "north-up"}, 3, 2, "north-up"},
        {{"--orient", "south-up", "--preview-scale", "16"}, 48, 32, "south-up"},
        // North up in world mode, unless --orient says otherwise.
        {{"-i", "p.xyz", "--cell", "1"}, 3, 2, "north-up"},
        {{"-i", "p.xyz", "--cell", "1", "--orient", "grid", "--preview-scale", "2"}, 4, 6, "grid"},
    };
    for (const Case& c : cases) {
        // -q, and stderr is expected empty, so none of these runs may print anything, warnings
        // included.
        std::vector<std::string> arguments = {"-s", "1", "-q", "--preview", "p.png", "--meta", "m.json"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The trace prints the full argument list, since the cases share no single label.
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const result r = run("", arguments);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const decodedPng image = readPng((folder / "p.png").c_str());
        ASSERT_TRUE(image.ok);
        EXPECT_EQ(image.bitDepth, 8);
        EXPECT_EQ(image.colorType, PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        const json preview = json::parse(readFile(folder / "m.json"))["outputs"]["preview"];
        // The sidecar entry must hold exactly these keys, with padded false in every case.
        EXPECT_EQ(preview, (json{{"file", "p.png"}, {"width", c.width}, {"height", c.height},
                                 {"orientation", c.orientation}, {"padded", false}}));
    }
}

TEST_F(PreviewOutput, UsageErrorsWriteNothing) {
    struct Case { std::vector<std::string> arguments; std::string message; };
    const Case cases[] = {
        {{"--preview-scale", "2"}, "--preview-scale needs --preview"},
        {{"--png", "g.png", "--preview-scale", "2"}, "--preview-scale needs --preview"},
        {{"--preview", "p.png", "--preview-scale", "0"},
         "--preview-scale needs a whole number from 1 to 16, not '0'"},
        {{"--preview", "p.png", "--preview-scale", "17"},
         "--preview-scale needs a whole number from 1 to 16, not '17'"},
        {{"--preview", "p.png", "--preview-scale", "2x"},
         "--preview-scale needs a whole number from 1 to 16, not '2x'"},
        // Never padded, and its colours span the heights whatever --range says.
        {{"--preview", "p.png", "--pad-to", "33"}, "--pad-to needs --png, --raw16 or --raw32"},
        {{"--preview", "p.png", "--range", "0,1"}, "--range needs --png, --raw16 or --raw32"},
        {{"--preview", "g.png", "--png", "g.png"}, "--png and --preview name the same file 'g.png'"},
    };
    // A valid input is present, so only the options cause the refusals.
    writeFile(folder / "hmapASCII.txt", pointList);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments = c.arguments;
        // A scale is added so that only the preview options can be at fault.
        arguments.insert(arguments.end(), {"-s", "1"});
        const result r = run("", arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "hmapconv: " + c.message + usageTail);
        for (const char* name : {"hmap.txt", "p.png", "g.png"}) {
            EXPECT_FALSE(fs::exists(folder / name)) << name;
        }
    }
}

// Known only once the points are read: status 1, and nothing written.
TEST_F(PreviewOutput, ImageOver16384PixelsASideStopsTheRun) {
    // One point at x 1024 makes the grid 1025 rows by 1 col. At scale 15 that is 15375 lines, at
    // 16 it is 16400, over 16384.
    writeFile(folder / "hmapASCII.txt", pointListOf({"1024 7 0"}));
    const result fits = run("", {"-s", "1", "-q", "--preview", "p.png", "--preview-scale", "15"});
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(readPng((folder / "p.png").c_str()).height, 1025u * 15u);
    // Both outputs of the passing run are removed, so the checks below show the failing run wrote
    // nothing.
    fs::remove(folder / "p.png");
    fs::remove(folder / "hmap.txt");
    const result r = run("", {"-s", "1", "--preview", "p.png", "--preview-scale", "16"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "hmapconv: hmapASCII.txt: a grid of 1025 rows and 1 cols at --preview-scale 16 "
              "makes a preview of more than 16384 pixels a side\n");
    EXPECT_FALSE(fs::exists(folder / "p.png"));
    EXPECT_FALSE(fs::exists(folder / "hmap.txt"));
}

// This returns a file's bytes as unsigned values, so each shade byte reads as 0..255.
std::vector<unsigned char> bytesOf(const fs::path& path) {
    const std::string text = readFile(path);
    return std::vector<unsigned char>(text.begin(), text.end());
}

// The shade of every cell of the example elevation model agrees within one
// level with gdaldem's on the GeoTIFF of the same run, whose 1..255 is
// 1 + 254 x shade: the preview's colour lies between the colours of the
// shades one level either side of gdaldem's. The outermost cells are left
// out: there gdaldem extends the slope past the edge, where the preview
// repeats the edge cells.
TEST_F(PreviewOutput, ShadesAgreeWithGdaldemWithinOneLevel) {
    if (std::system("command -v gdaldem >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "gdaldem is not installed";
    }
    // One run writes the GeoTIFF that gdaldem shades, the raw32 heights that colour the
    // comparison, and the preview being checked, so all three share one grid.
    const result r = run("", {"-i", EXAMPLES_DIR "/dem/jacksboro.xyz.xz", "--registration", "node",
                              "--size", "403,344", "-s", "0.000009", "-q", "-o", "m.txt",
                              "--preview", "p.png", "--tif", "m.tif", "--raw32", "m.r32"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The ENVI format leaves shade.bil as bare bytes, one per cell in line order, which bytesOf
    // reads directly.
    const std::string command = "cd '" + folder.string() +
                                "' && gdaldem hillshade -q -az 315 -alt 45 -z 1 -compute_edges "
                                "-of ENVI m.tif shade.bil";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<unsigned char> shades = bytesOf(folder / "shade.bil");
    const std::vector<unsigned char> raw = bytesOf(folder / "m.r32");
    const decodedPng image = readPng((folder / "p.png").c_str());
    const std::size_t width = 403, height = 344;
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    ASSERT_EQ(shades.size(), width * height);
    ASSERT_EQ(raw.size(), width * height * 4);
    std::vector<float> heights(width * height);
    std::memcpy(heights.data(), raw.data(), raw.size());
    // The colour range spans the lowest and highest raw heights of the grid.
    const auto [low, high] = std::minmax_element(heights.begin(), heights.end());
    const heightRange range{*low, *high, true};
    int compared = 0, outside = 0;
    for (std::size_t line = 1; line + 1 < height; ++line) {
        for (std::size_t column = 1; column + 1 < width; ++column) {
            const std::size_t at = line * width + column;
            const double level = shades[at];
            // The shade for level L is (L-1)/254. One level either side plus half a level of slack
            // gives (L-2.5)/254 and (L+0.5)/254. For example, L 128 gives 0.494 and 0.506, clamped
            // to 0..1.
            const rgbColour darker = reliefColour(heights[at], range, std::max(0.0, (level - 2.5) / 254));
            const rgbColour lighter = reliefColour(heights[at], range, std::min(1.0, (level + 0.5) / 254));
            // Samples hold three values per pixel, red, green and blue, stored wide even at 8
            // bits.
            const std::uint16_t* rgb = &image.samples[at * 3];
            // A cell passes only if each channel lies between the darker and the lighter colour.
            const bool within = rgb[0] >= darker.red && rgb[0] <= lighter.red &&
                                rgb[1] >= darker.green && rgb[1] <= lighter.green &&
                                rgb[2] >= darker.blue && rgb[2] <= lighter.blue;
            outside += within ? 0 : 1;
            ++compared;
        }
    }
    // The count is (344-2) lines times (403-2) columns.
    EXPECT_EQ(compared, 342 * 401);
    EXPECT_EQ(outside, 0);
}

}  // namespace

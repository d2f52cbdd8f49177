// The GIS rasters, float raw, padding, range and sidecar, run through the
// built program.

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "tests/support/program.h"

namespace {

using Outputs = ProgramTest;
using json = nlohmann::json;

// Three points whose second field is the height: 5, 2 and -3. Under -s 2 the tests below see them
// as 10, 4 and -6 on a grid of 2 rows and 3 cols, with the other cells empty.
const std::string pointList =
    "Point list of three points; fields: index x y z nx ny nz\n3\n"
    "1 0 5 0 0 1 0\n2 1 2 2 0 1 0\n3 1.5 -3 0.5 0 1 0\n";
// Every usage error ends with these two lines, so the tests compare the whole of stderr, not just
// a prefix.
const std::string usageTail =
    "\nusage: hmapconv [-i FILE] [-o FILE] [-s VALUE] [OPTION]...\nTry 'hmapconv --help' for "
    "more.\n";

// What `gdalinfo -json` says of a file.
void gdalInfo(const fs::path& file, json& info) {
    // The path sits in single quotes so the shell takes it as one word. gdalInfo returns void and
    // fills `info` through a reference because ASSERT_* may only stand in functions returning
    // void; callers wrap it in ASSERT_NO_FATAL_FAILURE so that a failure here stops them too.
    const std::string command = "gdalinfo -json '" + file.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char block[4096];
    while (const std::size_t n = std::fread(block, 1, sizeof block, pipe)) text.append(block, n);
    // A nonzero exit from gdalinfo fails the test before its output is parsed; json::parse would
    // throw on text that is not JSON.
    ASSERT_EQ(::pclose(pipe), 0);
    info = json::parse(text);
}

// A refused option line must exit with status 2, print exactly the message and usage, and create
// none of the output files.
TEST_F(Outputs, UsageErrorsWriteNothing) {
    struct Case { std::vector<std::string> arguments; std::string message; };
    const Case cases[] = {
        {{"--crs", "EPSG:4326"}, "--crs needs --tif or --asc"},
        {{"--png", "g.png", "--crs", "EPSG:4326"}, "--crs needs --tif or --asc"},
        {{"--asc", "fifo", "--crs", "EPSG:4326"},
         "--crs writes a .prj beside --asc, which needs a regular file, and 'fifo' is a FIFO, a "
         "device or a socket"},
        {{"--asc", "g.asc", "--crs", "EPSG:4326", "--raw32", "g.prj"},
         "--raw32 and the .prj of --asc name the same file 'g.prj'"},
        {{"--range", "0,1"}, "--range needs --png, --raw16 or --raw32"},
        {{"--tif", "g.tif", "--pad-to", "33"}, "--pad-to needs --png, --raw16 or --raw32"},
        {{"--png", "g.png", "--range", "5,5"},
         "--range needs LOW,HIGH, finite numbers with LOW below HIGH, not '5,5'"},
        {{"--png", "g.png", "--range", "9,1"},
         "--range needs LOW,HIGH, finite numbers with LOW below HIGH, not '9,1'"},
        {{"--png", "g.png", "--range", "0,inf"},
         "--range needs LOW,HIGH, finite numbers with LOW below HIGH, not '0,inf'"},
        {{"--png", "g.png", "--range", "1"},
         "--range needs LOW,HIGH, finite numbers with LOW below HIGH, not '1'"},
        {{"--png", "g.png", "--range", "0,1,2"},
         "--range needs LOW,HIGH, finite numbers with LOW below HIGH, not '0,1,2'"},
        {{"--raw32", "g.r32", "--pad-to", "0"},
         "--pad-to needs a whole number above 0 or pow2+1, not '0'"},
        {{"--raw32", "g.r32", "--pad-to", "pow2"},
         "--pad-to needs a whole number above 0 or pow2+1, not 'pow2'"},
        {{"--tif", "g.tif", "--crs", "EPSG:99999999"},
         "--crs knows no EPSG:99999999 that a GeoTIFF can hold, not 'EPSG:99999999'"},
        {{"--tif", "g.tif", "--crs", "WGS84"},
         "--crs needs EPSG:N, N an EPSG code, not 'WGS84'"},
        {{"--tif", "/dev/null"},
         "--tif needs a regular file, and '/dev/null' is a FIFO, a device or a socket"},
        {{"--tif", "fifo"}, "--tif needs a regular file, and 'fifo' is a FIFO, a device or a socket"},
        {{"--asc", "g.asc", "--tif", "./g.asc"}, "--asc and --tif name the same file 'g.asc'"},
        {{"--meta", "hmap.txt"}, "--output and --meta name the same file 'hmap.txt'"},
        {{"--raw32", "g.r32", "--raw16", "g.r32"}, "--raw16 and --raw32 name the same file 'g.r32'"},
        {{"--meta", ""}, "--meta needs a file name"},
        {{"--asc", "g.asc", "--orient", "north-up"},
         "--orient needs --png, --raw16, --raw32 or --preview"},
        {{"--raw32", "g.r32", "--orient", "east-up"},
         "--orient needs grid, north-up, south-up, unity or unreal, not 'east-up'"},
    };
    // The default input exists, so the options alone cause each refusal.
    writeFile(folder / "hmapASCII.txt", pointList);
    // A real FIFO named 'fifo' for the cases that demand a regular file. mkfifo returns 0 on
    // success.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments = c.arguments;
        // Each case gets -s 2 appended, so a missing scale is never what the program objects to.
        arguments.insert(arguments.end(), {"-s", "2"});
        const result r = run("", arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "hmapconv: " + c.message + usageTail);
        // hmap.txt is the default height map output, as the --meta case shows. It must be absent
        // along with every named raster.
        for (const char* name : {"hmap.txt", "g.asc", "g.tif", "g.png", "g.r32"}) {
            EXPECT_FALSE(fs::exists(folder / name)) << name;
        }
    }
}

// Known only once the run has begun: status 1, and nothing written.
TEST_F(Outputs, GridsThatCannotBeWrittenAreRefusedBeforeWriting) {
    // These cases also carry their own input text. Each input is a header line, a point count,
    // then points laid out as index x y z nx ny nz.
    struct Case { std::string points; std::vector<std::string> arguments; std::string message; };
    const Case cases[] = {
        // Looked up in the database before a point is read.
        {pointList, {"--tif", "g.tif", "--crs", "EPSG:60000"},
         "--crs knows no EPSG:60000 in the coordinate system database, not 'EPSG:60000'"},
        // Eastings and northings under a geographic code.
        {"a b c d e f g h i j k l m 2\n1 512000.5 10 5401000.5 0 0 0\n"
         "2 512003.5 12 5401001.5 0 0 0\n",
         {"--tif", "g.tif", "--cell", "1", "--crs", "EPSG:4326"},
         "hmapASCII.txt: EPSG:4326 is geographic, but the cell centres reach x 512000.5 to "
         "512003.5 and z 5401000.5 to 5401001.5, beyond the longitudes -360 to 360 or the "
         "latitudes -90 to 90; projected coordinates need the code of their projection"},
        {pointList, {"--png", "g.png", "--pad-to", "2"},
         "hmapASCII.txt: --pad-to 2 is smaller than the grid of 2 rows and 3 cols"},
        {"a b c d e f g h i j k l m 1\n1 40000 1 0 0 0 0\n", {"--raw32", "g.r32", "--pad-to", "pow2+1"},
         "hmapASCII.txt: --pad-to makes images of 65537 x 65537, more than the limit of 1048576 "
         "rows, 1048576 cols and 1073741824 cells"},
        {"a b c d e f g h i j k l m 0\n", {"--asc", "g.asc", "--raw32", "g.r32"},
         "hmapASCII.txt: the grid has 0 rows and 0 cols, and an ASCII grid needs at least one "
         "cell"},
        {"a b c d e f g h i j k l m 0\n", {"--tif", "g.tif"},
         "hmapASCII.txt: the grid has 0 rows and 0 cols, and a GeoTIFF needs at least one cell"},
    };
    // These failures end with status 1 and a bare message, without the usage lines.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The input is rewritten for each case, since the cases differ in their points.
        writeFile(folder / "hmapASCII.txt", c.points);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"-s", "1"});
        const result r = run("", arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "hmapconv: " + c.message + "\n");
        for (const char* name : {"hmap.txt", "g.asc", "g.tif", "g.png", "g.r32"}) {
            EXPECT_FALSE(fs::exists(folder / name)) << name;
        }
    }
    // An empty grid's raw32 is an empty file, as its raw16.
    EXPECT_EQ(run("", {"-s", "1", "--raw32", "g.r32"}).status, 0);
    EXPECT_EQ(readFile(folder / "g.r32"), "");
    // Longitudes and latitudes pass, up to the outermost cell centres.
    writeFile(folder / "hmapASCII.txt",
              "a b c d e f g h i j k l m 2\n1 -179.75 10 -89.75 0 0 0\n2 179.75 12 89.75 0 0 0\n");
    // At --cell 0.5 the centres ±179.75 and ±89.75 put the outer cell edges at exactly ±180 and
    // ±90.
    EXPECT_EQ(run("", {"-s", "1", "-q", "--tif", "g.tif", "--cell", "0.5", "--crs", "EPSG:4326"})
                  .status,
              0);
}

// With --crs, the ASCII grid gets a .prj in ESRI's WKT, named as GIS tools
// look for it, staged with the other outputs and listed in the sidecar.
TEST_F(Outputs, AsciiGridsWithACrsHaveAPrjBesideThem) {
    // x and z are the plane and y is the height. Under --cell 1 the points span x 512000.5 to
    // 512003.5, plausible UTM eastings and northings.
    writeFile(folder / "hmapASCII.txt",
              "a b c d e f g h i j k l m 2\n1 512000.5 10 5401000.5 0 0 0\n"
              "2 512003.5 12 5401001.5 0 0 0\n");
    const result r = run("", {"-s", "1", "-q", "--cell", "1", "--asc", "survey.asc", "--crs",
                              "EPSG:32633", "--meta", "g.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string prj = readFile(folder / "survey.prj");
    // rfind at position 0 is a starts-with test: the WKT must open with the ESRI names of the
    // projected and geographic systems.
    EXPECT_EQ(prj.rfind("PROJCS[\"WGS_1984_UTM_Zone_33N\",GEOGCS[\"GCS_WGS_1984\"", 0), 0u) << prj;
    // The WKT must sit on a single line.
    EXPECT_EQ(prj.find('\n'), std::string::npos);
    const json sidecar = json::parse(readFile(folder / "g.json"));
    // The sidecar records only the .prj's file name, with no size or layout.
    EXPECT_EQ(sidecar["outputs"]["prj"], json({{"file", "survey.prj"}}));
    // The GDAL cross-check runs only where gdalinfo is installed; otherwise it is silently left
    // out.
    if (std::system("command -v gdalinfo >/dev/null 2>&1") == 0) {
        json info;
        ASSERT_NO_FATAL_FAILURE(gdalInfo(folder / "survey.asc", info));
        EXPECT_NE(info["coordinateSystem"]["wkt"].get<std::string>().find("UTM zone 33N"),
                  std::string::npos)
            << info["coordinateSystem"]["wkt"];
    }
    // The name: the last extension replaced, or .prj added.
    struct Name { std::string asc, prj; };
    // The three names cover two extensions (only the last is replaced), no extension (.prj is
    // appended) and a dot in a directory name, which must not count as an extension.
    for (const Name& n : {Name{"g.grid.asc", "g.grid.prj"}, Name{"g", "g.prj"},
                          Name{"d.v1/g", "d.v1/g.prj"}}) {
        SCOPED_TRACE(n.asc);
        // create_directories does nothing once the folder exists, so repeating it each pass is
        // harmless.
        fs::create_directories(folder / "d.v1");
        ASSERT_EQ(run("", {"-s", "1", "-q", "--cell", "1", "--asc", n.asc, "--crs", "EPSG:32633"})
                      .status,
                  0);
        EXPECT_TRUE(fs::exists(folder / n.prj));
    }
    // A run that fails leaves no .prj.
    fs::remove(folder / "survey.prj");
    // The 'x' where a coordinate belongs makes the input unreadable, so the run fails after its
    // options were accepted.
    writeFile(folder / "hmapASCII.txt", "a b c d e f g h i j k l m 1\n1 x\n");
    EXPECT_EQ(run("", {"-s", "1", "--asc", "survey.asc", "--crs", "EPSG:32633"}).status, 1);
    // The .prj of a failed run must not be left behind, even though it was staged.
    EXPECT_FALSE(fs::exists(folder / "survey.prj"));
}

// Eastings and northings given a code whose area of use lies elsewhere (UTM
// coordinates under the French Lambert-93) are written, with a warning that
// names both places; under their own zone there is none.
TEST_F(Outputs, AGridOutsideTheSystemsAreaOfUseIsWarnedOf) {
    // These are the same UTM-like points as in the test above.
    writeFile(folder / "hmapASCII.txt",
              "a b c d e f g h i j k l m 2\n1 512000.5 10 5401000.5 0 0 0\n"
              "2 512003.5 12 5401001.5 0 0 0\n");
    // EPSG:2154 is the Lambert-93 code. Its area of use does not cover these eastings and
    // northings.
    const result elsewhere =
        run("", {"-s", "1", "--tif", "g.tif", "--cell", "1", "--crs", "EPSG:2154"});
    EXPECT_EQ(elsewhere.status, 0);
    // Only substrings are checked: the code and its bounds, then the start of the cells' own
    // longitudes and latitudes, whose exact figures are not pinned.
    EXPECT_NE(elsewhere.err.find("hmapconv: hmapASCII.txt: warning: the grid lies outside the "
                                 "area of use of EPSG:2154 ("),
              std::string::npos)
        << elsewhere.err;
    EXPECT_NE(elsewhere.err.find("longitudes -9.86 to 10.38, latitudes 41.15 to 51.56; the cell "
                                 "centres lie at longitudes "),
              std::string::npos)
        << elsewhere.err;
    // A grid outside the area of use is only warned of. Status stays 0 and the GeoTIFF is written.
    EXPECT_TRUE(fs::exists(folder / "g.tif"));
    const result own = run("", {"-s", "1", "--tif", "g.tif", "--cell", "1", "--crs", "EPSG:32633"});
    EXPECT_EQ(own.status, 0);
    // Under its own UTM zone 33N (EPSG:32633) the same grid draws no area-of-use text at all.
    EXPECT_EQ(own.err.find("area of use"), std::string::npos) << own.err;
}

// Notes give every number in one form, plain from 1e-5 to 1e16: the
// heights note once wrote 1e+06 where the grid note writes 1000000.
TEST_F(Outputs, NotesWriteNumbersInPlainNotation) {
    struct Case {
        const char* heights;
        std::string note;
    };
    // The first two cases stay plain at both ends of the span. The third holds -3e20 and appears
    // in exponent form. The last has equal heights and takes the flat note, with the single stored
    // level 0.
    const Case cases[] = {
        {"2 1000000", "heights 2 to 1000000 are stored as 0 to 65535"},
        {"0.00001 0.5", "heights 0.00001 to 0.5 are stored as 0 to 65535"},
        {"-3e20 1e16", "heights -3e+20 to 1e+16 are stored as 0 to 65535"},
        {"1500000 1500000", "the heights are flat at 1500000, stored as 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heights);
        std::string low, high;
        // The two heights stay as text, so the input file holds them exactly as written in the
        // case, never reformatted through a double.
        std::istringstream(c.heights) >> low >> high;
        // Two points at x 0 and x 1 carry the low and the high height.
        writeFile(folder / "hmapASCII.txt",
                  "a b c d e f g h i j k l m 2\n1 0 " + low + " 0 0 0 0\n2 1 " + high + " 0 0 0 0\n");
        // --png makes the run map heights to 16-bit levels, and without -q the note about that
        // mapping reaches stderr.
        const result r = run("", {"-s", "1", "--png", "g.png"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "hmapconv: " + c.note + "\n");
    }
}

// The images lie as asked, each read by its corner samples. The grid has
// 2 rows along x and 3 cols along y, cell (r, c) holding 10 r + c + 1: north
// up, the first line is the largest y (col 2) and runs along x; south up
// the smallest. Padding repeats the image's own last line and column.
TEST_F(Outputs, ImagesLieAsAsked) {
    // Each line is x y height. With --extent 10,20,12,23 and --cell 1, the points fill a grid of 2
    // rows (x 10..12) by 3 cols (y 20..23).
    writeFile(folder / "p.xyz", "10 20 1\n10 21 2\n10 22 3\n11 20 11\n11 21 12\n11 22 13\n");
    // `width` is in pixels. `pixels` is the float data in file order. `orientation` and
    // `firstSample` are what the sidecar must report, the latter the x, y centre of the first
    // pixel's cell.
    struct Case {
        std::vector<std::string> options;
        std::size_t width;
        std::vector<float> pixels;
        std::string orientation;
        std::vector<double> firstSample;
    };
    const Case cases[] = {
        {{"--orient", "grid"}, 3, {1, 2, 3, 11, 12, 13}, "grid", {10.5, 20.5}},
        {{}, 2, {3, 13, 2, 12, 1, 11}, "north-up", {10.5, 22.5}},
        {{"--orient", "unreal"}, 2, {3, 13, 2, 12, 1, 11}, "north-up", {10.5, 22.5}},
        {{"--orient", "south-up"}, 2, {1, 11, 2, 12, 3, 13}, "south-up", {10.5, 20.5}},
        {{"--orient", "unity"}, 2, {1, 11, 2, 12, 3, 13}, "south-up", {10.5, 20.5}},
        {{"--orient", "north-up", "--pad-to", "4"}, 4,
         {3, 13, 13, 13, 2, 12, 12, 12, 1, 11, 11, 11, 1, 11, 11, 11}, "north-up", {10.5, 22.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation + " " + std::to_string(c.options.size()));
        // --extent makes this world mode, where north-up is the default. The first case's grid
        // orientation keeps the cells in their row order, 3 wide.
        std::vector<std::string> arguments = {"-i", "p.xyz", "--format", "xyz", "-s", "1", "-q",
                                              "--cell", "1", "--extent", "10,20,12,23", "--raw32",
                                              "g.r32", "--meta", "g.json"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const result r = run("", arguments);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string raw = readFile(folder / "g.r32");
        // The file is taken as native-order floats, four bytes each. For example, 24 bytes make 6
        // pixels.
        std::vector<float> pixels(raw.size() / 4);
        std::memcpy(pixels.data(), raw.data(), raw.size());
        EXPECT_EQ(pixels, c.pixels);
        const json image = json::parse(readFile(folder / "g.json"))["outputs"]["raw32"];
        EXPECT_EQ(image["width"], c.width);
        // The height is derived from the pixel count, e.g. the padded case's 16 pixels over width
        // 4 give 4 lines.
        EXPECT_EQ(image["height"], c.pixels.size() / c.width);
        EXPECT_EQ(image["orientation"], c.orientation);
        EXPECT_EQ(image["firstSample"], json(c.firstSample));
    }
    // A sidecar for an image Unity cannot take as it is says why its
    // resolution is null.
    const result unity = run("", {"-i", "p.xyz", "--format", "xyz", "-s", "1", "--cell", "1",
                                  "--png", "g.png", "--meta", "g.json"});
    ASSERT_EQ(unity.status, 0);
    EXPECT_NE(unity.err.find("hmapconv: unity.heightmapResolution is null: Unity takes squares of "
                             "2^k + 1 from 33 to 4097 pixels, and the images are 2 x 3; --pad-to "
                             "pow2+1 pads them to one\n"),
              std::string::npos)
        << unity.err;
    // Outside world mode the images keep the height map's layout.
    writeFile(folder / "hmapASCII.txt", pointList);
    ASSERT_EQ(run("", {"-s", "1", "--raw32", "g.r32", "--meta", "g.json"}).status, 0);
    EXPECT_EQ(json::parse(readFile(folder / "g.json"))["outputs"]["raw32"]["orientation"], "grid");
}

// Every output in one pass, the sidecar naming each.
TEST_F(Outputs, AllOutputsInOneRun) {
    writeFile(folder / "hmapASCII.txt", pointList);
    // --range -4,8 clamps the heights 10 and -6 (from 5 and -3 under -s 2), which makes the 2
    // clamped cells of the note. --pad-to 4 affects only the png and raw outputs.
    const result r =
        run("", {"-s", "2", "--png", "g.png", "--raw16", "g.r16", "--raw32", "g.r32", "--asc",
                 "g.asc", "--tif", "g.tif", "--meta", "g.json", "--range", "-4,8", "--pad-to",
                 "4", "--crs", "EPSG:4326"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "hmapconv: heights -4 to 8 are stored as 0 to 65535, 2 cells outside "
                     "clamped\n");
    // The height map itself is neither padded nor clamped: 10 and -6 keep their values.
    EXPECT_EQ(readFile(folder / "hmap.txt"), "2\n3\n2\n\n10 0 0 \n-6 0 4 \n");
    // The ASCII grid is the 2 x 3 map turned. Its 2 columns are the map's rows and its first line
    // is the map's last column, so map row 0 = 10 0 0 and row 1 = -6 0 4 give the lines -9999 4,
    // -9999 -9999 and 10 -6.
    EXPECT_EQ(readFile(folder / "g.asc"),
              "ncols 2\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n"
              "-9999 4\n-9999 -9999\n10 -6\n");
    // Padded to 4 x 4, this is 16 floats of 4 bytes. The raw16 below is 16 samples of 2 bytes.
    EXPECT_EQ(readFile(folder / "g.r32").size(), 4u * 4u * 4u);
    EXPECT_EQ(readFile(folder / "g.r16").size(), 4u * 4u * 2u);
    EXPECT_GT(readFile(folder / "g.tif").size(), 0u);
    const json sidecar = json::parse(readFile(folder / "g.json"));
    EXPECT_EQ(sidecar["crs"], "EPSG:4326");
    EXPECT_EQ(sidecar["grid"]["rows"], 2);
    EXPECT_EQ(sidecar["grid"]["cols"], 3);
    EXPECT_EQ(sidecar["levels"]["clamped"], 2);
    EXPECT_EQ(sidecar["levels"]["paddedSize"], 4);
    for (const char* key : {"heightMap", "png", "raw16", "raw32", "asc", "tif"}) {
        EXPECT_TRUE(sidecar["outputs"].contains(key)) << key;
    }
    // The raw32 and the GeoTIFF report different no-data values in the sidecar: 0 for the padded
    // float image and -9999 for the GeoTIFF.
    EXPECT_EQ(sidecar["outputs"]["raw32"]["noData"], 0);
    EXPECT_EQ(sidecar["outputs"]["tif"]["noData"], -9999);
    // The png reports its padded width, while the ASCII grid keeps the turned, unpadded 2 x 3.
    EXPECT_EQ(sidecar["outputs"]["png"]["width"], 4);
    EXPECT_EQ(sidecar["outputs"]["asc"]["width"], 2);
    EXPECT_EQ(sidecar["outputs"]["asc"]["height"], 3);
}

// Readers open an ASCII grid only with a number as NODATA_value; and a
// height equal to a raster's no-data value reads as a hole, which the run
// warns of without failing.
// Cells that are not square take dx and dy in an ASCII grid, which many
// readers refuse: a warning says so, and what writes them for every reader.
TEST_F(Outputs, AsciiGridsOfCellsThatAreNotSquareAreWarnedOf) {
    writeFile(folder / "hmapASCII.txt", pointList);
    // --cell 0.5,1.5 gives cells of different width and depth, which the grid header can hold only
    // as dx and dy.
    const result oblong = run("", {"-s", "2", "--cell", "0.5,1.5", "--asc", "g.asc"});
    EXPECT_EQ(oblong.status, 0);
    EXPECT_NE(oblong.err.find("hmapconv: g.asc: warning: its cells are 0.5 by 1.5, written as dx "
                              "and dy, which many readers cannot open; --tif writes such cells "
                              "for every reader\n"),
              std::string::npos)
        << oblong.err;
    // With a single cell size there is only cellsize and no warning, though other notes may still
    // appear on stderr.
    const result square = run("", {"-s", "2", "--cell", "0.5", "--asc", "g.asc"});
    EXPECT_EQ(square.status, 0);
    EXPECT_EQ(square.err.find("g.asc: warning"), std::string::npos) << square.err;
}

TEST_F(Outputs, RastersNoDataIsANumberAndHeightsEqualToItAreCounted) {
    writeFile(folder / "hmapASCII.txt", pointList);
    // The lambda builds the turned 2 x 3 grid of the run below with a given NODATA_value header
    // and empty-cell text. Only the heights 4, 10 and -6 come from points.
    const auto asc = [](const std::string& noData, const std::string& empty) {
        return "ncols 2\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value " + noData +
               "\n" + empty + " 4\n" + empty + " " + empty + "\n10 -6\n";
    };
    struct Case { std::vector<std::string> options; std::string err; std::string asc; };
    const Case cases[] = {
        {{"--empty", "nan"},
         "hmapconv: g.asc: cells that no point reached hold -9999, as its no-data value must be "
         "a finite number, not nan\n",
         asc("-9999", "-9999")},
        {{"--empty", "INF"},
         "hmapconv: g.asc: cells that no point reached hold -9999, as its no-data value must be "
         "a finite number, not inf\n",
         asc("-9999", "-9999")},
        {{"--empty", "4", "--tif", "g.tif"},
         "hmapconv: g.asc: warning: 1 cell with a height holds 4, the no-data value, so readers "
         "take it for an empty cell\n"
         "hmapconv: g.tif: warning: 1 cell with a height holds 4, the no-data value, so readers "
         "take it for an empty cell\n",
         asc("4", "4")},
        {{"--empty", "-inf", "--tif", "g.tif", "--combine", "count"},
         "hmapconv: g.asc: cells that no point reached hold -9999, as its no-data value must be "
         "a finite number, not -inf\n",
         "ncols 2\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n"
         "-9999 1\n-9999 -9999\n1 1\n"},
        {{"--empty", "4", "-q"}, "", asc("4", "4")},
    };
    for (const Case& c : cases) {
        // The trace shows the --empty value, which each case places second.
        SCOPED_TRACE(c.options[1]);
        std::vector<std::string> arguments = {"-s", "2", "--asc", "g.asc"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const result r = run("", arguments);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(readFile(folder / "g.asc"), c.asc);
    }
    // The same nan run, now with a GeoTIFF and a sidecar, to see how each raster records its
    // no-data value.
    ASSERT_EQ(run("", {"-s", "2", "--asc", "g.asc", "--tif", "g.tif", "--empty", "nan", "-q",
                       "--meta", "g.json"}).status, 0);
    const json sidecar = json::parse(readFile(folder / "g.json"));
    // The ASCII grid reports the -9999 it fell back to, while the GeoTIFF keeps nan and gives it
    // as text, since JSON has no number for it.
    EXPECT_EQ(sidecar["outputs"]["asc"]["noData"], -9999);
    EXPECT_EQ(sidecar["outputs"]["tif"]["noDataText"], "nan");
    // The GDAL check below runs only where gdalinfo is installed.
    if (std::system("command -v gdalinfo >/dev/null 2>&1") != 0) return;
    json info;
    ASSERT_NO_FATAL_FAILURE(gdalInfo(folder / "g.asc", info));
    // GDAL must read the grid's NODATA_value as the number -9999.
    EXPECT_EQ(info["bands"][0]["noDataValue"], -9999);
}

// A GeoTIFF that cannot be written takes the other outputs with it.
TEST_F(Outputs, AFailedGeoTiffRemovesEveryOutput) {
    // The test builds 400 points with x 0..399, heights i·7919 mod 1000 and z 0..36, a grid with
    // enough varied cells to give a sizeable GeoTIFF.
    std::string points = "a b c d e f g h i j k l m 400\n";
    for (int i = 0; i < 400; ++i) {
        points += "1 " + std::to_string(i) + " " + std::to_string(i * 7919 % 1000) + " " +
                  std::to_string(i % 37) + " 0 0 0\n";
    }
    writeFile(folder / "hmapASCII.txt", points);
    // The height map goes to a device, which the limit on file sizes spares.
    const result r = run("", {"-s", "1", "-o", "/dev/null", "--tif", "g.tif", "--meta", "g.json"},
                         fileSizeLimit(2000));
    EXPECT_EQ(r.status, 1);
    // Only the start of the message is fixed. The reason after the colon comes from the system.
    EXPECT_EQ(r.err.rfind("hmapconv: cannot write 'g.tif': ", 0), 0u) << r.err;
    // The sidecar is removed too, although it is not what failed, so a failed run leaves no
    // partial set of outputs.
    for (const char* name : {"g.tif", "g.json"}) {
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    }
}

// What GDAL reads from the README's survey example.
TEST_F(Outputs, GdalPlacesTheSurveyExample) {
    // Unlike the optional checks above, this test has nothing left without gdalinfo and is
    // skipped.
    if (std::system("command -v gdalinfo >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "gdalinfo is not installed";
    }
    // EXAMPLES_DIR is a string literal joined to the path at compile time. --up z makes z the
    // height axis, with 30-unit cells under UTM zone 17N.
    const result r = run("", {"-i", EXAMPLES_DIR "/survey/points.txt", "--up", "z", "--cell", "30",
                              "-s", "1", "-o", "survey.txt", "--asc", "survey.asc", "--tif",
                              "survey.tif", "--crs", "EPSG:32617", "--png", "survey.png",
                              "--pad-to", "pow2+1", "--meta", "survey.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"survey.tif", "survey.asc"}) {
        SCOPED_TRACE(name);
        json info;
        ASSERT_NO_FATAL_FAILURE(gdalInfo(folder / name, info));
        // GDAL gives size as [width, height]: 58 columns by 68 lines.
        EXPECT_EQ(info["size"], json::parse("[58, 68]"));
        // The geotransform places the top-left corner at 214980, 4028040 with 30-unit pixels. The
        // negative last term means each line lies 30 south of the one before.
        EXPECT_EQ(info["geoTransform"], json::parse("[214980, 30, 0, 4028040, 0, -30]"));
        EXPECT_EQ(info["bands"][0]["noDataValue"], -9999);
        // Only the GeoTIFF carries a sample type, an EPSG code and the area-or-point tag, so those
        // checks skip the ASCII grid.
        if (std::string(name) == "survey.tif") {
            EXPECT_EQ(info["bands"][0]["type"], "Float32");
            EXPECT_EQ(info["stac"]["proj:epsg"], 32617);
            EXPECT_EQ(info["metadata"][""]["AREA_OR_POINT"], "Area");
        }
    }
}

}  // namespace

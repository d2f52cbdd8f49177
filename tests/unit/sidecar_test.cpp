#include "converter/writing/sidecar.h"

#include <iterator>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::ordered_json;

// The example that users script against, key for key and in this order.
// Worked by hand: the PNG is north up, so a line runs along x (2.5 apart)
// and lines step along the second axis (0.75 apart); its first pixel is
// cell (0, 9), centred 9.5 cells up from the corner. Unreal's Z scale maps
// levels 0 and 65535 onto -37.25 m and 1210.75 m exactly: 1248 m * 12800 /
// 65535 per level step over 128.
const char* const example = R"({"hmapconv": "1.2.0",
 "input": {"file": "pts.txt", "format": "points", "up": "z", "pointsRead": 72, "pointsUsed": 65,
           "pointsSkipped": 7},
 "grid": {"rows": 6, "cols": 10, "worldMode": true, "registration": "cell",
          "cellSize": [2.5, 0.75], "lowerCorner": [12.5, -21], "firstSample": [13.75, -20.625],
          "combine": "max", "scale": 0.5, "empty": -32.5, "emptyText": "-32.5",
          "cellsReached": 40, "cellsFilled": 12, "cellsEmpty": 8,
          "fill": {"method": "idw", "distance": 25}},
 "crs": "EPSG:32633",
 "outputs": {"heightMap": {"file": "map.txt", "width": 10, "height": 6, "orientation": "grid"},
             "png": {"file": "g.png", "width": 33, "height": 33, "orientation": "north-up",
                     "firstSample": [13.75, -13.875], "padded": true},
             "asc": {"file": "g.asc", "width": 6, "height": 10, "orientation": "north-up", "noData": -32.5}},
 "levels": {"low": -37.25, "high": 1210.75, "clamped": 5, "paddedSize": 33},
 "unity": {"terrainWidth": 80, "terrainLength": 24, "heightmapResolution": 33,
           "flipVertically": true, "terrainHeight": 1248, "positionY": -37.25},
 "unreal": {"xScale": 250, "yScale": 75, "zScale": 243.7537193865873,
            "zLocation": 58675.95216296635}})";

TEST(Sidecar, MatchesTheHandMadeExample) {
    sidecarContent run;
    run.inputFile = "pts.txt";
    run.zUp = true;
    run.cellsReached = 40;
    run.cellsFilled = 12;
    run.fill = sidecarFill{"idw", 25.0};
    run.firstSample = {13.75, -20.625};
    run.pointsUsed = 65;
    run.pointsSkipped = 7;
    run.rows = 6;
    run.cols = 10;
    run.worldMode = true;
    run.where = {12.5, -21, 2.5, 0.75};
    run.combine = combineMode::max;
    run.scale = 0.5f;
    run.empty = -32.5f;
    run.crs = "EPSG:32633";
    run.outputs = {{"heightMap", "map.txt", 10, 6, "grid", {}, {}, {}},
                   {"png", "g.png", 33, 33, "north-up", true, {}, worldPoint{13.75, -13.875}},
                   {"asc", "g.asc", 6, 10, "north-up", {}, -32.5f, {}}};
    run.levels = sidecarLevels{-37.25f, 1210.75f, 5, 33, {33, 33, 2.5, 0.75, true}};
    json expected = json::parse(example);
    expected["hmapconv"] = HMAPCONV_VERSION;
    const std::string text = sidecarText(run);
    EXPECT_EQ(json::parse(text), expected) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(Sidecar, NullsWhereARunHasNoValue) {
    sidecarContent run;
    run.inputFile = "-";
    run.scale = 0.1f;
    run.empty = std::numeric_limits<float>::quiet_NaN();
    run.outputs = {{"heightMap", "hmap.txt", 0, 0, "grid", {}, {}, {}},
                   {"raw32", "g.r32", 0, 0, "grid", false, run.empty, {}},
                   {"tif", "g.tif", 0, 0, "north-up", {}, -std::numeric_limits<float>::infinity(), {}}};
    const json sidecar = json::parse(sidecarText(run));
    EXPECT_TRUE(sidecar["crs"].is_null());
    EXPECT_TRUE(sidecar["levels"].is_null());
    EXPECT_TRUE(sidecar["unity"].is_null());
    EXPECT_TRUE(sidecar["unreal"].is_null());
    EXPECT_EQ(sidecar["input"]["up"], "y");
    EXPECT_EQ(sidecar["grid"]["worldMode"], false);
    EXPECT_EQ(sidecar["grid"]["combine"], "last");
    EXPECT_TRUE(sidecar["grid"]["fill"].is_null());
    EXPECT_EQ(sidecar["grid"]["firstSample"], json::parse("[0.5, 0.5]"));
    // 0.1f is written 0.1, which reads back as the same float.
    EXPECT_EQ(static_cast<float>(sidecar["grid"]["scale"].get<double>()), 0.1f);
    EXPECT_EQ(sidecarText(run).find("0.100000001"), std::string::npos);
    EXPECT_TRUE(sidecar["grid"]["empty"].is_null());
    EXPECT_EQ(sidecar["grid"]["emptyText"], "nan");
    EXPECT_EQ(sidecar["outputs"]["raw32"]["padded"], false);
    EXPECT_TRUE(sidecar["outputs"]["raw32"]["noData"].is_null());
    EXPECT_EQ(sidecar["outputs"]["raw32"]["noDataText"], "nan");
    EXPECT_EQ(sidecar["outputs"]["tif"]["noDataText"], "-inf");
    EXPECT_EQ(sidecar["outputs"]["tif"]["orientation"], "north-up");
}

TEST(Sidecar, LevelsWithoutPaddingAndEngineNumbers) {
    sidecarContent run;
    // 300 x 200 pixels of the grid's own layout: a line runs along the
    // second axis (0.5 apart), lines step along the first (2 apart).
    run.levels = sidecarLevels{247, 1036, 0, std::nullopt, {300, 200, 0.5, 2.0, false}};
    const json sidecar = json::parse(sidecarText(run));
    EXPECT_TRUE(sidecar["levels"]["paddedSize"].is_null());
    EXPECT_EQ(sidecar["unity"]["terrainWidth"], 149.5);
    EXPECT_EQ(sidecar["unity"]["terrainLength"], 398);
    EXPECT_TRUE(sidecar["unity"]["heightmapResolution"].is_null());
    EXPECT_EQ(sidecar["unity"]["flipVertically"], false);
    EXPECT_EQ(sidecar["unity"]["terrainHeight"], 789);
    EXPECT_EQ(sidecar["unity"]["positionY"], 247);
    EXPECT_EQ(sidecar["unreal"]["xScale"], 50);
    EXPECT_EQ(sidecar["unreal"]["yScale"], 200);
    const double zScale = sidecar["unreal"]["zScale"];
    const double zLocation = sidecar["unreal"]["zLocation"];
    EXPECT_EQ(zScale, 789.0 * 12800.0 / 65535.0);
    // Unreal's heights of levels 0 and 65535, in centimetres.
    EXPECT_NEAR(zLocation + (0 - 32768) * zScale / 128, 24700.0, 1e-9);
    EXPECT_NEAR(zLocation + (65535 - 32768) * zScale / 128, 103600.0, 1e-9);

    // Flat heights have no height to scale.
    run.levels = sidecarLevels{5, 5, 0, std::nullopt, {33, 33, 1.0, 1.0, true}};
    const json flat = json::parse(sidecarText(run));
    EXPECT_TRUE(flat["unity"]["terrainHeight"].is_null());
    EXPECT_TRUE(flat["unreal"]["zScale"].is_null());
    EXPECT_EQ(flat["unreal"]["zLocation"], 500);
    EXPECT_EQ(flat["unity"]["heightmapResolution"], 33);
}

TEST(Sidecar, UnityTakesSquaresOfTwoToTheKPlusOne) {
    struct Case {
        std::int64_t width, height;
        std::optional<std::int64_t> side;
    };
    const Case cases[] = {{33, 33, 33},           {513, 513, 513}, {4097, 4097, 4097},
                          {17, 17, std::nullopt}, {8193, 8193, std::nullopt},
                          {512, 512, std::nullopt}, {513, 257, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(unityResolution(c.width, c.height), c.side);
    }
}

}  // namespace

// Names are bytes: a name that is not UTF-8 is written with each byte that
// is not as U+FFFD, its bytes beside it; a valid one is written as it is.
TEST(Sidecar, NamesThatAreNotUtf8KeepTheirBytes) {
    struct Case { std::string name; std::string file; const char* bytes; };
    const std::string bad = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"g\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80.asc", "g\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80.asc",
         nullptr},
        {"a\xFF" "b", "a" + bad + "b", "61ff62"},
        // An overlong slash, a surrogate, past U+10FFFF, a sequence cut short
        // at the end: each byte on its own.
        {"\xC0\xAF", bad + bad, "c0af"},
        {"\xE0\x80\xAF", bad + bad + bad, "e080af"},
        {"\xED\xA0\x80", bad + bad + bad, "eda080"},
        {"\xF4\x90\x80\x80", bad + bad + bad + bad, "f4908080"},
        {"x\xE2\x82", "x" + bad + bad, "78e282"},
        // A lead byte whose sequence breaks off keeps what follows.
        {"\xE2" "A", bad + "A", "e241"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes != nullptr ? c.bytes : "valid");
        sidecarContent run;
        run.inputFile = c.name;
        run.outputs.push_back({"asc", c.name, 2, 3, "north-up", std::nullopt, -9999.0f, {}});
        sidecarOutput prj;
        prj.key = "prj";
        prj.file = c.name;
        prj.nameOnly = true;
        run.outputs.push_back(prj);
        const json sidecar = json::parse(sidecarText(run));
        for (const json& entry :
             {sidecar["input"], sidecar["outputs"]["asc"], sidecar["outputs"]["prj"]}) {
            EXPECT_EQ(entry.begin().key(), "file");
            EXPECT_EQ(entry["file"], c.file);
            if (c.bytes != nullptr) {
                EXPECT_EQ(std::next(entry.begin()).key(), "fileBytes");
                EXPECT_EQ(entry["fileBytes"], c.bytes);
            } else {
                EXPECT_FALSE(entry.contains("fileBytes"));
            }
        }
    }
}

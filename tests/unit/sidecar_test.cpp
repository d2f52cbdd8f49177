#include "converter/writing/sidecar.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::ordered_json;

// The example that users script against, key for key and in this order.
const char* const example = R"({"hmapconv": "1.1.0",
 "input": {"file": "pts.txt", "up": "z", "pointsRead": 72, "pointsUsed": 65, "pointsSkipped": 7},
 "grid": {"rows": 6, "cols": 10, "worldMode": true, "cellSize": [2.5, 0.75], "lowerCorner": [12.5, -21],
          "combine": "max", "scale": 0.5, "empty": -32.5, "emptyText": "-32.5"},
 "crs": "EPSG:32633",
 "outputs": {"heightMap": {"file": "map.txt", "width": 10, "height": 6, "orientation": "grid"},
             "png": {"file": "g.png", "width": 33, "height": 33, "orientation": "grid", "padded": true},
             "asc": {"file": "g.asc", "width": 6, "height": 10, "orientation": "north-up", "noData": -32.5}},
 "levels": {"low": -37.25, "high": 1210.75, "clamped": 5, "paddedSize": 33},
 "unity": {"terrainHeight": 1248, "positionY": -37.25},
 "unreal": {"zScale": 243.75, "zLocation": 58675}})";

TEST(Sidecar, MatchesTheHandMadeExample) {
    sidecarContent run;
    run.inputFile = "pts.txt";
    run.zUp = true;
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
    run.outputs = {{"heightMap", "map.txt", 10, 6, false, {}, {}},
                   {"png", "g.png", 33, 33, false, true, {}},
                   {"asc", "g.asc", 6, 10, true, {}, -32.5f}};
    run.levels = sidecarLevels{-37.25f, 1210.75f, 5, 33};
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
    run.outputs = {{"heightMap", "hmap.txt", 0, 0, false, {}, {}},
                   {"raw32", "g.r32", 0, 0, false, false, run.empty},
                   {"tif", "g.tif", 0, 0, true, {}, -std::numeric_limits<float>::infinity()}};
    const json sidecar = json::parse(sidecarText(run));
    EXPECT_TRUE(sidecar["crs"].is_null());
    EXPECT_TRUE(sidecar["levels"].is_null());
    EXPECT_TRUE(sidecar["unity"].is_null());
    EXPECT_TRUE(sidecar["unreal"].is_null());
    EXPECT_EQ(sidecar["input"]["up"], "y");
    EXPECT_EQ(sidecar["grid"]["worldMode"], false);
    EXPECT_EQ(sidecar["grid"]["combine"], "last");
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
    run.levels = sidecarLevels{247, 1036, 0, std::nullopt};
    const json sidecar = json::parse(sidecarText(run));
    EXPECT_TRUE(sidecar["levels"]["paddedSize"].is_null());
    EXPECT_EQ(sidecar["unity"]["terrainHeight"], 789);
    EXPECT_EQ(sidecar["unity"]["positionY"], 247);
    EXPECT_EQ(sidecar["unreal"]["zScale"], 789 * 100.0 / 512);
    EXPECT_EQ(sidecar["unreal"]["zLocation"], 64150);
}

}  // namespace

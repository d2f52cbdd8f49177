#include "converter/writing/sidecar.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "converter/base/numbers.h"
#include "converter/output/outputfile.h"

#ifndef HMAPCONV_VERSION
#define HMAPCONV_VERSION "unknown"
#endif

namespace {

// Keys in the order written, which is the order users read.
using json = nlohmann::ordered_json;

// A float as the double of its shortest text, so that 0.1f is written 0.1
// and still reads back as the same float.
double shortestDouble(float value) {
    if (!std::isfinite(value)) return value;
    const std::string text = shortestText(value);
    double number = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

// Whole numbers are written without a fraction, as users write them.
json doubleNumber(double value) {
    if (!std::isfinite(value)) return nullptr;
    // -0 stays a float, which keeps its sign.
    const bool negativeZero = value == 0.0 && std::signbit(value);
    if (value == std::trunc(value) && std::fabs(value) < 0x1p53 && !negativeZero) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

json floatNumber(float value) { return doubleNumber(shortestDouble(value)); }

}  // namespace

std::string sidecarText(const sidecarContent& content) {
    json sidecar;
    sidecar["hmapconv"] = HMAPCONV_VERSION;
    sidecar["input"] = {{"file", content.inputFile},
                        {"up", content.zUp ? "z" : "y"},
                        {"pointsRead", content.pointsUsed + content.pointsSkipped},
                        {"pointsUsed", content.pointsUsed},
                        {"pointsSkipped", content.pointsSkipped}};
    sidecar["grid"] = {
        {"rows", content.rows},
        {"cols", content.cols},
        {"worldMode", content.worldMode},
        {"cellSize", {doubleNumber(content.where.cellX), doubleNumber(content.where.cellZ)}},
        {"lowerCorner", {doubleNumber(content.where.cornerX), doubleNumber(content.where.cornerZ)}},
        {"combine", combineModeName(content.combine)},
        {"scale", floatNumber(content.scale)},
        {"empty", floatNumber(content.empty)},
        {"emptyText", shortestText(content.empty)}};
    sidecar["crs"] = content.crs ? json(*content.crs) : json(nullptr);
    json outputs = json::object();
    for (const sidecarOutput& o : content.outputs) {
        json entry = {{"file", o.file},
                      {"width", o.width},
                      {"height", o.height},
                      {"orientation", o.northUp ? "north-up" : "grid"}};
        if (o.padded) entry["padded"] = *o.padded;
        if (o.noData) {
            entry["noData"] = floatNumber(*o.noData);
            if (!std::isfinite(*o.noData)) entry["noDataText"] = shortestText(*o.noData);
        }
        outputs[o.key] = entry;
    }
    sidecar["outputs"] = outputs;
    if (content.levels) {
        const sidecarLevels& levels = *content.levels;
        sidecar["levels"] = {{"low", floatNumber(levels.low)},
                             {"high", floatNumber(levels.high)},
                             {"clamped", levels.clamped},
                             {"paddedSize", levels.paddedSize ? json(*levels.paddedSize)
                                                              : json(nullptr)}};
        // Metres, read as the engines take them: Unity's terrain height and
        // base, and Unreal's Z scale, whose 16-bit range spans 512 m at 100.
        const double low = shortestDouble(levels.low);
        const double high = shortestDouble(levels.high);
        sidecar["unity"] = {{"terrainHeight", doubleNumber(high - low)},
                            {"positionY", doubleNumber(low)}};
        sidecar["unreal"] = {{"zScale", doubleNumber((high - low) * 100.0 / 512.0)},
                             {"zLocation", doubleNumber((low + high) / 2.0 * 100.0)}};
    } else {
        sidecar["levels"] = nullptr;
        sidecar["unity"] = nullptr;
        sidecar["unreal"] = nullptr;
    }
    return sidecar.dump(2) + "\n";
}

void writeSidecar(outputFile& output, const sidecarContent& content) {
    output.append(sidecarText(content));
}

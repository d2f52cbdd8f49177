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

json pointNumbers(const worldPoint& point) { return {doubleNumber(point.x), doubleNumber(point.z)}; }

json outputEntry(const sidecarOutput& o) {
    if (o.nameOnly) return {{"file", o.file}};
    json entry = {{"file", o.file},
                  {"width", o.width},
                  {"height", o.height},
                  {"orientation", o.orientation}};
    if (o.firstSample) entry["firstSample"] = pointNumbers(*o.firstSample);
    if (o.padded) entry["padded"] = *o.padded;
    if (o.noData) {
        entry["noData"] = floatNumber(*o.noData);
        if (!std::isfinite(*o.noData)) entry["noDataText"] = shortestText(*o.noData);
    }
    return entry;
}

// Unity's terrain size and height, and Unreal's scales, in metres and
// centimetres, taking horizontal units as metres. Unreal places level v at
// LocationZ + (v - 32768) * ScaleZ / 128 cm: level 0 is then LOW and level
// 65535 is HIGH exactly.
void addEngines(json& sidecar, const sidecarLevels& levels) {
    const double low = shortestDouble(levels.low);
    const double high = shortestDouble(levels.high);
    const sidecarImage& image = levels.image;
    const bool flat = !(high > low);
    const std::optional<std::int64_t> side = unityResolution(image.width, image.height);
    const double zScale = (high - low) * 12800.0 / 65535.0;
    sidecar["unity"] = {
        {"terrainWidth", doubleNumber(static_cast<double>(image.width - 1) * image.pixelStep)},
        {"terrainLength", doubleNumber(static_cast<double>(image.height - 1) * image.lineStep)},
        {"heightmapResolution", side ? json(*side) : json(nullptr)},
        {"flipVertically", image.northUp},
        {"terrainHeight", flat ? json(nullptr) : doubleNumber(high - low)},
        {"positionY", doubleNumber(low)}};
    sidecar["unreal"] = {{"xScale", doubleNumber(100.0 * image.pixelStep)},
                         {"yScale", doubleNumber(100.0 * image.lineStep)},
                         {"zScale", flat ? json(nullptr) : doubleNumber(zScale)},
                         {"zLocation", doubleNumber(flat ? 100.0 * low : 100.0 * low + 256.0 * zScale)}};
}

}  // namespace

std::optional<std::int64_t> unityResolution(std::int64_t width, std::int64_t height) {
    if (width != height) return std::nullopt;
    for (std::int64_t side = 33; side <= 4097; side = (side - 1) * 2 + 1) {
        if (side == width) return side;
    }
    return std::nullopt;
}

std::string sidecarText(const sidecarContent& content) {
    json sidecar;
    sidecar["hmapconv"] = HMAPCONV_VERSION;
    sidecar["input"] = {{"file", content.inputFile},
                        {"format", content.inputFormat},
                        {"up", content.zUp ? "z" : "y"},
                        {"pointsRead", content.pointsUsed + content.pointsSkipped},
                        {"pointsUsed", content.pointsUsed},
                        {"pointsSkipped", content.pointsSkipped}};
    const auto cells = static_cast<std::uint64_t>(content.rows) *
                       static_cast<std::uint64_t>(content.cols);
    json fill = nullptr;
    if (content.fill) {
        fill = {{"method", content.fill->method},
                {"distance", content.fill->distance ? doubleNumber(*content.fill->distance)
                                                    : json(nullptr)}};
    }
    sidecar["grid"] = {
        {"rows", content.rows},
        {"cols", content.cols},
        {"worldMode", content.worldMode},
        {"registration", content.registration},
        {"cellSize", {doubleNumber(content.where.cellX), doubleNumber(content.where.cellZ)}},
        {"lowerCorner", {doubleNumber(content.where.cornerX), doubleNumber(content.where.cornerZ)}},
        {"firstSample", pointNumbers(content.firstSample)},
        {"combine", combineModeName(content.combine)},
        {"scale", floatNumber(content.scale)},
        {"empty", floatNumber(content.empty)},
        {"emptyText", shortestText(content.empty)},
        {"cellsReached", content.cellsReached},
        {"cellsFilled", content.cellsFilled},
        {"cellsEmpty", cells - content.cellsReached - content.cellsFilled},
        {"fill", fill}};
    sidecar["crs"] = content.crs ? json(*content.crs) : json(nullptr);
    json outputs = json::object();
    for (const sidecarOutput& o : content.outputs) outputs[o.key] = outputEntry(o);
    sidecar["outputs"] = outputs;
    if (content.levels) {
        const sidecarLevels& levels = *content.levels;
        sidecar["levels"] = {{"low", floatNumber(levels.low)},
                             {"high", floatNumber(levels.high)},
                             {"clamped", levels.clamped},
                             {"paddedSize", levels.paddedSize ? json(*levels.paddedSize)
                                                              : json(nullptr)}};
        addEngines(sidecar, levels);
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

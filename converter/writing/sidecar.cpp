#include "converter/writing/sidecar.h"

#include <charconv>
#include <cmath>
#include <string_view>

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

// The length of the well-formed UTF-8 sequence that starts at text[i], or
// 0: overlong forms, surrogates and code points past U+10FFFF are not.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    const auto follows = [&](std::size_t k, unsigned lo, unsigned hi) {
        return byte(k) >= lo && byte(k) <= hi;
    };
    const unsigned lead = byte(0);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80, hi = lead == 0xED ? 0x9F : 0xBF;
        return follows(1, lo, hi) && follows(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned lo = lead == 0xF0 ? 0x90 : 0x80, hi = lead == 0xF4 ? 0x8F : 0xBF;
        return follows(1, lo, hi) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// {"file": name}, the name's bytes that are not UTF-8 each as U+FFFD; then
// the bytes themselves in hex as "fileBytes", for such a name only.
json namedEntry(const std::string& name) {
    std::string text;
    bool replaced = false;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = sequenceLength(name, i);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            replaced = true;
            ++i;
        } else {
            text.append(name, i, length);
            i += length;
        }
    }
    json entry = {{"file", text}};
    if (replaced) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (const char c : name) {
            hex += digits[static_cast<unsigned char>(c) >> 4];
            hex += digits[static_cast<unsigned char>(c) & 15];
        }
        entry["fileBytes"] = hex;
    }
    return entry;
}

json outputEntry(const sidecarOutput& o) {
    json entry = namedEntry(o.file);
    if (o.nameOnly) return entry;
    entry["width"] = o.width;
    entry["height"] = o.height;
    entry["orientation"] = o.orientation;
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
    json input = namedEntry(content.inputFile);
    input["format"] = content.inputFormat;
    input["up"] = content.zUp ? "z" : "y";
    input["pointsRead"] = content.pointsUsed + content.pointsSkipped;
    input["pointsUsed"] = content.pointsUsed;
    input["pointsSkipped"] = content.pointsSkipped;
    sidecar["input"] = input;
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
    // Every name is UTF-8 by now; should any other text not be, it is
    // written replaced rather than thrown over.
    return sidecar.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

void writeSidecar(outputFile& output, const sidecarContent& content) {
    output.append(sidecarText(content));
}

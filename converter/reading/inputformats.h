#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "converter/reading/partpipeline.h"
#include "converter/reading/pointreader.h"

// The input formats, one row each: the name, how the header is read, where
// units end and how parts are parsed and handed on. A new dialect is one row
// and its parser.

// What reading one input keeps besides its parts.
struct formatState {
    const readerSettings& settings;
    const std::function<void(const pointBatch&)>& take;
    lineLayout lines;  // CSV's separator and columns come from its header row
    std::array<std::string, 3> columnNames{};  // of CSV's columns read, for readSummary
    bool headerRowRead = false;
    std::uint64_t headerLines = 0;  // skipped before the first point, for readSummary
    partialRecord pending{};        // the record that the parts handed on began
    bool looksLikeXyz = false;      // for readSummary
};

struct inputFormat {
    std::string_view name;  // as --format spells it
    listFormat format;
    // The endings of file names read in this format without --format, in
    // lower case; empty for none.
    std::array<std::string_view, 2> nameEndings;
    // When set, reads what comes before the parts from fd, and says where
    // they begin; an empty message and an endWord of 0 mean no part follows.
    // Returns what is wrong, with the place.
    std::string (*readHeader)(int fd, std::string_view fileName, formatState& state,
                              partsStart& start);
    partRules parts;
};

// The rows, in the order that --help names them; findFormat is nullptr for
// a name no row has; every listFormat has a row.
std::span<const inputFormat> inputFormats();
const inputFormat* findFormat(std::string_view name);
const inputFormat& formatOf(listFormat format);

// The row whose name ending fileName has, in any letter case, also before a
// compression ending (.gz, .zst, .xz, .bz2): "survey.XYZ.gz" is xyz. nullptr
// for any other name.
const inputFormat* formatFromName(std::string_view fileName);

// The first bytes of the input, when some were read before the format's
// reader began (to see whether it is compressed), and whether that reached
// its end.
struct inputStart {
    std::string_view bytes;
    bool ended = false;
};

// Reads fd until `bytes` holds `count` or the input ends (`ended`).
// Returns what is wrong, or an empty string.
std::string readAtLeast(int fd, std::string_view fileName, std::size_t count, std::string& bytes,
                        bool& ended);

// readPoints in the given format rather than settings.format, from fd after
// `read`; compressed input is not recognised here. A format whose units
// cannot be found from any offset is refused, and nothing is read.
std::string readFormat(int fd, std::string_view fileName, const inputFormat& format,
                       const readerSettings& settings,
                       const std::function<void(const pointBatch&)>& take,
                       readSummary* summary = nullptr, const inputStart& read = {});

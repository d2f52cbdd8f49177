/*
 * Turns the program's arguments into a command (run, help, version or a usage error) and carries
 * it out. hmapconvMain calls runCommand, which calls parseCommandLine. That reads every option
 * with getopt_long, whose tables are built from optionTable and the output table. It then settles
 * the input format from the file name, checks the options against each other and checks the files,
 * and a valid run goes on to runConversion. Each value-taking option has a take* parser that
 * writes into runOptions or returns a message, an empty string meaning success. The one state the
 * parsers share besides runOptions is getopt's globals, which readOptions resets on every parse.
 */
#include "converter/app/commandline.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <ostream>
#include <vector>

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/app/filechecks.h"
#include "converter/app/gridoptions.h"
#include "converter/app/suggest.h"
#include "converter/base/numbers.h"
#include "converter/base/text.h"
#include "converter/output/staging.h"
#include "converter/reading/csvheader.h"
#include "converter/reading/inputformats.h"

#ifndef HMAPCONV_VERSION
// The version --version prints when the build defines none, giving "hmapconv unknown".
#define HMAPCONV_VERSION "unknown"
#endif

namespace {

// Printed as the first line of --help and again after every usage error.
const char* const shortUsage =
    "usage: hmapconv [-i FILE] [-o FILE] [-s VALUE] [OPTION]...\n";

// A float as --empty takes it: a number, or nan, inf and -inf in any case.
bool parseEmpty(std::string_view text, float& value) {
    // Lowered only to compare the special names; a number goes to parseFloat as the caller gave
    // it.
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "nan" || lower == "+nan" || lower == "-nan") {
        // The sign is kept on NaN too: "-NaN" gives a NaN with its sign bit set, while "nan" and
        // "+nan" give one without.
        value = lower[0] == '-' ? -std::numeric_limits<float>::quiet_NaN()
                                : std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    if (lower == "inf" || lower == "+inf" || lower == "-inf") {
        value = lower[0] == '-' ? -std::numeric_limits<float>::infinity()
                                : std::numeric_limits<float>::infinity();
        return true;
    }
    return parseFloat(text, value) == numberStatus::ok;
}

// The option as the user typed it, from the argument getopt stopped at.
std::string typedOption(const char* argument, int shortOption) {
    const std::string_view text = argument;
    // For a long option this is the text up to any '=', so "--scale=abc" gives "--scale". A short
    // option may be bundled as in "-qx", so its letter comes from what getopt reported, not from
    // the argument text.
    if (text.substr(0, 2) == "--") return std::string(text.substr(0, text.find('=')));
    return std::string("-") + static_cast<char>(shortOption);
}

// Only the kind and the message are set; the options in the result keep their defaults.
command usageError(std::string error) {
    command result;
    result.kind = commandKind::usageError;
    result.error = std::move(error);
    return result;
}

// "a, b or c"
std::string spokenList(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator before item i is ", " between items and " or " before the last. One item
        // gives just that item, and none gives an empty string.
        if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
        text += items[i];
    }
    return text;
}

// Takes the row of `table` whose name the value is, or says which names
// the option takes.
template <class rows, class keep>
std::string takeNamed(const char* option, std::string_view value, const rows& table, keep use) {
    // The match is exact and case-sensitive after trimming, and the first row with the name wins.
    const std::string_view text = trimmed(value);
    std::vector<std::string> names;
    for (const auto& row : table) {
        if (text == row.name) {
            // use() runs only on a match; the empty return tells the caller the option was taken.
            use(row);
            return {};
        }
        names.emplace_back(row.name);
    }
    // Reaching here means the loop saw every row, so names lists the whole table.
    return std::string(option) + " needs " + spokenList(names) + ", not " + quoted(text);
}

// The image outputs, which --range and --pad-to apply to; --orient turns the
// preview too.
std::string imageOptions(bool orientable = false) {
    std::vector<std::string> names;
    for (const outputRow& row : outputTable) {
        // The list follows isImage, so the messages built from it change with the output table and
        // not with code here.
        if (isImage(row, orientable)) names.push_back(std::string("--") + row.option);
    }
    return spokenList(names);
}

// Each value parser stores its option's value in the options, or returns
// what is wrong with it.
using valueParser = std::string (*)(std::string_view value, runOptions& options);

std::string takeInput(std::string_view value, runOptions& options) {
    // Not trimmed: the name is kept exactly as typed, spaces included.
    options.input = value;
    options.inputNamed = true;
    return {};
}

std::string takeScale(std::string_view value, runOptions& options) {
    float scale = 0.0f;
    const std::string_view text = trimmed(value);
    if (parseFloat(text, scale) != numberStatus::ok) {
        return "--scale needs a number in the single-precision range, not " + quoted(text);
    }
    // Stored only after a clean parse, so a bad value returns an error without touching the
    // options.
    options.scale = scale;
    return {};
}

std::string takeThreads(std::string_view value, runOptions& options) {
    std::int32_t threads = 0;
    const std::string_view text = trimmed(value);
    // parseInt32 guards the type's range first, then 1..1024 is checked: "0", "2000" and "4x" all
    // get the same message.
    if (parseInt32(text, threads) != numberStatus::ok || threads < 1 || threads > 1024) {
        return "--threads needs a whole number from 1 to 1024, not " + quoted(text);
    }
    options.threads = threads;
    return {};
}

std::string takeUp(std::string_view value, runOptions& options) {
    const std::string_view text = trimmed(value);
    if (text != "y" && text != "z") return "--up needs y or z, not " + quoted(text);
    // Anything but exactly y or z after trimming is refused, so "Z" fails.
    options.zUp = text == "z";
    return {};
}

std::string takeCombine(std::string_view value, runOptions& options) {
    // combineModeNames gives both the names accepted and, on failure, the list the message offers.
    return takeNamed("--combine", value, combineModeNames,
                     [&](const namedCombineMode& named) { options.grid.combine = named.mode; });
}

std::string takeEmpty(std::string_view value, runOptions& options) {
    const std::string_view text = trimmed(value);
    if (!parseEmpty(text, options.empty)) {
        return "--empty needs a number in the single-precision range, nan, inf or -inf, not " +
               quoted(text);
    }
    // Marks that --empty appeared, which the stored value alone cannot show.
    options.emptyGiven = true;
    return {};
}

std::string takeFormat(std::string_view value, runOptions& options) {
    return takeNamed("--format", value, inputFormats(),
                     [&](const inputFormat& format) { options.format = format.format; });
}

std::string takeColumns(std::string_view text, runOptions& options) {
    // Cleared first, so a repeated --columns replaces the earlier list instead of appending to it.
    options.columns.clear();
    for (std::size_t at = 0;;) {
        // The text is split at each comma and each part trimmed. When no comma is left, substr
        // with npos - at takes the rest: "x, y ,h" gives x, y and h, while "x,y," gives an empty
        // fourth part that fails below.
        const std::size_t comma = text.find(',', at);
        options.columns.emplace_back(trimmed(text.substr(at, comma - at)));
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    const bool anyEmpty = std::any_of(options.columns.begin(), options.columns.end(),
                                      [](const std::string& c) { return c.empty(); });
    if (options.columns.size() != 3 || anyEmpty) {
        return "--columns needs X,Y,H: three column names or numbers, not " + quoted(text);
    }
    if (asksOneColumnTwice(options.columns)) {
        return "--columns gives one column two roles in " + quoted(text) +
               "; x, y and the height need three different columns";
    }
    return {};
}

std::string takeSkipHeight(std::string_view value, runOptions& options) {
    const std::string_view text = trimmed(value);
    // Parsed straight into the grid options. hasSkipHeight records that a skip height is meant,
    // since any float, 0 included, can be one.
    if (parseFloat(text, options.grid.skipHeight) != numberStatus::ok) {
        return "--skip-height needs a number in the single-precision range, not " + quoted(text);
    }
    options.grid.hasSkipHeight = true;
    return {};
}

std::string takeRange(std::string_view value, runOptions& options) {
    const std::string_view text = trimmed(value);
    // Only the first comma splits: LOW is the text before it and HIGH everything after it.
    const std::size_t comma = text.find(',');
    float low = 0.0f, high = 0.0f;
    // !(low < high) refuses equal bounds and a NaN on either side, since NaN fails every
    // comparison. "5,5" fails, and "0,100" is stored as {0, 100, true}.
    if (comma == std::string_view::npos ||
        parseFloat(trimmed(text.substr(0, comma)), low) != numberStatus::ok ||
        parseFloat(trimmed(text.substr(comma + 1)), high) != numberStatus::ok || !(low < high)) {
        return "--range needs LOW,HIGH, finite numbers with LOW below HIGH, not " + quoted(text);
    }
    options.range = heightRange{low, high, true};
    return {};
}

std::string takePadTo(std::string_view value, runOptions& options) {
    const std::string_view text = trimmed(value);
    std::int32_t side = 0;
    // The literal pow2+1 is checked before any number parse and is stored as side 0 with the flag
    // set. A number N of 1 or more is stored as {N, false}.
    if (text == "pow2+1") {
        options.padTo = padRequest{0, true};
    } else if (parseInt32(text, side) == numberStatus::ok && side >= 1) {
        options.padTo = padRequest{side, false};
    } else {
        return "--pad-to needs a whole number above 0 or pow2+1, not " + quoted(text);
    }
    return {};
}

std::string takePreviewScale(std::string_view value, runOptions& options) {
    const std::string_view text = trimmed(value);
    std::int32_t scale = 0;
    // The upper bound and the message both come from maxPreviewScale, so they cannot disagree.
    if (parseInt32(text, scale) != numberStatus::ok || scale < 1 || scale > maxPreviewScale) {
        return "--preview-scale needs a whole number from 1 to " +
               std::to_string(maxPreviewScale) + ", not " + quoted(text);
    }
    options.previewScale = scale;
    return {};
}

// The orientations by name; the engines' names stand for the layout their
// importers expect.
struct namedOrientation {
    const char* name;
    imageOrientation orientation;
};
// unity and unreal are aliases that map to the same values as south-up and north-up. takeNamed's
// error lists all five names in this order.
constexpr namedOrientation orientationNames[] = {
    {"grid", imageOrientation::grid},         {"north-up", imageOrientation::northUp},
    {"south-up", imageOrientation::southUp},  {"unity", imageOrientation::southUp},
    {"unreal", imageOrientation::northUp}};

std::string takeOrient(std::string_view value, runOptions& options) {
    return takeNamed("--orient", value, orientationNames,
                     [&](const namedOrientation& named) { options.orient = named.orientation; });
}

std::string takeCrs(std::string_view value, runOptions& options) {
    const std::string_view text = trimmed(value);
    crsCode crs;
    // parseCrs supplies its own complaint, which is put between "--crs " and the quoted text.
    if (const std::string error = parseCrs(text, crs); !error.empty()) {
        return "--crs " + error + ", not " + quoted(text);
    }
    options.crs = crs;
    return {};
}

std::string takeProgressAfter(std::string_view value, runOptions& options) {
    double seconds = 0.0;
    const std::string_view text = trimmed(value);
    // !(seconds >= 0.0) refuses negatives and NaN alike.
    if (parseDouble(text, seconds) != numberStatus::ok || !(seconds >= 0.0)) {
        return "--progress-after needs seconds, 0 or more, not " + quoted(text);
    }
    options.progressAfter = seconds;
    return {};
}

std::string takeFill(std::string_view value, runOptions& options) {
    return takeNamed("--fill", value, fillMethodNames,
                     [&](const namedFillMethod& named) { options.fill.method = named.method; });
}

std::string takeFillDistance(std::string_view value, runOptions& options) {
    const std::string_view text = trimmed(value);
    double distance = 0.0;
    // Unlike --progress-after, this refuses infinity explicitly as well as negatives and NaN.
    if (parseDouble(text, distance) != numberStatus::ok || !std::isfinite(distance) ||
        !(distance >= 0.0)) {
        return "--fill-distance needs a finite number of 0 or more, not " + quoted(text);
    }
    options.fill.distance = distance;
    return {};
}

// The options besides the outputs, which come from the output table. What
// getopt returns for each is its place in this table plus firstOptionCode.
enum class flag { none, quiet, help, version, decimalComma };
// A row has a parser, or a flag other than none for a value-less option. A row with neither would
// be read and marked as given but change nothing.
struct optionRow {
    const char* name;
    char shortOption;  // 0 for none
    valueParser parse;  // null for an option without a value
    flag meaning;
};
// A row's index is part of its getopt code, so inserting a row renumbers the rows after it and
// moves firstOutputCode. Names must be unique, because givenOptions::named takes the first match.
constexpr optionRow optionTable[] = {
    {"input", 'i', takeInput, flag::none},
    {"scale", 's', takeScale, flag::none},
    {"quiet", 'q', nullptr, flag::quiet},
    {"help", 'h', nullptr, flag::help},
    {"version", 0, nullptr, flag::version},
    {"threads", 0, takeThreads, flag::none},
    {"cell", 0, takeCell, flag::none},
    {"extent", 0, takeExtent, flag::none},
    {"up", 0, takeUp, flag::none},
    {"combine", 0, takeCombine, flag::none},
    {"empty", 0, takeEmpty, flag::none},
    {"format", 0, takeFormat, flag::none},
    {"columns", 0, takeColumns, flag::none},
    {"decimal-comma", 0, nullptr, flag::decimalComma},
    {"skip-height", 0, takeSkipHeight, flag::none},
    {"range", 0, takeRange, flag::none},
    {"pad-to", 0, takePadTo, flag::none},
    {"crs", 0, takeCrs, flag::none},
    {"orient", 0, takeOrient, flag::none},
    {"preview-scale", 0, takePreviewScale, flag::none},
    {"registration", 0, takeRegistration, flag::none},
    {"size", 0, takeSize, flag::none},
    {"fill", 0, takeFill, flag::none},
    {"fill-distance", 0, takeFillDistance, flag::none},
    // For the tests: progress from the first moment, not after a second.
    {"progress-after", 0, takeProgressAfter, flag::none},
};
// This is above every char value, so no code can equal a short option's letter. threads, at index
// 5, gets 261.
constexpr int firstOptionCode = 256;
// Output codes follow the option codes. With the 25 rows above this is 281, so the output at index
// 2, if it has no short letter, gets 283.
constexpr int firstOutputCode = firstOptionCode + static_cast<int>(std::size(optionTable));

// Which options a command line gave, by their rows.
struct givenOptions {
    // Indexed like optionTable and by outputKind's value. readOptions sets an entry when the
    // option appears, whatever its value.
    bool options[std::size(optionTable)] = {};
    bool outputs[outputKindCount] = {};
    // A linear scan by name. A name missing from optionTable gives false rather than an error, so
    // a misspelled name in a check reads as "not given".
    bool named(std::string_view name) const {
        for (std::size_t i = 0; i < std::size(optionTable); ++i) {
            if (name == optionTable[i].name) return options[i];
        }
        return false;
    }
};

// getopt's tables, built from the two tables above.
struct getoptTables {
    std::vector<option> longOptions;
    // The leading ':' makes getopt return ':' for a missing value instead of '?', which lets
    // getoptError tell the two cases apart.
    std::string shortOptions = ":";
};

getoptTables makeGetoptTables() {
    getoptTables tables;
    const auto add = [&](const char* name, char shortOption, bool hasValue, int code) {
        // A long option that has a short letter reports that letter, so -i and --input both return
        // 'i'; the others report their code.
        tables.longOptions.push_back({name, hasValue ? required_argument : no_argument, nullptr,
                                      shortOption != 0 ? shortOption : code});
        if (shortOption == 0) return;
        // A short letter is followed by ':' when its option takes a value, as in "i:" for -i.
        tables.shortOptions += shortOption;
        if (hasValue) tables.shortOptions += ':';
    };
    for (std::size_t i = 0; i < std::size(optionTable); ++i) {
        const optionRow& row = optionTable[i];
        add(row.name, row.shortOption, row.parse != nullptr, firstOptionCode + static_cast<int>(i));
    }
    for (std::size_t i = 0; i < outputTable.size(); ++i) {
        // Output rows without a long option get no getopt entry, short or long, so they cannot be
        // typed.
        if (outputTable[i].option == nullptr) continue;
        add(outputTable[i].option, outputTable[i].shortOption, true,
            firstOutputCode + static_cast<int>(i));
    }
    // getopt_long needs an all-zero row to end the long table.
    tables.longOptions.push_back({nullptr, 0, nullptr, 0});
    return tables;
}

// The row of the option getopt returned as `code`: a place in optionTable,
// or optionTable's size plus a place in outputTable; -1 for none.
int rowOfCode(int code) {
    for (std::size_t i = 0; i < std::size(optionTable); ++i) {
        // A row with a short letter matches only that letter, because add() gave its long form the
        // same code. Other rows match firstOptionCode plus their index.
        if (optionTable[i].shortOption != 0 ? code == optionTable[i].shortOption
                                            : code == firstOptionCode + static_cast<int>(i)) {
            return static_cast<int>(i);
        }
    }
    for (std::size_t i = 0; i < outputTable.size(); ++i) {
        if (outputTable[i].shortOption != 0 ? code == outputTable[i].shortOption
                                            : code == firstOutputCode + static_cast<int>(i)) {
            return static_cast<int>(std::size(optionTable) + i);
        }
    }
    // getopt's ':' and '?' end here when no row has that character as its letter; readOptions then
    // hands them to getoptError.
    return -1;
}

// The message for what getopt could not take.
std::string getoptError(int code, char** argv) {
    const std::string typed = typedOption(argv[optind - 1], optopt);
    if (code == ':') return "option '" + typed + "' needs a value";
    // A known long option with "=value" that takes none.
    if (typed.size() > 2 && typed[1] == '-' && optopt != 0) {
        return "option '" + typed + "' takes no value";
    }
    // Suggestions are offered only for long options. Candidates come from the usage text through
    // optionsOfUsage, and an empty result from closestName means no hint.
    const std::string meant =
        typed.size() > 2 && typed[1] == '-'
            ? closestName(std::string_view(typed).substr(2), optionsOfUsage(usageText()))
            : std::string();
    return "unknown option '" + typed + "'" + (meant.empty() ? "" : "; did you mean --" + meant + "?");
}

// Reads every option into result; an empty message when they all read.
std::string readOptions(int argc, char** argv, command& result, givenOptions& given) {
    const getoptTables tables = makeGetoptTables();
    // getopt keeps its place in globals: start afresh, and let it print nothing.
    optind = 0;
    opterr = 0;
    for (;;) {
        const int code = getopt_long(argc, argv, tables.shortOptions.c_str(),
                                     tables.longOptions.data(), nullptr);
        if (code == -1) break;
        const int row = rowOfCode(code);
        // An unknown option, a missing value or a value given to a flag ends the reading with that
        // first message.
        if (row < 0) return getoptError(code, argv);
        if (row >= static_cast<int>(std::size(optionTable))) {
            // The row minus optionTable's size is the place in outputTable, the inverse of what
            // rowOfCode adds.
            const outputRow& output = outputTable[static_cast<std::size_t>(row) - std::size(optionTable)];
            // The file name is kept as typed; a repeated output option keeps the last name given.
            result.options.output(output.kind) = optarg;
            given.outputs[static_cast<std::size_t>(output.kind)] = true;
            continue;
        }
        const optionRow& option = optionTable[row];
        given.options[row] = true;
        if (option.parse != nullptr) {
            // optarg is set here, since every row with a parser was registered with
            // required_argument. The first value that fails ends the parse with its message.
            if (std::string error = option.parse(optarg, result.options); !error.empty()) return error;
        } else if (option.meaning == flag::quiet) {
            result.options.quiet = true;
        } else if (option.meaning == flag::help) {
            // Help and version set the kind but reading goes on. A later bad option still gives a
            // usage error, and whichever of --help or --version comes last decides.
            result.kind = commandKind::help;
        } else if (option.meaning == flag::version) {
            result.kind = commandKind::version;
        } else if (option.meaning == flag::decimalComma) {
            result.options.decimalComma = true;
        }
    }
    // optind now points at the first argument getopt did not take as an option, so any such word
    // is refused.
    if (optind < argc) return std::string("unexpected argument '") + argv[optind] + "'";
    return {};
}

// The fill's checks, once the grid's options are read.
std::string checkFill(const runOptions& options) {
    const fillSettings& fill = options.fill;
    if (fill.method == fillMethod::none) {
        // Without a fill method only --fill-distance is checked, and it is refused.
        return fill.distance ? "--fill-distance needs --fill" : "";
    }
    const combineMode combine = options.grid.combine;
    // count and range leave counts and spreads in the cells, not heights, so a fill over them is
    // refused.
    if (combine == combineMode::count || combine == combineMode::range) {
        return std::string("--fill needs cells of heights, and --combine ") +
               combineModeName(combine) + " makes none";
    }
    // The limit grows with the larger cell side and is compared with fillDistance's result. With
    // cells of 2 by 0.5, for example, it is idwMostCells * 2.
    const double most = idwMostCells * std::max(fillSideX(options.grid), fillSideZ(options.grid));
    if (fill.method == fillMethod::idw && fillDistance(fill, options.grid) > most) {
        return "--fill-distance for --fill idw can be at most 64 cells, " + shortestText(most) +
               ", not " + shortestText(*fill.distance);
    }
    return {};
}

// Without --format, an input named *.xyz, *.csv or *.tsv is read as such.
void takeFormatFromName(runOptions& options, const givenOptions& given) {
    // An explicit --format wins, and standard input ("-") has no name to go by.
    if (given.named("format") || options.input == "-") return;
    if (const inputFormat* named = formatFromName(options.input)) {
        options.format = named->format;
        // Recorded so that checkOptions can tell the user the format came from the file name, as
        // the --up message does.
        options.formatFromName = true;
    }
}

// World mode and XYZ or CSV input, which the original program never read,
// ask nothing: the scale is 1 unless -s gives one, and the text height map
// is written when -o names it, or when no output is named at all.
void takeModernDefaults(runOptions& options, const givenOptions& given) {
    // Only the legacy case, no world mode with the points format, returns here untouched.
    if (!options.grid.worldMode && options.format == listFormat::points) return;
    // A scale given with -s is kept. Only an absent one becomes 1, and scaleByDefault records that
    // nobody typed it.
    if (!options.scale) {
        options.scale = 1.0f;
        options.scaleByDefault = true;
    }
    const auto named = [&](outputKind kind) { return given.outputs[static_cast<std::size_t>(kind)]; };
    const bool another = std::any_of(outputTable.begin(), outputTable.end(), [&](const outputRow& row) {
        return row.kind != outputKind::heightMap && named(row.kind);
    });
    // Example: "-i a.xyz --png t.png" names another output but not -o, so the height map's output
    // is cleared; "-i a.xyz" alone keeps it.
    if (another && !named(outputKind::heightMap)) options.output(outputKind::heightMap).reset();
}

// The checks across options, once all are read.
std::string checkOptions(runOptions& options, const givenOptions& given) {
    // Checked after takeFormatFromName, so this points-only option is also refused for an input
    // read as xyz or csv by its name. The message then explains how to force points.
    if (given.named("up") && options.format != listFormat::points) {
        return "--up is for the points format; in xyz and csv the height is the third value" +
               (options.formatFromName ? "; " + options.input + " is read as " +
                                             std::string(formatOf(options.format).name) +
                                             " from its name, and --format points reads it as "
                                             "points"
                                       : std::string());
    }
    if (given.named("columns") && options.format != listFormat::csv) {
        return "--columns is for --format csv";
    }
    if (options.decimalComma && options.format != listFormat::xyz) {
        return "--decimal-comma is for --format xyz; csv takes decimal commas between tabs or semicolons";
    }
    if (std::string error = checkGridOptions(options, given.named("cell")); !error.empty()) {
        return error;
    }
    // This runs after the grid checks, because it reads grid.worldMode. It comes before the output
    // checks below, so those see the outputs as they will be used.
    takeModernDefaults(options, given);
    if (options.crs && !options.output(outputKind::tif) && !options.output(outputKind::asc)) {
        return "--crs needs --tif or --asc";
    }
    // GIS tools read an ASCII grid's system from the .prj beside it.
    if (options.crs && options.output(outputKind::asc)) {
        // The .prj becomes a named output of its own, with its name derived from the .asc, so
        // later code treats it like any other output.
        options.output(outputKind::prj) = prjNameFor(*options.output(outputKind::asc));
    }
    // orientable widens the set according to isImage; only --orient passes true.
    const auto anyImage = [&](bool orientable) {
        return std::any_of(outputTable.begin(), outputTable.end(), [&](const outputRow& row) {
            return isImage(row, orientable) && options.output(row.kind);
        });
    };
    if (const std::string error = checkFill(options); !error.empty()) return error;
    if (options.range && !anyImage(false)) return "--range needs " + imageOptions();
    if (options.padTo && !anyImage(false)) return "--pad-to needs " + imageOptions();
    if (options.orient && !anyImage(true)) return "--orient needs " + imageOptions(true);
    if (given.named("preview-scale") && !options.output(outputKind::preview)) {
        return "--preview-scale needs --preview";
    }
    return {};
}

// The usage text's line for an output: "      --png FILE     also write...".
std::string outputHelp(const outputRow& row) {
    // Both prefixes are six characters wide, so the option text always starts at the same column.
    std::string line = row.shortOption != 0 ? std::string("  -") + row.shortOption + ", " : "      ";
    const std::string option = std::string("--") + row.option + " FILE";
    // A long option has its help on the next line.
    if (option.size() > 13) return line + option + "\n" + std::string(21, ' ') + row.help + "\n";
    line += option + std::string(13 - option.size(), ' ') + "  ";
    return line + row.help + "\n";
}

std::string outputsHelp(bool heightMap) {
    std::string text;
    for (const outputRow& row : outputTable) {
        // heightMap picks either the height-map row alone or all the others, so the usage can list
        // -o before -s and the rest after it. Rows without a long option are left out.
        if (row.option != nullptr && (row.kind == outputKind::heightMap) == heightMap) {
            text += outputHelp(row);
        }
    }
    return text;
}

std::string combineHelp() {
    // Indented 21 so the list lines up with the help column of the option rows.
    std::string text = "                     ";
    for (const namedCombineMode& named : combineModeNames) {
        text += named.name;
        text += named.mode == combineMode::last ? " (default)" : "";
        // The last entry is found by address, so it ends the line instead of taking a comma.
        text += &named == std::end(combineModeNames) - 1 ? "\n" : ", ";
    }
    return text;
}

}  // namespace

// getoptError passes this text to optionsOfUsage for its "did you mean" hints, so only options
// listed here can be suggested.
std::string usageText() {
    return std::string(shortUsage) +
           "\n"
           "Turns a point list into a height map: reads the point list, asks for a\n"
           "scaling constant, and writes the grid of heights. In world mode (--cell,\n"
           "--extent, --size, --registration node) or with xyz or csv input it asks\n"
           "nothing: the scale is 1, and the height map is written when -o names it\n"
           "or when no other output is named.\n"
           "\n"
           "  -i, --input FILE   the point list (default hmapASCII.txt); - reads standard\n"
           "                     input, and then needs --scale where it would be asked\n" +
           outputsHelp(true) +
           "  -s, --scale VALUE  the scaling constant, instead of asking for it\n" +
           outputsHelp(false) +
           "      --threads N    read with N threads at once (default: one per core)\n"
           "\n"
           "The grid:\n"
           "      --cell SIZE    cells of SIZE x SIZE (or --cell SX,SZ), on a lattice\n"
           "                     through 0, 0 that starts at the lowest point's cell;\n"
           "                     x and z are then read at double precision\n"
           "      --extent XMIN,ZMIN,XMAX,ZMAX\n"
           "                     the grid covers exactly XMIN <= x < XMAX and\n"
           "                     ZMIN <= z < ZMAX, a whole number of cells; points\n"
           "                     outside are skipped\n"
           "      --registration node\n"
           "                     centre the cells on the nodes of the lattice (or of\n"
           "                     the extent, its edges included), for meshes with a\n"
           "                     vertex on every cell boundary; cell (default) puts\n"
           "                     the lattice on the cells' corners; needs --cell,\n"
           "                     --extent or --size (also pixel, gridline)\n"
           "      --size N       N x N cells (or --size NX,NZ; nodes with\n"
           "                     --registration node) whose size follows from\n"
           "                     --extent, or from the points' bounds in a file\n"
           "      --up z         the input is Z-up: z is the height, y the second axis\n"
           "      --combine MODE what a cell holds when several points land in it:\n" +
           combineHelp() +
           "      --empty VALUE  what cells no point reached hold (default 0; nan,\n"
           "                     inf, -inf allowed)\n"
           "      --fill METHOD  fill unreached cells: nearest, idw or harmonic\n"
           "      --fill-distance D  fill only within D of a reached cell (idw: 10 cells)\n"
           "\n"
           "The point list:\n"
           "      --format F     points (default: 13 header words, a record count,\n"
           "                     seven numbers a record), xyz (x y z, one point a\n"
           "                     line, blanks or commas between) or csv (a header\n"
           "                     row, then tabs, semicolons or commas between);\n"
           "                     without it, *.xyz is read as xyz and *.csv, *.tsv\n"
           "                     as csv\n"
           "      --columns X,Y,H  the csv columns of x, y and the height, by name\n"
           "                     or number (default: the header's names, such as\n"
           "                     x, y, z or easting, northing, elevation)\n"
           "      --decimal-comma  xyz numbers have a decimal comma (512300,5);\n"
           "                     fields split at blanks, tabs and semicolons\n"
           "      --skip-height V  points whose height is V are holes, skipped like\n"
           "                     nan heights\n"
           "\n"
           "The outputs:\n"
           "      --range LOW,HIGH\n"
           "                     map heights LOW..HIGH onto the 16-bit levels 0..65535,\n"
           "                     clamping outside values (default: lowest..highest)\n"
           "      --pad-to N     pad the PNG, raw16 and raw32 to N x N by repeating the\n"
           "                     last row and column; --pad-to pow2+1 picks the smallest\n"
           "                     2^k + 1 from 33 up that holds the grid\n"
           "      --crs EPSG:N   record this coordinate system in the GeoTIFF, and beside\n"
           "                     the ASCII grid as a .prj (NAME.asc -> NAME.prj)\n"
           "      --orient O     how the PNG, raw16, raw32 and preview lie: grid (as the\n"
           "                     height map), north-up (as the GIS rasters; the default\n"
           "                     in world mode), south-up, unity (south-up) or unreal\n"
           "                     (north-up)\n"
           "      --preview-scale K  draw each preview cell as K x K pixels (1 to 16)\n"
           "\n"
           "Other:\n"
           "  -q, --quiet        no warnings and no notes, only errors\n"
           "  -h, --help         show this help\n"
           "      --version      show the version\n"
           "\n"
           "Examples:\n"
           "  hmapconv -i survey.xyz --cell 1 --fill harmonic --tif dem.tif --crs EPSG:25832\n"
           "                     an XYZ survey to a GeoTIFF, its holes filled\n"
           "  hmapconv -i points.csv --cell 2 --asc dem.asc\n"
           "                     a CSV export to an ASCII grid\n"
           "  hmapconv -i mesh.txt --up z --registration node --cell 2 --png t.png\n"
           "                     a mesh export, a vertex on every node, to a 16-bit image\n"
           "  hmapconv < typed.txt\n"
           "                     the original run: hmapASCII.txt to hmap.txt, the\n"
           "                     scale typed at the prompt\n"
           "\n"
           "Exit status:\n"
           "  0  the outputs were written\n"
           "  1  the run failed (a bad point list, a file that cannot be read or\n"
           "     written, not enough memory); every earlier file is as it was\n"
           "  2  a usage error; nothing was read or written\n";
}

// Help and version skip the cross-option and file checks but not read errors. The files are
// checked only once the options agree with each other.
command parseCommandLine(int argc, char** argv) {
    command result;
    givenOptions given;
    std::string error = readOptions(argc, argv, result, given);
    if (error.empty() && result.kind == commandKind::run) {
        takeFormatFromName(result.options, given);
        error = checkOptions(result.options, given);
        if (error.empty()) error = checkFiles(result.options);
    }
    if (!error.empty()) return usageError(std::move(error));
    return result;
}

namespace {

// 0 when text reached out; else a message and 1.
int show(const std::string& text, std::ostream& out, std::ostream& diagnostics) {
    // Cleared so that a failed write reports its own errno, or no reason when the stream set none.
    errno = 0;
    // The flush makes a failed write show in the stream state now, not later.
    out << text << std::flush;
    if (out) return 0;
    const int error = errno;
    diagnostics << "hmapconv: cannot write to standard output"
                << (error != 0 ? std::string(": ") + std::strerror(error) : std::string())
                << '\n'
                << std::flush;
    return 1;
}

int runCommand(int argc, char** argv, std::istream& console, std::ostream& out,
               std::ostream& diagnostics) {
    const command parsed = parseCommandLine(argc, argv);
    switch (parsed.kind) {
    case commandKind::help:
        return show(usageText(), out, diagnostics);
    case commandKind::version:
        return show(std::string("hmapconv ") + HMAPCONV_VERSION + "\n", out, diagnostics);
    case commandKind::usageError:
        // The message is escaped before printing because it can quote whatever the user typed.
        diagnostics << "hmapconv: " << escaped(parsed.error) << '\n'
                    << shortUsage << "Try 'hmapconv --help' for more.\n"
                    << std::flush;
        return 2;
    case commandKind::run:
        break;
    }
    // A copy, because parsed is const and showProgress is set on the options here.
    runOptions options = parsed.options;
    // Progress is shown only when standard error, descriptor 2, is a terminal and --quiet was not
    // given.
    options.showProgress = ::isatty(2) == 1 && !options.quiet;
    return runConversion(options, console, out, diagnostics);
}

}  // namespace

int hmapconvMain(int argc, char** argv, std::istream& console, std::ostream& out,
                 std::ostream& diagnostics) {
    // Only std::bad_alloc is caught and turned into exit status 1; any other exception leaves this
    // function.
    try {
        return runCommand(argc, argv, console, out, diagnostics);
    } catch (const std::bad_alloc&) {
        // The run has rolled back its outputs on the way here.
        diagnostics << "hmapconv: not enough memory for the run\n" << std::flush;
        return 1;
    }
}

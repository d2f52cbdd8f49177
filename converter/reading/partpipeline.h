#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "converter/reading/pointreader.h"
#include "converter/reading/scan/recordscan.h"

// The part pipeline: reads an input in parts, at offsets by every thread when
// it is a file, parses each part on one thread and hands the parts on in
// input order; the first fault in the input wins. It knows the units an
// input splits into, words or lines, and asks a format's rules the rest.

// A format's own state while it reads one input; the pipeline only passes it on.
struct formatState;

// Where the units of an input end.
struct unitBoundary {
    const char* name;  // "word", "line": for messages
    char terminator;   // closes the last unit when the input does not
    // One past the last unit end in text[0, size), or 0 when there is none;
    // scanSlack bytes after text[size] must be readable.
    std::size_t (*lastEnd)(const char* text, std::size_t size);
    // The first unit end in text[from, to), or `to` when there is none.
    std::size_t (*firstEnd)(const char* text, std::size_t from, std::size_t to);
    // Whether the bytes from any offset on tell where a unit ends, without
    // what came before; every part but the first is read from an offset.
    bool foundFromAnyOffset;
    // When set, rewrites the unit ends of text[0, size), whole units, so
    // that the parsers find each as the terminator.
    void (*settle)(char* text, std::size_t size) = nullptr;
};

// A part for a parser: whole units, and its place among the words when the
// rules place parts before they are parsed.
struct partText {
    const char* data;  // ends with a unit end; scanSlack readable bytes follow
    std::size_t size;
    std::uint64_t words;
    std::uint64_t firstWord;  // counted from the first word after the header
    std::uint64_t endWord;    // words numbered from here on are not read
};

// What the parts held, for a format's check at the end of the input.
struct partsTally {
    std::uint64_t words;  // counted in the parts read, which may pass endWord
    std::uint64_t endWord;
    std::uint64_t lastWordLine;
    std::uint64_t points;  // handed on as whole records of a part
};

// What the pipeline asks of a format, through one row chosen once a run.
struct partRules {
    unitBoundary unit;
    // Parts are counted and placed among the words, in input order, before
    // they are parsed, for a parser that must know the word a part begins
    // with. Otherwise a part is parsed as soon as it is read, and the parser
    // counts its line ends.
    bool placedBeforeParsing;
    // When set, steps over the units before the first point in
    // text[begin, size): moves begin past them, adds the line ends it passes
    // to skippedLines and sets `begun` at the first point. Until then the
    // input is read from where it stands, not at offsets. Returns what is
    // wrong, without the place.
    std::string (*skipLeading)(const char* text, std::size_t size, std::size_t& begin,
                               std::uint64_t& skippedLines, bool& begun, formatState& state);
    // May run on several threads at once.
    void (*parse)(const partText& text, const formatState& state, parsedPart& out);
    // Hands a part's points on; one part at a time, in input order.
    void (*handOn)(const parsedPart& parsed, formatState& state);
    // What is wrong once the input is read whole, with the place, if anything.
    std::string (*checkEnd)(std::string_view fileName, const partsTally& tally,
                            const formatState& state);
};

// Where the parts begin: what a header reader left, and where it stopped.
struct partsStart {
    std::string unread;  // read but not used; the first part begins with it
    bool inputEnded = false;
    std::uint64_t line = 1;          // of unread's first byte
    std::uint64_t lastWordLine = 1;  // of the last word before it
    std::uint64_t bytesRead = 0;
    std::uint64_t endWord = ~std::uint64_t{0};
};

// Reads the rest of fd in parts with settings.threads threads, as
// readPoints does, by the rules; settings.format is not read. Returns what
// is wrong, with the place, or an empty string. An exception from handOn
// reaches the caller.
std::string readParts(int fd, std::string_view fileName, const readerSettings& settings,
                      const partRules& rules, formatState& state, const partsStart& start);

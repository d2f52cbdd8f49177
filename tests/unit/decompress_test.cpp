#include "converter/reading/decompress.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/compressed.h"
#include "tests/support/pointlist.h"
#include "tests/support/textinput.h"

namespace {

// Enough lines for several of the decompressor's buffers and of the
// reader's parts, with line ends of every kind.
std::string xyzText(int lines) {
    std::string text = "x y z\r\n";
    for (int i = 0; i < lines; ++i) {
        text += std::to_string(i % 97) + "." + std::to_string(i % 7) + " " + std::to_string(i / 97) +
                " " + std::to_string(i * 13 % 1000) + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
    }
    return text;
}

valuesRead readXyz(const std::string& bytes, bool piped, int threads) {
    readerSettings settings;
    settings.format = listFormat::xyz;
    settings.threads = threads;
    settings.partTarget = 4096;
    if (piped) {
        pipedText pipe(bytes);
        return readValues(pipe.fd(), "f.xyz", settings);
    }
    textFile file(bytes);
    return readValues(file.fd(), "f.xyz", settings);
}

TEST(Decompress, CompressionIsKnownByItsFirstBytes) {
    struct Case { std::string start; compression kind; };
    const Case cases[] = {
        {"\x1F\x8B\x08", compression::gzip},
        {"\x28\xB5\x2F\xFD", compression::zstd},
        {std::string("\xFD" "7zXZ\0", 6), compression::xz},
        {"BZh9", compression::bzip2},
        {"BZh", compression::none},   // too short to tell
        {"BZhx", compression::none},  // a word beginning so
        {std::string("\xFD" "7zXZ", 5), compression::none},
        {"\x1F", compression::none},
        {"1 2 3\n", compression::none},
        {"", compression::none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compressionOf(c.start), c.kind) << testing::PrintToString(c.start);
    }
}

// Every compression, in one piece and as two concatenated (as parallel
// compressors write), from a file and from a pipe, with one thread and
// three: the same points as the text itself.
TEST(Decompress, EveryCompressionReadsAsTheTextItself) {
    const std::string first = xyzText(30000), second = xyzText(5000).substr(7);
    const valuesRead plain = readXyz(first + second, false, 1);
    ASSERT_EQ(plain.error, "");
    ASSERT_EQ(plain.values.size(), 3u * 35000);
    for (const compressor& c : compressors) {
        for (const bool whole : {true, false}) {
            const std::string bytes =
                whole ? c.pack(first + second) : c.pack(first) + c.pack(second);
            for (const bool piped : {false, true}) {
                for (const int threads : {1, 3}) {
                    SCOPED_TRACE(testing::Message() << c.name << (whole ? ", one piece" : ", two")
                                                    << (piped ? ", pipe" : ", file") << ", "
                                                    << threads << " threads");
                    const valuesRead read = readXyz(bytes, piped, threads);
                    EXPECT_EQ(read.error, "");
                    EXPECT_TRUE(read.values == plain.values);
                    EXPECT_EQ(read.headerLines, 1u);
                }
            }
        }
    }
}

// Cut short, corrupted in the middle, or followed by other bytes: the
// message names the compression, whatever the reader made of the bytes it
// was handed first.
TEST(Decompress, FaultsInTheCompressedDataAreNamed) {
    const std::string text = xyzText(30000);
    for (const compressor& c : compressors) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.pack(text);
        const std::string name = c.name;
        const valuesRead cut = readXyz(bytes.substr(0, bytes.size() / 2), false, 2);
        EXPECT_EQ(cut.error, "f.xyz: the " + name + " data is truncated");

        std::string corrupt = bytes;
        for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 32; ++i) corrupt[i] ^= 0x55;
        const valuesRead bad = readXyz(corrupt, true, 2);
        EXPECT_EQ(bad.error.rfind("f.xyz: the " + name + " data is corrupt (", 0), 0u) << bad.error;

        const valuesRead followed = readXyz(bytes + "more text\n", false, 1);
        EXPECT_NE(followed.error, "");
        EXPECT_EQ(followed.error.rfind("f.xyz: the " + name + " data is ", 0), 0u) << followed.error;
    }
    // Zeros after the last gzip member are padding.
    const valuesRead padded = readXyz(compressors[0].pack(text) + std::string(100, '\0'), false, 1);
    EXPECT_EQ(padded.error, "");
    EXPECT_EQ(padded.values.size(), 3u * 30000);
}

// The points layout ends at its last record: what follows, even data that
// is not gzip at all, is never reached.
TEST(Decompress, ThePointsLayoutStopsAtItsLastRecord) {
    const std::string list = "h e a d e r w o r d s 1 2\n2\n1 1 2 3 0 0 0\n2 4 5 6 0 0 0\n";
    for (const compressor& c : compressors) {
        SCOPED_TRACE(c.name);
        textFile file(c.pack(list) + std::string(300000, 'x'));
        readerSettings settings;
        const valuesRead read = readValues(file.fd(), "hmapASCII.txt", settings);
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(read.values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    }
}

// Progress counts compressed bytes, so that a file's size is its total.
TEST(Decompress, ProgressCountsCompressedBytes) {
    const std::string text = xyzText(60000);
    const std::string bytes = compressors[1].pack(text);
    ASSERT_LT(bytes.size() * 2, text.size());
    textFile file(bytes);
    readerSettings settings;
    settings.format = listFormat::xyz;
    settings.partTarget = 4096;
    std::uint64_t most = 0;
    settings.progress = [&](std::uint64_t done) { most = std::max(most, done); };
    EXPECT_EQ(readValues(file.fd(), "f.xyz", settings).error, "");
    EXPECT_GT(most, 0u);
    EXPECT_LE(most, bytes.size());
}

}  // namespace

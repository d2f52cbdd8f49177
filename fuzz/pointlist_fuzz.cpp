// Feeds arbitrary bytes to the point-list reader and the grid sizing, and
// checks every list the reader accepts against formatted stream input.
//
// The first byte picks how the reader works: its low six bits a small part
// size, so that words and records cross part ends and overflow parts, unless
// bit 6 asks for the usual size; bit 7 two threads instead of one. The rest
// is the file, read as a point list and as an XYZ list.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "converter/grid/heightgrid.h"
#include "converter/reading/decompress.h"
#include "converter/reading/pointreader.h"
#include "tests/support/pointlist.h"
#include "tests/support/truncatedmax.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

bool sameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What std::istream >> reads from the same text: the 13 words, the count,
// and each record's seven numbers.
// A UTF-8 byte-order mark at the start is not part of the first word.
void compareWithStreamInput(const std::string& text, const std::vector<pvector>& points) {
    const std::string_view utf8Mark = "\xEF\xBB\xBF";
    std::istringstream in(std::string_view(text).starts_with(utf8Mark) ? text.substr(utf8Mark.size())
                                                                       : text);
    std::string token;
    for (int i = 0; i < 13; ++i) require(static_cast<bool>(in >> token), "header word");
    int count = 0;
    require(static_cast<bool>(in >> token), "count token");
    {
        std::istringstream number(token);
        require(static_cast<bool>(number >> count) && number.peek() == EOF, "count reads alike");
    }
    require(points.size() == static_cast<std::size_t>(std::max(count, 0)), "point count");
    for (const pvector& p : points) {
        float fields[7];
        for (float& field : fields) {
            require(static_cast<bool>(in >> token), "record token");
            std::istringstream number(token);
            require(static_cast<bool>(number >> field) && number.peek() == EOF,
                    "a number the reader takes, formatted input takes whole");
        }
        for (int axis = 0; axis < 3; ++axis) {
            require(sameFloat(p[axis], fields[axis + 1]), "the same value, bit for bit");
        }
    }
}

void checkGrid(const std::vector<pvector>& points) {
    heightGrid grid{gridSettings{}};
    for (const pvector& p : points) {
        const double x = p[0], z = p[2];
        const float y = p[1];
        grid.add(&x, &y, &z, 1);
    }
    require(grid.rowsNeeded() == truncatedMax(0, points) + 1.0, "rows as truncatedMax gives");
    require(grid.colsNeeded() == truncatedMax(2, points) + 1.0, "cols as truncatedMax gives");
    if (!grid.fits()) return;
    std::size_t outside = 0;
    for (const pvector& p : points) outside += !(p[0] > -1.0f) || !(p[2] > -1.0f);
    require(grid.skipped() == outside, "exactly the points at or below -1 are skipped");
}

// The same bytes as an XYZ list: whatever the part size and the threads,
// the same points bit for bit and the same message as one large part read
// by one thread.
void compareXyzSplits(const std::string& text, std::size_t partSize, int threads) {
    const auto readXyz = [&text](std::size_t size, int count, std::vector<double>& values) {
        const int fd = ::memfd_create("xyz", MFD_CLOEXEC);
        require(fd >= 0, "memfd");
        require(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()), "write");
        ::lseek(fd, 0, SEEK_SET);
        readerSettings settings;
        settings.format = listFormat::xyz;
        settings.partSize = size;
        settings.threads = count;
        settings.lines.doubleHorizontal = true;
        const std::string error = readPoints(fd, "fuzz", settings, [&values](const pointBatch& b) {
            for (std::size_t i = 0; i < b.count; ++i) {
                values.push_back(b.first[i]);
                values.push_back(static_cast<double>(b.height[i]));
                values.push_back(b.second[i]);
            }
        });
        ::close(fd);
        return error;
    };
    std::vector<double> whole, split;
    const std::string wholeError = readXyz(std::size_t{1} << 20, 1, whole);
    const std::string splitError = readXyz(partSize, threads, split);
    // A part too small for a line fails where one large part does not.
    if (splitError.find("a line longer than") != std::string::npos) return;
    require(wholeError == splitError, "the same message for every split");
    // Compressed data that fails is named by the decompressor, whatever the
    // reader met in what it was handed (a line too long for a small part
    // among them), so the points before it may differ.
    if (!splitError.empty() && compressionOf(text) != compression::none) return;
    require(whole.size() == split.size() &&
                (whole.empty() ||
                 std::memcmp(whole.data(), split.data(), whole.size() * sizeof(double)) == 0),
            "the same XYZ points for every split");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t partSize = (data[0] & 0x40) != 0 ? std::size_t{1} << 20 : 2 + data[0] % 64u;
    const int threads = (data[0] & 0x80) != 0 ? 2 : 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    const int fd = ::memfd_create("points", MFD_CLOEXEC);
    require(fd >= 0, "memfd");
    require(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()), "write");
    ::lseek(fd, 0, SEEK_SET);
    std::vector<pvector> points;
    const std::string error = readPointList(fd, "fuzz", points, partSize, threads);
    ::close(fd);

    if (error.empty()) {
        // The stream reads text; compressed data has the libraries'
        // decompression as its reference, which the tests hold it to.
        if (compressionOf(text) == compression::none) compareWithStreamInput(text, points);
        checkGrid(points);
    } else {
        require(error.rfind("fuzz", 0) == 0 || error.rfind("cannot", 0) == 0,
                "every message names the file");
    }
    compareXyzSplits(text, partSize, threads);
    return 0;
}

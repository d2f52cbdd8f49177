#include "converter/app/filechecks.h"

#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "converter/output/staging.h"
#include "converter/writing/outputtable.h"

namespace {

// Whether the run asks for the scale on the console.
bool runPrompts(const runOptions& options) { return !options.scale; }

// What a stream cannot take: a GeoTIFF (its offsets count from the file's
// first byte), a .prj beside it, binary data on a terminal, and standard
// output while the prompt writes there.
std::string checkStream(const runOptions& options, const outputRow& row, const std::string& name,
                        int fd) {
    const std::string option = outputOptionName(row);
    if (row.needsSeekableFile) {
        return option + " needs a regular file it can seek in, and '" + name +
               "' is a stream; name the file itself";
    }
    if (row.kind == outputKind::asc && options.output(outputKind::prj)) {
        return "--crs writes a .prj beside --asc, which needs a regular file, and '" + name +
               "' is a stream";
    }
    if (writesBinary(row) && ::isatty(fd) == 1) {
        return option + " writes binary data, and '" + name + "' is a terminal";
    }
    if (fd == 1 && runPrompts(options)) return "an output on standard output needs --scale";
    return {};
}

std::string checkSeekable(const runOptions& options) {
    if (options.sizeX > 0 && !options.grid.hasExtent) {
        // The points' bounds are read first, then the points from the start.
        const bool standardInput = options.input == "-";
        struct stat status {};
        if ((standardInput ? ::fstat(0, &status) : ::stat(options.input.c_str(), &status)) == 0 &&
            !S_ISREG(status.st_mode)) {
            return "--size needs --extent when the points come from a pipe, a FIFO or a "
                   "device, not a regular file ('" +
                   (standardInput ? std::string("<stdin>") : options.input) + "')";
        }
    }
    for (const outputRow& row : outputTable) {
        const std::optional<std::string>& name = options.output(row.kind);
        if (!name) continue;
        if (const int fd = streamDescriptor(*name); fd >= 0) {
            if (std::string error = checkStream(options, row, *name, fd); !error.empty()) {
                return error;
            }
            continue;
        }
        if (row.kind == outputKind::asc && options.output(outputKind::prj)) {
            // A .prj beside a FIFO or a device would be a file of its own.
            struct stat status {};
            if (::stat(name->c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
                !S_ISDIR(status.st_mode)) {
                return "--crs writes a .prj beside --asc, which needs a regular file, and '" +
                       *name + "' is a FIFO, a device or a socket";
            }
        }
        if (!row.needsSeekableFile) continue;
        // The library seeks back to write its directory.
        struct stat status {};
        if (::stat(name->c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
            !S_ISDIR(status.st_mode)) {
            return outputOptionName(row) + " needs a regular file, and '" + *name +
                   "' is a FIFO, a device or a socket";
        }
    }
    return {};
}

struct named {
    std::string option;
    const std::string* path;  // null when not asked for
    int stream = -1;          // the descriptor an output's name stands for
    fileIdentity identity;
};

// Whether two names mean one file, which two outputs cannot share: by
// device and inode, so that links, "./x" and names not made yet are caught
// too. /dev/null may be shared, and so may a terminal by two descriptors;
// one descriptor never.
bool sameTarget(const named& a, const named& b, bool standardInput, bool first) {
    if (a.stream >= 0 && a.stream == b.stream) return true;
    if (!a.identity.known || !b.identity.known) {
        return (!first || !standardInput) && a.stream < 0 && b.stream < 0 && *a.path == *b.path;
    }
    if (!sameFile(a.identity, b.identity) || a.identity.nullDevice) return false;
    return !(a.stream >= 0 && b.stream >= 0 && ::isatty(a.stream) == 1);
}

}  // namespace

std::string checkFiles(const runOptions& options) {
    std::vector<named> files = {{"--input", &options.input, -1, {}}};
    for (const outputRow& row : outputTable) {
        const std::optional<std::string>& name = options.output(row.kind);
        files.push_back({outputOptionName(row), name ? &*name : nullptr, -1, {}});
    }
    for (const named& file : files) {
        if (file.path != nullptr && file.path->empty()) return file.option + " needs a file name";
    }
    if (std::string error = checkSeekable(options); !error.empty()) return error;
    const bool standardInput = options.input == "-";
    files[0].identity = standardInput ? identifyDescriptor(0) : identifyPath(options.input);
    if (runPrompts(options) &&
        (standardInput || sameFile(files[0].identity, identifyDescriptor(0)))) {
        return "reading the point list from standard input needs --scale";
    }
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (files[i].path == nullptr) continue;
        files[i].stream = streamDescriptor(*files[i].path);
        files[i].identity = files[i].stream >= 0 ? identifyDescriptor(files[i].stream)
                                                 : identifyPath(*files[i].path);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].path == nullptr) continue;
        for (std::size_t j = i + 1; j < files.size(); ++j) {
            if (files[j].path == nullptr) continue;
            if (sameTarget(files[i], files[j], standardInput, i == 0)) {
                return files[i].option + " and " + files[j].option + " name the same file '" +
                       (i == 0 && standardInput ? "<stdin>" : *files[i].path) + "'";
            }
        }
    }
    return {};
}

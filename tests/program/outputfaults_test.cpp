// Faults in writing the outputs, run through the built program: names that
// are not UTF-8, the GeoTIFF module, a full disk, a missing coordinate
// system database, and the memory the rasters take.

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/support/program.h"

extern char** environ;

namespace {

using OutputFaults = ProgramTest;
using json = nlohmann::json;

const std::string twoPoints = "1 1 5\n3 2 7\n";

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// Every output named with a byte that is not UTF-8: the run writes them all,
// and the sidecar names each with U+FFFD and gives its bytes.
TEST_F(OutputFaults, NamesThatAreNotUtf8AreWrittenAndListedWithTheirBytes) {
    const std::string input = "in\xff.xyz";
    writeFile(folder / input, twoPoints);
    struct Output { const char* option; const char* key; std::string name; };
    const Output outputs[] = {
        {"-o", "heightMap", "map\xff.txt"}, {"--png", "png", "g\xff.png"},
        {"--raw16", "raw16", "g\xff.r16"},  {"--raw32", "raw32", "g\xff.r32"},
        {"--asc", "asc", "g\xff.asc"},      {"--tif", "tif", "g\xff.tif"},
    };
    const std::string meta = "m\xfe.json";
    std::vector<std::string> arguments = {"-i", input, "--format", "xyz", "-s", "1", "-q",
                                          "--cell", "1", "--crs", "EPSG:4326", "--meta", meta};
    std::set<std::string> expected = {input, meta, "g\xff.prj"};
    for (const Output& o : outputs) {
        arguments.insert(arguments.end(), {o.option, o.name});
        expected.insert(o.name);
    }
    const result r = run("", arguments);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Nothing else, hidden temporary files included.
    EXPECT_EQ(namesIn(folder), expected);
    const json sidecar = json::parse(readFile(folder / meta));
    EXPECT_EQ(sidecar["input"]["file"], "in\uFFFD.xyz");
    EXPECT_EQ(sidecar["input"]["fileBytes"], hexOf(input));
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.key);
        std::string replaced = o.name;
        replaced.replace(replaced.find('\xff'), 1, "\uFFFD");
        EXPECT_EQ(sidecar["outputs"][o.key]["file"], replaced);
        EXPECT_EQ(sidecar["outputs"][o.key]["fileBytes"], hexOf(o.name));
    }
    EXPECT_EQ(sidecar["outputs"]["prj"]["file"], "g\uFFFD.prj");
}

// A GeoTIFF that fails on a full disk says why, in the system's words, and
// the file it would have replaced stays as it was.
TEST_F(OutputFaults, AGeoTiffOnAFullDiskSaysWhy) {
    std::string points;
    for (int i = 0; i < 400; ++i) {
        points += std::to_string(i) + " " + std::to_string(i * 7919 % 1000) + " " +
                  std::to_string(i % 37) + "\n";
    }
    writeFile(folder / "p.xyz", points);
    writeFile(folder / "g.tif", "earlier");
    // The height map goes to a device, which the limit on file sizes spares.
    const result r = run("",
                         {"-i", "p.xyz", "--format", "xyz", "-s", "1", "-q", "-o", "/dev/null",
                          "--tif", "g.tif"},
                         fileSizeLimit(2000));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "hmapconv: cannot write 'g.tif': File too large\n");
    EXPECT_EQ(readFile(folder / "g.tif"), "earlier");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"p.xyz", "g.tif"}));
}

// Without the coordinate system database the message says so, in PROJ's
// words, rather than that the code is unknown.
TEST_F(OutputFaults, AMissingCoordinateSystemDatabaseIsNamed) {
    writeFile(folder / "p.xyz", twoPoints);
    fs::create_directory(folder / "empty");
    const std::string empty = (folder / "empty").string();
    for (const char* output : {"--tif", "--asc"}) {
        SCOPED_TRACE(output);
        ::setenv("PROJ_DATA", empty.c_str(), 1);
        ::setenv("PROJ_LIB", empty.c_str(), 1);
        const result r = run("", {"-i", "p.xyz", "-s", "1", "-q", "-o", "m.txt", output, "g",
                                  "--crs", "EPSG:4326"});
        ::unsetenv("PROJ_DATA");
        ::unsetenv("PROJ_LIB");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("cannot open the coordinate system database (Cannot find proj.db)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(namesIn(folder), (std::set<std::string>{"p.xyz", "empty"}));
    }
}

// The program and its module copied into bin/ of the test's folder, run
// there by a shell; its status, and what it printed on standard error.
struct copiedRun {
    int status;
    std::string err;
};

copiedRun runCopied(const fs::path& folder, const std::string& arguments) {
    const std::string command = "cd '" + folder.string() + "' && ./bin/hmapconv " + arguments +
                                " </dev/null >/dev/null 2>err.txt";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, readFile(folder / "err.txt")};
}

// The module is loaded from beside the program only, and only when nobody
// but root or the caller could have put it there.
TEST_F(OutputFaults, TheGeoTiffModuleComesFromTheProgramsFolderAndIsTrusted) {
    writeFile(folder / "p.xyz", twoPoints);
    const fs::path bin = folder / "bin";
    const fs::path built = fs::path(HMAPCONV_PATH).parent_path() / "hmapconv-geotiff.so";
    const fs::path module = bin / "hmapconv-geotiff.so";
    const std::string refusal = "refusing the GeoTIFF module '" + module.string() + "': ";
    struct Case {
        const char* what;
        fs::perms moduleMode, folderMode;
        bool link;
        unsigned owner;  // 0 for the caller
        std::string error;
        bool broken = false;  // not a library at all
    };
    const fs::perms readable = fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;
    const Case cases[] = {
        {"trusted", readable, readable, false, 0, ""},
        {"others", readable | fs::perms::others_write, readable, false, 0,
         refusal + "it is writable by others"},
        {"group", readable | fs::perms::group_write, readable, false, 0,
         refusal + "it is writable by its group"},
        {"folder", readable, readable | fs::perms::others_write, false, 0,
         refusal + "its folder is writable by others"},
        {"link", readable, readable, true, 0, refusal + "it is a symbolic link"},
        {"owner", readable, readable, false, 4242, refusal + "it is owned by another user"},
        {"broken", readable, readable, false, 0,
         "cannot load the GeoTIFF module '" + module.string() + "': ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != 0 && ::geteuid() != 0) continue;
        fs::remove_all(bin);
        fs::create_directory(bin);
        fs::copy_file(HMAPCONV_PATH, bin / "hmapconv");
        if (c.link) {
            fs::create_symlink(built, module);
        } else {
            if (c.broken) {
                writeFile(module, "not a library");
            } else {
                fs::copy_file(built, module);
            }
            fs::permissions(module, c.moduleMode);
        }
        if (c.owner != 0) {
            ASSERT_EQ(::chown(module.c_str(), c.owner, c.owner), 0);
        }
        fs::permissions(bin, c.folderMode);
        fs::remove(folder / "g.tif");
        const copiedRun r = runCopied(folder, "-i p.xyz -s 1 -q -o m.txt --tif g.tif");
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(fs::exists(folder / "g.tif"));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(folder / "g.tif"));
        }
    }
    // A program without its module finds none: no path of the build is
    // compiled in.
    fs::remove(module);
    const copiedRun alone = runCopied(folder, "-i p.xyz -s 1 -q -o m.txt --tif g.tif");
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.err.find("the GeoTIFF module hmapconv-geotiff.so is not installed"),
              std::string::npos)
        << alone.err;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// The program's peak resident memory in KiB, run in folder with arguments.
long peakKib(const fs::path& folder, const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {HMAPCONV_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.insert(words.end(), {"-s", "1", "-q"});
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

// The rasters are written from the grid, not from a copy of it: on a sparse
// 16384 x 16384 grid (1 GiB of floats, 7 MB as a grid) neither adds more
// than 32 MiB.
TEST_F(OutputFaults, RastersOfASparseGridTakeLittleMemory) {
    if (sanitized) GTEST_SKIP() << "the sanitizers' own memory hides the program's";
    writeFile(folder / "p.xyz", "0.5 0.5 1\n16383.5 16383.5 2\n");
    const std::vector<std::string> grid = {"-i",     "p.xyz",           "--format",
                                           "xyz",    "--cell",          "1",
                                           "--extent", "0,0,16384,16384", "-o",
                                           "/dev/null"};
    const long alone = peakKib(folder, grid);
    ASSERT_GT(alone, 0);
    for (const std::vector<std::string>& output :
         {std::vector<std::string>{"--asc", "/dev/null"}, {"--tif", "g.tif"}}) {
        SCOPED_TRACE(output[0]);
        std::vector<std::string> arguments = grid;
        arguments.insert(arguments.end(), output.begin(), output.end());
        const long peak = peakKib(folder, arguments);
        ASSERT_GT(peak, 0);
        EXPECT_LE(peak - alone, 32 * 1024) << peak << " KiB against " << alone << " KiB";
    }
}

}  // namespace

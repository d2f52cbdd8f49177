// Runs the built program and interrupts it, fills its disk, runs two at once:
// every file in the folder must afterwards be exactly as it was, or hold one
// run's whole output.

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "converter/output/staging.h"
#include "tests/support/compressed.h"
#include "tests/support/program.h"

namespace {

using Staging = ProgramTest;

const std::string header = "a b c d e f g h i j k l m ";
const std::string pointList = header + "2\n1 0 5 0 0 0 0\n2 1 2 2 0 0 0\n";
const std::string heightMap = "2\n3\n2\n\n10 0 0 \n0 0 4 \n";
const std::vector<std::string> imageOptions = {"--png", "map.png", "--raw16", "map.r16"};

// Every name in the folder with what it holds (a large file by its size and
// hash, to keep failures readable), hidden ones included.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            files[name] = "<folder>";
        } else {
            const std::string content = readFile(entry.path());
            files[name] = content.size() < 100 ? content
                                               : std::to_string(content.size()) + " bytes, hash " +
                                                     std::to_string(std::hash<std::string>()(content));
        }
    }
    return files;
}

// The earlier outputs a run must leave as they were, with the point list.
void writeEarlierFiles(const fs::path& folder, const std::string& list = pointList) {
    writeFile(folder / "hmapASCII.txt", list);
    writeFile(folder / "hmap.txt", "5\n5\n1\n\nan earlier height map \n");
    writeFile(folder / "map.png", "an earlier image");
    writeFile(folder / "map.r16", "earlier raw heights");
}

// A point list whose grid is side x side cells, 0 but for the last one.
std::string squareList(int side) {
    const std::string far = std::to_string(side - 1);
    return header + "1\n1 " + far + " 1 " + far + " 0 0 0\n";
}

// The height map that squareList(side) gives with a whole-number scale.
std::string squareMap(int side, int scale) {
    std::string zeros;
    for (int i = 0; i < side; ++i) zeros += "0 ";
    std::string map = std::to_string(side) + "\n" + std::to_string(side) + "\n" +
                      std::to_string(scale) + "\n\n";
    for (int i = 0; i + 1 < side; ++i) map += zeros + "\n";
    return map + zeros.substr(0, zeros.size() - 2) + std::to_string(scale) + " \n";
}

// Waits until some file in folder named `name` or hidden beside it is larger
// than `size`; false after a minute.
bool waitForFileLargerThan(const fs::path& folder, const std::string& name, std::uintmax_t size) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string found = entry.path().filename().string();
            std::error_code error;
            if ((found == name || found.rfind("." + name + ".hmapconv-", 0) == 0) &&
                entry.file_size(error) > size) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

const int terminatingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,
                                  SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2};

// While the prompt waits, the named file holds the grid's size; any signal
// then puts every earlier file back.
TEST_F(Staging, SignalAtThePromptLeavesEveryFileAsItWas) {
    for (const int number : terminatingSignals) {
        SCOPED_TRACE(strsignal(number));
        writeEarlierFiles(folder);
        const auto before = snapshot(folder);
        process program(folder, imageOptions);
        ASSERT_TRUE(program.waitForOutput(prompt));
        EXPECT_EQ(readFile(folder / "hmap.txt"), "2\n3\n");
        program.signal(number);
        EXPECT_EQ(program.finish(), 128 + number);
        EXPECT_EQ(snapshot(folder), before);
    }
}

TEST_F(Staging, PromptIntoAClosedPipeLeavesEveryFileAsItWas) {
    writeEarlierFiles(folder);
    const auto before = snapshot(folder);
    launch how;
    how.outputWithoutReader = true;
    const result r = run("2\n", imageOptions, how);
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_EQ(snapshot(folder), before);
}

TEST_F(Staging, OnATerminalAnInterruptionSaysSo) {
    writeEarlierFiles(folder);
    const auto before = snapshot(folder);
    launch how;
    how.terminalStderr = true;
    process program(folder, {}, how);
    ASSERT_TRUE(program.waitForOutput(prompt));
    program.signal(SIGINT);
    EXPECT_EQ(program.finish(), 128 + SIGINT);
    EXPECT_NE(program.err.find("hmapconv: interrupted; every file is as it was"),
              std::string::npos)
        << program.err;
    EXPECT_EQ(snapshot(folder), before);
}

// nohup and background jobs start the program with signals ignored.
TEST_F(Staging, SignalsIgnoredAtStartStayIgnored) {
    writeFile(folder / "hmapASCII.txt", pointList);
    launch how;
    how.ignoredSignals = {SIGHUP, SIGINT};
    process program(folder, {}, how);
    ASSERT_TRUE(program.waitForOutput(prompt));
    program.signal(SIGHUP);
    program.signal(SIGINT);
    program.type("2\n");
    EXPECT_EQ(program.finish(), 0);
    EXPECT_EQ(readFile(folder / "hmap.txt"), heightMap);
}

// A 3000 x 3000 grid is 18 MB of text: the signal comes mid-write, in the
// hidden file, or in the named one when it was published for the prompt.
TEST_F(Staging, SignalWhileWritingLeavesEveryFileAsItWas) {
    struct Case { int number; bool prompted; };
    const Case cases[] = {{SIGINT, false}, {SIGTERM, true}, {SIGHUP, false}, {SIGPIPE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.number)) + (c.prompted ? ", prompted" : ""));
        writeEarlierFiles(folder, squareList(3000));
        const auto before = snapshot(folder);
        std::vector<std::string> arguments = imageOptions;
        if (!c.prompted) arguments.insert(arguments.end(), {"-s", "1"});
        process program(folder, arguments);
        program.type("1\n");
        ASSERT_TRUE(waitForFileLargerThan(folder, "hmap.txt", 1 << 20));
        program.signal(c.number);
        EXPECT_EQ(program.finish(), 128 + c.number);
        EXPECT_EQ(snapshot(folder), before);
    }
}

// A full disk (here a file-size limit) or a device that takes nothing fails
// the run in any of its outputs, and every earlier file stays.
TEST_F(Staging, FailedWriteLeavesEveryFileAsItWas) {
    struct Case { std::vector<std::string> arguments; rlim_t limit; std::string typed; std::string message; };
    const Case cases[] = {
        {{"-s", "2", "--png", "map.png", "--raw16", "map.r16"}, 10, "",
         "cannot write 'hmap.txt': File too large"},
        {{"-s", "2", "--png", "map.png", "--raw16", "map.r16"}, 30, "",
         "cannot write 'map.png': File too large"},
        {{"--png", "map.png", "--raw16", "map.r16"}, 30, "2\n",
         "cannot write 'map.png': File too large"},
        {{"-s", "2", "--raw16", "map.r16"}, 10, "", "cannot write 'hmap.txt': File too large"},
        {{"-s", "2", "--png", "map.png", "--raw16", "/dev/full"}, 0, "",
         "cannot write '/dev/full': No space left on device"},
        {{"-s", "2", "--png", "/dev/full", "--raw16", "map.r16"}, 0, "",
         "cannot write '/dev/full': No space left on device"},
        {{"-s", "2", "-o", "/dev/full", "--png", "map.png", "--raw16", "map.r16"}, 0, "",
         "cannot write '/dev/full': No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        writeEarlierFiles(folder);
        const auto before = snapshot(folder);
        const result r = run(c.typed, c.arguments, fileSizeLimit(c.limit));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "hmapconv: " + c.message + "\n");
        EXPECT_EQ(snapshot(folder), before);
    }
}

TEST_F(Staging, EndOfInputAtThePromptLeavesEveryFileAsItWas) {
    writeEarlierFiles(folder);
    fs::create_directory(folder / "maps");
    writeFile(folder / "maps" / "target.txt", "the link's target\n");
    fs::create_symlink("maps/target.txt", folder / "link.txt");
    fs::create_hard_link(folder / "hmap.txt", folder / "second-link.txt");
    for (const std::vector<std::string>& arguments :
         {imageOptions, std::vector<std::string>{"-o", "link.txt"}}) {
        SCOPED_TRACE(arguments[1]);
        const auto before = snapshot(folder);
        const auto inside = snapshot(folder / "maps");
        const result r = run("abc\n", arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "hmapconv: 'abc' is not a number; enter the scaling constant again\n"
                  "hmapconv: the input ended before a scaling constant; " +
                      (arguments[0] == "-o" ? arguments[1] : std::string("hmap.txt")) +
                      " not written\n");
        EXPECT_EQ(snapshot(folder), before);
        EXPECT_EQ(snapshot(folder / "maps"), inside);
    }
    EXPECT_EQ(fs::hard_link_count(folder / "hmap.txt"), 2u);
}

// A link stays a link and its target is replaced; another hard link keeps the
// earlier content; a replaced file keeps its mode, a new one gets 0666 less
// the umask.
TEST_F(Staging, SuccessReplacesTheFileAndKeepsLinksAndModes) {
    writeEarlierFiles(folder);
    fs::create_directory(folder / "maps");
    fs::create_symlink("maps/target.txt", folder / "link.txt");
    fs::create_hard_link(folder / "map.png", folder / "second-link.png");
    fs::permissions(folder / "map.r16", fs::perms(0640));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const result r = run("2\n", {"-o", "link.txt", "--png", "map.png", "--raw16", "map.r16"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
    EXPECT_EQ(readFile(folder / "maps" / "target.txt"), heightMap);
    EXPECT_EQ(readFile(folder / "second-link.png"), "an earlier image");
    EXPECT_NE(readFile(folder / "map.png"), "an earlier image");
    struct stat status {};
    ASSERT_EQ(::stat((folder / "map.r16").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat((folder / "maps" / "target.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666u & ~mask);
    const auto after = snapshot(folder);
    for (const auto& [name, content] : after) EXPECT_EQ(name.find(".hmapconv-"), std::string::npos);
}

// Standard streams closed at start are not taken by an output.
TEST_F(Staging, ClosedStandardStreams) {
    struct Case { std::vector<int> closed; std::vector<std::string> arguments; std::string typed; };
    const Case cases[] = {
        {{1}, {}, "2\n"},
        {{2}, {}, "x\n2\n"},
        {{1, 2}, {}, "x\n2\n"},
        {{0}, {"-s", "2"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.closed));
        writeFile(folder / "hmapASCII.txt", pointList);
        fs::remove(folder / "hmap.txt");
        launch how;
        how.closed = c.closed;
        EXPECT_EQ(run(c.typed, c.arguments, how).status, 0);
        EXPECT_EQ(readFile(folder / "hmap.txt"), heightMap);
        EXPECT_EQ(snapshot(folder).size(), 2u);
    }
}

// Two runs on one output: the file is afterwards one run's whole output.
TEST_F(Staging, ConcurrentRunsLeaveOneWholeOutput) {
    const int side = 1500;
    writeFile(folder / "hmapASCII.txt", squareList(side));
    {
        process first(folder, {"-s", "1"});
        process second(folder, {"-s", "2"});
        EXPECT_EQ(first.finish(), 0);
        EXPECT_EQ(second.finish(), 0);
        const std::string map = readFile(folder / "hmap.txt");
        EXPECT_TRUE(map == squareMap(side, 1) || map == squareMap(side, 2));
        EXPECT_EQ(snapshot(folder).size(), 2u);
    }
    // A run waiting at the prompt fails after another has finished: the
    // finished file stays.
    {
        process waiting(folder);
        ASSERT_TRUE(waiting.waitForOutput(prompt));
        EXPECT_EQ(run("", {"-s", "3"}).status, 0);
        EXPECT_EQ(waiting.finish(), 1);
        EXPECT_EQ(readFile(folder / "hmap.txt"), squareMap(side, 3));
        EXPECT_EQ(snapshot(folder).size(), 2u);
    }
    // Two runs at the prompt, both failing, the first one first: the file
    // that comes back is the earlier one, not a half-written one.
    for (const bool firstFailsFirst : {true, false}) {
        SCOPED_TRACE(firstFailsFirst ? "first fails first" : "second fails first");
        const auto before = snapshot(folder);
        process first(folder);
        ASSERT_TRUE(first.waitForOutput(prompt));
        process second(folder);
        ASSERT_TRUE(second.waitForOutput(prompt));
        EXPECT_EQ((firstFailsFirst ? first : second).finish(), 1);
        EXPECT_EQ((firstFailsFirst ? second : first).finish(), 1);
        EXPECT_EQ(snapshot(folder), before);
    }
}

// A folder the user cannot write to cannot hold the new file beside the old.
TEST_F(Staging, OutputInAFolderWithoutWriteAccessIsRefused) {
    fs::permissions(folder, fs::perms::all);
    writeFile(folder / "hmapASCII.txt", pointList);
    fs::create_directory(folder / "locked");
    writeFile(folder / "locked" / "map.txt", "earlier\n");
    fs::permissions(folder / "locked" / "map.txt", fs::perms(0666));
    fs::permissions(folder / "locked", fs::perms(0555));
    launch how;
    how.asNobody = true;
    const result r = run("", {"-s", "2", "-o", "locked/map.txt", "--raw16", "map.r16"}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "hmapconv: cannot create a temporary file in the folder 'locked' for "
              "'locked/map.txt': Permission denied\n");
    EXPECT_EQ(readFile(folder / "locked" / "map.txt"), "earlier\n");
    EXPECT_FALSE(fs::exists(folder / "map.r16"));
    fs::permissions(folder / "locked", fs::perms::all);
}

TEST_F(Staging, RecordCountBeyondAPipeReservesNothing) {
    const result r = run(header + "2147483647\n1 0 5 0 0 0 0\n", {"-i", "-", "-s", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "hmapconv: <stdin>:2: the file ends after 1 of 2147483647 records\n");
    EXPECT_FALSE(fs::exists(folder / "hmap.txt"));
}

// In a sticky folder anyone may write to, another user's link is not
// followed, as the kernel would not follow it there; the caller's own is.
TEST_F(Staging, AnotherUsersLinkInASharedFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    writeFile(folder / "hmapASCII.txt", pointList);
    writeFile(folder / "target.txt", "earlier\n");
    fs::create_directory(folder / "shared");
    fs::permissions(folder / "shared", fs::perms(01777));
    fs::create_symlink(folder / "target.txt", folder / "shared" / "theirs");
    ASSERT_EQ(::lchown((folder / "shared" / "theirs").c_str(), 54321, 54321), 0);
    fs::create_symlink(folder / "target.txt", folder / "shared" / "mine");
    const result refused = run("", {"-s", "2", "-o", "shared/theirs", "--raw16", "map.r16"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "hmapconv: cannot create 'shared/theirs': refusing to follow another user's link "
              "'shared/theirs' in a sticky folder that anyone may write to\n");
    EXPECT_EQ(readFile(folder / "target.txt"), "earlier\n");
    EXPECT_FALSE(fs::exists(folder / "map.r16"));
    EXPECT_EQ(run("", {"-s", "2", "-o", "shared/mine"}).status, 0);
    EXPECT_EQ(readFile(folder / "target.txt"), heightMap);
    EXPECT_TRUE(fs::is_symlink(folder / "shared" / "mine"));
}

// What can be told before the points are read is told before: the run
// stops while the input is still open.
TEST_F(Staging, WhatCanFailBeforeReadingFailsBeforeReading) {
    fs::permissions(folder, fs::perms::all);
    fs::create_directory(folder / "locked");
    fs::permissions(folder / "locked", fs::perms(0555));
    struct Case { std::vector<std::string> arguments; std::string message; launch how; };
    const Case cases[] = {
        {{"-o", "missing/map.txt"}, "cannot create 'missing/map.txt': No such file or directory", {}},
        {{"--png", "map.png", "--raw16", "missing/map.r16"},
         "cannot create 'missing/map.r16': No such file or directory", {}},
        {{"--asc", "locked/map.asc"},
         "cannot create a temporary file in the folder 'locked' for 'locked/map.asc': "
         "Permission denied",
         asNobody()},
        {{"--tif", "map.tif", "--crs", "EPSG:60000"},
         "--crs knows no EPSG:60000 in the coordinate system database, not 'EPSG:60000'", {}},
        {{"-o", "/dev/fd/7"}, "cannot write '/dev/fd/7': Bad file descriptor", {}},
        // The copy another user runs has no module beside it.
        {{"--tif", "map.tif"}, "the GeoTIFF module hmapconv-geotiff.so is not installed", asNobody()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments = {"-i", "-", "-s", "1"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        process program(folder, arguments, c.how);
        program.type(header + "2\n1 0 5 0 0 0 0\n");
        // The input stays open: only a run that fails before reading ends.
        EXPECT_TRUE(program.waitForError(c.message));
        EXPECT_EQ(program.finish(), 1);
        EXPECT_EQ(program.err, "hmapconv: " + c.message + "\n");
        std::map<std::string, std::string> after = snapshot(folder);
        after.erase("hmapconv");  // the copy another user runs
        EXPECT_EQ(after, (std::map<std::string, std::string>{{"locked", "<folder>"}}));
    }
    // The input's own error comes first.
    EXPECT_EQ(run("", {"-i", "missing.txt", "-s", "1", "-o", "missing/map.txt"}).err,
              "hmapconv: cannot open 'missing.txt': No such file or directory\n");
    fs::permissions(folder / "locked", fs::perms::all);
}

// The sanitizers' allocators abort instead of throwing, and valgrind does not
// run under an address-space limit.
// The output layer on its own, for what a program run cannot arrange: a
// rename that fails in the middle of the commit, and another run's file
// appearing under the name.
using StagedOutputs = ProgramTest;

TEST_F(StagedOutputs, CommitThatFailsMidwayPutsBackWhatItReplaced) {
    writeFile(folder / "a.txt", "earlier a");
    writeFile(folder / "b.txt", "earlier b");
    stagedOutputs outputs;
    outputs.add((folder / "a.txt").string()).append("new a");
    outputFile& b = outputs.add((folder / "b.txt").string());
    ASSERT_EQ(outputs.openAll(), "");
    b.append("new b");
    // a.txt goes in first; then b.txt has become a folder that no file may replace.
    fs::remove(folder / "b.txt");
    fs::create_directories(folder / "b.txt" / "inside");
    EXPECT_EQ(outputs.commit(),
              "cannot put in place '" + (folder / "b.txt").string() + "': Is a directory");
    EXPECT_EQ(readFile(folder / "a.txt"), "earlier a");
    EXPECT_EQ(snapshot(folder).size(), 2u);
}

TEST_F(StagedOutputs, RollbackLeavesAnotherRunsFileUnderTheName) {
    writeFile(folder / "map.txt", "earlier");
    stagedOutputs outputs;
    outputFile& map = outputs.add((folder / "map.txt").string());
    ASSERT_EQ(outputs.openAll(), "");
    map.append("2\n3\n");
    ASSERT_EQ(outputs.publishEarly(map), "");
    EXPECT_EQ(readFile(folder / "map.txt"), "2\n3\n");
    writeFile(folder / "other", "another run's map");
    fs::rename(folder / "other", folder / "map.txt");
    outputs.rollback();
    EXPECT_EQ(snapshot(folder), (std::map<std::string, std::string>{{"map.txt", "another run's map"}}));
}

// Not committed by the time it goes, as when an exception passes.
TEST_F(StagedOutputs, DestructorRollsBack) {
    writeFile(folder / "map.txt", "earlier");
    {
        stagedOutputs outputs;
        outputFile& map = outputs.add((folder / "map.txt").string());
        outputs.add((folder / "new.txt").string());
        ASSERT_EQ(outputs.openAll(), "");
        ASSERT_EQ(outputs.publishEarly(map), "");
    }
    EXPECT_EQ(snapshot(folder), (std::map<std::string, std::string>{{"map.txt", "earlier"}}));
}

#if !defined(HMAPCONV_MEMCHECK) && !defined(__SANITIZE_ADDRESS__)
TEST_F(Staging, RunningOutOfMemoryLeavesEveryFileAsItWas) {
    // Points 64 cells apart fill a 4032 x 4032 grid tile by tile: 62 MiB of
    // cells, past the limit below, whether they come from a file or a pipe.
    std::string spread = header + std::to_string(63 * 63) + "\n";
    for (int i = 0; i < 63; ++i) {
        for (int j = 0; j < 63; ++j) {
            spread += "1 " + std::to_string(64 * i) + " 1 " + std::to_string(64 * j) + " 0 0 0\n";
        }
    }
    struct Case { std::string input; std::vector<std::string> arguments; std::string message; };
    const Case cases[] = {
        {spread, {"-i", "-", "-s", "1"}, "not enough memory for the grid of <stdin>"},
        {"", {"-i", "big.txt"}, "not enough memory for the grid of big.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        writeEarlierFiles(folder);
        writeFile(folder / "big.txt", spread);
        const auto before = snapshot(folder);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), imageOptions.begin(), imageOptions.end());
        launch how;
        how.memoryLimit = 40 << 20;
        const result r = run(c.input.empty() ? "1\n" : c.input, arguments, how);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "hmapconv: " + c.message + "\n");
        EXPECT_EQ(snapshot(folder), before);
    }
}

// Memory that runs out on a worker thread (a preloaded library refuses it
// there) ends the run as on the first thread: a message naming what was
// being made, and every file as it was.
TEST_F(Staging, RunningOutOfMemoryOnAWorkerThreadLeavesEveryFileAsItWas) {
    // 30 MB: over a hundred parts, of which the second thread surely takes
    // some, however busy the machine.
    std::string block;
    for (int i = 0; i < 20000; ++i) {
        block += std::to_string(i % 200) + ".5 " + std::to_string(i / 200) + ".5 " +
                 std::to_string(i % 17) + "\n";
    }
    std::string points;
    for (int i = 0; i < 100; ++i) points += block;
    writeFile(folder / "many.xyz", points);
    writeFile(folder / "few.xyz", block.substr(0, 2000));
    writeFile(folder / "many.xyz.gz", compressors[0].pack(points));
    const std::vector<std::string> grid = {"--format", "xyz", "--cell", "1", "--threads", "2",
                                           "-s", "1", "-q"};
    struct Case { std::vector<std::string> arguments; std::string message; };
    const Case cases[] = {
        // Parts of the list read and parsed on the second thread.
        {{"-i", "many.xyz"}, "not enough memory for the read buffers of many.xyz"},
        {{"-i", "many.xyz.gz"}, "many.xyz.gz: not enough memory to decompress the gzip data"},
        // Few points, read on the first thread, into a large grid whose
        // holes are filled on both.
        {{"-i", "few.xyz", "--extent", "0,0,2000,2000", "--fill", "harmonic"},
         "not enough memory for filling the grid's empty cells"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        writeEarlierFiles(folder);
        const auto before = snapshot(folder);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), grid.begin(), grid.end());
        arguments.insert(arguments.end(), imageOptions.begin(), imageOptions.end());
        launch how;
        how.environment = {"LD_PRELOAD=" FAIL_THREAD_ALLOC, "HMAPCONV_TEST_THREAD_ALLOC_LIMIT=65536"};
        const result r = run("", arguments, how);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "hmapconv: " + c.message + "\n");
        EXPECT_EQ(snapshot(folder), before);
    }
}

// The peak memory of one run, in KiB.
long peakKiB(const fs::path& folder, const std::vector<std::string>& arguments) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv = {const_cast<char*>(HMAPCONV_PATH)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    ::wait4(child, &status, 0, &usage);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return usage.ru_maxrss;
}

// The threads' buffers follow the input: many threads on a tiny list cost
// next to nothing.
TEST_F(Staging, ThreadsTheInputCannotUseCostNothing) {
    writeFile(folder / "two.xyz", "0 0 1\n1 1 2\n");
    writeFile(folder / "hmapASCII.txt", pointList);
    for (const std::vector<std::string>& input :
         {std::vector<std::string>{"-i", "two.xyz", "--format", "xyz"}, std::vector<std::string>{}}) {
        std::vector<std::string> one = input;
        one.insert(one.end(), {"-s", "1", "-o", "/dev/null", "--threads", "1"});
        std::vector<std::string> many = one;
        many.back() = "1024";
        EXPECT_LE(peakKiB(folder, many), peakKiB(folder, one) + 2048);
    }
}
#endif

}  // namespace

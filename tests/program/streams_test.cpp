// Outputs named by a descriptor (-, /dev/stdout, /dev/fd/N, ...) are
// written through it, where the shell pointed it, and never replaced; any
// other name is a file, staged and replaced whole.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/program.h"

namespace {

using Streams = ProgramTest;

const std::string pointList =
    "a b c d e f g h i j k l m 3\n1 0 5 0 0 0 0\n2 1 2 2 0 0 0\n3 1 7 0 0 0 0\n";

// Runs `line` with bash in folder, the program as $H; returns the status.
int shell(const fs::path& folder, const std::string& line) {
    writeFile(folder / "run.sh", "cd '" + folder.string() + "'\nH='" HMAPCONV_PATH "'\n" + line +
                                     "\n");
    const int status = std::system(("bash '" + (folder / "run.sh").string() + "'").c_str());
    fs::remove(folder / "run.sh");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder's hidden names: a run's temporary files.
std::vector<std::string> hiddenNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.') names.push_back(name);
    }
    return names;
}

TEST_F(Streams, AreWrittenWhereTheyPointAndNeverReplaced) {
    writeFile(folder / "hmapASCII.txt", pointList);
    ASSERT_EQ(shell(folder, "$H -s 2 -q -o map.txt --asc map.asc --png map.png --raw16 map.r16 "
                            "--raw32 map.r32"),
              0);
    const std::string map = readFile(folder / "map.txt"), asc = readFile(folder / "map.asc");
    struct Case { std::string line; std::string file; std::string expected; };
    const Case cases[] = {
        {"echo earlier > f; $H -s 2 -q -o /dev/stdout >> f", "f", "earlier\n" + map},
        {"{ echo header; $H -s 2 -q -o /dev/stdout; echo footer; } > f", "f",
         "header\n" + map + "footer\n"},
        {"echo log > f; $H -s 2 -q --asc /dev/stderr 2>> f", "f", "log\n" + asc},
        {"echo earlier > f; $H -s 2 -q -o - >> f", "f", "earlier\n" + map},
        {"echo earlier > f; $H -s 2 -q -o /dev/fd/1 >> f", "f", "earlier\n" + map},
        {"echo earlier > f; $H -s 2 -q -o /proc/self/fd/1 >> f", "f", "earlier\n" + map},
        {"echo earlier > f; bash -c 'exec \"$0\" -s 2 -q -o /proc/$$/fd/1' \"$H\" >> f", "f",
         "earlier\n" + map},
        {"$H -s 2 -q --asc /dev/fd/3 3> f", "f", asc},
        {"$H -s 2 -q -o - | cat > f", "f", map},
        {"$H -s 2 -q --png - -o /dev/null > f", "f", readFile(folder / "map.png")},
        {"$H -s 2 -q --raw16 /dev/fd/4 4> f", "f", readFile(folder / "map.r16")},
        {"$H -s 2 -q --raw32 /dev/stdout -o /dev/null | cat > f", "f",
         readFile(folder / "map.r32")},
        // Another process's descriptor (the inner shell's: `true` keeps it
        // from running the program as itself), or a file that standard
        // output writes to, is a file: replaced whole.
        {"echo earlier > f; bash -c 'exec >> f; \"$0\" -s 2 -q -o /proc/$$/fd/1; true' \"$H\"",
         "f", map},
        {"echo earlier > f; $H -s 2 -q -o f > f", "f", map},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(shell(folder, c.line), 0);
        EXPECT_EQ(readFile(folder / c.file), c.expected);
        EXPECT_EQ(hiddenNames(folder), std::vector<std::string>{});
    }
}

// The notes wait until an output on standard error is written.
TEST_F(Streams, OnStandardErrorTheNotesComeAfterTheOutput) {
    writeFile(folder / "hmapASCII.txt", pointList);
    ASSERT_EQ(shell(folder, "$H -s 2 --png map.png --meta /dev/stderr 2> f"), 0);
    const std::string err = readFile(folder / "f");
    EXPECT_EQ(err.rfind("{\n", 0), 0u) << err;
    const std::string note = "hmapconv: heights 4 to 14 are stored as 0 to 65535\n";
    ASSERT_GE(err.size(), note.size());
    EXPECT_EQ(err.substr(err.size() - note.size()), note) << err;
}

// A stream that fails takes the run with it: the staged files are rolled
// back, and the stream keeps what it received.
TEST_F(Streams, AClosedPipeFailsTheRunAndRollsTheFilesBack) {
    writeFile(folder / "hmapASCII.txt", "a b c d e f g h i j k l m 1\n1 999 1 999 0 0 0\n");
    writeFile(folder / "map.png", "an earlier image");
    ASSERT_EQ(shell(folder, "{ $H -s 1 -q -o - --png map.png 2> err; echo $? > status; } | "
                            "head -c 1 > /dev/null"),
              0);
    EXPECT_EQ(readFile(folder / "status"), "1\n");
    EXPECT_EQ(readFile(folder / "err"), "hmapconv: cannot write '-': Broken pipe\n");
    EXPECT_EQ(readFile(folder / "map.png"), "an earlier image");
    EXPECT_EQ(hiddenNames(folder), std::vector<std::string>{});
}

TEST_F(Streams, WhatAStreamCannotTakeIsAUsageError) {
    writeFile(folder / "hmapASCII.txt", pointList);
    const std::string usageTail =
        "\nusage: hmapconv [-i FILE] [-o FILE] [-s VALUE] [OPTION]...\nTry 'hmapconv --help' "
        "for more.\n";
    struct Case { std::vector<std::string> arguments; std::string message; launch how; };
    const Case cases[] = {
        {{"-o", "-"}, "an output on standard output needs --scale", {}},
        {{"-s", "1", "--tif", "-"},
         "--tif needs a regular file it can seek in, and '-' is a stream; name the file itself",
         {}},
        {{"-s", "1", "-o", "-", "--asc", "/dev/fd/1"}, "--output and --asc name the same file '-'",
         {}},
        {{"-s", "1", "--asc", "/dev/stdout", "--crs", "EPSG:4326"},
         "--crs writes a .prj beside --asc, which needs a regular file, and '/dev/stdout' is a "
         "stream",
         {}},
        {{"-s", "1", "--png", "/dev/stderr"},
         "--png writes binary data, and '/dev/stderr' is a terminal", terminalStderr()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const result r = run("", c.arguments, c.how);
        EXPECT_EQ(r.status, 2);
        std::string err = r.err;
        // A terminal ends its lines with "\r\n".
        for (std::size_t at; (at = err.find("\r\n")) != std::string::npos;) err.erase(at, 1);
        EXPECT_EQ(err, "hmapconv: " + c.message + usageTail);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(folder / "hmap.txt"));
    }
}

}  // namespace

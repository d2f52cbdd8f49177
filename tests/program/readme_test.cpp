// The README's recipes run as printed: each command, run from a folder that
// holds the examples as the repository does, writes on standard error
// exactly the block the README shows after it.
//
// A recipe is marked by a line `<!-- recipe: NAME -->`; the next fenced
// block is its command, one invocation of the built program with no shell
// syntax (lines may end in a backslash), and the fenced block after that is
// its standard error.

#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/program.h"

namespace {

using Readme = ProgramTest;

const std::string programInReadme = "build/tool/converter/app/hmapconv";

// The recipes the README's first screen promises, and the line they must
// end by.
const char* const recipeNames[] = {"survey", "csv", "mesh"};
constexpr std::size_t firstScreenLines = 80;

struct recipe {
    std::vector<std::string> command;  // the words after the program's path
    std::string expectedErrors;
    std::size_t lastLine = 0;  // 1-based line of the expected block's closing fence
    std::string fault;         // what is wrong with the README's recipe, if anything
};

std::vector<std::string> readmeLines() {
    std::istringstream in(readFile(README_PATH));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of the fenced block that starts at or after `at`, with `at`
// moved past its closing fence; nothing when there is no whole block.
std::optional<std::vector<std::string>> nextFencedBlock(const std::vector<std::string>& lines,
                                                        std::size_t& at) {
    const auto isFence = [&](std::size_t i) { return lines[i].rfind("```", 0) == 0; };
    while (at < lines.size() && !isFence(at)) ++at;
    std::vector<std::string> block;
    for (++at; at < lines.size() && !isFence(at); ++at) block.push_back(lines[at]);
    if (at >= lines.size()) return std::nullopt;
    ++at;
    return block;
}

recipe findRecipe(const std::vector<std::string>& lines, const std::string& name) {
    recipe found;
    const std::string marker = "<!-- recipe: " + name + " -->";
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != marker) ++at;
    if (at == lines.size()) {
        found.fault = "no line '" + marker + "'";
        return found;
    }
    const auto command = nextFencedBlock(lines, at);
    const auto errors = nextFencedBlock(lines, at);
    if (!command || !errors) {
        found.fault = "no fenced blocks of the command and its standard error";
        return found;
    }
    std::string joined;
    for (std::string line : *command) {
        const bool continued = !line.empty() && line.back() == '\\';
        if (continued) line.pop_back();
        joined += line + (continued ? " " : "\n");
    }
    if (joined.find('\n') + 1 != joined.size()) {
        found.fault = "the command block holds more than one command";
    }
    std::istringstream words(joined);
    std::string word;
    words >> word;
    if (word != programInReadme) {
        found.fault = "the command does not start with " + programInReadme;
    }
    while (words >> word) {
        if (word.find_first_of("'\"|;&<>$`*") != std::string::npos) {
            found.fault = "the command holds shell syntax: " + word;
        }
        found.command.push_back(word);
    }
    for (const std::string& line : *errors) found.expectedErrors += line + "\n";
    found.lastLine = at;
    return found;
}

TEST_F(Readme, RecipesWriteTheStandardErrorShownOnTheFirstScreen) {
    const std::vector<std::string> lines = readmeLines();
    ASSERT_FALSE(lines.empty()) << "cannot read " << README_PATH;
    fs::create_directory_symlink(EXAMPLES_DIR, folder / "examples");
    for (const char* name : recipeNames) {
        SCOPED_TRACE(name);
        const recipe r = findRecipe(lines, name);
        ASSERT_EQ(r.fault, "");
        EXPECT_LE(r.lastLine, firstScreenLines);
        const result ran = run("", r.command);
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.err, r.expectedErrors);
    }
}

}  // namespace

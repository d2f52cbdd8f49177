#pragma once

#include <cstdio>
#include <string>
#include <thread>

// Inputs for the reader that hold a given text: a file, read at offsets, and
// a pipe, read as it comes.

// A file holding text, read from its start.
class textFile {
public:
    explicit textFile(const std::string& text);
    ~textFile();
    textFile(const textFile&) = delete;
    textFile& operator=(const textFile&) = delete;
    int fd() const;

private:
    std::FILE* file;
};

// Text that a thread writes into a pipe, read from fd().
class pipedText {
public:
    explicit pipedText(std::string text);
    ~pipedText();
    pipedText(const pipedText&) = delete;
    pipedText& operator=(const pipedText&) = delete;
    int fd() const { return readEnd; }

private:
    std::string text;
    int readEnd;
    std::thread writer;
};

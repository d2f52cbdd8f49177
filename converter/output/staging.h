#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "converter/output/outputfile.h"

// What a name stands for, to tell whether two names mean one file: an
// existing file (after following links) by device and inode, a file yet to
// be made by its folder's device and inode and its own name.
struct fileIdentity {
    bool known = false;  // false when not even the folder can be found
    dev_t device = 0;
    ino_t inode = 0;
    std::string newName;     // set for a file that does not exist yet
    bool nullDevice = false;  // /dev/null, which any number of outputs may share
};

fileIdentity identifyPath(const std::string& path);
fileIdentity identifyDescriptor(int fd);
bool sameFile(const fileIdentity& a, const fileIdentity& b);

// path with every symbolic link at its end followed: the file that writing to
// path would change, whether it exists or not.
std::string followLinks(const std::string& path);

struct stagedOutput;

// The outputs of one run, replaced whole or not at all. A regular file is
// written to a hidden temporary file beside it (".NAME.hmapconv-XXXXXX") and
// renamed into place by commit(); a device or a pipe is written in place.
// Until commit() has put every output in place, a failure, rollback(), the
// destructor or a terminating signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE,
// SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2) leaves every file as it was; a signal
// then ends the process with its default action. One object at a time.
class stagedOutputs {
public:
    stagedOutputs();
    stagedOutputs(const stagedOutputs&) = delete;
    stagedOutputs& operator=(const stagedOutputs&) = delete;
    ~stagedOutputs();

    // An output under the name the user gave; writable after openAll().
    outputFile& add(const std::string& name);

    // Creates the temporary files and opens the devices. On failure, with
    // nothing left behind, returns what went wrong, else an empty string.
    std::string openAll();

    // Puts file (an added output) in place now, as far as written, so that
    // it can be seen while the run waits; the earlier file is kept under a
    // hidden name until commit() or rollback().
    std::string publishEarly(outputFile& file);

    // Flushes, syncs and closes every output, then renames them into place
    // and removes the earlier files. On failure everything is rolled back and
    // the message returned.
    std::string commit();

    // Removes every temporary file and puts every earlier file back, where
    // the name still holds this run's file.
    void rollback();

private:
    std::vector<std::unique_ptr<stagedOutput>> outputs;
    bool active = false;  // openAll() has begun and neither commit nor rollback ended it
};

#pragma once

#include <functional>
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
// path would change, whether it exists or not. In a sticky folder that
// anyone may write to (/tmp), a link owned neither by the caller nor by the
// folder's owner is not followed, whatever the system's own setting, and
// `refused` names it; else it is left empty.
std::string followLinks(const std::string& path, std::string& refused);

// What stops name from being written, found before anything is read: a
// stream's descriptor that is not open for writing, a missing folder, a
// folder or a file the user may not write, a link refused as above. An
// empty string when nothing does.
std::string checkOutputName(const std::string& name);

// The descriptor that name stands for: 1 for "-", 0, 1 and 2 for
// /dev/stdin, /dev/stdout and /dev/stderr, N for /dev/fd/N, /proc/self/fd/N
// and /proc/PID/fd/N with this process's PID; -1 for any other name, which
// names a file.
int streamDescriptor(const std::string& name);

struct stagedOutput;

// The outputs of one run, replaced whole or not at all. A regular file is
// written to a hidden temporary file beside it (".NAME.hmapconv-XXXXXX") and
// renamed into place by commit(); a device or a pipe is written in place.
// A name that stands for a descriptor (streamDescriptor) is a stream: it is
// written through that descriptor, after every other output is complete and
// before any is put in place, and what it received stays there.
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

    // Whether file (an added output) is a stream.
    bool isStream(const outputFile& file) const;

    // Flushes, syncs and closes every output that is not a stream. On
    // failure everything is rolled back and the message returned.
    std::string complete();

    // Calls write for each stream, in the order added, with SIGPIPE ignored,
    // then flushes it: a closed pipe fails the write instead of ending the
    // process. write returns what went wrong beyond a failed write. On
    // failure everything is rolled back and the message returned.
    std::string writeStreams(
        const std::function<std::string(outputFile& file, const std::string& name)>& write);

    // Completes the outputs when complete() has not, closes the streams,
    // then renames the files into place and removes the earlier files. On
    // failure everything is rolled back and the message returned.
    std::string commit();

    // Removes every temporary file and puts every earlier file back, where
    // the name still holds this run's file.
    void rollback();

private:
    std::vector<std::unique_ptr<stagedOutput>> outputs;
    bool active = false;  // openAll() has begun and neither commit nor rollback ended it
    bool completed = false;
};

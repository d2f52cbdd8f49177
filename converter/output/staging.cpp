#include "converter/output/staging.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// One output. Its names are prepared before the files exist, and the flags
// change only while the handled signals are blocked, so that the signal
// handler finds them consistent.
struct stagedOutput {
    std::string name;    // as the user gave it
    std::string target;  // after following links
    std::string folder;
    std::string hiddenPrefix;  // ".NAME.hmapconv-", the start of every hidden name
    std::string temp;   // the new file while it has a hidden name
    std::string aside;  // the earlier file while it is kept aside
    bool direct = false;  // a device or a pipe, written in place
    int stream = -1;      // the descriptor the name stands for, or -1
    bool existed = false;
    struct stat earlier {};
    dev_t device = 0;  // the new file
    ino_t inode = 0;
    volatile sig_atomic_t tempHeld = 0;   // the new file exists under temp
    volatile sig_atomic_t published = 0;  // the new file was renamed to target
    volatile sig_atomic_t asideHeld = 0;  // the earlier file exists under aside
    volatile sig_atomic_t asideMoved = 0;  // ... and no longer under target
    outputFile file;
};

namespace {

const int handledSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2};
constexpr std::size_t maxLive = 64;

// What the handler undoes: the outputs of the active stagedOutputs.
std::array<stagedOutput*, maxLive> live{};
volatile sig_atomic_t liveCount = 0;
bool tellTerminal = false;
struct sigaction previousActions[std::size(handledSignals)];
int installCount = 0;

std::string systemError(const char* verb, const std::string& name, int error) {
    return std::string("cannot ") + verb + " '" + name + "': " + std::strerror(error);
}

std::string temporaryError(const std::string& folder, const std::string& name, int error) {
    return "cannot create a temporary file in the folder '" + folder + "' for '" + name +
           "': " + std::strerror(error);
}

std::string refusal(const std::string& name, const std::string& link) {
    return "cannot create '" + name + "': refusing to follow another user's link '" + link +
           "' in a sticky folder that anyone may write to";
}

// Blocks the handled signals for its lifetime.
class signalBlock {
public:
    signalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : handledSignals) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &saved);
    }
    ~signalBlock() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
    signalBlock(const signalBlock&) = delete;
    signalBlock& operator=(const signalBlock&) = delete;

private:
    sigset_t saved;
};

// Takes C strings, as the signal handler may not allocate.
bool holds(const char* path, dev_t device, ino_t inode) {
    struct stat status {};
    return ::lstat(path, &status) == 0 && status.st_dev == device &&
           status.st_ino == inode;
}

bool missing(const char* path) {
    struct stat status {};
    return ::lstat(path, &status) != 0 && errno == ENOENT;
}

// Another run that published early after this one keeps this run's file
// aside, as its own earlier file, and puts it back if it fails. Hands it this
// run's earlier file instead, so that the file that comes back is a whole
// one. Reads the folder with getdents64, as opendir may allocate, and this
// runs in the signal handler too.
bool handOver(stagedOutput& o) {
    const int folder = ::open(o.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    static char entries[8192];
    static char path[4096];
    bool handed = false;
    long size = 0;
    while (!handed && (size = ::syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0) {
        for (long at = 0; at < size && !handed;) {
            const char* const entry = entries + at;
            unsigned short length = 0;
            std::memcpy(&length, entry + 16, sizeof length);
            const char* const name = entry + 19;
            at += length;
            const std::size_t nameSize = std::strlen(name);
            if (nameSize < o.hiddenPrefix.size() ||
                std::memcmp(name, o.hiddenPrefix.data(), o.hiddenPrefix.size()) != 0 ||
                o.folder.size() + 1 + nameSize >= sizeof path) {
                continue;
            }
            std::memcpy(path, o.folder.data(), o.folder.size());
            path[o.folder.size()] = '/';
            std::memcpy(path + o.folder.size() + 1, name, nameSize + 1);
            handed = holds(path, o.device, o.inode) && ::rename(o.aside.c_str(), path) == 0;
        }
    }
    ::close(folder);
    return handed;
}

// Puts one output back as it was; only async-signal-safe calls.
void undo(stagedOutput& o) {
    if (o.tempHeld) {
        ::unlink(o.temp.c_str());
        o.tempHeld = 0;
    }
    // Another run may have put its own file under the name meanwhile: that
    // one stays.
    const bool ours = o.published && holds(o.target.c_str(), o.device, o.inode);
    if (o.asideHeld) {
        if (ours || (o.asideMoved && missing(o.target.c_str()))) {
            ::rename(o.aside.c_str(), o.target.c_str());
        } else if (!o.published || !handOver(o)) {
            ::unlink(o.aside.c_str());
        }
        o.asideHeld = 0;
    } else if (ours) {
        ::unlink(o.target.c_str());
    }
    o.published = 0;
}

extern "C" void onSignal(int signal) {
    const bool undone = liveCount > 0;
    for (sig_atomic_t i = 0; i < liveCount; ++i) undo(*live[static_cast<std::size_t>(i)]);
    liveCount = 0;
    if (undone && tellTerminal) {
        const char message[] = "\nhmapconv: interrupted; every file is as it was\n";
        [[maybe_unused]] const ssize_t ignored = ::write(2, message, sizeof message - 1);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Installs the handler for every handled signal that is not ignored; a
// signal ignored by whoever started the program stays ignored.
void installHandlers() {
    if (installCount++ > 0) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : handledSignals) sigaddset(&action.sa_mask, s);
    for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
        ::sigaction(handledSignals[i], nullptr, &previousActions[i]);
        if (previousActions[i].sa_handler != SIG_IGN) {
            ::sigaction(handledSignals[i], &action, nullptr);
        }
    }
    // A file-size limit then fails a write, which rolls back, instead of
    // killing the process.
    ::signal(SIGXFSZ, SIG_IGN);
    tellTerminal = ::isatty(2) == 1;
}

void restoreHandlers() {
    if (--installCount > 0) return;
    for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
        ::sigaction(handledSignals[i], &previousActions[i], nullptr);
    }
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The hidden name pattern of the files a run keeps beside its target.
std::string hiddenName(const stagedOutput& o) { return o.folder + "/" + o.hiddenPrefix; }

std::string randomSuffix() {
    static unsigned long long state =
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<unsigned long long>(::getpid()) << 32);
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        suffix += letters[(state >> 33) % (sizeof letters - 1)];
    }
    return suffix;
}

// Keeps the file now under o.target under a hidden name too, if there is
// one: a second link, so that the name is never empty, or, where the file
// system has no links, a rename. Signals must be blocked.
int keepAside(stagedOutput& o) {
    struct stat status {};
    if (::lstat(o.target.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISREG(status.st_mode)) return 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        o.aside = hiddenName(o) + randomSuffix();
        if (::link(o.target.c_str(), o.aside.c_str()) == 0) {
            o.asideHeld = 1;
            return 0;
        }
        if (errno == EEXIST) continue;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return errno;
        if (missing(o.aside.c_str()) && ::rename(o.target.c_str(), o.aside.c_str()) == 0) {
            o.asideHeld = 1;
            o.asideMoved = 1;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// Renames the new file to its target, the earlier one kept aside. Signals
// must be blocked.
int putInPlace(stagedOutput& o) {
    if (const int error = keepAside(o); error != 0) return error;
    if (::rename(o.temp.c_str(), o.target.c_str()) != 0) return errno;
    o.published = 1;
    o.tempHeld = 0;
    return 0;
}

// The mode a new file gets: 0666 less the umask.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

namespace {

// Whether the kernel's rule for links in sticky folders anyone may write
// to refuses the link whose status is given, in folder.
bool refusedLink(const struct stat& link, const std::string& folder) {
    struct stat shared {};
    if (::stat(folder.c_str(), &shared) != 0) return false;
    const bool sticky = (shared.st_mode & S_ISVTX) != 0 && (shared.st_mode & S_IWOTH) != 0;
    return sticky && link.st_uid != ::geteuid() && link.st_uid != shared.st_uid;
}

}  // namespace

std::string followLinks(const std::string& path, std::string& refused) {
    refused.clear();
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        if (refusedLink(status, folderOf(current))) {
            refused = current;
            return current;
        }
        std::string link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1,
                         '\0');
        const ssize_t size = ::readlink(current.c_str(), link.data(), link.size());
        if (size < 0 || static_cast<std::size_t>(size) >= link.size()) return current;
        link.resize(static_cast<std::size_t>(size));
        current = link.front() == '/' ? link : folderOf(current) + "/" + link;
    }
    return current;
}

namespace {

// The identity of the file that status describes.
fileIdentity identityOf(const struct stat& status) {
    fileIdentity identity;
    struct stat null {};
    identity.known = true;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.nullDevice = S_ISCHR(status.st_mode) && ::stat("/dev/null", &null) == 0 &&
                          null.st_rdev == status.st_rdev;
    return identity;
}

}  // namespace

int streamDescriptor(const std::string& name) {
    if (name == "-" || name == "/dev/stdout") return 1;
    if (name == "/dev/stdin") return 0;
    if (name == "/dev/stderr") return 2;
    std::string_view rest = name;
    const auto take = [&rest](std::string_view prefix) {
        if (rest.substr(0, prefix.size()) != prefix) return false;
        rest.remove_prefix(prefix.size());
        return true;
    };
    // The number that is all of digits, without leading zeros; else -1.
    const auto number = [](std::string_view digits) {
        int value = -1;
        if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) {
            return -1;
        }
        const char* const end = digits.data() + digits.size();
        const auto [stop, error] = std::from_chars(digits.data(), end, value);
        return error == std::errc() && stop == end ? value : -1;
    };
    if (take("/dev/fd/")) return number(rest);
    if (!take("/proc/")) return -1;
    if (!take("self/")) {
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos || number(rest.substr(0, slash)) != ::getpid()) {
            return -1;
        }
        rest.remove_prefix(slash + 1);
    }
    return take("fd/") ? number(rest) : -1;
}

fileIdentity identifyDescriptor(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return {};
    return identityOf(status);
}

fileIdentity identifyPath(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) return identityOf(status);
    // A name not made yet: its folder and its final name.
    std::string refused;
    const std::string target = followLinks(path, refused);
    if (::stat(folderOf(target).c_str(), &status) != 0) return {};
    fileIdentity identity = identityOf(status);
    identity.nullDevice = false;
    identity.newName = baseOf(target);
    return identity;
}

bool sameFile(const fileIdentity& a, const fileIdentity& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode &&
           a.newName == b.newName;
}

std::string checkOutputName(const std::string& name) {
    if (const int fd = streamDescriptor(name); fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return systemError("write", name, EBADF);
        return {};
    }
    std::string refused;
    const std::string target = followLinks(name, refused);
    if (!refused.empty()) return refusal(name, refused);
    struct stat status {};
    if (::lstat(target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return systemError("create", name, EISDIR);
        // A device or a pipe is opened where it is, when the run writes.
        if (!S_ISREG(status.st_mode)) return {};
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            return systemError("create", name, errno);
        }
    } else if (errno != ENOENT) {
        return systemError("create", name, errno);
    }
    const std::string folder = folderOf(target);
    if (::stat(folder.c_str(), &status) != 0) return systemError("create", name, errno);
    if (!S_ISDIR(status.st_mode)) return systemError("create", name, ENOTDIR);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return temporaryError(folder, name, errno);
    }
    return {};
}

stagedOutputs::stagedOutputs() = default;

stagedOutputs::~stagedOutputs() {
    if (active) rollback();
}

outputFile& stagedOutputs::add(const std::string& name) {
    outputs.push_back(std::make_unique<stagedOutput>());
    outputs.back()->name = name;
    return outputs.back()->file;
}

std::string stagedOutputs::openAll() {
    active = true;
    installHandlers();
    const mode_t newMode = newFileMode();
    // Devices and pipes first, as opening a pipe may wait for a reader, and
    // signals must not be blocked then.
    for (const auto& o : outputs) {
        o->stream = streamDescriptor(o->name);
        if (o->stream >= 0) {
            // Written through a copy of the descriptor, which stays the
            // caller's: appending where it was opened to append.
            const int flags = ::fcntl(o->stream, F_GETFL);
            const bool writable = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
            const int copy = writable ? ::fcntl(o->stream, F_DUPFD_CLOEXEC, 3) : -1;
            if (copy < 0) {
                const int error = writable ? errno : EBADF;
                rollback();
                return systemError("write", o->name, error);
            }
            o->file.adopt(copy);
            continue;
        }
        std::string refused;
        o->target = followLinks(o->name, refused);
        if (!refused.empty()) {
            rollback();
            return refusal(o->name, refused);
        }
        o->folder = folderOf(o->target);
        o->hiddenPrefix = baseOf(o->target);
        o->hiddenPrefix.insert(0, 1, '.');
        o->hiddenPrefix += ".hmapconv-";
        struct stat& status = o->earlier;
        if (::lstat(o->target.c_str(), &status) == 0) {
            if (S_ISDIR(status.st_mode)) {
                rollback();
                return systemError("create", o->name, EISDIR);
            }
            o->existed = S_ISREG(status.st_mode);
            o->direct = !o->existed;
            // A file the user may not write is not replaced either.
            if (o->existed && ::faccessat(AT_FDCWD, o->target.c_str(), W_OK, AT_EACCESS) != 0) {
                const int error = errno;
                rollback();
                return systemError("create", o->name, error);
            }
        } else if (errno != ENOENT) {
            const int error = errno;
            rollback();
            return systemError("create", o->name, error);
        }
        if (o->direct && !o->file.open(o->target)) {
            const int error = o->file.error();
            rollback();
            return systemError("create", o->name, error);
        }
    }
    signalBlock blocked;
    std::size_t count = 0;
    for (const auto& o : outputs) {
        if (count < maxLive) live[count++] = o.get();
    }
    liveCount = static_cast<sig_atomic_t>(count);
    for (const auto& o : outputs) {
        if (o->direct || o->stream >= 0) continue;
        o->temp = hiddenName(*o) + "XXXXXX";
        const int fd = ::mkostemp(o->temp.data(), O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            rollback();
            if (error == ENOENT || error == ENOTDIR) return systemError("create", o->name, error);
            return temporaryError(o->folder, o->name, error);
        }
        o->tempHeld = 1;
        o->file.adopt(fd);
        struct stat status {};
        ::fstat(fd, &status);
        o->device = status.st_dev;
        o->inode = status.st_ino;
        if (o->existed && (o->earlier.st_uid != status.st_uid || o->earlier.st_gid != status.st_gid)) {
            // Only a privileged user can give the file away; otherwise it is
            // the user's own, as a file they write anew would be.
            [[maybe_unused]] const int ignored = ::fchown(fd, o->earlier.st_uid, o->earlier.st_gid);
        }
        if (::fchmod(fd, o->existed ? o->earlier.st_mode & 07777 : newMode) != 0) {
            const int error = errno;
            rollback();
            return systemError("create", o->name, error);
        }
    }
    return {};
}

std::string stagedOutputs::publishEarly(outputFile& file) {
    for (const auto& o : outputs) {
        if (&o->file != &file) continue;
        // A stream takes nothing before the files are complete.
        if (o->stream >= 0) return {};
        if (!file.flush()) return systemError("write", o->name, file.error());
        if (o->direct || o->published) return {};
        signalBlock blocked;
        if (const int error = putInPlace(*o); error != 0) {
            return systemError("put in place", o->name, error);
        }
    }
    return {};
}

bool stagedOutputs::isStream(const outputFile& file) const {
    for (const auto& o : outputs) {
        if (&o->file == &file) return o->stream >= 0;
    }
    return false;
}

std::string stagedOutputs::complete() {
    for (const auto& o : outputs) {
        if (o->stream >= 0) continue;
        if (!o->file.sync() || !o->file.close()) {
            const int error = o->file.error();
            rollback();
            return systemError("write", o->name, error);
        }
    }
    completed = true;
    return {};
}

namespace {

// SIGPIPE ignored for its lifetime, however that ends.
class pipeSignalIgnored {
public:
    pipeSignalIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &previous);
    }
    ~pipeSignalIgnored() { ::sigaction(SIGPIPE, &previous, nullptr); }
    pipeSignalIgnored(const pipeSignalIgnored&) = delete;
    pipeSignalIgnored& operator=(const pipeSignalIgnored&) = delete;

private:
    struct sigaction previous {};
};

}  // namespace

std::string stagedOutputs::writeStreams(
    const std::function<std::string(outputFile& file, const std::string& name)>& write) {
    std::string error;
    {
        const pipeSignalIgnored ignored;
        for (const auto& o : outputs) {
            if (o->stream < 0) continue;
            error = write(o->file, o->name);
            if (error.empty() && !o->file.close()) {
                error = systemError("write", o->name, o->file.error());
            }
            if (!error.empty()) break;
        }
    }
    if (!error.empty()) rollback();
    return error;
}

std::string stagedOutputs::commit() {
    if (!completed) {
        if (std::string error = complete(); !error.empty()) return error;
    }
    for (const auto& o : outputs) {
        if (o->stream >= 0 && !o->file.close()) {
            const int error = o->file.error();
            rollback();
            return systemError("write", o->name, error);
        }
    }
    signalBlock blocked;
    for (const auto& o : outputs) {
        if (o->direct || o->published || o->stream >= 0) continue;
        if (const int error = putInPlace(*o); error != 0) {
            rollback();
            return systemError("put in place", o->name, error);
        }
    }
    // Every output is in place: now the earlier files may go.
    liveCount = 0;
    for (const auto& o : outputs) {
        if (o->asideHeld) ::unlink(o->aside.c_str());
        o->asideHeld = 0;
    }
    active = false;
    completed = false;
    restoreHandlers();
    return {};
}

void stagedOutputs::rollback() {
    if (!active) return;
    signalBlock blocked;
    for (const auto& o : outputs) {
        o->file.abandon();
        undo(*o);
    }
    liveCount = 0;
    active = false;
    completed = false;
    restoreHandlers();
}

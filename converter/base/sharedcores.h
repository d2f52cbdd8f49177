#pragma once

// Whether other programs want the cores this run's threads would use, so
// that on a busy machine a run works as one thread does rather than wait on
// threads that the machine cannot run: a thread that holds work the others
// need, and waits for a core, holds them all up.

#include <string_view>

// The number of tasks ready to run on the whole machine right now, the
// fourth field of /proc/loadavg before its '/'; -1 when that text has
// another form.
int runnableTasks(std::string_view loadavg);

// Whether, with `ourRunnable` of this program's threads ready to run (the
// caller among them) and `wanted` threads in all, the machine's online
// cores cannot run them beside what else is ready; false when the machine
// does not say.
bool coresAreShared(int ourRunnable, int wanted);

// Whether the groups below look at the machine at all (at first they do
// not): a run told how many threads to use uses them, crowded or not.
void watchForCrowding(bool watch);

// coresAreShared looked at by a group of `threads` threads, at most every
// millisecond for the whole program, so that the verdict passes from one
// group to the next: crowded once the looks have said so for 4 ms, so that
// a task passing by does not count, until two in a row say otherwise.
class crowdingWatch {
public:
    explicit crowdingWatch(int threads) : threads(threads) {}

    // `blocked` is how many of the group's threads wait.
    bool crowded(int blocked) const { return crowdedWith(threads - blocked); }

    // The same with `runnable` of the group's threads ready to run.
    bool crowdedWith(int runnable) const;

    // Whether the last two looks (or the first) say that the cores are
    // free: threads not started yet wait for that, so that on a crowded
    // machine they are never started.
    bool clearWith(int runnable) const;

    // For a group that grows.
    void setThreads(int count) { threads = count; }

private:
    int threads;
};

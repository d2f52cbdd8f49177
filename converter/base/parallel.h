#pragma once

// Work parted among threads of its own, for the stages that split a grid
// into bands.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

// Runs job(p) for p in [0, parts) on threads of their own, the first on
// this one (and any that no thread could be started for); the first error
// of any job is thrown here once all are done.
template <class work>
inline void inParallel(std::int64_t parts, const work& job) {
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(parts > 0 ? parts : 0));
    const auto run = [&](std::int64_t p) {
        try {
            job(p);
        } catch (...) {
            failures[static_cast<std::size_t>(p)] = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(failures.size());
    std::int64_t inlineFrom = 1;
    try {
        for (std::int64_t p = 1; p < parts; ++p, ++inlineFrom) workers.emplace_back(run, p);
    } catch (const std::system_error&) {
    }
    if (parts > 0) run(0);
    for (std::int64_t p = inlineFrom; p < parts; ++p) run(p);
    for (std::thread& t : workers) t.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

/*
 * Times each available digest over the same block of memory and prints two tables.
 * RunHashBenchmark creates the digest states, fills one shared buffer, and feeds it to each state
 * repeatedly while a steady clock runs. Each timing is printed as it comes and also kept as a
 * Result, and the kept ones are then sorted by duration and printed again.
 */
#include "cli-hash-bench.hpp"

#include "duration.hpp"
#include "hashes.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ambertrove {
namespace {

constexpr std::size_t kBufferSize = 16 * 1024 * 1024;
// 64 passes over the 16 MiB buffer make 1 GiB per algorithm.
constexpr int kRepetitions = 64;

// Tests shorten the run through the environment; the measured amount is otherwise fixed.
int repetitions() {
    if (const char* text = std::getenv("AMBERTROVE_HASH_BENCH_REPEAT")) {
        const int n = std::atoi(text);
        // Only 1 to 64 is accepted, so the variable can shorten a run but not lengthen it. "4"
        // gives 64 MiB per algorithm; "100", "0" and "abc", which atoi reads as 0, fall back to
        // 64.
        if (n > 0 && n <= kRepetitions) {
            return n;
        }
    }
    return kRepetitions;
}

// One finished measurement: the time over all passes, and the digest's length in bytes.
struct Result {
    std::string Algo;
    std::int64_t Duration = 0; // nanoseconds
    std::size_t Length = 0;
};

} // namespace

void RunHashBenchmark() {
    std::unordered_map<std::string, Digest> states;
    for (const HashAlgorithm& algo : hashAlgorithms()) {
        if (auto digest = Digest::make(algo.Name)) {
            states.emplace(std::string(algo.Name), std::move(*digest));
        } else {
            // An algorithm that cannot be created is reported and left out of both tables; the
            // others still run.
            fmt::print(stderr, "{}\n", digest.error());
        }
    }

    std::vector<unsigned char> buffer(kBufferSize);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<unsigned char>(i % 256);
    }

    const int reps = repetitions();
    std::vector<Result> results;
    // The map has no defined order, so the first table's order is arbitrary; only the second is
    // sorted.
    for (auto& [name, digest] : states) {
        // The name shows while its algorithm runs.
        fmt::print("{}\t", name);
        std::fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < reps; ++r) {
            digest.update(buffer.data(), buffer.size());
        }
        // finish() runs before the clock is read again, so the closing step is part of the
        // measured time.
        const std::size_t length = digest.finish().size();
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - start);
        fmt::print("{}\t{}\n", durationText(elapsed), length);
        std::fflush(stdout);
        results.push_back({name, elapsed.count(), length});
    }
    fmt::print("\n\n");

    // Exchange sort: equal durations are never exchanged with each other directly.
    for (std::size_t j = 0; j < results.size(); ++j) {
        // After each outer pass, position j holds the shortest remaining duration. For 30, 10, 20
        // the first pass gives 10, 30, 20 and the second 10, 20, 30.
        for (std::size_t k = j + 1; k < results.size(); ++k) {
            if (results[k].Duration < results[j].Duration) {
                std::swap(results[j], results[k]);
            }
        }
    }
    for (const Result& r : results) {
        fmt::print("{}\t{}\t{}\n", r.Algo, durationText(std::chrono::nanoseconds(r.Duration)),
                   r.Length);
    }
    std::fflush(stdout);
}

} // namespace ambertrove

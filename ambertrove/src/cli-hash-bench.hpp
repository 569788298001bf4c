#pragma once

namespace ambertrove {

// -hash-bench: times each of the ten digests over one gibibyte held in memory and prints the
// timings as they come, then again from fastest to slowest, on standard output.
void RunHashBenchmark();

} // namespace ambertrove

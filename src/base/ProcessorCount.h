#pragma once
// How many processors this process may run on: the scheduler's affinity, which
// `taskset`, a container's cpuset or a job scheduler narrow, where the count of the
// machine's processors (std::thread::hardware_concurrency) does not. Every thread
// count sized by the processors comes from here, so a run pinned to two processors
// starts work for two.

namespace kelmar {

// The processors in the calling thread's affinity; the machine's count where the
// affinity cannot be read; at least 1.
unsigned usableProcessorCount();

// Threads for a processor-bound step that gains nothing beyond `most`: the usable
// processors, at least 1 and at most `most`.
unsigned processorBoundThreads(unsigned most);

}  // namespace kelmar

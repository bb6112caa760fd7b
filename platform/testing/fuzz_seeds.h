// Fuzz targets of readers of outside data: each defines the libFuzzer entry
// point and the seeds it starts from, made with the system's own writers.
// The plain driver (fuzz_driver.cpp) runs the seeds, the files of a corpus
// and seeded random changes of both; with --write-corpus DIR it writes the
// seeds as files for libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

std::vector<std::vector<std::uint8_t>> qv_fuzz_seeds();

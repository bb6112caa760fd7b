// Figures of the benchmarks' repeated runs: the median and the spread
// (lowest and highest) of a series.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace qv::bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "median (lowest-highest)", each with the printf format (one double).
inline std::string spread(const std::vector<double>& v, const char* format) {
  if (v.empty()) return "-";
  char a[32], b[32], c[32];
  std::snprintf(a, sizeof a, format, median(v));
  std::snprintf(b, sizeof b, format, *std::min_element(v.begin(), v.end()));
  std::snprintf(c, sizeof c, format, *std::max_element(v.begin(), v.end()));
  return std::string(a) + " (" + b + "-" + c + ")";
}

}  // namespace qv::bench

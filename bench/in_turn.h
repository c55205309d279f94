// A figure and its floor timed in turn, pair by pair, so that both see the
// same state of a busy machine.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

// Runs ours() and then floor() once an iteration; the time reported is
// ours', and the counter `name` the median of the pairs' ratios. For a
// benchmark registered with UseManualTime().
template <typename Ours, typename Floor>
void time_in_turn(benchmark::State &state, const char *name, Ours ours, Floor floor) {
  std::vector<double> ratios;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ours();
    const auto t1 = std::chrono::steady_clock::now();
    floor();
    const auto t2 = std::chrono::steady_clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count(), b = std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(a);
    ratios.push_back(a / b);
  }
  std::sort(ratios.begin(), ratios.end());
  if (!ratios.empty()) state.counters[name] = ratios[ratios.size() / 2];
}

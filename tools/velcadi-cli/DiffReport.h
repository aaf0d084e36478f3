#pragma once

// How velcadi-cli diff shows where two dumps differ: each run of differing
// bytes by its offset, with the bytes of both around it.

#include "app/DumpDiff.h"

#include <ostream>
#include <span>
#include <string>

// Runs shown without --all; the rest are counted.
constexpr std::size_t ShownRuns = 5;
// Bytes of context before and after a run, and the most of a run shown.
constexpr std::size_t ContextBytes = 4;
constexpr std::size_t ShownRunBytes = 16;

// Writes the differences of A (named NameA) and B to Out: all of them with
// All, else the first ShownRuns.
void ReportDifferences(std::ostream& out, const std::string& nameA, std::span<const char> a,
                       const std::string& nameB, std::span<const char> b, const TDumpDiff& diff,
                       bool all);

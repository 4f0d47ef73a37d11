#pragma once
// The counts as an LCOV trace file, the geninfo format that lcov and genhtml read: for each
// source file SF, its functions (FN, FNDA, FNF, FNH), its branches (BRDA, BRF, BRH), its lines
// with code (DA, LF, LH), then end_of_record.
#include <functional>
#include <ostream>
#include <string>

#include "coverage/coverage_recorder.hpp"

namespace emu::coverage {

// test_name names the run in the file's TN line (letters, digits and _ only; may be empty).
// Only the source files that keep() accepts are written.
void write_lcov(std::ostream& out, const source_map& map, const coverage_counts& counts,
                const std::string& test_name, const std::function<bool(const std::string&)>& keep);

}  // namespace emu::coverage

// Spent rows: rows a consumer is done with, kept so that producers build new rows
// in their memory. A consumer that gives its rows back instead of dropping them
// frees nothing (freeing memory another thread allocated is the costliest kind of
// free), and a producer that fills a taken row reuses its value vector and the
// room of its texts instead of allocating. A producer overwrites every value and
// the layout of a row it takes and never relies on what the row held.
//
// Process-wide and bounded: rows given back beyond the bound are freed by the
// caller. Every call may be made from any thread; one lock per call, none to
// find the pool empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx {

// Rows kept at most.
inline constexpr std::size_t kSpentRowsKept = 8192;

// Keeps the rows of `rows` for reuse (those beyond the bound are freed); `rows` is
// left empty with its capacity. Returns how many were kept: fewer than given means
// the kept rows reached the bound, no producer taking them as fast.
std::size_t give_back_rows(std::vector<Row>& rows);

// Moves up to `count` kept rows to the end of `into`; returns how many.
std::size_t take_spent_rows(std::vector<Row>& into, std::size_t count);

// Makes `row` a spent row from `stash`, refilling the stash from the kept rows when
// it is empty; leaves `row` as it is when none is kept.
void reuse_spent_row(Row& row, std::vector<Row>& stash);

// Frees every kept row (after a run, so a finished run holds no memory).
void drop_spent_rows();

// Rows taken by producers since the process started.
std::uint64_t spent_rows_taken();

// Rows kept now (tests).
std::size_t spent_rows_kept();

}  // namespace kx

// Exact decimal arithmetic, parsing and text: ns per operation.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/values/decimal.hpp"

namespace {

// Measures decimal operations one call at a time on fixed operands. Operands are parsed before the
// timed loop, except where parsing is itself the subject, so each input text must be a valid
// decimal. The named cases pick operands that take different paths, from short exact values to
// ones filling 96 bits.
kx::Decimal dec(const char* text) { return *kx::decimal_parse(text); }

// Passing the operands to DoNotOptimize in every pass stops the compiler from folding the
// operation or moving it out of the loop.
template <typename Op>
void run_binary(benchmark::State& state, const char* a_text, const char* b_text, Op op) {
  kx::Decimal a = dec(a_text), b = dec(b_text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    auto r = op(a, b);
    benchmark::DoNotOptimize(r);
  }
}

void add(benchmark::State& s, const char* a, const char* b) { run_binary(s, a, b, kx::decimal_add); }
void mul(benchmark::State& s, const char* a, const char* b) { run_binary(s, a, b, kx::decimal_mul); }
void div(benchmark::State& s, const char* a, const char* b) { run_binary(s, a, b, kx::decimal_div); }
void compare(benchmark::State& s, const char* a, const char* b) { run_binary(s, a, b, kx::decimal_compare); }

BENCHMARK_CAPTURE(add, same_scale, "12.34", "56.78");
// One and six fractional digits have to be aligned: the sum is 1234.500123.
BENCHMARK_CAPTURE(add, mixed_scale, "1234.5", "0.000123");
// Without the point, the sum's digits equal 2^96, one more than 96 bits can hold.
BENCHMARK_CAPTURE(add, rounded_at_96_bits, "7.9228162514264337593543950335", "0.0000000000000000000000000001");
BENCHMARK_CAPTURE(mul, price_qty, "19.99", "3");
// The exact product has 47 digits, so it can't be kept whole in 96 bits.
BENCHMARK_CAPTURE(mul, large_rounded, "1234567890123456789.123456789", "9876543210.987654321");
BENCHMARK_CAPTURE(div, exact, "10", "4");
// The quotient never terminates, unlike 10 / 4 = 2.5.
BENCHMARK_CAPTURE(div, one_third, "1", "3");
BENCHMARK_CAPTURE(div, wide_divisor, "79228162514264337593543950335", "7.1234567890123456789012345678");
BENCHMARK_CAPTURE(compare, mixed_scale, "1.50", "1.5000001");

// The string is built once, outside the loop, so its construction isn't measured.
void parse(benchmark::State& state, const char* text) {
  const std::string s = text;
  for (auto _ : state) {
    auto d = kx::decimal_parse(s);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK_CAPTURE(parse, short_plain, "12345.6789");
BENCHMARK_CAPTURE(parse, full_28_places, "-7.9228162514264337593543950335");
// Equals 0.00000015.
BENCHMARK_CAPTURE(parse, scientific, "1.5e-7");

void to_text(benchmark::State& state, const char* text) {
  const kx::Decimal d = dec(text);
  for (auto _ : state) {
    auto s = kx::decimal_to_text(d);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK_CAPTURE(to_text, short_value, "12345.6789");
BENCHMARK_CAPTURE(to_text, full_96_bits, "-7.9228162514264337593543950335");

void from_double(benchmark::State& state) {
  double v = 1234.5678;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    auto d = kx::decimal_from_double(v);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(from_double);

void to_double(benchmark::State& state, const char* text) {
  kx::Decimal d = dec(text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(d);
    double v = kx::decimal_to_double(d);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK_CAPTURE(to_double, short_value, "12345.6789");
BENCHMARK_CAPTURE(to_double, full_96_bits, "-7.9228162514264337593543950335");

}  // namespace

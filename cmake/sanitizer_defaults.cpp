// Compiled into each program of the sanitizer build; the runtimes read these at start-up.
// ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS in the environment still override them.
extern "C" {
// Stacks of allocations are taken through the frame pointers (the sanitizer's own default): the
// full unwinder made every allocation cost tens of microseconds, most of the tests' time. Frames of
// system libraries built without frame pointers may be missing from a report's "allocated by"
// stack; ASAN_OPTIONS=fast_unwind_on_malloc=0 gives them when a report needs them.
const char* __asan_default_options() {
  return "detect_leaks=1:strict_string_checks=1:"
         "detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1";
}
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
// The ODBC drivers keep some allocations of their own for the life of the process.
const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libgio-2.0.so\nleak:psqlodbcw.so\nleak:libmaodbc.so\nleak:libsqlite3odbc.so\n";
}
}

// Built into the programs only in the AddressSanitizer build. The runtime reads
// these hooks at start-up; ASAN_OPTIONS and LSAN_OPTIONS in the environment
// still take precedence. The web engine frees some of its own objects through
// a mismatching delete, which is not ours to report.
#include "core/ForeignLeaks.h"

extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0:new_delete_type_mismatch=0";
}

extern "C" const char* __lsan_default_suppressions() {
  return kForeignLeakSuppressions;
}

extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}

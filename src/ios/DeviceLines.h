#pragma once
// The device functions' own lines: "[ERROR]: ...", "[WARNING]: ..." and
// "[INFO]: ...", each on standard error exactly as written. They are for
// whoever runs the functions (the person at trovelactl, the program's own
// standard error), not the console log: a logging category would put its
// name in front of them. Every such line of src/ios goes through here.

#if defined(__GNUC__)
#define TROVELA_PRINTF_FORMAT(a, b) __attribute__((format(printf, a, b)))
#else
#define TROVELA_PRINTF_FORMAT(a, b)
#endif

namespace ios {

// One line (printf format, no line feed) with a line feed after it, written
// in one piece so lines from several threads never mix.
void printDeviceLine(const char* format, ...) TROVELA_PRINTF_FORMAT(1, 2);

}  // namespace ios

#pragma once
// Leaks that belong to libraries we use, not to us, in the form LeakSanitizer
// reads as suppressions. The AddressSanitizer build lets exactly these through,
// in the programs and in the test programs alike:
// - the web engine's own threads keep allocations to the end of the process;
// - fontconfig keeps its configuration until exit;
// - libimobiledevice 1.3.0 never frees the image mounter's last answer of an upload;
// - OpenSSL 3.0 sometimes keeps a TLS thread's random generators past the check.
// Matching the last two needs whole stacks (fast_unwind_on_malloc=0): the
// libraries between them and the allocation have no frame pointers.
inline constexpr const char* kForeignLeakSuppressions =
    "leak:libQt6WebEngineCore.so\n"
    "leak:libfontconfig.so\n"
    "leak:mobile_image_mounter_upload_image\n"
    "leak:RAND_get0_public\n"
    "leak:RAND_get0_private\n";

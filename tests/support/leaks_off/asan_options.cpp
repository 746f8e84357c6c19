// Linked only into test programs that load the embedded Firebird engine: LeakSanitizer cannot trace
// that engine's exit and dies there, so leak detection is off for them (AddressSanitizer stays on).
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

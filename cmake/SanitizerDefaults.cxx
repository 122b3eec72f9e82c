// The address sanitizer's defaults, compiled into every program of a sanitizer
// build (tests and the programs they start, however they are run);
// ASAN_OPTIONS still overrides them.
//
// intercept_tls_get_addr=0: the sanitizers of GCC 12 and Clang 14 take the
// bounds of a dynamic TLS block from the 16 bytes before it when it starts
// 16 bytes into a page; under glibc 2.36 those are a heap chunk's header,
// and at exit the leak check's tracer scans from that garbage and dies
// ("Tracer caught signal 11") in about one run in a hundred of a program
// that loads libcups (GnuTLS's TLS). The blocks are the dynamic linker's
// allocations, which the leak check keeps as roots without the guess.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZEL_ASAN 1
#endif

#ifdef ZEL_ASAN
extern "C" const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif

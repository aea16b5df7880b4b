#pragma once
// KELMAR_ADDRESS_SANITIZER is 1 in a build instrumented with AddressSanitizer, whichever
// compiler made it: g++ says so with __SANITIZE_ADDRESS__, clang only through
// __has_feature. Includes nothing, so any file may take it at no cost.
#if defined(__SANITIZE_ADDRESS__)
#define KELMAR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELMAR_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KELMAR_ADDRESS_SANITIZER
#define KELMAR_ADDRESS_SANITIZER 0
#endif

// The settings an instrumented program of ours builds in (as __asan_default_options,
// __lsan_default_options and __ubsan_default_options in the file of its main), so that
// it reports the same whoever starts it; the caller's environment still overrides them.
// A trapped undefined-behaviour check is a SIGILL, whose stack AddressSanitizer prints.
#define KELMAR_ASAN_DEFAULT_OPTIONS "detect_leaks=1:check_initialization_order=1:handle_sigill=1"
#define KELMAR_UBSAN_DEFAULT_OPTIONS "print_stacktrace=1:halt_on_error=1"
// The leak suppressions (a file of LeakSanitizer's form) follow this.
#define KELMAR_LSAN_DEFAULT_OPTIONS_BEFORE_FILE "print_suppressions=0:suppressions="

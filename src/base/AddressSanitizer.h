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

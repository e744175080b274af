#pragma once

// Which sanitizer this build runs under. gcc defines __SANITIZE_ADDRESS__ and
// __SANITIZE_THREAD__; clang (before 16) answers only through __has_feature.

#if defined (__SANITIZE_ADDRESS__)
 #define KELVARON_ADDRESS_SANITIZER 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer)
  #define KELVARON_ADDRESS_SANITIZER 1
 #endif
#endif

#if defined (__SANITIZE_THREAD__)
 #define KELVARON_THREAD_SANITIZER 1
#elif defined (__has_feature)
 #if __has_feature (thread_sanitizer)
  #define KELVARON_THREAD_SANITIZER 1
 #endif
#endif

#ifndef KELVARON_ADDRESS_SANITIZER
 #define KELVARON_ADDRESS_SANITIZER 0
#endif

#ifndef KELVARON_THREAD_SANITIZER
 #define KELVARON_THREAD_SANITIZER 0
#endif

// Symbol visibility for libzqhost. The library is built with
// -fvisibility=hidden; only what is marked ZQHOST_API is exported.
#pragma once

#if defined(ZQHOST_BUILDING)
#define ZQHOST_API __attribute__((visibility("default")))
#else
#define ZQHOST_API
#endif

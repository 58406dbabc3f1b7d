// Symbol visibility for libzqglusterfs: built with -fvisibility=hidden, only
// GLFS_API is exported.
#pragma once

#if defined(GLFS_BUILDING)
#define GLFS_API __attribute__((visibility("default")))
#else
#define GLFS_API
#endif

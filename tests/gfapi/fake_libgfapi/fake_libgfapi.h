/* Control interface of the fake libgfapi that the gfapi unit tests build.
 * The fake exports the libgfapi functions the library binds (GlusterFS 10
 * default versions: glfs_ftruncate and glfs_fsync take the pre/post stat
 * pointers), keeps a small in-memory file system, records every call as one
 * text line, and fails calls on request. Thread-safe. */
#ifndef FAKE_LIBGFAPI_H
#define FAKE_LIBGFAPI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Empties the file system (only "/" remains), the call record and every
 * failure setting, and restores the default volume file and id. Clients and descriptors still alive stay valid. */
void fake_gfapi_reset(void);
/* glfs_new returns null while on. */
void fake_gfapi_fail_new(int on);
/* The next `times` glfs_init calls fail with errno `err` (-1: all of them). */
void fake_gfapi_fail_init(int times, int err);
/* While on, glfs_fini records its call and then waits until it is turned
 * off (or the fake is reset), as GlusterFS's teardown does when it hangs. */
void fake_gfapi_block_fini(int on);
/* glfs_fini calls waiting now. */
int fake_gfapi_blocked_finis(void);
/* Every later call of `function` (e.g. "glfs_stat") fails with errno `err`;
 * err 0 makes it succeed again. glfs_from_glfd "fails" by returning a
 * handle that is not the descriptor's client. */
void fake_gfapi_fail(const char* function, int err);
/* What glfs_get_volfile and glfs_get_volumeid hand out. */
void fake_gfapi_set_volfile(const char* text);
void fake_gfapi_set_volumeid(const unsigned char* id, int length);
/* Copies the call record (one line per call, "name arg arg ...") into
 * buffer, NUL-terminated; returns the full length of the record. */
size_t fake_gfapi_calls(char* buffer, size_t size);
/* Number of recorded calls of `function`. */
int fake_gfapi_count(const char* function);
/* Descriptors opened and not yet closed; clients made and not finished. */
int fake_gfapi_open_fds(void);
int fake_gfapi_live_clients(void);

#ifdef __cplusplus
}
#endif

#endif

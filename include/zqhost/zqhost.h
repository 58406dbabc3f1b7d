// The host services that libzqglusterfs runs on.
#pragma once

#include "zqhost/backend.h"
#include "zqhost/blkdev.h"
#include "zqhost/critical_section.h"
#include "zqhost/ev_debug.h"
#include "zqhost/mount.h"
#include "zqhost/registry.h"
#include "zqhost/shell_quote.h"
#include "zqhost/sleep.h"
#include "zqhost/wy.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zq_process.h"
#include "zqhost/zqc.h"
#include "zqhost/zqpx_utils.h"

// Sleep of the host, through the sleeper backend (tests record instead).
#pragma once

#include "zqhost/export.h"

ZQHOST_API void WYSLEEP_InTeRnAl(unsigned int milliseconds, const char* source_file, int line);

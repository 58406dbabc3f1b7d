// The real backends, one per concern, each defined in its own source file.
#pragma once

#include "zqhost/backend.h"

namespace zqhost::detail {

ProcessRunner& default_process_runner();  // process_runner.cpp
Sleeper& default_sleeper();               // sleeper.cpp
RegistryStore& default_registry();        // sqlite_registry.cpp
LogSink& default_log_sink();              // file_log_sink.cpp
NameResolver& default_resolver();         // name_resolver.cpp
SystemTables& default_tables();           // system_tables.cpp

}  // namespace zqhost::detail

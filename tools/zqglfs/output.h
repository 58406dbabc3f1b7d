// Prints a command's result: the JSON document as it is, or aligned text
// for people (objects as "key: value" lines, arrays of objects as tables).
#pragma once

#include <cstdio>

#include "zqglfs.h"

namespace zqglfs {

void print_json(const json& document, std::FILE* to);
void print_text(const json& document, std::FILE* to);

}  // namespace zqglfs

// What `gluster volume set <volume> <key> <value>` does with its key and
// value beyond what the shell sees. Quoting keeps both from the shell, but
// gluster itself reads them again:
// - the key "group" makes the CLI read the file groups/<value> under its
//   working directory and apply every key=value line in it, so a value with
//   a path applies any file of the node ("auth.allow=*" included);
// - a value (or key) holding a line end is stored as it stands and comes
//   back inside `gluster volume info`, where it reads as further lines
//   (a made-up "Brick9: host:/etc").
// So a key must have GlusterFS's own key shape, a group must be a plain
// name, and neither key nor value may hold control bytes. Callers refuse a
// setting these checks turn down before anything runs.
#pragma once

#include <string>

namespace glfs_option_text {

// Empty when `key` and `value` may be handed to `gluster volume set`;
// otherwise why not, for the caller's failure log and exception.
std::string refusal(const std::string& key, const std::string& value);

}  // namespace glfs_option_text

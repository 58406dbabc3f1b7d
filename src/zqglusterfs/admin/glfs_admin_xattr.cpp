// glfs_admin: extended attributes of a path on this node, read with getfattr
// and set or removed with setfattr.
#include <string>

#include "glfs_admin.h"
#include "glfs_admin_internal.h"
#include "glfs_command.h"
#include "zqhost/zq_exception.h"

using glfs_admin_internal::kSourceFile;

namespace {

// An operand that begins with "-" follows "--", so that getfattr, setfattr
// and grep take it as a path or pattern, not as options; any other operand
// keeps the plain command line.
glfs_command& operand(glfs_command& command, const std::string& piece) {
    if (!piece.empty() && piece.front() == '-') command.text(" --");
    return command.arg(piece);
}

}  // namespace

std::string glfs_admin::get_extended_attribute(std::string name, std::string path) {
    static const char* const tag = "glfs_admin::get_extended_attribute";
    // getfattr prints "# file: <path>" and then "<name>=<value>". The header
    // goes first (a path may hold "<name>="), then the line is picked by
    // "<name>=" as a fixed string (a name is no pattern: its dots would match
    // any byte), and the value is all after the first "=": a quoted text may
    // hold "=" and base64 ends in "=" padding.
    glfs_command command(glfs_kind::local_query, "getfattr -n");
    command.arg(name);
    operand(command, path)
        .text(" 2>/dev/null | grep -v '^# file: ' | grep -F -e")
        .arg(name + "=")
        .text(" | cut -d '=' -f 2-");
    log.logMessage(tag, 2, "Extended attribute [%s] will be extracted from file system object [%s] using command [%s]",
                   name.c_str(), path.c_str(), command.c_str());
    std::string out;
    if (command.run(out, [&](const char* err) {
            log.logMessage(tag, 0, "Failed to extract extended file system attribute [%s] from [%s] error [%s]",
                           name.c_str(), path.c_str(), err);
        }) != 0)
        return std::string();
    log.logMessage(tag, 2, "Successfully extracted extended file system attribute [%s] from [%s] with a value of [%s]",
                   name.c_str(), path.c_str(), out.c_str());
    return out;
}

int glfs_admin::add_single_extended_attribute(std::string name, std::string value, std::string path) {
    return glfs_admin_internal::add_extended_attribute(log, name, value, path, get_extended_attribute(name, path));
}

int glfs_admin_internal::add_extended_attribute(glfs_debug& log, const std::string& name, const std::string& value,
                                                const std::string& path, const std::string& current) {
    static const char* const tag = "glfs_admin::add_single_extended_attribute";
    if (!current.empty()) {
        log.logMessage(tag, 2, "Extended attribute [%s] already set to [%s], to reset remove it and add again",
                       name.c_str(), current.c_str());
        return 0;
    }
    glfs_command command(glfs_kind::local_change, "setfattr -n");
    command.arg(name).text(" -v").arg(value);
    operand(command, path);
    log.logMessage(tag, 2, "Extended attribute [%s] will be added and set to value [%s] on path [%s] using command[%s]",
                   name.c_str(), value.c_str(), path.c_str(), command.c_str());
    command.run_or_throw(tag, kSourceFile, [&](const char* err) {
        log.logMessage(tag, 0, "Failed to add extended file system attribute [%s] from [%s] error[%s]", name.c_str(),
                       path.c_str(), err);
    });
    return 0;
}

int glfs_admin::remove_single_extended_attribute(std::string name, std::string path) {
    static const char* const tag = "glfs_admin::remove_single_extended_attribute";
    if (get_extended_attribute(name, path).empty()) return 0;
    glfs_command command(glfs_kind::local_change, "setfattr -x");
    command.arg(name);
    operand(command, path);
    log.logMessage(tag, 2, "Extended attribute [%s] will be removed from file system object [%s] using command [%s]",
                   name.c_str(), path.c_str(), command.c_str());
    command.run_or_throw(tag, kSourceFile, [&](const char* err) {
        log.logMessage(tag, 0, "Failed to remove extended file system attribute [%s] from [%s] error [%s]",
                       name.c_str(), path.c_str(), err);
    });
    return 0;
}

int glfs_admin::remove_extended_attributes(std::string path) {
    static const char* const tag = "glfs_admin::remove_extended_attributes";
    try {
        remove_single_extended_attribute("trusted.glusterfs.volume-id", path);
        remove_single_extended_attribute("trusted.gfid", path);
    } catch (const ZqException& e) {
        log.logMessage(tag, 0, "Failed to remove some of glusterfs extended attributes from [%s]", path.c_str());
        throw ZqException(e);
    }
    log.logMessage(tag, 0, "Succesfully removed all glusterfs extended attributes from [%s]", path.c_str());
    return 0;
}

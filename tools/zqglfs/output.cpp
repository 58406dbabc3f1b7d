/*
 * Renders a result document either as indented JSON or as text for people. print_node chooses by
 * shape: an array whose every element is an object becomes a table through print_table, other
 * arrays print one item per line, objects print aligned "key: value" lines with nested values
 * indented below their key, and scalars print through scalar_text. print_table and print_node call
 * each other for nested fields, so any depth of nesting is printed.
 */
#include "output.h"

#include <algorithm>
#include <string>
#include <vector>

namespace zqglfs {

namespace {

// Null shows as "-", booleans as yes or no, strings without quotes, and numbers as their JSON
// text.
std::string scalar_text(const json& value) {
    if (value.is_null()) return "-";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
    return value.dump();
}

bool is_scalar(const json& value) {
    return !value.is_object() && !value.is_array();
}

// An empty array is not a table, so it prints as "(none)" instead of a heading row with no rows
// below it.
bool is_table(const json& value) {
    return value.is_array() && !value.empty() &&
           std::all_of(value.begin(), value.end(), [](const json& row) { return row.is_object(); });
}

void print_node(const json& value, const std::string& indent, std::FILE* to);

// Columns are the scalar fields of the rows; a nested field of a row is
// printed under it, indented.
void print_table(const json& rows, const std::string& indent, std::FILE* to) {
    // Columns take the order in which keys first appear across all rows, so a field that only
    // later rows have still gets a column.
    std::vector<std::string> columns;
    for (const json& row : rows) {
        for (const auto& [key, field] : row.items()) {
            if (is_scalar(field) && std::find(columns.begin(), columns.end(), key) == columns.end()) {
                columns.push_back(key);
            }
        }
    }
    std::vector<size_t> widths;
    for (const std::string& column : columns) {
        // Each width is the longest of the heading and every row's cell; a column "name" holding
        // "a" and "volume1" is 7 wide.
        size_t width = column.size();
        for (const json& row : rows) {
            if (row.contains(column)) width = std::max(width, scalar_text(row[column]).size());
        }
        widths.push_back(width);
    }
    auto print_row = [&](auto cell) {
        std::string line = indent;
        for (size_t i = 0; i < columns.size(); ++i) {
            std::string text = cell(columns[i]);
            // The last column is left unpadded so lines carry no trailing spaces; the others are
            // padded to their width plus two spaces.
            if (i + 1 < columns.size()) text.resize(widths[i] + 2, ' ');
            line += text;
        }
        std::fprintf(to, "%s\n", line.c_str());
    };
    print_row([](const std::string& column) {
        std::string heading = column;
        // Underscores become spaces and letters become upper case, keeping the length so widths
        // still fit: bricks_without_count gives BRICKS WITHOUT COUNT.
        std::transform(heading.begin(), heading.end(), heading.begin(),
                       [](unsigned char c) { return c == '_' ? ' ' : static_cast<char>(std::toupper(c)); });
        return heading;
    });
    for (const json& row : rows) {
        print_row([&row](const std::string& column) {
            return row.contains(column) ? scalar_text(row[column]) : std::string("-");
        });
        // Nested fields of a row are printed after its line, under the row's key and indented
        // further.
        for (const auto& [key, field] : row.items()) {
            if (is_scalar(field)) continue;
            std::fprintf(to, "%s  %s:\n", indent.c_str(), key.c_str());
            print_node(field, indent + "    ", to);
        }
    }
}

void print_node(const json& value, const std::string& indent, std::FILE* to) {
    if (is_table(value)) {
        print_table(value, indent, to);
    } else if (value.is_array()) {
        if (value.empty()) std::fprintf(to, "%s(none)\n", indent.c_str());
        for (const json& item : value) {
            if (is_scalar(item)) {
                std::fprintf(to, "%s%s\n", indent.c_str(), scalar_text(item).c_str());
            } else {
                print_node(item, indent, to);
            }
        }
    } else if (value.is_object()) {
        // Only scalar keys set the label width, since nested keys get a line of their own.
        size_t width = 0;
        for (const auto& [key, field] : value.items()) {
            if (is_scalar(field)) width = std::max(width, key.size());
        }
        for (const auto& [key, field] : value.items()) {
            if (is_scalar(field)) {
                std::string label = key + ":";
                label.resize(width + 2, ' ');
                std::fprintf(to, "%s%s%s\n", indent.c_str(), label.c_str(), scalar_text(field).c_str());
            } else {
                std::fprintf(to, "%s%s:\n", indent.c_str(), key.c_str());
                print_node(field, indent + "  ", to);
            }
        }
    } else {
        std::fprintf(to, "%s%s\n", indent.c_str(), scalar_text(value).c_str());
    }
}

}  // namespace

void print_json(const json& document, std::FILE* to) {
    // With error_handler_t::replace, invalid UTF-8 in a string is written as replacement
    // characters instead of throwing.
    std::fprintf(to, "%s\n", document.dump(2, ' ', false, json::error_handler_t::replace).c_str());
}

void print_text(const json& document, std::FILE* to) {
    print_node(document, "", to);
}

}  // namespace zqglfs

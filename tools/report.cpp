/*
 * Builds an ordered tree of values and prints it as JSON or as indented text. Both set and push
 * append to items_, but only set also appends to keys_; the printers walk an object by index
 * through the two vectors, so they must stay equally long there. json and text are recursive,
 * append to one shared string and pass the indentation down, while scalar formats the leaves for
 * both.
 */
#include "report.h"

#include <cmath>
#include <cstdio>

namespace qvtool {

// Appends without looking for the key: setting it twice prints it twice, and find returns the
// first.
report& report::set(const std::string& key, report value) {
    keys_.push_back(key);
    items_.push_back(std::move(value));
    return *this;
}

report& report::push(report value) {
    items_.push_back(std::move(value));
    return *this;
}

// The pointer leads into items_, so a later set on this object may invalidate it.
const report* report::find(const std::string& key) const {
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return &items_[i];
    return nullptr;
}

std::string json_quote(const std::string& text) {
    std::string out = "\"";
    // unsigned char keeps bytes from 0x80 up, such as those of UTF-8 text, out of the control
    // range below; they are copied as they are.
    for (const unsigned char c : text) {
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

namespace {

std::string scalar(report::kind kind, std::int64_t integer, double real, const std::string& text, bool quoted) {
    switch (kind) {
    case report::kind::null: return "null";
    case report::kind::boolean: return integer ? "true" : "false";
    case report::kind::integer: return std::to_string(integer);
    case report::kind::real: {
        // JSON has no notation for infinity or NaN.
        if (!std::isfinite(real)) return "null";
        char buffer[32];
        // Six significant digits: 1234567.0 prints as 1.23457e+06.
        std::snprintf(buffer, sizeof buffer, "%.6g", real);
        return buffer;
    }
    case report::kind::text: return quoted ? json_quote(text) : text;
    default: return "";
    }
}

bool is_scalar(const report& r) { return r.type() != report::kind::array && r.type() != report::kind::object; }

bool all_scalars(const report& r) {
    for (const report& item : r.items())
        if (!is_scalar(item)) return false;
    return true;
}

// False for an empty array, where all_scalars is true; both printers deal with the empty case
// before asking.
bool all_texts(const report& r) {
    for (const report& item : r.items())
        if (item.type() != report::kind::text) return false;
    return !r.items().empty();
}

}  // namespace

void report::json(std::string& out, int indent) const {
    const std::string pad(static_cast<std::size_t>(indent + 2), ' ');
    if (kind_ == kind::object) {
        if (items_.empty()) { out += "{}"; return; }
        out += "{\n";
        for (std::size_t i = 0; i < items_.size(); ++i) {
            out += pad + json_quote(keys_[i]) + ": ";
            items_[i].json(out, indent + 2);
            out += i + 1 < items_.size() ? ",\n" : "\n";
        }
        out += std::string(static_cast<std::size_t>(indent), ' ') + "}";
    } else if (kind_ == kind::array) {
        if (items_.empty()) { out += "[]"; return; }
        // Strings mixed with other scalars stay on one line; strings alone go to the loop below,
        // one per line.
        if (all_scalars(*this) && !all_texts(*this)) {
            out += "[";
            for (std::size_t i = 0; i < items_.size(); ++i) {
                if (i) out += ", ";
                items_[i].json(out, indent);
            }
            out += "]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < items_.size(); ++i) {
            out += pad;
            items_[i].json(out, indent + 2);
            out += i + 1 < items_.size() ? ",\n" : "\n";
        }
        out += std::string(static_cast<std::size_t>(indent), ' ') + "]";
    } else {
        out += scalar(kind_, integer_, real_, text_, true);
    }
}

std::string report::to_json() const {
    std::string out;
    json(out, 0);
    return out + "\n";
}

void report::text(std::string& out, int indent, const std::string& key) const {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    const std::string label = key.empty() ? "" : key + ":";
    if (kind_ == kind::object) {
        if (!label.empty()) out += pad + label + "\n";
        // Without a label, as at the root, the members are not indented further.
        const int inner = label.empty() ? indent : indent + 2;
        for (std::size_t i = 0; i < items_.size(); ++i) items_[i].text(out, inner, keys_[i]);
    } else if (kind_ == kind::array) {
        if (items_.empty()) {
            out += pad + label + " (none)\n";
        } else if (all_texts(*this)) {
            out += pad + label + "\n";
            for (const report& item : items_) out += pad + "  " + item.text_ + "\n";
        } else if (all_scalars(*this)) {
            std::string line = pad + label;
            for (std::size_t i = 0; i < items_.size(); ++i) {
                // Starts a new line before items 16, 32 and so on, aligned under the first value:
                // 40 numbers give lines of 16, 16 and 8.
                if (i > 0 && i % 16 == 0) {
                    out += line + "\n";
                    line = pad + std::string(label.size(), ' ');
                }
                line += " " + scalar(items_[i].kind_, items_[i].integer_, items_[i].real_, items_[i].text_, false);
            }
            out += line + "\n";
        } else {
            out += pad + label + "\n";
            // Array items have no key, so the index serves as their label: [0], [1].
            for (std::size_t i = 0; i < items_.size(); ++i) items_[i].text(out, indent + 2, "[" + std::to_string(i) + "]");
        }
    } else {
        out += pad + label + (label.empty() ? "" : " ") + scalar(kind_, integer_, real_, text_, false) + "\n";
    }
}

std::string report::to_text() const {
    std::string out;
    text(out, 0, "");
    return out;
}

}  // namespace qvtool

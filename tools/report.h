// The output model of every subcommand: an ordered tree that prints either
// as JSON (--json, stable field names) or as indented text for people.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvtool {

class report {
public:
    enum class kind { null, boolean, integer, real, text, array, object };

    report() = default;
    report(bool value) : kind_(kind::boolean), integer_(value) {}
    report(int value) : kind_(kind::integer), integer_(value) {}
    report(long value) : kind_(kind::integer), integer_(value) {}
    report(long long value) : kind_(kind::integer), integer_(value) {}
    report(unsigned value) : kind_(kind::integer), integer_(value) {}
    report(unsigned long value) : kind_(kind::integer), integer_(static_cast<std::int64_t>(value)) {}
    report(double value) : kind_(kind::real), real_(value) {}
    report(std::string value) : kind_(kind::text), text_(std::move(value)) {}
    report(const char* value) : kind_(kind::text), text_(value) {}

    static report object() { report r; r.kind_ = kind::object; return r; }
    static report array() { report r; r.kind_ = kind::array; return r; }
    template <typename T>
    static report array_of(const std::vector<T>& values) {
        report r = array();
        for (const T& v : values) r.push(report(v));
        return r;
    }

    // Appends a member to an object (in order) and returns the object.
    report& set(const std::string& key, report value);
    // Appends an item to an array and returns the array.
    report& push(report value);
    // The member of an object, or null when absent.
    const report* find(const std::string& key) const;

    kind type() const { return kind_; }
    std::int64_t integer() const { return integer_; }
    const std::string& text() const { return text_; }
    const std::vector<report>& items() const { return items_; }

    std::string to_json() const;
    // Members as "name: value" lines; arrays of numbers on one line,
    // arrays of strings one item per line (pictures of grids, tiles).
    std::string to_text() const;

private:
    void json(std::string& out, int indent) const;
    void text(std::string& out, int indent, const std::string& key) const;

    kind kind_ = kind::null;
    std::int64_t integer_ = 0;
    double real_ = 0;
    std::string text_;
    std::vector<report> items_;
    std::vector<std::string> keys_;  // object member names, parallel to items_
};

std::string json_quote(const std::string& text);

}  // namespace qvtool

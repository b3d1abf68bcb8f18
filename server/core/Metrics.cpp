/*
 * Builds the Prometheus page by appending to the one string text_. Family writes the HELP and TYPE
 * lines and has to be called before that family's samples, an order the code does not check.
 * Sample and Buckets write whole lines with the help of Labels and Number, and return the object
 * so that calls can be chained.
 */
#include "server/core/Metrics.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace server {

MetricsText& MetricsText::Family(std::string_view name, std::string_view type, std::string_view help) {
    text_.append("# HELP ").append(name).append(" ");
    // HELP escapes only the backslash and the line feed.
    for (char c : help) {
        if (c == '\\')
            text_ += "\\\\";
        else if (c == '\n')
            text_ += "\\n";
        else
            text_ += c;
    }
    text_.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
    return *this;
}

// Writes nothing, not even braces, when there are no labels. `extra` comes last, so a bucket line
// ends in le="0.5"}.
void MetricsText::Labels(std::initializer_list<Label> labels, const Label* extra) {
    if (labels.size() == 0 && !extra) return;
    text_ += '{';
    bool first = true;
    auto one = [&](const Label& label) {
        if (!first) text_ += ',';
        first = false;
        text_.append(label.first).append("=\"");
        for (char c : label.second) {
            if (c == '\\')
                text_ += "\\\\";
            else if (c == '"')
                text_ += "\\\"";
            else if (c == '\n')
                text_ += "\\n";
            else
                text_ += c;
        }
        text_ += '"';
    };
    for (const Label& label : labels) one(label);
    if (extra) one(*extra);
    text_ += '}';
}

void MetricsText::Number(double value) {
    if (std::isnan(value)) {
        text_ += "NaN";
        return;
    }
    if (std::isinf(value)) {
        text_ += value > 0 ? "+Inf" : "-Inf";
        return;
    }
    // The shortest text that reads back to the same double; whole numbers without a point.
    char buffer[32];
    // On an error the range is empty and no digits are added.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    text_.append(buffer, ec == std::errc() ? end : buffer);
}

MetricsText& MetricsText::Sample(std::string_view name, std::initializer_list<Label> labels, double value) {
    text_.append(name);
    Labels(labels);
    text_ += ' ';
    Number(value);
    text_ += '\n';
    return *this;
}

MetricsText& MetricsText::Buckets(std::string_view name, std::initializer_list<Label> labels,
                                  const double* bounds, size_t boundCount, const uint64_t* counts,
                                  double sum) {
    // Each count covers one bucket alone, and the running total makes them cumulative: counts of
    // 2, 3 and 1 give bucket lines of 2, 5 and 6, and the 6 is written again as _count.
    uint64_t total = 0;
    std::string bucket = std::string(name) + "_bucket";
    for (size_t i = 0; i <= boundCount; ++i) {
        total += counts[i];
        std::string le;
        if (i == boundCount) {
            le = "+Inf";
        } else {
            char buffer[32];
            // %g keeps six significant digits, so bounds that differ only beyond those would share
            // one `le` label.
            std::snprintf(buffer, sizeof buffer, "%g", bounds[i]);
            le = buffer;
        }
        Label extra{"le", le};
        text_.append(bucket);
        Labels(labels, &extra);
        text_ += ' ';
        Number(static_cast<double>(total));
        text_ += '\n';
    }
    text_.append(name).append("_sum");
    Labels(labels);
    text_ += ' ';
    Number(sum);
    text_.append("\n").append(name).append("_count");
    Labels(labels);
    text_ += ' ';
    Number(static_cast<double>(total));
    text_ += '\n';
    return *this;
}

}  // namespace server

// SPDX-License-Identifier: GPL-3.0-or-later
#include "columns.h"

#include "support/figures.h"

#include <algorithm>

namespace bench
{

namespace
{

// Turns a run's results into text: figures in fixed columns, tables as wide as their contents,
// CSV, and the short number strings that fill them. The printers take finished strings, so values
// are formatted first, by the small functions at the end. These widths are minimums: a longer text
// is not cut but pushes the rest of its row to the right.
constexpr int NameWidth = 48, ProgramWidth = 26, ReferenceWidth = 24;

} // namespace

void printFigures(const std::vector<Figure>& figures)
{
    std::printf("%-*s %-*s %-*s %s\n", NameWidth, "", ProgramWidth, "program", ReferenceWidth,
                "reference", "target");
    for (const Figure& f : figures)
        std::printf("%-*s %-*s %-*s %s\n", NameWidth, f.name.c_str(), ProgramWidth,
                    f.program.c_str(), ReferenceWidth, f.reference.value_or("-").c_str(),
                    f.target.c_str());
    // Header and line grow in the same pass, so their cells stay matched. A program of "3" with a
    // reference of "4" adds " | 3 (4)".
    std::string header, line;
    for (const Figure& f : figures)
        if (!f.heading.empty()) {
            header += " | " + f.heading;
            line += " | " + f.program + (f.reference ? " (" + *f.reference + ")" : "");
        }
    std::printf("columns:%s |\n", header.c_str());
    // Each cell brings its " | " in front, so dropping one character starts the line at the bar.
    std::printf("%s |\n", line.substr(1).c_str());
}

void printTable(const std::vector<Column>& columns, std::size_t rows, std::FILE* out)
{
    // Each cell is asked for twice, here for its width and again for printing, so its function
    // must give the same text both times.
    std::vector<std::size_t> widths;
    for (const Column& column : columns) {
        std::size_t width = column.heading.size();
        for (std::size_t r = 0; r < rows; ++r)
            width = std::max(width, column.cell(r).size());
        widths.push_back(width);
    }
    const auto line = [&](const std::function<std::string(const Column&)>& text) {
        for (std::size_t c = 0; c < columns.size(); ++c)
            std::fprintf(out, "%-*s%s", int(widths[c]), text(columns[c]).c_str(),
                         c + 1 < columns.size() ? " " : "\n");
    };
    line([](const Column& column) { return column.heading; });
    for (std::size_t r = 0; r < rows; ++r)
        line([r](const Column& column) { return column.cell(r); });
}

bool writeCsv(const std::vector<Column>& columns, std::size_t rows, const std::string& path)
{
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out)
        return false;
    // Texts go out unquoted, so headings and cells must hold no commas.
    for (std::size_t c = 0; c < columns.size(); ++c)
        std::fprintf(out, "%s%s", columns[c].heading.c_str(), c + 1 < columns.size() ? "," : "\n");
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns.size(); ++c)
            std::fprintf(out, "%s%s", columns[c].cell(r).c_str(),
                         c + 1 < columns.size() ? "," : "\n");
    std::fclose(out);
    return true;
}

std::string one(double value, const char* format)
{
    // The format must take one double; a result beyond 31 characters is cut.
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string count(std::size_t n, std::size_t of)
{
    return std::to_string(n) + " of " + std::to_string(of);
}

std::string figures(const std::vector<double>& values, const char* format)
{
    if (values.empty())
        return "-";
    const listening::Spread spread = listening::spreadOf(values);
    return one(spread.min, format) + " / " + one(spread.median, format) + " / " +
           one(spread.max, format);
}

std::string medianMax(const std::vector<double>& values)
{
    if (values.empty())
        return "-";
    const listening::Spread spread = listening::spreadOf(values);
    return one(spread.median) + " / " + one(spread.max);
}

} // namespace bench

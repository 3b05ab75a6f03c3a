// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// What a scenario prints, each figure or column named once: the table for reading, the markdown
// line that bench/tones.sh gathers into a table of all runs (its header too), and the CSV of
// every call for a closer look.
namespace bench
{

// One figure of a run: the program's, the reference's where there is one, and its target; with
// a heading, a cell of the run's markdown line too, as "program (reference)".
struct Figure {
    std::string name;
    std::string program;
    std::optional<std::string> reference = std::nullopt;
    std::string target = {};
    std::string heading = {};
};

// The figures one a line, in columns, "what, program, reference, target"; then the markdown
// line's header, as "columns: | ... |", and the line itself.
void printFigures(const std::vector<Figure>& figures);

// A column of a table of rows, e.g. the calls of a run: its heading and each row's cell.
struct Column {
    std::string heading;
    std::function<std::string(std::size_t row)> cell;
};

// The rows in columns as wide as their widest cell; or as CSV into the file at `path`, false
// where it cannot be written.
void printTable(const std::vector<Column>& columns, std::size_t rows, std::FILE* out = stdout);
bool writeCsv(const std::vector<Column>& columns, std::size_t rows, const std::string& path);

// The parts, figures or columns, one after the other.
template<class T> std::vector<T> joined(std::initializer_list<std::vector<T>> parts)
{
    std::vector<T> all;
    for (const std::vector<T>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Numbers as the figures show them.
std::string one(double value, const char* format = "%.2f");
std::string count(std::size_t n, std::size_t of);
// min / median / max, and median / max, of the values; "-" for none.
std::string figures(const std::vector<double>& values, const char* format = "%.2f");
std::string medianMax(const std::vector<double>& values);

} // namespace bench

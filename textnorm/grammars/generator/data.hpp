#pragma once

// The grammar sources' data files: tab-separated tables, one row a line,
// "#" starting a comment line.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace textnorm::grammars {

using Row = std::vector<std::string>;

class Table {
public:
    static Table read(const std::filesystem::path& file);

    const std::vector<Row>& rows() const { return rows_; }
    // The row whose first column is `key`; throws when there is none.
    const Row& row(const std::string& key) const;
    // Column `column` of the row `key`.
    const std::string& at(const std::string& key, std::size_t column = 1) const;
    bool has(const std::string& key) const { return index_.count(key) != 0; }

private:
    std::filesystem::path file_;
    std::vector<Row> rows_;
    std::map<std::string, std::size_t> index_;
};

}  // namespace textnorm::grammars

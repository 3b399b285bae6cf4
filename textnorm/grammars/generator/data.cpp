/*
 * Loads a tab-separated file into rows kept in file order, with an index from the first column to
 * the row number for keyed lookups. Lookups return references into the table, so it must outlive
 * them; a missing key or column throws an error naming the file.
 */
#include "data.hpp"

#include <fstream>
#include <stdexcept>

namespace textnorm::grammars {

Table Table::read(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    Table table;
    table.file_ = file;
    std::string line;
    while (std::getline(in, line)) {
        // A CRLF line end would otherwise leave its '\r' on the last column.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        Row row;
        std::size_t start = 0;
        while (true) {
            const std::size_t tab = line.find('\t', start);
            row.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        // emplace keeps the first row of a repeated key; later ones are reachable only through
        // rows().
        table.index_.emplace(row.front(), table.rows_.size());
        table.rows_.push_back(std::move(row));
    }
    return table;
}

const Row& Table::row(const std::string& key) const {
    const auto found = index_.find(key);
    if (found == index_.end()) throw std::runtime_error(file_.string() + ": no row " + key);
    return rows_[found->second];
}

const std::string& Table::at(const std::string& key, std::size_t column) const {
    const Row& r = row(key);
    if (column >= r.size()) throw std::runtime_error(file_.string() + ": row " + key + " is short");
    return r[column];
}

}  // namespace textnorm::grammars

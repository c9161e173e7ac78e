#include "door_testing/caller_screen.h"

#include <algorithm>
#include <cstdlib>

namespace door_testing {
namespace {

constexpr char escape = 27;
constexpr int tabWidth = 8;

}  // namespace

CallerScreen::CallerScreen(int rows, int columns)
    : cells_(static_cast<std::size_t>(std::max(rows, 1)), std::string(static_cast<std::size_t>(std::max(columns, 1)), ' ')),
      columns_(std::max(columns, 1)) {}

void CallerScreen::feed(std::string_view bytes) {
    for (char c : bytes) {
        switch (state_) {
        case State::text:
            if (c == escape)
                state_ = State::escape;
            else
                put(c);
            break;
        case State::escape:
            state_ = State::text;
            if (c == '[') {
                params_.clear();
                state_ = State::sequence;
            } else if (c == '7') {
                savedRow_ = row_;
                savedColumn_ = column_;
            } else if (c == '8') {
                row_ = savedRow_;
                column_ = savedColumn_;
                wrapPending_ = false;
            }
            break;
        case State::sequence:
            if (c >= 0x40 && c <= 0x7E) {
                state_ = State::text;
                command(c);
            } else if (params_.size() < 32) {
                params_ += c;
            }
            break;
        }
    }
}

void CallerScreen::lineFeed() {
    if (row_ + 1 < rows()) {
        ++row_;
        return;
    }
    cells_.erase(cells_.begin());
    cells_.emplace_back(static_cast<std::size_t>(columns_), ' ');
}

void CallerScreen::put(char c) {
    switch (c) {
    case '\r': column_ = 0; wrapPending_ = false; return;
    case '\n': lineFeed(); wrapPending_ = false; return;
    case '\b':
        if (column_ > 0) --column_;
        wrapPending_ = false;
        return;
    case '\t': column_ = std::min(columns_ - 1, (column_ / tabWidth + 1) * tabWidth); return;
    default: break;
    }
    if (static_cast<unsigned char>(c) < 32) return;
    if (wrapPending_) {
        column_ = 0;
        lineFeed();
        wrapPending_ = false;
    }
    cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_)] = c;
    if (column_ + 1 < columns_)
        ++column_;
    else
        wrapPending_ = true;
}

int CallerScreen::param(std::size_t i, int byDefault) const {
    std::size_t start = 0;
    for (std::size_t k = 0; k < i; ++k) {
        start = params_.find(';', start);
        if (start == std::string::npos) return byDefault;
        ++start;
    }
    auto end = params_.find(';', start);
    auto field = params_.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return byDefault;
    return std::atoi(field.c_str());
}

void CallerScreen::clearRow(int row, int from, int to) {
    auto& r = cells_[static_cast<std::size_t>(row)];
    for (int c = std::max(from, 0); c <= std::min(to, columns_ - 1); ++c) r[static_cast<std::size_t>(c)] = ' ';
}

void CallerScreen::command(char final) {
    if (!params_.empty() && (params_[0] == '?' || params_[0] == '=')) return;
    auto n = std::max(param(0, 1), 1);
    auto last = rows() - 1;
    wrapPending_ = false;
    switch (final) {
    case 'A': row_ = std::max(row_ - n, 0); break;
    case 'B': row_ = std::min(row_ + n, last); break;
    case 'C': column_ = std::min(column_ + n, columns_ - 1); break;
    case 'D': column_ = std::max(column_ - n, 0); break;
    case 'H':
    case 'f':
        row_ = std::clamp(param(0, 1), 1, rows()) - 1;
        column_ = std::clamp(param(1, 1), 1, columns_) - 1;
        break;
    case 'J': {
        auto how = param(0, 0);
        for (int r = 0; r <= last; ++r)
            if (how == 2 || (how == 0 && r > row_) || (how == 1 && r < row_)) clearRow(r, 0, columns_ - 1);
        if (how == 0) clearRow(row_, column_, columns_ - 1);
        if (how == 1) clearRow(row_, 0, column_);
        break;
    }
    case 'K': {
        auto how = param(0, 0);
        clearRow(row_, how == 0 ? column_ : 0, how == 1 ? column_ : columns_ - 1);
        break;
    }
    case 's': savedRow_ = row_; savedColumn_ = column_; break;
    case 'u': row_ = savedRow_; column_ = savedColumn_; break;
    default: break;
    }
}

std::string CallerScreen::row(int n) const {
    if (n < 1 || n > rows()) return "";
    auto r = cells_[static_cast<std::size_t>(n - 1)];
    r.erase(r.find_last_not_of(' ') + 1);
    return r;
}

std::string CallerScreen::text() const {
    std::string all;
    int used = rows();
    while (used > 0 && row(used).empty()) --used;
    for (int r = 1; r <= used; ++r) all += row(r) + "\n";
    return all;
}

}  // namespace door_testing

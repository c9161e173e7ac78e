// A text of at most N bytes, as every text of the door is stored: assigning a
// longer text cuts it to the capacity; comparisons are exact.
//
// The conversions from std::string, std::string_view and C strings are
// implicit and cut at N without a word: keep what must not be cut in a
// std::string. The kit's writers (writeText, putPlain, writeAnsi...) take
// any std::string_view whole, so a door's text reaches the caller uncut.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

template <std::size_t N>
class CountedString {
    // The length is one byte, hence 255 at most.
    static_assert(N >= 1 && N <= 255);

public:
    static constexpr std::size_t capacity = N;

    CountedString() = default;
    // Each of these keeps the first N characters of a longer text.
    CountedString(std::string_view s) { assign(s); }
    CountedString(const char* s) { assign(s); }
    CountedString(const std::string& s) { assign(s); }
    // A counted string of another capacity.
    template <std::size_t M>
    CountedString(const CountedString<M>& other) {
        assign(other.view());
    }

    // The first N characters of `s`.
    void assign(std::string_view s) {
        length_ = static_cast<std::uint8_t>(s.size() < N ? s.size() : N);
        // Bytes past the new length keep their old values; nothing reads them through view().
        for (std::size_t i = 0; i < length_; ++i) chars_[i] = s[i];
    }

    // The text's length, its characters, and the text as a view or a std::string.
    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    char operator[](std::size_t i) const { return chars_[i]; }
    char back() const { return chars_[length_ - 1]; }
    std::string_view view() const { return std::string_view(chars_.data(), length_); }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }

    // One more character, when there is room.
    void push_back(char c) {
        // A full text drops the character without a sign to the caller.
        if (length_ < N) chars_[length_++] = c;
    }
    // One character less, when there is one.
    void pop_back() {
        if (length_ > 0) --length_;
    }
    // Cut to `n` characters; a shorter text stays as it is.
    void resize(std::size_t n) {
        // Only shortens; a larger n changes nothing.
        if (n < length_) length_ = static_cast<std::uint8_t>(n);
    }
    // Character `i` (below size()) becomes `c`.
    void set(std::size_t i, char c) { chars_[i] = c; }

    // `s` appended, as far as there is room.
    CountedString& operator+=(std::string_view s) {
        for (char c : s) push_back(c);
        return *this;
    }

    // Equal: the same length and the same bytes.
    friend bool operator==(const CountedString& a, const CountedString& b) { return a.view() == b.view(); }

private:
    std::uint8_t length_ = 0;
    std::array<char, N> chars_{};
};

// The door's general text: capacity 255.
using Text = CountedString<255>;

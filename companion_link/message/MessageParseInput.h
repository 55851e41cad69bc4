// The text of a message as the JSON library's lexer reads it.
//
// The lexer hands a number's whole digit string to the C runtime's strtod, and MinGW's
// takes time that grows with the square of the digits: a million digits hold the thread
// for some 35 s, and no parser event comes (so no stop is seen) until it returns. So each
// number is checked here against JSON's grammar and handed to the lexer as the one digit
// "0"; the reader makes the value from the number's own text (numberText), in time linear
// in its length. Nothing else changes: the lexer accepts and refuses what it would in the
// text itself, and the text stays as it came (a relay sends it on byte for byte).
//
// So the parser reports every number as 0: whoever reads through this input makes each
// number's value from numberText() (the message reader does), never from the event.
//
// Whether the server is stopping is asked at every string and number, and at least once
// in every 64 KiB of text, so that no token, however long, holds a stop.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

class MessageInput {
  public:
    explicit MessageInput(const std::string& text);
    MessageInput(const MessageInput&) = delete;
    MessageInput& operator=(const MessageInput&) = delete;

    // What the lexer reads through, as the library's input from a pair of iterators.
    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        Iterator(MessageInput* input, const char* at) : input_(input), at_(at) {}
        reference operator*() const { return *at_; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        // The lexer asks this before it reads each byte. What a byte starts is decided
        // here, as late as can be, so that the number handed over last is the one the
        // parser reports next. The end of the text is always a mark: between marks one
        // comparison is all.
        bool operator!=(const Iterator& end) {
            if (at_ != input_->mark_)
                return true;
            at_ = input_->settle(at_);
            return at_ != end.at_;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

      private:
        MessageInput* input_;
        const char* at_;
    };

    Iterator begin() { return Iterator(this, begin_); }
    Iterator end() { return Iterator(this, end_); }

    // The text of the number the lexer was handed last.
    std::string_view numberText() const { return number_; }
    // Not empty when the lexer was shown the end early: why the text is not taken.
    const std::string& refusal() const { return refusal_; }

  private:
    // Decides at `at`, where the last decision said one was due next; returns where the
    // lexer reads on.
    const char* settle(const char* at);
    // The next place a decision is due from `from` on: a byte that starts or ends a string
    // or starts a number, an escape in a string, or the next stop check.
    const char* nextMark(const char* from) const;
    const char* refuse(const char* why);

    const char* begin_;
    const char* end_;
    const char* mark_;
    bool inString_ = false;
    std::string_view number_;
    // What the lexer reads in place of a number.
    const char standIn_ = '0';
    std::string refusal_;
};

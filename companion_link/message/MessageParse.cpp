#include "companion_link/message/MessageParse.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <type_traits>
#include <vector>

#include "companion_link/message/MessageParseInput.h"

namespace {

using nlohmann::json;

[[noreturn]] void refuse(const std::string& why) {
    throw json::parse_error::create(101, 0, why, nullptr);
}

// Every text that is not taken fails alike.
template <class Exception> [[noreturn]] void refuseAs(const Exception& e) {
    if constexpr (std::is_same_v<Exception, json::parse_error>)
        throw e;
    else
        refuse(e.what());
}

// A parse error, where the input showed the lexer an early end: its reason is the one
// that counts.
template <class Exception>
[[noreturn]] void refuseParse(const MessageInput& input, const Exception& e) {
    if (!input.refusal().empty())
        refuse(input.refusal());
    refuseAs(e);
}

// The containers open during a parse, held to a depth.
class Nesting {
  public:
    Nesting(std::size_t limit, const char* what) : limit_(limit), what_(what) {}
    // False, saying why in `reason`, for a container that opens past the limit.
    bool open(std::string& reason) {
        if (++depth_ <= limit_)
            return true;
        reason = std::string(what_) + " nested deeper than " + std::to_string(limit_) + " levels";
        return false;
    }
    void close() { --depth_; }
    std::size_t depth() const { return depth_; }

  private:
    std::size_t limit_;
    const char* what_;
    std::size_t depth_ = 0;
};

// The lexer takes a NUL byte for the end of its input, so `{...}` followed by a NUL and
// any bytes would pass as `{...}`; no JSON text holds a raw NUL. The lexer also skips a
// leading UTF-8 byte order mark, which a peer's parser refuses: JSON on a network carries
// none, so such a text is not taken for JSON.
void refuseForeignBytes(const std::string& text) {
    if (std::memchr(text.data(), '\0', text.size()) != nullptr)
        refuse("a NUL byte in the message");
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        refuse("a byte order mark before the message");
}

// The written exponent of a number, held within a range far past any double's.
long long boundedExponent(std::string_view text) {
    bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        text.remove_prefix(1);
    long long exponent = 0;
    for (char c : text)
        exponent = std::min(exponent * 10 + (c - '0'), 1000000000000LL);
    return negative ? -exponent : exponent;
}

// Whether a number too far from 1 for a double is too large for one, rather than too
// small: the power of ten of its first digit that is not 0, with its exponent.
bool pastTheLargestDouble(std::string_view text) {
    if (text[0] == '-')
        text.remove_prefix(1);
    size_t e = text.find_first_of("eE");
    long long exponent = e == std::string_view::npos ? 0 : boundedExponent(text.substr(e + 1));
    std::string_view mantissa = text.substr(0, e);
    size_t dot = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, dot);
    size_t first = whole.find_first_not_of('0');
    if (first != std::string_view::npos)
        return static_cast<long long>(whole.size() - first) - 1 + exponent >= 0;
    if (dot == std::string_view::npos)
        return false;
    first = mantissa.substr(dot + 1).find_first_not_of('0');
    if (first == std::string_view::npos)
        return false; // zero, which no exponent takes out of range
    return -static_cast<long long>(first) - 1 + exponent >= 0;
}

// A number of JSON's grammar as the JSON library's parser makes it: without fraction or
// exponent and within 64 bits, an integer (unsigned unless negative); otherwise the
// nearest double. One past a double's range is not taken, as the library refuses it; one
// too small for a double is 0, as there. The cost is linear in the digits.
json numberValue(std::string_view text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
        if (text[0] == '-') {
            json::number_integer_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc())
                return value;
        } else {
            json::number_unsigned_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc())
                return value;
        }
    }
    double value = 0;
    if (std::from_chars(first, last, value).ec == std::errc::result_out_of_range) {
        if (pastTheLargestDouble(text))
            refuse("a number out of the range of a double");
        value = text[0] == '-' ? -0.0 : 0.0;
    }
    return value;
}

// Builds one value from the parser's events into a target, counting what it holds: past
// `bound` values it stops and says so, and the caller lets go of what was built.
class ValueBuilder {
  public:
    // `counted`: values already counted against the same bound.
    void start(json* target, std::size_t bound, std::size_t counted = 0) {
        target_ = target;
        bound_ = bound;
        count_ = counted;
        stack_.clear();
        active_ = true;
    }
    std::size_t count() const { return count_; }
    bool active() const { return active_; }
    void stop() { active_ = false; }

    // False once the value passes its bound.
    bool scalar(json&& value) {
        if (++count_ > bound_)
            return false;
        place(std::move(value));
        if (stack_.empty())
            active_ = false;
        return true;
    }
    bool open(json&& container) {
        if (++count_ > bound_)
            return false;
        stack_.push_back(place(std::move(container)));
        return true;
    }
    // True when this closed the value itself.
    bool close() {
        stack_.pop_back();
        if (!stack_.empty())
            return false;
        active_ = false;
        return true;
    }
    void key(json::string_t& name) { key_ = std::move(name); }

  private:
    // Pointers into a parent stay valid while it is on the stack: it only grows once the
    // child is closed and popped.
    json* place(json&& value) {
        if (stack_.empty()) {
            *target_ = std::move(value);
            return target_;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            json::array_t& items = parent.get_ref<json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        json& slot = parent.get_ref<json::object_t&>()[key_]; // a repeated key: the later wins
        slot = std::move(value);
        return &slot;
    }

    json* target_ = nullptr;
    std::vector<json*> stack_;
    std::string key_;
    std::size_t count_ = 0;
    std::size_t bound_ = 0;
    bool active_ = false;
};

// The one reader of a message: the envelope always, the rest as the plan asks.
class MessageReader {
  public:
    // `dataForAnyType`: "data" is built whatever "action_type" came before it.
    MessageReader(const ReadPlan& plan, std::size_t limit, const MessageInput& input,
                  bool dataForAnyType)
        : plan_(plan), nesting_(limit, "message"), input_(input), dataForAnyType_(dataForAnyType) {
        message_.keysAskedFor = plan.keys;
    }

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    // The lexer is handed every number as "0": the value comes from the number's text.
    bool number_integer(json::number_integer_t) { return number(); }
    bool number_unsigned(json::number_unsigned_t) { return number(); }
    bool number_float(json::number_float_t, const json::string_t&) { return number(); }
    bool binary(json::binary_t& value) { return scalar(json::binary(value)); }
    bool string(json::string_t& value) {
        if (nesting_.depth() == 1 && slot_ != nullptr) {
            // Copied only where the tree keeps it too.
            if (builder_.active())
                *slot_ = value;
            else
                *slot_ = std::move(value);
            slot_ = nullptr;
        }
        return scalar(std::move(value));
    }
    bool start_object(std::size_t) {
        if (nesting_.depth() == 0)
            isObject_ = true;
        else if (!topLevelValue())
            return false;
        if (builder_.active() && !builder_.open(json::object()))
            pastBound();
        return open();
    }
    bool start_array(std::size_t) {
        if (!topLevelValue())
            return false;
        if (builder_.active() && !builder_.open(json::array()))
            pastBound();
        return open();
    }
    bool end_object() { return end(); }
    bool end_array() { return end(); }
    bool key(json::string_t& name) {
        if (nesting_.depth() == 1)
            topLevelKey(name);
        else if (builder_.active())
            builder_.key(name);
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        refuseParse(input_, e);
    }

    ParsedMessage take() {
        if (!isObject_)
            refuse("the message is not a JSON object");
        // The type the message ends with decides on the "data" built.
        bool built = message_.data == ParsedMessage::Data::Built ||
                     message_.data == ParsedMessage::Data::PastBound;
        if (built && !wantsData()) {
            message_.tree.erase("data");
            message_.data = ParsedMessage::Data::Skipped;
        }
        return std::move(message_);
    }
    const std::string& reason() const { return reason_; }

  private:
    bool wantsData() const {
        return plan_.dataFor != nullptr && plan_.dataFor(message_.envelope.actionType.value_or(""));
    }

    void topLevelKey(json::string_t& name) {
        slot_ = slotFor(name);
        building_ = Part::None;
        if (name == "data") {
            // A repeated "data": the later counts, as in the tree.
            message_.tree.erase("data");
            // Built where the "action_type" so far wants it, or none came yet. A later one
            // counts: if it wants what was not built, the message is read again.
            bool typeKnown = message_.envelope.actionType.has_value() && !dataForAnyType_;
            if (plan_.dataFor == nullptr || (typeKnown && !wantsData())) {
                message_.data = ParsedMessage::Data::Skipped;
                return;
            }
            building_ = Part::Data;
            builder_.start(&message_.tree["data"], kMaxBuiltValues);
            return;
        }
        if (!plan_.keys || message_.keysPastBound)
            return;
        building_ = Part::Keys;
        // The keys share one count: it goes on from the key before.
        builder_.start(&message_.tree[name], kMaxBuiltValues, keysCounted_);
    }

    // The value being built passed its bound: let go of its part.
    void pastBound() {
        builder_.stop();
        if (building_ == Part::Data) {
            message_.tree.erase("data");
            message_.data = ParsedMessage::Data::PastBound;
        } else {
            json data;
            auto found = message_.tree.find("data");
            bool hadData = found != message_.tree.end();
            if (hadData)
                data = std::move(*found);
            message_.tree = json::object();
            if (hadData)
                message_.tree["data"] = std::move(data);
            message_.keysPastBound = true;
        }
        building_ = Part::None;
    }

    void finished() {
        if (building_ == Part::Data)
            message_.data = ParsedMessage::Data::Built;
        else
            keysCounted_ = builder_.count();
        building_ = Part::None;
    }

    bool number() {
        if (!topLevelValue())
            return false;
        std::string_view text = input_.numberText();
        if (builder_.active())
            return build(numberValue(text));
        // Not built, but a number past a double's range is refused all the same. Only a
        // long one or one with an exponent can be.
        if (text.size() > 300 || text.find_first_of("eE") != std::string_view::npos)
            numberValue(text);
        return true;
    }

    // A value is made only where it is built.
    template <class Value> bool scalar(Value&& value) {
        if (!topLevelValue())
            return false;
        if (builder_.active())
            return build(json(std::forward<Value>(value)));
        return true;
    }
    bool build(json&& value) {
        if (!builder_.scalar(std::move(value)))
            pastBound();
        else if (!builder_.active())
            finished();
        return true;
    }

    bool open() { return nesting_.open(reason_); }
    bool end() {
        nesting_.close();
        if (builder_.active() && builder_.close())
            finished();
        return true;
    }

    std::optional<std::string>* slotFor(const std::string& name) {
        if (name == "action_type")
            return &message_.envelope.actionType;
        if (name == "from")
            return &message_.envelope.from;
        if (name == "to")
            return &message_.envelope.to;
        return nullptr;
    }
    // Called for each value that is not a string of ours. A key of ours whose later value
    // is not a string is not a string at all; a top-level value that is not an object ends
    // the read.
    bool topLevelValue() {
        if (nesting_.depth() == 1 && slot_ != nullptr) {
            slot_->reset();
            slot_ = nullptr;
            return true;
        }
        if (nesting_.depth() == 0 && !isObject_) {
            reason_ = "the message is not a JSON object";
            return false;
        }
        return true;
    }

    enum class Part { None, Keys, Data };

    ReadPlan plan_;
    Nesting nesting_;
    const MessageInput& input_;
    bool dataForAnyType_;
    std::string reason_;
    ValueBuilder builder_;
    ParsedMessage message_;
    std::optional<std::string>* slot_ = nullptr;
    Part building_ = Part::None;
    std::size_t keysCounted_ = 0;
    bool isObject_ = false;
};

// Builds a whole value of any type from the parser's events.
class TextReader {
  public:
    TextReader(std::size_t limit, std::size_t maxValues, const MessageInput& input)
        : nesting_(limit, "text"), maxValues_(maxValues), input_(input) {
        builder_.start(&value_, maxValues);
    }

    bool null() { return build(nullptr); }
    bool boolean(bool value) { return build(value); }
    // The lexer is handed every number as "0": the value comes from the number's text.
    bool number_integer(json::number_integer_t) { return build(numberValue(input_.numberText())); }
    bool number_unsigned(json::number_unsigned_t) {
        return build(numberValue(input_.numberText()));
    }
    bool number_float(json::number_float_t, const json::string_t&) {
        return build(numberValue(input_.numberText()));
    }
    bool binary(json::binary_t& value) { return build(json::binary(value)); }
    bool string(json::string_t& value) { return build(std::move(value)); }
    bool start_object(std::size_t) {
        return nesting_.open(reason_) && counted(builder_.open(json::object()));
    }
    bool start_array(std::size_t) {
        return nesting_.open(reason_) && counted(builder_.open(json::array()));
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& name) {
        builder_.key(name);
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        refuseParse(input_, e);
    }

    json take() { return std::move(value_); }
    const std::string& reason() const { return reason_; }

  private:
    bool build(json&& value) { return counted(builder_.scalar(std::move(value))); }
    bool counted(bool withinBound) {
        if (!withinBound)
            reason_ = "more than " + std::to_string(maxValues_) + " values";
        return withinBound;
    }
    bool close() {
        nesting_.close();
        builder_.close();
        return true;
    }

    Nesting nesting_;
    std::size_t maxValues_;
    const MessageInput& input_;
    std::string reason_;
    ValueBuilder builder_;
    json value_;
};

bool everyType(const std::string&) {
    return true;
}

// Runs `reader` over the text; a text that is not taken fails.
template <class Reader> void parseThrough(MessageInput& input, Reader& reader) {
    bool parsed = json::sax_parse(input.begin(), input.end(), &reader);
    // Shown an early end, the parser may still have seen a whole value.
    if (!input.refusal().empty())
        refuse(input.refusal());
    if (!parsed)
        refuse(reader.reason());
}

ParsedMessage read(const std::string& text, const ReadPlan& plan, std::size_t limit,
                   bool dataForAnyType) {
    MessageInput input(text);
    MessageReader reader(plan, limit, input, dataForAnyType);
    parseThrough(input, reader);
    return reader.take();
}

} // namespace

ParsedMessage readMessage(const std::string& text, const ReadPlan& plan, std::size_t limit) {
    refuseForeignBytes(text);
    ParsedMessage message = read(text, plan, limit, false);
    // "data" came under an "action_type" that did not want it, and a later one does. Rare
    // (JSON writers write a key once), so the common read builds nothing it then drops.
    if (message.data == ParsedMessage::Data::Skipped && plan.dataFor != nullptr &&
        plan.dataFor(message.envelope.actionType.value_or("")))
        return read(text, plan, limit, true);
    return message;
}

ParsedMessage readWholeMessage(const std::string& text, std::size_t limit) {
    ParsedMessage message = readMessage(text, ReadPlan{true, everyType}, limit);
    if (!message.complete())
        refuse("message holds more than " + std::to_string(kMaxBuiltValues) + " values");
    return message;
}

json readJsonText(const std::string& text, std::size_t limit, std::size_t maxValues) {
    if (std::memchr(text.data(), '\0', text.size()) != nullptr)
        refuse("a NUL byte in the text");
    MessageInput input(text);
    TextReader reader(limit, maxValues, input);
    parseThrough(input, reader);
    return reader.take();
}

#include "companion_link/MessageParse.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "companion_link/WebsocketSvrManager.h"

namespace {

using nlohmann::json;

[[noreturn]] void refuse(const std::string& why) {
    throw json::parse_error::create(101, 0, why, nullptr);
}

// Every text that is not taken fails alike, a number out of a double's range included.
template <class Exception> [[noreturn]] void refuseAs(const Exception& e) {
    if constexpr (std::is_same_v<Exception, json::parse_error>)
        throw e;
    else
        refuse(e.what());
}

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

// What every reader shares: the nesting limit and the stop. A handler returns false to
// end the parse; `reason` then says why.
class ParseBounds {
  public:
    explicit ParseBounds(std::size_t limit) : limit_(limit) {}

    bool proceed() {
        if (!g_wsStopping.load(std::memory_order_relaxed))
            return true;
        reason = "the server is stopping";
        return false;
    }
    bool open() {
        if (++depth_ <= limit_)
            return proceed();
        reason = "message nested deeper than " + std::to_string(limit_) + " levels";
        return false;
    }
    void close() { --depth_; }
    std::size_t depth() const { return depth_; }

    std::string reason;

  private:
    std::size_t depth_ = 0;
    std::size_t limit_;
};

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

// The parser's events that every reader handles alike: each scalar goes to the reader's
// `scalar`, and a syntax error ends the read as a parse_error.
template <class Reader> class ScalarEvents {
  public:
    bool null() { return self().scalar(nullptr); }
    bool boolean(bool value) { return self().scalar(value); }
    bool number_integer(json::number_integer_t value) { return self().scalar(value); }
    bool number_unsigned(json::number_unsigned_t value) { return self().scalar(value); }
    bool number_float(json::number_float_t value, const json::string_t&) {
        return self().scalar(value);
    }
    bool binary(json::binary_t& value) { return self().scalar(json::binary(value)); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        refuseAs(e);
    }

  private:
    Reader& self() { return static_cast<Reader&>(*this); }
};

// The one reader of a message: the envelope always, the rest as the plan asks.
class MessageReader : public ScalarEvents<MessageReader> {
    friend class ScalarEvents<MessageReader>;

  public:
    MessageReader(const ReadPlan& plan, std::size_t limit) : plan_(plan), bounds_(limit) {
        message_.keysRead = plan.keys;
    }

    bool string(json::string_t& value) {
        if (bounds_.depth() == 1 && slot_ != nullptr) {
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
        if (bounds_.depth() == 0)
            isObject_ = true;
        else if (!topLevelValue())
            return false;
        if (builder_.active() && !builder_.open(json::object()))
            pastBound();
        return bounds_.open();
    }
    bool start_array(std::size_t) {
        if (!topLevelValue())
            return false;
        if (builder_.active() && !builder_.open(json::array()))
            pastBound();
        return bounds_.open();
    }
    bool end_object() { return end(); }
    bool end_array() { return end(); }
    bool key(json::string_t& name) {
        if (bounds_.depth() == 1)
            topLevelKey(name);
        else if (builder_.active())
            builder_.key(name);
        return bounds_.proceed();
    }

    ParsedMessage take() {
        if (!isObject_)
            refuse("the message is not a JSON object");
        // "data" read before an "action_type" that does not want it.
        if (message_.data == ParsedMessage::Data::Built && !wantsData()) {
            message_.tree.erase("data");
            message_.data = ParsedMessage::Data::Skipped;
        }
        return std::move(message_);
    }
    const std::string& reason() const { return bounds_.reason; }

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
            // Unless the "action_type" already read says it is not needed.
            if (plan_.dataFor == nullptr || (message_.envelope.actionType && !wantsData())) {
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

    // A value is made only where it is built.
    template <class Value> bool scalar(Value&& value) {
        if (!topLevelValue())
            return false;
        if (builder_.active()) {
            if (!builder_.scalar(json(std::forward<Value>(value))))
                pastBound();
            else if (!builder_.active())
                finished();
        }
        return bounds_.proceed();
    }

    bool end() {
        bounds_.close();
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
        if (bounds_.depth() == 1 && slot_ != nullptr) {
            slot_->reset();
            slot_ = nullptr;
            return true;
        }
        if (bounds_.depth() == 0 && !isObject_) {
            bounds_.reason = "the message is not a JSON object";
            return false;
        }
        return true;
    }

    enum class Part { None, Keys, Data };

    ReadPlan plan_;
    ParseBounds bounds_;
    ValueBuilder builder_;
    ParsedMessage message_;
    std::optional<std::string>* slot_ = nullptr;
    Part building_ = Part::None;
    std::size_t keysCounted_ = 0;
    bool isObject_ = false;
};

// A whole JSON text of any kind, within the same bounds.
class TreeReader : public ScalarEvents<TreeReader> {
    friend class ScalarEvents<TreeReader>;

  public:
    TreeReader(json& result, std::size_t limit) : bounds_(limit) {
        builder_.start(&result, kMaxBuiltValues);
    }

    bool string(json::string_t& value) { return scalar(std::move(value)); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }
    bool key(json::string_t& name) {
        builder_.key(name);
        return bounds_.proceed();
    }
    const std::string& reason() const { return bounds_.reason; }

  private:
    bool scalar(json&& value) {
        if (!builder_.scalar(std::move(value)))
            return tooMany();
        return bounds_.proceed();
    }
    bool open(json&& container) {
        if (!builder_.open(std::move(container)))
            return tooMany();
        return bounds_.open();
    }
    bool end() {
        bounds_.close();
        builder_.close();
        return true;
    }
    bool tooMany() {
        bounds_.reason = "message holds more than " + std::to_string(kMaxBuiltValues) + " values";
        return false;
    }

    ParseBounds bounds_;
    ValueBuilder builder_;
};

bool everyType(const std::string&) {
    return true;
}

} // namespace

ParsedMessage readMessage(const std::string& text, const ReadPlan& plan, std::size_t limit) {
    refuseForeignBytes(text);
    MessageReader reader(plan, limit);
    if (!json::sax_parse(text, &reader))
        refuse(reader.reason());
    return reader.take();
}

ParsedMessage readWholeMessage(const std::string& text, std::size_t limit) {
    ParsedMessage message = readMessage(text, ReadPlan{true, everyType}, limit);
    if (!message.complete())
        refuse("message holds more than " + std::to_string(kMaxBuiltValues) + " values");
    return message;
}

MessageEnvelope readEnvelope(const std::string& text, std::size_t limit) {
    return readMessage(text, ReadPlan{}, limit).envelope;
}

json parseMessage(const std::string& text, std::size_t limit) {
    refuseForeignBytes(text);
    json result;
    TreeReader reader(result, limit);
    if (!json::sax_parse(text, &reader))
        refuse(reader.reason());
    return result;
}

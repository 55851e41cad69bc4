#include "companion_link/MessageParse.h"

#include <cstring>

std::atomic<bool> g_wsStopping{false};

namespace {

using nlohmann::json;

[[noreturn]] void refuse(const std::string& why) {
    throw json::parse_error::create(101, 0, why, nullptr);
}

// The lexer takes a NUL byte for the end of its input, so `{...}` followed by a NUL and
// any bytes would pass as `{...}`; no JSON text holds a raw NUL.
void refuseNulByte(const std::string& text) {
    if (std::memchr(text.data(), '\0', text.size()) != nullptr)
        refuse("a NUL byte in the message");
}

// What both readers share: the nesting limit and the stop. A handler returns false to end
// the parse; `reason` then says why.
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

class EnvelopeReader {
  public:
    explicit EnvelopeReader(std::size_t limit) : bounds_(limit) {}

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(json::number_integer_t) { return scalar(); }
    bool number_unsigned(json::number_unsigned_t) { return scalar(); }
    bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
    bool binary(json::binary_t&) { return scalar(); }
    bool string(json::string_t& value) {
        if (bounds_.depth() == 1 && slot_ != nullptr) {
            *slot_ = std::move(value);
            slot_ = nullptr;
        }
        return topLevelValue() && bounds_.proceed();
    }
    bool start_object(std::size_t) {
        if (bounds_.depth() == 0)
            isObject_ = true;
        return topLevelValue() && bounds_.open();
    }
    bool end_object() {
        bounds_.close();
        return true;
    }
    bool start_array(std::size_t) { return topLevelValue() && bounds_.open(); }
    bool end_array() {
        bounds_.close();
        return true;
    }
    bool key(json::string_t& name) {
        if (bounds_.depth() == 1)
            slot_ = slotFor(name);
        return bounds_.proceed();
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        throw e;
    }

    MessageEnvelope take() {
        if (!isObject_)
            refuse("the message is not a JSON object");
        return std::move(envelope_);
    }
    const std::string& reason() const { return bounds_.reason; }

  private:
    std::optional<std::string>* slotFor(const std::string& name) {
        if (name == "action_type")
            return &envelope_.actionType;
        if (name == "from")
            return &envelope_.from;
        if (name == "to")
            return &envelope_.to;
        return nullptr;
    }
    bool scalar() { return topLevelValue() && bounds_.proceed(); }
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

    ParseBounds bounds_;
    MessageEnvelope envelope_;
    std::optional<std::string>* slot_ = nullptr;
    bool isObject_ = false;
};

// The library's own tree builder, within the same bounds.
class BoundedTreeBuilder {
  public:
    BoundedTreeBuilder(json& result, std::size_t limit) : builder_(result, true), bounds_(limit) {}

    bool null() { return bounds_.proceed() && builder_.null(); }
    bool boolean(bool value) { return bounds_.proceed() && builder_.boolean(value); }
    bool number_integer(json::number_integer_t value) {
        return bounds_.proceed() && builder_.number_integer(value);
    }
    bool number_unsigned(json::number_unsigned_t value) {
        return bounds_.proceed() && builder_.number_unsigned(value);
    }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return bounds_.proceed() && builder_.number_float(value, text);
    }
    bool binary(json::binary_t& value) { return bounds_.proceed() && builder_.binary(value); }
    bool string(json::string_t& value) { return bounds_.proceed() && builder_.string(value); }
    bool start_object(std::size_t size) { return bounds_.open() && builder_.start_object(size); }
    bool end_object() {
        bounds_.close();
        return builder_.end_object();
    }
    bool start_array(std::size_t size) { return bounds_.open() && builder_.start_array(size); }
    bool end_array() {
        bounds_.close();
        return builder_.end_array();
    }
    bool key(json::string_t& name) { return bounds_.proceed() && builder_.key(name); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
        return builder_.parse_error(position, token, e); // throws
    }
    const std::string& reason() const { return bounds_.reason; }

  private:
    nlohmann::detail::json_sax_dom_parser<json> builder_;
    ParseBounds bounds_;
};

} // namespace

MessageEnvelope readEnvelope(const std::string& text, std::size_t limit) {
    refuseNulByte(text);
    EnvelopeReader reader(limit);
    if (!json::sax_parse(text, &reader))
        refuse(reader.reason());
    return reader.take();
}

json parseMessage(const std::string& text, std::size_t limit) {
    refuseNulByte(text);
    json result;
    BoundedTreeBuilder builder(result, limit);
    if (!json::sax_parse(text, &builder))
        refuse(builder.reason());
    return result;
}

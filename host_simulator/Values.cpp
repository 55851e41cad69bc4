/*
 * Builds tagged values: each factory sets a four-character type code and fills just the fields
 * that type uses. Descriptors keep unique keys in insertion order. The describe functions render
 * descriptors and references as text, recursing through nested objects, lists and references via
 * describeValue. codeText prints codes either as quoted characters or as hex.
 */
#include <sstream>

#include "host_simulator/HostSimulator.h"

namespace hostsim {

Value Value::Integer(int32_t v) {
    Value x;
    x.type = FourCC("long");
    x.integer = v;
    return x;
}
// Shares the integer field with Integer; only the type code differs.
Value Value::Integer64(int64_t v) {
    Value x;
    x.type = FourCC("comp");
    x.integer = v;
    return x;
}
Value Value::Float(double v) {
    Value x;
    x.type = FourCC("doub");
    x.number = v;
    return x;
}
Value Value::UnitFloat(uint32_t unit, double v) {
    Value x;
    x.type = FourCC("UntF");
    x.unit = unit;
    x.number = v;
    return x;
}
Value Value::Text(std::string v) {
    Value x;
    x.type = FourCC("TEXT");
    x.text = std::move(v);
    return x;
}
// Stored in the integer field as 1 or 0; describeValue prints any nonzero value as true.
Value Value::Boolean(bool v) {
    Value x;
    x.type = FourCC("bool");
    x.integer = v ? 1 : 0;
    return x;
}
Value Value::Enumerated(uint32_t type, uint32_t value) {
    Value x;
    x.type = FourCC("enum");
    x.enumType = type;
    x.enumValue = value;
    return x;
}
// The nested descriptor, and likewise the list and reference below, is held behind a shared_ptr
// created here.
Value Value::Object(uint32_t classId, Descriptor d) {
    Value x;
    x.type = FourCC("Objc");
    x.classId = classId;
    x.object = std::make_shared<Descriptor>(std::move(d));
    return x;
}
Value Value::ListOf(List l) {
    Value x;
    x.type = FourCC("VlLs");
    x.list = std::make_shared<List>(std::move(l));
    return x;
}
Value Value::Ref(Reference r) {
    Value x;
    x.type = FourCC("obj ");
    x.reference = std::make_shared<Reference>(std::move(r));
    return x;
}
// Sets classId as Object does but carries no descriptor.
Value Value::Class(uint32_t classId) {
    Value x;
    x.type = FourCC("type");
    x.classId = classId;
    return x;
}

// A linear search replaces an existing key in its original position; a new key is appended. put(a,
// 1).put(b, 2).put(a, 3) leaves [(a, 3), (b, 2)]. Returns *this for chaining.
Descriptor& Descriptor::put(DescriptorKeyID key, Value value) {
    for (auto& item : items)
        if (item.first == key) {
            item.second = std::move(value);
            return *this;
        }
    items.emplace_back(key, std::move(value));
    return *this;
}

// Returns the first item with the key, or null when absent.
const Value* Descriptor::find(DescriptorKeyID key) const {
    for (const auto& item : items)
        if (item.first == key)
            return &item.second;
    return nullptr;
}

// A code of at least 0x20202020 prints as four quoted characters, high byte first, so
// FourCC("long") gives 'long'; a smaller code prints in hex, so 5 gives #5.
std::string codeText(uint32_t code) {
    if (code >= 0x20202020) {
        std::string text(4, ' ');
        for (int i = 0; i < 4; ++i)
            text[i] = char((code >> (24 - 8 * i)) & 0xFF);
        return "'" + text + "'";
    }
    std::ostringstream out;
    out << "#" << std::hex << code;
    return out.str();
}

namespace {

// The type code picks which fields to print: 'alis' prints like text, 'GlbO' like an object and
// 'GlbC' like a class. A null nested pointer prints as empty, and an unknown type prints "?".
std::string describeValue(const Value& v) {
    std::ostringstream out;
    switch (v.type) {
    case FourCC("long"):
    case FourCC("comp"):
        out << v.integer;
        break;
    case FourCC("doub"):
        out << v.number;
        break;
    case FourCC("UntF"):
        out << codeText(v.unit) << " " << v.number;
        break;
    case FourCC("TEXT"):
    case FourCC("alis"):
        out << '"' << v.text << '"';
        break;
    case FourCC("bool"):
        out << (v.integer ? "true" : "false");
        break;
    case FourCC("enum"):
        out << codeText(v.enumType) << " " << codeText(v.enumValue);
        break;
    case FourCC("Objc"):
    case FourCC("GlbO"):
        out << codeText(v.classId) << " " << describe(v.object ? *v.object : Descriptor());
        break;
    case FourCC("type"):
    case FourCC("GlbC"):
        out << codeText(v.classId);
        break;
    case FourCC("obj "):
        out << describe(v.reference ? *v.reference : Reference());
        break;
    case FourCC("VlLs"): {
        out << "[";
        if (v.list)
            for (size_t i = 0; i < v.list->items.size(); ++i)
                out << (i ? ", " : "") << describeValue(v.list->items[i]);
        out << "]";
        break;
    }
    default:
        out << "?";
        break;
    }
    return out.str();
}

} // namespace

// Renders as {key: value, ...} in item order, with keys through codeText.
std::string describe(const Descriptor& d) {
    std::ostringstream out;
    out << "{";
    for (size_t i = 0; i < d.items.size(); ++i)
        out << (i ? ", " : "") << codeText(d.items[i].first) << ": "
            << describeValue(d.items[i].second);
    out << "}";
    return out.str();
}

// Elements are joined with " in ", and each element's form picks the field shown. Two elements,
// the first by index 2 and the second of an unlisted form, print as ref(X index 2 in Y class).
std::string describe(const Reference& r) {
    std::ostringstream out;
    out << "ref(";
    for (size_t i = 0; i < r.elements.size(); ++i) {
        const RefElement& e = r.elements[i];
        out << (i ? " in " : "") << codeText(e.desiredClass) << " ";
        switch (e.form) {
        case FourCC("name"):
            out << "name \"" << e.name << '"';
            break;
        case FourCC("indx"):
            out << "index " << e.index;
            break;
        case FourCC("Idnt"):
            out << "id " << e.index;
            break;
        case FourCC("rele"):
            out << "offset " << e.offset;
            break;
        case FourCC("Enmr"):
            out << "enum " << codeText(e.enumType) << " " << codeText(e.enumValue);
            break;
        case FourCC("prop"):
            out << "property " << codeText(e.key);
            break;
        default:
            out << "class";
            break;
        }
    }
    out << ")";
    return out.str();
}

} // namespace hostsim

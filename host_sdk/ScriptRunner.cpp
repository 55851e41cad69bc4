/*
 * Runs a UTF-8 script through the host's JavaScript suite and converts text both ways. Run refuses
 * embedded NULs, makes a scripting context that ScriptContextGuard gives back, converts the script
 * with Utf8ToUtf16Alloc (decodeUtf8, then CopyUtf16), executes it, and turns the host's UTF-16
 * output into UTF-8 with Utf16ToString, which writes through appendUtf8. HashName stands apart as
 * a byte hash.
 */
#include "host_sdk/ScriptRunner.h"

#include <memory>
#include <stdexcept>

#include "host_sdk/SuiteHolder.h"

namespace {

// Strict decoding: overlong forms, surrogates, code points above U+10FFFF and truncated
// sequences are all rejected, so no script reaches the host altered.
std::u16string decodeUtf8(const std::string& text) {
    std::u16string units;
    // The output is never longer than the input: 1- to 3-byte sequences give one unit and 4-byte
    // ones give two, so the byte count bounds the unit count.
    units.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        uint32_t codePoint = 0;
        size_t length = 0;
        uint32_t minimum = 0;
        if (lead < 0x80) {
            codePoint = lead;
            length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            codePoint = lead & 0x1F;
            length = 2;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            codePoint = lead & 0x0F;
            length = 3;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            codePoint = lead & 0x07;
            length = 4;
            minimum = 0x10000;
        } else {
            throw std::range_error("bad conversion");
        }
        if (i + length > text.size())
            throw std::range_error("bad conversion");
        for (size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                throw std::range_error("bad conversion");
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // The lead byte's bits come first, then six bits from each continuation byte. The bytes C0
        // 80 build 0, which is below the 2-byte minimum 0x80, so that overlong form throws.
        if (codePoint < minimum || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            throw std::range_error("bad conversion");
        // A code point above U+FFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600,
        // which gives 0xD83D from its top ten bits and 0xDE00 from its low ten.
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            units.push_back(char16_t(0xD800 + (codePoint >> 10)));
            units.push_back(char16_t(0xDC00 + (codePoint & 0x3FF)));
        } else {
            units.push_back(char16_t(codePoint));
        }
        i += length;
    }
    return units;
}

// U+00E9 gives C3 A9: the bits above the low six go after the 110 prefix, and the low six go after
// the 10 prefix.
void appendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += char(codePoint);
    } else if (codePoint < 0x800) {
        out += char(0xC0 | (codePoint >> 6));
        out += char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += char(0xE0 | (codePoint >> 12));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    } else {
        out += char(0xF0 | (codePoint >> 18));
        out += char(0x80 | ((codePoint >> 12) & 0x3F));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    }
}

// Gives the scripting context back to the host on every way out of Run.
class ScriptContextGuard {
  public:
    ScriptContextGuard(const PSJavaScriptProcs* suite, ScriptContext context)
        : suite_(suite), context_(context) {}
    ~ScriptContextGuard() { suite_->ReleaseContext(context_); }
    ScriptContextGuard(const ScriptContextGuard&) = delete;
    ScriptContextGuard& operator=(const ScriptContextGuard&) = delete;

  private:
    const PSJavaScriptProcs* suite_;
    ScriptContext context_;
};

} // namespace

std::string ScriptRunner::Run(std::string script) {
    // The host reads the script up to its first U+0000: it would run only a part of it.
    if (script.find('\0') != std::string::npos)
        throw std::range_error("bad conversion");
    std::string result;
    const PSJavaScriptProcs* suite = sPSJavaScript2.operator->();
    ScriptContext context = nullptr;
    // A context that could not be made returns "" before the guard exists, so nothing is released
    // that was never created.
    if (suite->CreateContext(&context) != 0)
        return result;
    ScriptContextGuard guard(suite, context);
    // Invalid UTF-8 throws here, after the context has been made; the guard still releases it as
    // the exception leaves.
    std::unique_ptr<char16_t[]> text(Utf8ToUtf16Alloc(std::move(script)));
    const char16_t* output = nullptr;
    SPErr status = suite->Execute(context, text.get(), 1, &output);
    // The host owns the result text; it is only read here.
    if (status != kScriptError)
        result = Utf16ToString(output);
    return result;
}

char16_t* Utf8ToUtf16Alloc(std::string text) {
    std::u16string units = decodeUtf8(text);
    int32_t count = int32_t(units.size());
    char16_t* buffer = new char16_t[size_t(count) + 1];
    CopyUtf16(units.data(), buffer, count);
    return buffer;
}

void CopyUtf16(const char16_t* source, char16_t* destination, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        destination[i] = source[i];
    destination[count] = 0;
}

std::string Utf16ToString(const char16_t* text) {
    std::string result;
    if (text == nullptr)
        return result;
    for (size_t i = 0; text[i] != 0; ++i) {
        uint32_t unit = text[i];
        // A high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = U+1F600. A high surrogate just before the terminator fails the low-range test,
        // becomes U+FFFD, and the loop then ends at the 0.
        if (unit >= 0xD800 && unit <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            uint32_t low = text[++i];
            appendUtf8(result, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(result, 0xFFFD);
        } else {
            appendUtf8(result, unit);
        }
    }
    return result;
}

// Unsigned arithmetic wraps modulo 2^32. Empty text gives 5381, and "a" gives 5381 * 33 = 177573,
// XOR 0x61 = 177604. The final cast can give a negative number.
int32_t HashName(std::string_view text) {
    uint32_t value = 5381;
    for (unsigned char byte : text)
        value = (value * 33u) ^ byte;
    return int32_t(value);
}

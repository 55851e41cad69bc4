// Base64 with the standard alphabet or the URL-safe one ('-', '_' and '.' as padding),
// optional line breaks, and a decoder that takes both alphabets.
#pragma once

#include <cstdint>
#include <string>

std::string Base64Encode(std::string data, bool urlSafe);
std::string Base64EncodeBytes(const void* data, uint64_t length, bool urlSafe);
std::string Base64EncodePem(std::string data);
std::string Base64EncodeMime(std::string data);
// Throws std::runtime_error on a character outside both alphabets.
std::string Base64Decode(std::string text, bool removeLineBreaks);
unsigned Base64CharValue(char c);
std::string InsertLineBreaks(std::string text, uint64_t lineLength);

#pragma once

#include <cstdint>

namespace vorn {

// State of one open level of a JSON document, shared by the writer and the reader.
enum VornJSONScope : std::uint8_t {
    jscEmptyDocument = 0,    // nothing written or read yet
    jscEmptyArray = 1,       // array opened, no element yet
    jscEmptyObject = 2,      // object opened, no member yet
    jscNonEmptyDocument = 3, // the root value has been started
    jscNonEmptyArray = 4,    // array with at least one element
    jscNonEmptyObject = 5,   // object with at least one member
    jscDanglingName = 6,     // a member name is done, its value not yet
};

// Scope stack size: the document entry plus at most 255 open arrays and objects.
constexpr int kVornJSONMaxStack = 256;

} // namespace vorn

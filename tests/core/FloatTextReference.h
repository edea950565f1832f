#pragma once

// A float text routine of the tests' own, made another way, that formatFloat must match.
namespace floatref {

// The text with 15 significant digits through the fast digit paths; buf holds at least 32 bytes.
int formatFloat(double value, char* buf, char decimalSeparator = '.');
// The same text from the exactly rounded digits alone.
int formatFloatExact(double value, char* buf, char decimalSeparator = '.');

} // namespace floatref

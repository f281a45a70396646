// The map overlay's small JSON value reader over the raw extras texts of its glTF file: find
// the "drovack" member, walk an object's members and an array's elements, read strings,
// booleans and fixed-size arrays of numbers with ranges. Cursors only, never an allocation;
// malformed text ends a walk instead of failing.
#pragma once

#include <cstddef>

// Past a JSON string at `p` (its opening quote), escapes included; null when it never ends.
const char* OVL_JsonSkipString(const char* p);
// Past one JSON value at `p` (objects and arrays nested up to 64 deep); null when malformed.
const char* OVL_JsonSkipValue(const char* p);
const char* OVL_JsonSkipBlanks(const char* p);

// extras.drovack when it is an object; `not_object` set when the member exists but is not one.
const char* OVL_ExtrasObject(const char* extras, bool* not_object);
// The next member from `*cursor` (at "{" or at the "," after the previous member): its key
// into `key` and its value's first character; 0 at "}" or on malformed text.
int OVL_JsonNextMember(const char** cursor, char* key, size_t key_size, const char** value);
// The same for arrays: 0 at "]".
int OVL_JsonNextElement(const char** cursor, const char** element);
// The string's length, or -1 when it is not a string or does not fit size - 1 characters.
int OVL_JsonString(const char* value, char* buffer, size_t size);
// 1 with `out` set when the value begins with true or false.
int OVL_JsonBool(const char* value, int* out);
// One number beginning with '-' or a digit, strictly within +-1e9 and within min..max.
int OVL_JsonNumber(const char* value, float* out, float minimum, float maximum);
// An array of exactly `count` such numbers.
int OVL_JsonNumbers(const char* value, float* out, float minimum, int count, float maximum);

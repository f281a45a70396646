// The JSON text reader over the raw `extras` texts a glTF file keeps: the replacement import's
// extras and the map overlay both walk those texts with it. Cursors only, never an allocation;
// malformed text ends a walk instead of failing. Blanks: space, tab, line feed, carriage return.
#pragma once

#include <cstddef>

const char* Gltf_JsonSkipBlanks(const char* text);
// Past a string at its opening quote, escapes included; null when the text ends first.
const char* Gltf_JsonSkipString(const char* text);
// Past one value after blanks; null when empty, malformed or nested more than 32 levels below
// the first call (which passes depth 0).
const char* Gltf_JsonSkipValue(const char* text, int depth);
// The string at `text` (its opening quote) unescaped into the buffer: its length, or -1 when it
// is not a string, never ends or does not fit size - 1 characters.
int Gltf_JsonUnescape(const char* text, char* buffer, int size);
// The value of the member with exactly that key; null when not an object or no such member.
const char* Gltf_JsonFindMember(const char* object, const char* key);
// The next member from `*cursor` (at "{" or at the "," after the previous member): its key into
// `key` and its value's first character. 1 read; 2 read, but its key did not fit and was
// emptied; 0 at "}" or on malformed text.
constexpr int GLTF_JSON_KEY_EMPTIED = 2;
int Gltf_JsonNextMember(const char** cursor, char* key, size_t key_size, const char** value);
// The same for arrays (cursor at "[" or at the "," after the previous element): 0 at "]".
int Gltf_JsonNextElement(const char** cursor, const char** element);
// 1 with `out` set when the value begins with the letters true or false, else 0.
int Gltf_JsonBool(const char* value, int* out);

// The map overlay's reading of its glTF file's extras texts, over the import's JSON text reader:
// find the "drovack" member, walk an object's members (a key that does not fit ends the walk),
// read fixed-size arrays of numbers with ranges.
#pragma once

#include <cstddef>

#include "renderer/models/gltf/r_gltf_json.h"

// extras.drovack when it is an object; `not_object` set when the member exists but is not one.
const char* OVL_ExtrasObject(const char* extras, bool* not_object);
// The next member from `*cursor` (at "{" or at the "," after the previous member): its key
// into `key` and its value's first character; 0 at "}", on malformed text and at a key that
// does not fit size - 1 characters.
int OVL_JsonNextMember(const char** cursor, char* key, size_t key_size, const char** value);
// One number beginning with '-' or a digit, strictly within +-1e9 and within min..max.
int OVL_JsonNumber(const char* value, float* out, float minimum, float maximum);
// An array of exactly `count` such numbers.
int OVL_JsonNumbers(const char* value, float* out, float minimum, int count, float maximum);

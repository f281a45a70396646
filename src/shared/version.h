// Release version texts: parsing "v1.2.3-tail" and ordering two of them.
#pragma once

// Optional blanks and 'v', MAJOR.MINOR[.PATCH] (1-4 digits, at most 9999 each), optional
// blanks, then the end, '+' or '-'. Returns true with the numbers (patch 0 when absent).
bool Ver_Parse(const char* text, int* major, int* minor, int* patch);
// -1 when a is older, 1 when newer, 0 when equal or when either does not parse.
int Ver_Compare(const char* a, const char* b);

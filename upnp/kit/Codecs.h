// URL, base64 and XML escaping used by the UPnP texts.
#pragma once

// Writes text with every byte outside the URL-safe set as "%XX"; returns bytes written with
// the NUL.
int UrlEscape(char* output, const char* text);
// Bytes UrlEscape writes for text, NUL included.
int UrlEscapedLength(const char* text);

// Standard base64 with padding. *out gets an allocated NUL-terminated text (free()), or null
// for empty input; returns its length.
int Base64Encode(const unsigned char* data, int length, char** out);
// Skips every byte outside the alphabet. *out gets allocated NUL-terminated bytes (free()), or
// null when nothing decodes; returns their number.
int Base64Decode(const char* text, int length, unsigned char** out);

// Writes text with the five XML specials as entities; returns the length without the NUL.
int XmlEscape(char* output, const char* text);
// Length XmlEscape produces, without the NUL.
int XmlEscapedLength(const char* text);
// Replaces the five entities in place and ends the text with NUL; returns the new length.
int XmlUnescapeInPlace(char* text);

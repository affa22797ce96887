// Base64 (the published MIME alphabet, with padding): on one line for the
// data: addresses of pictures put into pages and saved HTML files, and in
// the CR LF-ended lines of a MIME part's body.
//
// Both forms take three bytes at a time through a table of the two
// characters of every 12-bit value; where the processor has AVX-512 VBMI a
// line's first 48 bytes are encoded at once. Every path gives the same text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pst {

// The bytes as base64 without line breaks.
std::string Base64(std::string_view bytes);

// Characters in a base64 line of a MIME body (the CR LF not counted), and
// the bytes of data such a line holds.
inline constexpr std::size_t kBase64LineLength = 72;
inline constexpr std::size_t kBase64LineInput = kBase64LineLength / 4 * 3;

// The length of data_size bytes as base64 lines (EncodeBase64Lines).
std::size_t Base64LinesSize(std::size_t data_size);

// Base64 in lines of kBase64LineLength characters, each line ended by CR
// LF (the last one too): exactly Base64LinesSize(size) characters at to.
// Data cut after whole lines (multiples of kBase64LineInput) gives, piece by
// piece, the text of the whole.
void EncodeBase64Lines(const unsigned char* from, std::size_t size, char* to);

// Whether the vector path may be taken (where the processor has it); tests
// turn it off to compare both. Returns whether it was allowed before.
bool AllowVectorBase64(bool allow);

}  // namespace pst

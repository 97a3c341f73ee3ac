#pragma once
// Text encodings of project files. Projects are plain 8-bit text: installations
// on Windows write the Windows-1252 code page, the others UTF-8, and each must
// read what the other wrote. Reading detects the encoding (valid UTF-8 is
// UTF-8, anything else is Windows-1252; a byte order mark of UTF-8 or UTF-16
// is honoured, so a file saved again by Notepad still reads). Writing never
// loses a character silently: one that the target code page cannot hold is
// an error.
#include <string>
#include <string_view>

#include "support/status.h"

namespace quorvane {

enum class ProjectEncoding {
  kUtf8,
  kWindows1252,
};

// Windows-1252 on Windows, UTF-8 elsewhere.
ProjectEncoding PlatformProjectEncoding();

// How a file's bytes were read.
enum class DetectedEncoding {
  kUtf8,         // valid UTF-8 without byte order mark (includes plain ASCII and empty)
  kUtf8Bom,      // UTF-8 after a byte order mark
  kUtf16Le,      // UTF-16 after its byte order mark
  kUtf16Be,
  kWindows1252,  // not valid UTF-8
};

std::string_view DetectedEncodingName(DetectedEncoding encoding);

bool IsValidUtf8(std::string_view text);

// Decodes the bytes of a project file into UTF-8 text. Fails with a message
// naming the first offending place (1-based line) when the bytes are neither
// UTF-8 nor Windows-1252 text: one of the five bytes Windows-1252 leaves
// undefined, or broken UTF-16. Line ends are kept as they are.
Status DecodeProjectBytes(std::string_view bytes, std::string* text,
                          DetectedEncoding* detected = nullptr);

// Encodes UTF-8 text for a file. The text must be valid UTF-8; for
// Windows-1252 every character must exist in that code page. The message of
// a failure names the 1-based line and the character.
Status EncodeProjectText(std::string_view utf8, ProjectEncoding encoding, std::string* bytes);

}  // namespace quorvane

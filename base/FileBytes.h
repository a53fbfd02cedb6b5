#pragma once

#include <string>

namespace velto {

// The bytes of a whole file, read through a handle that lets others read,
// write and delete it meanwhile (the service and a verb may both be at work).
// A file that cannot be opened reads as empty; a read that fails part-way
// ends the text there.
std::string ReadWholeFile(const std::wstring& path);

}  // namespace velto

#pragma once
// Checks a settings file before the archive reader sees it. The reader trusts what it reads: a
// collection's count is allocated before its items are read, and a damaged tail can end the
// process from a destructor. So a file must be small, strict UTF-8, well-formed XML, and no
// collection may announce more items than it holds.
#include <cstddef>
#include <string>

// True when the bytes may be handed to the archive reader; otherwise `error` says why.
bool CheckSettingsDocument(const std::string& bytes, std::size_t maxSize, std::string& error);

// Strict UTF-8: no overlong forms, surrogates, values above U+10FFFF or NUL bytes.
bool IsStrictUtf8(const std::string& bytes);

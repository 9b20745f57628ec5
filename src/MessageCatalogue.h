// The embedded message catalogue: a properties text in Windows-1252, one entry a
// line, read by getMessage (Messages.h). The bytes are handed out as stored.
#pragma once

#include <cstddef>

extern const char messageCatalogue[];
extern const std::size_t messageCatalogueSize;

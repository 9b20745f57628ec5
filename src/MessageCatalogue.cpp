// The embedded Portuguese message catalogue, stored as Windows-1252 bytes; its
// text is in MessageCatalogue.inc.
#include "MessageCatalogue.h"

const char messageCatalogue[] =
#include "MessageCatalogue.inc"
    ;

const std::size_t messageCatalogueSize = sizeof(messageCatalogue) - 1;

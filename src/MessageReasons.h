// What the catalogue's texts mean to a user who reads English: one table, kept
// beside the catalogue (MessageCatalogue.cpp), from the keys whose texts the
// module leaves as a signature's error to a reason that names the cause and,
// where there is one, the fix. A program that shows the module's results (the
// command-line host) finds the reason of an error by its exact catalogue text,
// never by searching for words of it; a text that is not in the table has no
// reason here. Needs nothing but the embedded catalogue, so that such a program
// links it without the module's other services.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace messages {

struct Reason {
    std::string key;   // a catalogue key
    // English; "{config}" stands for the module's configuration file, filled in
    // by the program that shows it, and "{detail}" for what the module wrote
    // after or inside the catalogue text (see reasonOf).
    std::string text;
};

// The whole table, each key once.
const std::vector<Reason>& reasons();

// The catalogue's value of a key as stored (Windows-1252, blanks around it
// removed), read from the embedded catalogue as getMessage reads it; empty
// when the key is absent.
std::optional<std::string> catalogueValue(const std::string& key);

struct ReasonMatch {
    std::string key;
    std::string reason;  // the table's text with "{detail}" filled in
    std::string detail;  // what the module wrote beside the catalogue text; may be empty
};

// The reason of a text the module wrote, in the shapes the catalogue gives its
// values: the value itself; a value with one "%s" (only
// "pades.general.file_download_error") with anything in its place; a value that
// ends in a colon followed by a detail. A text that is a whole value wins over
// one that only has a value's shape; of two shapes the longer value wins.
// `decode` turns a stored value into the encoding of `text` (e.g. Windows-1252
// into UTF-8). Empty when the text is no value of a key of the table.
std::optional<ReasonMatch> reasonOf(const std::string& text,
                                    const std::function<std::string(const std::string&)>& decode);

} // namespace messages
